#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <span>

#include "embedded_page.h"

namespace skarvo::host {

// The product's fixed data, carried in the program.
struct AppData {
  QString product_name = QStringLiteral("Skarvo");
  QString version = QStringLiteral("1.0.0");
  QString identifier = QStringLiteral("no.vandrel.skarvo");
  QString organization_domain = QStringLiteral("vandrel.no");
  QString package_name = QStringLiteral("skarvo");
  QString package_author = QStringLiteral("Vandrel Systems");
};

// The one main window. Settings not listed keep Qt's defaults (maximizable, minimizable, closable,
// shown in the taskbar, not on top, not fullscreen).
struct WindowConfig {
  QString label = QStringLiteral("main");
  QString start_path = QStringLiteral("index.html?app=desktop");  // relative to skarvo://app/
  // In the page's language, like everything else the user reads.
  QString title = QStringLiteral("Skarvo Fjernskrivebord");
  QSize initial_size{1050, 720};
  QSize minimum_size{880, 600};
  bool centred = true;
  bool resizable = true;
  bool decorated = true;
};

struct AppContext {
  AppData app;
  WindowConfig window;
  QImage window_icon;     // 16x16, RGBA
  QString signaling_url;  // handed to the page as window.__SKARVO_CONFIG__.signalingUrl
  QString platform;       // and the system the app runs on, as window.__SKARVO_CONFIG__.platform
  QString manifest_key;   // ...manifestKey: Base64 of the update manifest's public key, or empty
  std::span<const page_table::EmbeddedFile> page;
};

inline constexpr const char* kSignalingUrlVariable = "SKARVO_SIGNALING_URL";
inline constexpr const char* kManifestKeyVariable = "SKARVO_MANIFEST_KEY";

// The public key the update check trusts: `override_key` when set and not empty, else the
// build's default (which may be empty: no check). Throws std::invalid_argument unless it is
// Base64 of 32 bytes.
QString choose_manifest_key(const char* override_key, const QString& build_default);

// The signaling URL the page starts with: `override_url` when set and not empty, else the build's
// default. Throws std::invalid_argument unless it is a ws:// or wss:// address with a host.
QString choose_signaling_url(const char* override_url, const QString& build_default);

// The system this build runs on, as people name it: "Windows", "macOS", "Linux".
QString host_platform_name();

// Gathers everything the shell needs before Qt starts. Throws std::runtime_error (or
// std::invalid_argument) naming what is wrong.
AppContext build_app_context(const char* signaling_url_override, const char* manifest_key_override = nullptr);

}  // namespace skarvo::host

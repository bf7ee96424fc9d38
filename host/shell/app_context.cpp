#include "app_context.h"

#include <QSysInfo>
#include <QUrl>
#include <stdexcept>

namespace skarvo::host {
namespace {

const QString kWindowIconResource = QStringLiteral(":/skarvo/icons/16x16.png");

QImage load_window_icon() {
  QImage icon(kWindowIconResource);
  if (icon.isNull()) {
    throw std::runtime_error("the built-in window icon " + kWindowIconResource.toStdString() +
                             " is missing or not a readable image");
  }
  if (icon.size() != QSize(16, 16)) {
    throw std::runtime_error("the built-in window icon is " + std::to_string(icon.width()) + "x" +
                             std::to_string(icon.height()) + ", not 16x16");
  }
  // The decoded image may have another pixel format; converting fixes the byte order at R, G, B, A
  // for whoever reads the icon.
  return icon.convertToFormat(QImage::Format_RGBA8888);
}

}  // namespace

QString choose_signaling_url(const char* override_url, const QString& build_default) {
  // An empty variable counts as unset, so it selects the default instead of failing the check
  // below.
  const bool overridden = override_url != nullptr && *override_url != '\0';
  const QString text = overridden ? QString::fromUtf8(override_url) : build_default;
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme();
  if (!url.isValid() || (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")) ||
      url.host().isEmpty()) {
    const std::string source = overridden ? std::string(kSignalingUrlVariable) : "the built-in default";
    throw std::invalid_argument("signaling URL from " + source + " is not a ws:// or wss:// address: \"" +
                                text.toStdString() + "\"");
  }
  return text;
}

QString host_platform_name() {
#if defined(Q_OS_WIN)
  return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
  return QStringLiteral("macOS");
#elif defined(Q_OS_LINUX)
  return QStringLiteral("Linux");
#else
  return QSysInfo::kernelType();
#endif
}

QString choose_manifest_key(const char* override_key, const QString& build_default) {
  const bool overridden = override_key != nullptr && *override_key != '\0';
  const QString text = overridden ? QString::fromUtf8(override_key).trimmed() : build_default;
  if (text.isEmpty()) return text;
  const auto decoded =
      QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() != 32 || text.size() != 44) {
    const std::string source = overridden ? std::string(kManifestKeyVariable) : "the built-in default";
    throw std::invalid_argument("update manifest key from " + source + " is not Base64 of 32 bytes: \"" +
                                text.toStdString() + "\"");
  }
  return text;
}

AppContext build_app_context(const char* signaling_url_override, const char* manifest_key_override) {
  AppContext context;
  context.signaling_url =
      choose_signaling_url(signaling_url_override, QStringLiteral(SKARVO_DEFAULT_SIGNALING_URL));
  context.manifest_key =
      choose_manifest_key(manifest_key_override, QStringLiteral(SKARVO_DEFAULT_MANIFEST_KEY));
  context.page = page_table::embedded_page_files();
  if (page_table::find_embedded_file("/index.html") == nullptr) {
    throw std::runtime_error("the embedded page has no /index.html");
  }
  context.window_icon = load_window_icon();
  context.platform = host_platform_name();
  return context;
}

}  // namespace skarvo::host

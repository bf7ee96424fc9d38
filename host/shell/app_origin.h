#pragma once

#include <QString>
#include <QUrl>

namespace skarvo::host {

inline const QString kAppScheme = QStringLiteral("skarvo");
inline const QString kAppHost = QStringLiteral("app");

// skarvo://app/index.html?app=desktop
QUrl app_start_url(const QString& start_path);

// True only for the app's own origin (scheme skarvo, host app, no port or user info): the one
// origin that gets the bridge, screen capture and clipboard access.
bool is_app_origin(const QUrl& url);

}  // namespace skarvo::host

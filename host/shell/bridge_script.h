#pragma once

#include <QString>

namespace skarvo::host {

// The script run at document creation in the page's main world. On the app's own origin it defines
//   window.__SKARVO_CONFIG__ = {signalingUrl, platform}
//   window.__SKARVO__ = {invoke(cmd, args) -> Promise}
// and nothing on any other origin. invoke sends the name and JSON.stringify(args ?? {}) to the
// native bridge object; it resolves with the command's parsed JSON answer, or rejects with an Error
// whose `message` is the rejection text (e.g. "Command x not found").
// `qwebchannel_js` is the source of Qt's qwebchannel.js; it stays private to the script.
QString bridge_script_source(const QString& qwebchannel_js, const QString& signaling_url,
                             const QString& platform, const QString& manifest_key = {});

// Name under which the native bridge object is registered on the web channel.
inline const QString kBridgeObjectName = QStringLiteral("skarvoNativeBridge");

}  // namespace skarvo::host

#include "bridge_script.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace skarvo::host {
namespace {

// A JSON string literal is a valid JavaScript string literal, so outside text cannot break out.
QString js_string_literal(const QString& text) {
  // The text is wrapped in an array because a QJsonDocument root is an array or object, and the
  // outer brackets are then cut off: a"b becomes ["a\"b"] and then "a\"b".
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}

}  // namespace

QString bridge_script_source(const QString& qwebchannel_js, const QString& signaling_url,
                             const QString& platform, const QString& manifest_key) {
  QString script = QStringLiteral(R"JS((function () {
  'use strict';
  if (window.location.protocol !== 'skarvo:' || window.location.host !== 'app') return;

  Object.defineProperty(window, '__SKARVO_CONFIG__', {
    value: Object.freeze({ signalingUrl: @SIGNALING_URL@, platform: @PLATFORM@, manifestKey: @MANIFEST_KEY@ }),
    enumerable: true,
  });

  // qwebchannel.js in a scope of its own: the page gets no QWebChannel global.
  const QWebChannel = (function () {
    var module = undefined;
@QWEBCHANNEL_JS@
    return QWebChannel;
  })();

  let nativeBridge = null;
  function connect() {
    if (!nativeBridge) {
      nativeBridge = new Promise((resolve, reject) => {
        const transport = window.qt && window.qt.webChannelTransport;
        if (!transport) {
          reject(new Error('the desktop bridge transport is not available'));
          return;
        }
        new QWebChannel(transport, (channel) => {
          const bridge = channel.objects[@BRIDGE_NAME@];
          if (bridge) resolve(bridge);
          else reject(new Error('the desktop bridge object is not published'));
        });
      });
    }
    return nativeBridge;
  }

  function invoke(cmd, args) {
    let argsJson;
    try {
      argsJson = JSON.stringify(args ?? {});
    } catch (error) {
      return Promise.reject(error);
    }
    if (typeof argsJson !== 'string') {
      return Promise.reject(new TypeError('invoke arguments must be a JSON value'));
    }
    return connect().then((bridge) => new Promise((resolve, reject) => {
      bridge.invoke(String(cmd), argsJson, (reply) => {
        if (!reply) {
          reject(new Error('the desktop bridge gave no answer'));
        } else if (!reply.ok) {
          reject(new Error(reply.text));
        } else {
          try {
            resolve(JSON.parse(reply.text));
          } catch (error) {
            reject(error);
          }
        }
      });
    }));
  }

  Object.defineProperty(window, '__SKARVO__', {
    value: Object.freeze({ invoke }),
    enumerable: true,
  });
})();
)JS");
  script.replace(QStringLiteral("@BRIDGE_NAME@"), js_string_literal(kBridgeObjectName));
  script.replace(QStringLiteral("@QWEBCHANNEL_JS@"), qwebchannel_js);
  // Outside text goes in last, so nothing in it is taken for a placeholder.
  script.replace(QStringLiteral("@PLATFORM@"), js_string_literal(platform));
  script.replace(QStringLiteral("@MANIFEST_KEY@"), js_string_literal(manifest_key));
  script.replace(QStringLiteral("@SIGNALING_URL@"), js_string_literal(signaling_url));
  return script;
}

}  // namespace skarvo::host

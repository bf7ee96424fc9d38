#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <memory>

#include "command_table.h"
#include "input_injector.h"
#include "input_socket_server.h"

class QWebEnginePage;

namespace skarvo::host {

class DownloadStore;

// The native end of window.__SKARVO__.invoke, published on the page's web channel. Runs each
// command on the main thread; injected input is only decoded here and sent by the injector's own
// thread, so the page's answer never waits for the desktop. The page's faster way in for input is
// the loopback socket that `input_endpoint` names; `inject_input` stays for when it is not open.
class NativeBridge : public QObject {
  Q_OBJECT

 public:
  explicit NativeBridge(QWebEnginePage* page, QObject* parent = nullptr);
  ~NativeBridge() override;

  // Answers {ok: true, text: <JSON value>} or {ok: false, text: <rejection text>}.
  Q_INVOKABLE QJsonObject invoke(const QString& command, const QString& args_json);

 private:
  QWebEnginePage* page_;
  InputInjector injector_;
  // Declared after the injector it feeds, so it stops first.
  InputSocketServer input_socket_;
  // Received files being written; their part files go when the window does.
  std::unique_ptr<DownloadStore> downloads_;
  CommandTable commands_;
};

}  // namespace skarvo::host

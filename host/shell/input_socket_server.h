#pragma once

#include <QString>
#include <QThread>
#include <QtGlobal>
#include <memory>

namespace skarvo::host {

class InputInjector;
class InputSocketWorker;
class ScreenChangeWatcher;

// The loopback WebSocket the app's page sends decoded input over (see InputSocketSession). It
// runs on a thread of its own and hands events straight to the injector, so input never waits
// for the UI thread. Listens on 127.0.0.1 on a port of the system's choosing, with a token drawn
// anew for every run. The same socket tells the page when the screen changes.
class InputSocketServer {
 public:
  InputSocketServer(InputInjector& injector, const QString& origin);
  ~InputSocketServer();
  InputSocketServer(const InputSocketServer&) = delete;
  InputSocketServer& operator=(const InputSocketServer&) = delete;

  // 0 when nothing could listen; the page then keeps to the bridge.
  quint16 port() const { return port_; }
  const QString& token() const { return token_; }

 private:
  QThread thread_;
  InputSocketWorker* worker_ = nullptr;
  std::unique_ptr<ScreenChangeWatcher> screen_changes_;
  QString token_;
  quint16 port_ = 0;
};

}  // namespace skarvo::host

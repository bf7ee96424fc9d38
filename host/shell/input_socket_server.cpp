#include "input_socket_server.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <array>
#include <memory>
#include <vector>

#include "input_injection.h"
#include "input_injector.h"
#include "input_socket.h"
#include "screen_changes.h"

namespace skarvo::host {

// Lives on the server's thread: the listening socket and every connection's session.
class InputSocketWorker : public QObject {
 public:
  // The app's page holds one connection; a few more cover a reload while the old one closes.
  static constexpr int kMaxConnections = 4;
  // The page sends the token as the socket opens; a connection still without it by then is not
  // the page's and must not keep a slot from it.
  static constexpr int kTokenDeadlineMs = 5000;

  InputSocketWorker(InputInjector& injector, std::string origin, std::string token)
      : injector_(injector), origin_(std::move(origin)), token_(std::move(token)) {}

  // Whether the page is told of screen changes; set before any connection is accepted.
  void set_screen_changes(bool known) { screen_changes_ = known; }

  void screen_changed() { tell_watchers("screen-changed"); }
  void displays_changed() { tell_watchers("displays-changed"); }

  quint16 listen() {
    server_ = new QTcpServer(this);
    if (!server_->listen(QHostAddress::LocalHost, 0)) return 0;
    QObject::connect(server_, &QTcpServer::newConnection, this, [this] { accept(); });
    return server_->serverPort();
  }

 private:
  // The pages that watch the screen: those hosting a session.
  void tell_watchers(std::string_view text) {
    for (const auto& [socket, session] : open_) {
      if (!session->wants_screen_changes()) continue;
      const std::string frame = session->message(text);
      if (!frame.empty()) socket->write(frame.data(), static_cast<qint64>(frame.size()));
    }
  }

  void accept() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
      if (connections_ >= kMaxConnections) {
        socket->abort();
        socket->deleteLater();
        continue;
      }
      ++connections_;
      socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      auto session = std::make_shared<InputSocketSession>(origin_, token_, [this](const InputEvent& event) {
        // A refused input is not reported, as with the bridge.
        if (const auto record = record_for_injection(event)) injector_.submit(*record);
      });
      open_.push_back({socket, session});
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, session] {
        const bool was_ready = session->ready();
        const QByteArray bytes = socket->readAll();
        std::string answer = session->receive(std::string_view(bytes.constData(), bytes.size()));
        if (!was_ready && session->ready() && screen_changes_) answer += session->message("screen-changes");
        if (!answer.empty()) socket->write(answer.data(), static_cast<qint64>(answer.size()));
        if (session->closed()) socket->disconnectFromHost();
      });
      QTimer::singleShot(kTokenDeadlineMs, socket, [socket, session] {
        if (!session->ready()) socket->abort();
      });
      QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        --connections_;
        std::erase_if(open_, [socket](const auto& entry) { return entry.first == socket; });
        socket->deleteLater();
      });
    }
  }

  InputInjector& injector_;
  const std::string origin_;
  const std::string token_;
  QTcpServer* server_ = nullptr;
  int connections_ = 0;
  bool screen_changes_ = false;
  std::vector<std::pair<QTcpSocket*, std::shared_ptr<InputSocketSession>>> open_;
};

namespace {

QString random_token() {
  std::array<quint32, 8> words;
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words.data()), sizeof words).toHex());
}

}  // namespace

InputSocketServer::InputSocketServer(InputInjector& injector, const QString& origin)
    : token_(random_token()) {
  thread_.setObjectName(QStringLiteral("input socket"));
  worker_ = new InputSocketWorker(injector, origin.toStdString(), token_.toStdString());
  // Reports are folded to one per few ms by the watcher; each is one small frame per page.
  screen_changes_ = std::make_unique<ScreenChangeWatcher>(
      [worker = worker_] {
        QMetaObject::invokeMethod(
            worker, [worker] { worker->screen_changed(); }, Qt::QueuedConnection);
      },
      [worker = worker_] {
        QMetaObject::invokeMethod(
            worker, [worker] { worker->displays_changed(); }, Qt::QueuedConnection);
      });
  worker_->set_screen_changes(screen_changes_->watching());
  worker_->moveToThread(&thread_);
  thread_.start();
  QMetaObject::invokeMethod(
      worker_, [this] { port_ = worker_->listen(); }, Qt::BlockingQueuedConnection);
}

InputSocketServer::~InputSocketServer() {
  // Its reports go to the worker, so it stops first.
  screen_changes_.reset();
  // The sockets and the server are the worker's children and must go on their own thread.
  QMetaObject::invokeMethod(
      worker_, [this] { delete worker_; }, Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
}

}  // namespace skarvo::host

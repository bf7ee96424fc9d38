#include "input_socket_server.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <array>
#include <memory>

#include "input_injection.h"
#include "input_injector.h"
#include "input_socket.h"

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

  quint16 listen() {
    server_ = new QTcpServer(this);
    if (!server_->listen(QHostAddress::LocalHost, 0)) return 0;
    QObject::connect(server_, &QTcpServer::newConnection, this, [this] { accept(); });
    return server_->serverPort();
  }

 private:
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
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, session] {
        const QByteArray bytes = socket->readAll();
        const std::string answer = session->receive(std::string_view(bytes.constData(), bytes.size()));
        if (!answer.empty()) socket->write(answer.data(), static_cast<qint64>(answer.size()));
        if (session->closed()) socket->disconnectFromHost();
      });
      QTimer::singleShot(kTokenDeadlineMs, socket, [socket, session] {
        if (!session->ready()) socket->abort();
      });
      QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        --connections_;
        socket->deleteLater();
      });
    }
  }

  InputInjector& injector_;
  const std::string origin_;
  const std::string token_;
  QTcpServer* server_ = nullptr;
  int connections_ = 0;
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
  worker_->moveToThread(&thread_);
  thread_.start();
  QMetaObject::invokeMethod(
      worker_, [this] { port_ = worker_->listen(); }, Qt::BlockingQueuedConnection);
}

InputSocketServer::~InputSocketServer() {
  // The sockets and the server are the worker's children and must go on their own thread.
  QMetaObject::invokeMethod(
      worker_, [this] { delete worker_; }, Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
}

}  // namespace skarvo::host

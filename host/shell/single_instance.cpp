#include "single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace skarvo::host {
namespace {

constexpr QByteArrayView kShowRequest = "show\n";
// A start that finds the lock taken waits this long for the running app to listen.
constexpr int kPatienceMs = 10000;

}  // namespace

QString instance_key(const QString& profile_dir) {
  const QByteArray path = QDir::cleanPath(QDir(profile_dir).absolutePath()).toUtf8();
  return QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(16));
}

SingleInstance::SingleInstance(const QString& profile_dir, const QString& runtime_dir, QObject* parent)
    : QObject(parent),
      socket_path_(QDir(runtime_dir).filePath(QStringLiteral("skarvo-") + instance_key(profile_dir))),
      lock_(socket_path_ + QStringLiteral(".lock")) {
  // Held as long as the app runs; a crashed holder's lock is found stale by its process id.
  lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
  if (server_ != nullptr) server_->close();
}

bool SingleInstance::claim(std::function<void()> on_show_requested) {
  if (!lock_.tryLock(0)) {
    if (lock_.error() != QLockFile::LockFailedError) {
      // The folder cannot hold a lock: run alone rather than not at all.
      problem_ = QStringLiteral("cannot lock ") + lock_.fileName();
      return true;
    }
    tell_running_app();
    return false;
  }
  // A socket left by an app that crashed would refuse the listen.
  QLocalServer::removeServer(socket_path_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socket_path_)) {
    problem_ =
        QStringLiteral("cannot listen on ") + socket_path_ + QStringLiteral(": ") + server_->errorString();
    return true;
  }
  connect(server_, &QLocalServer::newConnection, this, [this, on_show_requested] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [socket, on_show_requested] {
        if (!socket->canReadLine()) return;
        if (socket->readLine() == kShowRequest.toByteArray()) on_show_requested();
        socket->disconnectFromServer();
      });
    }
  });
  return true;
}

bool SingleInstance::tell_running_app() {
  // The running app may still be starting: it takes the lock before it listens.
  const QDeadlineTimer deadline(kPatienceMs);
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(socket_path_);
    if (socket.waitForConnected(1000)) {
      socket.write(kShowRequest.data(), kShowRequest.size());
      if (socket.waitForBytesWritten(1000)) {
        // Its answer is closing the connection once it has read the request.
        socket.waitForDisconnected(2000);
        return true;
      }
    }
    QThread::msleep(100);
  }
  problem_ = QStringLiteral("did not answer at ") + socket_path_;
  return false;
}

}  // namespace skarvo::host

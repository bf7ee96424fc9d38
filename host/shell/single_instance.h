#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

namespace skarvo::host {

// One running app per profile: the first start holds the profile's lock and listens on a local
// socket beside it; a later start finds the lock taken, asks the running app to bring its window
// forward and ends. The socket and the lock live in the user's private runtime folder, named
// after the profile's folder, so other users and other profiles start their own.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // `profile_dir` names the profile; `runtime_dir` is where the lock and the socket go.
  SingleInstance(const QString& profile_dir, const QString& runtime_dir, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when this process is the profile's running app: it listens from now on and calls
  // `on_show_requested` whenever another start asks. False when another app runs the profile and
  // has been asked to come forward (or could not be told within a few seconds).
  bool claim(std::function<void()> on_show_requested);

  // Why claim() could not reach the running app, when it could not.
  const QString& problem() const { return problem_; }

 private:
  bool tell_running_app();

  QString socket_path_;
  QLockFile lock_;
  QLocalServer* server_ = nullptr;
  QString problem_;
};

// The key both starts derive from a profile folder: a short hash, so any path fits a socket name.
QString instance_key(const QString& profile_dir);

}  // namespace skarvo::host

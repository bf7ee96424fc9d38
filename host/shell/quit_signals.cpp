/*
 * Carries a termination signal from its handler into the Qt event loop through a socket pair,
 * since Qt calls are not allowed inside a signal handler. The handler writes to one end; a
 * notifier on the other wakes the loop, drains the bytes and quits. The handlers are installed
 * last, when the sockets and the notifier are ready.
 */
#include "quit_signals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

namespace skarvo::host {
namespace {

int g_signal_fds[2] = {-1, -1};

// Only async-signal-safe work here: one byte into the socket.
void on_signal(int) {
  // write may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(g_signal_fds[0], &byte, 1);
  errno = saved;
}

std::runtime_error system_error(const char* what) {
  return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

void quit_on_termination_signals(QObject* parent) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_fds) != 0) {
    throw system_error("cannot create the signal socket pair");
  }
  // A full socket must not block the handler, nor an empty one the drain loop.
  for (const int fd : g_signal_fds) ::fcntl(fd, F_SETFL, O_NONBLOCK);

  auto* notifier = new QSocketNotifier(g_signal_fds[1], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
    char buffer[16];
    // A full buffer may mean more is waiting: 20 bytes take a read of 16 and one of 4, which ends
    // the loop.
    while (::read(g_signal_fds[1], buffer, sizeof buffer) == static_cast<ssize_t>(sizeof buffer)) {
    }
    QCoreApplication::quit();
  });

  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal_number : {SIGTERM, SIGINT}) {
    if (::sigaction(signal_number, &action, nullptr) != 0)
      throw system_error("cannot install a signal handler");
  }
}

}  // namespace skarvo::host

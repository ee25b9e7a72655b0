/*
 * Routes SIGTERM and SIGINT through a process-wide socket pair: the handler writes each signal's
 * number as one byte into g_fds[0], and a notifier on g_fds[1] wakes the event loop, where drain()
 * emits received() once for each waiting byte. Only the first object in a process installs
 * anything; later ones stay uninstalled, and their destructor touches nothing.
 */
#include "termination_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace launcher {

namespace {

// Holds -1 until an object installs; teardown resets both ends to -1 so a later object can install
// again.
int g_fds[2] = {-1, -1};

extern "C" void onTerminationSignal(int number) {
  // The interrupted code must find errno unchanged, and write may overwrite it.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  // Nothing to do when the pipe is full: a termination is already pending.
  [[maybe_unused]] const ssize_t written = ::write(g_fds[0], &byte, 1);
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent) {
  if (g_fds[0] >= 0) return;  // one per process
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0) {
    std::perror("tamsik: socketpair");
    return;
  }
  ::fcntl(g_fds[0], F_SETFL, ::fcntl(g_fds[0], F_GETFL) | O_NONBLOCK);
  ::fcntl(g_fds[1], F_SETFL, ::fcntl(g_fds[1], F_GETFL) | O_NONBLOCK);
  _notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
  connect(_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);
  struct sigaction action = {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : {SIGTERM, SIGINT}) ::sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  if (!_notifier) return;
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int number : {SIGTERM, SIGINT}) ::sigaction(number, &action, nullptr);
  delete _notifier;
  ::close(g_fds[0]);
  ::close(g_fds[1]);
  g_fds[0] = g_fds[1] = -1;
}

void TerminationSignals::drain() {
  unsigned char byte = 0;
  while (::read(g_fds[1], &byte, 1) == 1) Q_EMIT received(byte);
}

}  // namespace launcher

/*
 * Accepts connections on a listening socket's descriptor with its own read notifier, in place of
 * QTcpServer's. On each notification it drains the accept queue and passes every connected socket
 * to the callback. Errors that leave the queue usable are retried at once. Running out of
 * resources disables the notifier and logs once, and a timer later re-enables it and drains again.
 */
#include "acceptor.h"

#include "limits.h"
#include "log.h"

#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace core {

Acceptor::Acceptor(QTcpServer &server, QString what, std::function<void(QTcpSocket *)> onSocket)
    : QObject(&server),
      _descriptor(server.socketDescriptor()),
      _what(std::move(what)),
      _onSocket(std::move(onSocket)),
      _notifier(new QSocketNotifier(_descriptor, QSocketNotifier::Read, this)) {
  // Qt's own notifier stays off; this one takes over.
  server.pauseAccepting();
  connect(_notifier, &QSocketNotifier::activated, this, &Acceptor::acceptAll);
}

void Acceptor::acceptAll() {
  for (;;) {
    // SOCK_NONBLOCK matches the non-blocking descriptors Qt sockets work with, and SOCK_CLOEXEC
    // keeps the descriptor out of child processes.
    const int fd = ::accept4(int(_descriptor), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      auto *socket = new QTcpSocket;
      socket->setProxy(QNetworkProxy::NoProxy);
      // A descriptor the socket will not adopt is closed here so that it is not lost.
      if (!socket->setSocketDescriptor(fd)) {
        ::close(fd);
        delete socket;
        continue;
      }
      _onSocket(socket);
      continue;
    }
    const int error = errno;
    // These concern one aborted connection or an interrupted call, so the next accept may still
    // succeed.
    if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) return;
    // Out of descriptors or memory (or worse): trying again at once would
    // fail again. The waiting connections stay queued meanwhile.
    _notifier->setEnabled(false);
    logWarning(QStringLiteral("%1: cannot accept a connection (%2); pausing for %3 ms")
                   .arg(_what, QString::fromLocal8Bit(std::strerror(error)))
                   .arg(limits::acceptRetryMs()));
    QTimer::singleShot(limits::acceptRetryMs(), this, [this] {
      _notifier->setEnabled(true);
      acceptAll();
    });
    return;
  }
}

}  // namespace core

#include "single_instance.h"

#include <plugins/paths/platform/app_data_dir.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace launcher {

namespace {

constexpr char kReopen[] = "reopen\n";
constexpr char kDone[] = "ok\n";
constexpr qint64 kLineLimit = 64;
// How often a server that stopped listening tries again, and how often a
// second start asks again.
constexpr std::chrono::milliseconds kListenCheck{250};
constexpr std::chrono::milliseconds kAskAgain{100};

// Whether the peer of a connected local socket runs as this user.
bool peerIsThisUser(const QLocalSocket *socket) {
  ucred credentials = {};
  socklen_t size = sizeof credentials;
  if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::getuid();
}

int msLeft(const QDeadlineTimer &deadline) { return int(std::max<qint64>(0, deadline.remainingTime())); }

}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject *parent) : QObject(parent), _path(std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  const QByteArray digest =
      QCryptographicHash::hash(plugins::appDataDirectory().toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  return QDir(folder).filePath(QStringLiteral("tamsikdesktop-") + QString::fromLatin1(digest));
}

SingleInstance::Outcome SingleInstance::claim() {
  // The lock says whether an instance lives (a lock whose holder is gone is
  // stale and taken over); the socket only carries the request.
  _lock = std::make_unique<QLockFile>(_path + QStringLiteral(".lock"));
  _lock->setStaleLockTime(0);
  const QDeadlineTimer deadline(kHandOverTime);
  for (;;) {
    if (_lock->tryLock(0)) break;
    if (_lock->error() != QLockFile::LockFailedError) {
      // No lock to be had at all (the folder refuses it): as good as we can,
      // a running one that answers gets the request, else this one runs.
      std::fprintf(stderr, "tamsik: cannot take the instance lock %s\n", qPrintable(_lock->fileName()));
      if (askRunningOne(std::chrono::milliseconds(msLeft(deadline)))) return Outcome::HandedOver;
      break;
    }
    // Held by a running launcher: it answers, or it is still starting, or
    // it cannot listen for a moment. Never a second instance beside it.
    if (askRunningOne(std::chrono::milliseconds(msLeft(deadline)))) return Outcome::HandedOver;
    if (deadline.hasExpired()) return Outcome::OtherDidNotAnswer;
    QThread::msleep(unsigned(kAskAgain.count()));
  }
  // Runs all the same when it cannot listen; only the hand-over is lost
  // until the watch below gets it listening.
  listen();
  keepListening();
  return Outcome::ThisIsTheOnlyOne;
}

bool SingleInstance::isListening() const { return _server && _server->isListening(); }

bool SingleInstance::askRunningOne(std::chrono::milliseconds timeout) {
  const QDeadlineTimer deadline(timeout);
  QLocalSocket other;
  other.connectToServer(_path);
  if (!other.waitForConnected(msLeft(deadline))) return false;
  other.write(kReopen);
  other.flush();
  QByteArray answer;
  while (!answer.contains('\n') && answer.size() <= kLineLimit && other.waitForReadyRead(msLeft(deadline)))
    answer += other.readAll();
  return answer == kDone;
}

bool SingleInstance::listen() {
  if (!_server) {
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, [this] {
      while (QLocalSocket *socket = _server->nextPendingConnection()) serve(socket);
    });
  }
  // The lock is ours: a socket left there is from a launcher that is gone,
  // or our own from before a failed accept.
  QLocalServer::removeServer(_path);
  if (!_server->listen(_path)) {
    if (!_reportedDown)
      std::fprintf(stderr, "tamsik: cannot listen for reopen requests on %s: %s\n", qPrintable(_path),
                   qPrintable(_server->errorString()));
    _reportedDown = true;
    return false;
  }
  _reportedDown = false;
  return true;
}

void SingleInstance::keepListening() {
  // QLocalServer closes for good when an accept fails (no descriptor left,
  // for one) and says nothing: look, and listen again.
  _watch = new QTimer(this);
  _watch->setInterval(kListenCheck);
  connect(_watch, &QTimer::timeout, this, [this] {
    if (!isListening()) listen();
  });
  _watch->start();
}

void SingleInstance::serve(QLocalSocket *socket) {
  connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  if (_open >= kMaxConnections) {
    // Enough served at once: this one goes at once (a second start asks
    // again).
    socket->abort();
    socket->deleteLater();
    return;
  }
  ++_open;
  connect(socket, &QObject::destroyed, this, [this] { --_open; });
  if (!peerIsThisUser(socket)) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  // A connection that does not say its line in time goes.
  QTimer::singleShot(kAnswerTimeout, socket, [socket] {
    socket->abort();
    socket->deleteLater();
  });
  connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
    if (!socket->canReadLine()) {
      if (socket->bytesAvailable() > kLineLimit) socket->disconnectFromServer();
      return;
    }
    const QByteArray line = socket->readLine(kLineLimit);
    if (line == kReopen) {
      socket->write(kDone);
      socket->flush();
      Q_EMIT reopenRequested();
    }
    socket->disconnectFromServer();
  });
}

}  // namespace launcher

#include "single_instance.h"

#include <plugins/paths/private_folder.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

// Whether a local socket can be bound at this path (its address holds the
// path and a terminating zero).
bool fitsASocketAddress(const QString &path) {
  return QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path));
}

// /tmp/tamsikdesktop-<uid>, made owner only; none when what is there is not
// this user's own private folder (another user could have put it there).
std::optional<QString> privateSocketFolder() {
  const QString folder = QStringLiteral("/tmp/tamsikdesktop-%1").arg(::getuid());
  const QByteArray name = QFile::encodeName(folder);
  if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat info {};
  if (::lstat(name.constData(), &info) != 0) return std::nullopt;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) return std::nullopt;
  return folder;
}

}  // namespace

SingleInstance::SingleInstance(Places places, std::chrono::milliseconds handOverTime, QObject *parent)
    : QObject(parent),
      _socketPath(std::move(places.socketPath)),
      _lockPath(std::move(places.lockPath)),
      _handOverTime(handOverTime) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::Places SingleInstance::placesFor(const QString &dataFolder) {
  // The canonical path, so that two spellings of one folder (a link on the
  // way, a trailing slash) name one instance.
  plugins::makePrivateFolder(dataFolder);
  QString folder = QFileInfo(dataFolder).canonicalFilePath();
  if (folder.isEmpty()) folder = QDir::cleanPath(QDir(dataFolder).absolutePath());
  Places places{QDir(folder).filePath(QStringLiteral("tamsikdesktop.lock")),
                QDir(folder).filePath(QStringLiteral("tamsikdesktop.socket"))};
  if (fitsASocketAddress(places.socketPath)) return places;
  const QByteArray digest = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
  // Without a private folder of this user's the socket keeps its long path:
  // listening fails (and says so), the lock alone keeps a second instance
  // away.
  if (const std::optional<QString> shortFolder = privateSocketFolder())
    places.socketPath = QDir(*shortFolder).filePath(QString::fromLatin1(digest));
  return places;
}

SingleInstance::Outcome SingleInstance::claim() {
  // The lock says whether an instance lives (a lock whose holder is gone is
  // stale and taken over); the socket only carries the request.
  _lock = std::make_unique<QLockFile>(_lockPath);
  _lock->setStaleLockTime(0);
  const QDeadlineTimer deadline(_handOverTime);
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
  other.connectToServer(_socketPath);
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
  QLocalServer::removeServer(_socketPath);
  if (!_server->listen(_socketPath)) {
    if (!_reportedDown)
      std::fprintf(stderr, "tamsik: cannot listen for reopen requests on %s: %s\n", qPrintable(_socketPath),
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

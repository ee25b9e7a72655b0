#include "single_instance.h"

#include <plugins/paths/platform/app_data_dir.h>

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace launcher {

namespace {

constexpr char kReopen[] = "reopen\n";
constexpr char kDone[] = "ok\n";
constexpr int kAnswerTimeoutMs = 5000;

// Whether the peer of a connected local socket runs as this user.
bool peerIsThisUser(const QLocalSocket *socket) {
  ucred credentials = {};
  socklen_t size = sizeof credentials;
  if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::getuid();
}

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
  // Two starts at once: one after the other here.
  QLockFile lock(_path + QStringLiteral(".lock"));
  lock.setStaleLockTime(0);
  lock.tryLock(kAnswerTimeoutMs);

  QLocalSocket other;
  other.connectToServer(_path);
  if (other.waitForConnected(kAnswerTimeoutMs)) {
    other.write(kReopen);
    other.flush();
    QByteArray answer;
    while (!answer.contains('\n') && other.waitForReadyRead(kAnswerTimeoutMs)) answer += other.readAll();
    return answer == kDone ? Outcome::HandedOver : Outcome::OtherDidNotAnswer;
  }
  // Runs all the same when it cannot listen; only the hand-over is lost.
  listen();
  return Outcome::ThisIsTheOnlyOne;
}

bool SingleInstance::listen() {
  _server = new QLocalServer(this);
  _server->setSocketOptions(QLocalServer::UserAccessOption);
  // Nobody answered: a socket left there is from a launcher that is gone.
  QLocalServer::removeServer(_path);
  if (!_server->listen(_path)) {
    std::fprintf(stderr, "tamsik: cannot listen for reopen requests on %s: %s\n", qPrintable(_path),
                 qPrintable(_server->errorString()));
    return false;
  }
  connect(_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket *socket = _server->nextPendingConnection()) serve(socket);
  });
  return true;
}

void SingleInstance::serve(QLocalSocket *socket) {
  connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  if (!peerIsThisUser(socket)) {
    socket->disconnectFromServer();
    return;
  }
  connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
    if (!socket->canReadLine()) {
      if (socket->bytesAvailable() > 64) socket->disconnectFromServer();
      return;
    }
    const QByteArray line = socket->readLine(64);
    if (line == kReopen) {
      socket->write(kDone);
      socket->flush();
      Q_EMIT reopenRequested();
    }
    socket->disconnectFromServer();
  });
}

}  // namespace launcher

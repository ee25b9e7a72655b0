#pragma once

// Direct outbound connections and the byte pipe between a proxy client and
// its destination.

#include "tracker.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

namespace core {

// Connects straight to host:port (a name is resolved here). `done` runs once,
// with the connected socket (owned by the caller from then on), or with
// nullptr and the error.
void dialDirect(const QString &host, quint16 port, QObject *context,
                std::function<void(QTcpSocket *, QAbstractSocket::SocketError, QString)> done);

// Pipes bytes both ways until either side ends, counting them for the
// tracker; it owns both sockets and deletes itself (and them) at the end.
// Each side holds at most limits::kRelayBuffer unread and waiting to be
// written; a relay without traffic for limits::idleTimeoutMs() ends.
class Relay : public QObject {
  Q_OBJECT
 public:
  Relay(QTcpSocket *client, QTcpSocket *upstream, Tracker &tracker, QString id, QByteArray pendingUpload);

 private:
  void pump(QTcpSocket *from, QTcpSocket *to, bool upload);
  void onDisconnected(QTcpSocket *side);
  void finishIfDone();

  QPointer<QTcpSocket> _client;
  QPointer<QTcpSocket> _upstream;
  Tracker &_tracker;
  QString _id;
  QTimer _idle;
  bool _finished = false;
};

}  // namespace core

#pragma once

// Accepts the connections of a listening QTcpServer itself. Qt's own accept
// loop treats "out of descriptors" as a passing error and tries again on
// every turn of the event loop, at full CPU, until a descriptor is free; here
// accepting pauses for a while instead (limits::acceptRetryMs()), with a log
// line, and resumes on its own.

#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

namespace core {

class Acceptor : public QObject {
 public:
  // `server` must listen already; `onSocket` takes each new connection (a
  // connected socket without parent).
  Acceptor(QTcpServer &server, QString what, std::function<void(QTcpSocket *)> onSocket);

 private:
  void acceptAll();

  qintptr _descriptor;
  QString _what;
  std::function<void(QTcpSocket *)> _onSocket;
  QSocketNotifier *_notifier;
};

}  // namespace core

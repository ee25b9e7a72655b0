#pragma once

// The two local proxies: HTTP (plain requests and CONNECT tunnels) and
// SOCKS5 (CONNECT with addresses or host names). Both send traffic straight
// to its destination; a route to REJECT ends the connection.

#include "router.h"
#include "tracker.h"

#include <QTcpServer>

namespace core {

class ProxyServer : public QObject {
  Q_OBJECT
 public:
  enum class Kind { Http, Socks5 };
  ProxyServer(Kind kind, Router &router, Tracker &tracker);
  bool listen(const QHostAddress &address, quint16 port, QString *error);

 private:
  Kind _kind;
  Router &_router;
  Tracker &_tracker;
  QTcpServer _server;
};

}  // namespace core

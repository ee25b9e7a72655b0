#pragma once

// The external controller: REST for the configuration and the proxy groups,
// and the WebSocket stream of the open connections. When the configuration
// carries a "secret", every request must bring it, as
// "Authorization: Bearer <secret>" or, for the stream, as "?token=<secret>".

#include "config.h"
#include "router.h"
#include "tracker.h"

#include <QTcpServer>
#include <QWebSocketServer>

namespace core {

class Controller : public QObject {
  Q_OBJECT
 public:
  Controller(const CoreConfig &config, Router &router, Tracker &tracker);
  bool listen(const QHostAddress &address, quint16 port, QString *error);

  struct Response {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
  };
  Response handle(const QByteArray &method, const QByteArray &path, const QByteArray &body);
  bool authorized(const std::optional<QByteArray> &authorization, const QByteArray &query, bool stream) const;

 private:
  void onStreamClient();
  QJsonObject configsJson() const;

  CoreConfig _config;
  Router &_router;
  Tracker &_tracker;
  QTcpServer _server;
  QWebSocketServer _streams;
};

}  // namespace core

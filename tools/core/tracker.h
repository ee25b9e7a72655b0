#pragma once

// The open connections and the byte totals, as the controller's stream and
// GET /connections report them.

#include "router.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>

namespace core {

struct ConnectionInfo {
  QString type;  // "HTTP", "HTTPS" (CONNECT) or "Socks5"
  Destination destination;
  QString destinationIp;
  Route route;
};

class Tracker {
 public:
  // Registers a new connection and hands back its id.
  QString open(const ConnectionInfo &info);
  void setDestinationIp(const QString &id, const QString &ip);
  void addUpload(const QString &id, qint64 bytes);
  void addDownload(const QString &id, qint64 bytes);
  void close(const QString &id);

  qint64 uploadTotal() const { return _uploadTotal; }
  qint64 downloadTotal() const { return _downloadTotal; }
  qsizetype openCount() const { return _open.size(); }
  // {"downloadTotal", "uploadTotal", "connections": [...]}
  QJsonObject snapshot() const;

 private:
  struct Entry {
    QString id;
    ConnectionInfo info;
    QDateTime start;
    qint64 upload = 0;
    qint64 download = 0;
  };
  Entry *find(const QString &id);

  QList<Entry> _open;
  qint64 _uploadTotal = 0;
  qint64 _downloadTotal = 0;
};

}  // namespace core

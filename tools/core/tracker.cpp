/*
 * Keeps a list of open connections, each with byte counters, plus running totals, and reports them
 * as JSON. `open` gives each connection a random id that later calls use to reach it. `find` is a
 * linear scan, and `close` removes the entry. `snapshot` renders the open entries and the totals.
 */
#include "tracker.h"

#include <QJsonArray>
#include <QUuid>

namespace core {

QString Tracker::open(const ConnectionInfo &info) {
  // The id is a UUID without braces, and the start time is in UTC.
  Entry e{QUuid::createUuid().toString(QUuid::WithoutBraces), info, QDateTime::currentDateTimeUtc(), 0, 0};
  _open.append(e);
  return e.id;
}

Tracker::Entry *Tracker::find(const QString &id) {
  for (Entry &e : _open)
    if (e.id == id) return &e;
  return nullptr;
}

void Tracker::setDestinationIp(const QString &id, const QString &ip) {
  if (Entry *e = find(id)) e->info.destinationIp = ip;
}

void Tracker::addUpload(const QString &id, qint64 bytes) {
  // The total grows before the lookup, so bytes counted for an id that is already closed still
  // reach the totals.
  _uploadTotal += bytes;
  if (Entry *e = find(id)) e->upload += bytes;
}

void Tracker::addDownload(const QString &id, qint64 bytes) {
  _downloadTotal += bytes;
  if (Entry *e = find(id)) e->download += bytes;
}

void Tracker::close(const QString &id) {
  // An unknown id removes nothing.
  _open.removeIf([&](const Entry &e) { return e.id == id; });
}

QJsonObject Tracker::snapshot() const {
  QJsonArray connections;
  for (const Entry &e : _open) {
    const Destination &d = e.info.destination;
    // An address literal is reported as `destinationIP` with an empty `host`. A name goes into
    // `host`, and the IP comes from `setDestinationIp`; it stays empty until that is called.
    const bool literal = !QHostAddress(d.host).isNull();
    const QJsonObject metadata{
        {"network", "tcp"},
        {"type", e.info.type},
        {"sourceIP", d.source.toString()},
        {"sourcePort", QString::number(d.sourcePort)},
        {"destinationIP", literal ? d.host : e.info.destinationIp},
        {"destinationPort", QString::number(d.port)},
        {"host", literal ? QString() : d.host},
        {"dnsMode", "normal"},
        {"processPath", ""},
    };
    connections.append(QJsonObject{
        {"id", e.id},
        {"metadata", metadata},
        {"upload", e.upload},
        {"download", e.download},
        {"start", e.start.toString(Qt::ISODateWithMs)},
        {"chains", QJsonArray::fromStringList(e.info.route.chains)},
        {"rule", e.info.route.rule},
        {"rulePayload", e.info.route.rulePayload},
    });
  }
  return QJsonObject{{"downloadTotal", _downloadTotal}, {"uploadTotal", _uploadTotal}, {"connections", connections}};
}

}  // namespace core

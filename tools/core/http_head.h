#pragma once

// The head of an HTTP/1.x request: what the HTTP proxy and the controller
// read before they decide what to do with a connection.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace core {

struct HttpHead {
  QByteArray method;
  QByteArray target;  // as sent: "/path?q", "http://host/path" or "host:443"
  QByteArray version;
  QList<std::pair<QByteArray, QByteArray>> headers;
  qsizetype size = 0;  // bytes of the head including the blank line

  // The first header of that name (case-insensitive).
  std::optional<QByteArray> header(const QByteArray &name) const;
  QByteArray path() const;   // the target without its query
  QByteArray query() const;  // after '?', empty when none
};

// Heads larger than this are refused.
constexpr qsizetype kMaxHeadSize = 64 * 1024;

enum class HeadStatus { Incomplete, Complete, Invalid };

// Parses the head at the start of `data` when it is complete.
HeadStatus parseHead(const QByteArray &data, HttpHead &head);

// A whole response; every status but 204 carries its length and body.
QByteArray httpResponse(int status, const QByteArray &contentType, const QByteArray &body, bool keepAlive);

// Splits "host:port" and "[v6]:port"; nullopt when malformed.
std::optional<std::pair<QString, quint16>> splitHostPort(const QByteArray &text, quint16 defaultPort = 0);

}  // namespace core

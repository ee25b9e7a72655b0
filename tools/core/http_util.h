#pragma once

// What the HTTP proxy and the controller add to the shared head parser: a
// whole small response, and host:port splitting.

#include <http_head/http_head.h>

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>

namespace core {

// A whole response; every status but 204 carries its length and body.
QByteArray httpResponse(int status, const QByteArray &contentType, const QByteArray &body, bool keepAlive);

// Splits "host:port" and "[v6]:port"; nullopt when malformed.
std::optional<std::pair<QString, quint16>> splitHostPort(const QByteArray &text, quint16 defaultPort = 0);

}  // namespace core

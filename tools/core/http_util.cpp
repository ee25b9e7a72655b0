/*
 * Builds small complete HTTP responses on top of the shared http_head response-head writer, and
 * splits "host:port" or "[v6]:port" text into a host and a nonzero port; neither function keeps
 * state.
 */
#include "http_util.h"

namespace core {

QByteArray httpResponse(int status, const QByteArray &contentType, const QByteArray &body, bool keepAlive) {
  // A 204 has no body and so no length.
  if (status == 204) return http_head::responseHead(status, {}, std::nullopt, keepAlive);
  http_head::HeaderList headers;
  if (!contentType.isEmpty()) headers.append({"Content-Type", contentType});
  // The length passed to the head writer is the size of the body appended after it, so the
  // Content-Length matches what follows.
  return http_head::responseHead(status, headers, body.size(), keepAlive) + body;
}

std::optional<std::pair<QString, quint16>> splitHostPort(const QByteArray &text, quint16 defaultPort) {
  QByteArray host = text;
  QByteArray port;
  if (text.startsWith('[')) {
    const qsizetype close = text.indexOf(']');
    if (close < 0) return std::nullopt;
    // The host is whatever lies between the brackets; after ']' only ':' and a port, or nothing,
    // may follow, so "[::1]x" is refused.
    host = text.mid(1, close - 1);
    const QByteArray rest = text.mid(close + 1);
    if (rest.startsWith(':'))
      port = rest.mid(1);
    else if (!rest.isEmpty())
      return std::nullopt;
  } else if (const qsizetype colon = text.lastIndexOf(':'); colon >= 0) {
    // Uses the last colon, so "a:b:80" gives host "a:b" and port 80.
    host = text.left(colon);
    port = text.mid(colon + 1);
  }
  if (host.isEmpty()) return std::nullopt;
  quint16 value = defaultPort;
  if (!port.isEmpty()) {
    bool ok = false;
    const uint p = port.toUInt(&ok);
    if (!ok || p == 0 || p > 65535) return std::nullopt;
    value = quint16(p);
  }
  // A port of 0 means the text carried none and the default was 0, so "host" fails unless a
  // default port is given.
  if (value == 0) return std::nullopt;
  return std::pair{QString::fromUtf8(host), value};
}

}  // namespace core

/*
 * Parses the head of an HTTP/1.x request from a receive buffer, builds small complete responses,
 * and splits host:port text. parseHead does nothing until the blank line that ends the head is in
 * the buffer. It reports the head's byte length, so the caller can treat what follows as body or
 * tunnel data, and header, path and query then read the parsed result. httpResponse and
 * splitHostPort share no state with the parser.
 */
#include "http_head.h"

namespace core {

// Scans in arrival order, so the first of several headers with that name wins. A missing header
// gives nullopt rather than an empty value, so callers can tell it apart from one that is present
// but empty.
std::optional<QByteArray> HttpHead::header(const QByteArray &name) const {
  for (const auto &[key, value] : headers)
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  return std::nullopt;
}

QByteArray HttpHead::path() const {
  // Splits at the first '?': for "/a?b?c" the path is "/a" and the query is "b?c".
  const qsizetype q = target.indexOf('?');
  return q < 0 ? target : target.left(q);
}

QByteArray HttpHead::query() const {
  const qsizetype q = target.indexOf('?');
  return q < 0 ? QByteArray() : target.mid(q + 1);
}

HeadStatus parseHead(const QByteArray &data, HttpHead &head) {
  const qsizetype end = data.indexOf("\r\n\r\n");
  // With no terminator the head is still arriving, unless the buffer is already past kMaxHeadSize;
  // then no acceptable head can follow, and it is refused.
  if (end < 0) return data.size() > kMaxHeadSize ? HeadStatus::Invalid : HeadStatus::Incomplete;
  // A terminator found beyond the limit also fails, so the bound holds whether the head came in
  // one read or in many.
  if (end > kMaxHeadSize) return HeadStatus::Invalid;
  // Splitting on '\n' and trimming each line accepts bare LF as well as CRLF line endings.
  const QList<QByteArray> lines = data.left(end).split('\n');
  const QList<QByteArray> request = lines.first().trimmed().split(' ');
  // The request line needs exactly three space-separated parts; a double space yields an empty
  // part and so a count above three.
  if (request.size() != 3 || !request[2].startsWith("HTTP/1.")) return HeadStatus::Invalid;
  // The caller's head is reset only once the request line is accepted; a bad header line later
  // leaves it partly filled.
  head = HttpHead{};
  head.method = request[0];
  head.target = request[1];
  head.version = request[2];
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    // A line with no colon, or one that starts with it (an empty name), invalidates the whole
    // head.
    if (colon <= 0) return HeadStatus::Invalid;
    head.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
  }
  // Adds 4 for "\r\n\r\n": a terminator at offset 40 gives size 44, the offset of the first body
  // byte.
  head.size = end + 4;
  return HeadStatus::Complete;
}

namespace {
QByteArray reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 502:
      return "Bad Gateway";
    default:
      return "Status";
  }
}
}  // namespace

QByteArray httpResponse(int status, const QByteArray &contentType, const QByteArray &body, bool keepAlive) {
  // The text after the code comes from reason(), which gives "Status" for any code it does not
  // list.
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
  // A 204 has no body and so no length.
  if (status != 204) {
    if (!contentType.isEmpty()) out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  }
  out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  out += "\r\n";
  // A 204 drops any body that was passed in.
  if (status != 204) out += body;
  return out;
}

std::optional<std::pair<QString, quint16>> splitHostPort(const QByteArray &text, quint16 defaultPort) {
  QByteArray host = text;
  QByteArray port;
  if (text.startsWith('[')) {
    const qsizetype close = text.indexOf(']');
    if (close < 0) return std::nullopt;
    host = text.mid(1, close - 1);
    const QByteArray rest = text.mid(close + 1);
    if (rest.startsWith(':'))
      port = rest.mid(1);
    else if (!rest.isEmpty())
      return std::nullopt;
  } else if (const qsizetype colon = text.lastIndexOf(':'); colon >= 0) {
    host = text.left(colon);
    port = text.mid(colon + 1);
  }
  // An empty host is refused: ":80" and "[]:80" both give nullopt.
  if (host.isEmpty()) return std::nullopt;
  quint16 value = defaultPort;
  if (!port.isEmpty()) {
    bool ok = false;
    const uint p = port.toUInt(&ok);
    // toUInt rejects signs and non-digits. Zero and values above 65535 are refused, so the cast
    // below cannot wrap.
    if (!ok || p == 0 || p > 65535) return std::nullopt;
    value = quint16(p);
  }
  // With the default port of 0 a port is required: "host" alone fails, while with a default of 80
  // it gives ("host", 80).
  if (value == 0) return std::nullopt;
  return std::pair{QString::fromUtf8(host), value};
}

}  // namespace core

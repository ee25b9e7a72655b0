/*
 * Parses HTTP/1.x request and response heads into header lists, and builds response heads. Both
 * parsers look at the start of a buffer that may still be growing. They return Incomplete until
 * the blank line arrives and refuse heads over kMaxHeadSize. Only on Complete do they move a fully
 * built result into the caller's `head`; on every other status they leave it untouched. The
 * result's size tells the caller where the body begins. The request parser expects CRLF line ends
 * and refuses folded lines, while the response parser also accepts bare LF and joins folded lines.
 */
#include "http_head.h"

#include <algorithm>

namespace http_head {

namespace {

// Header names compare without regard to ASCII case, so "content-length" finds "Content-Length".
bool sameName(QByteArrayView a, QByteArrayView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// The loop stops at the first match in sending order, so a later duplicate only shows up through
// headerCount.
std::optional<QByteArray> RequestHead::header(QByteArrayView name) const {
  for (const auto &[key, value] : headers)
    if (sameName(key, name)) return value;
  return std::nullopt;
}

// Counts every header with this name, e.g. 2 for two Content-Length lines, which header() alone
// would hide.
int RequestHead::headerCount(QByteArrayView name) const {
  int n = 0;
  for (const auto &[key, value] : headers)
    if (sameName(key, name)) ++n;
  return n;
}

// Cuts at the first '?': "/a?b=1" gives path "/a" and query "b=1", and "/a?" gives an empty query,
// the same as having no '?'.
QByteArray RequestHead::path() const {
  const qsizetype q = target.indexOf('?');
  return q < 0 ? target : target.left(q);
}

QByteArray RequestHead::query() const {
  const qsizetype q = target.indexOf('?');
  return q < 0 ? QByteArray() : target.mid(q + 1);
}

HeadStatus parseRequestHead(QByteArrayView data, RequestHead &head) {
  // end is the offset of CRLF CRLF, so the head, including those 4 bytes, spans end + 4 bytes.
  const qsizetype end = data.indexOf(QByteArrayView("\r\n\r\n"));
  // Without a terminator, more than 64 KiB already buffered means the head cannot fit, so the
  // caller stops reading instead of waiting for more.
  if (end < 0) return data.size() > kMaxHeadSize ? HeadStatus::TooLarge : HeadStatus::Incomplete;
  if (end + 4 > kMaxHeadSize) return HeadStatus::TooLarge;
  // Splitting on LF leaves a trailing CR on every line except the last, because the last ends
  // right before the terminator.
  const QList<QByteArray> lines = data.first(end).toByteArray().split('\n');
  // trimmed() drops the CR. A double blank between parts yields an empty piece and more than 3
  // pieces, so the line is Malformed.
  const QList<QByteArray> request = lines.first().trimmed().split(' ');
  if (request.size() != 3 || request[0].isEmpty() || request[1].isEmpty() || !request[2].startsWith("HTTP/1."))
    return HeadStatus::Malformed;
  RequestHead parsed;
  parsed.method = request[0];
  parsed.target = request[1];
  parsed.version = request[2];
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray &raw = lines[i];
    const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
    const qsizetype colon = line.indexOf(':');
    // colon <= 0 catches both a missing colon and an empty name. It is tested first, so front() is
    // never called on an empty line. A leading blank marks a folded line, which is refused.
    if (colon <= 0 || isBlank(line.front())) return HeadStatus::Malformed;
    const QByteArray name = line.left(colon);
    if (name.contains(' ') || name.contains('\t')) return HeadStatus::Malformed;
    // The value keeps its inner blanks but loses the ones around it: "Host:  a b " stores "a b".
    parsed.headers.append({name, line.mid(colon + 1).trimmed()});
  }
  parsed.size = end + 4;
  head = std::move(parsed);
  return HeadStatus::Complete;
}

std::optional<QByteArray> ResponseHead::header(QByteArrayView name) const {
  for (const auto &[key, value] : headers)
    if (sameName(key, name)) return value;
  return std::nullopt;
}

HeadStatus parseResponseHead(QByteArrayView data, ResponseHead &head) {
  // The head ends at the first empty line, CRLF or bare LF.
  const QByteArrayView window = data.first(std::min<qsizetype>(data.size(), kMaxHeadSize));
  qsizetype end = -1;
  qsizetype bodyStart = -1;
  // Each LF in the window is tested: a blank line is an LF followed by another LF or by CRLF. end
  // stops just after the last header line's LF, and bodyStart just after the blank line. E.g.
  // "HTTP/1.1 200 OK\r\n\r\n": the LF is at 16, bytes 17 and 18 are CRLF, so end is 17 and
  // bodyStart is 19.
  for (qsizetype i = window.indexOf('\n'); i >= 0; i = window.indexOf('\n', i + 1)) {
    if (i + 1 < window.size() && window[i + 1] == '\n') {
      end = i + 1;
      bodyStart = i + 2;
      break;
    }
    if (i + 2 < window.size() && window[i + 1] == '\r' && window[i + 2] == '\n') {
      end = i + 1;
      bodyStart = i + 3;
      break;
    }
  }
  // With no blank line in the window, 64 KiB already received means the head is too large;
  // anything less means waiting for more.
  if (end < 0) return data.size() >= kMaxHeadSize ? HeadStatus::TooLarge : HeadStatus::Incomplete;
  // Because end includes the final LF, the split ends with one empty piece, which the header loop
  // skips.
  const QList<QByteArray> lines = window.first(end).toByteArray().split('\n');
  const auto chopCr = [](const QByteArray &raw) { return raw.endsWith('\r') ? raw.chopped(1) : raw; };

  const QByteArray statusLine = chopCr(lines.first());
  // "HTTP/1.x" SP 3DIGIT [SP reason]
  if (statusLine.size() < 12 || !statusLine.startsWith("HTTP/1.") || statusLine[8] != ' ') return HeadStatus::Malformed;
  ResponseHead parsed;
  parsed.version = statusLine.left(8);
  // Builds the code from the three digits: "404" gives ((0*10+4)*10+0)*10+4 = 404.
  for (qsizetype i = 9; i < 12; ++i) {
    const char c = statusLine[i];
    if (c < '0' || c > '9') return HeadStatus::Malformed;
    parsed.status = parsed.status * 10 + (c - '0');
  }
  // A 13th character must be the blank before the reason, so "HTTP/1.1 2000" is refused. mid(13)
  // is empty when there is no reason.
  if (statusLine.size() > 12 && statusLine[12] != ' ') return HeadStatus::Malformed;
  parsed.reason = statusLine.mid(13).trimmed();

  for (qsizetype i = 1; i + 1 < lines.size(); ++i) {  // the last "line" is the empty one
    const QByteArray line = chopCr(lines[i]);
    // An indented line continues the previous header: "X: a" followed by "  b" gives "a b". A fold
    // before any header has nothing to join, so it is Malformed.
    if (!line.isEmpty() && isBlank(line.front())) {
      if (parsed.headers.isEmpty()) return HeadStatus::Malformed;
      QByteArray &value = parsed.headers.last().second;
      const QByteArray more = line.trimmed();
      if (!more.isEmpty()) value += (value.isEmpty() ? "" : " ") + more;
      continue;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) return HeadStatus::Malformed;
    const QByteArray name = line.left(colon);
    if (name.contains(' ') || name.contains('\t')) return HeadStatus::Malformed;
    parsed.headers.append({name, line.mid(colon + 1).trimmed()});
  }
  // size includes the blank line's CR when it was CRLF, so everything in data from size onward is
  // body.
  parsed.size = bodyStart;
  head = std::move(parsed);
  return HeadStatus::Complete;
}

// Unknown codes such as 418 still get a word, so the status line always has its three parts.
QByteArray reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

QByteArray responseHead(int status, const HeaderList &headers, std::optional<qint64> contentLength, bool keepAlive) {
  // The caller's headers go out verbatim and in order. Content-Length follows only when a length
  // is given, so a zero length still writes "Content-Length: 0". Exactly one Connection line comes
  // last.
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
  for (const auto &[name, value] : headers) out += name + ": " + value + "\r\n";
  if (contentLength) out += "Content-Length: " + QByteArray::number(*contentLength) + "\r\n";
  out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  out += "\r\n";
  return out;
}

}  // namespace http_head

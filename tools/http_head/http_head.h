#pragma once

// HTTP/1.x heads: the request head parser, the reason phrases and the
// response head of the local stand-in servers (the proxy core, the backend,
// the tests' scripted server), and the response head parser of the client's
// own plain-HTTP reader. Bodies, connections and time-outs stay with each
// side.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>
#include <utility>

namespace http_head {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// Heads larger than this are refused.
inline constexpr qsizetype kMaxHeadSize = 64 * 1024;

struct RequestHead {
  QByteArray method;
  QByteArray target;   // as sent: "/path?q", "http://host/path" or "host:443"
  QByteArray version;  // "HTTP/1.0" or "HTTP/1.1"
  HeaderList headers;  // in the order sent, values without surrounding blanks
  qsizetype size = 0;  // bytes of the head including the blank line

  // The first value of a header (name without regard to case); none when absent.
  std::optional<QByteArray> header(QByteArrayView name) const;
  int headerCount(QByteArrayView name) const;
  QByteArray path() const;   // the target without its query
  QByteArray query() const;  // after '?', empty when none
};

enum class HeadStatus {
  Incomplete,  // no blank line yet: read more
  Complete,
  Malformed,  // answer 400
  TooLarge,   // answer 431
};

// Parses the request head at the start of `data` once it is complete. A
// malformed head: a request line that is not "METHOD TARGET HTTP/1.x", a
// header line without a name or colon, a name with blanks in it, or a folded
// (indented) continuation line.
HeadStatus parseRequestHead(QByteArrayView data, RequestHead &head);

struct ResponseHead {
  QByteArray version;  // "HTTP/1.0" or "HTTP/1.1"
  int status = 0;
  QByteArray reason;
  HeaderList headers;  // in the order received, values without surrounding blanks
  qsizetype size = 0;  // bytes of the head including the blank line

  // The first value of a header (name without regard to case); none when absent.
  std::optional<QByteArray> header(QByteArrayView name) const;
};

// Parses the response head at the start of `data` once it is complete,
// within kMaxHeadSize. Lines may end with CRLF or a bare LF; a folded
// (indented) continuation line is joined to the value before it with a
// blank. Malformed: a status line that is not "HTTP/1.x NNN [reason]", a
// header line without a name or colon, a name with blanks in it.
HeadStatus parseResponseHead(QByteArrayView data, ResponseHead &head);

// The standard reason phrase; "Status" for codes it does not know.
QByteArray reasonPhrase(int status);

// "HTTP/1.1 <status> <reason>", the header lines, "Content-Length" when a
// length is given, "Connection: keep-alive" or "close", and the blank line.
QByteArray responseHead(int status, const HeaderList &headers, std::optional<qint64> contentLength, bool keepAlive);

}  // namespace http_head

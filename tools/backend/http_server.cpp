/*
 * Serves HTTP/1.x on the loopback interface. HttpServer wraps a QTcpServer and gives each accepted
 * socket a Connection, which is a child of the socket and is deleted with it. A Connection adds
 * incoming bytes to a buffer and parses one request head at a time with http_head. It checks the
 * framing headers, waits for the whole Content-Length body, passes an HttpRequest to the shared
 * handler and writes the HttpResponse. While an answer is pending (_busy), new bytes are only
 * buffered. writeMore ends the answer once the socket's output is empty and only then parses the
 * next buffered request, so answers on a keep-alive connection keep request order.
 */
#include "http_server.h"

#include <http_head/http_head.h>

#include <QTcpSocket>
#include <QTimer>

namespace {

// Bodies above 16 MiB are refused with 413 as soon as the head is read, before any body byte is
// waited for.
constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;
// Generated bodies are written in pieces of this size. A new piece is queued only while fewer than
// four pieces' worth still await sending.
constexpr qint64 kChunk = 64 * 1024;

// Header names and tokens such as close or 100-continue compare without regard to ASCII case.
bool sameName(QByteArrayView a, QByteArrayView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// One client connection: reads a request, answers it (perhaps after a
// delay), then reads the next.
class Connection : public QObject {
 public:
  // The connection is the socket's child, so the deleteLater on disconnect frees both. The handler
  // is held by reference, so the server that owns it must outlive its connections.
  Connection(QTcpSocket *socket, const HttpServer::Handler &handler)
      : QObject(socket), _socket(socket), _handler(handler) {
    connect(socket, &QTcpSocket::readyRead, this, [this] { readMore(); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this] { writeMore(); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }

 private:
  // Bytes that arrive during an answer are kept, and writeMore parses them once that answer is
  // out.
  void readMore() {
    _buffer += _socket->readAll();
    if (!_busy) parseNext();
  }

  // Error answers discard everything buffered and close afterwards, since after a bad head the
  // start of the next request is unknown.
  void fail(int status, const QByteArray &why) {
    HttpResponse response = HttpResponse::text(status, why);
    response.closeAfter = true;
    _buffer.clear();
    answer(std::move(response), false);
  }

  void parseNext() {
    http_head::RequestHead head;
    switch (http_head::parseRequestHead(_buffer, head)) {
      case http_head::HeadStatus::Incomplete:
        return;
      case http_head::HeadStatus::TooLarge:
        return fail(431, "request header too large\n");
      case http_head::HeadStatus::Malformed:
        return fail(400, "malformed request head\n");
      case http_head::HeadStatus::Complete:
        break;
    }
    HttpRequest request;
    request.method = head.method;
    request.target = head.target;
    request.headers = head.headers;
    // HTTP/1.0 requests always get a closing answer below; keep-alive is not offered to them.
    const bool http10 = head.version == "HTTP/1.0";
    // Without chunked decoding the body length is unknown, so any Transfer-Encoding is refused
    // rather than guessed.
    if (request.header("Transfer-Encoding")) return fail(501, "chunked request bodies are not supported\n");
    qint64 length = 0;
    // Two Content-Length lines could disagree about where the body ends, so more than one is
    // refused even if they match.
    if (request.headerCount("Content-Length") > 1) return fail(400, "repeated Content-Length\n");
    if (const auto value = request.header("Content-Length")) {
      bool ok = false;
      // "12" gives 12, while "12a" or an empty value fails ok and "-1" fails the sign check, and
      // both of those answer 400.
      length = value->toLongLong(&ok);
      if (!ok || length < 0) return fail(400, "bad Content-Length\n");
      if (length > kMaxBodyBytes) return fail(413, "request body too large\n");
    }
    const qsizetype bodyStart = head.size;
    // Example: head.size 120, Content-Length 30, buffer 140 bytes. Only 20 of the 30 body bytes
    // are here, so parsing stops until readMore adds more and calls parseNext again, which parses
    // the head anew.
    if (_buffer.size() - bodyStart < length) {
      const auto expect = request.header("Expect");
      // _continued sends the interim 100 answer once per request, although the head is parsed
      // again on every read.
      if (expect && sameName(*expect, "100-continue") && !_continued) {
        _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        _continued = true;
      }
      return;  // wait for the rest of the body
    }
    // Reset so the next request on this connection can get its own 100 Continue.
    _continued = false;
    request.body = _buffer.mid(bodyStart, length);
    // Only this request's bytes leave the buffer; pipelined bytes after it stay for the next
    // parseNext.
    _buffer.remove(0, bodyStart + length);
    request.path = head.path();
    request.query.setQuery(QString::fromUtf8(head.query()));

    HttpResponse response = _handler(request);
    const auto connection = request.header("Connection");
    if (http10 || (connection && sameName(*connection, "close"))) response.closeAfter = true;
    // HEAD answers carry the Content-Length of the full body but no body bytes.
    answer(std::move(response), request.method == "HEAD");
  }

  void answer(HttpResponse response, bool headOnly) {
    _busy = true;
    // The delay is cleared in the copy before rescheduling, so the timer's call goes straight to
    // writing. _busy is already set, so input in the meantime is only buffered.
    if (response.delayMs > 0) {
      const int delay = response.delayMs;
      response.delayMs = 0;
      QTimer::singleShot(delay, this, [this, response, headOnly] { answer(response, headOnly); });
      return;
    }
    if (response.dropConnection) {
      _socket->abort();
      return;
    }
    const qint64 length = response.generatedBodySize ? *response.generatedBodySize : response.body.size();
    // Informational (below 200) and 204 answers get no Content-Length.
    const bool hasLength = response.status != 204 && response.status >= 200;
    _socket->write(http_head::responseHead(response.status, response.headers,
                                           hasLength ? std::optional<qint64>(length) : std::nullopt,
                                           !response.closeAfter));
    _closeAfter = response.closeAfter;
    _generatedLeft = 0;
    // For a generated body only a count is kept here; writeMore produces the bytes as the socket
    // drains.
    if (!headOnly && response.status != 204) {
      if (response.generatedBodySize)
        _generatedLeft = *response.generatedBodySize;
      else
        _socket->write(response.body);
    }
    // Starts a generated body at once; its later pieces follow on each bytesWritten.
    writeMore();
  }

  // Called after each write: feeds a generated body, then finishes the
  // answer once everything is out.
  void writeMore() {
    // bytesWritten also fires for the 100 Continue line, when no answer is pending.
    if (!_busy) return;
    while (_generatedLeft > 0 && _socket->bytesToWrite() < 4 * kChunk) {
      const qint64 n = qMin(_generatedLeft, kChunk);
      // Generated bodies are all 'x' bytes, and one shared buffer serves every piece.
      static const QByteArray chunk(kChunk, 'x');
      _socket->write(chunk.constData(), n);
      _generatedLeft -= n;
    }
    if (_generatedLeft > 0 || _socket->bytesToWrite() > 0) return;
    _busy = false;
    if (_closeAfter) {
      _socket->disconnectFromHost();
      return;
    }
    // A request that arrived during the answer is handled now, because readyRead will not fire
    // again for bytes already read.
    if (!_buffer.isEmpty()) parseNext();
  }

  QTcpSocket *_socket;
  const HttpServer::Handler &_handler;
  QByteArray _buffer;
  bool _busy = false;
  bool _continued = false;
  bool _closeAfter = false;
  qint64 _generatedLeft = 0;
};

}  // namespace

// Returns the first matching header in received order. headerCount tells whether more lines share
// the name.
std::optional<QByteArray> HttpRequest::header(QByteArrayView name) const {
  for (const auto &[key, value] : headers)
    if (sameName(key, name)) return value;
  return std::nullopt;
}

int HttpRequest::headerCount(QByteArrayView name) const {
  int n = 0;
  for (const auto &[key, value] : headers)
    if (sameName(key, name)) ++n;
  return n;
}

// Only Content-Type is set here; answer() supplies the length when it writes the head.
HttpResponse HttpResponse::text(int status, const QByteArray &text) {
  HttpResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  response.body = text;
  return response;
}

// The loop drains every queued socket, because one newConnection signal may stand for several
// connections.
HttpServer::HttpServer(Handler handler, QObject *parent) : QObject(parent), _handler(std::move(handler)) {
  connect(&_server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket *socket = _server.nextPendingConnection()) new Connection(socket, _handler);
  });
}

// Binds only the loopback address. Port 0 lets the system pick one, which port() then reports.
bool HttpServer::listen(quint16 port) { return _server.listen(QHostAddress::LocalHost, port); }

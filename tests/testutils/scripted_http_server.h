#pragma once

// A local HTTP/1.1 server on 127.0.0.1 (a free port) that answers each
// request as a test scripts it: a full response, silence, a body that
// trickles or stalls, a closed connection, or a response held back until the
// test releases it. It records every request it gets.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace testutils {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
  QByteArray method;
  QByteArray target;  // as sent, e.g. "/proxies/a%20b?x=1" or an absolute URL
  QByteArray body;
  HeaderList headers;
  // The first header of that name (case-insensitive); empty when absent.
  QByteArray header(const QByteArray &name) const;
  QByteArray path() const;  // the target without its query
};

struct ScriptedReply {
  enum class Kind { Full, Silent, Close, Stream, Held, Flood, Raw };
  Kind kind = Kind::Full;
  int status = 200;
  QByteArray body;  // Full/Held: the body; Stream: what is sent with the head
  HeaderList headers;
  // Stream: the announced length (none: no Content-Length, ends with the
  // connection), then `chunk` every `interval` (no chunk: it stalls).
  std::optional<qint64> contentLength;
  QByteArray chunk;
  std::chrono::milliseconds interval{0};

  static ScriptedReply full(int status, QByteArray body = {}, HeaderList headers = {});
  // Accepts the request and never answers.
  static ScriptedReply silent();
  // Closes the connection without an answer.
  static ScriptedReply close();
  // The head and `first`; then `chunk` every `interval`, or nothing more.
  static ScriptedReply stream(QByteArray first, std::optional<qint64> contentLength, QByteArray chunk = {},
                              std::chrono::milliseconds interval = std::chrono::milliseconds(0));
  // A full response sent only when the test calls releaseHeld().
  static ScriptedReply held(int status, QByteArray body = {});
  // `first` as it stands (no head of the server's own), then `chunk` again
  // and again for as long as the client takes it: never more than a little
  // waits in the server's buffer, so only the client's side can grow.
  static ScriptedReply flood(QByteArray first, QByteArray chunk);
  // `bytes` as they stand (the head written by the test), then the server
  // closes the connection: a reply broken off wherever the test cuts it.
  static ScriptedReply raw(QByteArray bytes);
};

class ScriptedHttpServer : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<ScriptedReply(const HttpRequest &)>;

  explicit ScriptedHttpServer(Handler handler);

  quint16 port() const { return _server.serverPort(); }
  // "http://127.0.0.1:<port>" followed by `path`.
  QString url(const QString &path = QString()) const;

  const QList<HttpRequest> &requests() const { return _requests; }
  // Connections that the client ended while the server still held them
  // open (an aborted download, for one).
  int closedByClient() const { return _closedByClient; }
  int openConnections() const { return _open; }
  void releaseHeld();

 private:
  void onConnection();

  Handler _handler;
  QTcpServer _server;
  QList<HttpRequest> _requests;
  QList<std::function<void()>> _held;
  int _closedByClient = 0;
  int _open = 0;
};

// A TCP port that was free a moment ago (bound to port 0, then released).
quint16 freePort();

}  // namespace testutils

#pragma once

// The reply of one plain-HTTP request whose reader owns its socket: an
// HTTP/1.1 exchange over a QTcpSocket of its own on the caller's thread,
// "Connection: close", one request per connection. Qt's own HTTP/1 reader
// takes a reply head without limit, byte by byte on its network thread, where
// an abort cannot reach it; here the head is bounded (http_head::kMaxHeadSize,
// and whatever time the caller allows), reading goes in bounded pieces, and
// abort() closes exactly this request's socket, on every platform.
//
// To its callers it is a QNetworkReply like the manager's: the status and
// reason attributes, the reply headers (repeated ones joined with ", " and
// empty ones dropped, as Qt does), metaDataChanged, readyRead,
// uploadProgress, requestSent, downloadProgress, errorOccurred and finished,
// the error codes of Qt's HTTP replies (a status of 400 or more included),
// and the request's transfer time-out. A body shorter than its
// Content-Length, or a chunked body broken off, is an error. gzip and
// deflate bodies are inflated (the reply then carries no Content-Length,
// as Qt's does). Redirects are not followed; no cookies, no cache.

#include <QByteArray>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include "network_access.h"

#include <memory>
#include <optional>

class QTcpSocket;
class QTimer;

namespace http_head {
struct ResponseHead;
}

namespace network {

// The proxy `manager` would use for `url`: its factory's choice, else its
// fixed proxy, else the application's; NoProxy without a manager.
QNetworkProxy proxyOf(QNetworkAccessManager *manager, const QUrl &url);

class PlainHttpReply : public QNetworkReply {
 public:
  // The largest piece read from the socket at a time, and the largest piece
  // of inflated body handed on at a time.
  static constexpr qint64 kReadPiece = 64 * 1024;

  // Starts at once (asynchronously: nothing is emitted before the caller
  // has connected its handlers), through the proxy `manager` would choose
  // (proxyOf). A redirect is followed as `manager` would follow it: to an
  // "http" URL by this reader, to an "https" one by `manager` itself.
  PlainHttpReply(const QNetworkRequest &request, const QByteArray &method, std::optional<QByteArray> body,
                 QNetworkAccessManager *manager);
  ~PlainHttpReply() override;

  void abort() override;
  qint64 bytesAvailable() const override;

 protected:
  qint64 readData(char *data, qint64 maxSize) override;
  qint64 skipData(qint64 maxSize) override;
  qint64 writeData(const char *, qint64) override { return -1; }

 private:
  enum class Phase { connecting, sending, head, body, ended };
  enum class Framing { none, length, chunked, untilClose };
  enum class Chunk { size, data, dataEnd, trailers };
  struct Inflater;

  void start(QUrl url, const QByteArray &method, std::optional<QByteArray> body);
  // True when the head was a redirect that is followed (or refused).
  bool followRedirect(const http_head::ResponseHead &head);
  void begin();
  void onConnected();
  void onBytesWritten(qint64 bytes);
  void onReadyRead();
  void onSocketError();
  void onPeerClosed();
  // Each returns false once the reply has ended (a handler may abort it).
  bool take(QByteArray data);
  bool takeHead();
  bool takeBody(QByteArrayView data);
  bool takeChunked(QByteArrayView data);
  bool deliver(QByteArrayView raw);
  bool handOn(QByteArrayView decoded);
  void applyHead(const http_head::ResponseHead &head);
  void fail(NetworkError code, const QString &text);
  void succeed();
  void end();

  QPointer<QNetworkAccessManager> _manager;
  QByteArray _method;
  std::optional<QByteArray> _requestBody;
  int _redirects = 0;
  // After a redirect to HTTPS: the manager's reply, whose signals are handed on.
  std::unique_ptr<QNetworkReply, DeleteLater> _inner;
  QByteArray _requestBytes;
  qint64 _requestHeadSize = 0;
  qint64 _bodySize = -1;
  qint64 _written = 0;
  bool _viaHttpProxy = false;
  QString _connectHost;
  quint16 _connectPort = 0;

  QTcpSocket *_socket = nullptr;
  QTimer *_transferTimer = nullptr;
  Phase _phase = Phase::connecting;

  // The head as it arrives, and the interim (1xx) heads already passed.
  QByteArray _headIn;
  qsizetype _interimBytes = 0;

  Framing _framing = Framing::none;
  qint64 _remaining = 0;  // Framing::length: body bytes still to come
  Chunk _chunk = Chunk::size;
  qint64 _chunkLeft = 0;
  QByteArray _line;  // a chunk-size or trailer line as it arrives
  qsizetype _trailerBytes = 0;
  std::unique_ptr<Inflater> _inflater;

  // The decoded body not yet read, from _readOffset on.
  QByteArray _body;
  qsizetype _readOffset = 0;
  qint64 _received = 0;
  qint64 _total = -1;
};

}  // namespace network

#pragma once

#include "bean/json_fields.h"
#include "network_access.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>
#include <variant>

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One backend request that went wrong: no connection, a time-out, a reply
// status outside 200 to 299, a header value that cannot be sent. The text
// names what happened, never a header value or a body.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A reply header that an operation needs once occurs more often.
class RepeatedHeaderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the reply body is handed over: parsed as JSON when its content type is
// "application/json" (else as text), always as text, or only as the bytes
// that came (`body`, without a `text`: a large reply is not held twice).
enum class ResponseType { byContentType, text, bytes };

// A reply with a status from 200 to 299.
struct ApiResponse {
  int statusCode = 0;
  HttpHeaders headers;
  // The body decoded as UTF-8; malformed sequences became U+FFFD. Empty
  // for ResponseType::bytes.
  QString text;
  // The body as it came.
  QByteArray body;
  QByteArray contentType;
  ResponseType responseType = ResponseType::text;

  // The media type of the content type is "application/json" (without
  // regard to case; parameters do not matter).
  bool hasJsonContentType() const;
  // The reply form: parsed JSON for a non-empty body served as JSON when the
  // request asked for the form by content type, the text otherwise. Throws
  // FormatError on a JSON body that does not parse.
  std::variant<QString, Json> data() const;
  // The value of a header that may occur once (name compared without regard
  // to case): none when absent, RepeatedHeaderError when it occurs more often.
  std::optional<QByteArray> singleHeader(QByteArrayView name) const;
};

// The HTTP client of one HttpHelper: base options, base headers sent with
// every request, and requests with full URLs, sent through the thread's
// backend manager (network::Route::backend). Backend requests never use the
// system's proxy settings (which point at the local proxy core while
// connected): only a proxy named by http_proxy, https_proxy or no_proxy in
// the environment, read for each request. Certificates are verified as Qt
// does by default; a redirect is not followed (its status is a failure like
// any other outside 200 to 299).
class ApiClient {
 public:
  struct Options {
    // Each bounds one phase of an attempt: reaching the server and starting
    // the request, sending the body, and waiting for each piece of the reply.
    std::chrono::milliseconds connectTimeout;
    std::chrono::milliseconds sendTimeout;
    std::chrono::milliseconds receiveTimeout;
    // The bounds of the whole attempt (TAMSIK_BACKEND_MAX_BODY_BYTES and
    // TAMSIK_BACKEND_DEADLINE_MS): a longer body or a longer attempt fails
    // it, and the walk moves on to the next candidate.
    qint64 maxBodyBytes = network::ReplyLimits::backend().maxBodyBytes;
    std::chrono::milliseconds deadline = network::ReplyLimits::backend().deadline;
  };

  ApiClient();
  ~ApiClient();
  ApiClient(const ApiClient &) = delete;
  ApiClient &operator=(const ApiClient &) = delete;

  // 10000 ms each unless the TAMSIK_BACKEND_TIMEOUT_MS setting says otherwise;
  // tests shorten them on the object.
  Options &options() { return _options; }
  const Options &options() const { return _options; }

  // Base headers in the order they were first set; setting a name again
  // (without regard to case) replaces its value in place.
  const HttpHeaders &headers() const { return _headers; }
  void setHeader(const QByteArray &name, const QByteArray &value);
  std::optional<QByteArray> header(QByteArrayView name) const;

  // One request with a full URL: the base headers, then `extra` (which
  // replaces a base header of the same name). A body is sent as UTF-8 with
  // the content type "application/json; charset=utf-8"; without one, no
  // content type. Yields replies with a status from 200 to 299; anything
  // else throws HttpError. Parameters by value: they outlive the suspension.
  // Without `keepConnection` the connection is closed once the attempt
  // ends instead of waiting in the manager's cache for reuse.
  QCoro::Task<ApiResponse> send(QByteArray method, QUrl url, HttpHeaders extra, std::optional<QString> body,
                                ResponseType type, bool keepConnection = true);

 private:
  Options _options;
  HttpHeaders _headers;
  // The thread's backend manager, borrowed: connections and TLS sessions
  // are reused from one operation to the next.
  network::ManagerRef _manager;
};

#pragma once

// The network access of every HTTP request and WebSocket of app/http: one
// QNetworkAccessManager per thread for each route, so connections and TLS
// sessions are reused from one operation to the next; the proxy rule of each
// route; who owns a reply; and the first-success walk over candidate base
// URLs that the backend client and the controller client share.
//
// A manager belongs to the thread that made it: it is looked up on the
// thread that sends, never handed to another one, and destroyed on its own
// thread when that thread ends (the main thread's together with the
// application object). Background workers run on threads of their own and
// so get managers of their own.

#include "utils/errors.h"

#include <QCoroTask>
#include <QNetworkProxy>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

// The proxy of a backend request to `url`: http_proxy for "http" URLs,
// https_proxy (or HTTPS_PROXY) for "https" ones, none when no_proxy (or
// NO_PROXY) names the host or a domain above it, or holds "*". A value
// without a scheme is an HTTP proxy; "socks5://" and "socks5h://" give a
// SOCKS5 proxy; the port defaults to 1080. Anything else: NoProxy.
QNetworkProxy proxyFromEnvironment(const QUrl &url);

namespace network {

enum class Route {
  // The vendor's backend: only a proxy that the environment names
  // (proxyFromEnvironment), never the system's proxy settings, which point
  // at the local proxy core while connected.
  backend,
  // Straight to the host without any proxy: the core's controller and its
  // connections stream on 127.0.0.1 (the system proxy may point at the core
  // itself), and the speed-test targets, which are measured on the line.
  direct,
};

// The proxy of one request to `url` on `route`, read when it is asked:
// environment variables changed between two requests take effect at once,
// also on a manager that is already in use.
QNetworkProxy proxyFor(Route route, const QUrl &url);

// The calling thread's manager for `route`, made on first use. Its proxy is
// chosen per request by proxyFor; everything else is Qt's default.
QNetworkAccessManager *manager(Route route);

// The manager that an object sending requests keeps: the thread's manager
// for its route, looked up on the thread that sends (so it never crosses
// threads), or a private one made for this borrower alone while
// FreshManagersForTesting is in force. Copies share a private manager.
class ManagerRef {
 public:
  explicit ManagerRef(Route route);

  Route route() const { return _route; }
  QNetworkAccessManager *get() const;
  QNetworkAccessManager *operator->() const { return get(); }

 private:
  Route _route;
  std::shared_ptr<QNetworkAccessManager> _own;
};

// For tests and benchmarks: while one lives on a thread, every ManagerRef
// made there gets a fresh private manager, as if each client built its own
// (nothing is reused between operations).
class FreshManagersForTesting {
 public:
  FreshManagersForTesting();
  ~FreshManagersForTesting();
  FreshManagersForTesting(const FreshManagersForTesting &) = delete;
  FreshManagersForTesting &operator=(const FreshManagersForTesting &) = delete;

  static bool active();
};

// Deletes a Qt object later, on its own thread: a reply (or its manager) may
// still be inside one of its signals when its owner lets it go.
struct DeleteLater {
  void operator()(QObject *object) const;
};

// The one owner of a reply.
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

// A manager of the caller's own whose every request goes through `proxy`
// (the probe through the core's HTTP proxy): Qt sets a fixed proxy per
// manager, not per request, so a shared one cannot carry it.
std::unique_ptr<QNetworkAccessManager, DeleteLater> managerThrough(const QNetworkProxy &proxy);

// Sends one request on `manager`'s behalf; `body` none: no body. A plain
// "http" URL gets a reply whose reader owns its socket (PlainHttpReply),
// through the proxy the manager would have chosen for it: Qt 6.4's HTTP/1
// reader takes a reply head without limit on its network thread, where no
// abort reaches it. Any other URL (https) goes to the manager itself, whose
// TLS reads are buffered and end with an abort.
ReplyPtr send(QNetworkAccessManager *manager, const QNetworkRequest &request, const QByteArray &method,
              std::optional<QByteArray> body = std::nullopt);

// The bounds of one request: the largest body its reply may carry and the
// overall time it may take, whatever its phase time-outs allow (a server
// that drips one byte just inside them would otherwise hold it forever).
struct ReplyLimits {
  qint64 maxBodyBytes;
  std::chrono::milliseconds deadline;

  // From the settings TAMSIK_BACKEND_MAX_BODY_BYTES / _DEADLINE_MS and
  // TAMSIK_CONTROLLER_MAX_BODY_BYTES / _DEADLINE_MS.
  static ReplyLimits backend();
  static ReplyLimits controller();
};

// The largest message (and frame) of the connections stream
// (TAMSIK_STREAM_MAX_MESSAGE_BYTES).
qint64 streamMaxMessageBytes();

// Holds one reply to its limits while it lives: aborts the reply once the
// announced or the received body passes the cap, or once the deadline has
// passed since the guard was made, whatever the server keeps sending (a
// head without end included). Make it right after sending.
class ReplyGuard {
 public:
  enum class Breach { none, tooLarge, deadline };

  ReplyGuard(QNetworkReply *reply, ReplyLimits limits);
  ~ReplyGuard();
  ReplyGuard(const ReplyGuard &) = delete;
  ReplyGuard &operator=(const ReplyGuard &) = delete;

  Breach breach() const { return _breach; }

 private:
  void cut(Breach why);

  QNetworkReply *_reply;
  qint64 _maxBodyBytes;
  Breach _breach = Breach::none;
  // Owns the timer and the connections: they end with the guard.
  std::unique_ptr<QObject> _context;
};

template <typename T>
using Attempt = std::function<QCoro::Task<T>(QString candidate)>;

// Tries `attempt` on one candidate after another, strictly in order; the
// first that yields a value ends the walk and no later candidate is tried.
// A failed attempt is dropped without a trace; when none is left, the walk
// fails with PlainError. `attempt` must not capture references to a
// caller's frame.
template <typename T>
QCoro::Task<T> firstSuccess(QStringList candidates, Attempt<T> attempt) {
  for (const QString &candidate : candidates) {
    try {
      co_return co_await attempt(candidate);
    } catch (...) {
      // The next candidate.
    }
  }
  throw PlainError();
}

}  // namespace network

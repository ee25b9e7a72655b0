/*
 * Gives each thread one QNetworkAccessManager per route, made on first use, whose proxy factory
 * asks proxyFor on every request: the backend route follows the proxy environment variables as
 * they stand at send time, and the direct route uses no proxy. ManagerRef looks up the thread's
 * manager at each get(), except that while a FreshManagersForTesting object lives on the thread it
 * holds a private manager, released with deleteLater. send picks between the manager and
 * PlainHttpReply by URL scheme. ReplyLimits reads its caps from the build settings, and ReplyGuard
 * aborts a reply once its deadline fires or its announced or buffered body passes the cap.
 */
#include "network_access.h"

#include "plain_http_reply.h"
#include "utils/bounded_interval.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>

#include <tamsik/build_settings.h>

#include <algorithm>

namespace {

// Reads the lower-case variable first and falls back to the upper-case one only when the first is
// unset or blank; the result is trimmed, so a value of spaces counts as empty.
QString envValue(const char *lower, const char *upper = nullptr) {
  QByteArray value = qgetenv(lower);
  if (value.trimmed().isEmpty() && upper) value = qgetenv(upper);
  return QString::fromLocal8Bit(value).trimmed();
}

// Matches the host against a comma-separated no_proxy list without regard to case. "*" bypasses
// every host, and a leading "*." or "." is stripped. An entry then matches the host itself or any
// name ending in a dot plus the entry: ".example.org:8080" becomes "example.org" and matches
// "example.org" and "api.example.org", but not "badexample.org".
bool bypassesProxy(const QString &host, const QString &noProxy) {
  const QString h = host.toLower();
  for (QString entry : noProxy.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    entry = entry.trimmed().toLower();
    if (entry == QLatin1String("*")) return true;
    if (entry.startsWith(QLatin1String("*."))) entry.remove(0, 1);
    if (entry.startsWith(QLatin1Char('.'))) entry.remove(0, 1);
    // A port on the entry does not matter; a bracketed IPv6 address keeps
    // its colons.
    if (entry.startsWith(QLatin1Char('['))) {
      entry = entry.mid(1, entry.indexOf(QLatin1Char(']')) - 1);
    } else if (entry.count(QLatin1Char(':')) == 1) {
      // Only an entry with exactly one colon is taken as host:port; an unbracketed IPv6 address
      // has more colons and is compared whole.
      entry.truncate(entry.indexOf(QLatin1Char(':')));
    }
    // An entry reduced to nothing, such as "." or ":8080", is skipped rather than compared.
    if (entry.isEmpty()) continue;
    if (h == entry || h.endsWith(QLatin1Char('.') + entry)) return true;
  }
  return false;
}

// Asked by the manager for every request, so the rule is read each time.
class RouteProxyFactory : public QNetworkProxyFactory {
 public:
  explicit RouteProxyFactory(network::Route route) : _route(route) {}
  // The list always holds exactly one proxy, a NoProxy one where none applies.
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override {
    return {network::proxyFor(_route, query.url())};
  }

 private:
  network::Route _route;
};

std::unique_ptr<QNetworkAccessManager> makeManager(network::Route route) {
  auto manager = std::make_unique<QNetworkAccessManager>();
  manager->setProxyFactory(new RouteProxyFactory(route));  // the manager owns it
  return manager;
}

// The managers of one thread; QThreadStorage deletes them on that thread
// when it ends, and the main thread's when the application object goes.
struct ThreadManagers {
  std::unique_ptr<QNetworkAccessManager> backend;
  std::unique_ptr<QNetworkAccessManager> direct;
};

// A function-local static made on the first call, so the storage exists before any thread asks for
// its managers.
QThreadStorage<ThreadManagers *> &threadManagers() {
  static QThreadStorage<ThreadManagers *> storage;
  return storage;
}

// Counts the live FreshManagersForTesting objects of this thread; nested ones just raise it.
thread_local int t_freshManagers = 0;

// A setting of the form positiveInteger (checked when it was read).
qint64 positiveSetting(const QString &value) { return value.toLongLong(); }

}  // namespace

// The upper-case HTTP_PROXY is never read. A scheme other than http or https reads no proxy
// variable, so it gets NoProxy.
QNetworkProxy proxyFromEnvironment(const QUrl &url) {
  const QString scheme = url.scheme().toLower();
  QString value;
  // Only the lower-case http_proxy, as curl does: the upper-case form can be
  // set from a request header in CGI-like environments.
  if (scheme == QLatin1String("https"))
    value = envValue("https_proxy", "HTTPS_PROXY");
  else if (scheme == QLatin1String("http"))
    value = envValue("http_proxy");
  // no_proxy is consulted only when a proxy variable is set.
  if (value.isEmpty() || bypassesProxy(url.host(), envValue("no_proxy", "NO_PROXY")))
    return QNetworkProxy(QNetworkProxy::NoProxy);

  if (!value.contains(QLatin1String("://"))) value.prepend(QLatin1String("http://"));
  const QUrl proxyUrl(value);
  const QString proxyScheme = proxyUrl.scheme().toLower();
  QNetworkProxy::ProxyType type;
  if (proxyScheme == QLatin1String("http") || proxyScheme == QLatin1String("https"))
    type = QNetworkProxy::HttpProxy;
  else if (proxyScheme == QLatin1String("socks5") || proxyScheme == QLatin1String("socks5h"))
    type = QNetworkProxy::Socks5Proxy;
  else
    return QNetworkProxy(QNetworkProxy::NoProxy);
  if (!proxyUrl.isValid() || proxyUrl.host().isEmpty()) return QNetworkProxy(QNetworkProxy::NoProxy);
  // User name and password are fully decoded, so percent-escapes in the variable reach the proxy
  // as the real characters.
  return QNetworkProxy(type, proxyUrl.host(), quint16(proxyUrl.port(1080)), proxyUrl.userName(QUrl::FullyDecoded),
                       proxyUrl.password(QUrl::FullyDecoded));
}

namespace network {

QNetworkProxy proxyFor(Route route, const QUrl &url) {
  switch (route) {
    case Route::backend:
      return proxyFromEnvironment(url);
    case Route::direct:
      break;
  }
  return QNetworkProxy(QNetworkProxy::NoProxy);
}

// The ThreadManagers record is made on the thread's first call and each route's manager on its
// first use, so a thread that uses one route never builds the other; slot is a reference so the
// new manager is stored in the record.
QNetworkAccessManager *manager(Route route) {
  QThreadStorage<ThreadManagers *> &storage = threadManagers();
  if (!storage.hasLocalData()) storage.setLocalData(new ThreadManagers);
  ThreadManagers *managers = storage.localData();
  std::unique_ptr<QNetworkAccessManager> &slot = route == Route::backend ? managers->backend : managers->direct;
  if (!slot) slot = makeManager(route);
  return slot.get();
}

// The choice is made once, at construction, on the constructing thread: a ManagerRef made before a
// FreshManagersForTesting scope keeps using the shared manager.
ManagerRef::ManagerRef(Route route) : _route(route) {
  if (FreshManagersForTesting::active())
    _own = std::shared_ptr<QNetworkAccessManager>(makeManager(route).release(), DeleteLater());
}

QNetworkAccessManager *ManagerRef::get() const {
  // Looked up at each call rather than stored, so the manager is the one of the thread that sends.
  if (!_own) return manager(_route);
  // The private manager was made on the constructing thread and may be used only there.
  Q_ASSERT(_own->thread() == QThread::currentThread());
  return _own.get();
}

FreshManagersForTesting::FreshManagersForTesting() { ++t_freshManagers; }
FreshManagersForTesting::~FreshManagersForTesting() { --t_freshManagers; }
bool FreshManagersForTesting::active() { return t_freshManagers > 0; }

void DeleteLater::operator()(QObject *object) const {
  // Null is ignored; a shared_ptr may call its deleter with null.
  if (object) object->deleteLater();
}

// A fixed proxy rather than a factory, so proxyOf reports this proxy for every URL.
std::unique_ptr<QNetworkAccessManager, DeleteLater> managerThrough(const QNetworkProxy &proxy) {
  std::unique_ptr<QNetworkAccessManager, DeleteLater> manager(new QNetworkAccessManager);
  manager->setProxy(proxy);
  return manager;
}

ReplyLimits ReplyLimits::backend() {
  namespace s = tamsik::settings;
  return {positiveSetting(s::backendMaxBodyBytes()),
          interval::bounded(positiveSetting(s::backendDeadlineMs()), std::chrono::milliseconds(1))};
}

ReplyLimits ReplyLimits::controller() {
  namespace s = tamsik::settings;
  return {positiveSetting(s::controllerMaxBodyBytes()),
          interval::bounded(positiveSetting(s::controllerDeadlineMs()), std::chrono::milliseconds(1))};
}

qint64 streamMaxMessageBytes() { return positiveSetting(tamsik::settings::streamMaxMessageBytes()); }

// Resolves the proxy the way the manager would: its factory first, then a fixed proxy other than
// DefaultProxy, then the application-wide factory. A null manager or an empty list gives NoProxy.
// PlainHttpReply opens its own socket through the result.
QNetworkProxy proxyOf(QNetworkAccessManager *manager, const QUrl &url) {
  const QNetworkProxyQuery query(url);
  QList<QNetworkProxy> proxies;
  if (!manager) return QNetworkProxy(QNetworkProxy::NoProxy);
  if (QNetworkProxyFactory *factory = manager->proxyFactory())
    proxies = factory->queryProxy(query);
  else if (manager->proxy().type() != QNetworkProxy::DefaultProxy)
    proxies = {manager->proxy()};
  else
    proxies = QNetworkProxyFactory::proxyForQuery(query);
  return proxies.value(0, QNetworkProxy(QNetworkProxy::NoProxy));
}

ReplyPtr send(QNetworkAccessManager *manager, const QNetworkRequest &request, const QByteArray &method,
              std::optional<QByteArray> body) {
  if (request.url().scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
    return ReplyPtr(body ? manager->sendCustomRequest(request, method, *body)
                         : manager->sendCustomRequest(request, method));
  return ReplyPtr(new PlainHttpReply(request, method, std::move(body), manager));
}

ReplyGuard::ReplyGuard(QNetworkReply *reply, ReplyLimits limits)
    : _reply(reply), _maxBodyBytes(limits.maxBodyBytes), _context(std::make_unique<QObject>()) {
  auto *deadline = new QTimer(_context.get());
  deadline->setSingleShot(true);
  // The timer and both connections have _context as context object, so destroying the guard
  // removes them and no lambda runs with a dangling this.
  QObject::connect(deadline, &QTimer::timeout, _context.get(), [this] { cut(Breach::deadline); });
  // The deadline runs from the guard's construction, not from the send.
  deadline->start(limits.deadline);
  // A body announced too long is refused before it arrives; one that comes
  // without a length (or longer than announced) is counted as it arrives.
  // Nothing reads the reply before it ends, so what is buffered is all of it.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, _context.get(), [this] {
    const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
    // A missing length header passes here; the readyRead count then bounds the body.
    if (length.isValid() && length.toLongLong() > _maxBodyBytes) cut(Breach::tooLarge);
  });
  QObject::connect(reply, &QIODevice::readyRead, _context.get(), [this] {
    if (_reply->bytesAvailable() > _maxBodyBytes) cut(Breach::tooLarge);
  });
}

ReplyGuard::~ReplyGuard() = default;

void ReplyGuard::cut(Breach why) {
  // Only the first breach is recorded, and a reply that has already finished is left alone, so
  // breach() names the reason for the one abort.
  if (_breach != Breach::none || _reply->isFinished()) return;
  _breach = why;
  _reply->abort();
}

}  // namespace network

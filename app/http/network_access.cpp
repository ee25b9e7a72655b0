#include "network_access.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>

#include <tamsik/build_settings.h>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString envValue(const char *lower, const char *upper = nullptr) {
  QByteArray value = qgetenv(lower);
  if (value.trimmed().isEmpty() && upper) value = qgetenv(upper);
  return QString::fromLocal8Bit(value).trimmed();
}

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
      entry.truncate(entry.indexOf(QLatin1Char(':')));
    }
    if (entry.isEmpty()) continue;
    if (h == entry || h.endsWith(QLatin1Char('.') + entry)) return true;
  }
  return false;
}

// Asked by the manager for every request, so the rule is read each time.
class RouteProxyFactory : public QNetworkProxyFactory {
 public:
  explicit RouteProxyFactory(network::Route route) : _route(route) {}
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

QThreadStorage<ThreadManagers *> &threadManagers() {
  static QThreadStorage<ThreadManagers *> storage;
  return storage;
}

thread_local int t_freshManagers = 0;

// A setting of the form positiveInteger (checked when it was read).
qint64 positiveSetting(const QString &value) { return value.toLongLong(); }

#ifdef Q_OS_UNIX

// One stream socket of this process and the address it is connected to.
struct OpenSocket {
  int fd;
  dev_t device;
  ino_t inode;
  QHostAddress peer;
};

// The file of `fd` is still `socket` (not closed, its number not reused).
bool stillOpen(const OpenSocket &socket) {
  struct stat st {};
  return ::fstat(socket.fd, &st) == 0 && st.st_dev == socket.device && st.st_ino == socket.inode;
}

// This process's stream sockets connected to `port` on the far side.
QList<OpenSocket> socketsToPort(quint16 port) {
  QList<OpenSocket> found;
  DIR *dir = ::opendir("/dev/fd");
  if (!dir) return found;
  const int own = ::dirfd(dir);
  while (const dirent *entry = ::readdir(dir)) {
    bool ok = false;
    const int fd = QByteArray(entry->d_name).toInt(&ok);
    if (!ok || fd == own) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    int type = 0;
    socklen_t typeSize = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_STREAM) continue;
    sockaddr_storage peer{};
    socklen_t peerSize = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0) continue;
    quint16 peerPort = 0;
    if (peer.ss_family == AF_INET)
      peerPort = ntohs(reinterpret_cast<const sockaddr_in *>(&peer)->sin_port);
    else if (peer.ss_family == AF_INET6)
      peerPort = ntohs(reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_port);
    if (peerPort != port) continue;
    found.append({fd, st.st_dev, st.st_ino, QHostAddress(reinterpret_cast<const sockaddr *>(&peer))});
  }
  ::closedir(dir);
  return found;
}

// Watches the connections that were open to a cut reply's host and port:
// one that is still open and has bytes waiting a moment later is a reader
// that cannot stop, and is shut down. Deletes itself when done.
class StuckReaderRelease : public QObject {
 public:
  // Often enough that a request waiting behind the reader loses little of
  // its own time, for two seconds in all.
  static constexpr int kChecks = 40;
  static constexpr std::chrono::milliseconds kInterval{50};

  StuckReaderRelease(QList<OpenSocket> candidates, const QString &host) : _candidates(std::move(candidates)) {
    QHostAddress literal;
    if (literal.setAddress(host)) {
      keepPeers({literal});
      return;
    }
    QHostInfo::lookupHost(host, this, [this](const QHostInfo &info) { keepPeers(info.addresses()); });
  }

 private:
  void keepPeers(const QList<QHostAddress> &addresses) {
    _candidates.removeIf([&](const OpenSocket &s) {
      return std::none_of(addresses.cbegin(), addresses.cend(), [&](const QHostAddress &a) {
        return a.isEqual(s.peer, QHostAddress::ConvertV4MappedToIPv4);
      });
    });
    if (_candidates.isEmpty()) {
      deleteLater();
      return;
    }
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &StuckReaderRelease::check);
    timer->start(kInterval);
  }

  void check() {
    _candidates.removeIf([](const OpenSocket &s) {
      if (!stillOpen(s)) return true;
      int waiting = 0;
      if (::ioctl(s.fd, FIONREAD, &waiting) != 0 || waiting <= 0) return false;
      // Not closed: the reader's own thread closes it once it sees the end.
      ::shutdown(s.fd, SHUT_RDWR);
      return true;
    });
    if (_candidates.isEmpty() || ++_checks >= kChecks) deleteLater();
  }

  QList<OpenSocket> _candidates;
  int _checks = 0;
};

// An object on the thread that watches stuck readers. The thread lives
// until the process ends (a thread stopped at exit would have to be waited
// for after the application is gone).
QObject *releaseThreadContext() {
  static QObject *context = [] {
    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("tamsik stuck reader release"));
    auto *object = new QObject;
    object->moveToThread(thread);
    thread->start();
    return object;
  }();
  return context;
}

#endif

}  // namespace

QNetworkProxy proxyFromEnvironment(const QUrl &url) {
  const QString scheme = url.scheme().toLower();
  QString value;
  // Only the lower-case http_proxy, as curl does: the upper-case form can be
  // set from a request header in CGI-like environments.
  if (scheme == QLatin1String("https"))
    value = envValue("https_proxy", "HTTPS_PROXY");
  else if (scheme == QLatin1String("http"))
    value = envValue("http_proxy");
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

QNetworkAccessManager *manager(Route route) {
  QThreadStorage<ThreadManagers *> &storage = threadManagers();
  if (!storage.hasLocalData()) storage.setLocalData(new ThreadManagers);
  ThreadManagers *managers = storage.localData();
  std::unique_ptr<QNetworkAccessManager> &slot = route == Route::backend ? managers->backend : managers->direct;
  if (!slot) slot = makeManager(route);
  return slot.get();
}

ManagerRef::ManagerRef(Route route) : _route(route) {
  if (FreshManagersForTesting::active())
    _own = std::shared_ptr<QNetworkAccessManager>(makeManager(route).release(), DeleteLater());
}

QNetworkAccessManager *ManagerRef::get() const {
  if (!_own) return manager(_route);
  Q_ASSERT(_own->thread() == QThread::currentThread());
  return _own.get();
}

FreshManagersForTesting::FreshManagersForTesting() { ++t_freshManagers; }
FreshManagersForTesting::~FreshManagersForTesting() { --t_freshManagers; }
bool FreshManagersForTesting::active() { return t_freshManagers > 0; }

void DeleteLater::operator()(QObject *object) const {
  if (object) object->deleteLater();
}

std::unique_ptr<QNetworkAccessManager, DeleteLater> managerThrough(const QNetworkProxy &proxy) {
  std::unique_ptr<QNetworkAccessManager, DeleteLater> manager(new QNetworkAccessManager);
  manager->setProxy(proxy);
  return manager;
}

ReplyLimits ReplyLimits::backend() {
  namespace s = tamsik::settings;
  return {positiveSetting(s::backendMaxBodyBytes()),
          std::chrono::milliseconds(positiveSetting(s::backendDeadlineMs()))};
}

ReplyLimits ReplyLimits::controller() {
  namespace s = tamsik::settings;
  return {positiveSetting(s::controllerMaxBodyBytes()),
          std::chrono::milliseconds(positiveSetting(s::controllerDeadlineMs()))};
}

qint64 streamMaxMessageBytes() { return positiveSetting(tamsik::settings::streamMaxMessageBytes()); }

void releaseStuckReaderOnCut(QNetworkReply *reply) {
#ifdef Q_OS_UNIX
  const QUrl url = reply->url();
  if (url.scheme() != QLatin1String("http")) return;  // TLS sockets are buffered: an abort reaches them
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
    const QNetworkReply::NetworkError error = reply->error();
    const bool cut = error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError;
    if (!cut || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return;
    const QUrl target = reply->url();
    // Taken now: a connection opened after the cut is not the stuck one.
    QList<OpenSocket> open = socketsToPort(quint16(target.port(80)));
    if (open.isEmpty()) return;
    // Watched from a thread of its own: the reply's thread may end right
    // after it, or wait for the very reader that is stuck (a worker's thread
    // ending destroys its manager, which waits for its network thread).
    const QString host = target.host();
    QMetaObject::invokeMethod(
        releaseThreadContext(), [open, host] { new StuckReaderRelease(open, host); }, Qt::QueuedConnection);
  });
#else
  Q_UNUSED(reply);
#endif
}

ReplyGuard::ReplyGuard(QNetworkReply *reply, ReplyLimits limits)
    : _reply(reply), _maxBodyBytes(limits.maxBodyBytes), _context(std::make_unique<QObject>()) {
  releaseStuckReaderOnCut(reply);
  auto *deadline = new QTimer(_context.get());
  deadline->setSingleShot(true);
  QObject::connect(deadline, &QTimer::timeout, _context.get(), [this] { cut(Breach::deadline); });
  deadline->start(limits.deadline);
  // A body announced too long is refused before it arrives; one that comes
  // without a length (or longer than announced) is counted as it arrives.
  // Nothing reads the reply before it ends, so what is buffered is all of it.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, _context.get(), [this] {
    const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > _maxBodyBytes) cut(Breach::tooLarge);
  });
  QObject::connect(reply, &QIODevice::readyRead, _context.get(), [this] {
    if (_reply->bytesAvailable() > _maxBodyBytes) cut(Breach::tooLarge);
  });
}

ReplyGuard::~ReplyGuard() = default;

void ReplyGuard::cut(Breach why) {
  if (_breach != Breach::none || _reply->isFinished()) return;
  _breach = why;
  _reply->abort();
}

}  // namespace network

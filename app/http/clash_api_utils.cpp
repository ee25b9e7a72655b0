/*
 * Talks to the core's local controller over HTTP and WebSocket. Each REST method copies the object
 * into an attempt coroutine that network::firstSuccess runs on each base URL in turn. An attempt
 * builds its request through send, which adds the bearer secret and, for a body, a JSON content
 * type, applies the reply limits and throws AttemptFailed on any breach, transport error or
 * non-2xx status. The secret lives in one mutex-guarded global shared by every instance.
 */
#include "clash_api_utils.h"

#include "utils/errors.h"
#include "utils/tamsik_utils.h"

#include <QCoroNetworkReply>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

namespace {

// Guards g_secret; setSecret and secret, and so drawSecret, all go through it.
QMutex g_secretLock;
QString g_secret;

// Raised for any failed attempt on one base URL; the failover swallows it.
struct AttemptFailed {};

// One attempt on one URL; self is taken by value, so its client, timeout and limits stay fixed
// while the request runs.
QCoro::Task<QString> send(ClashApiUtils self, QByteArray method, QString url, QByteArray body) {
  QNetworkRequest request{QUrl::fromEncoded(url.toUtf8(), QUrl::StrictMode)};
  request.setTransferTimeout(int(self.timeout.count()));
  const QString secret = ClashApiUtils::secret();
  // An empty secret sends no Authorization header at all.
  if (!secret.isEmpty()) request.setRawHeader("Authorization", "Bearer " + secret.toUtf8());
  // A null body marks a request without one; GET passes QByteArray() and so gets neither a body
  // nor a content type.
  if (!body.isNull())
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
  const network::ReplyPtr reply =
      network::send(self.apiClient.get(), request, method, body.isNull() ? std::nullopt : std::optional(body));
  const network::ReplyGuard guard(reply.get(), self.limits);
  co_await reply.get();
  // The guard's verdict is checked before the status, so an over-limit or overdue reply fails even
  // when it ended with 200.
  if (guard.breach() != network::ReplyGuard::Breach::none) throw AttemptFailed{};
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // A reply with no status gives 0 here and fails the 2xx check.
  if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) throw AttemptFailed{};
  co_return QString::fromUtf8(reply->readAll());
}

// The controller's answers nest a few levels; a deeper text is no answer of
// the core's, and would take the parser's recursion with it.
Json parseJson(const QString &text) {
  try {
    return json::parse(text);
  } catch (const FormatError &) {
    // A malformed answer fails only this base URL; the next one is then tried.
    throw AttemptFailed{};
  }
}

// For the name ab the body is {"name": "ab"}.
QByteArray selectBody(const QString &name) {
  // One blank after the colon; the name is escaped as a JSON string.
  return QByteArray("{\"name\": ") + QByteArray::fromStdString(Json(name.toStdString()).dump()) + '}';
}

// For the group My Group/1 this yields /proxies/My%20Group%2F1.
QString groupPath(const QString &group) {
  // As a URI component: everything but letters, digits and -_.!~*'() is
  // percent-encoded, slashes and blanks included.
  return QStringLiteral("/proxies/") + QString::fromLatin1(QUrl::toPercentEncoding(group, "!~*'()"));
}

}  // namespace

ClashApiUtils::ClashApiUtils()
    : ClashApiUtils({QStringLiteral("http://127.0.0.1:%1").arg(kControllerPort)}, kControllerPort) {}

ClashApiUtils::ClashApiUtils(QStringList urls, int port) : baseUrls(std::move(urls)), controllerPort(port) {}

QString ClashApiUtils::modeText(ProxyMode mode) {
  switch (mode) {
    case ProxyMode::GLOBAL:
      return QStringLiteral("global");
    case ProxyMode::DIRECT:
      return QStringLiteral("direct");
    case ProxyMode::RULE:
      break;
  }
  return QStringLiteral("rule");
}

QCoro::Task<Json> ClashApiUtils::getConfigs() const {
  ClashApiUtils self = *this;
  return network::firstSuccess<Json>(baseUrls, [self](QString base) -> QCoro::Task<Json> {
    Json result = parseJson(co_await send(self, "GET", base + QStringLiteral("/configs"), QByteArray()));
    // Null passes through; an array, string or number fails the attempt.
    if (!result.is_object() && !result.is_null()) throw AttemptFailed{};
    co_return result;
  });
}

QCoro::Task<QString> ClashApiUtils::setProxyMode(ProxyMode mode) const {
  ClashApiUtils self = *this;
  // Written without any blank: {"mode":"global"}.
  const QByteArray body = QByteArray::fromStdString(Json{{"mode", modeText(mode).toStdString()}}.dump());
  return network::firstSuccess<QString>(baseUrls, [self, body](QString base) -> QCoro::Task<QString> {
    co_return co_await send(self, "PATCH", base + QStringLiteral("/configs"), body);
  });
}

QCoro::Task<Json> ClashApiUtils::getProxies() const {
  ClashApiUtils self = *this;
  return network::firstSuccess<Json>(baseUrls, [self](QString base) -> QCoro::Task<Json> {
    const Json result = parseJson(co_await send(self, "GET", base + QStringLiteral("/proxies"), QByteArray()));
    if (!result.is_object()) throw AttemptFailed{};
    const auto proxies = result.find("proxies");
    // A missing or null "proxies" member is an answer, not a failure; any other non-object member
    // fails the attempt.
    if (proxies == result.end() || proxies->is_null()) co_return Json(nullptr);
    if (!proxies->is_object()) throw AttemptFailed{};
    co_return *proxies;
  });
}

QCoro::Task<std::optional<QString>> ClashApiUtils::setSelectorProxies(QString name, ProxyMode mode) const {
  ClashApiUtils self = *this;
  const QByteArray body = selectBody(name);
  return network::firstSuccess<std::optional<QString>>(
      baseUrls, [self, body, mode](QString base) -> QCoro::Task<std::optional<QString>> {
        if (mode == ProxyMode::GLOBAL)
          co_return co_await send(self, "PUT", base + groupPath(QStringLiteral("GLOBAL")), body);
        Json proxies;
        try {
          // getProxies runs its own walk over all base URLs, not just base; its PlainError,
          // meaning every one failed, fails only this attempt.
          proxies = co_await self.getProxies();
        } catch (const PlainError &) {
          throw AttemptFailed{};
        }
        if (proxies.is_null()) throw AttemptFailed{};
        // Every selector group but GLOBAL, in the order the core listed
        // them; a failed PUT gives up this base URL.
        std::optional<QString> last;
        // For groups GLOBAL, A (Selector), B (URLTest) and C (Selector), A is set, then C, and C's
        // response text is returned; with no Selector group the result is none, which still counts
        // as success.
        for (const auto &[group, info] : proxies.items()) {
          if (group == "GLOBAL") continue;
          if (!info.is_object() || info.value("type", Json()) != "Selector") continue;
          last = co_await send(self, "PUT", base + groupPath(QString::fromStdString(group)), body);
        }
        co_return last;
      });
}

// The secret is percent-encoded so it stays a single query value; an empty secret leaves token=
// with nothing after it.
QString ClashApiUtils::connectionsUrl() const {
  return QStringLiteral("ws://127.0.0.1:%1/connections?token=").arg(controllerPort) +
         QString::fromLatin1(QUrl::toPercentEncoding(secret()));
}

QCoro::Task<QPointer<WebSocketUtility>> ClashApiUtils::getConnections(QObject *context,
                                                                      WebSocketUtility::ErrorCallback onError,
                                                                      WebSocketUtility::MessageCallback onMessage,
                                                                      WebSocketUtility::OpenCallback onOpen) const {
  QPointer<WebSocketUtility> utility;
  try {
    // Made inside the try, so a throw while setting up deletes the utility and becomes PlainError;
    // the QPointer turns null if the utility later deletes itself.
    utility = new WebSocketUtility(connectionsUrl(), reconnectDelay);
    utility->setDeleteWhenExhausted(true);
    utility->initWebSocket(
        context,
        [onError](const QString &message) {
          if (onError) onError(message);
        },
        [onMessage](const QString &data) {
          if (onMessage) onMessage(data);
        },
        [onOpen] {
          if (onOpen) onOpen();
        });
  } catch (...) {
    delete utility.data();
    throw PlainError();
  }
  co_return utility;
}

void ClashApiUtils::setSecret(QString secret) {
  QMutexLocker lock(&g_secretLock);
  g_secret = std::move(secret);
}

QString ClashApiUtils::secret() {
  QMutexLocker lock(&g_secretLock);
  return g_secret;
}

QString ClashApiUtils::drawSecret() {
  // 32 letters and digits from the secure generator.
  QString secret = TamsikUtils::getRandomString() + TamsikUtils::getRandomString();
  // Stored before it is handed back, so secret() and connectionsUrl() already give the new value
  // when the caller writes it into the core's configuration.
  setSecret(secret);
  return secret;
}

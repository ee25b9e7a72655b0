/*
 * Runs the local backend tool as a child process and talks to it over HTTP. The constructor starts
 * the tool on a port it picks itself and reads the base URL from its first line of output. After
 * that, writeFixture puts answer files into the private folder passed as --fixtures, while
 * setScript, requests and clearRequests go through control to the backend's /_control paths. The
 * process is killed by stop, or by the destructor at the latest.
 */
#include "backend_server.h"

#include "testutils.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <csignal>

namespace testutils {

// Names match without regard to case and the first match wins. A header recorded with a null value
// comes back as an empty, non-null string, so only a missing header yields null. For a single
// "Content-Type: text/plain", header("content-type") gives "text/plain".
QString RecordedRequest::header(const QString &name) const {
  for (const auto &[key, value] : headers)
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value.isNull() ? QStringLiteral("") : value;
  return {};
}

// Relies on header() returning null only for an absent name, so a header sent with an empty value
// still counts as present.
bool RecordedRequest::hasHeader(const QString &name) const { return !header(name).isNull(); }

QStringList RecordedRequest::headerNames() const {
  QStringList names;
  for (const auto &[key, value] : headers) names << key;
  return names;
}

QString BackendServer::program() { return QStringLiteral(TAMSIK_BACKEND_PROGRAM); }

BackendServer::BackendServer(const QStringList &extraArgs) : _process(std::make_unique<QProcess>()) {
  _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // A test binary that is killed (a ctest time-out) takes its backend along.
  tieToTestProcess(*_process);
  // Port 0 lets the backend choose a free port. Its stderr is forwarded to the test's own stderr,
  // while stdout stays readable here for the first line.
  _process->start(
      program(), QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--fixtures"), _dir.path()} +
                     extraArgs);
  if (!_process->waitForStarted(10000)) throw std::runtime_error("cannot start " + program().toStdString());
  // The first line names the base URL once the server listens.
  QByteArray line;
  // Output can arrive in pieces, so reading goes on until the line ends; each wait gives up after
  // ten seconds.
  while (!line.endsWith('\n')) {
    if (!_process->waitForReadyRead(10000)) throw std::runtime_error("the backend did not say where it listens");
    line += _process->readLine();
  }
  const QByteArray prefix = "listening on ";
  if (!line.startsWith(prefix)) throw std::runtime_error("unexpected first line: " + line.toStdString());
  _baseUrl = QString::fromUtf8(line.mid(prefix.size()).trimmed());
  _port = quint16(_baseUrl.section(QLatin1Char(':'), -1).toUInt());
}

BackendServer::~BackendServer() { stop(); }

void BackendServer::stop() {
  // Returns at once when the process has already ended, so an explicit stop followed by the
  // destructor kills only once.
  if (_process->state() == QProcess::NotRunning) return;
  _process->kill();
  _process->waitForFinished(10000);
}

void BackendServer::writeFixture(const QString &name, const QByteArray &content) const {
  testutils::writeFile(_dir.filePath(name), content);
}

QByteArray BackendServer::control(const QByteArray &method, const QString &path, const QByteArray &body) const {
  // The coroutine lambda captures nothing and takes its arguments by value, so they live in its
  // frame while it waits for the reply.
  return wait([](QString url, QByteArray method, QByteArray body) -> QCoro::Task<QByteArray> {
    QNetworkAccessManager manager;
    // Bypasses every proxy, so proxy variables in the environment (such as those OfflineBackendEnv
    // sets) do not reach the control calls.
    manager.setProxy(QNetworkProxy::NoProxy);
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(QNetworkRequest(QUrl(url)), method, body));
    co_await reply.get();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    // A reply without an HTTP status reads as 0 and fails here too; the error message carries the
    // backend's answer body.
    if (status < 200 || status > 299)
      throw std::runtime_error("backend control request failed: " + answer.toStdString());
    co_return answer;
  }(_baseUrl + path, method, body));
}

void BackendServer::setScript(const QByteArray &json) const {
  control("PUT", QStringLiteral("/_control/script"), json);
}

QList<RecordedRequest> BackendServer::requests() const {
  QList<RecordedRequest> out;
  // Each header arrives as a two-element array [name, value]; a field that is missing becomes an
  // empty string.
  const QJsonArray list = QJsonDocument::fromJson(control("GET", QStringLiteral("/_control/requests"))).array();
  for (const QJsonValue &value : list) {
    const QJsonObject object = value.toObject();
    RecordedRequest request;
    request.method = object.value(QLatin1String("method")).toString();
    request.target = object.value(QLatin1String("target")).toString();
    request.path = object.value(QLatin1String("path")).toString();
    request.body = object.value(QLatin1String("body")).toString();
    for (const QJsonValue &pair : object.value(QLatin1String("headers")).toArray())
      request.headers.append({pair.toArray().at(0).toString(), pair.toArray().at(1).toString()});
    out.append(request);
  }
  return out;
}

QList<RecordedRequest> BackendServer::requestsTo(const QString &path) const {
  QList<RecordedRequest> out;
  // Compares the path field, not target, which also carries the query.
  for (const RecordedRequest &request : requests())
    if (request.path == path) out.append(request);
  return out;
}

void BackendServer::clearRequests() const { control("DELETE", QStringLiteral("/_control/requests")); }

QString refusingBaseUrl() {
  // Takes a free port by listening, then closes the socket again, so nothing is left listening on
  // that port.
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  const quint16 port = server.serverPort();
  server.close();
  return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

}  // namespace testutils

#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <testutils/testutils.h>

#include <memory>
#include <utility>

namespace testutils {

// One request as the backend recorded it.
struct RecordedRequest {
  QString method;
  QString target;  // path and query as sent (or host:port for CONNECT)
  QString path;
  QList<std::pair<QString, QString>> headers;  // in the order sent
  QString body;

  // The first value of a header (name without regard to case); a null
  // QString when absent.
  QString header(const QString &name) const;
  bool hasHeader(const QString &name) const;
  QStringList headerNames() const;
};

// The local backend (tools/backend) as a child process on a free port of
// 127.0.0.1, with its own fixture folder in a private temporary directory
// (empty at first: the built-in fixtures answer until a test writes one).
// Stopped when the object goes.
class BackendServer {
 public:
  explicit BackendServer(const QStringList &extraArgs = {});
  ~BackendServer();
  BackendServer(const BackendServer &) = delete;
  BackendServer &operator=(const BackendServer &) = delete;

  static QString program();

  QString baseUrl() const { return _baseUrl; }
  quint16 port() const { return _port; }
  QString fixtureDir() const { return _dir.path(); }
  void writeFixture(const QString &name, const QByteArray &content) const;

  // Replaces the failure script (see the tool's --help); fails the test on a
  // script the tool refuses.
  void setScript(const QByteArray &json) const;
  QList<RecordedRequest> requests() const;
  // The recorded requests whose path is `path`.
  QList<RecordedRequest> requestsTo(const QString &path) const;
  void clearRequests() const;

  // Ends the process now (its open connections break).
  void stop();

 private:
  QByteArray control(const QByteArray &method, const QString &path, const QByteArray &body = {}) const;

  QTemporaryDir _dir;
  std::unique_ptr<QProcess> _process;
  QString _baseUrl;
  quint16 _port = 0;
};

// A base URL on 127.0.0.1 where nothing listens (connections are refused).
QString refusingBaseUrl();

// For the life of the object: the built-in backend hosts refuse at once (the
// fixed ones refuse connections, the https ones go through a proxy that
// refuses) and no other proxy settings from the environment apply.
struct OfflineBackendEnv {
  ScopedEnv url1{"TAMSIK_BACKEND_URL_1", refusingBaseUrl()};
  ScopedEnv url2{"TAMSIK_BACKEND_URL_2", refusingBaseUrl()};
  ScopedEnv url3{"TAMSIK_BACKEND_URL_3", refusingBaseUrl()};
  ScopedEnv url4{"TAMSIK_BACKEND_URL_4", refusingBaseUrl()};
  ScopedEnv httpsProxy{"https_proxy", refusingBaseUrl()};
  ScopedEnv httpProxy{"http_proxy", QString()};
  ScopedEnv noProxy{"no_proxy", QString()};
  ScopedEnv noProxyUpper{"NO_PROXY", QString()};
};

}  // namespace testutils

#pragma once

#include "http_server.h"

#include <nlohmann/json.hpp>

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

// The API of the stand-in backend: the routes of the client's eleven
// operations answered from fixture files, the connectivity check and a sized
// download, a log of every request, and per-path failure scripts. See
// README.md for the fixture files and the script format.
class BackendService {
 public:
  using Json = nlohmann::ordered_json;

  // `fixtureDir` may be empty: then only the built-in set is used. `baseUrl`
  // replaces "{{base}}" in the fixtures.
  BackendService(QString fixtureDir, QByteArray baseUrl);

  HttpResponse handle(const HttpRequest &request);

  // Replaces the failure scripts; the reason when the text is not a valid
  // script (the old scripts then stay).
  std::optional<QString> setScripts(const QByteArray &jsonText);

  // The names of the built-in fixture files, and writing them to a folder.
  static QStringList builtInFixtureNames();
  static std::optional<QString> writeBuiltInFixtures(const QString &dir);

  void setVerbose(bool verbose) { _verbose = verbose; }

 private:
  enum class Cipher { none, account, payload };

  // A reply before the scripts and the cipher are applied.
  struct Reply {
    int status = 200;
    QByteArray contentType = "text/plain; charset=utf-8";
    QByteArray payload;
    Cipher cipher = Cipher::none;
    QList<QByteArray> errors;  // "error" header values
  };

  struct Script {
    std::optional<int> status;
    std::optional<int> delayMs;
    std::optional<QByteArray> contentType;
    std::optional<QList<QByteArray>> errors;
    QSet<QByteArray> omitHeaders;  // lower-case names
    HeaderList extraHeaders;
    std::optional<QByteArray> payload;
    std::optional<QByteArray> body;
    std::optional<QByteArray> c1;
    std::optional<QByteArray> a1;
    bool plain = false;
    bool drop = false;
    int count = -1;  // uses left; -1: every request
  };

  struct Account {
    qint64 id = 0;
    QString email;
    QString password;
    QString token;
    std::optional<QString> premium;
  };

  HttpResponse control(const HttpRequest &request);
  Reply route(const HttpRequest &request, HttpResponse &special);
  Reply accountRoute(const HttpRequest &request);
  Reply profileRoute(const HttpRequest &request);
  HttpResponse render(Reply reply, const Script *script) const;
  static HttpResponse scripted(HttpResponse response, const Script *script, bool whole = true);
  std::optional<Script> takeScript(const QByteArray &path);
  void record(const HttpRequest &request);

  std::optional<QByteArray> fixture(const QString &name) const;
  QList<Account> &accounts();
  const Account *accountByToken(const QByteArray &token);

  QString _fixtureDir;
  QByteArray _baseUrl;
  QHash<QByteArray, Script> _scripts;
  Json _scriptsJson = Json::object();
  Json _requests = Json::array();
  std::optional<QList<Account>> _accounts;
  bool _verbose = false;
};

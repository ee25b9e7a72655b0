/*
 * Serves the backend's API from fixture files for tests. handle records each non-control request,
 * and route turns it into either a Reply or a ready "special" response. The failure script for the
 * path, or for "*", is then applied: render applies it to Replies and enciphers them, and scripted
 * applies it to special responses. Accounts are read once from accounts.json into a cached list
 * that registrations extend. The request log and the scripts are read and replaced through the
 * /_control/ endpoints.
 */
#include "backend_service.h"

#include "backend_scheme.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>

#include <cstdio>

namespace {

using Json = BackendService::Json;

// Content type of the JSON answers and of the control endpoints' answers.
const QByteArray kJsonType = "application/json; charset=utf-8";

// Thrown by the route helpers with an HTTP status and a text reason; route turns it into a plain
// Reply with that status, so scripts still apply to it.
struct BadRequest {
  int status;
  QByteArray why;
};

// bounded(62) indexes the 62 letters and digits and leaves out the terminating NUL. Used for new
// account tokens and for the reply seeds.
QByteArray randomText(int length) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QByteArray out;
  for (int i = 0; i < length; ++i) out += alphabet[QRandomGenerator::global()->bounded(62)];
  return out;
}

QByteArray text(const Json &value) { return QByteArray::fromStdString(value.dump()); }

// Gives nullopt instead of throwing when the bytes are not JSON, so callers can use value_or.
std::optional<Json> parse(const QByteArray &bytes) {
  try {
    return Json::parse(bytes.toStdString());
  } catch (const Json::exception &) {
    return std::nullopt;
  }
}

// The body fields of a request: a JSON object of texts only.
scheme::Fields fieldsOf(const QByteArray &jsonText) {
  const std::optional<Json> value = parse(jsonText);
  if (!value || !value->is_object()) throw BadRequest{400, "the body is not a JSON object\n"};
  scheme::Fields fields;
  for (const auto &[key, item] : value->items()) {
    // Numbers, null and nested values all reject the body: {"id": "5"} passes, while {"id": 5}
    // gives 400.
    if (!item.is_string()) throw BadRequest{400, "body field " + QByteArray::fromStdString(key) + " is not a text\n"};
    fields[QByteArray::fromStdString(key)] = QByteArray::fromStdString(item.get<std::string>());
  }
  return fields;
}

QByteArray requireField(const scheme::Fields &fields, const char *key) {
  const auto it = fields.find(key);
  if (it == fields.end()) throw BadRequest{400, QByteArray("the body lacks the field ") + key + "\n"};
  return it->second;
}

QByteArray requireSingleHeader(const HttpRequest &request, const char *name) {
  // Both a missing header and a repeated one give 400, so only a request with exactly one copy
  // reaches the dereference.
  if (request.headerCount(name) != 1) throw BadRequest{400, QByteArray("the request needs one ") + name + " header\n"};
  return *request.header(name);
}

void checkSignature(const HttpRequest &request, const scheme::Fields &fields) {
  // The expected signature covers every body field, so any extra field in the body also has to be
  // signed.
  if (requireSingleHeader(request, "X-SIGN") != scheme::signature(fields))
    throw BadRequest{403, "X-SIGN does not match the body fields\n"};
}

// st and nw: both or neither, equal, the Base64 of a JSON array.
void checkMeasurements(const scheme::Fields &fields) {
  const bool st = fields.count("st") > 0;
  const bool nw = fields.count("nw") > 0;
  if (st != nw) throw BadRequest{400, "st and nw come together\n"};
  if (!st) return;
  if (fields.at("st") != fields.at("nw")) throw BadRequest{400, "st and nw differ\n"};
  // Only st is decoded, since nw has just been shown equal to it. A Base64 error or a JSON value
  // that is not an array gives 400.
  const auto decoded = QByteArray::fromBase64Encoding(fields.at("st"), QByteArray::AbortOnBase64DecodingErrors);
  const std::optional<Json> list = decoded ? parse(decoded.decoded) : std::nullopt;
  if (!list || !list->is_array()) throw BadRequest{400, "st is not the Base64 of a JSON array\n"};
}

Json loginInfoJson(qint64 id, const QString &email, const QString &token, const std::optional<QString> &premium) {
  Json info = Json::object();
  info["id"] = id;
  info["loginType"] = "email";
  info["token"] = token.toStdString();
  // The Google sign-in members are present but null for e-mail accounts.
  for (const char *key : {"gpIdToken", "gpId", "gpEmail", "gpServerAuthCode", "gpIsExpired"}) info[key] = nullptr;
  info["removeAd"] = false;
  info["email"] = email.toStdString();
  info["password"] = nullptr;  // never echoed back
  info["premium"] = premium ? Json(premium->toStdString()) : Json(nullptr);
  return info;
}

}  // namespace

BackendService::BackendService(QString fixtureDir, QByteArray baseUrl)
    : _fixtureDir(std::move(fixtureDir)), _baseUrl(std::move(baseUrl)) {}

QStringList BackendService::builtInFixtureNames() {
  // Sorted by name.
  QStringList names = QDir(QStringLiteral(":/fixtures")).entryList(QDir::Files, QDir::Name);
  return names;
}

std::optional<QString> BackendService::writeBuiltInFixtures(const QString &dir) {
  if (!QDir().mkpath(dir)) return QStringLiteral("cannot create %1").arg(dir);
  for (const QString &name : builtInFixtureNames()) {
    QFile in(QStringLiteral(":/fixtures/") + name);
    QFile out(QDir(dir).filePath(name));
    // Files with the same name are overwritten. The first failure stops the loop, and the files
    // written before it stay.
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(in.readAll()) < 0)
      return QStringLiteral("cannot write %1").arg(out.fileName());
  }
  return std::nullopt;
}

std::optional<QByteArray> BackendService::fixture(const QString &name) const {
  QFile file;
  // A file in the fixture directory shadows the built-in file of the same name, one file at a
  // time.
  if (!_fixtureDir.isEmpty() && QFile::exists(QDir(_fixtureDir).filePath(name)))
    file.setFileName(QDir(_fixtureDir).filePath(name));
  else
    file.setFileName(QStringLiteral(":/fixtures/") + name);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Every "{{base}}" in the content is replaced by the base URL.
  return file.readAll().replace("{{base}}", _baseUrl);
}

QList<BackendService::Account> &BackendService::accounts() {
  // Loaded on first use and cached. Registrations append to this list, so they last as long as the
  // service but are not written back to accounts.json.
  if (_accounts) return *_accounts;
  _accounts.emplace();
  const std::optional<Json> list = parse(fixture(QStringLiteral("accounts.json")).value_or("[]"));
  // A missing or invalid accounts.json leaves an empty list, and that empty list stays cached.
  if (!list || !list->is_array()) return *_accounts;
  for (const Json &item : *list) {
    if (!item.is_object()) continue;
    Account account;
    // Entries that are not objects are skipped. Missing members default to 0 or to empty text, and
    // a premium that is not a text stays unset.
    account.id = item.value("id", qint64(0));
    account.email = QString::fromStdString(item.value("email", std::string()));
    account.password = QString::fromStdString(item.value("password", std::string()));
    account.token = QString::fromStdString(item.value("token", std::string()));
    if (item.contains("premium") && item["premium"].is_string())
      account.premium = QString::fromStdString(item["premium"].get<std::string>());
    _accounts->append(account);
  }
  return *_accounts;
}

const BackendService::Account *BackendService::accountByToken(const QByteArray &token) {
  // An empty token matches no account, not even one whose token is empty.
  if (token.isEmpty()) return nullptr;
  for (const Account &account : accounts())
    if (account.token.toUtf8() == token) return &account;
  return nullptr;
}

// --- scripts --------------------------------------------------------------------

std::optional<QString> BackendService::setScripts(const QByteArray &jsonText) {
  // Checks the whole text before storing anything. The first error returns its reason, and
  // _scripts and _scriptsJson keep their old values.
  const std::optional<Json> value = parse(jsonText);
  if (!value || !value->is_object()) return QStringLiteral("the script must be a JSON object keyed by path");
  QHash<QByteArray, Script> scripts;
  for (const auto &[path, spec] : value->items()) {
    const QString where = QString::fromStdString(path);
    if (!spec.is_object()) return where + QStringLiteral(": a script must be an object");
    Script script;
    for (const auto &[key, item] : spec.items()) {
      const auto bad = [&](const char *kind) {
        return QStringLiteral("%1: %2 must be %3").arg(where, QString::fromStdString(key), QLatin1String(kind));
      };
      // Called only after `item` has been checked to be a text.
      const auto bytes = [&] { return QByteArray::fromStdString(item.get<std::string>()); };
      if (key == "status" || key == "delayMs" || key == "count") {
        // delayMs and count get no range check. A count of 0 stores a script that takeScript
        // skips, and any negative count acts like -1.
        if (!item.is_number_integer()) return bad("a whole number");
        const int n = item.get<int>();
        if (key == "status") {
          if (n < 100 || n > 599) return bad("an HTTP status");
          script.status = n;
        } else if (key == "delayMs") {
          script.delayMs = n;
        } else {
          script.count = n;
        }
      } else if (key == "contentType" || key == "payload" || key == "body" || key == "c1" || key == "a1") {
        if (!item.is_string()) return bad("a text");
        if (key == "contentType") script.contentType = bytes();
        if (key == "payload") script.payload = bytes();
        if (key == "body") script.body = bytes();
        if (key == "c1") script.c1 = bytes();
        if (key == "a1") script.a1 = bytes();
      } else if (key == "error") {
        QList<QByteArray> errors;
        // A single text becomes a one-element list. render and scripted then use the list in place
        // of the reply's own errors.
        if (item.is_string()) {
          errors << bytes();
        } else if (item.is_array()) {
          for (const Json &e : item) {
            if (!e.is_string()) return bad("a text or a list of texts");
            errors << QByteArray::fromStdString(e.get<std::string>());
          }
        } else {
          return bad("a text or a list of texts");
        }
        script.errors = errors;
      } else if (key == "omitHeaders") {
        if (!item.is_array()) return bad("a list of header names");
        for (const Json &h : item) {
          if (!h.is_string()) return bad("a list of header names");
          // Lower-cased so that the match in scripted ignores case.
          script.omitHeaders.insert(QByteArray::fromStdString(h.get<std::string>()).toLower());
        }
      } else if (key == "headers") {
        if (!item.is_array()) return bad("a list of [name, value] pairs");
        for (const Json &pair : item) {
          if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return bad("a list of [name, value] pairs");
          script.extraHeaders.append({QByteArray::fromStdString(pair[0].get<std::string>()),
                                      QByteArray::fromStdString(pair[1].get<std::string>())});
        }
      } else if (key == "plain" || key == "drop") {
        if (!item.is_boolean()) return bad("true or false");
        (key == "plain" ? script.plain : script.drop) = item.get<bool>();
      } else {
        // Any unknown key rejects the whole text, so a misspelled key is reported instead of being
        // ignored.
        return where + QStringLiteral(": unknown script key ") + QString::fromStdString(key);
      }
    }
    // Keyed by the exact request path, or by "*" for any path.
    scripts.insert(QByteArray::fromStdString(path), script);
  }
  _scripts = scripts;
  // Kept only so that GET /_control/script can echo it back.
  _scriptsJson = *value;
  return std::nullopt;
}

std::optional<BackendService::Script> BackendService::takeScript(const QByteArray &path) {
  // The exact path is tried before "*". A path script with count 0 falls through to "*".
  for (const QByteArray &key : {path, QByteArray("*")}) {
    auto it = _scripts.find(key);
    if (it == _scripts.end()) continue;
    Script script = *it;
    // The copy is taken before the stored count is lowered. So a script with count 2 is returned
    // twice and then erased. A count of -1 is never lowered, so that script applies to every
    // request.
    if (it->count > 0 && --it->count == 0) _scripts.erase(it);
    if (script.count == 0) continue;
    return script;
  }
  return std::nullopt;
}

// --- requests ---------------------------------------------------------------------

void BackendService::record(const HttpRequest &request) {
  Json headers = Json::array();
  // Headers are logged as [name, value] pairs in the order received, so repeated headers are kept.
  for (const auto &[name, value] : request.headers) headers.push_back({name.toStdString(), value.toStdString()});
  Json entry = Json::object();
  entry["method"] = request.method.toStdString();
  entry["target"] = request.target.toStdString();
  entry["path"] = request.path.toStdString();
  entry["headers"] = headers;
  entry["body"] = QString::fromUtf8(request.body).toStdString();
  _requests.push_back(entry);
}

HttpResponse BackendService::handle(const HttpRequest &request) {
  // Control requests are neither recorded nor scripted.
  if (request.path.startsWith("/_control/")) return control(request);
  record(request);
  HttpResponse special;
  // Status 0 means route built no special response; route sets a nonzero status when it answers
  // without a Reply.
  special.status = 0;
  Reply reply = route(request, special);
  // A CONNECT request never uses up a script.
  const std::optional<Script> script = request.method == "CONNECT" ? std::nullopt : takeScript(request.path);
  // A special response takes the whole script, including status, type and errors. A Reply takes
  // the script through render.
  HttpResponse response = special.status != 0 ? scripted(special, script ? &*script : nullptr)
                                              : render(std::move(reply), script ? &*script : nullptr);
  if (_verbose) {
    std::fprintf(stderr, "%s %s -> %d\n", request.method.constData(), request.target.constData(), response.status);
    std::fflush(stderr);
  }
  return response;
}

HttpResponse BackendService::control(const HttpRequest &request) {
  if (request.path == "/_control/requests") {
    if (request.method == "GET") {
      HttpResponse response = HttpResponse::text(200, text(_requests));
      response.headers = {{"Content-Type", kJsonType}};
      return response;
    }
    if (request.method == "DELETE") {
      _requests = Json::array();
      // Clearing the log answers 204 with an empty body.
      return HttpResponse::text(204, {});
    }
  } else if (request.path == "/_control/script") {
    if (request.method == "GET") {
      HttpResponse response = HttpResponse::text(200, text(_scriptsJson));
      response.headers = {{"Content-Type", kJsonType}};
      return response;
    }
    if (request.method == "PUT") {
      if (const std::optional<QString> error = setScripts(request.body))
        return HttpResponse::text(400, error->toUtf8() + '\n');
      return HttpResponse::text(204, {});
    }
  } else {
    return HttpResponse::text(404, "no such control endpoint\n");
  }
  // Reached by a known control path used with a method it does not serve.
  return HttpResponse::text(405, "method not allowed here\n");
}

BackendService::Reply BackendService::route(const HttpRequest &request, HttpResponse &special) {
  const QByteArray &path = request.path;
  // A failure is a plain-text Reply with no cipher; its body holds the reason.
  const auto fail = [](int status, const QByteArray &why) {
    Reply reply;
    reply.status = status;
    reply.payload = why;
    return reply;
  };
  // A request meant for a proxy (CONNECT or an absolute URL): this is no
  // proxy, so refuse it the way a proxy refuses an unreachable host.
  if (request.method == "CONNECT" || !path.startsWith('/')) {
    special = HttpResponse::text(502, "this backend is not a proxy\n");
    // Closes the connection after the 502.
    special.closeAfter = true;
    return {};
  }
  const auto needs = [&](const char *method) { return request.method == method; };
  try {
    if (path == "/api/login/user" || path == "/api/register/user" || path == "/api/login/token") {
      if (!needs("PUT")) return fail(405, "use PUT\n");
      return accountRoute(request);
    }
    if (path == "/api/connectInfoNGDk") {
      if (!needs("POST")) return fail(405, "use POST\n");
      return profileRoute(request);
    }
    if (path == "/api/clashprofile" || path == "/api/ssprofile") {
      if (!needs("PUT")) return fail(405, "use PUT\n");
      return profileRoute(request);
    }
    // HEAD is accepted wherever GET is.
    const bool get = needs("GET") || needs("HEAD");
    if (path == "/api/getVpsListV2") {
      if (!get) return fail(405, "use GET\n");
      // The server list is enciphered with the payload slice start. An absent servers.json is sent
      // as "{}".
      return Reply{200,
                   "text/plain; charset=utf-8",
                   fixture(QStringLiteral("servers.json")).value_or("{}"),
                   Cipher::payload,
                   {}};
    }
    if (path == "/api/config") {
      if (!get) return fail(405, "use GET\n");
      return Reply{200, kJsonType, fixture(QStringLiteral("config.json")).value_or("{}"), Cipher::none, {}};
    }
    if (path == "/api/news") {
      if (!get) return fail(405, "use GET\n");
      // news.json is preferred and sent as JSON; otherwise news.txt is sent as text, and an empty
      // text when neither file exists.
      if (const auto news = fixture(QStringLiteral("news.json"))) return Reply{200, kJsonType, *news, Cipher::none, {}};
      return Reply{
          200, "text/plain; charset=utf-8", fixture(QStringLiteral("news.txt")).value_or(""), Cipher::none, {}};
    }
    if (path == "/api/baseConfig") {
      if (!get) return fail(405, "use GET\n");
      Json item = Json::object();
      // The YAML fixture goes out as Base64, inside a one-item "body" array.
      item["configBase64"] = fixture(QStringLiteral("base_config.yaml")).value_or("").toBase64().toStdString();
      Json reply = Json::object();
      reply["body"] = Json::array({item});
      return Reply{200, kJsonType, text(reply), Cipher::none, {}};
    }
    if (path == "/api/networkTest") {
      if (!get) return fail(405, "use GET\n");
      Json reply = Json::object();
      // A missing or invalid network_test.json gives an empty "body" array.
      reply["body"] = parse(fixture(QStringLiteral("network_test.json")).value_or("[]")).value_or(Json::array());
      return Reply{200, kJsonType, text(reply), Cipher::none, {}};
    }
    if (path == "/generate_204") {
      if (!get) return fail(405, "use GET\n");
      special = HttpResponse::text(204, {});
      // Leaves the 204 with no headers at all.
      special.headers.clear();
      return {};
    }
    if (path == "/download") {
      if (!get) return fail(405, "use GET\n");
      bool ok = true;
      const QString sizeText = request.query.queryItemValue(QStringLiteral("size"));
      // With no size the default is 1 MiB. A size such as "abc" clears ok and gives 400, and the
      // upper limit of 2^32 bytes is itself allowed.
      const qint64 size = sizeText.isEmpty() ? 1048576 : sizeText.toLongLong(&ok);
      if (!ok || size < 0 || size > (qint64(1) << 32)) return fail(400, "size must be a byte count up to 4 GiB\n");
      special.status = 200;
      special.headers = {{"Content-Type", "application/octet-stream"}};
      // The body is generated from this size; a script body replaces it, because scripted resets
      // generatedBodySize.
      special.generatedBodySize = size;
      return {};
    }
  } catch (const BadRequest &bad) {
    return fail(bad.status, bad.why);
  }
  return fail(404, "no such endpoint\n");
}

BackendService::Reply BackendService::accountRoute(const HttpRequest &request) {
  // The checks run in order: seed headers, then deciphering, then required fields, then the
  // signature. So a body that cannot be deciphered gets 400 before its signature is looked at.
  const QByteArray ivSeed = requireSingleHeader(request, "i12");
  const QByteArray keySeed = requireSingleHeader(request, "k12");
  QByteArray plain;
  try {
    plain = scheme::decipher(request.body, ivSeed, keySeed, scheme::accountCipherSliceStart());
  } catch (const scheme::SchemeError &) {
    throw BadRequest{400, "the body cannot be deciphered with i12 and k12\n"};
  }
  const scheme::Fields fields = fieldsOf(plain);
  const bool byToken = request.path == "/api/login/token";
  static const QList<const char *> tokenKeys = {"token", "uuid", "ts"};
  static const QList<const char *> emailKeys = {"email", "password", "uuid", "ts"};
  // Token login needs token, uuid and ts; the e-mail routes need email, password, uuid and ts. A
  // missing field gives 400.
  for (const char *key : byToken ? tokenKeys : emailKeys) requireField(fields, key);
  checkSignature(request, fields);

  // Every account answer is 200 under the account cipher. Failures show only in "code" and in an
  // "error" header.
  Reply reply{200, "text/plain; charset=utf-8", {}, Cipher::account, {}};
  const auto answer = [&](const char *code, const std::optional<Json> &body, const QByteArray &error = {}) {
    Json object = Json::object();
    object["code"] = code;
    object["body"] = body ? *body : Json(nullptr);
    reply.payload = text(object);
    if (!error.isEmpty()) reply.errors << error;
    return reply;
  };
  const auto infoOf = [](const Account &a) { return loginInfoJson(a.id, a.email, a.token, a.premium); };

  if (byToken) {
    if (const Account *account = accountByToken(fields.at("token"))) return answer("ok", infoOf(*account));
    return answer("fail", std::nullopt, "Please login again");
  }
  // The e-mail is trimmed and compared without regard to case; the password must match exactly.
  const QString email = QString::fromUtf8(fields.at("email")).trimmed();
  const QString password = QString::fromUtf8(fields.at("password"));
  QList<Account> &all = accounts();
  const auto found = std::find_if(all.begin(), all.end(),
                                  [&](const Account &a) { return a.email.compare(email, Qt::CaseInsensitive) == 0; });
  if (request.path == "/api/register/user") {
    if (email.isEmpty() || !email.contains(QLatin1Char('@')) || password.isEmpty())
      return answer("invalid", std::nullopt, "An e-mail address and a password are needed");
    if (found != all.end()) return answer("exists", std::nullopt, "This e-mail address is already registered");
    qint64 id = 0;
    // The new id is one more than the largest existing id, or 1 when there are no accounts. For
    // example, ids 3 and 7 give 8.
    for (const Account &a : all) id = qMax(id, a.id);
    Account account{id + 1, email, password, QString::fromLatin1(randomText(32)), std::nullopt};
    all.append(account);
    return answer("ok", infoOf(account));
  }
  // An unknown e-mail and a wrong password get the same answer.
  if (found == all.end() || found->password != password)
    return answer("fail", std::nullopt, "Wrong e-mail address or password");
  return answer("ok", infoOf(*found));
}

BackendService::Reply BackendService::profileRoute(const HttpRequest &request) {
  // Profile bodies are plain JSON, not enciphered.
  const scheme::Fields fields = fieldsOf(request.body);
  const QByteArray id = requireField(fields, "id");
  requireField(fields, "color");
  checkMeasurements(fields);
  const QByteArray queryId = request.query.queryItemValue(QStringLiteral("requestId")).toUtf8();
  bool numeric = false;
  const qint64 requestId = queryId.toLongLong(&numeric);
  // All three must be the same text, and it must parse as a number. A missing header compares as
  // nullopt and fails. "012" in all three passes, and requestId is then 12.
  if (!numeric || request.header("requestId") != queryId || id != queryId)
    throw BadRequest{400, "requestId in the query, the requestId header and the id field must agree\n"};

  Reply reply{200, "text/plain; charset=utf-8", {}, Cipher::payload, {}};
  // ssprofile is answered before the uuid, ts, signature and token checks, so it needs none of
  // them.
  if (request.path == "/api/ssprofile") {
    reply.payload = fixture(QStringLiteral("ss_profile.json")).value_or("{}");
    return reply;
  }
  requireField(fields, "uuid");
  requireField(fields, "ts");
  checkSignature(request, fields);

  // The answers a real backend gives to an account that may not connect:
  // a successful status with the reason in "error" and no payload.
  const Account *account = accountByToken(request.header("X-TOKEN").value_or(QByteArray()));
  // A refusal is a default Reply: status 200, no payload, no cipher, and only the "error" header.
  const auto refuse = [&](const QByteArray &why) {
    Reply refusal;
    refusal.errors << why;
    return refusal;
  };
  if (!account) return refuse("Please login first");
  // premium.json lists the numeric request ids that need a premium account. Without that file, no
  // location is refused on these grounds.
  const std::optional<Json> premiumIds = parse(fixture(QStringLiteral("premium.json")).value_or("[]"));
  if (!account->premium && premiumIds && premiumIds->is_array() &&
      std::find(premiumIds->begin(), premiumIds->end(), Json(requestId)) != premiumIds->end())
    return refuse("This location needs a premium account");

  const QString ownProfile = QStringLiteral("profile-%1.yaml").arg(requestId);
  // profile-<id>.yaml is preferred over profile.yaml, and an empty profile is used when neither
  // file exists.
  const QByteArray profile =
      fixture(ownProfile).value_or(fixture(QStringLiteral("profile.yaml")).value_or(QByteArray()));
  if (request.path == "/api/clashprofile") {
    reply.payload = profile;
  } else if (const auto list = fixture(QStringLiteral("connect_info.json"))) {
    reply.payload = *list;
  } else {
    // The backend hands a candidate's profile over as the JSON text of an
    // object whose "clash" member holds the YAML.
    Json candidate = Json::object();
    candidate["core"] = "clash";
    // clashProfile is itself JSON text, for example {"clash":"<yaml>"}, inside the outer JSON.
    candidate["clashProfile"] = Json{{"clash", profile.toStdString()}}.dump();
    candidate["iOSSsProfile"] = nullptr;
    reply.payload = text(Json::array({candidate}));
  }
  return reply;
}

HttpResponse BackendService::render(Reply reply, const Script *script) const {
  if (script) {
    // Script overrides apply before encipherment, so a scripted payload is enciphered too unless
    // plain is set.
    if (script->status) reply.status = *script->status;
    if (script->payload) reply.payload = *script->payload;
    if (script->contentType) reply.contentType = *script->contentType;
    if (script->errors) reply.errors = *script->errors;
    if (script->plain) reply.cipher = Cipher::none;
  }
  HttpResponse response;
  response.status = reply.status;
  response.headers.append({"Content-Type", reply.contentType});
  for (const QByteArray &error : reply.errors) response.headers.append({"error", error});
  if (reply.cipher == Cipher::none) {
    response.body = reply.payload;
  } else {
    // The reply seeds: c1 for the key, a1 for the IV.
    const QByteArray c1 = script && script->c1 ? *script->c1 : randomText(16);
    const QByteArray a1 = script && script->a1 ? *script->a1 : randomText(16);
    const int start =
        reply.cipher == Cipher::account ? scheme::accountCipherSliceStart() : scheme::payloadCipherSliceStart();
    response.body = scheme::encipher(reply.payload, a1, c1, start);
    response.headers.append({"c1", c1});
    response.headers.append({"a1", a1});
  }
  // whole is false so that the status, type and errors, already applied above, are not applied a
  // second time.
  return scripted(std::move(response), script, false);
}

HttpResponse BackendService::scripted(HttpResponse response, const Script *script, bool whole) {
  if (!script) return response;
  if (whole) {
    // An answer that is not built from a reply (the connectivity check, the
    // download): the script's status, type and errors go on directly.
    if (script->status) response.status = *script->status;
    if (script->contentType) {
      // Removes every Content-Type, whatever its case, before adding the scripted one.
      response.headers.removeIf(
          [](const auto &h) { return h.first.compare("Content-Type", Qt::CaseInsensitive) == 0; });
      response.headers.append({"Content-Type", *script->contentType});
    }
    if (script->errors)
      for (const QByteArray &error : *script->errors) response.headers.append({"error", error});
  }
  // Runs after render has added the c1, a1 and error headers, so a script can strip those. Extra
  // headers are appended afterwards, so omission never removes them.
  response.headers.removeIf([&](const auto &h) { return script->omitHeaders.contains(h.first.toLower()); });
  response.headers += script->extraHeaders;
  // A script body replaces the finished, possibly enciphered, body as it stands, and cancels a
  // generated download body.
  if (script->body) {
    response.body = *script->body;
    response.generatedBodySize.reset();
  }
  if (script->delayMs) response.delayMs = *script->delayMs;
  // Set on every scripted response; a script without "drop" clears it.
  response.dropConnection = script->drop;
  return response;
}

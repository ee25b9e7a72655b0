// tamsik-backend: a local stand-in for the backend API, for the tests and the
// demo. Listens on 127.0.0.1 and prints "listening on <base URL>" once ready.

#include "backend_service.h"
#include "http_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

// Shown by --help above the option list. The exit statuses it lists come from usageError (2),
// runtimeError (1) and the early returns for --write-fixtures and --help (0).
constexpr const char *kDescription =
    "A local stand-in for the Tamsik backend API, on 127.0.0.1.\n"
    "\n"
    "It answers the client's operations (sign-in, sign-up, token sign-in, server list,\n"
    "candidate list, core profile, phone profile, configuration, notice, base configuration,\n"
    "test targets) with the same signature and cipher as the client, plus /generate_204 and\n"
    "/download?size=N. Bodies it cannot decipher and signatures that do not match are\n"
    "refused with 400 and 403. \"{{base}}\" in a fixture becomes the server's own base URL.\n"
    "\n"
    "Fixture files (a file in --fixtures replaces the built-in one of the same name):\n"
    "  config.json servers.json premium.json accounts.json base_config.yaml profile.yaml\n"
    "  profile-<id>.yaml connect_info.json ss_profile.json network_test.json news.txt news.json\n"
    "\n"
    "Control endpoints:\n"
    "  GET /_control/requests     every request so far (method, target, path, headers, body)\n"
    "  DELETE /_control/requests  forget them\n"
    "  PUT /_control/script       replace the failure script (JSON, as for --script)\n"
    "  GET /_control/script       the current failure script\n"
    "\n"
    "Failure script: a JSON object keyed by request path (without query; \"*\" for any path),\n"
    "each value an object of:\n"
    "  status <int>          answer with this status\n"
    "  delayMs <int>         wait before answering\n"
    "  drop <bool>           close the connection without answering\n"
    "  contentType <text>    replace the Content-Type\n"
    "  error <text|[texts]>  \"error\" header line(s) instead of the reply's own\n"
    "  omitHeaders [names]   leave these reply headers out (e.g. [\"c1\"], [\"a1\"])\n"
    "  headers [[n, v], ..]  add these reply header lines\n"
    "  plain <bool>          send the payload without enciphering it (no c1/a1)\n"
    "  payload <text>        the reply's text before it is enciphered\n"
    "  body <text>           the final body bytes, after everything else\n"
    "  c1 <text>, a1 <text>  use these reply seeds\n"
    "  count <int>           apply to the next N requests of the path only\n"
    "Example: {\"/api/config\": {\"status\": 500, \"count\": 1}}\n"
    "\n"
    "Exit status: 0 after --write-fixtures, 1 when the server cannot start, 2 on bad arguments.";

// Bad arguments print the message and a hint to stderr and give exit status 2.
int usageError(const QString &message) {
  std::fprintf(stderr, "tamsik-backend: %s\nTry 'tamsik-backend --help'.\n", qPrintable(message));
  return 2;
}

// Failures after the arguments are accepted, such as an unreadable file or a port in use, give
// exit status 1.
int runtimeError(const QString &message) {
  std::fprintf(stderr, "tamsik-backend: %s\n", qPrintable(message));
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("tamsik-backend"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromLatin1(kDescription));
  parser.addHelpOption();
  // The default "0" asks for a system-chosen port; the real one appears in the listening line.
  const QCommandLineOption port(QStringLiteral("port"),
                                QStringLiteral("Port to listen on; 0 picks a free one (default)."),
                                QStringLiteral("port"), QStringLiteral("0"));
  const QCommandLineOption fixtures(QStringLiteral("fixtures"),
                                    QStringLiteral("Folder of fixture files that replace the built-in ones."),
                                    QStringLiteral("dir"));
  const QCommandLineOption script(QStringLiteral("script"), QStringLiteral("Failure script (JSON file) to start with."),
                                  QStringLiteral("file"));
  const QCommandLineOption writeFixtures(QStringLiteral("write-fixtures"),
                                         QStringLiteral("Write the built-in fixture files into <dir> and exit."),
                                         QStringLiteral("dir"));
  const QCommandLineOption verbose(QStringLiteral("verbose"),
                                   QStringLiteral("Print one line per request (method, target, status) to stderr."));
  parser.addOptions({port, fixtures, script, writeFixtures, verbose});
  // parse() is used rather than process(), so argument errors return status 2 through usageError
  // instead of ending the program inside the parser.
  if (!parser.parse(QCoreApplication::arguments())) return usageError(parser.errorText());
  // parse() does not act on --help, so it is handled here: the text goes to stdout with status 0.
  if (parser.isSet(QStringLiteral("help"))) {
    std::fputs(qPrintable(parser.helpText()), stdout);
    return 0;
  }
  if (!parser.positionalArguments().isEmpty())
    return usageError(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

  // --write-fixtures only writes the files and exits. No server starts, and the port, fixture and
  // script options are not looked at.
  if (parser.isSet(writeFixtures)) {
    if (const auto error = BackendService::writeBuiltInFixtures(parser.value(writeFixtures)))
      return runtimeError(*error);
    return 0;
  }

  bool ok = false;
  // toUInt rejects text and negative numbers. The range check then rejects values such as 70000
  // before the cast to quint16 could wrap them to a wrong port.
  const uint portNumber = parser.value(port).toUInt(&ok);
  if (!ok || portNumber > 65535) return usageError(QStringLiteral("--port takes a number from 0 to 65535"));
  const QString fixtureDir = parser.value(fixtures);
  // An empty --fixtures means built-in fixtures only; a named folder must exist.
  if (!fixtureDir.isEmpty() && !QDir(fixtureDir).exists())
    return runtimeError(QStringLiteral("no fixture folder %1").arg(fixtureDir));

  // The service needs the base URL, which needs the port; the server is
  // made first with a handler that reaches the service through a pointer.
  std::unique_ptr<BackendService> service;
  // The lambda captures service by reference, so it reads the pointer at call time. Requests are
  // only handled once app.exec() runs the event loop, and by then service is set.
  HttpServer server([&service](const HttpRequest &request) { return service->handle(request); });
  if (!server.listen(quint16(portNumber)))
    return runtimeError(QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(portNumber).arg(server.errorString()));
  // server.port() is the port actually bound, so with --port 0 the URL names the one the system
  // chose.
  const QByteArray baseUrl = "http://127.0.0.1:" + QByteArray::number(server.port());
  // Given the base URL so that {{base}} in fixtures can be replaced with it.
  service = std::make_unique<BackendService>(fixtureDir, baseUrl);
  service->setVerbose(parser.isSet(verbose));
  // An unreadable or rejected script ends the program with status 1 before the listening line
  // appears. A watcher therefore never sees a ready server running the wrong script.
  if (parser.isSet(script)) {
    QFile file(parser.value(script));
    if (!file.open(QIODevice::ReadOnly)) return runtimeError(QStringLiteral("cannot read %1").arg(file.fileName()));
    if (const auto error = service->setScripts(file.readAll()))
      return runtimeError(QStringLiteral("%1: %2").arg(file.fileName(), *error));
  }

  // Printed only after every setup step has succeeded, so a parent process can wait for this line
  // and take the URL from it.
  std::fprintf(stdout, "listening on %s\n", baseUrl.constData());
  // Flushed at once, because stdout to a pipe is fully buffered and the line would otherwise wait.
  std::fflush(stdout);
  return app.exec();
}

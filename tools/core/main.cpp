// tamsik-core: a stand-in for the Clash-kind proxy core that the client
// installs and drives. It reads the same command line and configuration,
// serves the HTTP and SOCKS5 proxies and the external controller on their
// configured ports, and sends all traffic straight to its destination.

#include "config.h"
#include "controller.h"
#include "log.h"
#include "proxy_servers.h"
#include "router.h"
#include "tracker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>

#include <cstdio>
#include <optional>

namespace {

// Printed to stdout for -h, and to stderr after the reason when the command line is bad.
const char kUsage[] =
    "Usage: tamsik-core [-d <home directory>] [-f <configuration file>] [-t] [-v]\n"
    "\n"
    "A stand-in for a Clash-kind proxy core, for tests and the demo. It reads a\n"
    "configuration file once at start and serves what these keys name:\n"
    "  port                 an HTTP proxy on 127.0.0.1 (plain requests and CONNECT)\n"
    "  socks-port           a SOCKS5 proxy on 127.0.0.1 (addresses or host names)\n"
    "  external-controller  host:port of the REST controller (GET/PATCH /configs,\n"
    "                       GET /proxies, PUT /proxies/<group>) and the WebSocket\n"
    "                       /connections\n"
    "With a \"secret\", the controller wants \"Authorization: Bearer <secret>\"\n"
    "(the stream also takes \"?token=<secret>\"). Traffic goes straight to its\n"
    "destination; the proxy protocols of the profile are not spoken, and rules or\n"
    "groups that lead to REJECT end the connection.\n"
    "\n"
    "Options:\n"
    "  -d <dir>   home directory; it must hold Country.mmdb (default: current directory)\n"
    "  -f <file>  configuration file (default: <home directory>/config.yaml)\n"
    "  -t         check the configuration and exit\n"
    "  -v         print the version and exit\n"
    "  -h, --help print this help and exit\n"
    "\n"
    "Exit status: 0 after -h, -v or a successful -t; 1 for a configuration or\n"
    "start-up error; 2 for a bad command line.\n";

// An empty home or file means the default, which main resolves after parsing.
struct Options {
  QString home;
  QString file;
  bool test = false;
  bool version = false;
  bool help = false;
};

// Exit status 2 is the one the usage text gives for a bad command line.
[[noreturn]] void usageError(const QString &text) {
  std::fprintf(stderr, "tamsik-core: %s\n\n%s", text.toLocal8Bit().constData(), kUsage);
  std::exit(2);
}

// Exit status 1 covers configuration and start-up errors.
[[noreturn]] void fatal(const QString &text) {
  std::fprintf(stderr, "tamsik-core: %s\n", text.toLocal8Bit().constData());
  std::exit(1);
}

// Flags as a Go program takes them: "-d x", "-d=x", "--d x".
Options parseArgs(const QStringList &args) {
  Options o;
  // Starts at 1 to skip the program name.
  for (qsizetype i = 1; i < args.size(); ++i) {
    QString arg = args[i];
    // There are no positional arguments: a word without a dash, or a lone "-", ends the run.
    if (!arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-"))
      usageError(QStringLiteral("unexpected argument: %1").arg(arg));
    // One or two dashes are the same: "-help" and "--help" both reach the name "help". "-d=x" is
    // split at its first '='.
    QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
    std::optional<QString> value;
    if (const qsizetype eq = name.indexOf(QLatin1Char('=')); eq >= 0) {
      value = name.mid(eq + 1);
      name = name.left(eq);
    }
    // An inline value wins; otherwise the next argument is consumed and skipped by the loop, even
    // if it starts with '-', so "-d -t" sets home to "-t".
    auto takeValue = [&]() -> QString {
      if (value) return *value;
      if (i + 1 >= args.size()) usageError(QStringLiteral("flag needs an argument: -%1").arg(name));
      return args[++i];
    };
    // A repeated flag overwrites the earlier one. "-t=x" is accepted and the value ignored,
    // because only -d and -f call takeValue.
    if (name == QLatin1String("d"))
      o.home = takeValue();
    else if (name == QLatin1String("f"))
      o.file = takeValue();
    else if (name == QLatin1String("t"))
      o.test = true;
    else if (name == QLatin1String("v"))
      o.version = true;
    else if (name == QLatin1String("h") || name == QLatin1String("help"))
      o.help = true;
    else
      usageError(QStringLiteral("flag provided but not defined: -%1").arg(name));
  }
  return o;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  // Every flag is parsed before any is acted on. Help therefore wins over version, and version
  // over test, whatever their order, and an unknown flag anywhere exits 2 even alongside -h.
  const Options options = parseArgs(QCoreApplication::arguments());
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("tamsik-core %s (stand-in proxy core)\n", TAMSIK_CORE_VERSION);
    return 0;
  }

  // A relative -d is made absolute against the current directory; mkpath also succeeds when the
  // directory already exists.
  const QString home = QDir(options.home.isEmpty() ? QDir::currentPath() : options.home).absolutePath();
  if (!QDir().mkpath(home)) fatal(QStringLiteral("cannot create the home directory %1").arg(home));
  // A relative -f is resolved against the current directory, not the home directory.
  const QString file = options.file.isEmpty() ? QDir(home).filePath(QStringLiteral("config.yaml"))
                                              : QFileInfo(options.file).absoluteFilePath();
  // A Clash-kind core needs its country database before it starts; this one
  // does not download it.
  if (!QFileInfo(QDir(home).filePath(QStringLiteral("Country.mmdb"))).isFile())
    fatal(QStringLiteral("Country.mmdb not found in %1").arg(home));

  // The Country.mmdb check runs before loading, so -t also exits 1 when the database is missing.
  core::CoreConfig config;
  try {
    // loadConfig reports a bad file by throwing ConfigError. Under -t the failure line is printed
    // first, and fatal then exits 1.
    config = core::loadConfig(file);
  } catch (const core::ConfigError &e) {
    if (options.test) std::fprintf(stderr, "configuration file %s test failed\n", file.toLocal8Bit().constData());
    fatal(QStringLiteral("configuration error in %1: %2").arg(file, QString::fromUtf8(e.what())));
  }
  if (options.test) {
    std::printf("configuration file %s test is successful\n", file.toLocal8Bit().constData());
    return 0;
  }

  // Set before any server starts, so every later line is filtered by the configured level.
  core::setLogLevel(config.logLevel);
  // The router and tracker are locals of main, shared by reference with every server and the
  // controller, and they outlive the event loop.
  core::Router router(config);
  core::Tracker tracker;
  // The proxies answer on the loopback address only.
  const QHostAddress loopback(QHostAddress::LocalHost);
  QString error;

  // Each server object is built even when its port is 0; it then simply never listens.
  core::ProxyServer http(core::ProxyServer::Kind::Http, router, tracker);
  if (config.port > 0) {
    if (!http.listen(loopback, quint16(config.port), &error))
      fatal(QStringLiteral("cannot start the HTTP proxy on 127.0.0.1:%1: %2").arg(config.port).arg(error));
    core::logInfo(QStringLiteral("HTTP proxy listening at: 127.0.0.1:%1").arg(config.port));
  }
  core::ProxyServer socks(core::ProxyServer::Kind::Socks5, router, tracker);
  if (config.socksPort > 0) {
    if (!socks.listen(loopback, quint16(config.socksPort), &error))
      fatal(QStringLiteral("cannot start the SOCKS proxy on 127.0.0.1:%1: %2").arg(config.socksPort).arg(error));
    core::logInfo(QStringLiteral("SOCKS proxy listening at: 127.0.0.1:%1").arg(config.socksPort));
  }
  core::Controller controller(config, router, tracker);
  if (config.controllerPort > 0) {
    const QString host = config.controllerHost;
    // An empty host listens on all interfaces and "localhost" on loopback. Anything else must be a
    // literal address: a host name gives a null QHostAddress and exits 1.
    const QHostAddress address = host.isEmpty()                       ? QHostAddress(QHostAddress::Any)
                                 : host == QLatin1String("localhost") ? loopback
                                                                      : QHostAddress(host);
    if (address.isNull()) fatal(QStringLiteral("external-controller: \"%1\" is not an address").arg(host));
    if (!controller.listen(address, quint16(config.controllerPort), &error))
      fatal(QStringLiteral("cannot start the controller on %1:%2: %3").arg(host).arg(config.controllerPort).arg(error));
    // With an empty host the logged address reads ":port".
    core::logInfo(QStringLiteral("RESTful API listening at: %1:%2").arg(host).arg(config.controllerPort));
  }
  if (config.proxies.size() > 0)
    core::logWarning(
        QStringLiteral("%1 proxies configured; this stand-in sends their traffic directly").arg(config.proxies.size()));
  // The servers accept connections only once the event loop runs.
  return app.exec();
}

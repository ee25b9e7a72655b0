// A stand-in for the macOS networksetup tool, for machines that do not have
// it: the proxy settings of the network services live in a state file, the
// services come from the environment, and every invocation can be recorded.
// See --help.

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The exit statuses promised by the help text: wrong usage, parameters that are not valid, and an
// unusable state or log file.
constexpr int kUsageError = 1;
constexpr int kParameterError = 4;
constexpr int kSystemError = 5;

// Printed as the first line of -listallnetworkservices, ahead of the services.
const char kHeader[] = "An asterisk (*) denotes that a network service is disabled.";

// For a help flag this goes to stdout with status 0. With no arguments at all it is trimmed and
// sent to stderr with status 1.
const char kHelp[] =
    "Usage: networksetup <command> [arguments]\n"
    "\n"
    "A stand-in for the macOS networksetup tool. It keeps the proxy settings of\n"
    "its network services in a state file instead of the system's.\n"
    "\n"
    "Commands:\n"
    "  -listallnetworkservices\n"
    "      The services, one per line, after a header line; \"*\" marks a disabled one.\n"
    "  -getwebproxy <networkservice>\n"
    "  -getsecurewebproxy <networkservice>\n"
    "  -getsocksfirewallproxy <networkservice>\n"
    "      Print Enabled, Server, Port and Authenticated Proxy Enabled.\n"
    "  -setwebproxy <networkservice> <domain> <port number> [authenticated] [username] [password]\n"
    "  -setsecurewebproxy <networkservice> <domain> <port number> [authenticated] [username] [password]\n"
    "  -setsocksfirewallproxy <networkservice> <domain> <port number> [authenticated] [username] [password]\n"
    "      Set the proxy server and port and turn the proxy on; <authenticated> is on or off.\n"
    "  -setwebproxystate <networkservice> <on off>\n"
    "  -setsecurewebproxystate <networkservice> <on off>\n"
    "  -setsocksfirewallproxystate <networkservice> <on off>\n"
    "      Turn the proxy on or off.\n"
    "  -getproxybypassdomains <networkservice>\n"
    "  -setproxybypassdomains <networkservice> <domain1> [domain2] [...]\n"
    "      Print or set the bypass domains; \"Empty\" as the only domain clears them.\n"
    "  -help, --help\n"
    "      This text.\n"
    "\n"
    "Environment:\n"
    "  NETWORKSETUP_SERVICES       The network services, one per line (default: Wi-Fi).\n"
    "                              A line starting with \"*\" is a disabled service, known by\n"
    "                              its name without the \"*\". Set but empty: no services.\n"
    "  NETWORKSETUP_EMPTY_LISTING  When 1, -listallnetworkservices prints nothing at all.\n"
    "  NETWORKSETUP_STATE          The state file (JSON); default\n"
    "                              $TMPDIR/networksetup-state.json (TMPDIR: /tmp).\n"
    "  NETWORKSETUP_LOG            When set, every invocation's arguments (without the\n"
    "                              program name) are appended to this file, one JSON\n"
    "                              array of strings per line.\n"
    "\n"
    "Exit status: 0 on success, 1 for an unknown command or wrong usage, 4 for\n"
    "parameters that are not valid (an unknown service among them), 5 when the\n"
    "state or log file cannot be used.\n";

// Gives an empty string both for an unset variable and for one set to nothing; listingLines tests
// qEnvironmentVariableIsSet where the two must differ.
QString env(const char *name) { return QString::fromLocal8Bit(qgetenv(name)); }

// Writes the message and a newline to stderr, then exits. Callers rely on it never returning, e.g.
// onOff has no return after calling it.
[[noreturn]] void fail(int status, const QString &message) {
  std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  std::exit(status);
}

[[noreturn]] void invalidParameters() {
  fail(kParameterError, QStringLiteral("** Error: The parameters were not valid."));
}

// An open file held under an advisory lock for the life of the object, so
// that concurrent invocations (the client runs one chain per service at the
// same time) neither lose updates nor interleave lines.
class LockedFile {
 public:
  // The file is created with mode 0600 when absent, and flock blocks until the lock is granted.
  // Any failure exits with status 5, so a constructed object always holds an open, locked
  // descriptor. Closing the descriptor in the destructor releases the lock.
  LockedFile(const QString &path, int flags, int lock) : _path(path) {
    _fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0600);
    if (_fd < 0) fail(kSystemError, QStringLiteral("networksetup: cannot open %1: %2").arg(path, errnoText()));
    if (::flock(_fd, lock) != 0)
      fail(kSystemError, QStringLiteral("networksetup: cannot lock %1: %2").arg(path, errnoText()));
  }
  ~LockedFile() { ::close(_fd); }
  LockedFile(const LockedFile &) = delete;
  LockedFile &operator=(const LockedFile &) = delete;

  // Seeks to offset 0 first, so the whole file is read whatever the descriptor's position. A read
  // interrupted by a signal is retried, and a zero-byte read marks the end.
  QByteArray readAll() const {
    QByteArray data;
    char buffer[4096];
    ::lseek(_fd, 0, SEEK_SET);
    for (;;) {
      const ssize_t n = ::read(_fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(kSystemError, QStringLiteral("networksetup: cannot read %1: %2").arg(_path, errnoText()));
      if (n == 0) return data;
      data.append(buffer, n);
    }
  }

  // Truncates and then rewrites from offset 0 while the exclusive lock is held. Readers taking
  // LOCK_SH wait until it is released, so they never see the emptied file.
  void replace(const QByteArray &data) const {
    if (::ftruncate(_fd, 0) != 0)
      fail(kSystemError, QStringLiteral("networksetup: cannot write %1: %2").arg(_path, errnoText()));
    ::lseek(_fd, 0, SEEK_SET);
    append(data);
  }

  // write may take fewer bytes than asked, so the loop continues from `done` until everything is
  // out. With O_APPEND, as for the log, each write lands at the current end.
  void append(const QByteArray &data) const {
    qsizetype done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(_fd, data.constData() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(kSystemError, QStringLiteral("networksetup: cannot write %1: %2").arg(_path, errnoText()));
      done += n;
    }
  }

 private:
  static QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }
  QString _path;
  int _fd = -1;
};

// Runs before main checks anything, so wrong usage and --help are logged too.
// ["-setwebproxystate","Wi-Fi","on"] becomes one compact JSON line.
void record(const QStringList &arguments) {
  const QString path = env("NETWORKSETUP_LOG");
  if (path.isEmpty()) return;
  const LockedFile log(path, O_WRONLY | O_CREAT | O_APPEND, LOCK_EX);
  log.append(QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) + '\n');
}

// The listing lines as configured, "*" marks included.
QStringList listingLines() {
  // Unset gives the single default service. Set but empty splits into one empty piece, which the
  // filter drops, leaving no services.
  if (!qEnvironmentVariableIsSet("NETWORKSETUP_SERVICES")) return {QStringLiteral("Wi-Fi")};
  QStringList lines;
  // Blank lines are skipped, and the others are kept verbatim, with their leading "*".
  for (const QString &line : env("NETWORKSETUP_SERVICES").split(QLatin1Char('\n'))) {
    if (!line.isEmpty()) lines << line;
  }
  return lines;
}

bool isKnownService(const QString &name) {
  // One leading "*" is stripped before comparing, so "*Ethernet" makes "Ethernet" known; disabled
  // services still count as services.
  for (const QString &line : listingLines()) {
    if ((line.startsWith(QLatin1Char('*')) ? line.mid(1) : line) == name) return true;
  }
  return false;
}

void requireService(const QString &name) {
  if (!isKnownService(name)) {
    fail(kParameterError,
         QStringLiteral("%1 is not a recognized network service.\n** Error: The parameters were not valid.").arg(name));
  }
}

QString statePath() {
  const QString path = env("NETWORKSETUP_STATE");
  if (!path.isEmpty()) return path;
  const QString tmp = env("TMPDIR");
  return (tmp.isEmpty() ? QStringLiteral("/tmp") : tmp) + QStringLiteral("/networksetup-state.json");
}

// A new file created by O_CREAT, or one holding only whitespace, reads as an empty state. Anything
// else must parse as a JSON object, or the program exits with status 5.
QJsonObject readState(const LockedFile &file) {
  const QByteArray data = file.readAll();
  if (data.trimmed().isEmpty()) return {};
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  if (!doc.isObject()) {
    fail(kSystemError,
         QStringLiteral("networksetup: the state file %1 is not valid: %2").arg(statePath(), error.errorString()));
  }
  return doc.object();
}

// A missing service or kind yields an empty object. getProxy then prints Enabled No, an empty
// server, port 0 and 0.
QJsonObject proxyOf(const QJsonObject &state, const QString &service, const QString &kind) {
  return state.value(service).toObject().value(kind).toObject();
}

// Reads and changes the state under one lock.
template <typename Change>
void updateState(const QString &service, Change change) {
  // The exclusive lock covers read, change and write, so two concurrent set commands, even for
  // different services, both survive. change gets the service's settings (empty when none), and
  // only that entry is replaced.
  const LockedFile file(statePath(), O_RDWR | O_CREAT, LOCK_EX);
  QJsonObject state = readState(file);
  QJsonObject settings = state.value(service).toObject();
  change(settings);
  state.insert(service, settings);
  file.replace(QJsonDocument(state).toJson(QJsonDocument::Indented));
}

QJsonObject loadState() {
  // O_CREAT turns a missing file into an empty state instead of an error. The shared lock lets
  // readers run together but waits out a writer.
  const LockedFile file(statePath(), O_RDWR | O_CREAT, LOCK_SH);
  return readState(file);
}

// Compares the whole command against prefix + kind + suffix: with "-set" and "proxystate",
// "-setsecurewebproxystate" gives "secureweb". The kind doubles as the state key and the word in
// usage messages.
std::optional<QString> proxyKind(const QString &command, const char *prefix, const char *suffix) {
  static const QStringList kinds{QStringLiteral("web"), QStringLiteral("secureweb"), QStringLiteral("socksfirewall")};
  for (const QString &kind : kinds) {
    if (command == QLatin1String(prefix) + kind + QLatin1String(suffix)) return kind;
  }
  return std::nullopt;
}

// Only the exact lowercase words are accepted; anything else exits with status 4.
bool onOff(const QString &value) {
  if (value == QLatin1String("on")) return true;
  if (value == QLatin1String("off")) return false;
  invalidParameters();
}

int listServices() {
  // Exactly "1" suppresses even the header line, still with status 0.
  if (env("NETWORKSETUP_EMPTY_LISTING") == QLatin1String("1")) return 0;
  QString out = QString::fromLatin1(kHeader) + QLatin1Char('\n');
  for (const QString &line : listingLines()) out += line + QLatin1Char('\n');
  std::fputs(out.toUtf8().constData(), stdout);
  return 0;
}

int getProxy(const QStringList &args, const QString &kind) {
  if (args.size() != 1) fail(kUsageError, QStringLiteral("Usage: networksetup -get%1proxy <networkservice>").arg(kind));
  requireService(args[0]);
  const QJsonObject proxy = proxyOf(loadState(), args[0], kind);
  std::printf("Enabled: %s\nServer: %s\nPort: %d\nAuthenticated Proxy Enabled: %d\n",
              proxy.value(QStringLiteral("enabled")).toBool() ? "Yes" : "No",
              proxy.value(QStringLiteral("server")).toString().toUtf8().constData(),
              proxy.value(QStringLiteral("port")).toInt(),
              proxy.value(QStringLiteral("authenticated")).toBool() ? 1 : 0);
  return 0;
}

// Takes 3 to 6 arguments: service, domain, port, then the optional authenticated, username and
// password.
int setProxy(const QStringList &args, const QString &kind) {
  if (args.size() < 3 || args.size() > 6) {
    fail(kUsageError, QStringLiteral("Usage: networksetup -set%1proxy <networkservice> <domain> <port number> "
                                     "[authenticated] [username] [password]")
                          .arg(kind));
  }
  requireService(args[0]);
  bool ok = false;
  // Validation happens before updateState, so bad input never touches the file. "8080" gives 8080,
  // while "80x" fails toInt and exits with status 4, as do a port outside 0–65535 and an empty
  // domain.
  const int port = args[2].toInt(&ok);
  if (!ok || port < 0 || port > 65535 || args[1].isEmpty()) invalidParameters();
  // Defaults to off when omitted. The short-circuit calls onOff only when the argument exists.
  const bool authenticated = args.size() > 3 && onOff(args[3]);
  // Other fields already in this kind's object stay; server, port and authenticated are
  // overwritten, and the proxy is always turned on.
  updateState(args[0], [&](QJsonObject &settings) {
    QJsonObject proxy = settings.value(kind).toObject();
    proxy.insert(QStringLiteral("server"), args[1]);
    proxy.insert(QStringLiteral("port"), port);
    proxy.insert(QStringLiteral("enabled"), true);
    proxy.insert(QStringLiteral("authenticated"), authenticated);
    settings.insert(kind, proxy);
  });
  return 0;
}

// Only enabled changes, so an earlier server and port survive. For a kind never set, the object
// holds just enabled.
int setProxyState(const QStringList &args, const QString &kind) {
  if (args.size() != 2)
    fail(kUsageError, QStringLiteral("Usage: networksetup -set%1proxystate <networkservice> <on off>").arg(kind));
  requireService(args[0]);
  const bool on = onOff(args[1]);
  updateState(args[0], [&](QJsonObject &settings) {
    QJsonObject proxy = settings.value(kind).toObject();
    proxy.insert(QStringLiteral("enabled"), on);
    settings.insert(kind, proxy);
  });
  return 0;
}

int getBypassDomains(const QStringList &args) {
  if (args.size() != 1)
    fail(kUsageError, QStringLiteral("Usage: networksetup -getproxybypassdomains <networkservice>"));
  requireService(args[0]);
  // A service or list never set comes out as an empty array and gets the "aren't any" message.
  const QJsonArray domains = loadState().value(args[0]).toObject().value(QStringLiteral("bypass")).toArray();
  if (domains.isEmpty()) {
    std::printf("There aren't any bypass domains set on %s.\n", args[0].toUtf8().constData());
    return 0;
  }
  for (const QJsonValue &domain : domains) std::printf("%s\n", domain.toString().toUtf8().constData());
  return 0;
}

int setBypassDomains(const QStringList &args) {
  if (args.size() < 2) {
    fail(kUsageError,
         QStringLiteral("Usage: networksetup -setproxybypassdomains <networkservice> <domain1> [domain2] [...]"));
  }
  requireService(args[0]);
  QStringList domains = args.mid(1);
  // Only "Empty" standing alone clears the list; "a.example Empty" stores both words literally.
  if (domains == QStringList{QStringLiteral("Empty")}) domains.clear();
  updateState(args[0], [&](QJsonObject &settings) {
    settings.insert(QStringLiteral("bypass"), QJsonArray::fromStringList(domains));
  });
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  QStringList arguments;
  // Arguments are decoded from the local 8-bit encoding, skipping the program name.
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  record(arguments);

  // No command at all: the help text goes to stderr with status 1.
  if (arguments.isEmpty()) fail(kUsageError, QString::fromLatin1(kHelp).trimmed());
  const QString command = arguments.first();
  const QStringList rest = arguments.mid(1);

  // "-h" is accepted as well, though the help text does not list it.
  if (command == QLatin1String("-help") || command == QLatin1String("--help") || command == QLatin1String("-h")) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (command == QLatin1String("-listallnetworkservices")) {
    // The listing takes no arguments after the command.
    if (!rest.isEmpty()) fail(kUsageError, QStringLiteral("Usage: networksetup -listallnetworkservices"));
    return listServices();
  }
  // The three patterns compare whole strings, so "-setwebproxystate" fails the "-set…proxy" test
  // and reaches the "proxystate" one.
  if (const auto kind = proxyKind(command, "-get", "proxy")) return getProxy(rest, *kind);
  if (const auto kind = proxyKind(command, "-set", "proxy")) return setProxy(rest, *kind);
  if (const auto kind = proxyKind(command, "-set", "proxystate")) return setProxyState(rest, *kind);
  if (command == QLatin1String("-getproxybypassdomains")) return getBypassDomains(rest);
  if (command == QLatin1String("-setproxybypassdomains")) return setBypassDomains(rest);
  // Any other command exits with status 1 after naming it.
  fail(kUsageError,
       QStringLiteral("%1 is not a valid command. Run 'networksetup -help' for the commands.").arg(command));
}

/*
 * Builds the texts that set, clear and check the system proxy: networksetup argument lists that
 * chainLine joins into one watched shell line, and helper command lines for Windows. The parsers
 * and the point-at checks read what those tools print back. Nothing here starts a process.
 * chainLine reads ProcessRunner::callDeadline() only while building the line, so a later change of
 * the deadline needs a new line.
 */
#include "system_proxy.h"

#include "process_runner.h"

#include <tamsik/build_settings.h>

namespace system_proxy {

namespace {
// Built once at static initialisation and used as the host in every set and clear list.
const QString kHost = QString::fromLatin1(kProxyHost);
}

QStringList macBypassDomains() {
  return {QStringLiteral("192.168.0.0/16"),   QStringLiteral("10.0.0.0/8"), QStringLiteral("172.16.0.0/12"),
          QStringLiteral("127.0.0.1"),        QStringLiteral("localhost"),  QStringLiteral("*.local"),
          tamsik::settings::proxyBypassHost()};
}

QString windowsBypassList() {
  QStringList entries{QStringLiteral("localhost"), QStringLiteral("127.*"), QStringLiteral("10.*")};
  for (int second = 16; second <= 31; ++second) entries << QStringLiteral("172.%1.*").arg(second);
  entries << QStringLiteral("192.168.*");
  return entries.join(QLatin1Char(';'));
}

std::optional<QStringList> parseServiceListing(const QString &output) {
  if (output.isEmpty()) return std::nullopt;
  QStringList lines = output.split(QLatin1Char('\n'));
  // The output is not empty here, so there is a first line to drop: the header printed above the
  // services.
  lines.removeFirst();
  QStringList services;
  for (const QString &line : lines) {
    if (line.isEmpty()) continue;
    if (line.size() > kMaxServiceNameLength) {
      throw ListingError(QStringLiteral("the listing names a service of %1 characters (at most %2)")
                             .arg(line.size())
                             .arg(kMaxServiceNameLength)
                             .toStdString());
    }
    // Checked before appending, so 64 services pass and the 65th non-empty line throws.
    if (services.size() == kMaxServices) {
      throw ListingError(QStringLiteral("the listing names more than %1 services").arg(kMaxServices).toStdString());
    }
    services << line;
  }
  return services;
}

QMap<QString, QString> parseKeyValues(const QString &output) {
  QMap<QString, QString> values;
  for (const QString &line : output.split(QLatin1Char('\n'))) {
    if (line.isEmpty() || !line.contains(QLatin1Char(':'))) continue;
    const QStringList pieces = line.split(QLatin1Char(':'));
    // Only the first two pieces count: "Server: a:b" gives key "Server" and value "a".
    values.insert(pieces.at(0).trimmed(), pieces.at(1).trimmed());
  }
  return values;
}

bool secureWebProxyPointsAt(const QString &output, const QString &port) {
  const QMap<QString, QString> values = parseKeyValues(output);
  const QString enabled = values.value(QStringLiteral("Enabled"), QStringLiteral("Yes"));
  const auto portValue = values.constFind(QStringLiteral("Port"));
  // A missing Port never matches, even with Enabled absent. "Enabled: Yes\nPort: 7890" against
  // "7890" is true.
  return enabled != QLatin1String("No") && portValue != values.constEnd() && *portValue == port;
}

QList<QStringList> setCommands(const QString &service, const QString &port, const QString &socksPort) {
  // Addresses first, then the bypass list, then the three states. The chain stops at the first
  // failure, so no state is turned on before its host and port are set.
  return {
      {QStringLiteral("-setwebproxy"), service, kHost, port},
      {QStringLiteral("-setsecurewebproxy"), service, kHost, port},
      {QStringLiteral("-setsocksfirewallproxy"), service, kHost, socksPort},
      QStringList{QStringLiteral("-setproxybypassdomains"), service} + macBypassDomains(),
      {QStringLiteral("-setwebproxystate"), service, QStringLiteral("on")},
      {QStringLiteral("-setsecurewebproxystate"), service, QStringLiteral("on")},
      {QStringLiteral("-setsocksfirewallproxystate"), service, QStringLiteral("on")},
  };
}

QList<QStringList> clearCommands(const QString &service) {
  const QString zero = QStringLiteral("0");
  return {
      {QStringLiteral("-setwebproxy"), service, kHost, zero},
      {QStringLiteral("-setsecurewebproxy"), service, kHost, zero},
      {QStringLiteral("-setsocksfirewallproxy"), service, kHost, zero},
      {QStringLiteral("-setwebproxystate"), service, QStringLiteral("off")},
      {QStringLiteral("-setsecurewebproxystate"), service, QStringLiteral("off")},
      {QStringLiteral("-setsocksfirewallproxystate"), service, QStringLiteral("off")},
  };
}

QList<QStringList> wifiStateOffCommands() {
  const QString wifi = QString::fromLatin1(kWifi);
  return {
      {QStringLiteral("-setwebproxystate"), wifi, QStringLiteral("off")},
      {QStringLiteral("-setsecurewebproxystate"), wifi, QStringLiteral("off")},
      {QStringLiteral("-setsocksfirewallproxystate"), wifi, QStringLiteral("off")},
  };
}

namespace {

// The deadline in seconds, as sleep(1) takes it.
QString seconds(std::chrono::milliseconds duration) {
  const qint64 ms = duration.count();
  // Milliseconds as seconds with three decimals: 10000 gives "10.000", 1500 gives "1.500", 5 gives
  // "0.005".
  return QStringLiteral("%1.%2").arg(ms / 1000).arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// `bounded <go on> <command...>` runs the command beside a watchdog that
// kills it at the deadline; such a command yields 137 (killed), or 0 when
// the chain goes on after it. Its own status otherwise.
QString boundedFunction() {
  // The command runs in the background while a second background job sleeps, then sends it kill
  // -9. wait takes the command's status, the watchdog is then killed, and 137 becomes 0 only when
  // the first argument is 1.
  return QStringLiteral(
             "bounded() { g=$1; shift; \"$@\" & c=$!; { sleep %1; kill -9 $c; } 2>/dev/null & w=$!; "
             "wait $c; r=$?; kill $w 2>/dev/null; if [ $r = 137 ] && [ $g = 1 ]; then r=0; fi; return $r; }; ")
      .arg(seconds(ProcessRunner::callDeadline()));
}

}  // namespace

QString chainLine(const QList<QStringList> &commands, AfterDeadline afterDeadline) {
  // The flag in front of each command is 1 for goOn and 0 for stop; bounded reads it as its first
  // argument.
  const QString call =
      QStringLiteral("bounded ") + (afterDeadline == AfterDeadline::goOn ? QStringLiteral("1 ") : QStringLiteral("0 "));
  QStringList parts;
  for (const QStringList &arguments : commands) {
    parts << call + ProcessRunner::commandLine(QString::fromLatin1(kNetworkSetup), arguments);
  }
  return boundedFunction() + parts.join(QStringLiteral(" && "));
}

QString windowsPath(const QString &path) { return QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')); }

namespace {
QString helper(const QString &home, const char *name) {
  return windowsPath(home) + QLatin1Char('\\') + QLatin1String(name);
}
}  // namespace

QString windowsSetCommand(const QString &home, const QString &port) {
  return helper(home, kSetHelper) + QStringLiteral(" global 127.0.0.1:") + port + QLatin1Char(' ') +
         windowsBypassList();
}

QStringList windowsClearCommands(const QString &home) {
  const QString exe = helper(home, kSetHelper);
  return {exe + QStringLiteral(" global 127.0.0.1:80"), exe + QStringLiteral(" off")};
}

QString windowsQueryCommand(const QString &home) { return helper(home, kQueryHelper) + QStringLiteral(" show"); }

bool windowsProxyPointsAt(const QString &output, const QString &port) {
  if (!output.contains(QLatin1Char(':'))) return false;
  return output.split(QLatin1Char(':')).at(1).trimmed() == port;
}

}  // namespace system_proxy

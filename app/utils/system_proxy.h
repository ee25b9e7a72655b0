#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

// The pure half of the system proxy settings: what `networksetup` prints and
// what it is told, and the texts of the Windows helpers. Running the commands
// is ClashUtils' affair.
namespace system_proxy {

inline constexpr char kProxyHost[] = "127.0.0.1";
inline constexpr char kNetworkSetup[] = "networksetup";
inline constexpr char kWifi[] = "Wi-Fi";
// The Windows helpers in the core home: the one that sets and clears, the
// one that reports.
inline constexpr char kSetHelper[] = "sysproxy64.exe";
inline constexpr char kQueryHelper[] = "sysproxy_lan.exe";

// The seven macOS bypass entries, in order; the last is the time-stamp server
// (a setting).
QStringList macBypassDomains();
// The Windows bypass list as one ";"-joined text.
QString windowsBypassList();

// The most services a listing may name and the longest name it may hold: a
// tool that lists more (say, one service per line of a flood) would have a
// command chain started for each.
inline constexpr qsizetype kMaxServices = 64;
inline constexpr qsizetype kMaxServiceNameLength = 256;

// A listing beyond those bounds: refused as a whole, like a failed listing.
class ListingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The services of `networksetup -listallnetworkservices`: nullopt for an empty
// output; otherwise every non-empty line after the header, whole and
// untrimmed, in order (none for a header alone). Throws ListingError for more
// than kMaxServices services or a name longer than kMaxServiceNameLength.
std::optional<QStringList> parseServiceListing(const QString &output);

// "Key: value" lines: each line that is not empty and holds ":" gives its first
// piece as key and second piece as value, both trimmed; a later key wins.
QMap<QString, QString> parseKeyValues(const QString &output);

// Whether a `-getsecurewebproxy` output points at `port`: "Enabled" (taken as
// "Yes" when absent) is not "No" and "Port" equals `port`.
bool secureWebProxyPointsAt(const QString &output, const QString &port);

// Argument lists of `networksetup` commands for one service.
QList<QStringList> setCommands(const QString &service, const QString &port, const QString &socksPort);
QList<QStringList> clearCommands(const QString &service);
// The Wi-Fi clear fallback: the three state-off commands only.
QList<QStringList> wifiStateOffCommands();

// What a chain does after a command that it had to kill at the command's
// deadline: the set chain stops there, as after any failure (no proxy is
// turned on over half-made settings); the clear chain goes on, so that a
// hung reset of a server still lets the proxies be turned off.
enum class AfterDeadline { stop, goOn };

// One shell line that runs the commands of `networksetup` in order, each only
// when the one before succeeded; every argument quoted. Each command gets
// ProcessRunner::callDeadline(), past which the line kills it.
QString chainLine(const QList<QStringList> &commands, AfterDeadline afterDeadline = AfterDeadline::stop);

// Texts for the Windows host (nothing quoted); `home` with Windows separators.
QString windowsPath(const QString &path);
QString windowsSetCommand(const QString &home, const QString &port);
QStringList windowsClearCommands(const QString &home);
QString windowsQueryCommand(const QString &home);
// Whether the "show" output's second ":"-separated piece, trimmed, is `port`.
bool windowsProxyPointsAt(const QString &output, const QString &port);

}  // namespace system_proxy

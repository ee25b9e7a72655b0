/*
 * Checks the system_proxy helpers behind the macOS and Windows roads: reading networksetup's
 * service listing and proxy query, building the networksetup commands and the shell line that
 * chains them under a watchdog, building and reading the Windows helper commands, and decoding GBK
 * output. Most tests are case tables, each run under SCOPED_TRACE so a failure names its case.
 */
#include "utils/gbk.h"
#include "utils/system_proxy.h"

#include <gtest/gtest.h>

#include <optional>

namespace sp = system_proxy;

namespace {

// networksetup's first line. The cases show the parser drops the first line whatever it says, even
// a blank one, and reads only what follows.
const QString kHeader = QStringLiteral("An asterisk (*) denotes that a network service is disabled.\n");

TEST(ServiceListing, HeaderIsDroppedAndEveryOtherNonEmptyLineIsAServiceAsItStands) {
  const struct {
    const char *name;
    QString output;
    // nullopt means no listing at all (empty output). An empty list instead means a header with no
    // services.
    std::optional<QStringList> services;
  } cases[] = {
      {"no output at all", QString(), std::nullopt},
      {"header only", kHeader, QStringList{}},
      {"header without a line feed", kHeader.trimmed(), QStringList{}},
      {"services in order", kHeader + "Wi-Fi\nUSB 10/100/1000 LAN\nThunderbolt Bridge\n",
       QStringList{"Wi-Fi", "USB 10/100/1000 LAN", "Thunderbolt Bridge"}},
      {"empty lines skipped", kHeader + "\nWi-Fi\n\n\nEthernet", QStringList{"Wi-Fi", "Ethernet"}},
      {"untrimmed, disabled mark kept", kHeader + " Wi-Fi \n*Bluetooth PAN\n",
       QStringList{" Wi-Fi ", "*Bluetooth PAN"}},
      {"a blank first line is the header", QStringLiteral("\nWi-Fi\n"), QStringList{"Wi-Fi"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sp::parseServiceListing(c.output), c.services);
  }
}

TEST(ServiceListing, MoreServicesOrALongerNameThanItMayHoldIsRefusedWhole) {
  QString full = kHeader;
  // Exactly kMaxServices names, "Service 1" up to "Service N", are still accepted. One more line
  // throws ListingError rather than being cut off.
  for (int i = 1; i <= sp::kMaxServices; ++i) full += QStringLiteral("Service %1\n").arg(i);
  EXPECT_EQ(sp::parseServiceListing(full)->size(), sp::kMaxServices);
  EXPECT_THROW(sp::parseServiceListing(full + QStringLiteral("One more\n")), sp::ListingError);
  // Empty lines do not count.
  EXPECT_EQ(sp::parseServiceListing(full + QStringLiteral("\n\n"))->size(), sp::kMaxServices);

  // A name of exactly kMaxServiceNameLength passes and one character more throws, so the limit is
  // inclusive.
  const QString longest(sp::kMaxServiceNameLength, QLatin1Char('n'));
  EXPECT_EQ(sp::parseServiceListing(kHeader + longest), QStringList{longest});
  EXPECT_THROW(sp::parseServiceListing(kHeader + longest + QLatin1Char('n')), sp::ListingError);
}

// The query passes unless Enabled is exactly "No", so "no" and a missing line both pass. It also
// needs a Port equal to the port. Keys are case-sensitive, so "enabled" and "port" count as
// absent.
TEST(SecureWebProxyQuery, PassesWhenEnabledIsNotNoAndPortIsThePort) {
  const struct {
    const char *name;
    QString output;
    bool passes;
  } cases[] = {
      {"enabled, right port", "Enabled: Yes\nServer: 127.0.0.1\nPort: 11086\nAuthenticated Proxy Enabled: 0\n", true},
      {"disabled, right port", "Enabled: No\nServer: 127.0.0.1\nPort: 11086\nAuthenticated Proxy Enabled: 0\n", false},
      {"no Enabled line", "Server: 127.0.0.1\nPort: 11086\n", true},
      {"no Port line", "Enabled: Yes\nServer: 127.0.0.1\n", false},
      {"other port", "Enabled: Yes\nServer: 127.0.0.1\nPort: 8080\n", false},
      {"values trimmed", "  Enabled :  Yes \n Port :\t11086  \n", true},
      {"later key wins", "Port: 11086\nEnabled: Yes\nPort: 8080\n", false},
      {"later Enabled wins", "Enabled: No\nEnabled: Yes\nPort: 11086\n", true},
      {"second piece only", "Enabled: Yes\nPort: 11086:9\n", true},
      {"letter case counts for No", "Enabled: no\nPort: 11086\n", true},
      {"letter case counts for keys", "enabled: No\nport: 11086\n", false},
      {"lines without colon ignored", "garbage\nEnabled: Yes\nPort: 11086\n", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sp::secureWebProxyPointsAt(c.output, QStringLiteral("11086")), c.passes);
  }
  // A value is split at colons and only the second piece is kept, so "a:b:c" gives "a". With
  // duplicate keys, the later line wins.
  EXPECT_EQ(sp::parseKeyValues(QStringLiteral("Server: a:b:c\n")).value(QStringLiteral("Server")), QStringLiteral("a"));
}

// Set fills in all three proxy addresses and the bypass list before switching any state on. Clear
// zeroes the ports, then switches them off, and sends no bypass command.
TEST(NetworkSetupCommands, SetAndClearChainsInTheirOrder) {
  const QString s = QStringLiteral("USB 10/100 LAN");
  const QList<QStringList> set{
      {"-setwebproxy", s, "127.0.0.1", "11086"},
      {"-setsecurewebproxy", s, "127.0.0.1", "11086"},
      {"-setsocksfirewallproxy", s, "127.0.0.1", "11080"},
      {"-setproxybypassdomains", s, "192.168.0.0/16", "10.0.0.0/8", "172.16.0.0/12", "127.0.0.1", "localhost",
       "*.local", "timestamp.apple.com"},
      {"-setwebproxystate", s, "on"},
      {"-setsecurewebproxystate", s, "on"},
      {"-setsocksfirewallproxystate", s, "on"},
  };
  EXPECT_EQ(sp::setCommands(s, QStringLiteral("11086"), QStringLiteral("11080")), set);
  const QList<QStringList> clear{
      {"-setwebproxy", s, "127.0.0.1", "0"},           {"-setsecurewebproxy", s, "127.0.0.1", "0"},
      {"-setsocksfirewallproxy", s, "127.0.0.1", "0"}, {"-setwebproxystate", s, "off"},
      {"-setsecurewebproxystate", s, "off"},           {"-setsocksfirewallproxystate", s, "off"},
  };
  EXPECT_EQ(sp::clearCommands(s), clear);
  // Each command runs beside a watchdog that kills it at the deadline; the
  // flag says whether the chain goes on after such a command.
  const QString bounded = QStringLiteral(
      "bounded() { g=$1; shift; \"$@\" & c=$!; { sleep 10.000; kill -9 $c; } 2>/dev/null & w=$!; "
      "wait $c; r=$?; kill $w 2>/dev/null; if [ $r = 137 ] && [ $g = 1 ]; then r=0; fi; return $r; }; ");
  // Each word is single-quoted and an inner quote becomes '\'' (close, escaped quote, reopen), so
  // a name with spaces or quotes reaches networksetup as one argument. The && between commands
  // stops the chain at the first failure.
  EXPECT_EQ(sp::chainLine({{"-a", "it's"}, {"-b"}}),
            bounded + QStringLiteral("bounded 0 'networksetup' '-a' 'it'\\''s' && bounded 0 'networksetup' '-b'"));
  // goOn passes flag 1. A command killed by the watchdog exits 137 (128 plus signal 9), and
  // bounded turns that into 0 only under flag 1, so the chain continues. Under the default flag 0,
  // a kill stops the chain.
  EXPECT_EQ(sp::chainLine({{"-a"}, {"-b"}}, sp::AfterDeadline::goOn),
            bounded + QStringLiteral("bounded 1 'networksetup' '-a' && bounded 1 'networksetup' '-b'"));
}

TEST(WindowsCommands, TextsForTheHelpers) {
  const QString home = QStringLiteral("C:/Users/me/AppData/Local/Temp/tamsik");
  EXPECT_EQ(sp::windowsSetCommand(home, QStringLiteral("11086")),
            QStringLiteral("C:\\Users\\me\\AppData\\Local\\Temp\\tamsik\\sysproxy64.exe global 127.0.0.1:11086 "
                           "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;"
                           "172.23.*;172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;"
                           "192.168.*"));
  EXPECT_EQ(sp::windowsClearCommands(home),
            (QStringList{"C:\\Users\\me\\AppData\\Local\\Temp\\tamsik\\sysproxy64.exe global 127.0.0.1:80",
                         "C:\\Users\\me\\AppData\\Local\\Temp\\tamsik\\sysproxy64.exe off"}));
  EXPECT_EQ(sp::windowsQueryCommand(home),
            QStringLiteral("C:\\Users\\me\\AppData\\Local\\Temp\\tamsik\\sysproxy_lan.exe show"));
}

// The output is split at colons and the trimmed second piece is compared with the port. So a
// trailing CRLF or extra spaces still pass and a third piece is ignored, while empty output, no
// colon or an empty second piece fail.
TEST(WindowsCommands, QueryOutputPointsAtThePortByItsSecondPiece) {
  const struct {
    QString output;
    bool passes;
  } cases[] = {
      {"127.0.0.1:11086", true}, {"127.0.0.1:11086\r\n", true}, {" proxy : 11086 : extra", true},
      {"127.0.0.1:8080", false}, {"no colon at all", false},    {"", false},
      {"127.0.0.1:", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.output.toStdString());
    EXPECT_EQ(sp::windowsProxyPointsAt(c.output, QStringLiteral("11086")), c.passes);
  }
}

TEST(Gbk, DecodesTheHostsOutput) {
  // "映像名称" (image name) and "中文" in GBK, then plain ASCII.
  EXPECT_EQ(gbk::decode(QByteArray::fromHex("d3b3cff1c3fbb3c6")), QStringLiteral("映像名称"));
  EXPECT_EQ(gbk::decode(QByteArray::fromHex("d6d0cec4") + " quelloryfw.exe"), QStringLiteral("中文 quelloryfw.exe"));
  EXPECT_EQ(gbk::decode(QByteArray()), QString());
}

}  // namespace

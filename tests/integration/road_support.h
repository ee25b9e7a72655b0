#pragma once

// What the suites of the main button's roads share: the stand-in
// networksetup's services and how to read every proxy they carry.

#include <testutils/testutils.h>

#include <QString>
#include <QStringList>

namespace road_test {

inline const QString kDemoToken = QStringLiteral("demo-token-0001");
inline const QStringList kServices{QStringLiteral("Wi-Fi"), QStringLiteral("Ethernet")};

// One proxy of one service as the stand-in networksetup reports it:
// "on:<port>" or "off".
inline QString proxyOf(const char *command, const QString &service) {
  const testutils::ProcessResult r =
      testutils::runProcess(QStringLiteral("networksetup"), {QString::fromLatin1(command), service});
  const QString out = QString::fromUtf8(r.out);
  if (!out.contains(QLatin1String("Enabled: Yes"))) return QStringLiteral("off");
  for (const QString &line : out.split(QLatin1Char('\n')))
    if (line.startsWith(QLatin1String("Port: "))) return QStringLiteral("on:") + line.mid(6);
  return QStringLiteral("on:?");
}

// Every service's web, secure web and SOCKS proxy, one text per service and
// kind.
inline QStringList proxies() {
  QStringList all;
  for (const QString &service : kServices)
    for (const char *command : {"-getwebproxy", "-getsecurewebproxy", "-getsocksfirewallproxy"})
      all << service + QLatin1Char(' ') + QString::fromLatin1(command) + QLatin1Char('=') + proxyOf(command, service);
  return all;
}

inline QStringList expectedProxies(const QString &web, const QString &socks) {
  QStringList all;
  for (const QString &service : kServices) {
    all << service + QStringLiteral(" -getwebproxy=") + web;
    all << service + QStringLiteral(" -getsecurewebproxy=") + web;
    all << service + QStringLiteral(" -getsocksfirewallproxy=") + socks;
  }
  return all;
}

}  // namespace road_test

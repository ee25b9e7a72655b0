#include "core_sandbox.h"

#include "processes.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace testutils {

CoreSandbox::CoreSandbox(QString assetsDir) {
  // Both folders are made under the outer temporary directory first.
  if (!_tmp.isValid() || !_work.isValid()) throw std::runtime_error("cannot create the sandbox folders");
  set("TMPDIR", _tmp.path());
  set("PATH", toolsDir() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
  set("TAMSIK_ASSETS_DIR", assetsDir);
  set("NETWORKSETUP_STATE", _work.path() + QStringLiteral("/networksetup-state.json"));
  set("NETWORKSETUP_LOG", _work.path() + QStringLiteral("/networksetup.log"));
  set("NETWORKSETUP_SERVICES", QStringLiteral("Wi-Fi"));
  set("NETWORKSETUP_EMPTY_LISTING", QStringLiteral("0"));
}

CoreSandbox::~CoreSandbox() {
  killProcessesOf(core());
  // Environment back first, in reverse order, then the folders go.
  while (!_env.empty()) _env.pop_back();
}

QString CoreSandbox::defaultAssetsDir() { return QStringLiteral(TAMSIK_TEST_CORE_ASSETS_DIR); }

QString CoreSandbox::toolsDir() { return QStringLiteral(TAMSIK_TEST_TOOLS_DIR); }

void CoreSandbox::set(const char *name, const QString &value) {
  _env.push_back(std::make_unique<ScopedEnv>(name, value));
}

void CoreSandbox::setServices(const QStringList &lines) { set("NETWORKSETUP_SERVICES", lines.join(QLatin1Char('\n'))); }

void CoreSandbox::setEmptyListing(bool empty) {
  set("NETWORKSETUP_EMPTY_LISTING", empty ? QStringLiteral("1") : QStringLiteral("0"));
}

void CoreSandbox::hideNetworkSetup() { set("PATH", QStringLiteral("/usr/bin:/bin")); }

QList<QStringList> CoreSandbox::invocations() const {
  QList<QStringList> out;
  const QByteArray log = readFile(_work.path() + QStringLiteral("/networksetup.log"));
  for (const QByteArray &line : log.split('\n')) {
    if (line.isEmpty()) continue;
    QStringList arguments;
    for (const QJsonValue &value : QJsonDocument::fromJson(line).array()) arguments << value.toString();
    out << arguments;
  }
  return out;
}

bool CoreSandbox::waitForInvocations(qsizetype count) const {
  return waitUntil([&] { return invocations().size() >= count; });
}

void CoreSandbox::clearInvocations() const { QFile::remove(_work.path() + QStringLiteral("/networksetup.log")); }

qsizetype CoreSandbox::runningCores() const { return processesOf(core()).size(); }

}  // namespace testutils

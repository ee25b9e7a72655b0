/*
 * Sets up a private environment for a test that runs the core: two temporary folders, plus
 * environment variables that point PATH, TMPDIR, the assets folder and the networksetup state and
 * log at them. Each set call pushes a ScopedEnv, so a later setting of the same variable stacks on
 * top of the earlier one. The stack is undone in reverse when the sandbox goes. Recorded
 * networksetup calls are read back from the log file, one JSON array of arguments per line.
 */
#include "core_sandbox.h"

#include "processes.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace testutils {

// toolsDir goes in front of PATH so the networksetup there is found before any other;
// hideNetworkSetup later sets PATH to /usr/bin:/bin, which drops it again.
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
  // Pops from the back because a vector does not fix the order in which it destroys its elements,
  // and each ScopedEnv must restore what the one before it set. After setServices, for example,
  // the later entry restores "Wi-Fi" and then the first one restores the test's own value.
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
  // A line that is not a JSON array gives an empty argument list, which still counts as one
  // invocation.
  for (const QByteArray &line : log.split('\n')) {
    if (line.isEmpty()) continue;
    QStringList arguments;
    for (const QJsonValue &value : QJsonDocument::fromJson(line).array()) arguments << value.toString();
    out << arguments;
  }
  return out;
}

QList<QStringList> CoreSandbox::naming(const QList<QStringList> &invocations, const QString &service) {
  QList<QStringList> out;
  for (const QStringList &arguments : invocations) {
    // The service is the entry at index 1, right after the command: ["-getwebproxy", "Wi-Fi"] is
    // kept for "Wi-Fi".
    if (arguments.value(1) == service) out << arguments;
  }
  return out;
}

bool CoreSandbox::waitForInvocations(qsizetype count) const {
  // Re-reads the whole log on each poll.
  return waitUntil([&] { return invocations().size() >= count; });
}

// With the log file gone, invocations finds no lines until networksetup writes again.
void CoreSandbox::clearInvocations() const { QFile::remove(_work.path() + QStringLiteral("/networksetup.log")); }

QStringList CoreSandbox::killStrayCores() {
  // "[q]" keeps these command lines themselves from matching.
  const QString matching = QStringLiteral("ps -eo pid=,args= | grep '[q]uelloryfw'");
  // awk keeps only the process id column, and xargs -r runs no kill when nothing matched.
  runProcess(QStringLiteral("/bin/sh"),
             {QStringLiteral("-c"), matching + QStringLiteral(" | awk '{print $1}' | xargs -r kill -9")});
  // Killed processes may linger as zombies for a moment; those have no
  // command line any more.
  QStringList left;
  // Polls the listing until it is empty; if waitUntil gives up, the last listing is what gets
  // returned.
  waitUntil([&] {
    left = QString::fromLocal8Bit(runProcess(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), matching}).out)
               .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return left.isEmpty();
  });
  return left;
}

qsizetype CoreSandbox::runningCores() const { return processesOf(core()).size(); }

}  // namespace testutils

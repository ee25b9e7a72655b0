/*
 * Shared helpers for the suites: event-loop waits bounded in time, an environment variable tied to
 * an object's life, readers of files and /proc, child-process runners, and TestPlatform, which
 * gives a test its own engine and preferences plug-in over a private data folder. The waits make
 * progress only for work driven by this thread's event loop, since they run it themselves.
 */
#include "testutils.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>

namespace testutils {

void processEventsFor(std::chrono::milliseconds duration) {
  QDeadlineTimer deadline(duration);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout) {
  QDeadlineTimer deadline(timeout);
  // The condition is tested before the deadline, so one that already holds returns true even with
  // a zero timeout; after that it is tested once per batch of up to 10 ms of events.
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

ScopedEnv::ScopedEnv(const char *name, const QString &value) : _name(name) {
  // An unset variable leaves _old empty, so the destructor removes the variable instead of leaving
  // it set to an empty value.
  if (qEnvironmentVariableIsSet(name)) _old = qgetenv(name);
  qputenv(name, value.toUtf8());
}

ScopedEnv::~ScopedEnv() {
  if (_old)
    qputenv(_name.constData(), *_old);
  else
    qunsetenv(_name.constData());
}

unsigned modeOf(const QString &path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  // Keeps the permission, setuid, setgid and sticky bits: a regular file with mode 0100600 gives
  // 0600.
  return st.st_mode & 07777;
}

QByteArray readFile(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

qint64 statusKiB(const char *field, qint64 pid) {
  const QString path = pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status");
  // /proc files report no size: read them as a sequence.
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray prefix = QByteArray(field) + ':';
  // A line "VmRSS:   12345 kB" gives 12345: the text after the colon, trimmed, up to its first
  // space.
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
  return -1;
}

qint64 residentKiB(qint64 pid) { return statusKiB("VmRSS", pid); }

void writeFile(const QString &path, const QByteArray &data) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw std::runtime_error("cannot write " + path.toStdString());
  f.write(data);
}

void tieToTestProcess(QProcess &process) {
  process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

ProcessResult runProcess(const QString &program, const QStringList &args, const QByteArray &input) {
  QProcess p;
  p.start(program, args);
  ProcessResult r;
  if (!p.waitForStarted(10000)) return r;
  if (!input.isEmpty()) p.write(input);
  p.closeWriteChannel();
  p.waitForFinished(60000);
  // A crash gives -1, as does a program that never started, so exitCode alone does not tell the
  // two apart.
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  return r;
}

}  // namespace testutils

#include <engine/engine.h>
#include <plugins/paths/platform/app_data_dir.h>
#include <plugins/preferences/platform/preferences_plugin.h>
#include <plugins/preferences/shared_preferences.h>

namespace testutils {

TestPlatform::TestPlatform() {
  // The variable is set before anything else is made, so what is created after it finds it already
  // pointing at the private folder.
  _dataDirEnv = std::make_unique<ScopedEnv>(plugins::kDataDirEnv, _dir.path());
  plugins::SharedPreferences::resetForTesting();
  _engine = std::make_unique<engine::Engine>();
  engine::Engine::setInstance(_engine.get());
  registerPreferences();
}

TestPlatform::~TestPlatform() {
  plugins::SharedPreferences::resetForTesting();
  // After this body the members go in reverse order of declaration: the plug-in, then the engine,
  // then the variable is restored, and last the folder is removed.
  engine::Engine::setInstance(nullptr);
}

QString TestPlatform::preferencesFile() const { return plugins::PreferencesPlugin::defaultFilePath(); }

void TestPlatform::registerPreferences() {
  _preferences = plugins::PreferencesPlugin::registerWith(
      _engine->registrarForPlugin(QString::fromLatin1(plugins::kPreferencesPluginKey)));
}

}  // namespace testutils

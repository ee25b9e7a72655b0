/*
 * Runs the core binary for one test with a YAML configuration written into a private temporary
 * home. The constructor puts a Country.mmdb file in that home. start() chooses three ports, writes
 * the configuration, launches the binary with -d and -f, and reads its merged output until the
 * controller announces itself or the process ends. _output gathers what the process printed, and
 * kill() adds whatever was still unread before dropping the process, so error() and output() can
 * show the core's messages after it ended. The destructor calls kill().
 */
#include "stand_in_core.h"

#include "scripted_http_server.h"
#include "testutils.h"

#include <QDir>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace testutils {

StandInCore::StandInCore(Options options) : _options(std::move(options)) {
  // The core stops its start when this file is missing, so every home has one before the first
  // start.
  writeFile(QDir(_home.path()).filePath(QStringLiteral("Country.mmdb")), "placeholder\n");
}

StandInCore::~StandInCore() { kill(); }

QString StandInCore::binary() { return QStringLiteral(TAMSIK_CORE_BIN); }

QString StandInCore::configPath() const { return QDir(_home.path()).filePath(QStringLiteral("clashConfig.yaml")); }

QString StandInCore::controllerUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_controllerPort); }

QByteArray StandInCore::output() const { return _output + (_process ? _process->readAll() : QByteArray()); }

bool StandInCore::isRunning() const { return _process && _process->state() == QProcess::Running; }

bool StandInCore::start() {
  // A port free a moment ago can be taken by a parallel test before the core
  // binds it; the core then exits with a message and the next try takes
  // other ports.
  for (int attempt = 0; attempt < 3; ++attempt) {
    kill();
    _httpPort = freePort();
    _socksPort = freePort();
    _controllerPort = freePort();
    // freePort() may hand out the same port twice; such a try starts over and uses up one of the
    // three attempts.
    if (_httpPort == _socksPort || _socksPort == _controllerPort || _httpPort == _controllerPort) continue;
    QByteArray config = "port: " + QByteArray::number(_httpPort) + "\nsocks-port: " + QByteArray::number(_socksPort) +
                        "\nexternal-controller: 127.0.0.1:" + QByteArray::number(_controllerPort) +
                        "\nlog-level: " + _logLevel + "\n";
    if (!_options.secret.isEmpty()) config += "secret: \"" + _options.secret.toUtf8() + "\"\n";
    config += _options.extraYaml;
    writeFile(configPath(), config);

    _output.clear();
    _process = std::make_unique<QProcess>();
    _process->setProcessChannelMode(QProcess::MergedChannels);
    tieToTestProcess(*_process);
    if (!_environment.isEmpty()) {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      // Splits at the first '=' only, so "A=b=c" sets A to "b=c"; an entry without '=' sets an
      // empty value.
      for (const QString &entry : _environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
      _process->setProcessEnvironment(env);
    }
    if (const int limit = _maxDescriptors; limit > 0) {
      // This modifier takes the place of the one tieToTestProcess set, so it repeats the
      // parent-death signal; the soft and hard descriptor limits both get the value.
      _process->setChildProcessModifier([limit] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const struct rlimit r { rlim_t(limit), rlim_t(limit) };
        ::setrlimit(RLIMIT_NOFILE, &r);
      });
    }
    _process->start(binary(), {QStringLiteral("-d"), homeDir(), QStringLiteral("-f"), configPath()});
    if (!_process->waitForStarted(10000)) {
      _error = QStringLiteral("cannot start %1: %2").arg(binary(), _process->errorString());
      return false;
    }
    const bool ready = waitUntil([this] {
      _output += _process->readAll();
      return _output.contains("RESTful API listening") || _process->state() != QProcess::Running;
    });
    if (ready && _process->state() == QProcess::Running) return true;
    _output += _process->readAll();
    _error = QString::fromUtf8(_output);
    // Only a core that reported "cannot start" (a listener that could not bind) is tried again
    // with fresh ports; any other end returns at once with the core's output in error().
    if (!_output.contains("cannot start")) return false;
  }
  return false;
}

void StandInCore::kill() {
  if (!_process) return;
  if (_process->state() != QProcess::NotRunning) {
    _process->kill();
    _process->waitForFinished(10000);
  }
  _output += _process->readAll();
  _process.reset();
}

}  // namespace testutils

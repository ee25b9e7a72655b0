// Start-up time, first painted frame and idle memory of tamsikdesktop next to
// two references started in the same run, one after the other: a bare Qt
// Widgets window of the same size (bench/bare_window.cpp), and a fair
// baseline (bench/fair_baseline.cpp: the three Work Sans faces in labels,
// Qt Network, WebSockets and Svg linked, one TLS request through a
// QNetworkAccessManager and an open QWebSocket against local servers that
// this bench runs, a tray icon with its menu).
//
//   launcher_bench [--app-library PATH] [--runs N] [--idle-ms MS]
//                  [--connected-pid PID]
//
// The launcher is measured with the test app (tests/launcher), which shows
// the window at once and nothing else, and with the real App (--app-library
// replaces it), whose window-ready hook shows the window while the splash
// waits.
// Shown: from the program's start to its window first shown (the launcher
// says so on standard error under TAMSIK_REPORT_WINDOW_SHOWN), so the
// splash's fixed wait is not in it. First frame: to the end of the window's
// first painted frame (App says so under TAMSIK_REPORT_FIRST_FRAME; the
// references always do).
// Memory: the resident set (VmRSS) after MS ms idle once shown (the fair
// baseline: once its request came back and its socket is open); the
// default lies past the splash, so the real App sits on its main screen by
// then.
// --connected-pid: the resident set of that running client is measured in
// each run instead (bench/connected_bench passes the connected client); the
// App started here is then stopped at its first frame, long before its
// main screen would look at the proxy core.
// Medians of N runs with their min-max. The platform is $QT_QPA_PLATFORM,
// offscreen when unset.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace {

double residentMb(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  return 0;
}

QString loadAverage() {
  QFile file(QStringLiteral("/proc/loadavg"));
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
  return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

void spin(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

// The fair baseline's peers on 127.0.0.1: a TLS server answering every
// request with a short page (its certificate made here with openssl), and
// a WebSocket server that keeps what connects open.
class Servers {
 public:
  bool start() {
    const QString key = _dir.filePath(QStringLiteral("key.pem"));
    const QString cert = _dir.filePath(QStringLiteral("cert.pem"));
    QStringList args = QStringLiteral(
                           "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                           "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1")
                           .split(QLatin1Char(' '));
    args << QStringLiteral("-keyout") << key << QStringLiteral("-out") << cert;
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), args);
    if (!openssl.waitForFinished() || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
      return false;
    QFile keyFile(key), certFile(cert);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly)) return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(QSslCertificate::fromDevice(&certFile));
    configuration.setPrivateKey(QSslKey(&keyFile, QSsl::Ec));
    _tls.setSslConfiguration(configuration);
    QObject::connect(&_tls, &QSslServer::pendingConnectionAvailable, &_tls, [this] {
      while (auto *socket = qobject_cast<QSslSocket *>(_tls.nextPendingConnection())) {
        socket->setParent(&_tls);
        QObject::connect(socket, &QSslSocket::readyRead, socket, [socket] {
          if (!socket->readAll().contains("\r\n\r\n")) return;
          socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok");
        });
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    QObject::connect(&_ws, &QWebSocketServer::newConnection, &_ws, [this] {
      while (QWebSocket *socket = _ws.nextPendingConnection()) {
        socket->setParent(&_ws);
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    return _tls.listen(QHostAddress::LocalHost, 0) && _ws.listen(QHostAddress::LocalHost, 0);
  }
  QString tlsUrl() const { return QStringLiteral("https://127.0.0.1:%1/").arg(_tls.serverPort()); }
  QString wsUrl() const { return QStringLiteral("ws://127.0.0.1:%1/").arg(_ws.serverPort()); }

 private:
  QTemporaryDir _dir;
  QSslServer _tls;
  QWebSocketServer _ws{QStringLiteral("bench"), QWebSocketServer::NonSecureMode};
};

struct Sample {
  double shownMs = 0;
  std::optional<double> firstFrameMs;
  std::optional<double> rssMb;
};

struct Row {
  const char *name;
  QString program;
  QStringList args;
  QProcessEnvironment env;
  bool reportsFirstFrame = true;
  bool waitsUntilReady = false;      // the fair baseline's "baseline ready"
  bool startOnly = false;            // stopped at its first frame, no memory
  std::optional<qint64> runningPid;  // a running client: its memory only
  std::vector<double> shown, firstFrame, rss;

  Row(const char *name, QString program, QStringList args, QProcessEnvironment env)
      : name(name), program(std::move(program)), args(std::move(args)), env(std::move(env)) {}
};

std::optional<Sample> measure(const Row &row, int idleMs) {
  if (row.runningPid) {
    spin(idleMs);
    const double rss = residentMb(*row.runningPid);
    if (rss <= 0) {
      std::fprintf(stderr, "process %lld is gone\n", *row.runningPid);
      return std::nullopt;
    }
    return Sample{0, std::nullopt, rss};
  }
  QProcess process;
  process.setProcessEnvironment(row.env);
  QByteArray err;
  QElapsedTimer clock;
  std::optional<double> shown, painted;
  bool ready = !row.waitsUntilReady, failed = false;
  QObject::connect(&process, &QProcess::readyReadStandardError, &process, [&] {
    err += process.readAllStandardError();
    const double now = double(clock.nsecsElapsed()) / 1e6;
    if (!shown && err.contains("tamsik: window shown")) shown = now;
    if (!painted && err.contains("tamsik: first frame painted")) painted = now;
    if (!ready && err.contains("tamsik: baseline ready")) ready = true;
    if (err.contains("tamsik: baseline failed")) failed = true;
  });
  clock.start();
  process.start(row.program, row.args);
  if (!process.waitForStarted(10000)) return std::nullopt;
  const auto complete = [&] { return shown && (painted || !row.reportsFirstFrame) && ready; };
  QElapsedTimer limit;
  limit.start();
  while (!complete() && !failed && limit.elapsed() < 20000 && process.state() == QProcess::Running)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  std::optional<Sample> sample;
  if (complete()) {
    sample = Sample{*shown, painted, std::nullopt};
    if (!row.startOnly) {
      spin(idleMs);
      sample->rssMb = residentMb(process.processId());
    }
  } else {
    std::fprintf(stderr, "%s did not come up:\n%s\n", row.name, err.constData());
  }
  process.kill();
  process.waitForFinished(10000);
  return sample;
}

struct Spread {
  double median = 0, min = 0, max = 0;
  bool any = false;
};

Spread spread(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back(), true};
}

QString cell(const Spread &s) {
  if (!s.any) return QStringLiteral("-");
  return QStringLiteral("%1 [%2-%3]").arg(s.median, 0, 'f', 1).arg(s.min, 0, 'f', 1).arg(s.max, 0, 'f', 1);
}

QString ratio(const Spread &value, const Spread &reference) {
  if (!value.any || !reference.any || reference.median <= 0) return QStringLiteral("-");
  return QStringLiteral("%1x").arg(value.median / reference.median, 0, 'f', 2);
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QString testApp = QStringLiteral(TAMSIK_BENCH_TEST_APP);
  QString library = QStringLiteral(TAMSIK_BENCH_APP);
  int runs = 5;
  // The splash's 2 s, and time for the main screen to settle.
  int idleMs = 3500;
  std::optional<qint64> connectedPid;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--app-library"))
      library = args[i + 1];
    else if (args[i] == QLatin1String("--runs"))
      runs = std::max(1, args[i + 1].toInt());
    else if (args[i] == QLatin1String("--idle-ms"))
      idleMs = std::max(0, args[i + 1].toInt());
    else if (args[i] == QLatin1String("--connected-pid"))
      connectedPid = args[i + 1].toLongLong();
  }

  Servers servers;
  if (!servers.start()) {
    std::fprintf(stderr, "cannot start the fair baseline's local TLS and WebSocket servers\n");
    return 1;
  }
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("TAMSIK_REPORT_WINDOW_SHOWN"), QStringLiteral("1"));
  env.insert(QStringLiteral("TAMSIK_REPORT_FIRST_FRAME"), QStringLiteral("1"));
  env.insert(QStringLiteral("TAMSIK_DATA_DIR"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
  env.insert(QStringLiteral("TMPDIR"), home.path());
  QProcessEnvironment withTestApp = env;
  withTestApp.insert(QStringLiteral("TAMSIK_APP_LIBRARY"), testApp);
  QProcessEnvironment withApp = env;
  withApp.insert(QStringLiteral("TAMSIK_APP_LIBRARY"), library);

  std::vector<Row> rows;
  rows.push_back(Row{"bare Qt Widgets window", QStringLiteral(TAMSIK_BENCH_BARE_WINDOW), {}, env});
  Row fair{"fair baseline", QStringLiteral(TAMSIK_BENCH_FAIR_BASELINE), {servers.tlsUrl(), servers.wsUrl()}, env};
  fair.waitsUntilReady = true;
  rows.push_back(fair);
  if (!testApp.isEmpty() && !connectedPid) {
    Row test{"tamsikdesktop, test app", QStringLiteral(TAMSIK_BENCH_LAUNCHER), {}, withTestApp};
    test.reportsFirstFrame = false;
    rows.push_back(test);
  }
  Row client{"tamsikdesktop, App", QStringLiteral(TAMSIK_BENCH_LAUNCHER), {}, withApp};
  client.startOnly = connectedPid.has_value();
  rows.push_back(client);
  if (connectedPid) {
    Row connected{"tamsikdesktop, connected", {}, {}, env};
    connected.runningPid = connectedPid;
    rows.push_back(connected);
  }

  const QString loadBefore = loadAverage();
  for (int run = 0; run < runs; ++run) {
    for (Row &row : rows) {
      const std::optional<Sample> sample = measure(row, idleMs);
      if (!sample) return 1;
      if (!row.runningPid) row.shown.push_back(sample->shownMs);
      if (sample->firstFrameMs) row.firstFrame.push_back(*sample->firstFrameMs);
      if (sample->rssMb) row.rss.push_back(*sample->rssMb);
    }
  }
  std::printf("app library: %s\nruns: %d, idle: %d ms, platform: %s, load average: %s before, %s after\n",
              qPrintable(library), runs, idleMs, qPrintable(env.value(QStringLiteral("QT_QPA_PLATFORM"))),
              qPrintable(loadBefore), qPrintable(loadAverage()));
  std::printf("%-26s %-20s %-20s %-20s %7s %7s %9s\n", "", "shown (ms)", "first frame (ms)", "memory (MB)", "mem/bare",
              "mem/fair", "frame/fair");
  const Spread bareMemory = spread(rows[0].rss), fairMemory = spread(rows[1].rss);
  const Spread fairFrame = spread(rows[1].firstFrame);
  for (const Row &row : rows) {
    const Spread memory = spread(row.rss), frame = spread(row.firstFrame);
    std::printf("%-26s %-20s %-20s %-20s %8s %8s %10s\n", row.name, qPrintable(cell(spread(row.shown))),
                qPrintable(cell(frame)), qPrintable(cell(memory)), qPrintable(ratio(memory, bareMemory)),
                qPrintable(ratio(memory, fairMemory)), qPrintable(ratio(frame, fairFrame)));
  }
  std::printf(
      "(medians [min-max]; aims: memory at most 1.15x the fair baseline and 1.8x the bare window, idle while "
      "connected; first frame at most 45 ms offscreen and 1.3x the fair baseline's)\n");
  return 0;
}

// Start-up time and idle memory of tamsikdesktop next to a bare Qt Widgets
// window of the same size, started in the same run, one after the other.
//
//   launcher_bench [--app-library PATH] [--runs N] [--idle-ms MS]
//
// Two launchers are measured in each run: with the test app (tests/launcher),
// which shows the window at once and nothing else, and with the real App
// (--app-library replaces it), whose window-ready hook shows the window while
// the splash waits.
// Start time: from the program's start to its window first shown (the
// launcher says so on standard error under TAMSIK_REPORT_WINDOW_SHOWN), so
// the splash's fixed wait is not in it.
// Memory: the resident set (VmRSS) after MS ms idle once shown; the default
// lies past the splash, so the real App sits on its main screen by then.
// Medians of N runs. The platform is $QT_QPA_PLATFORM, offscreen when unset.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

struct Sample {
  double startMs = 0;
  double rssMb = 0;
};

double residentMb(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  return 0;
}

void spin(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

std::optional<Sample> measure(const QString &program, const QProcessEnvironment &env, int idleMs) {
  QProcess process;
  process.setProcessEnvironment(env);
  QByteArray err;
  bool shown = false;
  QElapsedTimer clock;
  double startMs = 0;
  QObject::connect(&process, &QProcess::readyReadStandardError, &process, [&] {
    err += process.readAllStandardError();
    if (!shown && err.contains("tamsik: window shown")) {
      shown = true;
      startMs = double(clock.nsecsElapsed()) / 1e6;
    }
  });
  clock.start();
  process.start(program, {});
  if (!process.waitForStarted(10000)) return std::nullopt;
  QElapsedTimer limit;
  limit.start();
  while (!shown && limit.elapsed() < 20000 && process.state() == QProcess::Running)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  Sample sample;
  if (shown) {
    spin(idleMs);
    sample = {startMs, residentMb(process.processId())};
  } else {
    std::fprintf(stderr, "%s did not show its window:\n%s\n", qPrintable(program), err.constData());
  }
  process.kill();
  process.waitForFinished(10000);
  if (!shown) return std::nullopt;
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QString testApp = QStringLiteral(TAMSIK_BENCH_TEST_APP);
  QString library = QStringLiteral(TAMSIK_BENCH_APP);
  int runs = 5;
  // The splash's 2 s, and time for the main screen to settle.
  int idleMs = 3500;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--app-library"))
      library = args[i + 1];
    else if (args[i] == QLatin1String("--runs"))
      runs = std::max(1, args[i + 1].toInt());
    else if (args[i] == QLatin1String("--idle-ms"))
      idleMs = std::max(0, args[i + 1].toInt());
  }

  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("TAMSIK_REPORT_WINDOW_SHOWN"), QStringLiteral("1"));
  env.insert(QStringLiteral("TAMSIK_DATA_DIR"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
  env.insert(QStringLiteral("TMPDIR"), home.path());
  QProcessEnvironment withTestApp = env;
  withTestApp.insert(QStringLiteral("TAMSIK_APP_LIBRARY"), testApp);
  QProcessEnvironment withApp = env;
  withApp.insert(QStringLiteral("TAMSIK_APP_LIBRARY"), library);

  struct Row {
    const char *name;
    QString program;
    QProcessEnvironment env;
    std::vector<double> start, rss;
  };
  std::vector<Row> rows;
  rows.push_back({"bare Qt Widgets window", QStringLiteral(TAMSIK_BENCH_BARE_WINDOW), env, {}, {}});
  if (!testApp.isEmpty())
    rows.push_back({"tamsikdesktop, test app", QStringLiteral(TAMSIK_BENCH_LAUNCHER), withTestApp, {}, {}});
  rows.push_back({"tamsikdesktop, App", QStringLiteral(TAMSIK_BENCH_LAUNCHER), withApp, {}, {}});
  for (int run = 0; run < runs; ++run) {
    for (Row &row : rows) {
      const auto sample = measure(row.program, row.env, idleMs);
      if (!sample) return 1;
      row.start.push_back(sample->startMs);
      row.rss.push_back(sample->rssMb);
    }
  }
  std::printf("app library: %s\nruns: %d, idle: %d ms, platform: %s\n", qPrintable(library), runs, idleMs,
              qPrintable(env.value(QStringLiteral("QT_QPA_PLATFORM"))));
  std::printf("%-26s %12s %12s %10s %10s\n", "", "start (ms)", "memory (MB)", "start x", "memory x");
  const double bs = median(rows.front().start), br = median(rows.front().rss);
  for (const Row &row : rows) {
    const double s = median(row.start), r = median(row.rss);
    std::printf("%-26s %12.1f %12.1f %9.2fx %9.2fx\n", row.name, s, r, bs > 0 ? s / bs : 0, br > 0 ? r / br : 0);
  }
  std::printf("(ratios to the bare window; aim: at most 2x start, 1.5x memory)\n");
  return 0;
}

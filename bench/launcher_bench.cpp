// Start-up time and idle memory of tamsikdesktop next to a bare Qt Widgets
// window of the same size, started in the same run, one after the other.
//
//   launcher_bench [--app-library PATH] [--runs N] [--idle-ms MS]
//
// Start time: from the program's start to its window first shown (the
// launcher says so on standard error under TAMSIK_REPORT_WINDOW_SHOWN).
// Memory: the resident set (VmRSS) after MS ms idle once shown. Medians of N
// runs. The app library defaults to the test app, which shows the window at
// once; give App's path to measure the real client (then choose an idle time
// past its splash). The platform is $QT_QPA_PLATFORM, offscreen when unset.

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
  QString library = QStringLiteral(TAMSIK_BENCH_TEST_APP);
  int runs = 5;
  int idleMs = 1000;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--app-library"))
      library = args[i + 1];
    else if (args[i] == QLatin1String("--runs"))
      runs = std::max(1, args[i + 1].toInt());
    else if (args[i] == QLatin1String("--idle-ms"))
      idleMs = std::max(0, args[i + 1].toInt());
  }

  if (library.isEmpty()) {
    std::fprintf(stderr, "launcher_bench: built without the test app; give --app-library PATH\n");
    return 2;
  }
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("TAMSIK_REPORT_WINDOW_SHOWN"), QStringLiteral("1"));
  env.insert(QStringLiteral("TAMSIK_APP_LIBRARY"), library);
  env.insert(QStringLiteral("TAMSIK_DATA_DIR"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());

  std::vector<double> bareStart, bareRss, launcherStart, launcherRss;
  for (int run = 0; run < runs; ++run) {
    const auto bare = measure(QStringLiteral(TAMSIK_BENCH_BARE_WINDOW), env, idleMs);
    const auto launcher = measure(QStringLiteral(TAMSIK_BENCH_LAUNCHER), env, idleMs);
    if (!bare || !launcher) return 1;
    bareStart.push_back(bare->startMs);
    bareRss.push_back(bare->rssMb);
    launcherStart.push_back(launcher->startMs);
    launcherRss.push_back(launcher->rssMb);
  }
  const double bs = median(bareStart), br = median(bareRss), ls = median(launcherStart), lr = median(launcherRss);
  std::printf("app library: %s\nruns: %d, idle: %d ms, platform: %s\n", qPrintable(library), runs, idleMs,
              qPrintable(env.value(QStringLiteral("QT_QPA_PLATFORM"))));
  std::printf("%-26s %12s %12s\n", "", "start (ms)", "memory (MB)");
  std::printf("%-26s %12.1f %12.1f\n", "bare Qt Widgets window", bs, br);
  std::printf("%-26s %12.1f %12.1f\n", "tamsikdesktop", ls, lr);
  std::printf("%-26s %11.2fx %11.2fx   (aim: at most 2x start, 1.5x memory)\n", "ratio", bs > 0 ? ls / bs : 0,
              br > 0 ? lr / br : 0);
  return 0;
}

// A second process for the tests of what a client leaves behind when it
// ends: it does one thing with ProcessRunner or ClashUtils and then ends the
// way the client does (its main loop over, main returns), or waits to be
// killed. Modes:
//
//   install                       installs the core's files into $TMPDIR/tamsik
//                                 (the macOS road), then prints the outcome
//                                 and one line per entry of the home:
//                                 "<name> <size>"
//   run-and-end <seconds>         reads a command that sleeps that long, and
//                                 ends while it runs
//   launch-and-end <ms> <script>  launches `sh -c <script>` with that deadline
//                                 and ends at once
//   run-and-wait <seconds>        reads `sleep <seconds>`, prints "running" once
//                                 it runs, and waits to be killed

#include "utils/clash_utils.h"
#include "utils/platform.h"
#include "utils/process_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <exception>

namespace {

void print(const QString &line) {
  std::printf("%s\n", line.toLocal8Bit().constData());
  std::fflush(stdout);
}

QString failureText(const std::exception_ptr &error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return QString::fromLocal8Bit(e.what());
  } catch (...) {
  }
  return QStringLiteral("unknown failure");
}

QCoro::Task<> install() {
  Platform::setOverride(TargetPlatform::macOS);
  try {
    co_await ClashUtils::initNativeLibs();
    print(QStringLiteral("installed"));
  } catch (...) {
    print(QStringLiteral("failed: ") + failureText(std::current_exception()));
  }
  const QString home = QDir::tempPath() + QStringLiteral("/tamsik");
  const QFileInfoList entries =
      QDir(home).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo &entry : entries) print(QStringLiteral("%1 %2").arg(entry.fileName()).arg(entry.size()));
  QCoreApplication::quit();
}

QCoro::Task<> readSleeper(QString program, QStringList arguments) {
  try {
    co_await ProcessRunner::run(std::move(program), std::move(arguments));
  } catch (...) {
  }
}

QCoro::Task<> launchAndEnd(std::chrono::milliseconds deadline, QString script) {
  const QStringList arguments{QStringLiteral("-c"), script};
  co_await ProcessRunner::launch(QStringLiteral("sh"), arguments, deadline);
  print(QStringLiteral("launched"));
  QCoreApplication::quit();
}

// Calls `then` once a short command runs.
void whenRunning(std::function<void()> then) {
  auto *poll = new QTimer(QCoreApplication::instance());
  QObject::connect(poll, &QTimer::timeout, poll, [poll, then] {
    if (ProcessRunner::runningCommands() == 0) return;
    poll->stop();
    then();
  });
  poll->start(10);
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  const QString mode = args.value(1);
  // A deadline far beyond the test's: whatever ends these commands, it is not
  // their deadline.
  ProcessRunner::setCallDeadline(std::chrono::minutes(5));
  if (mode == QLatin1String("install") && args.size() == 2) {
    QTimer::singleShot(0, &app, [] { install(); });
  } else if (mode == QLatin1String("run-and-end") && args.size() == 3) {
    readSleeper(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep %1; :").arg(args[2])});
    whenRunning([] {
      print(QStringLiteral("ending"));
      QCoreApplication::quit();
    });
  } else if (mode == QLatin1String("launch-and-end") && args.size() == 4) {
    launchAndEnd(std::chrono::milliseconds(args[2].toLongLong()), args[3]);
  } else if (mode == QLatin1String("run-and-wait") && args.size() == 3) {
    readSleeper(QStringLiteral("sleep"), {args[2]});
    whenRunning([] { print(QStringLiteral("running")); });
  } else {
    std::fprintf(stderr, "usage: %s install | run-and-end S | launch-and-end MS SCRIPT | run-and-wait S\n", argv[0]);
    return 2;
  }
  return app.exec();
}

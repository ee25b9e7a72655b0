#pragma once

#include <QCoroTask>
#include <QProcess>
#include <QEventLoop>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace testutils {

// Runs a task to its end on a nested event loop and hands back its value,
// rethrowing its failure. A task that does not finish within `timeout` aborts
// the test binary (the task still refers to this frame, so it cannot simply
// be left behind).
template <typename T>
T wait(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  struct State {
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    QEventLoop loop;
  };
  auto state = std::make_shared<State>();
  [](std::shared_ptr<State> s, QCoro::Task<T> t) -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>)
        co_await std::move(t);
      else
        s->value.emplace(co_await std::move(t));
    } catch (...) {
      s->error = std::current_exception();
    }
    s->done = true;
    s->loop.quit();
  }(state, std::move(task));
  if (!state->done) {
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [] {
      ADD_FAILURE() << "task did not finish in time";
      std::fflush(stdout);
      std::abort();
    });
    timer.start(timeout);
    state->loop.exec();
  }
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

// Lets queued events run for a while (for fire-and-forget work).
void processEventsFor(std::chrono::milliseconds duration);
// Processes events until `condition` holds; false after `timeout`.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const QString &value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  QByteArray _name;
  std::optional<QByteArray> _old;
};

// The permission bits of a file or folder, not following a final link;
// 0 when it is missing.
unsigned modeOf(const QString &path);

// A memory line of /proc/<pid>/status (this process by default) in KiB:
// "VmRSS" (resident now), "VmHWM" (its peak); -1 when it cannot be read.
qint64 statusKiB(const char *field, qint64 pid = 0);
// The resident set of a process (this one by default) in KiB.
qint64 residentKiB(qint64 pid = 0);

// Reads a whole file; empty when missing.
QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &data);

// Makes a child of this test die with it (a test killed on time-out must
// not leave servers behind). Call before start().
void tieToTestProcess(QProcess &process);

// Runs a program to its end; the exit code and the standard output.
struct ProcessResult {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};
ProcessResult runProcess(const QString &program, const QStringList &args, const QByteArray &input = {});

}  // namespace testutils

namespace engine {
class Engine;
}
namespace plugins {
class PreferencesPlugin;
}

namespace testutils {

// A fresh platform side for one test: its own engine (made the process-wide
// one), the preferences plug-in on a file in a private temporary folder
// (also $TAMSIK_DATA_DIR), and App's singletons forgotten on both ends.
class TestPlatform {
 public:
  TestPlatform();
  ~TestPlatform();

  engine::Engine &engine() { return *_engine; }
  QString dataDir() const { return _dir.path(); }
  QString preferencesFile() const;
  // Registers the preferences plug-in again (a new platform-side instance
  // over the same file, as after a restart).
  void registerPreferences();

 private:
  QTemporaryDir _dir;
  std::unique_ptr<ScopedEnv> _dataDirEnv;
  std::unique_ptr<engine::Engine> _engine;
  std::shared_ptr<plugins::PreferencesPlugin> _preferences;
};

}  // namespace testutils

#pragma once

#include <QString>

#include <exception>
#include <functional>

// The application logger. Every level passes its threshold; a filter lets
// entries through only in debug builds; a printer formats each entry for
// reading (level mark, time, message, error, a few stack frames).
class Logger {
 public:
  enum class Level { Trace, Debug, Info, Warning, Error };
  using Output = std::function<void(const QString &entry)>;

  // `enabled` is the filter's verdict; `output` receives each printed entry.
  Logger(bool enabled, Output output);

  // An info entry: a message (the bridges pass the name of the failed
  // operation) and the error. Never fails, never waits.
  void info(const QString &message, const QString &error = {}) const;
  void info(const QString &message, const std::exception &error) const;

  void log(Level level, const QString &message, const QString &error) const;

  bool enabled() const { return _enabled; }
  // Replaces where printed entries go (the entry routine drops them all).
  void setOutput(Output output) { _output = std::move(output); }

  // Sees every entry before the filter (so also in release builds): level,
  // message and error text. For tests and diagnostics; none by default, an
  // empty one removes it.
  using Observer = std::function<void(Level level, const QString &message, const QString &error)>;
  void setObserver(Observer observer) { _observer = std::move(observer); }

 private:
  bool _enabled;
  Output _output;
  Observer _observer;
};

// Whether this is a debug build, the filter of the process-wide logger.
bool isDebugBuild();

// The process-wide logger: created on first use, printing to the console in
// debug builds only.
Logger &logger();

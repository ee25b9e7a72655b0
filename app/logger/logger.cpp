/*
 * Formats log entries and hands each to a replaceable output. logger() holds the one process-wide
 * instance, which writes to standard error.
 */
#include "logger.h"

#include "stack_trace.h"

#include <QDateTime>

#include <cstdio>

namespace {
QChar levelMark(Logger::Level level) {
  switch (level) {
    case Logger::Level::Trace:
      return QLatin1Char('T');
    case Logger::Level::Debug:
      return QLatin1Char('D');
    case Logger::Level::Info:
      return QLatin1Char('I');
    case Logger::Level::Warning:
      return QLatin1Char('W');
    case Logger::Level::Error:
      return QLatin1Char('E');
  }
  // Reached only for a value outside the five enumerators.
  return QLatin1Char('?');
}
}  // namespace

Logger::Logger(bool enabled, Output output) : _enabled(enabled), _output(std::move(output)) {}

void Logger::info(const QString &message, const QString &error) const { log(Level::Info, message, error); }

void Logger::info(const QString &message, const std::exception &error) const {
  log(Level::Info, message, QString::fromUtf8(error.what()));
}

void Logger::log(Level level, const QString &message, const QString &error) const {
  // The observer runs before the enabled/output check, so it sees entries even when the logger is
  // disabled or has no output.
  if (_observer) _observer(level, message, error);
  if (!_enabled || !_output) return;
  // Entry layout: "[I] <local time, ISO with milliseconds> message", then an indented "error:"
  // line when an error text is given.
  QString entry = QStringLiteral("[%1] %2 %3")
                      .arg(levelMark(level))
                      .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs), message);
  if (!error.isEmpty()) entry += QStringLiteral("\n  error: ") + error;
  // At most four frames, of which only currentStackTrace's own is skipped.
  const QString stack = currentStackTrace(4);
  if (!stack.isEmpty())
    entry += QStringLiteral("\n  ") + QString(stack).replace(QLatin1Char('\n'), QStringLiteral("\n  "));
  _output(entry);
}

bool isDebugBuild() {
#ifdef TAMSIK_RELEASE_BUILD
  return false;
#else
  return true;
#endif
}

Logger &logger() {
  // This static is built on the first call (thread-safe in C++11) and is enabled only when
  // isDebugBuild() is true. Each entry is converted to the local 8-bit encoding and flushed at
  // once.
  static Logger instance(isDebugBuild(), [](const QString &entry) {
    std::fprintf(stderr, "%s\n", entry.toLocal8Bit().constData());
    std::fflush(stderr);
  });
  return instance;
}

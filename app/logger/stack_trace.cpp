/*
 * Captures the call stack with the C library's backtrace functions and renders it as numbered
 * lines.
 */
#include "stack_trace.h"

#include <QStringList>

#include <cstdlib>
#include <execinfo.h>

QString currentStackTrace(int maxFrames) {
  constexpr int kSkip = 1;
  void *frames[64];
  // With maxFrames 4, five frames are requested; frame 0, this function, is dropped and the rest
  // are numbered #0 to #3. The 64-slot buffer caps the request.
  const int wanted = std::min(maxFrames + kSkip, 64);
  const int count = ::backtrace(frames, wanted);
  char **symbols = ::backtrace_symbols(frames, count);
  if (!symbols) return {};
  QStringList lines;
  for (int i = kSkip; i < count; ++i) lines << QStringLiteral("#%1 %2").arg(i - kSkip).arg(QString::fromLocal8Bit(symbols[i]));
  std::free(symbols);
  return lines.join(QLatin1Char('\n'));
}

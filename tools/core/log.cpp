/*
 * Writes filtered, escaped log lines to standard output. setLogLevel stores the threshold in a
 * file-local variable that every later log call reads; at Silent nothing is written, otherwise
 * messages ranking above the threshold are dropped. Each kept message becomes one time/level/msg
 * line, flushed at once.
 */
#include "log.h"

#include <QDateTime>

#include <cstdio>

namespace core {

namespace {
// Messages logged before setLogLevel is called are filtered at Info.
LogLevel g_level = LogLevel::Info;

}  // namespace

void setLogLevel(LogLevel level) { g_level = level; }

void log(LogLevel level, const QString &message) {
  // Compares the enums' integer values: a message passes only when its level's value is not above
  // the threshold's.
  if (g_level == LogLevel::Silent || int(level) > int(g_level)) return;
  // One line per entry whatever the message holds (a host name from a peer
  // may carry line breaks, quotes, backslashes or NUL).
  QString escaped;
  escaped.reserve(message.size());
  for (const QChar c : message) {
    switch (c.unicode()) {
      case '"':
        escaped += QLatin1String("\\\"");
        break;
      case '\\':
        escaped += QLatin1String("\\\\");
        break;
      case '\n':
        escaped += QLatin1String("\\n");
        break;
      case '\r':
        escaped += QLatin1String("\\r");
        break;
      case '\t':
        escaped += QLatin1String("\\t");
        break;
      default:
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control ||
            c.unicode() == 0x2028 || c.unicode() == 0x2029)
          escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
          escaped += c;
    }
  }
  const QString line = QStringLiteral("time=\"%1\" level=%2 msg=\"%3\"\n")
                           .arg(QDateTime::currentDateTime().toString(Qt::ISODate), logLevelText(level), escaped);
  std::fputs(line.toLocal8Bit().constData(), stdout);
  // Flushing each line makes entries appear at once even when stdout is a pipe or a file.
  std::fflush(stdout);
}

}  // namespace core

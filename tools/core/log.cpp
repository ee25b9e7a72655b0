#include "log.h"

#include <QDateTime>

#include <cstdio>

namespace core {

namespace {
LogLevel g_level = LogLevel::Info;

}  // namespace

void setLogLevel(LogLevel level) { g_level = level; }

void log(LogLevel level, const QString &message) {
  if (g_level == LogLevel::Silent || int(level) > int(g_level)) return;
  QString escaped = message;
  escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
  const QString line = QStringLiteral("time=\"%1\" level=%2 msg=\"%3\"\n")
                           .arg(QDateTime::currentDateTime().toString(Qt::ISODate), logLevelText(level), escaped);
  std::fputs(line.toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
}

}  // namespace core

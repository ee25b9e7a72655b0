#include "dev_log.h"

#include "stack_trace.h"

Q_LOGGING_CATEGORY(lcDev, "tamsik.dev")

void devLog(const QString &text) { qCDebug(lcDev).noquote() << text; }

void devLogWithStack(const QString &text) {
#ifndef TAMSIK_RELEASE_BUILD
  qCDebug(lcDev).noquote() << text << '\n' << currentStackTrace();
#else
  Q_UNUSED(text);
#endif
}

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

QString errorText(const std::exception_ptr &e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception &ex) {
    return errorText(ex);
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

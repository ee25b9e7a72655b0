/*
 * Defines one logging category per module and sends developer messages to Qt's categorized debug
 * stream, optionally followed by a stack trace. errorText turns a caught exception into text for
 * those messages.
 */
#include "dev_log.h"

#include "stack_trace.h"

Q_LOGGING_CATEGORY(lcDev, "tamsik.dev")
Q_LOGGING_CATEGORY(lcHttp, "tamsik.http")
Q_LOGGING_CATEGORY(lcCore, "tamsik.core")
Q_LOGGING_CATEGORY(lcStore, "tamsik.store")
Q_LOGGING_CATEGORY(lcPlugin, "tamsik.plugin")
Q_LOGGING_CATEGORY(lcUi, "tamsik.ui")

void devLog(const QString &text) { devLog(lcDev(), text); }

void devLog(const QLoggingCategory &category, const QString &text) {
  qCDebug(category).noquote() << text;
#ifdef TAMSIK_RELEASE_BUILD
  Q_UNUSED(category);
  Q_UNUSED(text);
#endif
}

void devLogWithStack(const QString &text) { devLogWithStack(lcDev(), text); }

void devLogWithStack(const QLoggingCategory &category, const QString &text) {
#ifndef TAMSIK_RELEASE_BUILD
  // Only builds without TAMSIK_RELEASE_BUILD capture a stack; with it defined, this overload does
  // nothing.
  qCDebug(category).noquote() << text << '\n' << currentStackTrace();
#else
  Q_UNUSED(category);
  Q_UNUSED(text);
#endif
}

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

QString errorText(const std::exception_ptr &e) {
  // A null pointer gives an empty string. Otherwise the exception is rethrown only to learn its
  // type: a std::exception gives its what() text and anything else the fixed "unknown error".
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception &ex) {
    return errorText(ex);
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

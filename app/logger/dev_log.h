#pragma once

#include <QLoggingCategory>
#include <QString>

#include <exception>

// The developer log: the platform's debug channel, separate from the
// application logger, with one logging category per module (enable or
// silence them with QT_LOGGING_RULES, e.g. "tamsik.http.debug=false"). It
// prints nothing in release builds. Never pass a token, a password or cipher
// material.
Q_DECLARE_LOGGING_CATEGORY(lcDev)     // "tamsik.dev": what belongs to no module below
Q_DECLARE_LOGGING_CATEGORY(lcHttp)    // "tamsik.http": backend, controller, stream, probes
Q_DECLARE_LOGGING_CATEGORY(lcCore)    // "tamsik.core": the core's files, process, system proxy
Q_DECLARE_LOGGING_CATEGORY(lcStore)   // "tamsik.store": the preference store
Q_DECLARE_LOGGING_CATEGORY(lcPlugin)  // "tamsik.plugin": the channel bridges
Q_DECLARE_LOGGING_CATEGORY(lcUi)      // "tamsik.ui": screens, shell, tray

void devLog(const QString &text);
void devLog(const QLoggingCategory &category, const QString &text);
// The text, then the current stack trace.
void devLogWithStack(const QString &text);
void devLogWithStack(const QLoggingCategory &category, const QString &text);

// The text of a caught failure, for the functions above.
QString errorText(const std::exception &e);
QString errorText(const std::exception_ptr &e);

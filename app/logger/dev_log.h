#pragma once

#include <QLoggingCategory>
#include <QString>

#include <exception>

// The developer log: the platform's debug channel, separate from the
// application logger. It prints nothing in release builds. Never pass a
// token, a password or cipher material.
Q_DECLARE_LOGGING_CATEGORY(lcDev)

void devLog(const QString &text);
// The text, then the current stack trace.
void devLogWithStack(const QString &text);

// The text of a caught failure, for the two functions above.
QString errorText(const std::exception &e);
QString errorText(const std::exception_ptr &e);

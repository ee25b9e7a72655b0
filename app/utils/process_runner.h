#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <stdexcept>

// A command that could not be started, ended with a status other than 0, was
// killed by a signal, or printed text that is not UTF-8.
class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Starts child processes. Every command goes through `/bin/sh -c` with the
// program and each argument quoted for the shell, so that a bare program name
// is looked up on PATH and every argument reaches the program unchanged,
// whatever characters it holds. Children inherit the environment and the
// current directory. Nothing here blocks the event loop.
class ProcessRunner {
 public:
  // Runs the command to its end: the standard output as UTF-8 text (the error
  // output is dropped). Fails unless the exit status is 0.
  static QCoro::Task<QString> run(QString program, QStringList arguments = {});

  // Waits only until the process has been started; its end and exit status
  // are not looked at, its output is discarded. The child is left to run and
  // survives the client.
  static QCoro::Task<> launch(QString program, QStringList arguments = {});

  // One argument quoted for a POSIX shell: single quotes, an embedded quote
  // written as '\''.
  static QString quote(const QString &argument);
  // The program and its arguments, each quoted, joined by blanks.
  static QString commandLine(const QString &program, const QStringList &arguments);
};

#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

// A command that could not be started, ended with a status other than 0, was
// killed by a signal, did not end within its deadline, printed more than the
// output bound, or printed text that is not UTF-8.
class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Starts child processes. Every command goes through `/bin/sh -c` with the
// program and each argument quoted for the shell, so that a bare program name
// is looked up on PATH and every argument reaches the program unchanged,
// whatever characters it holds. Children inherit the environment and the
// current directory. Nothing here blocks the event loop.
//
// The short commands (run() and launch()) are outside programs that may hang
// or flood: each runs in a process group of its own, has a deadline past
// which the whole group is killed, and ends with the client. A client that
// ends kills those read with run() at once; a launched one still within its
// deadline is given the rest of it first (it may be turning the system proxy
// off). Only the core, started with launchLongLived(), outlives the client.
class ProcessRunner {
 public:
  // The most that run() reads of a command's standard output.
  static constexpr qsizetype kMaxOutputBytes = 1024 * 1024;
  static constexpr std::chrono::milliseconds kDefaultCallDeadline{10000};

  // How long one command may take (tests shorten it).
  static std::chrono::milliseconds callDeadline();
  static void setCallDeadline(std::chrono::milliseconds deadline);

  // Runs the command to its end: the standard output as UTF-8 text (the error
  // output is dropped). Fails unless the exit status is 0; also when the
  // command is still running at its deadline or prints more than
  // kMaxOutputBytes (its process group is then killed).
  static QCoro::Task<QString> run(QString program, QStringList arguments = {});

  // Waits only until the process has been started; its end and exit status
  // are not looked at, its output is discarded. It is killed, with its
  // process group, once `deadline` (callDeadline() when none) has passed.
  static QCoro::Task<> launch(QString program, QStringList arguments = {},
                              std::optional<std::chrono::milliseconds> deadline = std::nullopt);

  // Launches a program that is meant to keep running: no deadline, and it
  // survives the client.
  static QCoro::Task<> launchLongLived(QString program, QStringList arguments = {});

  // How many short commands run now.
  static qsizetype runningCommands();
  // Completes once no short command runs (each has a deadline, so it does).
  static QCoro::Task<> commandsEnded();
  // Kills every short command that runs, with its process group, now.
  static void endCommands();
  // The same, and from then on every new short command fails at once: the
  // client is ending, and work it gave up on must not start more.
  static void closeDown();
  static void reopenForTesting();

  // For tests: called with the program and the arguments of each launch,
  // once the process has started and before the launch completes.
  using LaunchHook = std::function<void(const QString &program, const QStringList &arguments)>;
  static void setLaunchHookForTesting(LaunchHook hook);

  // One argument quoted for a POSIX shell: single quotes, an embedded quote
  // written as '\''.
  static QString quote(const QString &argument);
  // The program and its arguments, each quoted, joined by blanks.
  static QString commandLine(const QString &program, const QStringList &arguments);
};

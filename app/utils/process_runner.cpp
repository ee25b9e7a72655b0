#include "process_runner.h"

#include <QCoroProcess>
#include <QProcess>
#include <QStringDecoder>

namespace {

constexpr auto kShell = "/bin/sh";

// `exec` lets the shell be replaced by the program, so that the child that
// QProcess watches is the program itself (a kill by name ends it, and it is
// reaped at once).
void prepare(QProcess &process, const QString &program, const QStringList &arguments) {
  process.setProgram(QString::fromLatin1(kShell));
  process.setArguments(
      {QStringLiteral("-c"), QStringLiteral("exec ") + ProcessRunner::commandLine(program, arguments)});
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
}

QString describe(const QString &program) { return QStringLiteral("'%1'").arg(program); }

}  // namespace

QString ProcessRunner::quote(const QString &argument) {
  QString quoted = argument;
  quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString ProcessRunner::commandLine(const QString &program, const QStringList &arguments) {
  QString line = quote(program);
  for (const QString &argument : arguments) line += QLatin1Char(' ') + quote(argument);
  return line;
}

QCoro::Task<QString> ProcessRunner::run(QString program, QStringList arguments) {
  QProcess process;
  prepare(process, program, arguments);
  // Named first: g++ 12 miscompiles a co_await inside an if condition.
  const bool started = co_await qCoro(process).start(QIODevice::ReadOnly);
  if (!started) {
    throw ProcessError(
        QStringLiteral("cannot start %1: %2").arg(describe(program), process.errorString()).toStdString());
  }
  if (process.state() != QProcess::NotRunning) co_await qCoro(process).waitForFinished(-1);
  if (process.exitStatus() != QProcess::NormalExit) {
    throw ProcessError(QStringLiteral("%1 was killed").arg(describe(program)).toStdString());
  }
  if (process.exitCode() != 0) {
    throw ProcessError(
        QStringLiteral("%1 exited with status %2").arg(describe(program)).arg(process.exitCode()).toStdString());
  }
  const QByteArray bytes = process.readAllStandardOutput();
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (utf8.hasError()) {
    throw ProcessError(QStringLiteral("the output of %1 is not UTF-8").arg(describe(program)).toStdString());
  }
  co_return text;
}

QCoro::Task<> ProcessRunner::launch(QString program, QStringList arguments) {
  // Not parented: the object lives as long as the child and deletes itself
  // when the child ends; a child still running at the client's exit is left
  // running (its output goes nowhere, so it never meets a closed pipe).
  auto *process = new QProcess();
  prepare(*process, program, arguments);
  process->setStandardOutputFile(QProcess::nullDevice());
  const bool started = co_await qCoro(process).start(QIODevice::ReadOnly);
  if (!started) {
    const QString error = process->errorString();
    process->deleteLater();
    throw ProcessError(QStringLiteral("cannot start %1: %2").arg(describe(program), error).toStdString());
  }
  if (process->state() == QProcess::NotRunning) {
    process->deleteLater();
  } else {
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
  }
}

/*
 * Plays the host's side of the desktop method channel. Every incoming call is recorded first. A
 * "runCommand" call may then wait at a gate while its command is held. After that it gets the
 * answer scripted for its method or its command text, or else the usual reply. The gate is a
 * shared promise that holdCommand starts and release finishes. The shared alive flag lets a call
 * that resumes after the host is destroyed fail without touching the host.
 */
#include "fake_windows_host.h"

#include <engine/engine.h>

#include <QCoroFuture>
#include <QStringEncoder>

#include <utility>

#include <stdexcept>

namespace testutils {

FakeWindowsHost::FakeWindowsHost(engine::Engine &engine)
    : _channel(QString::fromLatin1(kChannel), engine.platformMessenger()) {
  _channel.setMethodCallHandler([this](engine::MethodCall call) { return handle(std::move(call)); });
}

FakeWindowsHost::~FakeWindowsHost() {
  // The handler is removed before the flag is cleared and the gate is finished, so no new call
  // arrives and each waiting call resumes to find the host gone.
  _channel.setMethodCallHandler({});
  *_alive = false;
  release();
}

void FakeWindowsHost::holdCommand(const QString &command) {
  _heldCommand = command;
  _gate = std::make_shared<QPromise<void>>();
  _gate->start();
}

void FakeWindowsHost::release() {
  _heldCommand.clear();
  // std::exchange empties _gate before finishing it, so calls that arrive afterwards pass straight
  // through while the waiting ones resume.
  if (const std::shared_ptr<QPromise<void>> gate = std::exchange(_gate, nullptr)) gate->finish();
}

QCoro::Task<QVariant> FakeWindowsHost::callApp(QString method) const {
  co_return co_await _channel.invokeMethod(std::move(method));
}

QStringList FakeWindowsHost::methods() const {
  QStringList out;
  for (const Call &call : _calls) out << call.method;
  return out;
}

QStringList FakeWindowsHost::commands() const {
  QStringList out;
  for (const Call &call : _calls) {
    if (call.method == QLatin1String("runCommand")) out << call.argument.toString();
  }
  return out;
}

void FakeWindowsHost::setOutput(const QString &command, const QString &text) { _outputs.insert(command, toGbk(text)); }

void FakeWindowsHost::setOutputBytes(const QString &command, const QByteArray &bytes) {
  _outputs.insert(command, bytes);
}

void FakeWindowsHost::setAnswer(const QString &method, Answer answer) { _methodAnswers.insert(method, answer); }

void FakeWindowsHost::setCommandAnswer(const QString &command, Answer answer) {
  _commandAnswers.insert(command, answer);
}

QByteArray FakeWindowsHost::toGbk(const QString &text) {
  QStringEncoder encoder("GBK");
  if (!encoder.isValid()) throw std::runtime_error("this Qt has no GBK encoder");
  return encoder.encode(text);
}

QCoro::Task<QVariant> FakeWindowsHost::handle(engine::MethodCall call) {
  _calls.append({call.method, call.arguments});
  const bool isCommand = call.method == QLatin1String("runCommand");
  // Only a command whose text equals the held one waits; with no gate every call goes on at once.
  if (isCommand && _gate && call.arguments.toString() == _heldCommand) {
    // The host may be gone once the gate opens.
    const std::shared_ptr<bool> alive = _alive;
    QFuture<void> open = _gate->future();
    ++_held;
    co_await open;
    // A call resumed by the destructor ends as an error here and leaves _held as it is.
    if (!*alive) throw engine::PlatformException(QStringLiteral("error"), QStringLiteral("the host is gone"));
    --_held;
  }
  Answer answer = _methodAnswers.value(call.method, Answer::Normal);
  // A method answer other than Normal wins. The per-command answer applies only when "runCommand"
  // itself answers Normal, so setAnswer("runCommand", Error) fails every command whatever
  // setCommandAnswer holds.
  if (isCommand && answer == Answer::Normal) answer = _commandAnswers.value(call.arguments.toString(), Answer::Normal);
  switch (answer) {
    case Answer::Null:
      co_return QVariant();
    case Answer::Error:
      throw engine::PlatformException(QStringLiteral("error"), QStringLiteral("failed"));
    case Answer::NotImplemented:
      throw engine::MissingPluginException(call.method, QString::fromLatin1(kChannel));
    case Answer::Normal:
      break;
  }
  // An unscripted command gets an empty byte array as output.
  if (isCommand) co_return QVariantMap{{QStringLiteral("output"), _outputs.value(call.arguments.toString())}};
  if (call.method == QLatin1String("startClashProcess")) co_return QVariantMap{{QStringLiteral("started"), true}};
  if (call.method == QLatin1String("nativeSetProxyOff")) co_return 0;
  throw engine::MissingPluginException(call.method, QString::fromLatin1(kChannel));
}

}  // namespace testutils

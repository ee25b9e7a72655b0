/*
 * Carries method calls over a binary messenger with the standard method codec. invokeMethod()
 * encodes the call, sends it and suspends until the reply function fills a shared Completion, then
 * turns the envelope into a value or an exception. On the handler side, incoming calls are decoded
 * and passed to answer(), which turns the handler's outcome back into an envelope.
 */
#include "method_channel.h"

#include "completion.h"
#include "engine.h"

namespace engine {

namespace {

// The catch order matters: both engine exceptions derive from std::runtime_error, so they must be
// caught before std::exception, or they would become plain "error" envelopes.
QCoro::Task<> answer(MethodChannel::Handler handler, MethodCall call, BinaryReply reply) {
  QByteArray envelope;
  bool notImplemented = false;
  try {
    const QVariant result = co_await handler(std::move(call));
    envelope = StandardMethodCodec::encodeSuccessEnvelope(result);
  } catch (const PlatformException &e) {
    envelope = StandardMethodCodec::encodeErrorEnvelope(e.code(), e.message(), e.details());
  } catch (const MissingPluginException &) {
    // Not-implemented is sent as no bytes at all, which decodeEnvelope() on the caller's side
    // reads as NotImplemented.
    notImplemented = true;
  } catch (const std::exception &e) {
    envelope = StandardMethodCodec::encodeErrorEnvelope(QStringLiteral("error"), QString::fromUtf8(e.what()), {});
  } catch (...) {
    envelope = StandardMethodCodec::encodeErrorEnvelope(QStringLiteral("error"), QString(), {});
  }
  if (notImplemented)
    reply(std::nullopt);
  else
    reply(envelope);
}

}  // namespace

MethodChannel::MethodChannel(QString name, BinaryMessenger *messenger)
    : _name(std::move(name)), _messenger(messenger) {}

BinaryMessenger *MethodChannel::messenger() const {
  // Looked up on every use, so a channel made without a messenger follows whichever engine is
  // installed at that moment.
  return _messenger ? _messenger : Engine::instance().appMessenger();
}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const {
  // Encode before anything is sent: an argument the codec cannot take fails
  // the call here.
  const QByteArray message = StandardMethodCodec::encodeMethodCall(MethodCall{method, arguments});
  Completion<std::optional<QByteArray>> pending;
  messenger()->send(_name, message,
                    [pending](std::optional<QByteArray> bytes) mutable { pending.complete(std::move(bytes)); });
  // Copied before the suspension, so the error thrown after it does not read this object.
  const QString channel = _name;
  const std::optional<QByteArray> bytes = co_await pending;
  const MethodReply reply = StandardMethodCodec::decodeEnvelope(bytes);
  switch (reply.kind) {
    case MethodReply::Kind::Success:
      co_return reply.value;
    case MethodReply::Kind::Error:
      throw PlatformException(reply.code, reply.message, reply.details);
    case MethodReply::Kind::NotImplemented:
      break;
  }
  throw MissingPluginException(method, channel);
}

void MethodChannel::invokeMethodWithoutReply(const QString &method, const QVariant &arguments) const {
  messenger()->send(_name, StandardMethodCodec::encodeMethodCall(MethodCall{method, arguments}));
}

void MethodChannel::setMethodCallHandler(Handler handler) const {
  if (!handler) {
    messenger()->setMessageHandler(_name, {});
    return;
  }
  messenger()->setMessageHandler(_name, [handler = std::move(handler)](const QByteArray &message, BinaryReply reply) {
    MethodCall call;
    try {
      call = StandardMethodCodec::decodeMethodCall(message);
    } catch (const CodecError &e) {
      // A call that cannot be decoded gets an error envelope and never reaches the handler.
      reply(StandardMethodCodec::encodeErrorEnvelope(QStringLiteral("error"), QString::fromUtf8(e.what()), {}));
      return;
    }
    answer(handler, std::move(call), std::move(reply));
  });
}

}  // namespace engine

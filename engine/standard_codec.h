#pragma once

#include "errors.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace engine {

// The standard message codec: a type-tagged binary form of null, bool, 32- and
// 64-bit integers, double, text, bytes, lists and maps with text keys.
//
// On the C++ side values are QVariants: an invalid QVariant (or nullptr) is
// null, int is int32, qint64 is int64 (and unsigned values that fit), double,
// QString, QByteArray, QVariantList/QStringList, QVariantMap/QVariantHash.
// Any other type fails with CodecError, so a call can never silently send
// something the other side would read differently.
class StandardMessageCodec {
 public:
  static QByteArray encode(const QVariant &value);
  // Decodes exactly one value; trailing or missing bytes fail with CodecError.
  static QVariant decode(const QByteArray &bytes);
};

struct MethodCall {
  QString method;
  QVariant arguments;
};

// What a method call's reply holds once decoded.
struct MethodReply {
  enum class Kind { Success, Error, NotImplemented };
  Kind kind = Kind::NotImplemented;
  QVariant value;  // Success
  QString code;    // Error
  QString message;
  QVariant details;
};

// Method calls and reply envelopes on top of the message codec.
class StandardMethodCodec {
 public:
  static QByteArray encodeMethodCall(const MethodCall &call);
  static MethodCall decodeMethodCall(const QByteArray &bytes);

  static QByteArray encodeSuccessEnvelope(const QVariant &result);
  static QByteArray encodeErrorEnvelope(const QString &code, const QString &message, const QVariant &details);
  // A reply with no bytes at all is the not-implemented reply.
  static MethodReply decodeEnvelope(const std::optional<QByteArray> &bytes);
};

}  // namespace engine

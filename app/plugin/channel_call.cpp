/*
 * Calls a platform method channel and turns its loosely typed QVariant replies into typed
 * optionals. invoke logs a platform failure under the caller's tag and yields none. The replyAs
 * specialisations then map a null or invalid reply to none, and throw TypeError, naming the method
 * and both types, for a reply of another type.
 */
#include "channel_call.h"

#include "logger/logger.h"
#include "utils/errors.h"

namespace bridge {

namespace {
[[noreturn]] void wrongType(const QVariant &reply, const QString &method, const char *expected) {
  throw TypeError(QStringLiteral("reply to %1 is a %2, not a %3")
                      .arg(method, QString::fromLatin1(reply.typeName()), QLatin1String(expected))
                      .toStdString());
}

// An invalid variant and an explicit null both count as no reply.
bool isNull(const QVariant &reply) { return !reply.isValid() || reply.typeId() == QMetaType::Nullptr; }
}  // namespace

QCoro::Task<std::optional<QVariant>> invoke(engine::MethodChannel channel, QString method, QVariant argument,
                                            QString tag) {
  try {
    co_return co_await channel.invokeMethod(method, argument);
  } catch (const engine::PlatformException &e) {
    // Only PlatformException is caught here; any other exception reaches the caller.
    logger().info(tag, e);
  }
  co_return std::nullopt;
}

template <>
std::optional<bool> replyAs<bool>(const QVariant &reply, const QString &method) {
  if (isNull(reply)) return std::nullopt;
  if (reply.typeId() != QMetaType::Bool) wrongType(reply, method, "bool");
  return reply.toBool();
}

template <>
std::optional<qint64> replyAs<qint64>(const QVariant &reply, const QString &method) {
  if (isNull(reply)) return std::nullopt;
  // Int and LongLong replies are both accepted and widened to qint64. A Double is rejected even
  // when it holds a whole number.
  if (reply.typeId() != QMetaType::Int && reply.typeId() != QMetaType::LongLong) wrongType(reply, method, "int");
  return reply.toLongLong();
}

template <>
std::optional<QString> replyAs<QString>(const QVariant &reply, const QString &method) {
  if (isNull(reply)) return std::nullopt;
  if (reply.typeId() != QMetaType::QString) wrongType(reply, method, "String");
  return reply.toString();
}

template <>
std::optional<QVariantMap> replyAs<QVariantMap>(const QVariant &reply, const QString &method) {
  if (isNull(reply)) return std::nullopt;
  if (reply.typeId() != QMetaType::QVariantMap) wrongType(reply, method, "Map");
  return reply.toMap();
}

}  // namespace bridge

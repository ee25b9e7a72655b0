#pragma once

#include <engine/method_channel.h>

#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// What the three channel bridges share: one call, its error reply turned into
// a logger entry and the caller's fallback, and the reply read as the type
// the method promises (null stays null).
namespace bridge {

// Sends the call and waits. An error reply from the native side is written as
// an info entry of the logger (`tag` as message) and yields nullopt; every
// other failure (not implemented, an argument the codec refuses) propagates.
QCoro::Task<std::optional<QVariant>> invoke(engine::MethodChannel channel, QString method, QVariant argument,
                                            QString tag);

// A reply as the promised type; null gives nullopt, another type throws
// TypeError.
template <typename T>
std::optional<T> replyAs(const QVariant &reply, const QString &method);

template <>
std::optional<bool> replyAs<bool>(const QVariant &reply, const QString &method);
template <>
std::optional<qint64> replyAs<qint64>(const QVariant &reply, const QString &method);
template <>
std::optional<QString> replyAs<QString>(const QVariant &reply, const QString &method);
template <>
std::optional<QVariantMap> replyAs<QVariantMap>(const QVariant &reply, const QString &method);

// invoke() then replyAs(); an error reply yields `fallback`.
template <typename T>
QCoro::Task<std::optional<T>> call(engine::MethodChannel channel, QString method, QVariant argument, QString tag,
                                   std::optional<T> fallback) {
  const std::optional<QVariant> reply = co_await invoke(channel, method, argument, tag);
  if (!reply) co_return fallback;
  co_return replyAs<T>(*reply, method);
}

}  // namespace bridge

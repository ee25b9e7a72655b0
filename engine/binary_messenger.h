#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace engine {

// Reply to one message: the reply bytes, or nothing when no handler took the
// message (which method channels read as not implemented).
using BinaryReply = std::function<void(std::optional<QByteArray> reply)>;
using BinaryMessageHandler = std::function<void(const QByteArray &message, BinaryReply reply)>;

// One end of the engine's message link. Messages sent on one end reach the
// handler that the other end registered for the channel; handlers and replies
// always run later, as events of the receiving side's event loop, never inside
// send().
class BinaryMessenger {
 public:
  virtual ~BinaryMessenger() = default;
  virtual void send(const QString &channel, const QByteArray &message, BinaryReply reply = {}) = 0;
  // Replaces the channel's handler; an empty handler removes it.
  virtual void setMessageHandler(const QString &channel, BinaryMessageHandler handler) = 0;
};

}  // namespace engine

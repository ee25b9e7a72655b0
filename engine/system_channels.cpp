/*
 * Both ends of the platform channel: the app sends the leave request and awaits its answer, and
 * the host answers it with an empty success.
 */
#include "system_channels.h"

#include "errors.h"
#include "method_channel.h"

namespace engine {

QCoro::Task<> requestLeaveApplication() {
  const MethodChannel channel(QString::fromLatin1(kPlatformChannel));
  co_await channel.invokeMethod(QString::fromLatin1(kLeaveApplicationMethod));
}

void installPlatformChannelHandler(BinaryMessenger *platformMessenger) {
  const MethodChannel channel(QString::fromLatin1(kPlatformChannel), platformMessenger);
  channel.setMethodCallHandler([](MethodCall call) -> QCoro::Task<QVariant> {
    // Only the leave request is known here; any other method name is refused by throwing.
    if (call.method != QLatin1String(kLeaveApplicationMethod))
      throw MissingPluginException(call.method, QString::fromLatin1(kPlatformChannel));
    co_return QVariant();
  });
}

}  // namespace engine

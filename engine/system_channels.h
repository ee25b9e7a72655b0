#pragma once

// Channels of the engine itself (not of a plug-in) between the app and its
// host.

#include "binary_messenger.h"

#include <QCoroTask>

namespace engine {

// The platform channel: the app's request to leave the application. A
// desktop host answers it with nothing (a success without value) and does
// nothing else: the app ends its process itself afterwards.
inline constexpr const char *kPlatformChannel = "tamsik/platform";
inline constexpr const char *kLeaveApplicationMethod = "leaveApplication";

// App side: sends the request and waits for its answer. A host without a
// handler answers not-implemented, which fails the task.
QCoro::Task<> requestLeaveApplication();

// Host side: answers the request with nothing on `platformMessenger`.
void installPlatformChannelHandler(BinaryMessenger *platformMessenger);

}  // namespace engine

#pragma once

#include "device_info_channel.h"

#include <QCoroTask>

namespace plugins {

// App side of the device-information plug-in, on the app side of
// engine::Engine::instance(). A platform error, a missing plug-in (not
// implemented) or an unusable answer (DeviceInfoError) fails the future.
class DeviceInfo {
 public:
  static QCoro::Task<MacOsDeviceInfo> macOsInfo();
  static QCoro::Task<WindowsDeviceInfo> windowsInfo();
};

}  // namespace plugins

#pragma once

#include <plugins/platform_side.h>

#include <plugins/device_info/device_info_channel.h>

#include <engine/engine.h>
#include <engine/method_channel.h>

#include <memory>

namespace plugins {

// Platform side of the device-information plug-in: reads this machine
// through Qt and the kernel's /proc and /sys files when asked, and answers
// "getMacOsInfo" and "getWindowsInfo" with the fields of MacOsDeviceInfo and
// WindowsDeviceInfo. A field that cannot be read has a plain fallback (the
// host name for the computer name, "unknown" for the model, 0 for the
// processor frequency), so the answer is always complete.
class DeviceInfoPlugin {
 public:
  static std::shared_ptr<DeviceInfoPlugin> registerWith(engine::PluginRegistrar *registrar);

  QCoro::Task<QVariant> handle(engine::MethodCall call);

  static MacOsDeviceInfo readMacOsInfo();
  static WindowsDeviceInfo readWindowsInfo();
};

// The readers' parsers, for the formats of the files they read.
namespace device_info_parsing {
// The first "cpu MHz" of /proc/cpuinfo in Hz; 0 without one.
qint64 cpuFrequencyFromCpuinfo(const QString &cpuinfo);
// PRETTY_HOSTNAME of /etc/machine-info (shell-style quoting removed); empty
// without one.
QString prettyHostnameFromMachineInfo(const QString &machineInfo);
}  // namespace device_info_parsing

}  // namespace plugins

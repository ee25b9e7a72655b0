#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariantMap>

#include <stdexcept>

namespace plugins {

// Channel and registry key of the device-information plug-in.
inline constexpr const char *kDeviceInfoChannel = "plugins.tamsik/device_info";
inline constexpr const char *kDeviceInfoPluginKey = "DeviceInfoPlugin";
// Methods: each answers a map with the fields of the record below.
inline constexpr const char *kMacOsInfoMethod = "getMacOsInfo";
inline constexpr const char *kWindowsInfoMethod = "getWindowsInfo";

// An answer that lacks a field or holds one of another kind.
class DeviceInfoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the macOS road reads about the machine.
struct MacOsDeviceInfo {
  QString computerName;  // the user-facing name of the machine
  QString hostName;
  QString arch;           // "x86_64", "arm64"
  QString model;          // the hardware model
  QString kernelVersion;  // the kernel's version text
  QString osRelease;      // the operating system's release text
  qint64 activeCPUs = 0;
  qint64 memorySize = 0;    // bytes
  qint64 cpuFrequency = 0;  // Hz; 0 when unknown

  QVariantMap toMap() const;
  // DeviceInfoError on a missing field or a field of another kind.
  static MacOsDeviceInfo fromMap(const QVariantMap &map);
  bool operator==(const MacOsDeviceInfo &) const = default;
};

// What the Windows road reads about the machine.
struct WindowsDeviceInfo {
  QString computerName;
  qint64 numberOfCores = 0;
  qint64 systemMemoryInMegabytes = 0;

  QVariantMap toMap() const;
  static WindowsDeviceInfo fromMap(const QVariantMap &map);
  bool operator==(const WindowsDeviceInfo &) const = default;
};

// App side of the plug-in, on the app side of engine::Engine::instance().
// A platform error, a missing plug-in (not implemented) or an unusable
// answer (DeviceInfoError) fails the future.
class DeviceInfo {
 public:
  static QCoro::Task<MacOsDeviceInfo> macOsInfo();
  static QCoro::Task<WindowsDeviceInfo> windowsInfo();
};

}  // namespace plugins

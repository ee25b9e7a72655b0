#pragma once

// What both sides of the device-information plug-in speak: the channel, the
// registry key, the methods and the records their answers carry.

#include <QString>
#include <QVariantMap>

#include <stdexcept>
#include <string>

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

namespace device_info_fields {

inline QVariant field(const QVariantMap &map, const char *key) {
  const auto it = map.constFind(QLatin1String(key));
  if (it == map.constEnd()) throw DeviceInfoError(std::string("device information without ") + key);
  return *it;
}

inline QString text(const QVariantMap &map, const char *key) {
  const QVariant value = field(map, key);
  if (value.typeId() != QMetaType::QString)
    throw DeviceInfoError(std::string("device information ") + key + " is not a text");
  return value.toString();
}

inline qint64 integer(const QVariantMap &map, const char *key) {
  const QVariant value = field(map, key);
  if (value.typeId() != QMetaType::Int && value.typeId() != QMetaType::LongLong)
    throw DeviceInfoError(std::string("device information ") + key + " is not an integer");
  return value.toLongLong();
}

}  // namespace device_info_fields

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

  QVariantMap toMap() const {
    return {{QStringLiteral("computerName"), computerName},
            {QStringLiteral("hostName"), hostName},
            {QStringLiteral("arch"), arch},
            {QStringLiteral("model"), model},
            {QStringLiteral("kernelVersion"), kernelVersion},
            {QStringLiteral("osRelease"), osRelease},
            {QStringLiteral("activeCPUs"), activeCPUs},
            {QStringLiteral("memorySize"), memorySize},
            {QStringLiteral("cpuFrequency"), cpuFrequency}};
  }

  // DeviceInfoError on a missing field or a field of another kind.
  static MacOsDeviceInfo fromMap(const QVariantMap &map) {
    using namespace device_info_fields;
    MacOsDeviceInfo info;
    info.computerName = text(map, "computerName");
    info.hostName = text(map, "hostName");
    info.arch = text(map, "arch");
    info.model = text(map, "model");
    info.kernelVersion = text(map, "kernelVersion");
    info.osRelease = text(map, "osRelease");
    info.activeCPUs = integer(map, "activeCPUs");
    info.memorySize = integer(map, "memorySize");
    info.cpuFrequency = integer(map, "cpuFrequency");
    return info;
  }

  bool operator==(const MacOsDeviceInfo &) const = default;
};

// What the Windows road reads about the machine.
struct WindowsDeviceInfo {
  QString computerName;
  qint64 numberOfCores = 0;
  qint64 systemMemoryInMegabytes = 0;

  QVariantMap toMap() const {
    return {{QStringLiteral("computerName"), computerName},
            {QStringLiteral("numberOfCores"), numberOfCores},
            {QStringLiteral("systemMemoryInMegabytes"), systemMemoryInMegabytes}};
  }

  static WindowsDeviceInfo fromMap(const QVariantMap &map) {
    using namespace device_info_fields;
    WindowsDeviceInfo info;
    info.computerName = text(map, "computerName");
    info.numberOfCores = integer(map, "numberOfCores");
    info.systemMemoryInMegabytes = integer(map, "systemMemoryInMegabytes");
    return info;
  }

  bool operator==(const WindowsDeviceInfo &) const = default;
};

}  // namespace plugins

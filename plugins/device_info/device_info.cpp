#include "device_info.h"

#include <engine/method_channel.h>

namespace plugins {

namespace {

QVariant field(const QVariantMap &map, const char *key) {
  const auto it = map.constFind(QLatin1String(key));
  if (it == map.constEnd()) throw DeviceInfoError(std::string("device information without ") + key);
  return *it;
}

QString text(const QVariantMap &map, const char *key) {
  const QVariant value = field(map, key);
  if (value.typeId() != QMetaType::QString)
    throw DeviceInfoError(std::string("device information ") + key + " is not a text");
  return value.toString();
}

qint64 integer(const QVariantMap &map, const char *key) {
  const QVariant value = field(map, key);
  if (value.typeId() != QMetaType::Int && value.typeId() != QMetaType::LongLong)
    throw DeviceInfoError(std::string("device information ") + key + " is not an integer");
  return value.toLongLong();
}

QVariantMap answerMap(const QVariant &answer) {
  if (answer.typeId() != QMetaType::QVariantMap) throw DeviceInfoError("device information is not a map");
  return answer.toMap();
}

engine::MethodChannel channel() { return engine::MethodChannel(QString::fromLatin1(kDeviceInfoChannel)); }

}  // namespace

QVariantMap MacOsDeviceInfo::toMap() const {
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

MacOsDeviceInfo MacOsDeviceInfo::fromMap(const QVariantMap &map) {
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

QVariantMap WindowsDeviceInfo::toMap() const {
  return {{QStringLiteral("computerName"), computerName},
          {QStringLiteral("numberOfCores"), numberOfCores},
          {QStringLiteral("systemMemoryInMegabytes"), systemMemoryInMegabytes}};
}

WindowsDeviceInfo WindowsDeviceInfo::fromMap(const QVariantMap &map) {
  WindowsDeviceInfo info;
  info.computerName = text(map, "computerName");
  info.numberOfCores = integer(map, "numberOfCores");
  info.systemMemoryInMegabytes = integer(map, "systemMemoryInMegabytes");
  return info;
}

QCoro::Task<MacOsDeviceInfo> DeviceInfo::macOsInfo() {
  const QVariant answer = co_await channel().invokeMethod(QString::fromLatin1(kMacOsInfoMethod));
  co_return MacOsDeviceInfo::fromMap(answerMap(answer));
}

QCoro::Task<WindowsDeviceInfo> DeviceInfo::windowsInfo() {
  const QVariant answer = co_await channel().invokeMethod(QString::fromLatin1(kWindowsInfoMethod));
  co_return WindowsDeviceInfo::fromMap(answerMap(answer));
}

}  // namespace plugins

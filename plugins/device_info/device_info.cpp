/*
 * Asks the device-information channel for a machine record and checks it strictly. An answer that
 * is not a map, or a map with a missing field or a field of another kind, fails the task with
 * DeviceInfoError.
 */
#include "device_info.h"

#include <engine/method_channel.h>

namespace plugins {

namespace {

QVariantMap answerMap(const QVariant &answer) {
  if (answer.typeId() != QMetaType::QVariantMap) throw DeviceInfoError("device information is not a map");
  return answer.toMap();
}

engine::MethodChannel deviceInfoChannel() { return engine::MethodChannel(QString::fromLatin1(kDeviceInfoChannel)); }

}  // namespace

QCoro::Task<MacOsDeviceInfo> DeviceInfo::macOsInfo() {
  const QVariant answer = co_await deviceInfoChannel().invokeMethod(QString::fromLatin1(kMacOsInfoMethod));
  co_return MacOsDeviceInfo::fromMap(answerMap(answer));
}

QCoro::Task<WindowsDeviceInfo> DeviceInfo::windowsInfo() {
  const QVariant answer = co_await deviceInfoChannel().invokeMethod(QString::fromLatin1(kWindowsInfoMethod));
  co_return WindowsDeviceInfo::fromMap(answerMap(answer));
}

}  // namespace plugins

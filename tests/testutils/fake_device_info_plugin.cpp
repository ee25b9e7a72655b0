/*
 * Serves device-information calls on the plug-in channel from values the test sets, and counts
 * each call.
 */
#include "fake_device_info_plugin.h"

namespace plugins {

std::shared_ptr<FakeDeviceInfoPlugin> FakeDeviceInfoPlugin::registerWith(engine::PluginRegistrar *registrar) {
  auto plugin = std::make_shared<FakeDeviceInfoPlugin>();
  engine::MethodChannel channel(QString::fromLatin1(kDeviceInfoChannel), registrar->messenger());
  // The handler holds a shared_ptr copy, so the plugin lives as long as the handler does, and the
  // caller's pointer can script it meanwhile.
  channel.setMethodCallHandler([plugin](engine::MethodCall call) { return plugin->handle(std::move(call)); });
  return plugin;
}

// Fixed sample values that the default answers are built from, so tests can compare against them.
MacOsDeviceInfo FakeDeviceInfoPlugin::sampleMacOsInfo() {
  MacOsDeviceInfo info;
  info.computerName = QStringLiteral("Work Mac (2)");
  info.hostName = QStringLiteral("work-mac.local");
  info.arch = QStringLiteral("arm64");
  info.model = QStringLiteral("MacBookPro18,3");
  info.kernelVersion = QStringLiteral("Darwin Kernel Version 23.1.0");
  info.osRelease = QStringLiteral("Version 14.1 (Build 23B74)");
  info.activeCPUs = 8;
  info.memorySize = 17179869184;
  info.cpuFrequency = 3228000000;
  return info;
}

WindowsDeviceInfo FakeDeviceInfoPlugin::sampleWindowsInfo() {
  WindowsDeviceInfo info;
  info.computerName = QStringLiteral("DESKTOP-1A2B3C");
  info.numberOfCores = 12;
  info.systemMemoryInMegabytes = 16384;
  return info;
}

QCoro::Task<QVariant> FakeDeviceInfoPlugin::handle(engine::MethodCall call) {
  // Every call counts, including those that fail. Not-implemented is checked before a set failure,
  // and any method other than the two info methods also answers not-implemented.
  ++_calls;
  if (_notImplemented) throw engine::MissingPluginException(call.method, QString::fromLatin1(kDeviceInfoChannel));
  if (_failure) throw engine::PlatformException(_failure->first, _failure->second);
  if (call.method == QLatin1String(kMacOsInfoMethod)) co_return _macOs;
  if (call.method == QLatin1String(kWindowsInfoMethod)) co_return _windows;
  throw engine::MissingPluginException(call.method, QString::fromLatin1(kDeviceInfoChannel));
}

}  // namespace plugins

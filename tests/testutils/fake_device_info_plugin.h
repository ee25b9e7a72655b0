#pragma once

#include <plugins/device_info/device_info_channel.h>

#include <engine/engine.h>
#include <engine/method_channel.h>

#include <memory>
#include <optional>

namespace plugins {

// A stand-in for the native side of the device-information plug-in in tests
// (in the plug-ins' namespace, beside the side it replaces): answers with
// scripted maps (by default the sample records below), or fails every call
// with a platform error, or answers not-implemented.
class FakeDeviceInfoPlugin {
 public:
  static std::shared_ptr<FakeDeviceInfoPlugin> registerWith(engine::PluginRegistrar *registrar);

  static MacOsDeviceInfo sampleMacOsInfo();
  static WindowsDeviceInfo sampleWindowsInfo();

  // The answers; any map, so tests can also send unusable ones.
  void setMacOsAnswer(QVariantMap answer) { _macOs = std::move(answer); }
  void setWindowsAnswer(QVariantMap answer) { _windows = std::move(answer); }
  // Every call fails with this platform error until cleared.
  void failWith(const QString &code, const QString &message = {}) { _failure = {code, message}; }
  void answerNotImplemented() { _notImplemented = true; }
  void answerNormally() {
    _failure.reset();
    _notImplemented = false;
  }

  int calls() const { return _calls; }

  QCoro::Task<QVariant> handle(engine::MethodCall call);

 private:
  QVariantMap _macOs = sampleMacOsInfo().toMap();
  QVariantMap _windows = sampleWindowsInfo().toMap();
  std::optional<std::pair<QString, QString>> _failure;
  bool _notImplemented = false;
  int _calls = 0;
};

}  // namespace plugins

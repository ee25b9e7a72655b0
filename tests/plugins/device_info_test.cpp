// The device-information plug-in: what the Qt-backed native side reads on
// this machine, the parsers of the kernel's files, and the app-side reader.

#include <plugins/device_info/device_info.h>
#include <plugins/device_info/platform/device_info_plugin.h>
#include <testutils/fake_device_info_plugin.h>

#include <engine/engine.h>
#include <testutils/testutils.h>

#include <QSysInfo>

#include <gtest/gtest.h>

using namespace plugins;
using testutils::wait;

namespace {

TEST(DeviceInfoPlugin, ReadsThisMachine) {
  testutils::TestPlatform platform;
  // Registers the real Qt-backed plug-in under its key, so the reads below reach this machine's
  // native side.
  DeviceInfoPlugin::registerWith(platform.engine().registrarForPlugin(QString::fromLatin1(kDeviceInfoPluginKey)));
  const MacOsDeviceInfo mac = wait(DeviceInfo::macOsInfo());
  EXPECT_EQ(mac.hostName, QSysInfo::machineHostName());
  EXPECT_FALSE(mac.computerName.isEmpty());
  EXPECT_EQ(mac.arch, QSysInfo::currentCpuArchitecture());
  EXPECT_FALSE(mac.model.isEmpty());
  EXPECT_FALSE(mac.kernelVersion.isEmpty());
  EXPECT_EQ(mac.osRelease, QSysInfo::prettyProductName());
  EXPECT_GE(mac.activeCPUs, 1);
  // memorySize is in bytes, so the bound is 64 × 1024 × 1024 = 67108864.
  EXPECT_GT(mac.memorySize, 64LL * 1024 * 1024);
  EXPECT_GE(mac.cpuFrequency, 0);
  const WindowsDeviceInfo windows = wait(DeviceInfo::windowsInfo());
  // The Windows-shaped answer must match the macOS one. For example, a memorySize of 17179869184
  // bytes should give 16384 megabytes.
  EXPECT_EQ(windows.computerName, mac.hostName);
  EXPECT_EQ(windows.numberOfCores, mac.activeCPUs);
  EXPECT_EQ(windows.systemMemoryInMegabytes, mac.memorySize / (1024 * 1024));
}

TEST(DeviceInfoParsing, ReadsTheKernelsFormats) {
  using namespace device_info_parsing;
  // Each MHz reading is scaled to hertz, and only the first processor's counts: 2899.998 MHz gives
  // 2899998000, and the later 1200.000 is ignored.
  EXPECT_EQ(cpuFrequencyFromCpuinfo("processor\t: 0\nmodel name\t: X\ncpu MHz\t\t: 2899.998\ncache size\t: 1 KB\n"
                                    "processor\t: 1\ncpu MHz\t\t: 1200.000\n"),
            2899998000);
  // Cpuinfo with no "cpu MHz" line, as on some ARM kernels, yields 0 rather than an error.
  EXPECT_EQ(cpuFrequencyFromCpuinfo("processor\t: 0\nBogoMIPS\t: 50.00\n"), 0);
  // The outer quotes are dropped, escaped quotes are unescaped, and non-ASCII letters survive.
  EXPECT_EQ(prettyHostnameFromMachineInfo("CHASSIS=laptop\nPRETTY_HOSTNAME=\"Zoë's \\\"Work\\\" Mac\"\n"),
            QStringLiteral("Zoë's \"Work\" Mac"));
  EXPECT_EQ(prettyHostnameFromMachineInfo("PRETTY_HOSTNAME=plain\n"), QStringLiteral("plain"));
  // Without a PRETTY_HOSTNAME line the result is a null QString.
  EXPECT_EQ(prettyHostnameFromMachineInfo("CHASSIS=vm\n"), QString());
}

TEST(DeviceInfo, RefusesUnusableAnswersAndPassesFailuresOn) {
  testutils::TestPlatform platform;
  auto fake = FakeDeviceInfoPlugin::registerWith(
      platform.engine().registrarForPlugin(QString::fromLatin1(kDeviceInfoPluginKey)));
  EXPECT_EQ(wait(DeviceInfo::macOsInfo()), FakeDeviceInfoPlugin::sampleMacOsInfo());
  EXPECT_EQ(wait(DeviceInfo::windowsInfo()), FakeDeviceInfoPlugin::sampleWindowsInfo());

  // An answer that lacks a field is refused as a whole with DeviceInfoError, not filled with a
  // default.
  QVariantMap missing = FakeDeviceInfoPlugin::sampleWindowsInfo().toMap();
  missing.remove(QStringLiteral("numberOfCores"));
  fake->setWindowsAnswer(missing);
  EXPECT_THROW(wait(DeviceInfo::windowsInfo()), DeviceInfoError);
  QVariantMap wrongKind = FakeDeviceInfoPlugin::sampleMacOsInfo().toMap();
  // A field of the wrong kind, here a number for a string, is refused the same way.
  wrongKind[QStringLiteral("hostName")] = 5;
  fake->setMacOsAnswer(wrongKind);
  EXPECT_THROW(wait(DeviceInfo::macOsInfo()), DeviceInfoError);

  // A platform error reaches the caller as PlatformException with its code unchanged.
  fake->failWith(QStringLiteral("denied"), QStringLiteral("no access"));
  try {
    wait(DeviceInfo::windowsInfo());
    ADD_FAILURE() << "no failure";
  } catch (const engine::PlatformException &e) {
    EXPECT_EQ(e.code(), QStringLiteral("denied"));
  }
  // A not-implemented answer surfaces as MissingPluginException.
  fake->answerNotImplemented();
  EXPECT_THROW(wait(DeviceInfo::windowsInfo()), engine::MissingPluginException);
}

TEST(DeviceInfo, WithoutThePlugInTheCallIsNotImplemented) {
  // No plug-in is registered on this platform, so the call finds no handler.
  testutils::TestPlatform platform;
  EXPECT_THROW(wait(DeviceInfo::macOsInfo()), engine::MissingPluginException);
}

}  // namespace

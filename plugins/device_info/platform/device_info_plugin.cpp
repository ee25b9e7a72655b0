/*
 * Answers the device-information channel by reading the machine anew on each call. readMacOsInfo()
 * gathers host names, hardware model, kernel text, processor count, memory and clock speed from
 * /proc, /sys, /etc/machine-info, sysconf and QSysInfo, and readWindowsInfo() reduces that record
 * to three fields. Unreadable files lead to other sources or defaults, not to a failed call.
 */
#include "device_info_plugin.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>

#include <unistd.h>

namespace plugins {

namespace {

QString readText(const QString &path) {
  QFile file(path);
  // An unreadable file yields an empty text, which the callers take as "try the next source".
  if (!file.open(QIODevice::ReadOnly)) return {};
  // /proc and /sys files report no size, so read to the end.
  return QString::fromUtf8(file.readAll());
}

// Device-tree strings end in a NUL.
QString firstLine(const QString &text) {
  QString line = text.section(QLatin1Char('\n'), 0, 0);
  line.remove(QChar(0));
  return line.trimmed();
}

qint64 memoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? qint64(pages) * qint64(pageSize) : 0;
}

qint64 processorCount() {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 when it cannot tell, and QThread's count is used instead.
  return online > 0 ? online : QThread::idealThreadCount();
}

QString hardwareModel() {
  // The DMI product name comes first; the device-tree model is tried when that is empty or absent.
  for (const char *path : {"/sys/devices/virtual/dmi/id/product_name", "/sys/firmware/devicetree/base/model"}) {
    const QString model = firstLine(readText(QString::fromLatin1(path)));
    if (!model.isEmpty()) return model;
  }
  return QStringLiteral("unknown");
}

QString kernelVersionText() {
  const QString version = firstLine(readText(QStringLiteral("/proc/version")));
  return version.isEmpty() ? QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion() : version;
}

qint64 cpuFrequency() {
  // The rated maximum where the kernel exposes it, else the current clock.
  bool ok = false;
  const qint64 kHz =
      firstLine(readText(QStringLiteral("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"))).toLongLong(&ok);
  // cpuinfo_max_freq is in kHz: 3400000 becomes 3,400,000,000 Hz.
  if (ok && kHz > 0) return kHz * 1000;
  return device_info_parsing::cpuFrequencyFromCpuinfo(readText(QStringLiteral("/proc/cpuinfo")));
}

}  // namespace

namespace device_info_parsing {

qint64 cpuFrequencyFromCpuinfo(const QString &cpuinfo) {
  // Only the first "cpu MHz" line counts; without one, the result is 0.
  static const QRegularExpression line(QStringLiteral("^cpu MHz\\s*:\\s*([0-9]+(?:\\.[0-9]+)?)\\s*$"),
                                       QRegularExpression::MultilineOption);
  const QRegularExpressionMatch match = line.match(cpuinfo);
  if (!match.hasMatch()) return 0;
  // "cpu MHz : 2893.204" gives 2893.204 × 1e6 = 2,893,204,000 Hz.
  return qRound64(match.captured(1).toDouble() * 1e6);
}

QString prettyHostnameFromMachineInfo(const QString &machineInfo) {
  for (const QString &raw : machineInfo.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (!line.startsWith(QLatin1String("PRETTY_HOSTNAME="))) continue;
    // Only the first PRETTY_HOSTNAME line is used. An empty value returns empty, so computerName
    // falls back to the host name.
    QString value = line.mid(int(qstrlen("PRETTY_HOSTNAME=")));
    // Strips one pair of matching quotes; a lone or mismatched quote stays in the value.
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
        value.back() == value.front())
      value = value.mid(1, value.size() - 2);
    // Then unescapes: PRETTY_HOSTNAME="Living \"Room\" PC" gives Living "Room" PC.
    value.replace(QLatin1String("\\\""), QLatin1String("\""));
    value.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    return value;
  }
  return {};
}

}  // namespace device_info_parsing

std::shared_ptr<DeviceInfoPlugin> DeviceInfoPlugin::registerWith(engine::PluginRegistrar *registrar) {
  auto plugin = std::make_shared<DeviceInfoPlugin>();
  engine::MethodChannel channel(QString::fromLatin1(kDeviceInfoChannel), registrar->messenger());
  channel.setMethodCallHandler([plugin](engine::MethodCall call) { return plugin->handle(std::move(call)); });
  return plugin;
}

QCoro::Task<QVariant> DeviceInfoPlugin::handle(engine::MethodCall call) {
  // Read anew for every call: the answers are small and may change.
  if (call.method == QLatin1String(kMacOsInfoMethod)) co_return readMacOsInfo().toMap();
  if (call.method == QLatin1String(kWindowsInfoMethod)) co_return readWindowsInfo().toMap();
  // Any other method reports a missing plug-in to the caller.
  throw engine::MissingPluginException(call.method, QString::fromLatin1(kDeviceInfoChannel));
}

MacOsDeviceInfo DeviceInfoPlugin::readMacOsInfo() {
  MacOsDeviceInfo info;
  info.hostName = QSysInfo::machineHostName();
  const QString pretty =
      device_info_parsing::prettyHostnameFromMachineInfo(readText(QStringLiteral("/etc/machine-info")));
  info.computerName = pretty.isEmpty() ? info.hostName : pretty;
  info.arch = QSysInfo::currentCpuArchitecture();
  info.model = hardwareModel();
  info.kernelVersion = kernelVersionText();
  info.osRelease = QSysInfo::prettyProductName();
  info.activeCPUs = processorCount();
  info.memorySize = memoryBytes();
  info.cpuFrequency = cpuFrequency();
  return info;
}

WindowsDeviceInfo DeviceInfoPlugin::readWindowsInfo() {
  const MacOsDeviceInfo machine = readMacOsInfo();
  WindowsDeviceInfo info;
  // The plain host name, not the pretty name that readMacOsInfo puts in computerName.
  info.computerName = machine.hostName;
  info.numberOfCores = machine.activeCPUs;
  // Whole mebibytes, rounded down: 17179869184 bytes give 16384.
  info.systemMemoryInMegabytes = machine.memorySize / (1024 * 1024);
  return info;
}

}  // namespace plugins

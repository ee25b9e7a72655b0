#include "platform.h"

#include <tamsik/build_settings.h>

namespace {
std::optional<TargetPlatform> g_override;

TargetPlatform fromSetting(const QString &text) {
  const QString t = text.trimmed().toLower();
  if (t == QLatin1String("macos")) return TargetPlatform::macOS;
  if (t == QLatin1String("windows")) return TargetPlatform::windows;
  if (!t.isEmpty()) return TargetPlatform::other;
#if defined(Q_OS_WIN)
  return TargetPlatform::windows;
#elif defined(Q_OS_MACOS) || defined(Q_OS_LINUX)
  return TargetPlatform::macOS;
#else
  return TargetPlatform::other;
#endif
}
}  // namespace

TargetPlatform Platform::current() {
  if (g_override) return *g_override;
  return fromSetting(tamsik::settings::platform());
}

QString Platform::name(TargetPlatform platform) {
  switch (platform) {
    case TargetPlatform::macOS:
      return QStringLiteral("macOS");
    case TargetPlatform::windows:
      return QStringLiteral("windows");
    case TargetPlatform::other:
      break;
  }
  return QStringLiteral("linux");
}

QString Platform::name() { return name(current()); }

void Platform::setOverride(std::optional<TargetPlatform> platform) { g_override = platform; }

/*
 * Resolves the platform from a test override or the setting text. Both overrides are file-scope
 * state that the setters replace. phone() is asked first by current() and name(), so a phone
 * target hides any desktop choice.
 */
#include "platform.h"

#include <tamsik/build_settings.h>

namespace {
std::optional<TargetPlatform> g_override;
std::optional<PhonePlatform> g_phoneOverride;

std::optional<PhonePlatform> phoneFromSetting(const QString &text) {
  const QString t = text.trimmed().toLower();
  if (t == QLatin1String("android")) return PhonePlatform::android;
  if (t == QLatin1String("ios")) return PhonePlatform::iOS;
  return std::nullopt;
}

TargetPlatform fromSetting(const QString &text) {
  const QString t = text.trimmed().toLower();
  if (t == QLatin1String("macos")) return TargetPlatform::macOS;
  if (t == QLatin1String("windows")) return TargetPlatform::windows;
  // The text is trimmed and lower-cased, so " MacOS " picks macOS. Any other non-empty text,
  // "linux" say, is other; only an empty setting falls to the build's system.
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

std::optional<PhonePlatform> Platform::phone() {
  if (g_phoneOverride) return g_phoneOverride;
  // A desktop override with no phone override means no phone, whatever the setting says, so a test
  // forcing windows stays a desktop.
  if (g_override) return std::nullopt;
  return phoneFromSetting(tamsik::settings::platform());
}

TargetPlatform Platform::current() {
  if (phone()) return TargetPlatform::other;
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
  // other breaks out of the switch to here, so it is named "linux".
  return QStringLiteral("linux");
}

QString Platform::name() {
  if (const std::optional<PhonePlatform> p = phone())
    return *p == PhonePlatform::android ? QStringLiteral("android") : QStringLiteral("iOS");
  return name(current());
}

void Platform::setOverride(std::optional<TargetPlatform> platform) { g_override = platform; }

void Platform::setPhoneOverride(std::optional<PhonePlatform> phone) { g_phoneOverride = phone; }

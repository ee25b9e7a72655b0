#pragma once

#include <QString>

#include <optional>

// Which road the platform-dependent steps take. A setting chooses it; by
// default it is the build's system, and a Linux build takes the macOS road,
// whose commands run here through the stand-ins in tools/.
enum class TargetPlatform { macOS, windows, other };

// The phone targets. Their connect roads run through the phone channels; to
// every desktop step (the core, the system proxy, the tray) a phone target
// is TargetPlatform::other, where those steps do nothing.
enum class PhonePlatform { android, iOS };

class Platform {
 public:
  static TargetPlatform current();
  // The phone target when the setting (or a test) names one.
  static std::optional<PhonePlatform> phone();
  // The last dot-separated part of the platform's name: "macOS", "windows",
  // "android", "iOS", "linux" (what X-PLATFORM and the pay link carry).
  static QString name();
  static QString name(TargetPlatform platform);

  static bool isMacOS() { return current() == TargetPlatform::macOS; }
  static bool isWindows() { return current() == TargetPlatform::windows; }

  // Tests switch the road in-process; nullopt goes back to the setting.
  static void setOverride(std::optional<TargetPlatform> platform);
  // The same for a phone target (it wins over the desktop override).
  static void setPhoneOverride(std::optional<PhonePlatform> phone);
};

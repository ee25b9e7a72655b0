#pragma once

#include <QString>

#include <optional>

// Which road the platform-dependent steps take. A setting chooses it; by
// default it is the build's system, and a Linux build takes the macOS road,
// whose commands run here through the stand-ins in tools/.
enum class TargetPlatform { macOS, windows, other };

class Platform {
 public:
  static TargetPlatform current();
  // The last dot-separated part of the platform's name: "macOS", "windows",
  // "linux" (what X-PLATFORM and the pay link carry).
  static QString name();
  static QString name(TargetPlatform platform);

  static bool isMacOS() { return current() == TargetPlatform::macOS; }
  static bool isWindows() { return current() == TargetPlatform::windows; }

  // Tests switch the road in-process; nullopt goes back to the setting.
  static void setOverride(std::optional<TargetPlatform> platform);
};

#pragma once

// One guard for App's process-wide values, so a fixture does not reset its
// own subset in its own order.

#include "main.h"
#include "store/shared_preference_util.h"
#include "ui/network_image.h"
#include "utils/exit_cleanup.h"
#include "utils/intl.h"
#include "utils/platform.h"

#include <optional>

namespace uitest {

// Resets every process-wide value of App when made and again when it goes:
// the image cache, the preference store, the message catalogue, the
// termination flag, the platform overrides and the current locale. Declare
// it after the fixture's test platform, so it goes first.
class AppGlobalsGuard {
 public:
  AppGlobalsGuard() { reset(); }
  ~AppGlobalsGuard() { reset(); }
  AppGlobalsGuard(const AppGlobalsGuard &) = delete;
  AppGlobalsGuard &operator=(const AppGlobalsGuard &) = delete;

  static void reset() {
    ui::NetworkImageCache::resetForTesting();
    SharedPreferenceUtil::resetForTesting();
    intl::resetForTesting();
    Termination::resetForTesting();
    Platform::setOverride(std::nullopt);
    Platform::setPhoneOverride(std::nullopt);
    DrelvinApp::local.reset();
  }
};

}  // namespace uitest

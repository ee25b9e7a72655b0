#pragma once

#include <plugins/platform_side.h>

#include <QString>

namespace plugins {

// The environment variable that moves the per-user application data folder
// (tests and the demo point it at a temporary folder).
inline constexpr const char *kDataDirEnv = "TAMSIK_DATA_DIR";

// The per-user application data folder: $TAMSIK_DATA_DIR when set, else the
// platform's per-user data location with the application's folder name. The
// folder is not created here.
QString appDataDirectory();

}  // namespace plugins

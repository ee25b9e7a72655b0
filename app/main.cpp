#include "main.h"

#include "utils/platform.h"

QString DrelvinApp::platform() { return Platform::name(); }

#pragma once

#include <QString>

// The core's routing mode. Only compared for identity.
enum class ProxyMode { GLOBAL, DIRECT, RULE };

// "ProxyMode." and the value's name.
QString toString(ProxyMode mode);

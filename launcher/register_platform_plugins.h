#pragma once

#include <engine/engine.h>

#include <QStringList>

namespace launcher {

// Registers the native sides of the nine platform plug-ins, each under its
// key, in this order: window frame, desktop window, device information,
// paths, key-value preferences, SQLite, system tray, URL opener, window
// manager. Yields the keys in that order.
QStringList registerPlatformPlugins(engine::PluginRegistry *registry);

}  // namespace launcher

#pragma once

// What both sides of the desktop-window plug-in speak: the channel, the
// registry key and the methods. Sizes are window_geometry maps.

namespace plugins {

inline constexpr const char *kDesktopWindowChannel = "plugins.tamsik/desktop_window";
inline constexpr const char *kDesktopWindowPluginKey = "DesktopWindowPlugin";

inline constexpr const char *kGetWindowSizeMethod = "getWindowSize";
inline constexpr const char *kSetWindowSizeMethod = "setWindowSize";
inline constexpr const char *kSetMinWindowSizeMethod = "setMinWindowSize";
inline constexpr const char *kSetMaxWindowSizeMethod = "setMaxWindowSize";  // 0: no limit
inline constexpr const char *kGetFullScreenMethod = "getFullScreen";        // answers a boolean
inline constexpr const char *kSetFullScreenMethod = "setFullScreen";        // takes a boolean
inline constexpr const char *kToggleFullScreenMethod = "toggleFullScreen";

}  // namespace plugins

#pragma once

// What both sides of the window-manager plug-in speak: the channel, the
// registry key, the methods and the window events. Sizes are window_geometry
// maps.

namespace plugins {

inline constexpr const char *kWindowManagerChannel = "plugins.tamsik/window_manager";
inline constexpr const char *kWindowManagerPluginKey = "WindowManagerPlugin";

// App to native.
inline constexpr const char *kWmSetMinimumSizeMethod = "setMinimumSize";
inline constexpr const char *kWmSetMaximumSizeMethod = "setMaximumSize";  // 0: no limit
inline constexpr const char *kWmSetSizeMethod = "setSize";
inline constexpr const char *kWmGetSizeMethod = "getSize";
inline constexpr const char *kWmCenterMethod = "center";
inline constexpr const char *kWmSetTitleMethod = "setTitle";  // the title text
inline constexpr const char *kWmGetTitleMethod = "getTitle";
inline constexpr const char *kWmShowMethod = "show";
inline constexpr const char *kWmHideMethod = "hide";
inline constexpr const char *kWmFocusMethod = "focus";      // shows, raises and activates the window
inline constexpr const char *kWmRestoreMethod = "restore";  // undoes a minimise
inline constexpr const char *kWmMinimizeMethod = "minimize";
inline constexpr const char *kWmMaximizeMethod = "maximize";
inline constexpr const char *kWmUnmaximizeMethod = "unmaximize";
inline constexpr const char *kWmSetFullScreenMethod = "setFullScreen";  // takes a boolean
inline constexpr const char *kWmIsVisibleMethod = "isVisible";
inline constexpr const char *kWmIsFocusedMethod = "isFocused";
inline constexpr const char *kWmIsMinimizedMethod = "isMinimized";
inline constexpr const char *kWmIsMaximizedMethod = "isMaximized";
inline constexpr const char *kWmIsFullScreenMethod = "isFullScreen";
inline constexpr const char *kWmIsResizableMethod = "isResizable";
inline constexpr const char *kWmCloseMethod = "close";

// Native to app: {"eventName": one of the events below}; no answer awaited.
inline constexpr const char *kWmEventMethod = "onEvent";
inline constexpr const char *kWmEventNameArgument = "eventName";
inline constexpr const char *kWmFocusEvent = "focus";
inline constexpr const char *kWmBlurEvent = "blur";
inline constexpr const char *kWmMaximizeEvent = "maximize";
inline constexpr const char *kWmUnmaximizeEvent = "unmaximize";
inline constexpr const char *kWmMinimizeEvent = "minimize";
inline constexpr const char *kWmRestoreEvent = "restore";
inline constexpr const char *kWmEnterFullScreenEvent = "enter-full-screen";
inline constexpr const char *kWmLeaveFullScreenEvent = "leave-full-screen";

}  // namespace plugins

#pragma once

// What both sides of the window-frame plug-in speak: the channel, the
// registry key and the methods.

namespace plugins {

inline constexpr const char *kWindowFrameChannel = "plugins.tamsik/window_frame";
inline constexpr const char *kWindowFramePluginKey = "WindowFramePlugin";

// "windowReady" answers true once the native window is ready (at once when it
// already is). Sizes are window_geometry maps.
inline constexpr const char *kWindowReadyMethod = "windowReady";
inline constexpr const char *kFrameSetMinSizeMethod = "setMinSize";
inline constexpr const char *kFrameSetMaxSizeMethod = "setMaxSize";
inline constexpr const char *kFrameSetSizeMethod = "setSize";
inline constexpr const char *kFrameGetSizeMethod = "getSize";
// {"alignment": one of the names below}: places the window on its screen.
inline constexpr const char *kFrameSetAlignmentMethod = "setAlignment";
inline constexpr const char *kFrameSetTitleMethod = "setTitle";  // the title text
inline constexpr const char *kFrameShowMethod = "show";
inline constexpr const char *kFrameHideMethod = "hide";
inline constexpr const char *kFrameCloseMethod = "close";
inline constexpr const char *kFrameIsVisibleMethod = "isVisible";

inline constexpr const char *kAlignmentArgument = "alignment";

// Alignment names on the wire, in the order of the app side's enumeration.
inline constexpr const char *kAlignmentNames[] = {"topLeft",     "topCenter",  "topRight",     "centerLeft", "center",
                                                  "centerRight", "bottomLeft", "bottomCenter", "bottomRight"};

}  // namespace plugins

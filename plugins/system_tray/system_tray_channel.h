#pragma once

// What both sides of the system-tray plug-in speak: the channel, the registry
// key, the methods and the menu's wire form.
//
// App to native: "initSystemTray" {"title", "iconPath", "toolTip"} (again:
// the one icon is set up anew), "setContextMenu" {"menu": entries},
// "setTitle", "setToolTip", "setImage" (the text itself); each answers true.
// A menu entry is a map: {"type": "item", "id", "label", "enabled"},
// {"type": "separator"} or {"type": "submenu", "label", "children": entries}.
//
// Native to app, no answer awaited: "onEvent" {"eventName"} for the icon's
// clicks, "onMenuItemClick" {"id"} for a chosen menu item.

namespace plugins {

inline constexpr const char *kSystemTrayChannel = "plugins.tamsik/system_tray";
inline constexpr const char *kSystemTrayPluginKey = "SystemTrayPlugin";

inline constexpr const char *kTrayInitMethod = "initSystemTray";
inline constexpr const char *kTraySetContextMenuMethod = "setContextMenu";
inline constexpr const char *kTraySetTitleMethod = "setTitle";
inline constexpr const char *kTraySetToolTipMethod = "setToolTip";
inline constexpr const char *kTraySetImageMethod = "setImage";
inline constexpr const char *kTrayEventMethod = "onEvent";
inline constexpr const char *kTrayMenuItemClickMethod = "onMenuItemClick";

inline constexpr const char *kTrayTitleArgument = "title";
inline constexpr const char *kTrayIconPathArgument = "iconPath";
inline constexpr const char *kTrayToolTipArgument = "toolTip";
inline constexpr const char *kTrayMenuArgument = "menu";
inline constexpr const char *kTrayEventNameArgument = "eventName";

inline constexpr const char *kTrayTypeField = "type";
inline constexpr const char *kTrayIdField = "id";
inline constexpr const char *kTrayLabelField = "label";
inline constexpr const char *kTrayEnabledField = "enabled";
inline constexpr const char *kTrayChildrenField = "children";
inline constexpr const char *kTrayItemType = "item";
inline constexpr const char *kTraySeparatorType = "separator";
inline constexpr const char *kTraySubmenuType = "submenu";

// The icon's events.
inline constexpr const char *kTrayLeftMouseUpEvent = "leftMouseUp";
inline constexpr const char *kTrayLeftMouseDoubleClickEvent = "leftMouseDblClk";
inline constexpr const char *kTrayRightMouseUpEvent = "rightMouseUp";
inline constexpr const char *kTrayMiddleMouseUpEvent = "middleMouseUp";

}  // namespace plugins

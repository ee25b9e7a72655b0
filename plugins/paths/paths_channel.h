#pragma once

// What both sides of the paths plug-in speak: the channel, the registry key
// and the methods; each answers a folder's absolute path as text.

namespace plugins {

inline constexpr const char *kPathsChannel = "plugins.tamsik/paths";
inline constexpr const char *kPathsPluginKey = "PathsPlugin";

inline constexpr const char *kTemporaryDirectoryMethod = "getTemporaryDirectory";
inline constexpr const char *kApplicationSupportDirectoryMethod = "getApplicationSupportDirectory";

}  // namespace plugins

#pragma once

// What both sides of the key-value preferences plug-in speak: the channel,
// the registry key and the methods. Values travel as texts, integers,
// booleans and text lists; every change answers the platform's success flag.

namespace plugins {

inline constexpr const char *kPreferencesChannel = "plugins.tamsik/shared_preferences";
inline constexpr const char *kPreferencesPluginKey = "SharedPreferencesPlugin";

// Methods. "getAll" answers a map of every value; the setters take
// {"key", "value"}, "remove" takes {"key"}, "clear" nothing.
inline constexpr const char *kGetAllMethod = "getAll";
inline constexpr const char *kSetStringMethod = "setString";
inline constexpr const char *kSetIntMethod = "setInt";
inline constexpr const char *kSetBoolMethod = "setBool";
inline constexpr const char *kSetStringListMethod = "setStringList";
inline constexpr const char *kRemoveMethod = "remove";
inline constexpr const char *kClearMethod = "clear";
// Argument names.
inline constexpr const char *kKeyArgument = "key";
inline constexpr const char *kValueArgument = "value";

}  // namespace plugins

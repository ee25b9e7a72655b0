#pragma once

// What both sides of the URL-opener plug-in speak: the channel, the registry
// key and the methods. "canLaunch" {"url"} answers whether the system has a
// handler for it; "launch" {"url", "headers": map of texts} hands the URL to
// the system's handler and answers whether it took it.

namespace plugins {

inline constexpr const char *kUrlOpenerChannel = "plugins.tamsik/url_opener";
inline constexpr const char *kUrlOpenerPluginKey = "UrlOpenerPlugin";

inline constexpr const char *kCanLaunchMethod = "canLaunch";
inline constexpr const char *kLaunchMethod = "launch";
inline constexpr const char *kUrlArgument = "url";
inline constexpr const char *kHeadersArgument = "headers";

}  // namespace plugins

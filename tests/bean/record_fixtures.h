/*
 * Holds one hand-written JSON text per record type, plus a comparer that lists where a record's
 * JSON departs from its fixture. differences(expected, actual) walks both values together from the
 * root path "$". It adds ".key" for object members and "[i]" for array elements, and returns one
 * message per mismatch; an empty vector means the names, key order, kinds and values all agree.
 * kindOf keeps integers and fractional numbers apart. A value that becomes a double, or a text
 * holding digits, is therefore reported even when it prints alike.
 */
#pragma once

#include "bean/json_fields.h"

#include <algorithm>
#include <string>
#include <vector>

// One JSON text per record with every key present, in the record's order,
// each holding a value other than what an absent key reads as. They are
// written out by hand on purpose: a key misspelt in a record's field list
// must make its round trip differ from the text here.

namespace fixtures {

// The id is 2^53 + 1, which a double cannot hold exactly. It comes back unchanged only if read and
// written as a 64-bit integer.
inline constexpr const char *kLoginInfo = R"({
  "id": 9007199254740993,
  "loginType": "email",
  "token": "tok-7f3a9c",
  "gpIdToken": "gp-id-token-1",
  "gpId": "gp-104",
  "gpEmail": "gp@example.org",
  "gpServerAuthCode": "auth-code-55",
  "gpIsExpired": true,
  "removeAd": false,
  "email": "ana@example.com",
  "password": "pw-as-sent",
  "premium": "2027-06-30"
})";

// urls lists b before a, and adsIdMap puts zeta before alpha. Output that sorted these would
// change their order and be reported.
inline constexpr const char *kServerConfig = R"({
  "url": "https://login.example.org",
  "urls": ["https://b.example.org", "https://a.example.org"],
  "appUrl": "https://example.org/app",
  "minVersion": 80,
  "newestVersion": 105,
  "forceUpdate": true,
  "updateMessage": "Please update",
  "watcherUrl": "https://watch.example.org",
  "watcherLoopTime": 45000,
  "watcherConfigLoopTime": 90000,
  "testRetryTimes": 5,
  "shutdownWatcher": true,
  "confusePL": true,
  "useApiV2": false,
  "useApiV3": false,
  "resetCer": true,
  "useApiV4": false,
  "useApiClash": false,
  "intervalSyncTime": 120000,
  "networkSamplingTime": 20000,
  "samplingTimes": 3,
  "useFastestUrl": true,
  "clearCache": true,
  "googleSignInToken": "g-sign-in-token",
  "fireInAppBilling": true,
  "showInAppBilling": true,
  "fireLogin": true,
  "fireOtherBilling": true,
  "preferredAdChannel": "none",
  "pcLinkGuideUrl": "https://example.org/guide",
  "showReviewNotification": true,
  "reviewNotificationTime": 7200000,
  "launchTime": 1500,
  "shareByLink": true,
  "speedTestInvalidTime": 300000,
  "maxStoreSpeedTest": 12,
  "maxUploadSpeedTest": 6,
  "adsIdMap": {"zeta": ["z-1", "z-2"], "alpha": []},
  "restTimeout": 8000,
  "testingDelay": 250,
  "adsPreferred": ["banner", "video"],
  "useConnectInfoNG": true,
  "supportEmail": "help@example.org",
  "payUrl": "https://example.org/pay"
})";

// tx exceeds the 32-bit range (4294967295), and userOrder is negative. Both must survive as signed
// 64-bit integers.
inline constexpr const char *kProfile = R"({
  "id": 301,
  "name": "Tokyo",
  "host": "jp1.example.org",
  "remotePort": 8443,
  "password": "profile-pw",
  "method": "aes-256-gcm",
  "route": "all",
  "remoteDns": "1.1.1.1",
  "proxyApps": true,
  "bypass": false,
  "udpdns": true,
  "ipv6": false,
  "metered": true,
  "individual": "com.example.app",
  "tx": 123456789012,
  "rx": 987654321,
  "userOrder": -2,
  "plugin": "obfs-local",
  "dirty": true
})";

// The nested profile repeats kProfile's keys and values, so a server item's round trip also covers
// the profile record inside it.
inline constexpr const char *kServerItem = R"({
  "country": "JP",
  "serverName": "Tokyo 1",
  "serverMsg": "Fast and near",
  "profile": {
    "id": 301, "name": "Tokyo", "host": "jp1.example.org", "remotePort": 8443, "password": "profile-pw",
    "method": "aes-256-gcm", "route": "all", "remoteDns": "1.1.1.1", "proxyApps": true, "bypass": false,
    "udpdns": true, "ipv6": false, "metered": true, "individual": "com.example.app", "tx": 123456789012,
    "rx": 987654321, "userOrder": -2, "plugin": "obfs-local", "dirty": true
  },
  "isVisible": false,
  "isComment": true,
  "isRetry": true,
  "mode": "clash",
  "jump2List": true,
  "jump2Detail": false,
  "detailId": "detail-9",
  "iconLight": "https://example.org/jp-light.png",
  "iconDark": "https://example.org/jp-dark.png"
})";

// Groups out of alphabetical order; the second group's entry sets the other
// value of every boolean.
inline constexpr const char *kServerMap = R"({
  "Zone B": [
    {"country": "JP", "serverName": "Tokyo 1", "serverMsg": "Fast and near",
     "profile": {"id": 301, "name": "Tokyo", "host": "jp1.example.org", "remotePort": 8443, "password": "profile-pw",
                 "method": "aes-256-gcm", "route": "all", "remoteDns": "1.1.1.1", "proxyApps": true, "bypass": false,
                 "udpdns": true, "ipv6": false, "metered": true, "individual": "com.example.app",
                 "tx": 123456789012, "rx": 987654321, "userOrder": -2, "plugin": "obfs-local", "dirty": true},
     "isVisible": false, "isComment": true, "isRetry": true, "mode": "clash", "jump2List": true,
     "jump2Detail": false, "detailId": "detail-9", "iconLight": "https://example.org/jp-light.png",
     "iconDark": "https://example.org/jp-dark.png"}
  ],
  "Zone A": [
    {"country": "DE", "serverName": "Frankfurt 2", "serverMsg": "",
     "profile": {"id": 0, "name": "Frankfurt", "host": "de2.example.org", "remotePort": 443, "password": "",
                 "method": "chacha20", "route": "bypass_china", "remoteDns": "8.8.8.8", "proxyApps": false,
                 "bypass": true, "udpdns": false, "ipv6": true, "metered": false, "individual": "",
                 "tx": 0, "rx": 1, "userOrder": 9223372036854775807, "plugin": "", "dirty": false},
     "isVisible": true, "isComment": false, "isRetry": false, "mode": "", "jump2List": false,
     "jump2Detail": true, "detailId": "", "iconLight": "", "iconDark": ""}
  ],
  "Empty": []
})";

// clashProfile is a text that holds escaped JSON. It must come back as text, not as a parsed
// object; kindOf reports the change of kind.
inline constexpr const char *kConnectInfoNg = R"({
  "core": "clash",
  "clashProfile": "{\"clash\":\"proxies: []\\n\"}",
  "iOSSsProfile": "ss://cGhvbmU="
})";

inline constexpr const char *kNetworkTest = R"({
  "serverName": "hk-1",
  "testUrl": "http://dl.example.org/10m.bin",
  "pingUrl": "http://ping.example.org/",
  "tcpingUrl": "ping.example.org:443",
  "id": 17,
  "mapping": "hk",
  "maxDownloadSize": 2097152,
  "maxDownloadTime": 8000,
  "testing": true
})";

// Both timestamps are 13 digits long and need more than 32 bits.
inline constexpr const char *kNetworkAnalytics = R"({
  "uuid": "0f8fad5b-d9cb-469f-a165-70867728950e",
  "analyticTs": 1765800000123,
  "uploadTotal": 2048,
  "downloadTotal": 1048576,
  "cidr": "hk",
  "maxNetworkUploadSpeed": 512,
  "maxNetworkDownloadSpeed": 4096,
  "connectTs": 1765800000000,
  "localIp": "192.168.1.20"
})";

// The same values as the first connection in kClashMessage.
inline constexpr const char *kClashConnection = R"({
  "id": "c-1",
  "upload": 10,
  "download": 20,
  "rule": "DomainSuffix",
  "rulePayload": "example.org"
})";

// downloadTotal, 5000000000, is above 4294967295, so a 32-bit field would fail here.
inline constexpr const char *kClashMessage = R"({
  "downloadTotal": 5000000000,
  "uploadTotal": 123,
  "connections": [
    {"id": "c-1", "upload": 10, "download": 20, "rule": "DomainSuffix", "rulePayload": "example.org"},
    {"id": "c-2", "upload": 0, "download": 7, "rule": "Match", "rulePayload": ""}
  ]
})";

// The kind of a JSON value as the records see it: an integer is not a
// fractional number, a text holding digits is not a number.
inline std::string kindOf(const Json &v) {
  // Integer is tested before fractional number, so a whole number read as a double shows up as a
  // change of kind.
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  if (v.is_number_integer()) return "integer";
  if (v.is_number_float()) return "fractional number";
  if (v.is_string()) return "text";
  if (v.is_array()) return "array";
  // Reached for objects, and for any kind not tested above.
  return "object";
}

// Every way in which `actual` differs from `expected`, key by key: names and
// their order, kinds and values, down through nested objects and arrays.
inline void collectDifferences(const Json &expected, const Json &actual, const std::string &path,
                               std::vector<std::string> &out) {
  // A change of kind is reported once, with both values dumped, and nothing beneath it is
  // compared.
  if (kindOf(expected) != kindOf(actual)) {
    out.push_back(path + ": " + kindOf(expected) + " " + expected.dump() + " became " + kindOf(actual) + " " +
                  actual.dump());
    return;
  }
  if (expected.is_object()) {
    std::vector<std::string> want, got;
    for (const auto &[k, v] : expected.items()) want.push_back(k);
    for (const auto &[k, v] : actual.items()) got.push_back(k);
    // Only when the name sequences differ is this message added. If the same names only changed
    // order, it lists no missing or unexpected key.
    if (want != got) {
      std::string text = path + ": keys differ in name or order;";
      for (const std::string &k : want)
        if (!actual.contains(k)) text += " missing '" + k + "'";
      for (const std::string &k : got)
        if (!expected.contains(k)) text += " unexpected '" + k + "'";
      out.push_back(text);
    }
    // Keys present on both sides are still compared, so value differences appear next to a
    // key-order message.
    for (const std::string &k : want)
      if (actual.contains(k)) collectDifferences(expected.at(k), actual.at(k), path + "." + k, out);
    return;
  }
  if (expected.is_array()) {
    // For example, [1,2,3] against [1,5] gives "$: 3 elements became 2" and then "$[1]: 2 became
    // 5". Only the shared prefix is compared element by element.
    if (expected.size() != actual.size())
      out.push_back(path + ": " + std::to_string(expected.size()) + " elements became " +
                    std::to_string(actual.size()));
    for (std::size_t i = 0; i < std::min(expected.size(), actual.size()); ++i)
      collectDifferences(expected[i], actual[i], path + "[" + std::to_string(i) + "]", out);
    return;
  }
  // The kinds already match here, so this catches a changed number, text or boolean.
  if (expected != actual) out.push_back(path + ": " + expected.dump() + " became " + actual.dump());
}

// The root is named "$", so a message for a top-level key reads, for example, "$.id: ...".
inline std::vector<std::string> differences(const Json &expected, const Json &actual) {
  std::vector<std::string> out;
  collectDifferences(expected, actual, "$", out);
  return out;
}

}  // namespace fixtures

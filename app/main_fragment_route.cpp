/*
 * Keeps a running core's proxy mode and selector groups in step with the stored route through the
 * core's controller API. syncRouteMode reads the core's configuration first so it can skip work
 * already done, then reads the proxies so urlTestGroup can pick the group that the selectors are
 * pointed at. The mode is always set before the selectors.
 */
#include "bean/proxy_mode.h"
#include "http/clash_api_utils.h"
#include "main_screen_state.h"
#include "store/shared_preference_util.h"
#include "utils/clash_utils.h"

namespace {

constexpr char kUrlTestType[] = "URLTest";
constexpr char kFallbackGroup[] = "auto";

}  // namespace

QString MainScreenState::urlTestGroup(const Json &proxies) {
  if (proxies.is_object()) {
    for (const auto &[name, info] : proxies.items()) {
      // Only the first object entry whose type is exactly "URLTest" counts. A reply that is not an
      // object falls through to "auto".
      if (info.is_object() && info.value("type", Json()) == kUrlTestType) return QString::fromStdString(name);
    }
  }
  return QString::fromLatin1(kFallbackGroup);
}

QCoro::Task<> MainScreenState::syncRouteMode(bool init) {
  const bool running = co_await ClashUtils::isClashRunning();
  if (!running) co_return;

  const QString route = SharedPreferenceUtil::getInstance()->getRoute();
  const ProxyMode target =
      route == QLatin1String(SharedPreferenceUtil::kRouteBypassChina) ? ProxyMode::RULE : ProxyMode::GLOBAL;
  const ClashApiUtils api;

  const Json configs = co_await api.getConfigs();
  if (configs.is_null()) co_return;
  const Json mode = configs.value("mode", Json());
  if (target == ProxyMode::RULE) {
    // A fresh core is told again: its selectors still need pointing.
    if (mode == "rule" && !init) co_return;
  } else if (mode == "global") {
    co_return;
  }

  const Json proxies = co_await api.getProxies();
  if (proxies.is_null()) co_return;
  const QString group = urlTestGroup(proxies);

  co_await api.setProxyMode(target);
  co_await api.setSelectorProxies(group, target);
}

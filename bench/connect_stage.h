#pragma once

// What the connect benches share: the large core configurations they feed
// the road (a base with `rules` rules, a profile with `proxies` proxies in
// two groups) and the stage they connect on.

#include "bean/login_info.h"
#include "store/shared_preference_util.h"
#include "utils/platform.h"

#include <plugins/device_info/device_info_channel.h>
#include <testutils/backend_server.h>
#include <testutils/core_sandbox.h>
#include <testutils/fake_device_info_plugin.h>
#include <testutils/testutils.h>

#include <QByteArray>

#include <memory>

namespace bench_configs {

inline QByteArray largeBase(int rules) {
  QByteArray text =
      "mixed-port: 7890\nallow-lan: false\nmode: rule\nlog-level: silent\nipv6: false\n"
      "dns:\n  enable: true\n  nameserver:\n    - 1.1.1.1\nrules:\n  - IP-CIDR,127.0.0.0/8,DIRECT\n";
  for (int i = 0; i < rules; ++i) {
    if (i % 2 == 0)
      text += "  - DOMAIN-SUFFIX,site" + QByteArray::number(i) + ".example,DIRECT\n";
    else
      text += "  - DOMAIN-KEYWORD,word" + QByteArray::number(i) + ",DIRECT\n";
  }
  return text;
}

inline QByteArray largeProfile(int proxies) {
  QByteArray text = "proxies:\n";
  QByteArray members;
  for (int i = 0; i < proxies; ++i) {
    text += "  - name: \"node " + QByteArray::number(i) +
            "\"\n    type: http\n    server: 127.0.0.1\n    port: " + QByteArray::number(20000 + i) + "\n";
    members += "      - \"node " + QByteArray::number(i) + "\"\n";
  }
  text += "proxy-groups:\n  - name: auto\n    type: url-test\n    proxies:\n" + members;
  text += "  - name: Proxy\n    type: select\n    proxies:\n      - auto\n" + members;
  text += "rules:\n  - MATCH,DIRECT\n";
  return text;
}

// The stand-ins a whole connect runs against on this machine: the local
// backend (no built-in address answers), the stand-in core from the build's
// assets, the probe at the backend, and a signed-in store that has read the
// backend's address. `ready` is false when the store did not come up.
struct ConnectStage {
  testutils::ScopedEnv startWait{"TAMSIK_CORE_START_WAIT_MS", QStringLiteral("1500")};
  testutils::ScopedEnv url1{"TAMSIK_BACKEND_URL_1", testutils::refusingBaseUrl()};
  testutils::ScopedEnv url2{"TAMSIK_BACKEND_URL_2", testutils::refusingBaseUrl()};
  testutils::ScopedEnv url3{"TAMSIK_BACKEND_URL_3", testutils::refusingBaseUrl()};
  testutils::ScopedEnv url4{"TAMSIK_BACKEND_URL_4", testutils::refusingBaseUrl()};
  testutils::ScopedEnv httpsProxy{"https_proxy", testutils::refusingBaseUrl()};
  testutils::ScopedEnv httpProxy{"http_proxy", QString()};
  testutils::ScopedEnv noProxy{"no_proxy", QString()};
  testutils::TestPlatform platform;
  testutils::CoreSandbox sandbox;
  testutils::BackendServer backend;
  testutils::ScopedEnv probeUrl{"TAMSIK_PROBE_URL", backend.baseUrl() + QStringLiteral("/generate_204")};
  std::shared_ptr<plugins::FakeDeviceInfoPlugin> deviceInfo;
  SharedPreferenceUtil *store = nullptr;
  bool ready = false;

  explicit ConnectStage(const QString &assetsDir) : sandbox(assetsDir) {
    Platform::setOverride(TargetPlatform::macOS);
    SharedPreferenceUtil::resetForTesting();
    deviceInfo = plugins::FakeDeviceInfoPlugin::registerWith(
        platform.engine().registrarForPlugin(QString::fromLatin1(plugins::kDeviceInfoPluginKey)));
    store = SharedPreferenceUtil::initialize(QStringLiteral("Ab3dEf6hIj9lMn0p"), QStringLiteral("Qr5tUv8xYz1BcDeF"),
                                             QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427"));
    if (!testutils::waitUntil([this] { return store->isReady(); })) return;
    testutils::wait(store->setReviewed());
    testutils::wait(store->setRestUrls({backend.baseUrl()}));
    LoginInfo account;
    account.token = QStringLiteral("demo-token-0001");
    testutils::wait(store->setLoginInfo(account));
    ready = true;
  }
};

}  // namespace bench_configs

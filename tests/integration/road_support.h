#pragma once

// What the suites of the main button's roads share: the stand-in
// networksetup's services and how to read every proxy they carry.

#include "http/websocket_utility.h"
#include "main.h"
#include "main_fragment.h"
#include "store/shared_preference_util.h"
#include "utils/clash_utils.h"
#include "utils/platform.h"

#include <plugins/paths/paths_channel.h>
#include <plugins/paths/platform/paths_plugin.h>
#include <testutils/backend_server.h>
#include <testutils/core_sandbox.h>
#include <testutils/fake_device_info_plugin.h>
#include <testutils/test_store.h>
#include <testutils/testutils.h>

#include <QPointer>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace road_test {

inline const QString kDemoToken = QStringLiteral("demo-token-0001");
inline const QStringList kServices{QStringLiteral("Wi-Fi"), QStringLiteral("Ethernet")};

// One proxy of one service as the stand-in networksetup reports it:
// "on:<port>" or "off".
inline QString proxyOf(const char *command, const QString &service) {
  const testutils::ProcessResult r =
      testutils::runProcess(QStringLiteral("networksetup"), {QString::fromLatin1(command), service});
  const QString out = QString::fromUtf8(r.out);
  if (!out.contains(QLatin1String("Enabled: Yes"))) return QStringLiteral("off");
  for (const QString &line : out.split(QLatin1Char('\n')))
    if (line.startsWith(QLatin1String("Port: "))) return QStringLiteral("on:") + line.mid(6);
  return QStringLiteral("on:?");
}

// Every service's web, secure web and SOCKS proxy, one text per service and
// kind.
inline QStringList proxies() {
  QStringList all;
  for (const QString &service : kServices)
    for (const char *command : {"-getwebproxy", "-getsecurewebproxy", "-getsocksfirewallproxy"})
      all << service + QLatin1Char(' ') + QString::fromLatin1(command) + QLatin1Char('=') + proxyOf(command, service);
  return all;
}

inline QStringList expectedProxies(const QString &web, const QString &socks) {
  QStringList all;
  for (const QString &service : kServices) {
    all << service + QStringLiteral(" -getwebproxy=") + web;
    all << service + QStringLiteral(" -getsecurewebproxy=") + web;
    all << service + QStringLiteral(" -getsocksfirewallproxy=") + socks;
  }
  return all;
}

// The road on this machine: the local backend, the stand-in core installed
// from the build's assets, the stand-in networksetup with kServices, a short
// wait after a start, the probe pointed at the backend's /generate_204. The
// state's speed test, probe and route sync are the screen's own, recorded on
// the way; the prompts only record their calls.
class RoadFixture : public ::testing::Test {
 protected:
  RoadFixture() {
    sandbox.setServices(kServices);
    Platform::setOverride(TargetPlatform::macOS);
    SharedPreferenceUtil::resetForTesting();
    DrelvinApp::local.reset();
    deviceInfo = plugins::FakeDeviceInfoPlugin::registerWith(
        platform.engine().registrarForPlugin(QString::fromLatin1(plugins::kDeviceInfoPluginKey)));
    // The probe's workers take their temporary folder from the paths plug-in.
    plugins::PathsPlugin::registerWith(
        platform.engine().registrarForPlugin(QString::fromLatin1(plugins::kPathsPluginKey)));
    store = testutils::initializeStore();
  }

  void TearDown() override {
    state.reset();
    testutils::wait(ClashUtils::stopClash());
    Platform::setOverride(std::nullopt);
    SharedPreferenceUtil::resetForTesting();
  }

  void makeState() {
    state = std::make_unique<MainFragment::State>();
    MainFragment::State::Seams &seams = state->seams;
    seams.networkTest = [this](int port, int retry) -> QCoro::Task<qint64> {
      const qint64 result = co_await state->_networkTest(port, retry);
      probes << result;
      co_return result;
    };
    // The route sync (the screen's own, against the core) sees the core
    // running with the configuration it read; that text is recorded.
    seams.checkProxyModeChanged = [this](bool init) -> QCoro::Task<> {
      routeSyncs << init;
      configsAtRouteSync << QString::fromUtf8(testutils::readFile(sandbox.config()));
      co_await MainFragment::State::syncRouteMode(init);
    };
    seams.showLoginDialog = [this] { prompts << QStringLiteral("login"); };
    seams.showPremiumDialog = [this] { prompts << QStringLiteral("premium"); };
    seams.showDisconnectDialog = [this]() -> QCoro::Task<> {
      prompts << QStringLiteral("disconnect");
      co_return;
    };
    QObject::connect(state.get(), &MainFragment::State::connectionsStreamOpened, state.get(),
                     [this](WebSocketUtility *stream) { streams << QPointer<WebSocketUtility>(stream); });
  }

  // The configuration the core had read at the last route sync.
  QString configAtRouteSync() const { return configsAtRouteSync.isEmpty() ? QString() : configsAtRouteSync.last(); }

  testutils::ScopedEnv startWait{"TAMSIK_CORE_START_WAIT_MS", QStringLiteral("20")};
  // The backend client stays off any proxy of the machine; the built-in
  // base URLs refuse at once.
  testutils::OfflineBackendEnv offline;
  testutils::TestPlatform platform;
  testutils::CoreSandbox sandbox{QStringLiteral(TAMSIK_BUILD_ASSETS_DIR)};
  testutils::BackendServer backend;
  testutils::ScopedEnv probeUrl{"TAMSIK_PROBE_URL", backend.baseUrl() + QStringLiteral("/generate_204")};
  std::shared_ptr<plugins::FakeDeviceInfoPlugin> deviceInfo;
  SharedPreferenceUtil *store = nullptr;
  std::unique_ptr<MainFragment::State> state;

  QList<qint64> probes;
  QList<bool> routeSyncs;
  QStringList configsAtRouteSync;
  QStringList prompts;
  QList<QPointer<WebSocketUtility>> streams;
};

}  // namespace road_test

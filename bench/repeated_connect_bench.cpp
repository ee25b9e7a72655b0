// Five whole connects in a row of the main button against the local
// stand-ins (backend, stand-in core from the build's assets, stand-in
// networksetup, the probe through the core to the backend's /generate_204)
// with a large configuration (a base configuration of 100 000 rules, a
// profile of 500 proxies), each followed by the disconnect. After each it
// prints the process's resident memory, and the peak of the connect itself
// (the high-water mark, set back before each connect). Our aims: resident
// memory after the fifth at most 1.1 times that after the first, and a
// connect's peak at most 80 MB.
//
// It starts and kills cores by name: run it alone, not beside the test
// suites. Build type matters: measure a Release build.
//
//   build/bin/repeated_connect_bench [connects]     (default 5)

#include "connect_stage.h"

#include "http/http_helper.h"
#include "http/network_utils.h"
#include "main_fragment.h"
#include "store/shared_preference_util.h"
#include "utils/clash_utils.h"
#include "utils/platform.h"

#include <testutils/backend_server.h>
#include <testutils/core_sandbox.h>
#include <testutils/fake_device_info_plugin.h>
#include <testutils/main_screen_fakes.h>
#include <testutils/testutils.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRules = 100000;
constexpr int kProxies = 500;
constexpr double kAimGrowth = 1.1;
constexpr double kAimPeakMb = 80;

QByteArray largeBase() { return bench_configs::largeBase(kRules); }

QByteArray largeProfile() { return bench_configs::largeProfile(kProxies); }

// A line of /proc/self/status in MB ("VmRSS", "VmHWM").
double statusMb(const char *field) { return double(testutils::statusKiB(field)) / 1024.0; }

// Sets the high-water mark back to the present resident memory.
void resetPeak() {
  QFile refs(QStringLiteral("/proc/self/clear_refs"));
  if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

int run(int connects) {
  bench_configs::ConnectStage stage(QStringLiteral(TAMSIK_BUILD_ASSETS_DIR));
  if (!stage.ready) return 1;
  testutils::CoreSandbox &sandbox = stage.sandbox;
  testutils::BackendServer &backend = stage.backend;
  backend.writeFixture(QStringLiteral("base_config.yaml"), largeBase());
  backend.writeFixture(QStringLiteral("profile.yaml"), largeProfile());

  const testutils::MainScreenFakes fakes;
  MainFragment::State state(fakes.parts(MainFragment::Liveness::live));
  fakes.probes->networkTest = [&](int port, int retry) -> QCoro::Task<qint64> {
    co_return co_await NetworkUtils::connectGoogle204(port, retry, -1, sandbox.home(), std::chrono::seconds(5));
  };

  std::printf(
      "%d connects with %d rules and %d proxies; aims: resident after the last <= %.1f x after the first, "
      "a connect's peak <= %.0f MB\n",
      connects, kRules, kProxies, kAimGrowth, kAimPeakMb);
  std::printf("  before the first connect: %6.1f MB resident\n", statusMb("VmRSS"));
  std::vector<double> resident;
  std::vector<double> peaks;
  bool allConnected = true;
  for (int i = 0; i < connects; ++i) {
    resetPeak();
    QElapsedTimer clock;
    clock.start();
    testutils::wait(state.requestAndConnectVPN(), std::chrono::seconds(120));
    const double connectMs = double(clock.nsecsElapsed()) / 1e6;
    const bool connected = state.isConnected;
    const double peak = statusMb("VmHWM");
    testutils::wait(state.requestAndConnectVPN(), std::chrono::seconds(60));
    // Let what the loop still has queued (deleted replies, finished
    // threads) go before reading.
    for (int turn = 0; turn < 10; ++turn) QCoreApplication::processEvents();
    allConnected = allConnected && connected;
    resident.push_back(statusMb("VmRSS"));
    peaks.push_back(peak);
    std::printf("  connect %d: %s in %7.1f ms, peak %6.1f MB, resident after it and the disconnect %6.1f MB\n", i + 1,
                connected ? "connected" : "NOT CONNECTED", connectMs, peak, resident.back());
  }
  const double growth = resident.back() / resident.front();
  const double worstPeak = *std::max_element(peaks.begin(), peaks.end());
  std::printf("  resident after the last / after the first: %.2f (%s); highest peak %.1f MB (%s)\n", growth,
              growth <= kAimGrowth ? "within the aim" : "ABOVE THE AIM", worstPeak,
              worstPeak <= kAimPeakMb ? "within the aim" : "ABOVE THE AIM");
  // The base configuration's request alone (the backend client reads the
  // reply, decodes its JSON and Base64 and yields the text).
  const double idle = statusMb("VmRSS");
  resetPeak();
  const QByteArray base = testutils::wait(HttpHelper().getBaseConfig(), std::chrono::seconds(60));
  std::printf(
      "  of a connect's peak, the base configuration's request alone: %.1f MB above %.1f MB resident "
      "(a text of %.1f MB)\n",
      statusMb("VmHWM") - idle, idle, double(base.size()) / 1e6);
  testutils::wait(ClashUtils::stopClash());
  Platform::setOverride(std::nullopt);
  return allConnected ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const int connects = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  return run(connects);
}

#pragma once

// What the suites of the main button's roads share: the stand-in
// networksetup's services and how to read every proxy they carry.

#include "http/clash_api_utils.h"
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
#include <testutils/main_screen_fakes.h>
#include <testutils/test_store.h>
#include <testutils/testutils.h>

#include <QCoroAbstractSocket>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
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

// A task left to run on the event loop; the flag tells when it has ended
// (its failure, if any, is dropped).
inline std::shared_ptr<bool> runInBackground(QCoro::Task<> task) {
  auto done = std::make_shared<bool>(false);
  [](QCoro::Task<> running, std::shared_ptr<bool> ended) -> QCoro::Task<> {
    try {
      co_await std::move(running);
    } catch (...) {
    }
    *ended = true;
  }(std::move(task), done);
  return done;
}

// How long what runs on by itself here may take on a busy two-core machine
// (the whole suite beside it): a just-started core bringing its ports up,
// the system proxy's launched chains, a core's end after its kill. Each has
// needed seconds there; one that takes longer than this has failed.
inline constexpr std::chrono::seconds kBusyBound{60};

// Whether a local port takes a connection now.
inline QCoro::Task<bool> portAnswers(int port) {
  QTcpSocket socket;
  const QHostAddress loopback(QHostAddress::LocalHost);
  const bool connected =
      co_await qCoro(socket).connectToHost(loopback, quint16(port), QIODevice::ReadWrite, std::chrono::seconds(2));
  co_return connected;
}

// Until the core's ports answer: its HTTP proxy port (the probe goes
// through it) and its controller (the route sync talks to it). A core that
// was seen running and is gone ends the wait early, as does `bound`. Yields
// whether both answered.
inline QCoro::Task<bool> coreListening(int httpPort, std::function<qsizetype()> runningCores,
                                       std::chrono::milliseconds bound = kBusyBound) {
  QElapsedTimer waited;
  waited.start();
  bool seenRunning = false;
  while (waited.elapsed() < bound.count()) {
    const bool proxy = co_await portAnswers(httpPort);
    const bool controller = co_await portAnswers(ClashApiUtils::kControllerPort);
    if (proxy && controller) co_return true;
    // Right after the launch the core may not have been exec'd yet:
    // only a core that was there and went is given up on.
    const bool running = runningCores() > 0;
    if (seenRunning && !running) co_return false;
    seenRunning = seenRunning || running;
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
  }
  co_return false;
}

// A step of a seam that waits until the test lets it go on.
class Gate {
 public:
  Gate() { _promise.start(); }
  Gate(const Gate &) = delete;
  Gate &operator=(const Gate &) = delete;
  ~Gate() { open(); }

  // What the held step awaits.
  QFuture<void> passage() { return _promise.future(); }
  void open() {
    if (_open) return;
    _open = true;
    _promise.finish();
  }

 private:
  QPromise<void> _promise;
  bool _open = false;
};

// Holds the core's start once, inside the start: after its stop of stale
// cores, before it points the system proxy at the core and launches it. A
// `networksetup` first on PATH, armed, holds the start's listing of the
// network services: it tells that it is held and waits on a named pipe for
// the release, then runs the stand-in. (The held command must not name the
// core: the running check would take it for one.)
class StartHold {
 public:
  StartHold() {
    const QString dir = _dir.path();
    const QString script = QStringLiteral(
                               "#!/bin/sh\n"
                               "if [ \"$1\" = -listallnetworkservices ] && mv '%1/armed' '%1/taken' 2>/dev/null; then\n"
                               "  : > '%1/held'\n"
                               "  read line < '%1/release'\n"
                               "fi\n"
                               "exec '%2/networksetup' \"$@\"\n")
                               .arg(dir, testutils::CoreSandbox::toolsDir());
    QFile file(dir + QStringLiteral("/networksetup"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(script.toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(::mkfifo(pipe().toLocal8Bit().constData(), 0600), 0);
    _path = std::make_unique<testutils::ScopedEnv>("PATH", dir + QLatin1Char(':') + qEnvironmentVariable("PATH"));
  }
  ~StartHold() {
    if (held()) release();
  }
  StartHold(const StartHold &) = delete;
  StartHold &operator=(const StartHold &) = delete;

  // The next start is held.
  void arm() {
    QFile marker(_dir.path() + QStringLiteral("/armed"));
    EXPECT_TRUE(marker.open(QIODevice::WriteOnly));
  }
  bool held() const { return !_released && QFile::exists(_dir.path() + QStringLiteral("/held")); }
  bool waitHeld() const {
    return testutils::waitUntil([this] { return held(); }, std::chrono::seconds(60));
  }
  // Lets the held start go on.
  void release() {
    _released = true;
    int fd = -1;
    // The pipe opens for writing once the held start reads it.
    testutils::waitUntil([&] {
      fd = ::open(pipe().toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
      return fd >= 0;
    });
    if (fd < 0) return;
    EXPECT_EQ(::write(fd, "\n", 1), 1);
    ::close(fd);
  }

 private:
  QString pipe() const { return _dir.path() + QStringLiteral("/release"); }

  QTemporaryDir _dir;
  std::unique_ptr<testutils::ScopedEnv> _path;
  bool _released = false;
};

// The road on this machine: the local backend, the stand-in core installed
// from the build's assets, the stand-in networksetup with kServices, a short
// wait after a start, the probe pointed at the backend's /generate_204. The
// state's speed test, probe and route sync are the screen's own, recorded on
// the way (the route sync once the core's ports answer); the prompts only
// record their calls.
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
    // A new state starts with fresh collaborators, as the client's own.
    fakes = testutils::MainScreenFakes();
    state = std::make_unique<MainFragment::State>(fakes.parts(MainFragment::Liveness::live));
    fakes.probes->networkTest = [this](int port, int retry) -> QCoro::Task<qint64> {
      const qint64 result = co_await state->_networkTest(port, retry);
      probes << result;
      co_return result;
    };
    // The route sync (the screen's own, against the core) sees the core
    // running with the configuration it read; that text is recorded.
    fakes.core->checkProxyModeChanged = [this](bool init) -> QCoro::Task<> {
      routeSyncs << init;
      configsAtRouteSync << QString::fromUtf8(testutils::readFile(sandbox.config()));
      const std::function<qsizetype()> cores = [this] { return sandbox.runningCores(); };
      const bool up = co_await coreListening(state->proxyHttpPort, cores);
      if (!up) ADD_FAILURE() << "the core's ports did not answer within " << kBusyBound.count() << " s";
      co_await MainFragment::State::syncRouteMode(init);
    };
    fakes.prompts->showLoginDialog = [this] { prompts << QStringLiteral("login"); };
    fakes.prompts->showPremiumDialog = [this] { prompts << QStringLiteral("premium"); };
    fakes.prompts->showDisconnectDialog = [this]() -> QCoro::Task<> {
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
  // The collaborators the state is made with; each starts as the client's
  // own.
  testutils::MainScreenFakes fakes;
  std::unique_ptr<MainFragment::State> state;

  QList<qint64> probes;
  QList<bool> routeSyncs;
  QStringList configsAtRouteSync;
  QStringList prompts;
  QList<QPointer<WebSocketUtility>> streams;
};

}  // namespace road_test

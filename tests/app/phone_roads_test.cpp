// The main button's phone roads through fake phone channels: platform-side
// handlers on the engine answer the app's calls as each test tells them and
// record what they were sent. The iOS road's profile comes from the local
// backend; its messages go to the snack-bar host of a real shell.
#include "screen_fixture.h"

#include "main_fragment.h"
#include "plugin/clash_plugin.h"
#include "plugin/ss_plugin.h"
#include "ui/snack_bar.h"

#include <engine/method_channel.h>

#include <QMap>

#include <gtest/gtest.h>

using testutils::wait;

namespace {

const QString kTryAgain = QStringLiteral("Error,please try again");
const QString kNotSupported = QStringLiteral("iOS not support yet,use on android device");

// An answer in a queue below that the native side does not give: the call
// fails as one that is not implemented.
const QVariant kFails = QStringLiteral("<not implemented>");

// The native side of a phone channel: answers each method from its queue
// (the last answer repeats; a method without answers, or the answer kFails,
// is not implemented) and records every call with the screen's isConnecting
// at that moment.
class PhoneHost {
 public:
  PhoneHost(engine::Engine &engine, const QString &channel) : _channel(channel, engine.platformMessenger()) {
    _channel.setMethodCallHandler([this](engine::MethodCall call) -> QCoro::Task<QVariant> {
      calls << call.method;
      arguments << call.arguments;
      if (connecting) connectingAtCalls << *connecting;
      QList<QVariant> &queue = answers[call.method];
      if (queue.isEmpty()) throw engine::MissingPluginException(call.method, _channel.name());
      const QVariant answer = queue.size() > 1 ? queue.takeFirst() : queue.first();
      if (answer.typeId() == QMetaType::QString && answer.toString() == kFails.toString())
        throw engine::MissingPluginException(call.method, _channel.name());
      co_return answer;
    });
  }
  ~PhoneHost() { _channel.setMethodCallHandler({}); }
  PhoneHost(const PhoneHost &) = delete;
  PhoneHost &operator=(const PhoneHost &) = delete;

  // Calls the app side, as the native side does.
  QCoro::Task<QVariant> callApp(QString method, QVariant argument) {
    return _channel.invokeMethod(std::move(method), std::move(argument));
  }

  QMap<QString, QList<QVariant>> answers;
  QStringList calls;
  QVariantList arguments;
  const bool *connecting = nullptr;
  QList<bool> connectingAtCalls;

 private:
  engine::MethodChannel _channel;
};

class PhoneRoadsTest : public screen_test::ScreenFixture {
 protected:
  PhoneRoadsTest() {
    useBackend(backend);
    LoginInfo info;
    info.token = QStringLiteral("demo-token-0001");
    info.email = QStringLiteral("demo@tamsik.example");
    EXPECT_TRUE(wait(store->setLoginInfo(info)));
    state = std::make_unique<MainFragment::State>();
    state->scaffoldKey = home;
    state->phoneStatusWait = std::chrono::milliseconds(10);
    ss.connecting = &state->isConnecting;
    clash.connecting = &state->isConnecting;
    snackBars = ui::SnackBarHost::of(home);
  }

  ~PhoneRoadsTest() override {
    state.reset();
    SsPlugin::sVpnStatusChanged = nullptr;
    Platform::setPhoneOverride(std::nullopt);
  }

  void press() { wait(state->connectOrDisconnect()); }

  QStringList messages() const { return snackBars ? snackBars->history() : QStringList{"no snack-bar host"}; }

  std::optional<qint64> storedStartTime() { return wait(store->getStartTime()); }

  testutils::BackendServer backend;
  SsPlugin appSide;  // the app's handler of "updateVPNStatus"
  PhoneHost ss{platform.engine(), QString::fromLatin1(SsPlugin::kChannelName)};
  PhoneHost clash{platform.engine(), QString::fromLatin1(ClashPlugin::kChannelName)};
  std::unique_ptr<MainFragment::State> state;
  QPointer<ui::SnackBarHost> snackBars;
};

class IosRoadTest : public PhoneRoadsTest {
 protected:
  IosRoadTest() { Platform::setPhoneOverride(PhonePlatform::iOS); }
};

class AndroidRoadTest : public PhoneRoadsTest {
 protected:
  AndroidRoadTest() { Platform::setPhoneOverride(PhonePlatform::android); }
};

// Connect path: the backend's profile goes to the native side as JSON text;
// the status read after the start request (and the VPN question for any
// status but 2) decides the screen; connected stores the start time.
TEST_F(IosRoadTest, TheConnectPathReadsTheStatusAfterTheStartRequest) {
  struct Case {
    const char *name;
    qint64 statusAfter;
    bool vpnRunning;
    bool connected;
    QStringList calls;
  };
  const QStringList start{"GET_SS_RUNNING", "INIT_SS", "START_VPN_REQUEST_ACTIVITY", "GET_SS_RUNNING"};
  const QList<Case> cases{
      {"status 2", 2, false, true, start},
      {"status 1, VPN running", 1, true, true, start + QStringList{"GET_VPN_RUNNING"}},
      {"status 0, VPN not running", 0, false, false, start + QStringList{"GET_VPN_RUNNING"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(wait(store->setStartTime(0)));
    ss.calls.clear();
    ss.arguments.clear();
    ss.connectingAtCalls.clear();
    state->isConnected = !c.connected;
    state->proxyName = QStringLiteral("old");
    state->selectedServers = QList<ServerItem>{};
    ss.answers = {{"GET_SS_RUNNING", {qint64(0), c.statusAfter}},
                  {"INIT_SS", {true}},
                  {"START_VPN_REQUEST_ACTIVITY", {true}},
                  {"GET_VPN_RUNNING", {c.vpnRunning}}};
    backend.clearRequests();
    press();
    EXPECT_EQ(ss.calls, c.calls);
    EXPECT_EQ(state->isConnected, c.connected);
    EXPECT_FALSE(state->isConnecting);
    EXPECT_TRUE(state->proxyName.isEmpty());
    // No server chosen: the profile of -1.
    ASSERT_EQ(backend.requestsTo("/api/ssprofile").size(), 1);
    EXPECT_EQ(backend.requestsTo("/api/ssprofile").first().target, "/api/ssprofile?requestId=-1");
    const Json sent = Json::parse(ss.arguments.value(1).toString().toStdString());
    EXPECT_EQ(sent["server_port"], 18388);
    EXPECT_EQ(sent["remarks"], "Local");
    // The spinner shows from the press to the status read.
    EXPECT_EQ(ss.connectingAtCalls.mid(1, 3), (QList<bool>{true, true, true}));
    if (c.connected) {
      EXPECT_GT(storedStartTime().value_or(0), 0);
    } else {
      EXPECT_EQ(storedStartTime().value_or(0), 0);
    }
    EXPECT_TRUE(messages().isEmpty()) << messages().join(", ").toStdString();
  }
  // The status callback stays with the screen: "updateVPNStatus" 3 and 0
  // disconnect, 1 and 2 connect, others change nothing.
  const QList<std::pair<qint64, bool>> updates{{3, false}, {1, true}, {0, false}, {2, true}, {7, true}};
  for (const auto &[status, connected] : updates) {
    SCOPED_TRACE(status);
    wait(ss.callApp(QStringLiteral("updateVPNStatus"), status));
    EXPECT_EQ(state->isConnected, connected);
  }
}

TEST_F(IosRoadTest, ARefusedConfigurationSendsNoStartRequest) {
  ss.answers = {{"GET_SS_RUNNING", {qint64(0)}}, {"INIT_SS", {false}}, {"GET_VPN_RUNNING", {false}}};
  press();
  EXPECT_EQ(ss.calls, (QStringList{"GET_SS_RUNNING", "INIT_SS", "GET_SS_RUNNING", "GET_VPN_RUNNING"}));
  EXPECT_EQ(messages(), QStringList{kNotSupported});
  EXPECT_FALSE(state->isConnecting);
  EXPECT_FALSE(state->isConnected);
  EXPECT_FALSE(SsPlugin::sVpnStatusChanged);
}

TEST_F(IosRoadTest, AFailedProfileRequestShowsTheMessageTwiceAndSendsNoConfiguration) {
  backend.setScript(R"({"/api/ssprofile": {"status": 500}})");
  ss.answers = {{"GET_SS_RUNNING", {qint64(0)}}};
  press();
  EXPECT_EQ(ss.calls, QStringList{"GET_SS_RUNNING"});
  EXPECT_EQ(messages(), (QStringList{kTryAgain, kTryAgain}));
  EXPECT_FALSE(state->isConnecting);
  EXPECT_FALSE(state->isConnected);
}

// A start request the native side does not know ends the connect path with
// the message.
TEST_F(IosRoadTest, AFailedChannelCallAfterTheConfigurationShowsTheMessage) {
  ss.answers = {{"GET_SS_RUNNING", {qint64(0)}}, {"INIT_SS", {true}}};
  press();
  EXPECT_EQ(ss.calls, (QStringList{"GET_SS_RUNNING", "INIT_SS", "START_VPN_REQUEST_ACTIVITY"}));
  EXPECT_EQ(messages(), QStringList{kTryAgain});
  EXPECT_FALSE(state->isConnecting);
}

TEST_F(IosRoadTest, APressWhileAConnectIsInFlightDoesNothing) {
  ss.answers = {{"GET_SS_RUNNING", {qint64(0)}}};
  state->isConnecting = true;
  press();
  EXPECT_EQ(ss.calls, QStringList{"GET_SS_RUNNING"});
  EXPECT_TRUE(state->isConnecting);
  EXPECT_EQ(backend.requestsTo("/api/ssprofile").size(), 0);
}

// Any first status but 0 (null too) takes the toggle path: a start request,
// then the status read decides.
TEST_F(IosRoadTest, TheTogglePath) {
  struct Case {
    const char *name;
    QVariant first;
    qint64 after;
    bool connectedBefore;
    bool connectedAfter;
  };
  const QList<Case> cases{
      {"null, then 2", QVariant(), 2, false, true},
      {"2, then 0", qint64(2), 0, true, false},
      {"1, then 1", qint64(1), 1, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ss.calls.clear();
    ss.connectingAtCalls.clear();
    state->isConnected = c.connectedBefore;
    ss.answers = {{"GET_SS_RUNNING", {c.first, c.after}}, {"START_VPN_REQUEST_ACTIVITY", {false}}};
    press();
    EXPECT_EQ(ss.calls, (QStringList{"GET_SS_RUNNING", "START_VPN_REQUEST_ACTIVITY", "GET_SS_RUNNING"}));
    EXPECT_EQ(ss.connectingAtCalls, (QList<bool>{false, true, true}));
    EXPECT_FALSE(state->isConnecting);
    EXPECT_EQ(state->isConnected, c.connectedAfter);
  }
  EXPECT_EQ(backend.requestsTo("/api/ssprofile").size(), 0);
}

// A channel call that fails on the toggle path ends the request: the
// failure goes on to the caller, the spinner stops, and the next press is
// heard.
TEST_F(IosRoadTest, AFailedChannelCallOnTheTogglePathClearsTheSpinner) {
  struct Case {
    const char *name;
    QList<QVariant> status;
    QList<QVariant> start;
    QStringList calls;
  };
  const QList<Case> cases{
      {"the start request fails", {qint64(1)}, {}, {"GET_SS_RUNNING", "START_VPN_REQUEST_ACTIVITY"}},
      {"the status read after it fails",
       {qint64(1), kFails},
       {true},
       {"GET_SS_RUNNING", "START_VPN_REQUEST_ACTIVITY", "GET_SS_RUNNING"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ss.calls.clear();
    ss.connectingAtCalls.clear();
    state->isConnected = false;
    ss.answers = {{"GET_SS_RUNNING", c.status}, {"START_VPN_REQUEST_ACTIVITY", c.start}};
    EXPECT_ANY_THROW(press());
    EXPECT_EQ(ss.calls, c.calls);
    EXPECT_EQ(ss.connectingAtCalls.value(1), true);
    EXPECT_FALSE(state->isConnecting);
    EXPECT_FALSE(state->isConnected);

    // The next press connects (the connect path ignores presses while a
    // request is in flight).
    ss.calls.clear();
    ss.answers = {
        {"GET_SS_RUNNING", {qint64(0), qint64(2)}}, {"INIT_SS", {true}}, {"START_VPN_REQUEST_ACTIVITY", {true}}};
    press();
    EXPECT_EQ(ss.calls, (QStringList{"GET_SS_RUNNING", "INIT_SS", "START_VPN_REQUEST_ACTIVITY", "GET_SS_RUNNING"}));
    EXPECT_FALSE(state->isConnecting);
    EXPECT_TRUE(state->isConnected);
  }
}

// First press: the three start calls answer true and the screen shows
// connected, without the spinner once the last answer is in; the next press
// stops the service.
TEST_F(AndroidRoadTest, ThreeTrueAnswersConnectAndTheNextPressStops) {
  clash.answers = {{"GET_CLASH_RUNNING", {false, true}},
                   {"START_VPN_REQUEST_ACTIVITY", {true}},
                   {"INIT_TEST_CLASH", {true}},
                   {"START_CLASH_SERVICE", {true}},
                   {"STOP_CLASH_SERVICE", {true}}};
  press();
  EXPECT_EQ(clash.calls,
            (QStringList{"GET_CLASH_RUNNING", "START_VPN_REQUEST_ACTIVITY", "INIT_TEST_CLASH", "START_CLASH_SERVICE"}));
  EXPECT_EQ(clash.connectingAtCalls, (QList<bool>{true, true, true, true}));
  EXPECT_TRUE(state->isConnected);
  EXPECT_FALSE(state->isConnecting);
  EXPECT_TRUE(ss.calls.isEmpty());
  EXPECT_EQ(backend.requests().size(), 0);

  clash.calls.clear();
  clash.connectingAtCalls.clear();
  press();
  EXPECT_EQ(clash.calls, (QStringList{"GET_CLASH_RUNNING", "STOP_CLASH_SERVICE"}));
  EXPECT_EQ(clash.connectingAtCalls, (QList<bool>{true, true}));
  EXPECT_FALSE(state->isConnected);
  EXPECT_FALSE(state->isConnecting);
}

// An answer other than true stops the chain there; the screen shows what
// the last answer said (null: not connected).
TEST_F(AndroidRoadTest, AnAnswerOtherThanTrueEndsTheChain) {
  struct Case {
    const char *name;
    QVariant permission;
    QVariant config;
    QVariant service;
    QStringList calls;
  };
  const QList<Case> cases{
      {"START_VPN_REQUEST_ACTIVITY false", false, true, true, {"GET_CLASH_RUNNING", "START_VPN_REQUEST_ACTIVITY"}},
      {"INIT_TEST_CLASH null",
       true,
       QVariant(),
       true,
       {"GET_CLASH_RUNNING", "START_VPN_REQUEST_ACTIVITY", "INIT_TEST_CLASH"}},
      {"START_CLASH_SERVICE null",
       true,
       true,
       QVariant(),
       {"GET_CLASH_RUNNING", "START_VPN_REQUEST_ACTIVITY", "INIT_TEST_CLASH", "START_CLASH_SERVICE"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    clash.calls.clear();
    state->isConnected = true;
    clash.answers = {{"GET_CLASH_RUNNING", {QVariant()}},
                     {"START_VPN_REQUEST_ACTIVITY", {c.permission}},
                     {"INIT_TEST_CLASH", {c.config}},
                     {"START_CLASH_SERVICE", {c.service}}};
    press();
    EXPECT_EQ(clash.calls, c.calls);
    EXPECT_FALSE(state->isConnected);
    EXPECT_FALSE(state->isConnecting);
  }
}

// A channel call that fails ends the attempt (the failure goes on to the
// caller) and clears the spinner; a press during an attempt is ignored.
TEST_F(AndroidRoadTest, AFailedCallEndsTheAttemptAndAPressInFlightIsIgnored) {
  clash.answers = {{"GET_CLASH_RUNNING", {false}}};
  EXPECT_ANY_THROW(press());
  EXPECT_EQ(clash.calls, (QStringList{"GET_CLASH_RUNNING", "START_VPN_REQUEST_ACTIVITY"}));
  EXPECT_FALSE(state->isConnecting);

  clash.calls.clear();
  state->isConnecting = true;
  press();
  EXPECT_TRUE(clash.calls.isEmpty());
  EXPECT_TRUE(state->isConnecting);
}

}  // namespace

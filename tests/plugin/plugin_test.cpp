/*
 * Tests the calls the app makes over the native, ss and clash method channels, and the handlers
 * the app registers for calls coming the other way. A BridgeHost stands in for the native side of
 * each channel: it records every call and answers with a reply, an error or not-implemented, as
 * its mode says. One table of operations drives the three BridgeTest loops, which are the success
 * path, the error path with its fallback and logger entry, and the failures that propagate as
 * exceptions. NativeHandlerTest and SsHandlerTest construct the plugins so that their app-side
 * handlers exist, then call in through the host. Each fixture's TearDown undoes process-wide state
 * (logger observer, platform override, termination flag, static callback) so that later tests
 * start clean.
 */
#include "bridge_host.h"

#include "logger/logger.h"
#include "plugin/clash_plugin.h"
#include "plugin/native_plugin.h"
#include "plugin/ss_plugin.h"
#include "utils/clash_utils.h"
#include "utils/errors.h"
#include "utils/exit_cleanup.h"
#include "utils/platform.h"

#include <testutils/dev_log_capture.h>
#include <testutils/fake_windows_host.h>
#include <testutils/testutils.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using testutils::wait;
using Mode = BridgeHost::Mode;

namespace {

// Awaits the typed result and wraps it, so that every operation can be compared against one
// QVariant column; for example, optional<bool>{true} becomes QVariant(true), and nullopt becomes
// an invalid QVariant.
template <typename T>
QCoro::Task<QVariant> asVariant(QCoro::Task<std::optional<T>> task) {
  const std::optional<T> value = co_await std::move(task);
  co_return value ? QVariant::fromValue(*value) : QVariant();
}

// One row of the table: where the call goes, what the native side must receive, and what each kind
// of reply must turn into.
struct Operation {
  const char *name;
  QString channel;
  // Can differ from the app-side name; runWin32Command sends "runCommand", and isVPNRunning sends
  // "GET_VPN_RUNNING".
  QString wireMethod;
  QVariant argument;  // what the native side receives; null for none
  // Builds a new task on each invocation, so one row can be run several times within a test.
  std::function<QCoro::Task<QVariant>()> call;
  QVariant reply;       // a reply of the promised type, also what the operation yields
  QVariant wrongReply;  // a reply of another type
  QVariant fallback;    // yielded on an error reply; null when the fallback is null
  // Not always the row's name; initSsConfig logs under "initSsTestConfig".
  QString tag;          // the logger entry's message on an error reply
};

const QString kNative = QString::fromLatin1(NativePlugin::kChannelName);
const QString kSs = QString::fromLatin1(SsPlugin::kChannelName);
const QString kClash = QString::fromLatin1(ClashPlugin::kChannelName);
// A success reply for the map-returning rows and a wrong-type reply for stopClashService and
// initSsConfig.
const QVariantMap kMap{{QStringLiteral("output"), QByteArray("ok")}};
const QVariant kNull;
const QVariant kFalse(false);
// The fallback of the integer operations that yield -1 on an error reply.
const QVariant kMinusOne(qint64(-1));

// Each row pairs a reply of the promised type with a wrongReply of another type; isWifi, for
// instance, expects true, refuses "yes", and falls back to false.
std::vector<Operation> operations() {
  return {
      {"nativeSetProxyOff", kNative, "nativeSetProxyOff", kNull,
       [] { return asVariant(NativePlugin::nativeSetProxyOff()); }, qint64(1), true, kNull, "nativeSetProxyOff"},
      {"startClashProcess", kNative, "startClashProcess",
       QStringLiteral("C:\\t\\quelloryfw.exe -d C:\\t -f C:\\t\\c.yaml"),
       [] {
         return asVariant(
             NativePlugin::startClashProcess(QStringLiteral("C:\\t\\quelloryfw.exe -d C:\\t -f C:\\t\\c.yaml")));
       },
       kMap, QStringLiteral("started"), kNull, "startClashProcess"},
      {"runWin32Command", kNative, "runCommand", QStringLiteral("tasklist.exe"),
       [] { return asVariant(NativePlugin::runWin32Command(QStringLiteral("tasklist.exe"))); }, kMap, QVariantList{},
       kNull, "runWin32Command"},
      {"logEvent", kNative, "logEvent", QStringLiteral("onResume"),
       [] { return asVariant(NativePlugin::logEvent(QStringLiteral("onResume"))); }, true, qint64(1), kNull,
       "logEvent"},
      {"requestNotificationPermission", kNative, "requestNotificationPermission", true,
       [] { return asVariant(NativePlugin::requestNotificationPermission(true)); }, false, QStringLiteral("no"), kNull,
       "requestNotificationPermission"},
      {"getNotificationPermission", kNative, "getNotificationPermission", kNull,
       [] { return asVariant(NativePlugin::getNotificationPermission()); }, qint64(2), 2.5, kNull,
       "getNotificationPermission"},
      {"isMobileData", kNative, "isMobileData", kNull, [] { return asVariant(NativePlugin::isMobileData()); }, true,
       qint64(0), kFalse, "isMobileData"},
      {"isWifi", kNative, "isWifi", kNull, [] { return asVariant(NativePlugin::isWifi()); }, true,
       QStringLiteral("yes"), kFalse, "isWifi"},
      {"hasIDFAPermission", kNative, "hasIDFAPermission", kNull,
       [] { return asVariant(NativePlugin::hasIDFAPermission()); }, qint64(3), true, kMinusOne, "hasIDFAPermission"},
      {"requestIDFA", kNative, "requestIDFA", kNull, [] { return asVariant(NativePlugin::requestIDFA()); }, qint64(0),
       QStringLiteral("0"), kMinusOne, "requestIDFA"},
      {"isVPNRunning", kSs, "GET_VPN_RUNNING", kNull, [] { return asVariant(SsPlugin::isVPNRunning()); }, true,
       qint64(1), kFalse, "isVPNRunning"},
      {"isSsRunning", kSs, "GET_SS_RUNNING", kNull, [] { return asVariant(SsPlugin::isSsRunning()); }, qint64(2), true,
       QVariant(qint64(0)), "isSsRunning"},
      {"initSsConfig", kSs, "INIT_SS", QStringLiteral("{\"id\":1}"),
       [] { return asVariant(SsPlugin::initSsConfig(QStringLiteral("{\"id\":1}"))); }, true, kMap, kFalse,
       "initSsTestConfig"},
      {"ss startVpnRequestActivity", kSs, "START_VPN_REQUEST_ACTIVITY", kNull,
       [] { return asVariant(SsPlugin::startVpnRequestActivity()); }, true, qint64(1), kFalse,
       "startVpnRequestActivity"},
      {"jump2Review", kSs, "JUMP_TO_REVIEW", false, [] { return asVariant(SsPlugin::jump2Review(false)); }, qint64(1),
       false, kMinusOne, "jump2Review"},
      {"clash isClashRunning", kClash, "GET_CLASH_RUNNING", kNull,
       [] { return asVariant(ClashPlugin::isClashRunning()); }, true, qint64(1), kFalse, "isClashRunning"},
      {"stopClashService", kClash, "STOP_CLASH_SERVICE", kNull,
       [] { return asVariant(ClashPlugin::stopClashService()); }, false, kMap, kFalse, "stopClashService"},
      {"startClashService", kClash, "START_CLASH_SERVICE", kNull,
       [] { return asVariant(ClashPlugin::startClashService()); }, true, QStringLiteral("x"), kFalse,
       "startClashService"},
      {"initClashTestConfig", kClash, "INIT_TEST_CLASH", kNull,
       [] { return asVariant(ClashPlugin::initClashTestConfig()); }, true, qint64(1), kFalse, "initClashTestConfig"},
      {"clash startVpnRequestActivity", kClash, "START_VPN_REQUEST_ACTIVITY", kNull,
       [] { return asVariant(ClashPlugin::startVpnRequestActivity()); }, true, qint64(1), kFalse,
       "startVpnRequestActivity"},
  };
}

// The arguments of one logger observer call, kept so that tests can count entries and check their
// level, tag and error text.
struct LoggedEntry {
  Logger::Level level;
  QString message;
  QString error;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger is shared by all tests, so the observer is installed per test and removed in
    // TearDown.
    logger().setObserver([this](Logger::Level level, const QString &message, const QString &error) {
      entries.append({level, message, error});
    });
  }
  void TearDown() override {
    logger().setObserver({});
    Platform::setOverride(std::nullopt);
  }

  // Creates the channel's native side on first use and reuses it afterwards; the map owns the
  // hosts, and clearing it removes every native side, because the BridgeHost destructor drops its
  // handler.
  BridgeHost &host(const QString &channel) {
    auto &slot = hosts[channel];
    if (!slot) slot = std::make_unique<BridgeHost>(platform.engine(), channel);
    return *slot;
  }

  testutils::TestPlatform platform;
  std::map<QString, std::unique_ptr<BridgeHost>> hosts;
  QList<LoggedEntry> entries;
};

// Beyond the reply, the argument's type is compared on its own, so each row's argument must arrive
// with exactly the type given in the table.
TEST_F(BridgeTest, EachOperationSendsItsMethodAndArgumentAndYieldsTheReply) {
  for (const Operation &op : operations()) {
    SCOPED_TRACE(op.name);
    BridgeHost &h = host(op.channel);
    // Rows on the same channel share one host, so calls from earlier rows are dropped first.
    h.calls.clear();
    h.mode = Mode::Reply;
    h.reply = op.reply;
    EXPECT_EQ(wait(op.call()), op.reply);
    ASSERT_EQ(h.calls.size(), 1);
    EXPECT_EQ(h.calls.first().method, op.wireMethod);
    EXPECT_EQ(h.calls.first().arguments, op.argument);
    EXPECT_EQ(h.calls.first().arguments.typeId(), op.argument.typeId());

    // An empty success value is null, not the fallback.
    h.reply = QVariant();
    // An empty reply becomes nullopt and so an invalid QVariant, even for rows such as isWifi
    // whose fallback is false.
    EXPECT_FALSE(wait(op.call()).isValid());
  }
  // Neither a value nor an empty reply writes to the logger.
  EXPECT_TRUE(entries.isEmpty());
}

// The host throws a PlatformException with code "E42"; each operation must catch it, yield its
// fallback, and log exactly one Info entry whose message is the row's tag and whose error text
// contains the code.
TEST_F(BridgeTest, ErrorReplyYieldsTheFallbackAndOneLoggerEntryUnderTheTag) {
  for (const Operation &op : operations()) {
    SCOPED_TRACE(op.name);
    host(op.channel).mode = Mode::Error;
    // The observer list is shared by the loop, so it is cleared per row to count only this row's
    // entry.
    entries.clear();
    testutils::DevLogCapture devLog;
    EXPECT_EQ(wait(op.call()), op.fallback);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().level, Logger::Level::Info);
    EXPECT_EQ(entries.first().message, op.tag);
    EXPECT_TRUE(entries.first().error.contains(QStringLiteral("E42"))) << entries.first().error.toStdString();
    // The error path writes nothing to the developer log.
    EXPECT_TRUE(devLog.messages().isEmpty());
  }
}

// Unlike an error reply, these two failures are not turned into the fallback: they reach the
// caller as exceptions and write no logger entry.
TEST_F(BridgeTest, NotImplementedAndReplyOfAnotherTypeFailTheOperation) {
  for (const Operation &op : operations()) {
    SCOPED_TRACE(op.name);
    BridgeHost &h = host(op.channel);
    h.mode = Mode::NotImplemented;
    EXPECT_THROW(wait(op.call()), engine::MissingPluginException);
    h.mode = Mode::Reply;
    h.reply = op.wrongReply;
    EXPECT_THROW(wait(op.call()), TypeError);
  }
  EXPECT_TRUE(entries.isEmpty());
}

// No host is created here, so no channel has a handler.
TEST_F(BridgeTest, WithoutANativeSideEveryCallIsNotImplemented) {
  EXPECT_THROW(wait(NativePlugin::isMobileData()), engine::MissingPluginException);
  EXPECT_THROW(wait(SsPlugin::isVPNRunning()), engine::MissingPluginException);
  EXPECT_THROW(wait(ClashPlugin::isClashRunning()), engine::MissingPluginException);
}

// Every failure kind of getLocalIp yields nullopt; only an error reply also writes a logger entry,
// while each case writes developer log output under "tamsik.plugin".
TEST_F(BridgeTest, LocalAddressNeverFails) {
  BridgeHost &h = host(kNative);
  h.reply = QStringLiteral("192.168.1.7");
  EXPECT_EQ(wait(NativePlugin::getLocalIp()), QStringLiteral("192.168.1.7"));
  EXPECT_EQ(h.calls.first().method, QStringLiteral("getLocalIp"));
  EXPECT_FALSE(h.calls.first().arguments.isValid());

  const struct {
    const char *name;
    Mode mode;
    QVariant reply;
    int loggerEntries;
  } cases[] = {
      {"error reply", Mode::Error, {}, 1},
      {"not implemented", Mode::NotImplemented, {}, 0},
      {"reply of another type", Mode::Reply, qint64(7), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    h.mode = c.mode;
    h.reply = c.reply;
    entries.clear();
    testutils::DevLogCapture devLog(QStringLiteral("tamsik.plugin"));
    EXPECT_EQ(wait(NativePlugin::getLocalIp()), std::nullopt);
    EXPECT_EQ(entries.size(), c.loggerEntries);
    // The expected count comes from testutils::devLogEntries(1) rather than a literal.
    ASSERT_EQ(devLog.messages().size(), testutils::devLogEntries(1));
    for (const QString &message : devLog.messages()) {
      EXPECT_TRUE(message.startsWith(QStringLiteral("getLocalIp "))) << message.toStdString();
    }
  }
  // No native side at all (the macOS launcher) also yields null.
  hosts.clear();
  EXPECT_EQ(wait(NativePlugin::getLocalIp()), std::nullopt);
}

// Here the host plays the platform calling into the app; the app's handler only exists while a
// NativePlugin is constructed.
class NativeHandlerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Platform::setOverride(std::nullopt);
    // appTerminate sets a process-wide termination state, which the later test shows refusing
    // starts, so it is reset after each test.
    Termination::resetForTesting();
  }

  // The argument is passed only to show that the handler does not depend on it.
  QVariant terminate() { return wait(host.callApp(QStringLiteral("appTerminate"), QStringLiteral("ignored"))); }

  testutils::TestPlatform platform;
  // The platform side of the desktop channel, for calls towards the app.
  BridgeHost host{platform.engine(), kNative};
};

// Without a NativePlugin, nothing has registered the app-side handler.
TEST_F(NativeHandlerTest, NothingIsAnsweredBeforeTheConstructorRan) {
  EXPECT_THROW(terminate(), engine::MissingPluginException);
}

TEST_F(NativeHandlerTest, OnlyAppTerminateIsImplemented) {
  NativePlugin plugin;
  EXPECT_THROW(wait(host.callApp(QStringLiteral("logNative"), QStringLiteral("hello"))),
               engine::MissingPluginException);
  EXPECT_THROW(wait(host.callApp(QStringLiteral("onResume"))), engine::MissingPluginException);
}

TEST_F(NativeHandlerTest, AppTerminateOnWindowsTurnsTheProxyOffAndKeepsTheCore) {
  Platform::setOverride(TargetPlatform::windows);
  NativePlugin plugin;
  NativePlugin again;  // a second construction replaces the handler with the same one
  // The Windows host answers on the same channel; it replaces the test's
  // recording handler for calls from the app.
  testutils::FakeWindowsHost windows(platform.engine());
  EXPECT_EQ(terminate(), QVariant());
  EXPECT_EQ(windows.methods(), QStringList{QStringLiteral("nativeSetProxyOff")});

  // When the host cannot turn the proxy off, the failure reaches the caller of appTerminate as a
  // PlatformException.
  windows.setAnswer(QStringLiteral("nativeSetProxyOff"), testutils::FakeWindowsHost::Answer::NotImplemented);
  EXPECT_THROW(terminate(), engine::PlatformException);
}

// After appTerminate, starting and setting the proxy are refused before anything reaches the host,
// while stopClash still sends its commands, first a taskkill.
TEST_F(NativeHandlerTest, AfterAppTerminateOnWindowsTheHostIsAskedToStartNothingButStillToClear) {
  Platform::setOverride(TargetPlatform::windows);
  NativePlugin plugin;
  testutils::FakeWindowsHost windows(platform.engine());
  EXPECT_EQ(terminate(), QVariant());
  windows.clearCalls();
  EXPECT_FALSE(wait(ClashUtils::startClash(QStringLiteral("11086"), QStringLiteral("11080"))));
  EXPECT_FALSE(wait(ClashUtils::setNetworkProxy(11086, 11080)));
  EXPECT_EQ(windows.methods(), QStringList());
  wait(ClashUtils::stopClash());
  const QStringList commands = windows.commands();
  ASSERT_FALSE(commands.isEmpty()) << "the kill and the clear still go to the host";
  EXPECT_TRUE(commands.first().startsWith(QStringLiteral("taskkill"))) << commands.first().toStdString();
}

TEST_F(NativeHandlerTest, AppTerminateElsewhereDoesNothing) {
  Platform::setOverride(TargetPlatform::other);
  NativePlugin plugin;
  EXPECT_EQ(terminate(), QVariant());
  // On other platforms, appTerminate sends nothing to the native side.
  EXPECT_TRUE(host.calls.isEmpty());
}

class SsHandlerTest : public ::testing::Test {
 protected:
  // The callback is static and captures the test's locals, so it must not outlive the test.
  void TearDown() override { SsPlugin::sVpnStatusChanged = nullptr; }

  testutils::TestPlatform platform;
  BridgeHost host{platform.engine(), kSs};
};

// Plain int and qint64 statuses both reach the callback; -1 is answered with an error reply and
// never reaches it.
TEST_F(SsHandlerTest, VpnStatusReachesTheCallbackAndANegativeOneIsAnError) {
  SsPlugin plugin;
  QList<qint64> heard;

  // Without a callback, the call still succeeds with a null reply.
  EXPECT_EQ(wait(host.callApp(QStringLiteral("updateVPNStatus"), 0)), QVariant());  // no callback yet

  SsPlugin::sVpnStatusChanged = [&](qint64 status) { heard << status; };
  EXPECT_EQ(wait(host.callApp(QStringLiteral("updateVPNStatus"), 2)), QVariant());
  EXPECT_EQ(wait(host.callApp(QStringLiteral("updateVPNStatus"), qint64(3))), QVariant());
  EXPECT_EQ(heard, (QList<qint64>{2, 3}));

  try {
    wait(host.callApp(QStringLiteral("updateVPNStatus"), -1));
    FAIL() << "expected an error reply";
  } catch (const engine::PlatformException &e) {
    EXPECT_EQ(e.code(), QStringLiteral("error"));
    EXPECT_EQ(e.message(), QStringLiteral("失败"));
    EXPECT_EQ(e.details(), QVariant(QStringLiteral("No vpn permission")));
  }
  EXPECT_EQ(heard.size(), 2);
}

// A string, a bool, a double and a null argument are each refused with code "error";
// GET_VPN_RUNNING is only sent by the app, so the app side does not answer it.
TEST_F(SsHandlerTest, AnythingButAnIntegerStatusOrTheMethodIsRefused) {
  SsPlugin plugin;
  int calls = 0;
  SsPlugin::sVpnStatusChanged = [&](qint64) { ++calls; };
  for (const QVariant &argument : {QVariant(QStringLiteral("2")), QVariant(true), QVariant(2.0), QVariant()}) {
    SCOPED_TRACE(argument.typeName() ? argument.typeName() : "null");
    try {
      wait(host.callApp(QStringLiteral("updateVPNStatus"), argument));
      FAIL() << "expected an error reply";
    } catch (const engine::PlatformException &e) {
      EXPECT_EQ(e.code(), QStringLiteral("error"));
    }
  }
  EXPECT_THROW(wait(host.callApp(QStringLiteral("GET_VPN_RUNNING"))), engine::MissingPluginException);
  EXPECT_EQ(calls, 0);
}

}  // namespace

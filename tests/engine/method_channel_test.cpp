/*
 * Tests MethodChannel over an Engine's two messengers: a channel on appMessenger and one of the
 * same name on platformMessenger reach each other's handlers, with arguments and replies passing
 * through the codec. Calls arrive as later events, so each test runs the event loop through
 * testutils::wait or waitUntil to get a result. Handler exceptions, missing handlers and values
 * the codec refuses reach the caller as MissingPluginException, PlatformException or CodecError.
 * The last tests cover plugin registrars, the installed default engine and calls sent without a
 * reply.
 */
#include <engine/engine.h>
#include <engine/method_channel.h>

#include <testutils/testutils.h>

#include <QDateTime>

#include <gtest/gtest.h>

using engine::Engine;
using engine::MethodCall;
using engine::MethodChannel;
using testutils::wait;

namespace {

// Both ends of test/channel: app on the app side, host on the platform side; declared after
// engine, so they are built after it and destroyed before it.
class MethodChannelTest : public ::testing::Test {
 protected:
  Engine engine;
  MethodChannel app{"test/channel", engine.appMessenger()};
  MethodChannel host{"test/channel", engine.platformMessenger()};
};

TEST_F(MethodChannelTest, HandlerReceivesMethodAndArgumentAndAnswers) {
  MethodCall seen;
  // The handler is a coroutine; what it co_returns is the reply.
  host.setMethodCallHandler([&](MethodCall call) -> QCoro::Task<QVariant> {
    seen = call;
    co_return QVariantMap{{"output", QByteArray("ok")}};
  });
  const QVariant reply = wait(app.invokeMethod("runCommand", QStringLiteral("tasklist.exe")));
  EXPECT_EQ(seen.method, "runCommand");
  EXPECT_EQ(seen.arguments, QVariant(QStringLiteral("tasklist.exe")));
  EXPECT_EQ(reply.toMap().value("output").toByteArray(), QByteArray("ok"));
}

TEST_F(MethodChannelTest, ErrorsAndMissingHandlersBecomeTheirFailures) {
  // No handler at all: not implemented.
  EXPECT_THROW(wait(app.invokeMethod("isWifi")), engine::MissingPluginException);

  // A thrown PlatformException passes its code, message and details back; any other exception
  // becomes a PlatformException with code "error" and its what() as message; a
  // MissingPluginException reports the method as not implemented.
  host.setMethodCallHandler([](MethodCall call) -> QCoro::Task<QVariant> {
    if (call.method == "platformError") throw engine::PlatformException("error", "失败", "No vpn permission");
    if (call.method == "other") throw std::runtime_error("boom");
    throw engine::MissingPluginException(call.method, "test/channel");
    // Never reached, but it makes the lambda a coroutine.
    co_return {};
  });

  try {
    wait(app.invokeMethod("platformError"));
    FAIL() << "expected a PlatformException";
  } catch (const engine::PlatformException &e) {
    EXPECT_EQ(e.code(), "error");
    EXPECT_EQ(e.message(), QStringLiteral("失败"));
    EXPECT_EQ(e.details(), QVariant(QStringLiteral("No vpn permission")));
  }
  try {
    wait(app.invokeMethod("other"));
    FAIL() << "expected a PlatformException";
  } catch (const engine::PlatformException &e) {
    EXPECT_EQ(e.code(), "error");
    EXPECT_EQ(e.message(), "boom");
  }
  EXPECT_THROW(wait(app.invokeMethod("logNative")), engine::MissingPluginException);
}

TEST_F(MethodChannelTest, ArgumentTheCodecCannotEncodeFailsWithoutSending) {
  // Counts handler runs: the first invoke fails before sending, so only the second one reaches a
  // handler, giving 1.
  int calls = 0;
  host.setMethodCallHandler([&](MethodCall) -> QCoro::Task<QVariant> {
    ++calls;
    co_return {};
  });
  EXPECT_THROW(wait(app.invokeMethod("logEvent", QDateTime::currentDateTime())), engine::CodecError);
  // A reply value the codec cannot encode turns into an error reply.
  host.setMethodCallHandler([&](MethodCall) -> QCoro::Task<QVariant> {
    ++calls;
    co_return QVariant(QDateTime::currentDateTime());
  });
  // The handler ran, but its QDateTime reply cannot be encoded, so the caller gets a
  // PlatformException.
  EXPECT_THROW(wait(app.invokeMethod("getLocalIp")), engine::PlatformException);
  EXPECT_EQ(calls, 1);
}

TEST_F(MethodChannelTest, CallsAndRepliesArriveAsLaterEvents) {
  bool handled = false;
  host.setMethodCallHandler([&](MethodCall) -> QCoro::Task<QVariant> {
    handled = true;
    co_return true;
  });
  // Returns a task without running the handler.
  auto task = app.invokeMethod("isWifi");
  // Nothing runs inside the call itself; the event loop delivers it.
  EXPECT_FALSE(handled);
  EXPECT_FALSE(task.isReady());
  EXPECT_EQ(wait(std::move(task)), QVariant(true));
  EXPECT_TRUE(handled);
}

// Either end can call and handle: host calls reach app's handler, and a channel name with no
// handler gives MissingPluginException.
TEST_F(MethodChannelTest, BothDirectionsAndChannelsAreSeparate) {
  MethodChannel otherApp{"test/other", engine.appMessenger()};
  host.setMethodCallHandler([](MethodCall) -> QCoro::Task<QVariant> { co_return QStringLiteral("host"); });
  // The app side answers calls that the host sends on the same channel name.
  app.setMethodCallHandler([](MethodCall call) -> QCoro::Task<QVariant> {
    if (call.method != "appTerminate") throw engine::MissingPluginException(call.method, "test/channel");
    co_return QVariant();
  });
  EXPECT_EQ(wait(app.invokeMethod("x")), QVariant(QStringLiteral("host")));
  EXPECT_EQ(wait(host.invokeMethod("appTerminate")), QVariant());
  EXPECT_THROW(wait(host.invokeMethod("logNative")), engine::MissingPluginException);
  EXPECT_THROW(wait(otherApp.invokeMethod("x")), engine::MissingPluginException);
  // An empty handler removes it.
  host.setMethodCallHandler({});
  EXPECT_THROW(wait(app.invokeMethod("x")), engine::MissingPluginException);
}

// registrarForPlugin creates a registrar on first use and returns the same one for the same key;
// hasPlugin reports whether one exists.
TEST(PluginRegistry, RegistrarsAreKeyedByNameAndHandOutThePlatformMessenger) {
  Engine engine;
  EXPECT_FALSE(engine.hasPlugin("NativePlugin"));
  engine::PluginRegistrar *registrar = engine.registrarForPlugin("NativePlugin");
  EXPECT_TRUE(engine.hasPlugin("NativePlugin"));
  EXPECT_EQ(registrar->key(), "NativePlugin");
  EXPECT_EQ(registrar->messenger(), engine.platformMessenger());
  EXPECT_EQ(engine.registrarForPlugin("NativePlugin"), registrar);
  EXPECT_NE(engine.registrarForPlugin("SharedPreferencesPlugin"), registrar);
}

TEST(EngineInstance, DefaultChannelsUseTheInstalledEngine) {
  Engine engine;
  Engine::setInstance(&engine);
  // The handler stays registered after this temporary channel is destroyed.
  MethodChannel(QStringLiteral("test/default"), engine.platformMessenger())
      .setMethodCallHandler([](MethodCall) -> QCoro::Task<QVariant> { co_return 5; });
  // Built without a messenger, the channel reaches the handler on the installed engine's platform
  // side.
  EXPECT_EQ(wait(MethodChannel(QStringLiteral("test/default")).invokeMethod("n")), QVariant(5));
  // Cleared so later tests see no installed engine, which would otherwise point at a destroyed
  // local.
  Engine::setInstance(nullptr);
}

// A call without reply runs the handler later and drops its answer; with no handler on the other
// side it is dropped without any exception.
TEST_F(MethodChannelTest, ACallWithoutReplyHandlerReachesTheHandlerAndItsAnswerIsDropped) {
  QList<MethodCall> seen;
  bool answered = false;
  host.setMethodCallHandler([&](MethodCall call) -> QCoro::Task<QVariant> {
    seen.append(call);
    answered = true;
    co_return true;
  });
  app.invokeMethodWithoutReply("appTerminate");
  EXPECT_TRUE(seen.isEmpty()) << "delivered later, as an event";
  ASSERT_TRUE(testutils::waitUntil([&] { return answered; }));
  // Extra event processing, so a second delivery, if one came, would show up in seen.
  testutils::processEventsFor(std::chrono::milliseconds(10));
  ASSERT_EQ(seen.size(), 1);
  EXPECT_EQ(seen.first().method, "appTerminate");
  EXPECT_FALSE(seen.first().arguments.isValid());
  // Without a handler on the other side the call goes nowhere, quietly.
  host.setMethodCallHandler({});
  app.invokeMethodWithoutReply("appTerminate");
  testutils::processEventsFor(std::chrono::milliseconds(10));
  EXPECT_EQ(seen.size(), 1);
}

}  // namespace

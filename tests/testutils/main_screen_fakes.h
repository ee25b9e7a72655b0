/*
 * Fakes for the main screen's three collaborator interfaces. Each override first stores the Screen
 * it is called with in _screen, then runs a public std::function step. Each default step forwards
 * to the client's own part, fetched through mainscreen::ownCore, ownProbes or ownPrompts, and
 * passes it the stored screen. An untouched fake therefore acts like the real part, and a test can
 * replace or empty any step. MainScreenFakes owns one of each and hands the same objects to the
 * screen as a Parts value.
 */
#pragma once

// Stand-ins for the main screen's collaborators (app/main_screen_parts.h),
// handed in where a test makes its screen. Each step starts as the client's
// own; a test replaces the ones it watches or drives, and an emptied one
// does what the screen did without that part: nothing (the speed test hands
// over no measurements, the probe answers 0, a page builder builds nothing).

#include "main_screen_parts.h"
#include "main_screen_state.h"

#include <functional>
#include <memory>

namespace testutils {

class FakeCore : public mainscreen::Core {
 public:
  FakeCore() = default;
  // Copying is deleted because every default step captures `this`: a copy's lambdas would read and
  // forward the original's _screen.
  FakeCore(const FakeCore &) = delete;
  FakeCore &operator=(const FakeCore &) = delete;

  // The default reads _screen only when it runs, so it relies on the override having stored the
  // screen just before. Calling the std::function directly forwards whatever screen was stored
  // last.
  std::function<QCoro::Task<>()> requestAndConnectVPN = [this] { return own()->toggle(_screen); };
  std::function<QCoro::Task<>(YamlMapping base, QList<ConnectInfoNg> candidates)> connectByNg =
      [this](YamlMapping base, QList<ConnectInfoNg> candidates) {
        return own()->connectCandidates(_screen, std::move(base), std::move(candidates));
      };
  std::function<QCoro::Task<>(bool init)> checkProxyModeChanged = [this](bool init) {
    return own()->syncRoute(_screen, init);
  };
  std::function<void(int code)> exitApplication = [this](int code) { own()->exit(_screen, code); };

  // Storing first matters: a replaced step that later calls the default sees this screen.
  QCoro::Task<> toggle(mainscreen::Screen screen) override {
    _screen = screen;
    if (requestAndConnectVPN) co_await requestAndConnectVPN();
  }
  QCoro::Task<> connectCandidates(mainscreen::Screen screen, YamlMapping base,
                                  QList<ConnectInfoNg> candidates) override {
    _screen = screen;
    if (connectByNg) co_await connectByNg(std::move(base), std::move(candidates));
  }
  QCoro::Task<> syncRoute(mainscreen::Screen screen, bool init) override {
    _screen = screen;
    if (checkProxyModeChanged) co_await checkProxyModeChanged(init);
  }
  void exit(mainscreen::Screen screen, int code) override {
    _screen = screen;
    if (exitApplication) exitApplication(code);
  }

 private:
  // Fetched on every call, so the fake keeps no reference to the own part between calls.
  static std::shared_ptr<mainscreen::Core> own() { return mainscreen::ownCore(); }
  mainscreen::Screen _screen;
};

class FakeProbes : public mainscreen::Probes {
 public:
  FakeProbes() = default;
  FakeProbes(const FakeProbes &) = delete;
  FakeProbes &operator=(const FakeProbes &) = delete;

  std::function<QCoro::Task<>(mainscreen::SpeedTestCallback callback)> speedTest =
      [this](mainscreen::SpeedTestCallback callback) { return own()->measure(_screen, std::move(callback)); };
  std::function<QCoro::Task<qint64>(int port, int retry)> networkTest = [this](int port, int retry) {
    return own()->probe(_screen, port, retry);
  };

  QCoro::Task<> measure(mainscreen::Screen screen, mainscreen::SpeedTestCallback callback) override {
    _screen = screen;
    // With speedTest emptied, the callback still runs once with std::nullopt (no measurement), so
    // a caller waiting on it is not left hanging.
    if (!speedTest) {
      callback(std::nullopt);
      co_return;
    }
    co_await speedTest(std::move(callback));
  }
  QCoro::Task<qint64> probe(mainscreen::Screen screen, int port, int retry) override {
    _screen = screen;
    // An emptied probe answers 0 without suspending on anything.
    if (!networkTest) co_return 0;
    co_return co_await networkTest(port, retry);
  }

 private:
  static std::shared_ptr<mainscreen::Probes> own() { return mainscreen::ownProbes(); }
  mainscreen::Screen _screen;
};

class FakePrompts : public mainscreen::Prompts {
 public:
  FakePrompts() = default;
  FakePrompts(const FakePrompts &) = delete;
  FakePrompts &operator=(const FakePrompts &) = delete;

  std::function<void()> shareApp = [this] { own()->share(_screen); };
  std::function<void()> showPcGuide = [this] { own()->pcGuide(_screen); };
  std::function<void()> showResetVpn = [this] { own()->resetVpn(_screen); };
  std::function<QCoro::Task<>()> showDisconnectDialog = [this] { return own()->disconnectQuestion(_screen); };
  std::function<void()> showLoginDialog = [this] { own()->signInPrompt(_screen); };
  std::function<void()> showPremiumDialog = [this] { own()->premiumPrompt(_screen); };
  std::function<void()> checkUpdate = [this] { own()->updateNotice(_screen); };
  std::function<QCoro::Task<QString>()> requestNotice = [this] { return own()->backendNotice(_screen); };
  std::function<void()> checkReview = [this] { own()->reviewRequest(_screen); };
  // The pages: empty, none.
  mainscreen::PageBuilder loginPage = [this] {
    const mainscreen::PageBuilder page = own()->signInPage(_screen);
    // The own part may return an empty builder; the default then yields nullptr, no page.
    return page ? page() : nullptr;
  };
  mainscreen::PageBuilder drawerContent = [this] {
    const mainscreen::PageBuilder menu = own()->sideMenu(_screen);
    return menu ? menu() : nullptr;
  };
  std::function<QWidget *(std::function<void(QList<ServerItem>)> select)> serverPicker =
      [this](std::function<void(QList<ServerItem>)> select) {
        const mainscreen::PageBuilder picker = own()->pickerPanel(_screen, std::move(select));
        return picker ? picker() : nullptr;
      };

  void share(mainscreen::Screen screen) override { call(screen, shareApp); }
  void pcGuide(mainscreen::Screen screen) override { call(screen, showPcGuide); }
  void resetVpn(mainscreen::Screen screen) override { call(screen, showResetVpn); }
  QCoro::Task<> disconnectQuestion(mainscreen::Screen screen) override {
    _screen = screen;
    if (showDisconnectDialog) co_await showDisconnectDialog();
  }
  void signInPrompt(mainscreen::Screen screen) override { call(screen, showLoginDialog); }
  void premiumPrompt(mainscreen::Screen screen) override { call(screen, showPremiumDialog); }
  void updateNotice(mainscreen::Screen screen) override { call(screen, checkUpdate); }
  QCoro::Task<QString> backendNotice(mainscreen::Screen screen) override {
    _screen = screen;
    // An emptied notice step answers an empty string.
    if (!requestNotice) co_return QString();
    co_return co_await requestNotice();
  }
  void reviewRequest(mainscreen::Screen screen) override { call(screen, checkReview); }
  mainscreen::PageBuilder signInPage(mainscreen::Screen screen) override { return bound(screen, loginPage); }
  mainscreen::PageBuilder sideMenu(mainscreen::Screen screen) override { return bound(screen, drawerContent); }
  mainscreen::PageBuilder pickerPanel(mainscreen::Screen screen,
                                      std::function<void(QList<ServerItem>)> select) override {
    // An emptied step gives an empty builder, the same "none" the page builders use.
    if (!serverPicker) return {};
    _screen = screen;
    // The step is copied now, so replacing serverPicker later does not change a builder already
    // handed out. The screen is also stored now rather than when the builder runs, unlike bound().
    const auto picker = serverPicker;
    return [picker, select] { return picker(select); };
  }

 private:
  static std::shared_ptr<mainscreen::Prompts> own() { return mainscreen::ownPrompts(); }
  void call(mainscreen::Screen screen, const std::function<void()> &step) {
    _screen = screen;
    if (step) step();
  }
  // The builder as it stands now, building for `screen`.
  mainscreen::PageBuilder bound(mainscreen::Screen screen, const mainscreen::PageBuilder &builder) {
    if (!builder) return {};
    // The builder captures `this` and sets _screen only when it is built, so the fake must outlive
    // every builder it returned. `builder` is copied here, so later replacements of loginPage or
    // drawerContent do not affect it.
    return [this, screen, builder] {
      _screen = screen;
      return builder();
    };
  }
  mainscreen::Screen _screen;
};

// The three together, for a screen made with them.
struct MainScreenFakes {
  std::shared_ptr<FakeCore> core = std::make_shared<FakeCore>();
  std::shared_ptr<FakeProbes> probes = std::make_shared<FakeProbes>();
  std::shared_ptr<FakePrompts> prompts = std::make_shared<FakePrompts>();

  // The shared_ptrs are shared, not copied objects, so a step a test replaces after the screen is
  // made still takes effect.
  mainscreen::Parts parts(mainscreen::Liveness liveness = mainscreen::Liveness::inert) const {
    mainscreen::Parts made;
    made.liveness = liveness;
    made.core = core;
    made.probes = probes;
    made.prompts = prompts;
    return made;
  }
};

}  // namespace testutils

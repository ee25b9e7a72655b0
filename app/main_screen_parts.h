#pragma once

// What the main screen's state reaches outside itself, by job: the core and
// the system proxy, the measurements, and the prompts and pages it opens.
// A state makes the client's own of each unless it is handed one where it is
// made (tests hand theirs: tests/testutils/main_screen_fakes.h). Each takes
// the screen it serves; none holds one.

#include "bean/connect_info_ng.h"
#include "bean/network_analytics.h"
#include "bean/server_item.h"
#include "utils/yaml.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class MainScreenState;
class QWidget;

namespace mainscreen {

using Screen = QPointer<MainScreenState>;
using Measurements = std::optional<QList<NetworkAnalytics>>;
using SpeedTestCallback = std::function<void(Measurements)>;
// Makes a page or a panel when it opens.
using PageBuilder = std::function<QWidget *()>;

// Whether a main screen is live: its view runs the start-up (initState) and
// its main button's road is the connect road. Both find and stop cores by
// name, any core of the machine, so only the client's own screen is made
// live; an inert one (tests, screenshots) never touches a core unless its
// test gives it a road.
enum class Liveness { inert, live };

// The core and the system proxy.
class Core {
 public:
  virtual ~Core() = default;
  // The main button's toggle: a live screen's connect road; nothing on an
  // inert one.
  virtual QCoro::Task<> toggle(Screen screen) = 0;
  // The candidate-list connect.
  virtual QCoro::Task<> connectCandidates(Screen screen, YamlMapping base, QList<ConnectInfoNg> candidates) = 0;
  // The route-mode sync with a running core.
  virtual QCoro::Task<> syncRoute(Screen screen, bool init) = 0;
  // Leaves the application with `code`, no system proxy left pointing at
  // the client.
  virtual void exit(Screen screen, int code) = 0;
};

// The measurements: the speed test before a connect and the probe through
// the core's local proxy.
class Probes {
 public:
  virtual ~Probes() = default;
  // The speed test: hands the measurements to `callback`, once.
  virtual QCoro::Task<> measure(Screen screen, SpeedTestCallback callback) = 0;
  // The probe through the local HTTP proxy `port`: its milliseconds, -1 on
  // failure, 0 while another probe runs.
  virtual QCoro::Task<qint64> probe(Screen screen, int port, int retry) = 0;
};

// The prompts the screen opens and the pages and panels it shows.
class Prompts {
 public:
  virtual ~Prompts() = default;
  // The app bar's three prompts.
  virtual void share(Screen screen) = 0;
  virtual void pcGuide(Screen screen) = 0;
  virtual void resetVpn(Screen screen) = 0;
  // The disconnect question (the task ends once it is open).
  virtual QCoro::Task<> disconnectQuestion(Screen screen) = 0;
  // The sign-in and premium prompts of a backend reason.
  virtual void signInPrompt(Screen screen) = 0;
  virtual void premiumPrompt(Screen screen) = 0;
  // The start-up's and the resume's update notice, backend notice and
  // review request.
  virtual void updateNotice(Screen screen) = 0;
  virtual QCoro::Task<QString> backendNotice(Screen screen) = 0;
  virtual void reviewRequest(Screen screen) = 0;
  // The sign-in page that the sign-in prompt pushes (empty: it pushes
  // nothing).
  virtual PageBuilder signInPage(Screen screen) = 0;
  // The side menu's content, built anew at each opening (empty: no side
  // menu).
  virtual PageBuilder sideMenu(Screen screen) = 0;
  // The server picker's content, handed the callback that receives the
  // choice (empty: the button opens nothing).
  virtual PageBuilder pickerPanel(Screen screen, std::function<void(QList<ServerItem>)> select) = 0;
};

// The client's own of each (shared, they hold nothing).
std::shared_ptr<Core> ownCore();
std::shared_ptr<Probes> ownProbes();
std::shared_ptr<Prompts> ownPrompts();

// What a main screen is made with; an empty one: the client's own.
struct Parts {
  Liveness liveness = Liveness::inert;
  std::shared_ptr<Core> core;
  std::shared_ptr<Probes> probes;
  std::shared_ptr<Prompts> prompts;
};

}  // namespace mainscreen

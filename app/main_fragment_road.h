#pragma once

// The steps that the main button's desktop roads share: the single-profile
// road and the candidate-list connect run the same merge, start, route sync
// and connections stream. Private to the main screen's sources.

#include "http/websocket_utility.h"
#include "main_screen_state.h"
#include "utils/off_the_loop.h"
#include "utils/yaml.h"

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// One desktop connect attempt. A press can stop it once its save has
// answered; a new attempt waits until the old one has wound down, so an
// earlier attempt never acts on a later attempt's core.
struct MainScreenState::ConnectAttempt {
  ConnectAttempt() { _ended.start(); }
  ConnectAttempt(const ConnectAttempt &) = delete;
  ConnectAttempt &operator=(const ConnectAttempt &) = delete;

  // A press stopped the core (or began a new attempt) while this one ran:
  // after its current wait it does nothing more to the core, the system
  // proxy or the screen.
  bool stopped = false;
  // The core's start has answered. From the save until then a press that
  // finds no core is ignored: this attempt is about to start one.
  bool startAnswered = false;
  // The single-profile road's configuration file is in the core home and
  // the road has not deleted it yet.
  bool configSaved = false;

  // Finished once the attempt has wound down.
  QFuture<void> ended() { return _ended.future(); }
  void finish() {
    if (!_finished) _ended.finish();
    _finished = true;
  }

 private:
  QPromise<void> _ended;
  bool _finished = false;
};

namespace road {

using State = MainScreenState;

// Probe attempts after a start.
inline constexpr int kProbeAttempts = 2;
// The server id when no server is chosen.
inline constexpr qint64 kNoServer = -1;

// The first chosen server's profile id, else kNoServer.
qint64 serverIdOf(const std::optional<QList<ServerItem>> &servers);

// Runs the speed test and yields the measurements it hands over; none when
// it failed before handing any over (logged) or the state went.
QCoro::Task<std::optional<State::Measurements>> takeMeasurements(QPointer<State> self);

// The phone roads of the main button (main_fragment_phone.cpp).
QCoro::Task<> androidRoad(QPointer<State> self);
QCoro::Task<> iosRoad(QPointer<State> self);

// The merged configuration as the start needs it.
struct PreparedConfig {
  QByteArray yaml;
  std::optional<QString> proxyName;
  QString port;
  QString socksPort;
};

// Reads `profileYaml` (`what` names it in errors) and merges it into the
// base off the UI loop, with a fresh controller secret. `releaseBase` drops
// the base's document on the merge's thread once merged (the single-profile
// road needs it no more; the candidate list merges it again).
QCoro::Task<PreparedConfig> mergeOffTheLoop(std::shared_ptr<std::optional<YamlMapping>> base, QString profileYaml,
                                            QString what, bool releaseBase);

// Installs the core's files (telling the view while it copies them). A
// failure propagates.
QCoro::Task<> installCoreFiles(QPointer<State> self);

// Saves the configuration; a failed save deletes the file again.
QCoro::Task<bool> saveConfig(QString yaml);
// Starts the core on the saved configuration. A failed start deletes the
// file again and clears the system proxy that it may have set.
QCoro::Task<bool> startCore(PreparedConfig config);
// The screen shows connected with the configuration's ports.
void showStarted(State &state, const PreparedConfig &config);
// The three above in a row; yields whether the core runs.
QCoro::Task<bool> saveAndStart(QPointer<State> self, PreparedConfig config);

// The wait that gives a fresh core time to open its controller, then the
// route sync for a fresh core. A failed sync propagates.
QCoro::Task<> settleAndSyncRoute(QPointer<State> self);

// Opens the core's connections stream, whose messages are read and dropped.
QCoro::Task<QPointer<WebSocketUtility>> openConnectionsStream(QPointer<State> self);

// Undoes a started core of an attempt that did not keep it: closes its
// stream for good (when one was opened), stops the core (which clears the
// system proxy) and deletes the configuration file. Catches a failed stop
// (logged), so it can run in any clean-up.
QCoro::Task<> stopStartedCore(QPointer<WebSocketUtility> stream);

}  // namespace road

// The candidate-list connect: the backend's candidates are tried strictly one
// after another, each with its own merge, file, start, route sync, stream and
// probe; the first that passes its probe stays connected.
#include "logger/dev_log.h"
#include "main_screen_state.h"
#include "main_fragment_road.h"
#include "utils/captured.h"
#include "utils/errors.h"
#include "utils/guard.h"

#include <exception>
#include <memory>
#include <stdexcept>

namespace {

using State = MainScreenState;

// The core profile's YAML inside a candidate: its clashProfile is the JSON
// text of an object whose "clash" member holds the YAML.
QString clashYamlOf(const ConnectInfoNg &candidate) {
  if (!candidate.clashProfile) throw TypeError("the candidate has no clashProfile");
  const Json profile = json::parse(*candidate.clashProfile);
  if (!profile.is_object()) throw TypeError("the candidate's clashProfile is not a JSON object");
  const auto clash = profile.find("clash");
  if (clash == profile.end() || !clash->is_string())
    throw TypeError("the candidate's clashProfile has no text \"clash\"");
  return QString::fromStdString(clash->get<std::string>());
}

// One candidate from its merge to its probe. `stream` and `started` tell the
// caller what to undo when it fails. Yields whether the probe passed.
QCoro::Task<bool> tryCandidate(QPointer<State> self, std::shared_ptr<std::optional<YamlMapping>> base,
                               ConnectInfoNg candidate, std::shared_ptr<QPointer<WebSocketUtility>> stream,
                               std::shared_ptr<bool> started) {
  const QString yaml = clashYamlOf(candidate);
  const road::PreparedConfig config =
      co_await road::mergeOffTheLoop(base, yaml, QStringLiteral("the candidate's profile"), false);
  if (!self) co_return false;
  if (config.proxyName) self->proxyName = *config.proxyName;

  const bool running = co_await road::saveAndStart(self, config);
  if (!self || !running) co_return false;
  *started = true;

  co_await road::settleAndSyncRoute(self);
  if (!self) co_return false;
  *stream = co_await road::openConnectionsStream(self);
  if (!self) co_return false;
  const qint64 probe = co_await self->_runNetworkTest(self->proxyHttpPort, road::kProbeAttempts);
  // 0 means another probe was running: that tells nothing of this candidate.
  co_return probe >= 1;
}

QCoro::Task<bool> connectCandidates(QPointer<State> self, YamlMapping baseMapping, QList<ConnectInfoNg> candidates) {
  co_await road::installCoreFiles(self);
  if (!self) co_return false;
  auto base = std::make_shared<std::optional<YamlMapping>>(std::move(baseMapping));

  for (const ConnectInfoNg &candidate : candidates) {
    auto stream = std::make_shared<QPointer<WebSocketUtility>>();
    auto started = std::make_shared<bool>(false);
    const Captured<bool> tried = co_await captured(tryCandidate(self, base, candidate, stream, started));
    if (tried.failed()) devLogWithStack(lcUi(), QStringLiteral("candidate failed: ") + errorText(tried.failure));
    if (!self) co_return false;
    // The core, the proxy, the stream and the file stay with a passing
    // candidate only (a failed one has not passed); a stream left open
    // would attach to the next candidate's core on the same port.
    if (tried.value) co_return true;
    if (*started) co_await road::stopStartedCore(*stream);
    if (!self) co_return false;
  }

  self->setState([&] { self->isConnected = false; });
  fireAndForget(self->showDisconnectDialog());
  co_return false;
}

}  // namespace

QCoro::Task<bool> MainScreenState::connectByNg(YamlMapping base, QList<ConnectInfoNg> candidates) {
  return connectCandidates(this, std::move(base), std::move(candidates));
}

/*
 * Joins two messenger ends of one engine, the app end and the platform end, so that each end's
 * send() reaches the other end's handler table. Sending queues a call on the engine object. The
 * receiving end looks up the channel's handler and hands it a reply function, which in turn queues
 * the answer back, so both directions pass through the event loop. The engine also keeps the
 * process-wide instance, with a flag telling whether it made that instance itself, and one
 * registrar per plug-in key, made on first request.
 */
#include "engine.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace engine {

class Engine::End : public BinaryMessenger {
 public:
  explicit End(Engine *owner) : _owner(owner) {}

  void connectTo(End *peer) { _peer = peer; }

  void send(const QString &channel, const QByteArray &message, BinaryReply reply) override {
    // Delivery goes through the event loop, so a handler never runs inside
    // the sender's call and replies arrive as events too.
    QPointer<Engine> guard(_owner);
    // The peer is read at send time; the queued call runs only while the engine still exists, and
    // the engine owns both ends.
    End *peer = _peer;
    QMetaObject::invokeMethod(
        _owner,
        [guard, peer, channel, message, reply = std::move(reply)]() mutable {
          if (!guard) return;
          peer->deliver(channel, message, std::move(reply));
        },
        Qt::QueuedConnection);
  }

  void setMessageHandler(const QString &channel, BinaryMessageHandler handler) override {
    if (handler)
      _handlers.insert(channel, std::move(handler));
    else
      _handlers.remove(channel);
  }

 private:
  void deliver(const QString &channel, const QByteArray &message, BinaryReply reply) {
    QPointer<Engine> guard(_owner);
    // The reply, whenever the handler gives it, is posted back as an event;
    // a second answer to one message is ignored.
    auto answered = std::make_shared<bool>(false);
    // The flag is shared by every copy of post, so an answer given through any of them counts only
    // once.
    BinaryReply post = [guard, answered, reply = std::move(reply)](std::optional<QByteArray> bytes) {
      if (*answered) return;
      *answered = true;
      if (!reply || !guard) return;
      QMetaObject::invokeMethod(
          guard.data(), [reply, bytes = std::move(bytes)]() { reply(bytes); }, Qt::QueuedConnection);
    };
    const auto it = _handlers.constFind(channel);
    if (it == _handlers.constEnd()) {
      post(std::nullopt);
      return;
    }
    // Copy: the handler may replace itself while it runs.
    BinaryMessageHandler handler = it.value();
    handler(message, std::move(post));
  }

  Engine *_owner;
  End *_peer = nullptr;
  QHash<QString, BinaryMessageHandler> _handlers;
};

namespace {
Engine *g_instance = nullptr;
bool g_ownsInstance = false;
}  // namespace

Engine::Engine(QObject *parent)
    : QObject(parent), _app(std::make_unique<End>(this)), _platform(std::make_unique<End>(this)) {
  _app->connectTo(_platform.get());
  _platform->connectTo(_app.get());
}

Engine::~Engine() {
  // Only the installed instance clears the globals; destroying another engine leaves them alone.
  if (g_instance == this) {
    g_instance = nullptr;
    g_ownsInstance = false;
  }
}

Engine &Engine::instance() {
  if (!g_instance) {
    g_instance = new Engine(QCoreApplication::instance());
    g_ownsInstance = true;
  }
  return *g_instance;
}

void Engine::setInstance(Engine *engine) {
  if (g_instance == engine) return;
  // Deleting the self-made instance runs its destructor, which clears both globals before they are
  // set anew; an installed engine is never deleted here, because the flag is set back to false.
  if (g_ownsInstance) delete g_instance;
  g_instance = engine;
  g_ownsInstance = false;
}

BinaryMessenger *Engine::appMessenger() const { return _app.get(); }
BinaryMessenger *Engine::platformMessenger() const { return _platform.get(); }

PluginRegistrar *Engine::registrarForPlugin(const QString &key) {
  auto &slot = _registrars[key];
  // Made on first request and reused afterwards, so every registrar of this engine sends through
  // the platform end.
  if (!slot) slot = std::make_shared<PluginRegistrar>(key, _platform.get());
  return slot.get();
}

bool Engine::hasPlugin(const QString &key) const { return _registrars.contains(key); }

}  // namespace engine

#pragma once

#include "binary_messenger.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <memory>

namespace engine {

class Engine;
class ViewController;

// What a platform plug-in gets when it registers: its key, the messenger of
// the platform side and, when the registry is a view controller, that view
// (window plug-ins reach their window through view()->window()).
class PluginRegistrar {
 public:
  PluginRegistrar(QString key, BinaryMessenger *messenger) : _key(std::move(key)), _messenger(messenger) {}
  const QString &key() const { return _key; }
  BinaryMessenger *messenger() const { return _messenger; }
  // None for a registrar of a bare engine (tests without a window).
  ViewController *view() const { return _view; }
  void setView(ViewController *view) { _view = view; }

 private:
  QString _key;
  BinaryMessenger *_messenger;
  ViewController *_view = nullptr;
};

class PluginRegistry {
 public:
  virtual ~PluginRegistry() = default;
  // The registrar under a key; asking twice for one key yields the same one.
  virtual PluginRegistrar *registrarForPlugin(const QString &key) = 0;
  virtual bool hasPlugin(const QString &key) const = 0;
};

// The UI engine stand-in: two messenger ends joined to each other, the app
// side (where App's logic runs) and the platform side (plug-ins, the
// launcher, or a test's fake host), plus the plug-in registry of the platform
// side. Both sides live on the thread of the engine object.
class Engine : public QObject, public PluginRegistry {
  Q_OBJECT
 public:
  explicit Engine(QObject *parent = nullptr);
  ~Engine() override;

  // The process-wide engine that App's channels use by default. Created on
  // first use when nobody installed one.
  static Engine &instance();
  // Makes `engine` the process-wide one (the launcher's view controller and
  // tests do this); nullptr drops the current one.
  static void setInstance(Engine *engine);

  BinaryMessenger *appMessenger() const;
  BinaryMessenger *platformMessenger() const;

  PluginRegistrar *registrarForPlugin(const QString &key) override;
  bool hasPlugin(const QString &key) const override;

 private:
  class End;
  std::unique_ptr<End> _app;
  std::unique_ptr<End> _platform;
  QHash<QString, std::shared_ptr<PluginRegistrar>> _registrars;
};

}  // namespace engine

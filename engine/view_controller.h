#pragma once

// The UI engine's view controller: the view a host puts into its window.
//
// Constructing it creates its engine (made the process-wide one) and, unless
// told not to, loads the app library (the TAMSIK_APP_LIBRARY setting; a
// relative path is taken from the program's folder) and queues one call of
// its entry routine (app_entry.h), so that whatever the host sets up right
// after the constructor (plug-in registration) is done before the app runs.
// A library or entry that cannot be found is reported on standard error; the
// view then stays empty.
//
// It is also the host's plug-in registry: registrars handed out here know the
// view (registrar->view()), so window plug-ins reach the window.
//
// The app mounts its root view with setRootView(), through current().

#include "engine.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace engine {

class ViewController : public QWidget, public PluginRegistry {
  Q_OBJECT
 public:
  enum class AppLoading { Load, DoNotLoad };

  explicit ViewController(QWidget *parent = nullptr, AppLoading loading = AppLoading::Load);
  ~ViewController() override;

  // The live view controller (the last one made), or none.
  static ViewController *current();

  Engine &engine() const { return *_engine; }

  PluginRegistrar *registrarForPlugin(const QString &key) override;
  bool hasPlugin(const QString &key) const override;

  // Mounts `view` filling this view; this view owns it. A previous root view
  // is deleted. nullptr removes the current one.
  void setRootView(QWidget *view);
  QWidget *rootView() const { return _rootView; }

  // The app library's path as the setting gives it, resolved.
  static QString appLibraryPath();
  // Whether the entry routine was found (it runs later, from the event loop);
  // else the reason.
  bool appLoaded() const { return _entry != nullptr; }
  const QString &appLoadError() const { return _loadError; }

 Q_SIGNALS:
  // After the app's entry routine has returned.
  void appStarted();

 private:
  void loadApp();
  void runApp();

  std::unique_ptr<Engine> _engine;
  QVBoxLayout *_layout;
  QPointer<QWidget> _rootView;
  void (*_entry)() = nullptr;
  QString _loadError;
};

}  // namespace engine

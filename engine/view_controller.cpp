/*
 * Builds the view that hosts the engine. The constructor creates the engine, makes it the
 * process-wide one, installs the platform channel handler and records itself as current, then may
 * load the app library. Loading resolves the entry routine and queues runApp() on the event loop,
 * so the entry runs only after the constructor's caller has finished its own set-up. Each load
 * failure is stored in _loadError and also printed on standard error. setRootView() swaps the
 * single child widget held in a layout with no margins.
 */
#include "view_controller.h"

#include "app_entry.h"
#include "system_channels.h"

#include <tamsik/build_settings.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMetaObject>
#include <QVBoxLayout>

#include <cstdio>
#include <exception>

namespace engine {

namespace {
// Holds the most recently constructed controller. Only that same controller's destructor clears
// it, so an older controller going away leaves a newer one in place.
ViewController *g_current = nullptr;

void report(const QString &text) {
  std::fprintf(stderr, "tamsik: %s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
}
}  // namespace

ViewController::ViewController(QWidget *parent, AppLoading loading)
    : QWidget(parent), _engine(std::make_unique<Engine>()), _layout(new QVBoxLayout(this)) {
  // With no margins or spacing, the root view fills the whole controller.
  _layout->setContentsMargins(0, 0, 0, 0);
  _layout->setSpacing(0);
  Engine::setInstance(_engine.get());
  installPlatformChannelHandler(_engine->platformMessenger());
  g_current = this;
  if (loading == AppLoading::Load) loadApp();
}

ViewController::~ViewController() {
  if (g_current == this) g_current = nullptr;
  // The root view may still talk to the engine while it goes.
  delete _rootView.data();
  // The engine, going now, stops being the process-wide one by itself.
}

ViewController *ViewController::current() { return g_current; }

PluginRegistrar *ViewController::registrarForPlugin(const QString &key) {
  PluginRegistrar *registrar = _engine->registrarForPlugin(key);
  registrar->setView(this);
  return registrar;
}

bool ViewController::hasPlugin(const QString &key) const { return _engine->hasPlugin(key); }

void ViewController::setRootView(QWidget *view) {
  if (view == _rootView) return;
  QWidget *old = _rootView;
  _rootView = view;
  if (view) {
    view->setParent(this);
    _layout->addWidget(view);
    view->show();
  }
  // The old root view is deleted only after the new one is in place; passing a null view simply
  // removes the old one.
  delete old;
}

QString ViewController::appLibraryPath() {
  const QString setting = tamsik::settings::appLibrary();
  if (QDir::isAbsolutePath(setting)) return QDir::cleanPath(setting);
  return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).filePath(setting));
}

void ViewController::loadApp() {
  const QString path = appLibraryPath();
  if (!QFileInfo::exists(path)) {
    _loadError = QStringLiteral("the app library %1 does not exist").arg(path);
    report(_loadError);
    return;
  }
  // Never unloaded: the app's code and statics live until the process ends.
  QLibrary library(path);
  if (!library.load()) {
    _loadError = QStringLiteral("cannot load the app library %1: %2").arg(path, library.errorString());
    report(_loadError);
    return;
  }
  // A failed resolve leaves _entry null, so appLoaded() reports false.
  _entry = reinterpret_cast<AppEntry>(library.resolve(kAppEntrySymbol));
  if (!_entry) {
    _loadError = QStringLiteral("the app library %1 has no entry routine %2").arg(path, QLatin1String(kAppEntrySymbol));
    report(_loadError);
    return;
  }
  QMetaObject::invokeMethod(this, &ViewController::runApp, Qt::QueuedConnection);
}

void ViewController::runApp() {
  try {
    _entry();
  } catch (const std::exception &e) {
    report(QStringLiteral("the app's entry routine failed: %1").arg(QString::fromUtf8(e.what())));
  } catch (...) {
    report(QStringLiteral("the app's entry routine failed"));
  }
  Q_EMIT appStarted();
}

}  // namespace engine

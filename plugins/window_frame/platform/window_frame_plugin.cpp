/*
 * Serves the window-frame channel on the native side. registerWith ties a plugin to the
 * registrar's messenger. The constructor takes the view's window and arranges for _ready to
 * complete once that window is loaded. handle checks the method name, finds the window and passes
 * the call on to window_ops or to the widget itself; getSize answers the size map, isVisible a
 * bool and windowReady true once loaded.
 */
#include "window_frame_plugin.h"

#include <plugins/window_geometry.h>

#include <engine/view_controller.h>

#include <QStringList>

#include <iterator>

namespace plugins {

namespace {

Qt::Alignment alignmentFrom(const QVariant &arguments) {
  // The i-th name in kAlignmentNames selects the i-th entry here; the entries run top, middle,
  // bottom, each left, centre, right.
  static const Qt::Alignment values[] = {Qt::AlignTop | Qt::AlignLeft,
                                         Qt::AlignTop | Qt::AlignHCenter,
                                         Qt::AlignTop | Qt::AlignRight,
                                         Qt::AlignVCenter | Qt::AlignLeft,
                                         Qt::AlignCenter,
                                         Qt::AlignVCenter | Qt::AlignRight,
                                         Qt::AlignBottom | Qt::AlignLeft,
                                         Qt::AlignBottom | Qt::AlignHCenter,
                                         Qt::AlignBottom | Qt::AlignRight};
  // A name not found in kAlignmentNames fails with bad_args.
  const QString name = arguments.toMap().value(QString::fromLatin1(kAlignmentArgument)).toString();
  for (std::size_t i = 0; i < std::size(kAlignmentNames); ++i)
    if (name == QLatin1String(kAlignmentNames[i])) return values[i];
  throw engine::PlatformException(QStringLiteral("bad_args"), QStringLiteral("unknown alignment"));
}

}  // namespace

std::shared_ptr<WindowFramePlugin> WindowFramePlugin::registerWith(engine::PluginRegistrar *registrar) {
  auto plugin = std::make_shared<WindowFramePlugin>(registrar);
  engine::MethodChannel channel(QString::fromLatin1(kWindowFrameChannel), registrar->messenger());
  channel.setMethodCallHandler([plugin](engine::MethodCall call) { return plugin->handle(std::move(call)); });
  return plugin;
}

WindowFramePlugin::WindowFramePlugin(engine::PluginRegistrar *registrar) : _registrar(registrar) {
  // Without a view the window stays unset and _ready is never completed here; window() then throws
  // no_window on each call.
  if (!registrar->view()) return;
  _window = registrar->view()->window();
  // A window that is not ready is always a FrameWindow, since isReady passes any other widget at
  // once, so the branch below covers every waiting case.
  if (window_ops::isReady(_window)) {
    _ready.complete();
  } else if (auto *frame = qobject_cast<FrameWindow *>(_window.data())) {
    // Passing this as the context drops the connection when the plugin is destroyed.
    connect(frame, &FrameWindow::loaded, this, [ready = _ready]() mutable { ready.complete(); });
  }
}

QWidget *WindowFramePlugin::window() const {
  // _window is a QPointer, so a destroyed window reads as null here and the lookup goes back to
  // the registrar's view.
  if (!_window) return window_ops::hostWindow(_registrar);  // throws "no_window"
  return _window;
}

QCoro::Task<QVariant> WindowFramePlugin::handle(engine::MethodCall call) {
  const QString &method = call.method;
  static const QStringList known = [] {
    QStringList names;
    for (const char *name : {kWindowReadyMethod, kFrameSetMinSizeMethod, kFrameSetMaxSizeMethod, kFrameSetSizeMethod,
                             kFrameGetSizeMethod, kFrameSetAlignmentMethod, kFrameSetTitleMethod, kFrameShowMethod,
                             kFrameHideMethod, kFrameCloseMethod, kFrameIsVisibleMethod})
      names.append(QString::fromLatin1(name));
    return names;
  }();
  // Unknown names fail before any window lookup, so they report a missing plug-in even without a
  // view.
  if (!known.contains(method)) throw engine::MissingPluginException(method, QString::fromLatin1(kWindowFrameChannel));
  if (method == QLatin1String(kWindowReadyMethod)) {
    // Looked up first, so a call without a window fails at once with no_window instead of waiting
    // for a load that cannot come.
    window();
    const engine::Completion<> ready = _ready;
    co_await ready;
    co_return true;
  }
  QWidget *w = window();
  if (method == QLatin1String(kFrameSetMinSizeMethod)) {
    window_ops::setMinimumSize(w, window_geometry::sizeFromMap(call.arguments));
  } else if (method == QLatin1String(kFrameSetMaxSizeMethod)) {
    window_ops::setMaximumSize(w, window_geometry::sizeFromMap(call.arguments));
  } else if (method == QLatin1String(kFrameSetSizeMethod)) {
    window_ops::setSize(w, window_geometry::sizeFromMap(call.arguments));
  } else if (method == QLatin1String(kFrameGetSizeMethod)) {
    co_return window_geometry::sizeToMap(w->size());
  } else if (method == QLatin1String(kFrameSetAlignmentMethod)) {
    window_ops::align(w, alignmentFrom(call.arguments));
  } else if (method == QLatin1String(kFrameSetTitleMethod)) {
    // The title comes as the bare argument, not in a map; anything but a text fails with bad_args.
    if (call.arguments.typeId() != QMetaType::QString)
      throw engine::PlatformException(QStringLiteral("bad_args"), QStringLiteral("the title is a text"));
    w->setWindowTitle(call.arguments.toString());
  } else if (method == QLatin1String(kFrameShowMethod)) {
    w->show();
  } else if (method == QLatin1String(kFrameHideMethod)) {
    w->hide();
  } else if (method == QLatin1String(kFrameCloseMethod)) {
    w->close();
  } else if (method == QLatin1String(kFrameIsVisibleMethod)) {
    co_return w->isVisible();
  }
  // The setters, show, hide and close fall through to here and answer a null value.
  co_return QVariant();
}

}  // namespace plugins

/*
 * Native side of the tray. handle serves the init, menu, title, tool tip and image calls, creating
 * the QSystemTrayIcon on the first init and rebuilding a QMenu from each wire menu. Icon
 * activations and menu clicks go back over the same channel as calls with no reply: an activation
 * carries its event name, and a click carries the item id from the wire. Icon and menu are held
 * through QPointer, so they read as null once deleted.
 */
#include "system_tray_plugin.h"

#include <QAction>
#include <QIcon>
#include <QLoggingCategory>
#include <QMenu>

namespace plugins {

namespace {

Q_LOGGING_CATEGORY(lcSystemTray, "tamsik.plugins.system_tray")

QString text(const QVariant &value, const char *what) {
  // Rejects anything but text, an absent value included, with a bad_args error naming the
  // argument.
  if (value.typeId() != QMetaType::QString)
    throw engine::PlatformException(QStringLiteral("bad_args"), QStringLiteral("%1 is a text").arg(what));
  return value.toString();
}

}  // namespace

std::shared_ptr<SystemTrayPlugin> SystemTrayPlugin::registerWith(engine::PluginRegistrar *registrar) {
  auto plugin = std::make_shared<SystemTrayPlugin>(registrar);
  plugin->_channel.setMethodCallHandler([plugin](engine::MethodCall call) { return plugin->handle(std::move(call)); });
  return plugin;
}

SystemTrayPlugin::SystemTrayPlugin(engine::PluginRegistrar *registrar)
    : _channel(QString::fromLatin1(kSystemTrayChannel), registrar->messenger()) {}

SystemTrayPlugin::~SystemTrayPlugin() {
  // QPointer gives null for an object already deleted, and deleting null does nothing.
  delete _icon.data();
  delete _menu.data();
}

QString SystemTrayPlugin::eventName(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      return QString::fromLatin1(kTrayLeftMouseUpEvent);
    case QSystemTrayIcon::DoubleClick:
      return QString::fromLatin1(kTrayLeftMouseDoubleClickEvent);
    case QSystemTrayIcon::Context:
      return QString::fromLatin1(kTrayRightMouseUpEvent);
    case QSystemTrayIcon::MiddleClick:
      return QString::fromLatin1(kTrayMiddleMouseUpEvent);
    // Unknown yields an empty name, which the activation handler drops without sending an event.
    case QSystemTrayIcon::Unknown:
      break;
  }
  return {};
}

void SystemTrayPlugin::setImage(const QString &path) {
  // The path is recorded even when no image loads from it; the icon then gets a null image and a
  // warning is logged.
  _iconPath = path;
  const QIcon image(path);
  if (image.isNull()) qCWarning(lcSystemTray) << "no tray icon image at" << path;
  _icon->setIcon(image);
}

QMenu *SystemTrayPlugin::buildMenu(const QVariantList &entries, QWidget *parent) {
  // Submenus are built with this menu as their parent, so deleting a menu deletes its submenus
  // too.
  auto *menu = new QMenu(parent);
  for (const QVariant &raw : entries) {
    const QVariantMap entry = raw.toMap();
    const QString type = entry.value(QString::fromLatin1(kTrayTypeField)).toString();
    const QString label = entry.value(QString::fromLatin1(kTrayLabelField)).toString();
    if (type == QLatin1String(kTraySeparatorType)) {
      menu->addSeparator();
    } else if (type == QLatin1String(kTraySubmenuType)) {
      QMenu *sub = buildMenu(entry.value(QString::fromLatin1(kTrayChildrenField)).toList(), menu);
      sub->setTitle(label);
      menu->addMenu(sub);
    } else if (type == QLatin1String(kTrayItemType)) {
      QAction *action = menu->addAction(label);
      // An item without the enabled field is enabled; one without an id reports id 0 on click.
      action->setEnabled(entry.value(QString::fromLatin1(kTrayEnabledField), true).toBool());
      const qint64 id = entry.value(QString::fromLatin1(kTrayIdField)).toLongLong();
      // With this as context, the connection ends when the plug-in is destroyed.
      connect(action, &QAction::triggered, this, [this, id] {
        _channel.invokeMethodWithoutReply(QString::fromLatin1(kTrayMenuItemClickMethod),
                                          QVariantMap{{QString::fromLatin1(kTrayIdField), id}});
      });
    } else {
      // The partly built menu, with any submenus already under it, is deleted before the error.
      delete menu;
      throw engine::PlatformException(QStringLiteral("bad_args"), QStringLiteral("unknown menu entry"));
    }
  }
  return menu;
}

QCoro::Task<QVariant> SystemTrayPlugin::handle(engine::MethodCall call) {
  const QString &method = call.method;
  const QVariantMap args = call.arguments.toMap();
  if (method == QLatin1String(kTrayInitMethod)) {
    const QString title = text(args.value(QString::fromLatin1(kTrayTitleArgument)), "title");
    const QString path = text(args.value(QString::fromLatin1(kTrayIconPathArgument)), "iconPath");
    // Unlike title and iconPath, the tool tip need not be text; an absent one reads as empty.
    const QString toolTip = args.value(QString::fromLatin1(kTrayToolTipArgument)).toString();
    // A later init reuses the existing icon, so iconsCreated stays 1 however often init is called.
    if (!_icon) {
      _icon = new QSystemTrayIcon();
      ++_iconsCreated;
      connect(_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        const QString name = eventName(reason);
        if (name.isEmpty()) return;
        _channel.invokeMethodWithoutReply(QString::fromLatin1(kTrayEventMethod),
                                          QVariantMap{{QString::fromLatin1(kTrayEventNameArgument), name}});
      });
    }
    _title = title;
    setImage(path);
    _icon->setToolTip(toolTip);
    // A menu set before the first init is attached here.
    if (_menu) _icon->setContextMenu(_menu);
    _icon->show();
    co_return true;
  }
  if (method == QLatin1String(kTraySetContextMenuMethod)) {
    const QVariant entries = args.value(QString::fromLatin1(kTrayMenuArgument));
    if (entries.typeId() != QMetaType::QVariantList)
      throw engine::PlatformException(QStringLiteral("bad_args"), QStringLiteral("the menu is a list"));
    // Built before anything is replaced, so a menu with an unknown entry leaves the current one in
    // place.
    QMenu *menu = buildMenu(entries.toList(), nullptr);
    QMenu *old = _menu;
    _menu = menu;
    if (_icon) _icon->setContextMenu(menu);
    // Deletion waits for the event loop rather than happening inside this call.
    if (old) old->deleteLater();
    co_return true;
  }
  if (method == QLatin1String(kTraySetTitleMethod)) {
    // This method's arguments are the text itself, not a map; the title is only stored.
    _title = text(call.arguments, "title");
    co_return true;
  }
  if (method == QLatin1String(kTraySetToolTipMethod) || method == QLatin1String(kTraySetImageMethod)) {
    if (!_icon) throw engine::PlatformException(QStringLiteral("no_tray"), QStringLiteral("the tray is not set up"));
    if (method == QLatin1String(kTraySetToolTipMethod))
      _icon->setToolTip(text(call.arguments, "toolTip"));
    else
      setImage(text(call.arguments, "iconPath"));
    co_return true;
  }
  throw engine::MissingPluginException(method, QString::fromLatin1(kSystemTrayChannel));
}

}  // namespace plugins

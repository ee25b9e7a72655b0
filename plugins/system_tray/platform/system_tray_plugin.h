#pragma once

#include <plugins/platform_side.h>

#include <plugins/system_tray/system_tray_channel.h>

#include <engine/engine.h>
#include <engine/method_channel.h>

#include <QObject>
#include <QPointer>
#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>

namespace plugins {

// Native side of the system-tray plug-in over QSystemTrayIcon and QMenu.
// There is at most one icon: a second "initSystemTray" sets the same icon up
// anew, and a new menu replaces the old one. The menu exists without a tray
// host too (tests look at it and trigger its actions).
class SystemTrayPlugin : public QObject {
  Q_OBJECT
 public:
  static std::shared_ptr<SystemTrayPlugin> registerWith(engine::PluginRegistrar *registrar);

  explicit SystemTrayPlugin(engine::PluginRegistrar *registrar);
  ~SystemTrayPlugin() override;
  QCoro::Task<QVariant> handle(engine::MethodCall call);

  // For tests and the host: the icon (none before the first init), the
  // current menu, and what the last calls set.
  QSystemTrayIcon *icon() const { return _icon; }
  QMenu *menu() const { return _menu; }
  const QString &title() const { return _title; }
  const QString &iconPath() const { return _iconPath; }
  int iconsCreated() const { return _iconsCreated; }

  // The event name of an activation of the icon.
  static QString eventName(QSystemTrayIcon::ActivationReason reason);

 private:
  QMenu *buildMenu(const QVariantList &entries, QWidget *parent);
  void setImage(const QString &path);

  engine::MethodChannel _channel;
  QPointer<QSystemTrayIcon> _icon;
  QPointer<QMenu> _menu;
  QString _title;
  QString _iconPath;
  int _iconsCreated = 0;
};

}  // namespace plugins

#pragma once

// App side of the system-tray plug-in (channel kSystemTrayChannel, native
// side SystemTrayPlugin), on the app side of engine::Engine::instance().
//
//   TrayMenu menu;                        the context menu's model, inspectable
//   menu.addItem(label, action)             without a tray host:
//       .addSeparator()                     entries(), describe(),
//       .addSubmenu(label, TrayMenu)        trigger({labels...})
//   SystemTray tray;                      one per process (the last one made
//                                         hears the native side)
//   tray.initSystemTray(title, iconPath, toolTip) -> bool
//                                         again: the same one icon, set anew
//   tray.setContextMenu(menu) -> bool     a click on an item runs its action
//   tray.setTitle(text), setToolTip(text), setImage(iconPath) -> bool
//   tray.registerSystemTrayEventHandler(handler)
//                                         the icon's events by name
//                                         ("leftMouseUp", "rightMouseUp",
//                                         "leftMouseDblClk", "middleMouseUp")
//   tray.contextMenu()                    the menu last set
//
// A missing plug-in fails a task with engine::MissingPluginException.

#include "system_tray_channel.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>

namespace plugins {

class TrayMenu {
 public:
  struct Entry {
    enum class Kind { item, separator, submenu };
    Kind kind = Kind::item;
    QString label;
    std::function<void()> action;  // item
    bool enabled = true;           // item
    QList<Entry> children;         // submenu
  };

  TrayMenu &addItem(QString label, std::function<void()> action, bool enabled = true);
  TrayMenu &addSeparator();
  TrayMenu &addSubmenu(QString label, TrayMenu submenu);

  const QList<Entry> &entries() const { return _entries; }
  bool isEmpty() const { return _entries.isEmpty(); }

  // One line per entry, depth first: the label, "---" for a separator, a
  // submenu's label followed by " >" and its entries indented by two blanks;
  // a disabled item ends in " (disabled)".
  QStringList describe() const;

  // Runs the action of the item reached by following the labels (submenus
  // first); false when there is none or it is disabled.
  bool trigger(const QStringList &labelPath) const;

  // The wire form: the items get ids counted on from *nextId (from 1 without
  // one), depth first, and `actions` receives each enabled item's action
  // under its id.
  QVariantList toWire(QHash<qint64, std::function<void()>> *actions, qint64 *nextId = nullptr) const;

 private:
  QList<Entry> _entries;
};

class SystemTray {
 public:
  SystemTray();
  ~SystemTray();
  SystemTray(const SystemTray &) = delete;
  SystemTray &operator=(const SystemTray &) = delete;

  QCoro::Task<bool> initSystemTray(QString title, QString iconPath, QString toolTip = {});
  QCoro::Task<bool> setContextMenu(TrayMenu menu);
  QCoro::Task<bool> setTitle(QString title);
  QCoro::Task<bool> setToolTip(QString toolTip);
  QCoro::Task<bool> setImage(QString iconPath);

  void registerSystemTrayEventHandler(std::function<void(const QString &eventName)> handler);

  const TrayMenu &contextMenu() const;
  // Runs the action of the item with this wire id, as a click on the native
  // menu does; false when there is none.
  bool clickMenuItem(qint64 id) const;

 private:
  struct State;
  std::shared_ptr<State> _state;
};

}  // namespace plugins

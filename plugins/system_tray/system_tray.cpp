/*
 * App side of the tray. TrayMenu is a value tree of items, separators and submenus built by
 * chaining. toWire flattens it into the maps the native side reads, numbering items depth-first
 * and collecting the actions of enabled items by id. SystemTray keeps the current menu, that
 * id-to-action table, the event handler and the next id in a State shared with the channel's call
 * handler, which runs the native side's click and event calls against it. The other setters
 * forward their values and yield the native answer as a flag.
 */
#include "system_tray.h"

#include <engine/method_channel.h>

namespace plugins {

namespace {

engine::MethodChannel trayChannel() { return engine::MethodChannel(QString::fromLatin1(kSystemTrayChannel)); }

// The answer is read with toBool, so a null or non-boolean answer gives false.
QCoro::Task<bool> callTray(const char *method, QVariant arguments) {
  const QVariant answer = co_await trayChannel().invokeMethod(QString::fromLatin1(method), std::move(arguments));
  co_return answer.toBool();
}

// Writes one line per entry, indenting two more spaces per submenu level. An item appears as
// "Open" or "Quit (disabled)", a separator as "---", and a submenu as "More >" followed by its
// children, such as "  Child".
void describeInto(const QList<TrayMenu::Entry> &entries, const QString &indent, QStringList *lines) {
  for (const TrayMenu::Entry &entry : entries) {
    switch (entry.kind) {
      case TrayMenu::Entry::Kind::item:
        lines->append(indent + entry.label + (entry.enabled ? QString() : QStringLiteral(" (disabled)")));
        break;
      case TrayMenu::Entry::Kind::separator:
        lines->append(indent + QStringLiteral("---"));
        break;
      case TrayMenu::Entry::Kind::submenu:
        lines->append(indent + entry.label + QStringLiteral(" >"));
        describeInto(entry.children, indent + QStringLiteral("  "), lines);
        break;
    }
  }
}

// nextId is shared through the recursion, so ids run depth-first across submenus. Starting at 1,
// items A, then a submenu holding B, then C get 1, 2 and 3.
QVariantList wireOf(const QList<TrayMenu::Entry> &entries, qint64 *nextId,
                    QHash<qint64, std::function<void()>> *actions) {
  QVariantList list;
  for (const TrayMenu::Entry &entry : entries) {
    QVariantMap map;
    switch (entry.kind) {
      case TrayMenu::Entry::Kind::item: {
        const qint64 id = (*nextId)++;
        map.insert(QString::fromLatin1(kTrayTypeField), QString::fromLatin1(kTrayItemType));
        map.insert(QString::fromLatin1(kTrayIdField), id);
        map.insert(QString::fromLatin1(kTrayLabelField), entry.label);
        map.insert(QString::fromLatin1(kTrayEnabledField), entry.enabled);
        // A disabled item still takes an id but gets no action, so a click on it finds nothing.
        if (actions && entry.enabled) actions->insert(id, entry.action);
        break;
      }
      case TrayMenu::Entry::Kind::separator:
        map.insert(QString::fromLatin1(kTrayTypeField), QString::fromLatin1(kTraySeparatorType));
        break;
      case TrayMenu::Entry::Kind::submenu:
        map.insert(QString::fromLatin1(kTrayTypeField), QString::fromLatin1(kTraySubmenuType));
        map.insert(QString::fromLatin1(kTrayLabelField), entry.label);
        map.insert(QString::fromLatin1(kTrayChildrenField), wireOf(entry.children, nextId, actions));
        break;
    }
    list.append(map);
  }
  return list;
}

}  // namespace

TrayMenu &TrayMenu::addItem(QString label, std::function<void()> action, bool enabled) {
  Entry entry;
  entry.kind = Entry::Kind::item;
  entry.label = std::move(label);
  entry.action = std::move(action);
  entry.enabled = enabled;
  _entries.append(std::move(entry));
  return *this;
}

TrayMenu &TrayMenu::addSeparator() {
  Entry entry;
  entry.kind = Entry::Kind::separator;
  _entries.append(std::move(entry));
  return *this;
}

TrayMenu &TrayMenu::addSubmenu(QString label, TrayMenu submenu) {
  Entry entry;
  entry.kind = Entry::Kind::submenu;
  entry.label = std::move(label);
  // Only the submenu's entries are kept; the label given here becomes its title.
  entry.children = std::move(submenu._entries);
  _entries.append(std::move(entry));
  return *this;
}

QStringList TrayMenu::describe() const {
  QStringList lines;
  describeInto(_entries, QString(), &lines);
  return lines;
}

// Every step but the last must name a submenu and the last must name an item; at each level the
// first entry of that label and kind is taken. ["More", "Child"] enters submenu "More" and runs
// item "Child". An empty path, a missing step or a disabled item gives false; an enabled item
// without an action gives true.
bool TrayMenu::trigger(const QStringList &labelPath) const {
  const QList<Entry> *level = &_entries;
  for (int i = 0; i < labelPath.size(); ++i) {
    const bool last = i == labelPath.size() - 1;
    const Entry *found = nullptr;
    for (const Entry &entry : *level) {
      const bool fits = last ? entry.kind == Entry::Kind::item : entry.kind == Entry::Kind::submenu;
      if (fits && entry.label == labelPath.at(i)) {
        found = &entry;
        break;
      }
    }
    if (!found) return false;
    if (last) {
      if (!found->enabled) return false;
      // A copy: the action may set a new menu, which replaces this one.
      const std::function<void()> action = found->action;
      if (action) action();
      return true;
    }
    level = &found->children;
  }
  return false;
}

QVariantList TrayMenu::toWire(QHash<qint64, std::function<void()>> *actions, qint64 *nextId) const {
  qint64 first = 1;
  // Without nextId, numbering starts at 1 on each call.
  return wireOf(_entries, nextId ? nextId : &first, actions);
}

// Shared with the channel handler, which holds it only weakly.
struct SystemTray::State {
  TrayMenu menu;
  QHash<qint64, std::function<void()>> actions;
  std::function<void(const QString &)> eventHandler;
  qint64 nextId = 1;
};

SystemTray::SystemTray() : _state(std::make_shared<State>()) {
  const std::weak_ptr<State> weak = _state;
  // Once the SystemTray is gone the lock yields null, and events and clicks are then ignored.
  trayChannel().setMethodCallHandler([weak](engine::MethodCall call) -> QCoro::Task<QVariant> {
    const std::shared_ptr<State> state = weak.lock();
    const QVariantMap args = call.arguments.toMap();
    if (call.method == QLatin1String(kTrayEventMethod)) {
      // The handler and action are copied before they run, so one that replaces them, for instance
      // by setting a new menu, does not destroy the function while it runs.
      const std::function<void(const QString &)> handler = state ? state->eventHandler : nullptr;
      if (handler) handler(args.value(QString::fromLatin1(kTrayEventNameArgument)).toString());
      co_return QVariant();
    }
    if (call.method == QLatin1String(kTrayMenuItemClickMethod)) {
      const std::function<void()> action =
          state ? state->actions.value(args.value(QString::fromLatin1(kTrayIdField)).toLongLong()) : nullptr;
      if (action) action();
      co_return QVariant();
    }
    throw engine::MissingPluginException(call.method, QString::fromLatin1(kSystemTrayChannel));
  });
}

SystemTray::~SystemTray() = default;

QCoro::Task<bool> SystemTray::initSystemTray(QString title, QString iconPath, QString toolTip) {
  const QVariantMap arguments{{QString::fromLatin1(kTrayTitleArgument), title},
                              {QString::fromLatin1(kTrayIconPathArgument), iconPath},
                              {QString::fromLatin1(kTrayToolTipArgument), toolTip}};
  return callTray(kTrayInitMethod, arguments);
}

QCoro::Task<bool> SystemTray::setContextMenu(TrayMenu menu) {
  QHash<qint64, std::function<void()>> actions;
  // Ids never repeat within the process's tray: a click on the menu being
  // replaced, still on its way, finds no action instead of another one's.
  const QVariantList wire = menu.toWire(&actions, &_state->nextId);
  // Menu and actions are replaced before the native side answers, so clicks on the old ids stop
  // working at once. A first menu of two items takes ids 1 and 2, and the next menu starts at 3.
  _state->menu = std::move(menu);
  _state->actions = std::move(actions);
  return callTray(kTraySetContextMenuMethod, QVariantMap{{QString::fromLatin1(kTrayMenuArgument), wire}});
}

// These three send the value itself as the arguments, which is how the native side reads them.
QCoro::Task<bool> SystemTray::setTitle(QString title) { return callTray(kTraySetTitleMethod, title); }
QCoro::Task<bool> SystemTray::setToolTip(QString toolTip) { return callTray(kTraySetToolTipMethod, toolTip); }
QCoro::Task<bool> SystemTray::setImage(QString iconPath) { return callTray(kTraySetImageMethod, iconPath); }

// Replaces any earlier handler; only one is kept.
void SystemTray::registerSystemTrayEventHandler(std::function<void(const QString &)> handler) {
  _state->eventHandler = std::move(handler);
}

const TrayMenu &SystemTray::contextMenu() const { return _state->menu; }

// Runs the action just as a native click with that id would, and gives false for an id that is
// disabled or not in the current menu.
bool SystemTray::clickMenuItem(qint64 id) const {
  const std::function<void()> action = _state->actions.value(id);
  if (!action) return false;
  action();
  return true;
}

}  // namespace plugins

#pragma once

// Drives the screens the way a user does, through their widgets: finds
// them by object name and works the modal layers (dialogs, bottom sheets,
// the drawer) with input delivered to the window. The toolkit's headers
// carry no test API; what a test needs of a layer it reads from its widgets.

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace uitest {

// The widgets of type T named `objectName` below `root`, in the order of the
// widget tree (siblings bottom first), hidden ones too.
template <typename T = QWidget>
QList<T *> findAll(const QWidget *root, const QString &objectName) {
  return root ? root->findChildren<T *>(objectName) : QList<T *>();
}
// The first of them; nullptr when there is none.
template <typename T = QWidget>
T *find(const QWidget *root, const QString &objectName) {
  const QList<T *> found = findAll<T>(root, objectName);
  return found.isEmpty() ? nullptr : found.first();
}

// Taps `barrier` (a modal layer's scrim) at a point where it lies on top;
// true when that hid or removed it (the layer closed). False when no point
// of it is uncovered, or the layer stayed (it is not dismissible).
bool tapBarrier(QWidget *barrier);

// A dialog as its widgets show it.
struct OpenDialog {
  QString title;
  std::optional<QString> content;
  QStringList actions;
  // Whether a tap beside it (or Escape) closes it, as its barrier says.
  bool barrierDismissible = true;
};

// The dialogs open in the shell (or any widget) `root`.
class DialogDriver {
 public:
  explicit DialogDriver(const QWidget *root) : _root(root) {}

  // Topmost first.
  QList<OpenDialog> openDialogs() const;
  // The topmost dialog's card; nullptr when none is open.
  QWidget *topmostDialog() const;
  // Clicks the button of that label of the topmost dialog; false when there
  // is no dialog or no such button.
  bool pressAction(const QString &label) const;
  // Taps the barrier beside the topmost dialog; true when that closed it.
  bool tapOutside() const;

 private:
  QList<QWidget *> cardsTopmostFirst() const;
  const QWidget *_root;
};

// The bottom sheets open in the shell (or any widget) `root`.
class SheetDriver {
 public:
  explicit SheetDriver(const QWidget *root) : _root(root) {}

  bool isOpen() const;
  // What the topmost sheet shows (the content its builder made).
  QWidget *currentSheet() const;
  // Taps the barrier above the topmost sheet; true when that closed it.
  bool tapOutside() const;
  // Drags the topmost sheet down by half its height; true when that closed it.
  bool dragDown() const;

 private:
  QWidget *topmostFrame() const;
  const QWidget *_root;
};

}  // namespace uitest

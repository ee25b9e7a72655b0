/*
 * Implements the drivers on top of the navigator's route stack. Each route, walked from the top
 * down, is searched for a direct child carrying the toolkit's part name (a dialog card or a sheet
 * frame). A part's barrier is looked up among the direct children of the part's parent. Reading
 * dialogs, pressing actions, tapping and dragging all start from the topmost part. Input goes
 * through QTest to the window handle, so hit-testing decides what receives it, and an action
 * counts as closing a layer only if the watched widget was deleted or hidden afterwards.
 */
#include "ui_driver.h"

#include "ui/modal_barrier.h"
#include "ui/navigator.h"
#include "ui/plain_text_view.h"
#include "ui_testutils.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QTest>

namespace uitest {

namespace {

// The names the toolkit gives the parts of its modal layers.
const QString kDialogCard = QStringLiteral("dialog");
const QString kDialogTitle = QStringLiteral("dialogTitle");
const QString kDialogContent = QStringLiteral("dialogContent");
const QString kDialogAction = QStringLiteral("dialogAction");
const QString kSheetFrame = QStringLiteral("bottomSheet");

ui::ModalBarrier *barrierOf(const QWidget *layer) {
  // A null layer yields null. Only direct children are searched, so a barrier belonging to a
  // nested layer is not picked.
  return layer ? layer->findChild<ui::ModalBarrier *>(QString::fromLatin1(ui::ModalBarrier::kObjectName),
                                                      Qt::FindDirectChildrenOnly)
               : nullptr;
}

// The parts named `name` of the modal routes of the navigator in `root`
// (a dialog's card, a sheet's frame), topmost first. Read from the
// navigator's routes, so a route already removed (gone once its deletion
// runs) never counts, and one covered by a page does.
QList<QWidget *> layersTopmostFirst(const QWidget *root, const QString &name) {
  QList<QWidget *> list;
  auto *navigator = qobject_cast<ui::Navigator *>(const_cast<QWidget *>(root));
  // `root` may be the navigator itself; otherwise the first navigator found below it is used.
  if (!navigator && root) navigator = root->findChild<ui::Navigator *>();
  if (!navigator) return list;
  const QList<ui::Route *> routes = navigator->routes();
  // Walks the routes from last to first, because the last route is the top one. This is what puts
  // the result in topmost-first order.
  for (qsizetype i = routes.size() - 1; i >= 0; --i)
    if (QWidget *part = routes[i]->findChild<QWidget *>(name, Qt::FindDirectChildrenOnly)) list << part;
  return list;
}

// A widget that was deleted (null QPointer) and one that is merely hidden both count as closed.
bool gone(const QPointer<QWidget> &w) { return !w || !shown(w); }

}  // namespace

bool tapBarrier(QWidget *barrier) {
  if (!barrier || !shown(barrier)) return false;
  QWidget *window = barrier->window();
  // Insetting by 4 pixels keeps each candidate point inside the barrier rather than on its edge.
  const QRect r = barrier->rect().adjusted(4, 4, -4, -4);
  // Only corners and edge midpoints are tried, eight points in all. The centre is not among them.
  const QList<QPoint> candidates{r.topLeft(),
                                 r.topRight(),
                                 r.bottomLeft(),
                                 r.bottomRight(),
                                 {r.center().x(), r.top()},
                                 {r.right(), r.center().y()},
                                 {r.center().x(), r.bottom()},
                                 {r.left(), r.center().y()}};
  for (const QPoint &p : candidates) {
    const QPoint at = barrier->mapTo(window, p);
    // childAt returns the widget on top at that point, so points where a card or any other widget
    // covers the barrier are skipped.
    if (window->childAt(at) != barrier) continue;
    const QPointer<QWidget> watched = barrier;
    // Only the first uncovered point is clicked. The result says whether that single click closed
    // the layer.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    return gone(watched);
  }
  return false;
}

QList<QWidget *> DialogDriver::cardsTopmostFirst() const { return layersTopmostFirst(_root, kDialogCard); }

QList<OpenDialog> DialogDriver::openDialogs() const {
  QList<OpenDialog> open;
  for (const QWidget *card : cardsTopmostFirst()) {
    OpenDialog dialog;
    if (const auto *title = card->findChild<QLabel *>(kDialogTitle)) dialog.title = title->text();
    if (const auto *content = card->findChild<QLabel *>(kDialogContent)) dialog.content = content->text();
    // Checked after the QLabel, so a PlainTextView with the content name overwrites a label's
    // text.
    if (const auto *content = card->findChild<ui::PlainTextView *>(kDialogContent)) dialog.content = content->text();
    for (const QAbstractButton *button : card->findChildren<QAbstractButton *>(kDialogAction))
      dialog.actions << button->text();
    // The barrier is a direct child of the card's parent. With no barrier found,
    // `barrierDismissible` keeps its default of true.
    if (const ui::ModalBarrier *barrier = barrierOf(card->parentWidget()))
      dialog.barrierDismissible = barrier->isDismissible();
    open << dialog;
  }
  return open;
}

QWidget *DialogDriver::topmostDialog() const {
  const QList<QWidget *> cards = cardsTopmostFirst();
  return cards.isEmpty() ? nullptr : cards.first();
}

bool DialogDriver::pressAction(const QString &label) const {
  const QWidget *card = topmostDialog();
  if (!card) return false;
  // Clicks the first button, in tree order, whose text equals the label exactly.
  for (QAbstractButton *button : card->findChildren<QAbstractButton *>(kDialogAction)) {
    if (button->text() != label) continue;
    button->click();
    return true;
  }
  return false;
}

bool DialogDriver::tapOutside() const {
  const QWidget *card = topmostDialog();
  return card && tapBarrier(barrierOf(card->parentWidget()));
}

QWidget *SheetDriver::topmostFrame() const {
  const QList<QWidget *> frames = layersTopmostFirst(_root, kSheetFrame);
  return frames.isEmpty() ? nullptr : frames.first();
}

bool SheetDriver::isOpen() const { return topmostFrame() != nullptr; }

QWidget *SheetDriver::currentSheet() const {
  const QWidget *frame = topmostFrame();
  // The sheet's content is taken to be the first item of the frame's layout. Null when there is no
  // frame, no layout or no item.
  QLayoutItem *item = frame && frame->layout() ? frame->layout()->itemAt(0) : nullptr;
  return item ? item->widget() : nullptr;
}

bool SheetDriver::tapOutside() const {
  const QWidget *frame = topmostFrame();
  return frame && tapBarrier(barrierOf(frame->parentWidget()));
}

bool SheetDriver::dragDown() const {
  QWidget *frame = topmostFrame();
  if (!frame) return false;
  const QPointer<QWidget> watched = frame;
  QWindow *window = frame->window()->windowHandle();
  // The press starts 4 pixels below the frame's top centre. Two moves, halfway and then to the
  // end, drag it down by half the frame's height.
  const QPoint start = frame->mapTo(frame->window(), QPoint(frame->width() / 2, 4));
  const QPoint end = start + QPoint(0, frame->height() / 2);
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
  QTest::mouseMove(window, (start + end) / 2);
  QTest::mouseMove(window, end);
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, end);
  return gone(watched);
}

}  // namespace uitest

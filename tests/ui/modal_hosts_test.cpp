// The modal hosts of the shell (dialogs, bottom sheets), the snack-bar host,
// the loading overlay and the drawer slot, driven through their real widgets.
#include "ui/bottom_sheet.h"
#include "ui/dialog_host.h"
#include "ui/drawer_slot.h"
#include "ui/loading_overlay.h"
#include "ui/modal_barrier.h"
#include "ui/navigator.h"
#include "ui/plain_text_view.h"
#include "ui/shell.h"
#include "ui/snack_bar.h"
#include "utils/guard.h"
#include "widgets/custom_snack_bar.h"

#include <testutils/testutils.h>
#include <uitestutils/ui_driver.h>
#include <uitestutils/ui_testutils.h>

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QApplication>
#include <QContextMenuEvent>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTemporaryDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using testutils::wait;
using testutils::waitUntil;

namespace {

// A shell whose home page holds one button that counts its presses.
class ShellFixture : public ::testing::Test {
 protected:
  // The constructor waits until the shell has built the home page, because tests use home and
  // button at once. shell is declared before window and is passed to it. home, button and presses
  // are declared before shell, so they are initialised before the shell can call the home builder
  // that writes them.
  ShellFixture() : shell(makeShell()), window(shell) {
    EXPECT_TRUE(waitUntil([&] { return home != nullptr; }));
  }

  // Pins the system locale list to en_US so the shell does not depend on the machine running the
  // tests.
  ui::Shell *makeShell() {
    ui::ShellConfig config;
    config.title = [](const S &s) { return s.mainTitle(); };
    config.systemLocales = [] { return QList<Locale>{Locale::fromTag("en_US")}; };
    config.home = [this](ui::Shell &, QWidget *previous) -> QWidget * {
      // If the builder is called again with the page it returned before, it hands that page back.
      // This keeps the same button and press count instead of building a second page.
      if (previous) return previous;
      home = new QWidget;
      auto *layout = new QVBoxLayout(home);
      button = new QPushButton(QStringLiteral("Press me"), home);
      layout->addWidget(button);
      // The button is the connection's context, so the connection ends with the button. presses
      // counts only clicks that reach the page, which is how tests show that barriers and overlays
      // swallow input.
      QObject::connect(button, &QPushButton::clicked, button, [this] { ++presses; });
      return home;
    };
    return new ui::Shell(config);
  }

  // Every test dialog has OK from the host's confirm helper and Cancel from its cancel helper; the
  // first test shows them answering true and false. The content is the title plus " text".
  ui::DialogSpec confirmDialog(const QString &title, bool dismissible = true) {
    ui::DialogSpec spec;
    spec.title = title;
    spec.content = title + QStringLiteral(" text");
    spec.actions = {shell->dialogs().confirm(QStringLiteral("OK")), shell->dialogs().cancel(QStringLiteral("Cancel"))};
    spec.barrierDismissible = dismissible;
    return spec;
  }

  // Held through QPointer, so it reads null rather than dangling if the shell deletes the page.
  QPointer<QWidget> home;
  QPushButton *button = nullptr;
  int presses = 0;
  ui::Shell *shell;
  uitest::Window window;
};

using DialogHostTest = ShellFixture;

TEST_F(DialogHostTest, TheSharedActionsAnswerTrueAndFalseAndTheBarrierNone) {
  ui::DialogHost &host = shell->dialogs();
  const uitest::DialogDriver dialogs(shell);

  // The task is not awaited yet. The dialog is already open when showDialog returns, so the driver
  // can inspect and answer it before wait resumes the coroutine.
  QCoro::Task<std::optional<bool>> confirmed = host.showDialog(confirmDialog("First"));
  ASSERT_EQ(dialogs.openDialogs().size(), 1);
  EXPECT_EQ(dialogs.openDialogs().first().title, "First");
  EXPECT_EQ(dialogs.openDialogs().first().content, "First text");
  EXPECT_EQ(dialogs.openDialogs().first().actions, QStringList({"OK", "Cancel"}));
  ASSERT_TRUE(dialogs.pressAction("OK"));
  // wait runs the event loop until the task finishes and returns its value.
  EXPECT_EQ(wait(std::move(confirmed)), std::optional<bool>(true));
  EXPECT_TRUE(dialogs.openDialogs().isEmpty());

  QCoro::Task<std::optional<bool>> cancelled = host.showDialog(confirmDialog("Second"));
  ASSERT_TRUE(dialogs.pressAction("Cancel"));
  EXPECT_EQ(wait(std::move(cancelled)), std::optional<bool>(false));

  QCoro::Task<std::optional<bool>> dismissed = host.showDialog(confirmDialog("Third"));
  // An unknown button text returns false and leaves the dialog open. The later barrier tap answers
  // nullopt, and with nothing open tapOutside returns false.
  EXPECT_FALSE(dialogs.pressAction("No such button"));
  EXPECT_TRUE(dialogs.tapOutside());
  EXPECT_EQ(wait(std::move(dismissed)), std::nullopt);
  EXPECT_FALSE(dialogs.tapOutside());  // nothing open
}

// The content text of the dialog `card` as it shows it: a label's, or the
// whole text of its scrolling view.
QString shownContent(const QWidget *card) {
  // The card names its content dialogContent either as a label or as a PlainTextView, depending on
  // scrollableContent. The label is tried first, and finding neither is a test failure.
  if (const auto *label = card->findChild<QLabel *>(QStringLiteral("dialogContent"))) return label->text();
  if (const auto *view = card->findChild<ui::PlainTextView *>(QStringLiteral("dialogContent"))) return view->text();
  ADD_FAILURE() << "no content";
  return {};
}

TEST_F(DialogHostTest, TextsShowAsPlainTextAndAHugeContentIsCutAndUpAtOnce) {
  ui::DialogHost &host = shell->dialogs();
  const uitest::DialogDriver dialogs(shell);
  QTemporaryDir dir;
  // If this markup were read as rich text it would paint kMarkupColour. drawsColour staying false
  // proves the title and content show it literally.
  const QString markup = uitest::markupWithPicture(dir.path(), uitest::kMarkupColour);
  for (const bool scrollable : {false, true}) {
    SCOPED_TRACE(scrollable);
    ui::DialogSpec spec = confirmDialog(markup);
    spec.content = markup;
    spec.scrollableContent = scrollable;
    QCoro::Task<std::optional<bool>> shown = host.showDialog(spec);
    QWidget *card = host.topmostDialog();
    ASSERT_NE(card, nullptr);
    auto *title = card->findChild<QLabel *>(QStringLiteral("dialogTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), markup);
    if (!scrollable) {
      auto *label = card->findChild<QLabel *>(QStringLiteral("dialogContent"));
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(shownContent(card), markup);
    EXPECT_EQ(dialogs.openDialogs().first().content, markup);
    EXPECT_FALSE(uitest::drawsColour(card, uitest::kMarkupColour));
    ASSERT_TRUE(dialogs.pressAction("OK"));
    wait(std::move(shown));
  }

  // Ten million characters: up and drawn within a generous bound (the
  // stall this guards against lasts minutes), cut, in a scrolling view
  // when it scrolls.
  for (const bool scrollable : {true, false}) {
    SCOPED_TRACE(scrollable);
    ui::DialogSpec spec = confirmDialog(QStringLiteral("Message"));
    // 21 characters repeated 500000 times gives 10 500 000 characters.
    spec.content = QString(QStringLiteral("Maintenance tonight. ")).repeated(500000);
    spec.scrollableContent = scrollable;
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<std::optional<bool>> huge = host.showDialog(spec);
    QWidget *card = host.topmostDialog();
    ASSERT_NE(card, nullptr);
    // grab forces layout and painting, so the measured time covers drawing as well as building.
    card->grab();
    EXPECT_LT(clock.elapsed(), 3000);
    const QString content = shownContent(card);
    // The shown text is cut to the host's limit for that kind of view, plus one character for the
    // appended ellipsis U+2026. With the ellipsis removed, what remains must be a prefix of the
    // original.
    EXPECT_EQ(content.size(),
              (scrollable ? ui::DialogHost::kMaxScrolledContentChars : ui::DialogHost::kMaxContentChars) + 1);
    EXPECT_TRUE(content.endsWith(QChar(0x2026)));
    EXPECT_TRUE(spec.content->startsWith(content.chopped(1)));
    // Only the scrollable case builds a PlainTextView.
    EXPECT_EQ(card->findChild<ui::PlainTextView *>() != nullptr, scrollable);
    // Even the cut text must not make the card taller than the shell.
    EXPECT_LE(card->height(), shell->height());
    ASSERT_TRUE(dialogs.pressAction("OK"));
    wait(std::move(huge));
  }
}

// A long scrolled content keeps its end: the view holds the whole text and
// scrolls down to its last line. A short one takes the room its lines need
// and does not scroll.
TEST_F(DialogHostTest, ALongScrolledContentShowsWholeDownToItsEnd) {
  ui::DialogHost &host = shell->dialogs();
  const uitest::DialogDriver dialogs(shell);
  // Two short paragraphs, then one of 50 000 characters without a line
  // break, then the last line.
  QString notice = QStringLiteral("Dear users,\n\n");
  const QString sentence = QStringLiteral("Maintenance tonight from 22:00 to 23:00 UTC. ");
  while (notice.size() < ui::DialogHost::kMaxScrolledContentChars - 40) notice += sentence;
  // The notice is filled with sentences and cut to 40 characters under the scrolled limit, then
  // the 20 characters of "\nThank you. The end." are appended. The total is 20 under the limit, so
  // nothing may be cut, which the next assertion confirms.
  notice = notice.left(ui::DialogHost::kMaxScrolledContentChars - 40) + QStringLiteral("\nThank you. The end.");
  ASSERT_LE(notice.size(), ui::DialogHost::kMaxScrolledContentChars);
  ui::DialogSpec spec = confirmDialog(QStringLiteral("Message"));
  spec.content = notice;
  spec.scrollableContent = true;
  QCoro::Task<std::optional<bool>> shown = host.showDialog(spec);
  QWidget *card = host.topmostDialog();
  ASSERT_NE(card, nullptr);
  auto *view = card->findChild<ui::PlainTextView *>(QStringLiteral("dialogContent"));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->text(), notice);
  EXPECT_EQ(dialogs.openDialogs().first().content, notice);
  EXPECT_LE(card->height(), shell->height());
  // The first line shows at the top.
  const auto lineAt = [&](QPoint point) { return view->cursorForPosition(point).block().text(); };
  // cursorForPosition maps a viewport point to its text block. Block text is the whole paragraph,
  // so the top block is exactly "Dear users,".
  EXPECT_EQ(lineAt(QPoint(2, 2)), QStringLiteral("Dear users,"));
  // Scrolled down as far as it goes (the range grows as paragraphs are laid
  // out on the way).
  QScrollBar *bar = view->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  // setValue is repeated inside the wait because the maximum can grow while later paragraphs are
  // laid out. The wait ends only when the bar is at its current maximum and the bottom block ends
  // with "The end.".
  EXPECT_TRUE(waitUntil([&] {
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    return bar->value() == bar->maximum() && lineAt(QPoint(2, view->viewport()->height() - 2)).endsWith("The end.");
  }));
  EXPECT_EQ(lineAt(QPoint(2, view->viewport()->height() - 2)), QStringLiteral("Thank you. The end."));
  ASSERT_TRUE(dialogs.pressAction("OK"));
  wait(std::move(shown));

  // A short one: no scrolling, the card no taller than its parts.
  spec.content = QStringLiteral("Maintenance tonight from 22:00 to 23:00 UTC.");
  QCoro::Task<std::optional<bool>> small = host.showDialog(spec);
  card = host.topmostDialog();
  ASSERT_NE(card, nullptr);
  view = card->findChild<ui::PlainTextView *>(QStringLiteral("dialogContent"));
  ASSERT_NE(view, nullptr);
  // Lets the layout settle before the scroll range is read; a maximum of 0 means the view does not
  // scroll.
  testutils::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(view->verticalScrollBar()->maximum(), 0);
  // As high as its wrapped lines, and not a line more.
  const QFontMetrics metrics(view->font());
  // This is the height the text needs when word-wrapped at the viewport width; the 10000 only
  // leaves room. The view must be at least that tall and less than one line spacing taller.
  const int textHeight =
      metrics.boundingRect(QRect(0, 0, view->viewport()->width(), 10000), Qt::TextWordWrap, *spec.content).height();
  EXPECT_GE(view->height(), textHeight);
  EXPECT_LT(view->height(), textHeight + metrics.lineSpacing());
  // The card must leave more than 48 pixels of the shell uncovered, so it has not grown to full
  // height.
  EXPECT_LT(card->height(), shell->height() - 48);
  ASSERT_TRUE(dialogs.pressAction("OK"));
  wait(std::move(small));
}

// A right click on a content text opens no menu (its entries would not
// come from the catalogue).
TEST_F(DialogHostTest, AContentTextOpensNoContextMenu) {
  ui::DialogHost &host = shell->dialogs();
  for (const bool scrollable : {false, true}) {
    SCOPED_TRACE(scrollable);
    ui::DialogSpec spec = confirmDialog(QStringLiteral("Message"));
    spec.scrollableContent = scrollable;
    QCoro::Task<std::optional<bool>> shown = host.showDialog(spec);
    QWidget *card = host.topmostDialog();
    ASSERT_NE(card, nullptr);
    auto *content = card->findChild<QWidget *>(QStringLiteral("dialogContent"));
    ASSERT_NE(content, nullptr);
    // For the scrolling view, mouse and context-menu events arrive at its viewport, so that is the
    // target; a label receives them itself.
    QWidget *target = scrollable ? static_cast<QAbstractScrollArea *>(content)->viewport() : content;
    const QPoint at = target->mapTo(target->window(), QPoint(4, 4));
    // Both a real right click through the window and a directly sent context-menu event are tried,
    // covering both ways a menu could open.
    QTest::mouseClick(target->window()->windowHandle(), Qt::RightButton, Qt::NoModifier, at);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), target->mapToGlobal(QPoint(4, 4)));
    QCoreApplication::sendEvent(target, &event);
    testutils::processEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // If a popup did open, it is closed so it does not disturb later iterations.
    if (QWidget *popup = QApplication::activePopupWidget()) popup->close();
    // Closes the dialog so the following wait can finish.
    shell->dialogs().closeTopmost(false);
    wait(std::move(shown));
  }
}

TEST_F(DialogHostTest, ADialogThatIsNotDismissibleIgnoresTheBarrierAndEscape) {
  ui::DialogHost &host = shell->dialogs();
  const uitest::DialogDriver dialogs(shell);
  QCoro::Task<std::optional<bool>> answer = host.showDialog(confirmDialog("Consent", false));
  EXPECT_FALSE(dialogs.openDialogs().first().barrierDismissible);
  // A dialog that is not dismissible makes tapOutside return false and ignores Escape.
  EXPECT_FALSE(dialogs.tapOutside());
  uitest::pressKey(shell, Qt::Key_Escape);
  testutils::processEventsFor(std::chrono::milliseconds(20));
  ASSERT_EQ(dialogs.openDialogs().size(), 1);
  // A real click on the barrier does nothing either.
  uitest::click(host.topmostDialog()->parentWidget());
  EXPECT_EQ(dialogs.openDialogs().size(), 1);
  // OK still answers the dialog normally.
  dialogs.pressAction("OK");
  EXPECT_EQ(wait(std::move(answer)), std::optional<bool>(true));

  // A dismissible one closes on Escape.
  QCoro::Task<std::optional<bool>> escaped = host.showDialog(confirmDialog("Tips"));
  uitest::pressKey(shell, Qt::Key_Escape);
  EXPECT_EQ(wait(std::move(escaped)), std::nullopt);
}

TEST_F(DialogHostTest, StackedDialogsAnswerTheTopmostFirst) {
  ui::DialogHost &host = shell->dialogs();
  const uitest::DialogDriver dialogs(shell);
  // Dialogs stack: openDialogs lists the topmost first, and pressAction acts on the topmost.
  // Answering the upper one leaves the lower one open with its task pending.
  QCoro::Task<std::optional<bool>> lower = host.showDialog(confirmDialog("Lower"));
  QCoro::Task<std::optional<bool>> upper = host.showDialog(confirmDialog("Upper"));
  ASSERT_EQ(dialogs.openDialogs().size(), 2);
  EXPECT_EQ(dialogs.openDialogs().at(0).title, "Upper");
  EXPECT_EQ(dialogs.openDialogs().at(1).title, "Lower");

  dialogs.pressAction("Cancel");
  EXPECT_EQ(wait(std::move(upper)), std::optional<bool>(false));
  ASSERT_EQ(dialogs.openDialogs().size(), 1);
  EXPECT_EQ(dialogs.openDialogs().first().title, "Lower");
  dialogs.pressAction("OK");
  EXPECT_EQ(wait(std::move(lower)), std::optional<bool>(true));
}

// While the dialog is open, the page's button is clicked, then focused and pressed with Space;
// neither counts. After the dialog closes, one click counts.
TEST_F(DialogHostTest, APageUnderADialogGetsNoInput) {
  QCoro::Task<std::optional<bool>> answer = shell->dialogs().showDialog(confirmDialog("Tips"));
  uitest::click(button);
  button->setFocus();
  uitest::pressKey(shell, Qt::Key_Space);
  testutils::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(presses, 0);
  uitest::DialogDriver(shell).pressAction("Cancel");
  wait(std::move(answer));
  uitest::click(button);
  EXPECT_EQ(presses, 1);
}

TEST_F(DialogHostTest, ADialogAboveAPagePushedOverAnotherDialogIsTheTopmost) {
  ui::DialogHost &host = shell->dialogs();
  const uitest::DialogDriver dialogs(shell);
  QCoro::Task<std::optional<bool>> first = host.showDialog(confirmDialog("First"));
  QPointer<QLabel> page = new QLabel("page");
  // The pushed page covers the first dialog, while a dialog opened after the push lies above the
  // page. After the pop the first dialog shows again and can still be answered.
  QCoro::Task<QVariant> pushed = shell->navigator().push(page);
  // The page covers the first dialog; a new dialog lies above the page.
  EXPECT_FALSE(uitest::shown(host.topmostDialog()));
  QCoro::Task<std::optional<bool>> second = host.showDialog(confirmDialog("Second"));
  EXPECT_TRUE(uitest::shown(host.topmostDialog()));
  dialogs.pressAction("OK");
  EXPECT_EQ(wait(std::move(second)), std::optional<bool>(true));
  shell->navigator().pop();
  wait(std::move(pushed));
  EXPECT_TRUE(uitest::shown(host.topmostDialog()));
  dialogs.pressAction("Cancel");
  EXPECT_EQ(wait(std::move(first)), std::optional<bool>(false));
}

using SnackBarTest = ShellFixture;

TEST_F(SnackBarTest, ASecondSnackBarHidesTheFirstAtOnce) {
  ui::SnackBarHost &bars = shell->snackBars();
  // of finds the shell's host from any widget inside it.
  EXPECT_EQ(ui::SnackBarHost::of(button), &bars);
  EXPECT_EQ(bars.defaultDuration(), std::chrono::milliseconds(4000));
  bars.showSnackBar({QStringLiteral("first"), ui::colors::success, true, {}});
  EXPECT_EQ(bars.currentText(), "first");
  // A second bar replaces the first at once. history keeps every text shown, in order, and
  // currentText is empty after hiding.
  bars.showSnackBar({QStringLiteral("second"), ui::colors::success, true, {}});
  EXPECT_EQ(bars.currentText(), "second");
  EXPECT_EQ(bars.history(), QStringList({"first", "second"}));
  bars.hideCurrentSnackBar();
  EXPECT_FALSE(bars.isShowing());
  EXPECT_EQ(bars.currentText(), QString());
}

TEST_F(SnackBarTest, ASnackBarHidesAfterItsDisplayTime) {
  ui::SnackBarHost &bars = shell->snackBars();
  // The bar is shown with an empty duration and hides after the 30 ms default, so an empty
  // duration falls back to the host's default.
  bars.setDefaultDuration(std::chrono::milliseconds(30));
  bars.showSnackBar({QStringLiteral("short"), ui::colors::snackBar, false, {}});
  EXPECT_TRUE(uitest::shown(&bars));
  // It sits at the bottom of the window, over its full width.
  EXPECT_EQ(bars.geometry().bottom(), shell->height() - 1);
  EXPECT_EQ(bars.width(), shell->width());
  ASSERT_TRUE(waitUntil([&] { return !bars.isShowing(); }));
  EXPECT_FALSE(uitest::shown(&bars));
  // The first one's timer does not end a second one early.
  bars.showSnackBar({QStringLiteral("a"), ui::colors::snackBar, true, std::chrono::milliseconds(20)});
  // "a" lasts 20 ms and "b" lasts 30 s. After 60 ms "b" must still show, so replacing a bar must
  // stop the earlier bar's timer.
  bars.showSnackBar({QStringLiteral("b"), ui::colors::snackBar, true, std::chrono::seconds(30)});
  testutils::processEventsFor(std::chrono::milliseconds(60));
  EXPECT_EQ(bars.currentText(), "b");
}

using LoadingOverlayTest = ShellFixture;

TEST_F(LoadingOverlayTest, ItsMaskBlocksClicksAndKeysUntilDismissed) {
  ui::LoadingOverlay *overlay = shell->loading();
  ASSERT_NE(overlay, nullptr);
  // Click, Space and Tab are all sent while loading shows; none reaches the button.
  EXPECT_EQ(ui::LoadingOverlay::of(button), overlay);
  overlay->showLoading(QStringLiteral("Logging"));
  EXPECT_TRUE(overlay->isMasking());
  EXPECT_EQ(overlay->status(), "Logging");
  uitest::click(button);
  button->setFocus();
  uitest::pressKey(shell, Qt::Key_Space);
  uitest::pressKey(shell, Qt::Key_Tab);
  testutils::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(presses, 0);

  overlay->dismiss();
  EXPECT_FALSE(overlay->isShowing());
  uitest::click(button);
  EXPECT_EQ(presses, 1);
}

TEST_F(LoadingOverlayTest, ASuccessNoticeLetsInputThroughAndHidesByItself) {
  ui::LoadingOverlay *overlay = shell->loading();
  // A success notice does not mask, so a click reaches the button at once, and the notice hides by
  // itself after 30 ms.
  overlay->showSuccess(QStringLiteral("Done"), std::chrono::milliseconds(30));
  EXPECT_TRUE(overlay->isSuccess());
  EXPECT_FALSE(overlay->isMasking());
  uitest::click(button);
  EXPECT_EQ(presses, 1);
  ASSERT_TRUE(waitUntil([&] { return !overlay->isShowing(); }));

  // A loading show ends a running notice's timer.
  overlay->showSuccess(QStringLiteral("Done"), std::chrono::milliseconds(20));
  // Called 20 ms into a notice, a loading show must stop the notice's timer, so the overlay is
  // still masking after 50 ms. It is then dismissed to clean up.
  overlay->showLoading();
  testutils::processEventsFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(overlay->isMasking());
  overlay->dismiss();
}

using BottomSheetTest = ShellFixture;

TEST_F(BottomSheetTest, ASheetYieldsWhatItIsPoppedWithAndNoneWhenTappedOutsideOrDraggedDown) {
  ui::BottomSheetHost &sheets = shell->sheets();
  const uitest::SheetDriver sheetDriver(shell);
  QPointer<QLabel> content;
  // The builder runs at each show and makes a new label; content follows the latest one through
  // QPointer.
  const ui::BottomSheetHost::Builder builder = [&] {
    content = new QLabel(QStringLiteral("servers"));
    content->setMinimumHeight(200);
    return content.data();
  };
  QCoro::Task<QVariant> chosen = sheets.showModalBottomSheet(builder);
  ASSERT_TRUE(sheetDriver.isOpen());
  EXPECT_EQ(sheetDriver.currentSheet(), content.data());
  EXPECT_EQ(ui::BottomSheetHost::of(content), &sheets);
  // It rises from the bottom edge, no higher than 9/16 of the window.
  const QRect onShell(content->mapTo(shell, QPoint(0, 0)), content->size());
  // The content's top may be no higher than 7/16 of the shell, so the sheet takes at most 9/16.
  // For a height of 840 the top must be at least 367.
  EXPECT_GE(onShell.top(), shell->height() * 7 / 16);
  EXPECT_EQ(onShell.bottom(), shell->height() - 1);
  // pop with a value finishes the task with that value. A tap outside and a drag down both finish
  // it with an invalid QVariant.
  sheets.pop(QStringLiteral("Tokyo"));
  EXPECT_EQ(wait(std::move(chosen)).toString(), "Tokyo");
  EXPECT_FALSE(sheetDriver.isOpen());

  QCoro::Task<QVariant> tapped = sheets.showModalBottomSheet(builder);
  EXPECT_TRUE(sheetDriver.tapOutside());
  EXPECT_FALSE(wait(std::move(tapped)).isValid());

  QCoro::Task<QVariant> dragged = sheets.showModalBottomSheet(builder);
  EXPECT_TRUE(sheetDriver.dragDown());
  EXPECT_FALSE(wait(std::move(dragged)).isValid());
}

TEST_F(BottomSheetTest, TheDefaultFrameIsAWhiteSurfaceAndABareOneDrawsNothing) {
  ui::BottomSheetHost &sheets = shell->sheets();
  const uitest::SheetDriver sheetDriver(shell);
  QPointer<QWidget> content;
  const ui::BottomSheetHost::Builder builder = [&] {
    content = new QWidget;
    content->setFixedHeight(200);
    return content.data();
  };
  // Grabs the whole shell and reads the colour at its horizontal centre, dy pixels below the
  // content's top. −4 falls in the padding above, and 50 falls inside content that draws nothing
  // itself.
  const auto sampled = [&](int dy) {
    const QImage image = shell->grab().toImage();
    return QColor(image.pixel(shell->width() / 2, content->mapTo(shell, QPoint()).y() + dy));
  };
  QCoro::Task<QVariant> framed = sheets.showModalBottomSheet(builder);
  // A padded white frame: white above the content too.
  EXPECT_EQ(content->parentWidget()->mapTo(shell, QPoint()).y() + 12, content->mapTo(shell, QPoint()).y());
  // The default frame is padded 12 pixels above the content and white both there and behind it.
  EXPECT_EQ(sampled(-4), QColor(Qt::white));
  EXPECT_EQ(sampled(50), QColor(Qt::white));
  sheets.pop();
  wait(std::move(framed));

  QCoro::Task<QVariant> bare = sheets.showModalBottomSheet(builder, ui::SheetStyle::bare());
  // No padding, and nothing white behind content that draws nothing.
  EXPECT_EQ(content->parentWidget()->mapTo(shell, QPoint()).y(), content->mapTo(shell, QPoint()).y());
  // The bare style has no padding and draws no white. Its content ends exactly at the shell's
  // bottom edge.
  EXPECT_NE(sampled(-4), QColor(Qt::white));
  EXPECT_NE(sampled(50), QColor(Qt::white));
  EXPECT_EQ(content->mapTo(shell, QPoint(0, content->height())).y(), shell->height());
  // The frame still takes its taps: a tap on it closes nothing.
  uitest::click(content);
  // A click on the bare sheet's content does not count as a tap outside, so the sheet stays open.
  EXPECT_TRUE(sheetDriver.isOpen());
  sheets.pop();
  wait(std::move(bare));
}

TEST_F(BottomSheetTest, APagePushedFromTheSheetCoversItAndGoesBackToIt) {
  ui::BottomSheetHost &sheets = shell->sheets();
  const uitest::SheetDriver sheetDriver(shell);
  QCoro::Task<QVariant> sheet = sheets.showModalBottomSheet([] { return new QLabel(QStringLiteral("groups")); });
  QWidget *content = sheetDriver.currentSheet();
  // Navigator::of finds the navigator from inside the sheet. The pushed page hides the sheet, and
  // popping with a value finishes the push with that value and shows the sheet again, still open.
  QCoro::Task<QVariant> list = ui::Navigator::of(content)->push(new QLabel(QStringLiteral("servers of a group")));
  EXPECT_FALSE(uitest::shown(content));
  shell->navigator().pop(QStringLiteral("one server"));
  EXPECT_EQ(wait(std::move(list)).toString(), "one server");
  EXPECT_TRUE(uitest::shown(content));
  sheets.pop();
  wait(std::move(sheet));
}

using DrawerSlotTest = ShellFixture;

TEST_F(DrawerSlotTest, OpeningBuildsTheContentAnewAndEveryCloseIsSignalled) {
  // Parented to home, the drawer covers the home page's whole rect and blocks clicks to the
  // button.
  auto *drawer = new ui::DrawerSlot(home);
  QSignalSpy closed(drawer, &ui::DrawerSlot::closed);
  int built = 0;
  // The builder runs on every open, so the first open shows "menu 1" and the second "menu 2".
  drawer->setContentBuilder([&] {
    ++built;
    return new QLabel(QStringLiteral("menu %1").arg(built));
  });
  drawer->open();
  ASSERT_TRUE(drawer->isOpen());
  QPointer<QWidget> first = drawer->content();
  EXPECT_EQ(qobject_cast<QLabel *>(first.data())->text(), "menu 1");
  EXPECT_EQ(drawer->geometry(), home->rect());
  // The page under it gets no input.
  uitest::click(button);
  EXPECT_EQ(presses, 0);
  // The barrier is found by its object name and tapped. Both this tap and Escape emit closed once
  // each.
  EXPECT_TRUE(uitest::tapBarrier(uitest::find(drawer, QString::fromLatin1(ui::ModalBarrier::kObjectName))));
  EXPECT_EQ(closed.count(), 1);
  // The old content is deleted only once pending deletions run, so they are flushed before
  // checking that first is null.
  uitest::flushDeletes();
  EXPECT_TRUE(first.isNull());

  drawer->open();
  EXPECT_EQ(qobject_cast<QLabel *>(drawer->content())->text(), "menu 2");
  uitest::pressKey(drawer, Qt::Key_Escape);
  EXPECT_FALSE(drawer->isOpen());
  EXPECT_EQ(closed.count(), 2);
  uitest::click(button);
  EXPECT_EQ(presses, 1);
}

}  // namespace

TEST_F(SnackBarTest, CustomSnackBarReplacesTheCurrentOneWithAGreenFloatingBar) {
  ui::SnackBarHost &bars = shell->snackBars();
  bars.showSnackBar({QStringLiteral("old"), ui::colors::snackBar, false, std::chrono::seconds(30)});
  // Given a widget inside the shell, it shows its text through that shell's host and replaces a 30
  // s bar at once.
  CustomSnackBar(button, QStringLiteral("Copied"));
  EXPECT_EQ(bars.currentText(), "Copied");
  EXPECT_EQ(bars.history(), QStringList({"old", "Copied"}));
  // Outside a shell there is nowhere to show it: nothing happens.
  QWidget orphan;
  // Given a widget outside any shell, nothing is shown and history stays at two entries.
  CustomSnackBar(&orphan, QStringLiteral("lost"));
  EXPECT_EQ(bars.history().size(), 2);
}

/*
 * Shows modal dialogs as DialogRoute entries of the shell's navigator and turns their close
 * results into true, false or none. showDialog builds a route from the spec, pushes it and awaits
 * the task pushRoute returns, which yields the QVariant the route is removed with. The actions
 * made by confirm and cancel call closeTopmost, which finds the dialog nearest the end of the
 * navigator's route list and removes it with a bool. A barrier tap removes the route with no
 * value, so the awaited variant is invalid and the result is none.
 */
#include "dialog_host.h"

#include "ui/buttons.h"
#include "ui/card.h"
#include "ui/fonts.h"
#include "ui/modal_barrier.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/plain_text_view.h"
#include "ui/screen_util.h"
#include "ui/shell.h"
#include "ui/style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ui {

namespace {

// A title longer than this many characters is cut before it is shown.
constexpr qsizetype kMaxTitleChars = 200;

class DialogRoute : public Route {
 public:
  explicit DialogRoute(DialogSpec spec)
      : Route(Kind::dialog), _spec(std::move(spec)), _card(new Card(12, Card::all, this)) {
    // The barrier belongs to the route and calls dismiss() on a tap only when the spec marks the
    // dialog dismissible.
    new ModalBarrier(
        this, [this] { dismiss(); }, _spec.barrierDismissible);
    _card->setObjectName(QStringLiteral("dialog"));
    // The card carries the title as its accessible name, so assistive technology announces the
    // dialog by it.
    _card->setAccessibleName(_spec.title);
    auto *layout = new QVBoxLayout(_card);
    layout->setContentsMargins(24, 22, 16, 10);
    layout->setSpacing(14);

    const QFont bodyFont = Fonts::font(Weight::medium, ScreenUtil::sp(48));
    if (!_spec.title.isEmpty()) {
      auto *title = new QLabel(boundedText(_spec.title, kMaxTitleChars), _card);
      title->setObjectName(QStringLiteral("dialogTitle"));
      title->setTextFormat(Qt::PlainText);
      title->setWordWrap(true);
      title->setFont(Fonts::font(Weight::semiBold, 20));
      title->setStyleSheet(styles::textColor(colors::text));
      title->setContentsMargins(0, 0, 8, 0);
      layout->addWidget(title);
    }
    // A custom body takes priority: when it is set, content and scrollableContent are ignored and
    // the builder's widget is added as it is.
    if (_spec.body) {
      layout->addWidget(_spec.body());
    } else if (_spec.content && _spec.scrollableContent) {
      // A text from outside (a notice) shows as it stands, in its own
      // scrolling view that lays it out as it scrolls into view.
      auto *content = new PlainTextView(_card);
      // The object names here match the ones listed in the header, so lookups by name find the
      // content whether it is a label or a scrolling view.
      content->setObjectName(QStringLiteral("dialogContent"));
      content->setFont(bodyFont);
      content->setStyleSheet(styles::thinTextView(colors::textMuted));
      content->setTextMargins(QMargins(0, 0, 8, 0));
      content->setText(boundedText(*_spec.content, DialogHost::kMaxScrolledContentChars));
      _text = content;
      // Stretch 1 lets the scrolling view take whatever height the card has left after the title
      // and the buttons.
      layout->addWidget(content, 1);
    } else if (_spec.content) {
      // A short text, cut to what a dialog lays out at once.
      auto *content = new QLabel(boundedText(*_spec.content, DialogHost::kMaxContentChars), _card);
      content->setObjectName(QStringLiteral("dialogContent"));
      content->setTextFormat(Qt::PlainText);
      content->setWordWrap(true);
      content->setFont(bodyFont);
      content->setStyleSheet(styles::textColor(colors::textMuted));
      content->setContentsMargins(0, 0, 8, 0);
      // Mouse selection lets the user copy the message, while the label itself takes no keyboard
      // focus.
      content->setTextInteractionFlags(Qt::TextSelectableByMouse);
      layout->addWidget(content);
    }
    if (!_spec.actions.isEmpty()) {
      auto *row = new QHBoxLayout;
      row->setSpacing(4);
      row->addStretch(1);
      for (const DialogAction &action : _spec.actions) {
        auto *button = new TextButton(action.label, _card);
        button->setObjectName(QStringLiteral("dialogAction"));
        button->setFont(Fonts::font(Weight::semiBold, ScreenUtil::sp(48)));
        const std::function<void()> pressed = action.onPressed;
        // The callback is copied into the slot. The button is the connection's context, so the
        // connection ends when the button is destroyed.
        QObject::connect(button, &QAbstractButton::clicked, button, [pressed] {
          if (pressed) pressed();
        });
        _buttons << button;
        row->addWidget(button);
      }
      layout->addLayout(row);
    }
  }

  QWidget *content() const override { return _card; }
  const DialogSpec &spec() const { return _spec; }

  // The barrier was tapped (or Escape pressed) while dismissible.
  void dismiss() {
    // Removing the route with no result makes showDialog yield none.
    if (Navigator *navigator = Navigator::of(this)) navigator->removeRoute(this);
  }

 protected:
  void takeFocus() override {
    // The first button gets the focus with OtherFocusReason, so the keyboard can press it at once
    // while PaintedButton draws no focus ring.
    if (!_buttons.isEmpty())
      _buttons.first()->setFocus(Qt::OtherFocusReason);
    else
      Route::takeFocus();
  }
  void resizeEvent(QResizeEvent *event) override {
    Route::resizeEvent(event);
    placeCard();
  }
  void showEvent(QShowEvent *event) override {
    Route::showEvent(event);
    // The card is placed on show as well as on resize, because its height depends on the route's
    // current size.
    placeCard();
  }

 private:
  void placeCard() {
    // The width is the route's width minus 40 px on each side, kept between 280 (or the whole
    // width when narrower) and 560. A route 400 px wide gives 320, 300 gives 280, 200 gives 200
    // and 1000 gives 560.
    const int width = std::clamp(this->width() - 2 * 40, std::min(280, this->width()), 560);
    // Leaves 24 px above and below, and never goes below zero.
    const int maxHeight = std::max(0, height() - 2 * 24);
    _card->setFixedWidth(width);
    // A scrolling text is measured only as far as the card can show it.
    if (_text) _text->setHeightLimit(maxHeight);
    // The height limit for the scrolling text is set above, before this measure, so the wanted
    // height already respects it. Word-wrapped content answers heightForWidth at the fixed width;
    // otherwise the size hint is used.
    const int wanted = _card->hasHeightForWidth() ? _card->heightForWidth(width) : _card->sizeHint().height();
    // A card that wants more than maxHeight is cut down to it.
    const int h = std::min(wanted, maxHeight);
    _card->setFixedHeight(h);
    _card->move((this->width() - width) / 2, (height() - h) / 2);
  }

  DialogSpec _spec;
  Card *_card;
  PlainTextView *_text = nullptr;
  QList<TextButton *> _buttons;
};

QList<DialogRoute *> dialogsTopmostFirst(const Navigator *navigator) {
  QList<DialogRoute *> list;
  if (!navigator) return list;
  const QList<Route *> routes = navigator->routes();
  // Walks from the end of routes() backwards and keeps only dialog routes, so the first entry is
  // the dialog nearest the end. Other route kinds between dialogs are skipped.
  for (qsizetype i = routes.size() - 1; i >= 0; --i)
    if (auto *d = dynamic_cast<DialogRoute *>(routes[i])) list << d;
  return list;
}

}  // namespace

DialogHost::DialogHost(Navigator *navigator, QObject *parent) : QObject(parent), _navigator(navigator) {
  // Every change of routes is relayed, whether or not a dialog changed, so listeners must check
  // topmostDialog() themselves.
  connect(navigator, &Navigator::routesChanged, this, &DialogHost::dialogsChanged);
}

DialogHost *DialogHost::of(const QObject *context) {
  Shell *shell = Shell::of(context);
  return shell ? &shell->dialogs() : nullptr;
}

QCoro::Task<std::optional<bool>> DialogHost::showDialog(DialogSpec spec) {
  // Without a navigator, because it was never set or has been destroyed, nothing is shown and the
  // result is none at once.
  if (!_navigator) co_return std::nullopt;
  QCoro::Task<QVariant> closed = _navigator->pushRoute(new DialogRoute(std::move(spec)));
  const QVariant result = co_await std::move(closed);
  // A route removed with no value, for example by dismiss(), gives an invalid variant and so none.
  if (!result.isValid()) co_return std::nullopt;
  co_return result.toBool();
}

DialogAction DialogHost::confirm(const QString &label) {
  // The QPointer makes a press that comes after the host is destroyed do nothing.
  return {label, [host = QPointer<DialogHost>(this)] {
            if (host) host->closeTopmost(true);
          }};
}

DialogAction DialogHost::cancel(const QString &label) {
  return {label, [host = QPointer<DialogHost>(this)] {
            if (host) host->closeTopmost(false);
          }};
}

void DialogHost::closeTopmost(std::optional<bool> result) {
  const QList<DialogRoute *> dialogs = dialogsTopmostFirst(_navigator);
  if (dialogs.isEmpty()) return;
  // Closes the topmost dialog even when the pressed button sits on a lower one, and does nothing
  // when no dialog is open. An empty result becomes an invalid variant, which showDialog reports
  // as none.
  _navigator->removeRoute(dialogs.first(), result ? QVariant(*result) : QVariant());
}

QWidget *DialogHost::topmostDialog() const {
  const QList<DialogRoute *> dialogs = dialogsTopmostFirst(_navigator);
  return dialogs.isEmpty() ? nullptr : dialogs.first()->content();
}

}  // namespace ui

#pragma once

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace ui {

class Navigator;

// A dialog's button: its label and what a press does (usually one of the
// shared actions below, which close the topmost dialog).
struct DialogAction {
  QString label;
  std::function<void()> onPressed;
};

// What a dialog shows: a title, an optional content text (plain text,
// bounded; optionally in a scrolling view) or a view of its own (`body`, e.g.
// a list of options), and a row of buttons, the confirming one first. A tap on the barrier closes a
// dismissible dialog with no result; a dialog that is not dismissible
// ignores it (and the Escape key).
struct DialogSpec {
  QString title;
  std::optional<QString> content;
  bool scrollableContent = false;
  std::function<QWidget *()> body;
  QList<DialogAction> actions;
  bool barrierDismissible = true;
};

// Modal dialogs above the shell's pages, as routes of its navigator; several
// can be open at once, stacked.
//
//   showDialog(spec)   -> true / false / none, when the dialog closes
//   confirm(label)     -> the shared confirming action: closes the TOPMOST dialog with true
//   cancel(label)      -> the shared cancel action: closes it with false
//   closeTopmost(r)    -> closes the topmost dialog with r
//
// The title is in the standard title style; content and button labels at
// sp(48). The widgets carry object names: the card "dialog", its
// "dialogTitle", "dialogContent" (a QLabel, or a PlainTextView when it
// scrolls) and each button "dialogAction".
class DialogHost : public QObject {
  Q_OBJECT
 public:
  // Texts are shown as plain text. A content text longer than its bound is
  // cut (with an ellipsis), so a huge notice cannot stall the window: one
  // that does not scroll at kMaxContentChars, one in a scrolling view (laid
  // out as it scrolls into view) at kMaxScrolledContentChars.
  static constexpr qsizetype kMaxContentChars = 2000;
  static constexpr qsizetype kMaxScrolledContentChars = 50000;

  explicit DialogHost(Navigator *navigator, QObject *parent = nullptr);

  // The host of the shell at or above `context`; nullptr outside a shell.
  static DialogHost *of(const QObject *context);

  QCoro::Task<std::optional<bool>> showDialog(DialogSpec spec);

  DialogAction confirm(const QString &label);
  DialogAction cancel(const QString &label);
  void closeTopmost(std::optional<bool> result);

  // The topmost dialog's widget (its card); nullptr when none is open.
  QWidget *topmostDialog() const;

 Q_SIGNALS:
  void dialogsChanged();

 private:
  QPointer<Navigator> _navigator;
};

}  // namespace ui

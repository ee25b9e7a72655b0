#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

namespace ui {

// `text` with no paragraph longer than `maxChars`: a longer one is broken
// after the last sentence end within its last half (a blank after it
// becomes the line feed), else at its last blank there, else between two
// characters (never inside a surrogate pair). A view lays out a paragraph
// whole, so this bounds what one step of its layout costs.
QString paragraphsOfAtMost(const QString &text, qsizetype maxChars);

// A long text from outside, read-only in its own scrolling view: plain text
// (never markup), laid out one paragraph at a time as it scrolls into view,
// so the first frame costs what the paragraphs on screen do, whatever the
// text's length. The text can be selected with the mouse; there is no
// context menu (its entries would not come from the catalogue). It asks for
// the height its text takes at a width, measured only as far as its height
// limit.
class PlainTextView : public QPlainTextEdit {
  Q_OBJECT
 public:
  // Longest paragraph laid out at once (a few milliseconds of layout).
  static constexpr qsizetype kMaxParagraphChars = 1000;

  explicit PlainTextView(QWidget *parent = nullptr);

  void setText(const QString &text);
  // The text as it was given (the view breaks long paragraphs).
  QString text() const { return _text; }
  // The most it asks for (and lays out to measure).
  void setHeightLimit(int limit);
  // Room between the text and the view's edges (and its scroll bar).
  void setTextMargins(const QMargins &margins);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void changeEvent(QEvent *event) override;

 private:
  QString _text;
  int _heightLimit = QWIDGETSIZE_MAX;
  // The last height measured, for a width and a limit.
  struct Measured {
    int width = -1;
    int limit = -1;
    int height = 0;
  };
  mutable Measured _measured;
};

}  // namespace ui

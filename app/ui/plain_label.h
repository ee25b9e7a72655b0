#pragma once

#include <QLabel>
#include <QString>

namespace ui {

// A text from outside (the backend, the profile, the stored account), cut
// to at most `maxChars` characters (never inside a surrogate pair), with an
// ellipsis when it was longer. Layout and elision then work on a bounded
// text, whatever arrived.
QString boundedText(const QString &text, qsizetype maxChars);

// A text from outside as one visual line: every line or paragraph break
// (LF, VT, FF, CR, NEL, U+2028, U+2029) becomes a blank, and the explicit
// directional controls (embeddings, overrides, isolates and their ends) are
// dropped, so the text cannot reorder its own characters (a name shown
// backwards) nor leave a run open past its end; the characters' own
// directions still lay out mixed scripts.
QString oneLine(QString text);

// `text` between U+2068 FIRST STRONG ISOLATE and U+2069 POP DIRECTIONAL
// ISOLATE: its direction follows its own first strong character and does
// not spill into what is drawn beside it.
QString isolated(const QString &text);

// A label for texts from outside: always plain text (no markup, no pictures
// loaded from anywhere), bounded in length, and elided to its width on at
// most `maxLines` lines (the last visible line ends in an ellipsis). Its
// accessible name is the text it shows. It never asks for more width than
// it is given, so a long text cannot widen the screen.
class PlainLabel : public QLabel {
  Q_OBJECT
 public:
  // Longest text kept (before elision to the width).
  static constexpr qsizetype kDefaultMaxChars = 1000;

  explicit PlainLabel(QWidget *parent = nullptr, int maxLines = 1);

  void setFullText(const QString &text);
  QString fullText() const { return _full; }
  int maxLines() const { return _maxLines; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return false; }

 protected:
  void resizeEvent(QResizeEvent *event) override;
  void changeEvent(QEvent *event) override;

 private:
  void relayout();
  QString fitted(int width) const;

  QString _full;
  int _maxLines;
};

}  // namespace ui

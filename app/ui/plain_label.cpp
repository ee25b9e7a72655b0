/*
 * These free helpers clean text from outside: boundedText caps its length, oneLine flattens breaks
 * and drops directional controls, and isolated wraps the text in a first-strong isolate.
 * PlainLabel stores the bounded full text. After each new text, resize or font change, relayout
 * asks fitted for the lines that fit the current content width and puts them into QLabel's own
 * text. It asks for a new geometry only when the number of lines changed.
 */
#include "plain_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextLayout>

namespace ui {

QString boundedText(const QString &text, qsizetype maxChars) {
  // A negative maxChars is treated as 0, which gives a lone ellipsis.
  if (text.size() <= maxChars) return text;
  qsizetype cut = std::max<qsizetype>(0, maxChars);
  // Stepping back over a high surrogate keeps a pair whole: with maxChars 5 and a pair at indexes
  // 4 and 5, four characters are kept before the ellipsis.
  if (cut > 0 && text.at(cut - 1).isHighSurrogate()) --cut;
  return text.left(cut) + QChar(0x2026);
}

QString oneLine(QString text) {
  qsizetype kept = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    switch (c) {
      case u'\n':
      case u'\v':
      case u'\f':
      case u'\r':
      case 0x0085:
      case 0x2028:
      case 0x2029:
        // Writing at kept, which never passes i, compacts the string in one pass; a dropped
        // control simply does not advance kept.
        text[kept++] = QLatin1Char(' ');
        break;
      case 0x202A:  // embeddings, their end and the overrides
      case 0x202B:
      case 0x202C:
      case 0x202D:
      case 0x202E:
      case 0x2066:  // isolates and their end
      case 0x2067:
      case 0x2068:
      case 0x2069:
        break;
      default:
        text[kept++] = text.at(i);
    }
  }
  text.truncate(kept);
  return text;
}

QString isolated(const QString &text) { return QChar(0x2068) + text + QChar(0x2069); }

// At least one line is kept, so a maxLines of 0 or less acts as 1.
PlainLabel::PlainLabel(QWidget *parent, int maxLines) : QLabel(parent), _maxLines(std::max(1, maxLines)) {
  setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::NoTextInteraction);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PlainLabel::setFullText(const QString &text) {
  const QString bounded = boundedText(text, kDefaultMaxChars);
  _full = bounded;
  relayout();
  updateGeometry();
}

QSize PlainLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  const QMargins m = contentsMargins();
  // As wide as the text on one line, but never wider than what is laid out.
  const int oneLine = metrics.horizontalAdvance(_full.left(200)) + 2;
  // The height follows the lines now shown in QLabel's text, so it changes only after relayout has
  // run.
  const int lines = _maxLines == 1 ? 1 : std::max(1, int(QLabel::text().count(QLatin1Char('\n'))) + 1);
  return {std::min(oneLine, 400) + m.left() + m.right(), metrics.lineSpacing() * lines + m.top() + m.bottom()};
}

QSize PlainLabel::minimumSizeHint() const {
  const QFontMetrics metrics(font());
  const QMargins m = contentsMargins();
  return {m.left() + m.right(), metrics.lineSpacing() + m.top() + m.bottom()};
}

void PlainLabel::resizeEvent(QResizeEvent *event) {
  QLabel::resizeEvent(event);
  relayout();
}

void PlainLabel::changeEvent(QEvent *event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) relayout();
}

void PlainLabel::relayout() {
  const QString shown = fitted(contentsRect().width());
  // The text is set only when the fitted result differs, since a new text repaints the label; the
  // accessible name is refreshed either way.
  if (shown != QLabel::text()) {
    const int lines = int(shown.count(QLatin1Char('\n'))) + 1;
    const int before = int(QLabel::text().count(QLatin1Char('\n'))) + 1;
    QLabel::setText(shown);
    if (lines != before) updateGeometry();
  }
  setAccessibleName(shown);
}

QString PlainLabel::fitted(int width) const {
  // Not laid out yet: the whole (bounded) text.
  if (width <= 0) return oneLine(_full);
  const QFontMetrics metrics(font());
  // Line breaks of the text count as blanks: each visual line is laid out here.
  const QString text = oneLine(_full);
  if (_maxLines == 1) return metrics.elidedText(text, Qt::ElideRight, width);

  QTextLayout layout(text, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // Once the line before the last is filled, the rest of the text is elided into the final line:
    // with maxLines 2, the second line takes everything from its start.
    if (lines.size() == _maxLines - 1) {
      // The last line takes the rest of the text, elided.
      lines << metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
      break;
    }
    // Trimming drops the blank where the line wrapped.
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines.join(QLatin1Char('\n'));
}

}  // namespace ui

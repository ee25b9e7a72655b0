#include "plain_text_view.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

namespace ui {

namespace {

// Where a document starts a new paragraph.
bool isParagraphBreak(QChar c) {
  return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(QChar::ParagraphSeparator);
}

bool endsSentence(QChar c) {
  switch (c.unicode()) {
    case u'.':
    case u'!':
    case u'?':
    case 0x3002:  // ideographic full stop
    case 0xFF01:  // fullwidth exclamation mark
    case 0xFF1F:  // fullwidth question mark
      return true;
    default:
      return false;
  }
}

// A blank a line may break at (not a no-break space).
bool isBlank(QChar c) {
  if (c == QLatin1Char('\t')) return true;
  return c.category() == QChar::Separator_Space && c.unicode() != 0x00A0 && c.unicode() != 0x2007 &&
         c.unicode() != 0x202F;
}

// Where the paragraph of `text` that starts at `start` and runs past
// `start + maxChars` breaks: the index of the line feed's place, and
// whether that place holds a blank the line feed takes (else it is
// inserted before that index).
std::pair<qsizetype, bool> breakPoint(const QString &text, qsizetype start, qsizetype maxChars) {
  const qsizetype last = start + maxChars;  // the paragraph keeps [start, last)
  const qsizetype earliest = start + std::max<qsizetype>(1, maxChars / 2);
  for (qsizetype i = last; i > earliest; --i) {
    if (!endsSentence(text.at(i - 1))) continue;
    if (isBlank(text.at(i))) return {i, true};
    if (text.at(i - 1).unicode() > 0x7F) return {i, false};  // no blank follows a full-width stop
  }
  for (qsizetype i = last; i > earliest; --i)
    if (isBlank(text.at(i))) return {i, true};
  qsizetype i = last;
  // Not between a mark and its letter, if the letter is near; never inside a pair.
  while (i > earliest && (text.at(i).isMark() || text.at(i).isLowSurrogate())) --i;
  if (text.at(i).isLowSurrogate()) --i;
  return {i, false};
}

}  // namespace

QString paragraphsOfAtMost(const QString &text, qsizetype maxChars) {
  maxChars = std::max<qsizetype>(2, maxChars);
  QString out;
  qsizetype start = 0;  // of the current paragraph in `text`
  qsizetype copied = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (isParagraphBreak(text.at(i))) {
      start = i + 1;
      continue;
    }
    if (i - start < maxChars) continue;
    const auto [at, replacesBlank] = breakPoint(text, start, maxChars);
    if (out.isEmpty()) out.reserve(text.size() + text.size() / maxChars + 1);
    out += QStringView(text).mid(copied, at - copied);
    out += QLatin1Char('\n');
    copied = replacesBlank ? at + 1 : at;
    start = copied;
    i = copied - 1;
  }
  if (copied == 0) return text;
  out += QStringView(text).mid(copied);
  return out;
}

PlainTextView::PlainTextView(QWidget *parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  setContextMenuPolicy(Qt::NoContextMenu);
  setUndoRedoEnabled(false);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  document()->setDocumentMargin(0);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void PlainTextView::setText(const QString &text) {
  _text = text;
  _measured = {};
  setPlainText(paragraphsOfAtMost(text, kMaxParagraphChars));
  updateGeometry();
}

void PlainTextView::setHeightLimit(int limit) {
  if (limit == _heightLimit) return;
  _heightLimit = limit;
  updateGeometry();
}

void PlainTextView::setTextMargins(const QMargins &margins) {
  setViewportMargins(margins);
  _measured = {};
  updateGeometry();
}

void PlainTextView::changeEvent(QEvent *event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange) _measured = {};
}

int PlainTextView::heightForWidth(int width) const {
  if (_measured.width == width && _measured.limit == _heightLimit) return _measured.height;
  // The paragraphs laid out from the first as the view lays them out (one
  // line after another, leading included), only until they pass the limit:
  // a long text costs what a screenful does.
  const QMargins m = contentsMargins() + viewportMargins();
  const qreal textWidth = std::max(1, width - m.left() - m.right());
  const QTextOption option = document()->defaultTextOption();
  qreal height = 0;
  for (QTextBlock block = document()->firstBlock(); block.isValid() && height <= _heightLimit; block = block.next()) {
    QTextLayout layout(block.text(), document()->defaultFont());
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid() && height <= _heightLimit; line = layout.createLine()) {
      line.setLeadingIncluded(true);
      line.setLineWidth(textWidth);
      height += line.height();
      if (line.leading() < 0) height += std::ceil(line.leading());
    }
    layout.endLayout();
  }
  // One pixel more than the lines take: the view hides its last line when
  // they fill it exactly.
  const int shown = int(std::min<qreal>(_heightLimit, std::ceil(height) + 1)) + m.top() + m.bottom();
  _measured = {width, _heightLimit, shown};
  return shown;
}

QSize PlainTextView::sizeHint() const {
  const int width = QPlainTextEdit::sizeHint().width();
  return {width, heightForWidth(width)};
}

QSize PlainTextView::minimumSizeHint() const {
  const QMargins m = contentsMargins() + viewportMargins();
  return {m.left() + m.right(), QFontMetrics(font()).lineSpacing() + m.top() + m.bottom()};
}

}  // namespace ui

#pragma once

#include <QColor>
#include <QString>

// The client's look: a calm blue accent on white and light surfaces. Every
// colour and style sheet of the screens, in one place.
namespace ui::colors {

inline const QColor primary{0x2F, 0x6F, 0xED};       // accent: buttons, spinners, links
inline const QColor primaryLight{0xEA, 0xF1, 0xFE};  // tinted surfaces
inline const QColor surface{0xFF, 0xFF, 0xFF};
inline const QColor text{0x1D, 0x24, 0x33};       // primary text
inline const QColor textMuted{0x5E, 0x67, 0x7A};  // secondary text
inline const QColor outline{0xB4, 0xBB, 0xC8};    // grey outlines
inline const QColor divider{0xE6, 0xE9, 0xEF};
inline const QColor barrier{0, 0, 0, 0x8A};      // behind modal routes (54 % black)
inline const QColor snackBar{0x32, 0x32, 0x32};  // the snack bar's default background
inline const QColor success{0x2E, 0xA0, 0x5A};   // green snack bars
inline const QColor onDark{0xFF, 0xFF, 0xFF};    // text and icons on dark or coloured surfaces
inline const QColor scrollHandle{0xC9, 0xCE, 0xD8};
inline const QColor loadingBox{0x22, 0x26, 0x30, 0xE6};  // the loading overlay's box
inline const QColor loadingMask{0, 0, 0, 0x26};          // over the page while loading

// The sign-in page: text and icons on its white cards, its gradient, its
// shadows and the divider between form rows.
inline const QColor loginInk{0, 0, 0};
inline const QColor loginGradientStart{0xFF, 0xA0, 0x3C};  // orange
inline const QColor loginGradientEnd{0xF2, 0x4E, 0x8C};    // pink
inline const QColor loginTabTrack{0, 0, 0, 0x33};          // behind the tab bar's captions
inline const QColor loginBubbleShadow{0, 0, 0, 0x30};      // under the tab bar's pill
inline const QColor loginCardShadow{0, 0, 0, 0x40};        // under the form cards
inline const QColor loginRowDivider{0xDD, 0xDD, 0xDD};
inline const QColor loginLinkPressed{0xFF, 0xFF, 0xFF, 0xB0};
inline const QColor pressedTint{0, 0, 0, 0x14};  // over a list row or control while pressed
inline const QColor hoverTint{0, 0, 0, 0x08};    // over a list row under the pointer

}  // namespace ui::colors

// The style sheets the screens set on Qt's own widgets.
namespace ui::styles {

// A label's (or any widget's) text colour.
inline QString textColor(const QColor &color) { return QStringLiteral("color: %1;").arg(color.name()); }
// A label's text colour over whatever lies behind it.
inline QString labelText(const QColor &color) {
  return QStringLiteral("color: %1; background: transparent;").arg(color.name());
}
// The widgets `selector` matches let what lies behind them show through.
inline QString transparent(const QString &selector) {
  return selector + QStringLiteral(" { background: transparent; }");
}
// The widgets `selector` matches on a background of `color`.
inline QString background(const QString &selector, const QColor &color) {
  return selector + QStringLiteral(" { background: %1; }").arg(color.name());
}
// A scrolling area and the widget in its viewport, both see-through.
inline QString transparentScrollArea() {
  return QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
}
// A thin rounded vertical scroll bar without arrows.
inline QString thinScrollBar() {
  return QStringLiteral(
             "QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"
             "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
             "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
             "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
      .arg(colors::scrollHandle.name());
}
// A see-through scrolling area with a thin rounded vertical bar and no
// arrows.
inline QString thinScrollArea() { return transparentScrollArea() + thinScrollBar(); }
// A see-through, borderless plain-text view in `color` with the thin bar (a
// dialog's long content).
inline QString thinTextView(const QColor &color) {
  return QStringLiteral("QPlainTextEdit { background: transparent; border: none; color: %1; }").arg(color.name()) +
         thinScrollBar();
}
// A frameless see-through line edit with text of `color`.
inline QString lineEditText(const QColor &color) {
  return QStringLiteral("QLineEdit { background: transparent; color: %1; }").arg(color.name());
}

}  // namespace ui::styles

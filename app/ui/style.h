#pragma once

#include <QColor>

// The client's look: a calm blue accent on white and light surfaces. The few
// colours the screens share, in one place.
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
inline const QColor pressedTint{0, 0, 0, 0x14};  // over a list row or control while pressed
inline const QColor hoverTint{0, 0, 0, 0x08};    // over a list row under the pointer

}  // namespace ui::colors

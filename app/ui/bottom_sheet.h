#pragma once

#include "ui/style.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>

class QWidget;

namespace ui {

class Navigator;

// Modal bottom sheets, as routes of the shell's navigator: a barrier over the
// page and a white sheet rising from the bottom edge, as tall as its content
// wants up to 9/16 of the window.
//
//   showModalBottomSheet(builder, style) -> the result the sheet is closed with
//   pop(result)                   -> closes the topmost sheet (from inside it)
//
// A tap on the barrier or a downward drag of the sheet closes it with none.
// A page pushed from inside the sheet covers it; popping that page shows the
// sheet again. The sheet's frame carries the object name "bottomSheet".
// How the sheet's frame looks behind its content: by default a white
// surface with rounded top corners and a small top padding; `bare()` draws
// nothing and adds no padding, for content that draws its own surface (its
// own corners then show over the barrier).
struct SheetStyle {
  QColor background = colors::surface;
  double radius = 12;
  int topPadding = 12;
  static SheetStyle bare() { return {Qt::transparent, 0, 0}; }
};

class BottomSheetHost : public QObject {
  Q_OBJECT
 public:
  using Builder = std::function<QWidget *()>;

  explicit BottomSheetHost(Navigator *navigator, QObject *parent = nullptr);

  // The host of the shell at or above `context`; nullptr outside a shell.
  static BottomSheetHost *of(const QObject *context);

  QCoro::Task<QVariant> showModalBottomSheet(Builder builder, SheetStyle style = {});
  void pop(QVariant result = {});

 private:
  QPointer<Navigator> _navigator;
};

}  // namespace ui

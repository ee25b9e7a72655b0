/*
 * Sets up a page's column layout, with a fixed-height coloured top bar and that bar's row layout
 * inside it; all three belong to the page through Qt parenting.
 */
#include "ui/app_bar.h"

#include "ui/style.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QPalette>
#include <QWidget>

namespace ui {

AppBar makeAppBar(QWidget *page) {
  auto *frame = new QVBoxLayout(page);
  frame->setContentsMargins(0, 0, 0, 0);
  frame->setSpacing(0);
  auto *appBar = new QWidget(page);
  appBar->setObjectName(QStringLiteral("appBar"));
  appBar->setFixedHeight(56);
  // Without automatic filling, the palette's Window colour would not be painted behind the bar.
  appBar->setAutoFillBackground(true);
  QPalette barPalette = appBar->palette();
  barPalette.setColor(QPalette::Window, colors::primaryLight);
  appBar->setPalette(barPalette);
  auto *row = new QHBoxLayout(appBar);
  row->setContentsMargins(4, 4, 4, 4);
  row->setSpacing(0);
  frame->addWidget(appBar);
  return {frame, appBar, row};
}

}  // namespace ui

#include "ui/app_bar.h"

#include "ui/style.h"

#include <QHBoxLayout>
#include <QPalette>
#include <QWidget>

namespace ui {

AppBar makeAppBar(QWidget *parent) {
  auto *appBar = new QWidget(parent);
  appBar->setObjectName(QStringLiteral("appBar"));
  appBar->setFixedHeight(56);
  appBar->setAutoFillBackground(true);
  QPalette barPalette = appBar->palette();
  barPalette.setColor(QPalette::Window, colors::primaryLight);
  appBar->setPalette(barPalette);
  auto *row = new QHBoxLayout(appBar);
  row->setContentsMargins(4, 4, 4, 4);
  row->setSpacing(0);
  return {appBar, row};
}

}  // namespace ui

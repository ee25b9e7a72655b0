// Precompiled for the test programs that show widgets.
#include "tests.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QWidget>

#pragma once

#include <QString>

class QWidget;

// The desktop screens' short message: constructing one shows `content` in
// the snack-bar host of the shell at or above `context`, green and floating,
// for the toolkit's default time, after hiding the one on screen. It keeps
// nothing; outside a shell it shows nothing.
class CustomSnackBar {
 public:
  CustomSnackBar(QWidget *context, QString content);
};

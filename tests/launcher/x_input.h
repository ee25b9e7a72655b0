#pragma once

#include <QPoint>
#include <QtGlobal>

namespace testutils {

// A left click (press, then release) at `at` inside the X window `window`
// (`global` on the screen), sent through a connection of its own to the X
// server of $DISPLAY, so that it reaches the window's client as the server's
// input does. False without an X server.
bool sendXClick(quintptr window, QPoint at, QPoint global);

}  // namespace testutils

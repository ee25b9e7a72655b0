#include "x_input.h"

// Xlib's macros (None, Bool, Status, ...) stay in this file.
#include <X11/Xlib.h>

namespace testutils {

bool sendXClick(quintptr window, QPoint at, QPoint global) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) return false;
  for (const int type : {ButtonPress, ButtonRelease}) {
    XEvent event = {};
    event.xbutton.type = type;
    event.xbutton.display = display;
    event.xbutton.window = Window(window);
    event.xbutton.root = DefaultRootWindow(display);
    event.xbutton.subwindow = None;
    event.xbutton.time = CurrentTime;
    event.xbutton.x = at.x();
    event.xbutton.y = at.y();
    event.xbutton.x_root = global.x();
    event.xbutton.y_root = global.y();
    event.xbutton.state = type == ButtonPress ? 0 : Button1Mask;
    event.xbutton.button = Button1;
    event.xbutton.same_screen = True;
    // No mask: the event goes to the client that made the window.
    XSendEvent(display, Window(window), False, 0, &event);
  }
  XFlush(display);
  XCloseDisplay(display);
  return true;
}

}  // namespace testutils

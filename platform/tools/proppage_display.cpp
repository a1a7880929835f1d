// Whether $DISPLAY can be opened, asked apart from the Win32 headers
// (Xlib's macros clash with them).
#include <X11/Xlib.h>

bool ProppageDisplayOpens() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XCloseDisplay(d);
  return true;
}

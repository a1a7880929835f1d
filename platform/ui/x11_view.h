// The X11 view of top-level windows: with DISPLAY set and the platform
// setting [Display] X11=1, a visible top-level window is mirrored by an X
// window of the same place and size that shows the window's pixels each
// time a DC of the window is released (EndPaint, ReleaseDC). Otherwise
// every call here does nothing.
#pragma once

#include "windows.h"

namespace velk::ui {

// Shows or hides the X window of a top-level window (made on first show).
void x11_show(HWND hwnd, bool visible);
// Follows the window's position and size.
void x11_place(HWND hwnd);
// Puts the window's pixels on the screen.
void x11_present(HWND hwnd);
void x11_forget(HWND hwnd);
// True when windows are shown on a display (a person may answer them).
bool x11_active();

}  // namespace velk::ui

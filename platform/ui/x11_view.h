// The X11 view of top-level windows: with DISPLAY set and the platform
// setting [Display] X11=1 (or VELK_X11=1 in the environment), a visible
// top-level window is mirrored by an X window of the same place and size
// that shows the window's pixels each time a DC of the window or of a child is released (EndPaint,
// ReleaseDC), children laid over it. Mouse buttons, the wheel and keys on
// the X window come back as the matching window messages. Otherwise every
// call here does nothing.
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

// X input reaches a window's thread as this posted message; dispatching it
// delivers the mouse or key message it carries as the user's.
constexpr UINT kX11InputMessage = 0x03F0;
void x11_deliver(HWND top, WPARAM wp, LPARAM lp);

}  // namespace velk::ui

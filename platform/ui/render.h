// A window tree composed into one picture of 0xAARRGGBB pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "windows.h"

namespace velk::ui {

// The client area of `top` with every visible descendant laid over it;
// `paint` repaints the whole tree first (never with the X11 lock held).
bool compose(HWND top, bool paint, int* width, int* height, std::vector<uint32_t>& out);

}  // namespace velk::ui

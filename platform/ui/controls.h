// The platform's own window classes: dialogs, the standard controls and the
// common controls, created without registration.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "windows.h"

namespace velk::ui {

struct BuiltinClass {
  const char16_t* name;
  WNDPROC proc;
  int extra;
};

// The class of a lower-case name, or null.
const BuiltinClass* builtin_class(const std::u16string& lower);
// Group boxes lie below the controls they frame for the mouse.
bool is_group_box(const std::u16string& cls, DWORD style);
// The name of a window's class (empty for no window).
std::u16string class_name(HWND hwnd);
// True for windows of the dialog class.
bool is_dialog(HWND hwnd);
// The open list of a combo box: where it lies on the screen and its
// 0xFFRRGGBB pixels row by row; false when it is closed or no combo box.
bool combo_list_picture(HWND hwnd, RECT* screen, std::vector<uint32_t>& pixels);
// Runs the thread's messages for a modal window, through its keyboard
// interface, until `done` holds or the window goes; a WM_QUIT ends it and
// is posted again.
void modal_loop(HWND wnd, const std::function<bool()>& done);
// Shows a window modal on its owner (disabled meanwhile) with `focus` in
// it, tells the modal hook, runs modal_loop and destroys the window.
void run_modal_window(HWND wnd, HWND owner, HWND focus, const std::function<bool()>& done);

}  // namespace velk::ui

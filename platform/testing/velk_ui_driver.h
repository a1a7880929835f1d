// Driving windows as a user would, for tests: find windows and controls,
// read their state, act through the messages the mouse and keys send (so a
// disabled or hidden control ignores the action), fire timers at once and
// answer message boxes and file dialogs.
//
// Every action runs on the calling thread, which must be the windows'
// thread (the frame's modal hook runs there).
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commdlg.h"
#include "windows.h"

namespace velk::uitest {

// ----- finding
HWND FindTopLevel(const std::u16string& title);
// A control by id anywhere below `root` (through embedded dialogs).
HWND FindControl(HWND root, int id);

// ----- reading
std::u16string Text(HWND h);
std::u16string ClassOf(HWND h);
// Items of a list box or combo box.
std::vector<std::u16string> Items(HWND h);
// Selected index of a list box or combo box (-1 for none).
int Selection(HWND h);
int Check(HWND h);
// Range and position of a trackbar, progress bar or scroll bar.
std::pair<int, int> Range(HWND h);
int Position(HWND h);
bool Enabled(HWND h);
bool Visible(HWND h);
// The window's rectangle in its parent's client coordinates.
RECT Rect(HWND h);

// ----- acting (false when the control does not take the action)
// Press and release the left button at a point of the control (its centre
// by default).
bool Click(HWND h, std::optional<POINT> at = std::nullopt);
bool DoubleClick(HWND h, std::optional<POINT> at = std::nullopt);
// Button down at `from`, moves, button up at `to` (control coordinates).
bool Drag(HWND h, POINT from, POINT to, int steps = 4);
// Wheel notches (positive away from the user) over the control.
bool Wheel(HWND h, int notches);
// Keys to the focus window: down and up; Shift and Ctrl held when asked.
bool Key(WPARAM vk, bool shift = false, bool control = false);
// Clicks the control when it lacks the focus, then types each character.
bool Type(HWND h, const std::u16string& text);
// Picks an item of a combo box (opens its list, clicks the item) or a list box.
bool Pick(HWND h, int index);
// Drags a trackbar's thumb to the place of a position.
bool DragTrackbar(HWND h, int pos, int steps = 4);
// Fires a window's timer now.
bool FireTimer(HWND h, UINT_PTR id);

// ----- boxes and dialogs (installed for the object's life)
struct BoxRecord {
  HWND owner;
  std::u16string text;
  std::u16string caption;
  UINT type;
};

class MessageBoxScript {
 public:
  MessageBoxScript();
  ~MessageBoxScript();
  MessageBoxScript(const MessageBoxScript&) = delete;
  MessageBoxScript& operator=(const MessageBoxScript&) = delete;
  // The next box answers this (IDOK once the queue is empty).
  void Answer(int id) { m_answers.push_back(id); }
  const std::vector<BoxRecord>& Boxes() const { return m_boxes; }

 private:
  static int CALLBACK Hook(HWND, LPCWSTR, LPCWSTR, UINT, void*);
  std::deque<int> m_answers;
  std::vector<BoxRecord> m_boxes;
};

struct FileDialogRecord {
  bool save;
  std::u16string title;
  std::u16string filter;
  std::u16string initial;  // what the buffer held
};

class FileDialogScript {
 public:
  FileDialogScript();
  ~FileDialogScript();
  FileDialogScript(const FileDialogScript&) = delete;
  FileDialogScript& operator=(const FileDialogScript&) = delete;
  // The next dialog answers this path; Cancel() makes it cancel (as does an
  // empty queue).
  void Answer(const std::u16string& path) { m_answers.push_back(path); }
  void Cancel() { m_answers.push_back(std::nullopt); }
  const std::vector<FileDialogRecord>& Dialogs() const { return m_dialogs; }

 private:
  static LPCWSTR CALLBACK Hook(BOOL, const OPENFILENAMEW*, void*);
  std::deque<std::optional<std::u16string>> m_answers;
  std::u16string m_current;
  std::vector<FileDialogRecord> m_dialogs;
};

// Hands each modal window (dialog box, property frame) to `fn` as its loop
// starts; `fn` acts on it and usually ends it.
class ModalHook {
 public:
  explicit ModalHook(std::function<void(HWND)> fn);
  ~ModalHook();
  ModalHook(const ModalHook&) = delete;
  ModalHook& operator=(const ModalHook&) = delete;
  int Calls() const { return m_calls; }

 private:
  static void CALLBACK Hook(HWND, void*);
  std::function<void(HWND)> m_fn;
  int m_calls = 0;
};

// Runs the calling thread's messages until none is waiting (timers are not
// waited for).
void Pump();

}  // namespace velk::uitest

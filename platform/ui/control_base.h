// What every control window shares: its state object in the window's first
// extra bytes, notifications to the parent, and classic painting.
#pragma once

#include <algorithm>
#include <string>

#include "windows.h"

namespace velk::ui {

class Control {
 public:
  explicit Control(HWND hwnd) : m_hwnd(hwnd) {}
  virtual ~Control() = default;
  virtual LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp);

 protected:
  DWORD Style() const { return (DWORD)GetWindowLongW(m_hwnd, GWL_STYLE); }
  int Id() const { return (int)GetWindowLongPtrW(m_hwnd, GWLP_ID); }
  HWND Parent() const { return GetParent(m_hwnd); }
  bool Enabled() const { return IsWindowEnabled(m_hwnd) != FALSE; }
  bool Focused() const { return GetFocus() == m_hwnd; }
  std::u16string Text() const;
  // WM_COMMAND to the parent with a notification code.
  void Command(int code) const;
  // WM_NOTIFY to the parent with a bare NMHDR.
  LRESULT Notify(UINT code) const;
  // WM_HSCROLL / WM_VSCROLL to the parent (scroll bars, trackbars).
  void ScrollReport(bool vertical, int code, int pos) const;
  void Redraw() const { InvalidateRect(m_hwnd, nullptr, TRUE); }
  // Paints through Paint() between BeginPaint and EndPaint.
  virtual void Paint(HDC, const RECT&) {}
  // A font selected into the DC (the dialog's, else the default GUI face).
  HFONT Font() const;

  HWND m_hwnd;
  HFONT m_font = nullptr;
};

// Classic drawing helpers.
void fill(HDC dc, const RECT& r, COLORREF c);
// Raised (true) or sunken edge, two pixels deep.
void edge(HDC dc, const RECT& r, bool raised);
void frame(HDC dc, const RECT& r, COLORREF c);
void text(HDC dc, const std::u16string& s, RECT r, UINT format, COLORREF c);

constexpr COLORREF kFace = RGB(0xF0, 0xF0, 0xF0);
constexpr COLORREF kWhite = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kShadow = RGB(0xA0, 0xA0, 0xA0);
constexpr COLORREF kDark = RGB(0x69, 0x69, 0x69);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kGrayText = RGB(0x6D, 0x6D, 0x6D);
constexpr COLORREF kHighlight = RGB(0x00, 0x78, 0xD7);

// The window procedure of a control class T.
template <class T>
LRESULT CALLBACK control_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* c = reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, 0));
  if (msg == WM_NCCREATE && !c) {
    c = new T(hwnd, reinterpret_cast<const CREATESTRUCTW*>(lp));
    SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(c));
  }
  if (!c) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, 0, 0);
    delete c;
    return 0;
  }
  return c->Proc(msg, wp, lp);
}

// The scroll code a key asks of a scroll bar or trackbar (the SB_ and TB_
// codes agree), or -1.
int scroll_code_for_key(WPARAM vk);

// Case-insensitive order of item texts (sorted lists).
int compare_items(const std::u16string& a, const std::u16string& b);
// True when `item` starts with `prefix`, case-insensitively.
bool starts_with_nocase(const std::u16string& item, const std::u16string& prefix);
bool equal_nocase(const std::u16string& a, const std::u16string& b);

inline std::u16string from_lparam(LPARAM lp) {
  return lp ? std::u16string(reinterpret_cast<LPCWSTR>(lp)) : std::u16string();
}

// Copies a text with its terminator; returns its length.
LRESULT copy_text(const std::u16string& s, LPARAM out);

}  // namespace velk::ui

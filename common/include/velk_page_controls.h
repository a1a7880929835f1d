// Reading and filling the controls of the filters' property pages: edits
// read as numbers the way the pages define it (a bounded number of
// characters, text that is not a number reads as 0, values past the type
// saturate), combo and list boxes filled from item tables.
// C++ only.
#pragma once

#ifdef __cplusplus
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "windows.h"

namespace velk::page {

// Up to `max_chars` characters of a control's text.
inline std::u16string Text(HWND dlg, int id, int max_chars = 255) {
  std::u16string buf(size_t(max_chars) + 1, u'\0');
  UINT n = GetDlgItemTextW(dlg, id, buf.data(), max_chars + 1);
  buf.resize(n);
  return buf;
}

// A decimal number at the start of `s` (blanks, then an optional sign);
// 0 when there is none; saturates at the 64-bit limits.
inline int64_t ParseDecimal(const std::u16string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    int d = s[i] - u'0';
    if (v > (INT64_MAX - d) / 10) return neg ? INT64_MIN : INT64_MAX;
    v = v * 10 + d;
  }
  return neg ? -v : v;
}

// A hexadecimal number with or without 0x; 0 when there is none;
// saturates at 0xFFFFFFFF.
inline uint32_t ParseHex(const std::u16string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
  if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) i += 2;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    char16_t c = s[i];
    int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                            : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
    if (d < 0) break;
    v = v * 16 + unsigned(d);
    if (v > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return uint32_t(v);
}

inline int64_t ReadInt64(HWND dlg, int id, int max_chars = 255) { return ParseDecimal(Text(dlg, id, max_chars)); }

inline int Saturate(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v); }

inline int ReadInt(HWND dlg, int id, int max_chars = 255) { return Saturate(ReadInt64(dlg, id, max_chars)); }

inline uint32_t ReadHex(HWND dlg, int id, int max_chars = 255) { return ParseHex(Text(dlg, id, max_chars)); }

inline void ShowText(HWND dlg, int id, const std::string& s) {
  std::u16string w(s.begin(), s.end());
  SetDlgItemTextW(dlg, id, w.c_str());
}

inline void ShowInt(HWND dlg, int id, int64_t v) { ShowText(dlg, id, std::to_string(v)); }

inline void ShowHex(HWND dlg, int id, uint32_t v) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  do {
    s.insert(s.begin(), kDigits[v & 15]);
    v >>= 4;
  } while (v);
  ShowText(dlg, id, "0x" + s);
}

// Combo boxes.
inline void FillCombo(HWND dlg, int id, std::initializer_list<const char16_t*> items) {
  SendDlgItemMessageW(dlg, id, CB_RESETCONTENT, 0, 0);
  for (const char16_t* s : items) SendDlgItemMessageW(dlg, id, CB_ADDSTRING, 0, (LPARAM)s);
}
inline int ComboSel(HWND dlg, int id) { return (int)SendDlgItemMessageW(dlg, id, CB_GETCURSEL, 0, 0); }
inline void SelectCombo(HWND dlg, int id, int index) { SendDlgItemMessageW(dlg, id, CB_SETCURSEL, (WPARAM)index, 0); }

inline bool Checked(HWND dlg, int id) { return IsDlgButtonChecked(dlg, id) == BST_CHECKED; }
inline void SetCheck(HWND dlg, int id, bool on) { CheckDlgButton(dlg, id, on ? BST_CHECKED : BST_UNCHECKED); }
inline void Enable(HWND dlg, int id, bool on) { EnableWindow(GetDlgItem(dlg, id), on ? TRUE : FALSE); }

}  // namespace velk::page

#endif  // __cplusplus

// System menus as item lists, and icons drawn into a DC.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "velk_resources.h"
#include "windows.h"
#include "winerror.h"

namespace {

struct MenuItem {
  UINT flags;
  UINT_PTR id;
  std::u16string text;
};

struct Menus {
  std::mutex m;
  std::map<HWND, std::vector<MenuItem>> items;  // a system menu's handle is its window's
};

Menus& menus() {
  static Menus s;
  return s;
}

const std::vector<MenuItem> kDefaultItems = {
    {MF_STRING, SC_MINIMIZE, u"Mi&nimize"},
    {MF_SEPARATOR, 0, u""},
    {MF_STRING, SC_CLOSE, u"&Close\tAlt+F4"},
};

}  // namespace

EXTERN_C HMENU WINAPI GetSystemMenu(HWND hWnd, BOOL bRevert) {
  if (!IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto& s = menus();
  std::lock_guard<std::mutex> g(s.m);
  auto it = s.items.find(hWnd);
  if (bRevert) {
    if (it != s.items.end()) it->second = kDefaultItems;
    return nullptr;
  }
  if (it == s.items.end()) s.items[hWnd] = kDefaultItems;
  return (HMENU)hWnd;
}

EXTERN_C BOOL WINAPI AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem) {
  auto& s = menus();
  std::lock_guard<std::mutex> g(s.m);
  auto it = s.items.find((HWND)hMenu);
  if (it == s.items.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  it->second.push_back({uFlags, uIDNewItem, (uFlags & MF_SEPARATOR) || !lpNewItem ? u"" : lpNewItem});
  return TRUE;
}

EXTERN_C int WINAPI GetMenuItemCount(HMENU hMenu) {
  auto& s = menus();
  std::lock_guard<std::mutex> g(s.m);
  auto it = s.items.find((HWND)hMenu);
  return it == s.items.end() ? -1 : (int)it->second.size();
}

EXTERN_C UINT WINAPI GetMenuItemID(HMENU hMenu, int nPos) {
  auto& s = menus();
  std::lock_guard<std::mutex> g(s.m);
  auto it = s.items.find((HWND)hMenu);
  if (it == s.items.end() || nPos < 0 || (size_t)nPos >= it->second.size()) return (UINT)-1;
  return (UINT)it->second[(size_t)nPos].id;
}

EXTERN_C int WINAPI GetMenuStringW(HMENU hMenu, UINT uIDItem, LPWSTR lpString, int cchMax, UINT flags) {
  auto& s = menus();
  std::lock_guard<std::mutex> g(s.m);
  auto it = s.items.find((HWND)hMenu);
  if (it == s.items.end()) return 0;
  const MenuItem* found = nullptr;
  for (size_t i = 0; i < it->second.size(); ++i)
    if ((flags & MF_BYPOSITION) ? i == uIDItem : it->second[i].id == uIDItem) found = &it->second[i];
  if (!found) return 0;
  if (!lpString || cchMax <= 0) return (int)found->text.size();
  size_t n = std::min(found->text.size(), (size_t)cchMax - 1);
  std::copy(found->text.begin(), found->text.begin() + (long)n, lpString);
  lpString[n] = u'\0';
  return (int)n;
}

EXTERN_C BOOL WINAPI DrawIcon(HDC hDC, int X, int Y, HICON hIcon) {
  const auto* icon = reinterpret_cast<const velk::res::Icon*>(hIcon);
  if (!hDC || !icon) return FALSE;
  for (int y = 0; y < icon->size; ++y)
    for (int x = 0; x < icon->size; ++x) {
      DWORD p = icon->pixels[(size_t)(y * icon->size + x)];
      if (p >> 24) SetPixel(hDC, X + x, Y + y, RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
    }
  return TRUE;
}

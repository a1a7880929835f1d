// Property pages in the platform's frame, driven as a user would: the
// filter's own pages (from ISpecifyPropertyPages) opened modally, with the
// open frame handed to a function, and edits retyped. Header-only; link
// velk_ui_testing.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "commctrl.h"
#include "olectl.h"
#include "velk_comptr.h"
#include "velk_ui_driver.h"
#include "windows.h"

namespace velktest {

inline constexpr int kFrameApplyId = 0x3021;

// The pages `object` names, in its order (empty when it names none).
inline std::vector<CLSID> PagesOf(IUnknown* object) {
  std::vector<CLSID> out;
  CComPtr<ISpecifyPropertyPages> specify;
  CAUUID pages{};
  if (!object || FAILED(object->QueryInterface(IID_PPV_ARGS(&specify))) || FAILED(specify->GetPages(&pages)))
    return out;
  out.assign(pages.pElems, pages.pElems + pages.cElems);
  CoTaskMemFree(pages.pElems);
  return out;
}

// Opens the frame on `object` with its pages; `act` gets the open frame and
// ends it (OK, Cancel or Escape). Returns the frame's result; `calls` counts
// the frames the hook saw.
inline HRESULT OpenPages(IUnknown* object, const std::function<void(HWND)>& act, int* calls = nullptr,
                         const char16_t* caption = u"Filter") {
  std::vector<CLSID> pages = PagesOf(object);
  if (pages.empty()) return E_NOINTERFACE;
  velk::uitest::ModalHook hook(act);
  IUnknown* objects[1] = {object};
  HRESULT hr =
      OleCreatePropertyFrame(nullptr, 0, 0, caption, 1, objects, ULONG(pages.size()), pages.data(), 0, 0, nullptr);
  if (calls) *calls = hook.Calls();
  return hr;
}

// Opens the frame on `object`, runs `act` on it, then presses `end` (OK
// by default); expects one frame opened and closed well.
inline void DrivePages(IUnknown* object, const std::function<void(HWND)>& act, int end = IDOK) {
  int calls = 0;
  EXPECT_EQ(OpenPages(object, [&](HWND frame) {
    act(frame);
    EXPECT_TRUE(velk::uitest::Click(velk::uitest::FindControl(frame, end)));
  }, &calls), S_OK);
  EXPECT_EQ(calls, 1);
}

// Replaces the text of an edit (or a combo box's field) as a user: focus,
// select all, type.
inline bool Retype(HWND edit, const std::u16string& text) {
  namespace ui = velk::uitest;
  if (!edit || (GetFocus() != edit && !ui::Click(edit))) return false;
  if (ui::ClassOf(edit) == u"ComboBox") {
    // The field of a drop-down combo box: its list closed, backspaces, then
    // the text.
    if (SendMessageW(edit, CB_GETDROPPEDSTATE, 0, 0)) ui::Key(VK_ESCAPE);
    return ui::Type(edit, std::u16string(ui::Text(edit).size(), u'\b') + text);
  }
  ui::Key(VK_END);
  ui::Key(VK_HOME, true);
  ui::Key(VK_DELETE);
  return text.empty() || ui::Type(edit, text);
}

// Chooses the item with this text in a combo or list box.
inline bool PickText(HWND box, const std::u16string& text) {
  std::vector<std::u16string> items = velk::uitest::Items(box);
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == text) return velk::uitest::Pick(box, int(i));
  return false;
}

// The frame's tab titles, one per page.
inline std::vector<std::u16string> PageTitles(HWND frame) {
  std::vector<std::u16string> out;
  HWND tab = FindWindowExW(frame, nullptr, WC_TABCONTROLW, nullptr);
  int n = tab ? (int)SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0) : 0;
  for (int i = 0; i < n; ++i) {
    TCITEMW item{};
    WCHAR title[128] = {};
    item.mask = TCIF_TEXT;
    item.pszText = title;
    item.cchTextMax = 128;
    SendMessageW(tab, TCM_GETITEMW, (WPARAM)i, (LPARAM)&item);
    out.emplace_back(title);
  }
  return out;
}

inline HWND Ctl(HWND frame, int id) { return velk::uitest::FindControl(frame, id); }
inline bool Press(HWND frame, int id) { return velk::uitest::Click(velk::uitest::FindControl(frame, id)); }

}  // namespace velktest

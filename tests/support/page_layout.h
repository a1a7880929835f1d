// A page's controls checked against its dialog template: class, text and
// place in dialog units, mapped through the page's own font. Header-only;
// link velk_ui_testing.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "page_frame.h"

namespace velktest {

struct ControlSpec {
  int id;
  const char16_t* cls;
  const char16_t* text;  // null: not checked
  RECT dlu;              // x, y, width, height
};

// Shows page `index` of the open frame with a click on its tab.
inline bool ShowTab(HWND frame, int index) {
  HWND tab = FindWindowExW(frame, nullptr, WC_TABCONTROLW, nullptr);
  RECT r{};
  if (!tab || !SendMessageW(tab, TCM_GETITEMRECT, (WPARAM)index, (LPARAM)&r)) return false;
  return velk::uitest::Click(tab, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

// DrivePages on page `tab` of the frame (0: the first, shown at opening).
inline void WithPages(IUnknown* object, const std::function<void(HWND)>& act, int tab = 0) {
  DrivePages(object, [&](HWND frame) {
    EXPECT_TRUE(tab == 0 || ShowTab(frame, tab));
    act(frame);
  });
}

// The page that holds control `id` in the open frame.
inline HWND PageOf(HWND frame, int id) { return GetParent(Ctl(frame, id)); }

inline void ExpectLayout(HWND frame, const std::vector<ControlSpec>& controls) {
  namespace ui = velk::uitest;
  ASSERT_FALSE(controls.empty());
  HWND page = PageOf(frame, controls[0].id);
  ASSERT_NE(page, nullptr);
  for (const ControlSpec& c : controls) {
    SCOPED_TRACE(c.id);
    HWND h = Ctl(frame, c.id);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ui::ClassOf(h), c.cls);
    if (c.text) {
      EXPECT_EQ(ui::Text(h), c.text);
    }
    RECT want{c.dlu.left, c.dlu.top, c.dlu.left + c.dlu.right, c.dlu.top + c.dlu.bottom};
    MapDialogRect(page, &want);
    RECT got = ui::Rect(h);
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.right, want.right);
    EXPECT_EQ(got.bottom, want.bottom);
  }
}

// The page's client area is the template's size.
inline void ExpectPageSize(HWND frame, int id, int width_dlu, int height_dlu) {
  HWND page = PageOf(frame, id);
  ASSERT_NE(page, nullptr);
  RECT whole{0, 0, width_dlu, height_dlu}, client;
  MapDialogRect(page, &whole);
  GetClientRect(page, &client);
  EXPECT_EQ(client.right, whole.right);
  EXPECT_EQ(client.bottom, whole.bottom);
}

}  // namespace velktest

// A plain top-level window for tests that hand a renderer or a library an
// owner; destroyed with the object.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "windows.h"

namespace velktest {

class OwnerWindow {
 public:
  OwnerWindow() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpszClassName = kClass;
    RegisterClassExW(&wc);  // already there when a binary runs several tests
    m_hwnd = CreateWindowExW(0, kClass, u"", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
  }
  ~OwnerWindow() {
    if (m_hwnd) DestroyWindow(m_hwnd);
  }
  OwnerWindow(const OwnerWindow&) = delete;
  OwnerWindow& operator=(const OwnerWindow&) = delete;

  HWND get() const { return m_hwnd; }
  // The handle as "0x<lower-case hex>".
  std::string hex() const {
    char s[32];
    snprintf(s, sizeof s, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(m_hwnd)));
    return s;
  }

 private:
  static constexpr const char16_t* kClass = u"VelkTestOwner";
  HWND m_hwnd = nullptr;
};

}  // namespace velktest

// Profile text as the Windows Media runtime loads it (LoadProfileByData):
// the input is UTF-16LE text. A profile that loads saves to text that loads
// again and saves the same.
#include <cstdlib>
#include <cstring>
#include <string>

#include "wmsdk.h"

namespace {

std::u16string save(IWMProfileManager* m, IWMProfile* p) {
  DWORD n = 0;
  if (FAILED(m->SaveProfile(p, nullptr, &n)) || n == 0) abort();
  std::u16string s(n, u'\0');
  if (FAILED(m->SaveProfile(p, s.data(), &n))) abort();
  s.resize(n - 1);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IWMProfileManager* manager = [] {
    IWMProfileManager* m = nullptr;
    if (FAILED(WMCreateProfileManager(&m))) abort();
    return m;
  }();
  std::u16string text(size / 2, u'\0');
  if (!text.empty()) memcpy(text.data(), data, text.size() * 2);
  IWMProfile* p = nullptr;
  if (SUCCEEDED(manager->LoadProfileByData(text.c_str(), &p))) {
    std::u16string once = save(manager, p);
    p->Release();
    IWMProfile* again = nullptr;
    if (FAILED(manager->LoadProfileByData(once.c_str(), &again))) abort();
    if (save(manager, again) != once) abort();
    again->Release();
  }
  return 0;
}

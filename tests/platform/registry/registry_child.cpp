// Reads or writes HKEY_CURRENT_USER for the multi-process registry tests:
//   registry_child set    <subkey> <name> <dword>
//   registry_child expect <subkey> <name> <dword>     exit 0 when it matches
//   registry_child fill   <subkey> <prefix> <count>   values <prefix><i> = i, a subkey
//                                                     <prefix>k<i> for every fifth, and each
//                                                     time a 1 KiB value <prefix>blob
//   registry_child delete <subkey> - 0                the key and all below it
#include <cstdlib>
#include <cstring>
#include <string>

#include "windows.h"

namespace {

std::u16string widen(const char* s) {
  std::u16string out;
  for (; *s; ++s) out += char16_t(static_cast<unsigned char>(*s));
  return out;
}

DWORD number(const char* s) { return DWORD(strtoul(s, nullptr, 10)); }

int fill(const std::u16string& key, const std::u16string& prefix, DWORD count) {
  for (DWORD i = 0; i < count; ++i) {
    std::u16string name = prefix + widen(std::to_string(i).c_str());
    if (RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_DWORD, &i, sizeof i) != ERROR_SUCCESS)
      return 1;
    // Large rewrites make the writers fold the file while the others write.
    std::string blob(1024, char('a' + i % 26));
    std::u16string blob_name = prefix + u"blob";
    if (RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), blob_name.c_str(), REG_BINARY, blob.data(), DWORD(blob.size())) !=
        ERROR_SUCCESS)
      return 1;
    if (i % 5 == 0) {
      std::u16string sub = key + u"\\" + prefix + u"k" + widen(std::to_string(i).c_str());
      HKEY h = nullptr;
      if (RegCreateKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
          ERROR_SUCCESS)
        return 1;
      RegCloseKey(h);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  std::u16string key = widen(argv[2]), name = widen(argv[3]);
  DWORD n = number(argv[4]);
  if (!strcmp(argv[1], "set"))
    return RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_DWORD, &n, sizeof n) == ERROR_SUCCESS ? 0
                                                                                                                 : 1;
  if (!strcmp(argv[1], "expect")) {
    DWORD v = 0, size = sizeof v;
    LSTATUS s = RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &v, &size);
    return s == ERROR_SUCCESS && v == n ? 0 : 1;
  }
  if (!strcmp(argv[1], "fill")) return fill(key, name, n);
  if (!strcmp(argv[1], "delete")) return RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()) == ERROR_SUCCESS ? 0 : 1;
  return 2;
}

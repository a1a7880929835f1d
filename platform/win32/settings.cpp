// Platform settings: "$VELK_ROOT/platform.ini", read through the profile
// cache so a changed file is seen on the next call.
#include "core/settings.h"

#include <cctype>

#include "core/root.h"
#include "core/text.h"
#include "win32/profile.h"

namespace velk {
namespace {

// A null section or key, a file that does not load, a missing entry and an exception all come back
// as plain false, so the callers have one case in which to use their default.
bool lookup(const char* section, const char* key, std::u16string& value) {
  if (!section || !key) return false;
  try {
    std::shared_ptr<const profile::IniFile> ini = profile::load(runtime_root() + "/platform.ini");
    return ini && ini->find(to_utf16(section), to_utf16(key), value);
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string platform_setting(const char* section, const char* key, const char* def) {
  std::u16string v;
  if (lookup(section, key, v)) return to_utf8(v);
  return def ? def : "";
}

int64_t platform_setting_int(const char* section, const char* key, int64_t def) {
  std::u16string v;
  // An entry that is present but empty counts as unset here, whereas platform_setting returns it
  // as an empty string.
  if (!lookup(section, key, v) || v.empty()) return def;
  return profile::parse_int(v);
}

std::vector<std::string> platform_setting_list(const char* section, const char* key) {
  std::vector<std::string> items;
  std::string list = platform_setting(section, key, "");
  for (char& c : list) c = char(toupper((unsigned char)c));
  size_t pos = 0;
  // With "a, b," the last pass starts at pos == size, finds an empty item and drops it, leaving
  // "A" and "B".
  while (pos <= list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(pos, end - pos);
    item.erase(0, item.find_first_not_of(" \t"));
    // For an all-blank item npos + 1 wraps to 0, so this erase is still valid.
    item.erase(item.find_last_not_of(" \t") + 1);
    if (!item.empty()) items.push_back(item);
    pos = end + 1;
  }
  return items;
}

}  // namespace velk

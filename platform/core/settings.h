// Platform settings that tests steer: "$VELK_ROOT/platform.ini", a
// private-profile file (for example [Volumes] C=FAT32, [DiskFree] C=1048576,
// [Windows] Version=6.1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velk {

std::string platform_setting(const char* section, const char* key, const char* def);
int64_t platform_setting_int(const char* section, const char* key, int64_t def);
// The items of a comma-separated setting, blanks around them dropped and
// upper-cased (for case-blind matching); empty items left out.
std::vector<std::string> platform_setting_list(const char* section, const char* key);

}  // namespace velk

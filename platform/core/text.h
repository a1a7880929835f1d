// UTF-16 <-> UTF-8 conversion for the platform's own use.
#pragma once

#include <string>
#include <string_view>

#include "minwindef.h"

namespace velk {

size_t u16len(const char16_t* s);
// Invalid sequences become U+FFFD; a null pointer gives an empty string.
std::string to_utf8(const char16_t* s);
std::string to_utf8(std::u16string_view s);
std::u16string to_utf16(std::string_view s);
std::u16string to_utf16(const char* s);
// ASCII-only case folding, as the registry and profile files compare names.
char16_t fold(char16_t c);
bool iequals(std::u16string_view a, std::u16string_view b);
std::u16string lower(std::u16string_view s);
// The same for narrow text, and narrow text without surrounding blanks.
bool iequals_ascii(std::string_view a, std::string_view b);
std::string trim_ascii(std::string_view s);

}  // namespace velk

/*
 * Builds the message for an unregistered class by locating the modules folder relative to a loaded
 * module and quoting it so that the command can be pasted into a shell.
 */
#include "velk_class_registration.h"

namespace velk {

namespace {

bool IsFolder(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A path with spaces or quotes is quoted for a POSIX shell.
std::u16string ShellWord(const std::u16string& s) {
  if (!s.empty() && s.find_first_of(u" \t'\"\\$`!*?[]()&;|<>") == std::u16string::npos) return s;
  std::u16string out = u"'";
  for (char16_t c : s) {
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    if (c == u'\'') out += u"'\\''";
    else out += c;
  }
  return out + u"'";
}

}  // namespace

std::u16string ModulesFolder(HMODULE self) {
  WCHAR path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
  // A result of MAX_PATH means the path was cut off, so it is treated like a failure.
  if (n == 0 || n >= MAX_PATH) return u".";
  std::u16string folder(path, n);
  const size_t slash = folder.find_last_of(u"/\\");
  folder = slash == std::u16string::npos ? std::u16string(u".") : folder.substr(0, slash);
  const std::u16string installed = folder + u"/velk/modules";
  return IsFolder(installed) ? installed : folder;
}

std::u16string ClassNotRegisteredText(REFCLSID clsid, HMODULE self) {
  // A GUID in text form takes 38 characters and a terminator, so 40 is enough.
  WCHAR id[40] = {};
  if (!StringFromGUID2(clsid, id, 40)) id[0] = 0;
  return u"class " + std::u16string(id) +
         u" is not registered; register the SDK's filter modules with: velk-regsvr --all " +
         ShellWord(ModulesFolder(self));
}

}  // namespace velk

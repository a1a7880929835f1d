// What the demos share: UTF-16 names for the libraries' paths and where a
// file on drive C: of the runtime root lies on disk.
#pragma once

#include <cstdlib>
#include <string>

namespace velkdemo {

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline std::string Narrow(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out.push_back(*s < 128 ? char(*s) : '?');
  return out;
}

inline std::string RootFolder() {
  if (const char* root = getenv("VELK_ROOT")) return root;
  const char* home = getenv("HOME");
  return std::string(home ? home : ".") + "/.local/share/velk";
}

// "C:\a\b.mp4" is <root>/c/a/b.mp4.
inline std::string OnDisk(const std::string& windowsPath) {
  std::string out = RootFolder() + "/c/";
  for (size_t i = 3; i < windowsPath.size(); ++i) out.push_back(windowsPath[i] == '\\' ? '/' : windowsPath[i]);
  return out;
}

}  // namespace velkdemo

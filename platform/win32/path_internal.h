// Character-level path helpers shared by the shell path calls and the C
// runtime's path splitting, for narrow (UTF-8) and wide text alike.
#pragma once

#include <cstddef>
#include <string>

namespace velk::paths {

template <class C>
bool is_sep(C c) {
  return c == C('\\') || c == C('/');
}

template <class C>
size_t length(const C* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

template <class C>
bool has_drive(const C* s) {
  C c = C(s[0] | 0x20);
  return c >= C('a') && c <= C('z') && s[1] == C(':');
}

// The separator to add to `s`: the last one it uses, else "\".
template <class C>
C sep_of(const std::basic_string<C>& s) {
  for (size_t i = s.size(); i-- > 0;)
    if (is_sep(s[i])) return s[i];
  return C('\\');
}

}  // namespace velk::paths

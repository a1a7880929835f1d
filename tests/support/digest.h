// MD5 of bytes in lower-case hex, for tests that pin what a writer puts out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velktest {

std::string md5_hex(const void* data, size_t size);
inline std::string md5_hex(const std::string& bytes) { return md5_hex(bytes.data(), bytes.size()); }
template <typename T>
std::string md5_hex(const std::vector<T>& v) {
  return md5_hex(v.data(), v.size() * sizeof(T));
}

}  // namespace velktest

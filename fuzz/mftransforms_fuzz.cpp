// The Media Foundation stand-in's installed-transform list: any bytes read
// as far as they are sound, every kept entry with a class id.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mf_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<velk::mf::TransformEntry> list;
  std::string error;
  const bool sound =
      velk::mf::ParseTransformList(std::string_view(reinterpret_cast<const char*>(data), size), &list, &error);
  if (!sound && error.empty()) __builtin_trap();
  for (const velk::mf::TransformEntry& e : list)
    if (e.clsid == GUID{}) __builtin_trap();
  return 0;
}

// The list of installed transforms (format: velk_mfruntime.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "guiddef.h"

namespace velk::mf {

struct TransformEntry {
  GUID clsid{};
  GUID category{};
  GUID output{};
  bool async = false;
  bool refuseInput = false;
  bool refuseOutput = false;
  bool failOutput = false;
  uint32_t filler = 0;
};

// The transforms of `text` up to its first unsound line; false when the
// text is damaged (the entries read so far stay in `out`).
bool ParseTransformList(std::string_view text, std::vector<TransformEntry>* out, std::string* error = nullptr);
// The installed list: the runtime root's file, or the default.
std::vector<TransformEntry> InstalledTransforms();
TransformEntry DefaultH264Encoder();

}  // namespace velk::mf

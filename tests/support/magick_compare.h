// ImageMagick's count of pixels that differ between two picture files
// (alpha left out); -1 when compare could not read them. Header-only.
#pragma once

#include <cctype>
#include <string>

#include "testing.h"

namespace velktest {

inline long PixelDifferences(const std::string& a, const std::string& b) {
  const std::string out =
      run_capture("compare -alpha off -metric AE '" + a + "' '" + b + "' null: 2>&1 ; echo \" rc=$?\"");
  if (out.find("rc=2") != std::string::npos || out.empty() || !isdigit((unsigned char)out[0])) return -1;
  return std::stol(out);
}

}  // namespace velktest

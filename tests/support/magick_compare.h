// ImageMagick's count of pixels that differ between two picture files
// (alpha left out); -1 when compare could not read them. Also: R,G,B,A rows
// written as a PNG, and a rectangle of an X screen (xwd) as a PNG.
// Header-only.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "testing.h"

namespace velktest {

inline long PixelDifferences(const std::string& a, const std::string& b) {
  const std::string out =
      run_capture("compare -alpha off -metric AE '" + a + "' '" + b + "' null: 2>&1 ; echo \" rc=$?\"");
  if (out.find("rc=2") != std::string::npos || out.empty() || !isdigit((unsigned char)out[0])) return -1;
  return std::stol(out);
}

// `rgba` (w x h R,G,B,A rows) as `png` without alpha; false on failure.
inline bool RgbaToPng(const std::vector<uint8_t>& rgba, int w, int h, const std::string& png) {
  const std::string raw = png + ".rgba", size = std::to_string(w) + "x" + std::to_string(h);
  write_file(raw, std::string(rgba.begin(), rgba.end()));
  return run_program("/bin/sh", {"-c", "convert -size " + size + " -depth 8 'rgba:" + raw + "' -alpha off 'PNG24:" +
                                           png + "'"}) == 0;
}

// The w x h rectangle at (x, y) of X display `display` as `png`.
inline bool ScreenToPng(const std::string& display, int x, int y, int w, int h, const std::string& png) {
  const std::string crop = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                           std::to_string(y);
  return run_program("/bin/sh", {"-c", "xwd -root -silent -display " + display + " | convert xwd:- -crop " + crop +
                                           " +repage 'PNG24:" + png + "'"}) == 0;
}

}  // namespace velktest

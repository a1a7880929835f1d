// The engine tests' streams (made once per test binary with ffmpeg) and
// their references: libmpeg2's own decode by mpeg2dec and ffprobe's
// picture types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine_driver.h"

namespace mpegtest {

struct Fixture {
  std::string path;
  std::vector<uint8_t> bytes;
  int width = 0;
  int height = 0;
  int chroma = 1;  // 1 4:2:0, 2 4:2:2
};

const Fixture& Mpeg1Sif();        // mpeg1video 352x288, 250 pictures, B pictures
const Fixture& Mpeg2Interlaced();  // mpeg2video 720x576 interlaced, top field first, 250 pictures
const Fixture& Mpeg2Chroma422();   // mpeg2video 720x576 4:2:2, 50 pictures

// mpeg2dec -o pgmpipe: each picture's planes (Y, then Cb and Cr).
struct Planar {
  std::vector<uint8_t> y, u, v;
};
const std::vector<Planar>& Mpeg2decPictures(const Fixture& f);

// ffprobe's picture types in display order ('I', 'P', 'B').
std::string ProbeTypes(const Fixture& f);

// The pictures of a whole run of the driver over a fixture.
void RunAll(EngineDriver& d, const Fixture& f);

// YV12 / YUY2 renders split into planes.
Planar FromYv12(const std::vector<uint8_t>& img, int w, int h);
Planar FromYuy2(const std::vector<uint8_t>& img, int w, int h);

// PSNR of two byte arrays (99 when equal).
double Psnr(const uint8_t* a, const uint8_t* b, size_t n);

}  // namespace mpegtest

// MPEG audio layer I and II frames written from chosen or random
// allocations, scale factors and sample codes (ISO/IEC 11172-3, and
// 13818-3 for ID 0), for decoders to read back against mpg123 and ffmpeg.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace velktest {

struct MpaFrame {
  int layer = 2;  // 1 or 2
  int id = 1;     // 0: lower sampling frequencies
  int bitrate_index = 8;
  int sampling_index = 1;
  int padding = 0;
  int mode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  int mode_extension = 0;
  bool crc = false;
  int allocation[2][32] = {};
  int scfsi[2][32] = {};     // layer II
  int scale[2][3][32] = {};  // [channel][part][subband]; layer I uses part 0
  // [channel][sample][subband]: layer I 12 samples, layer II 36 (granule × 3
  // + i); layer II grouped allocations take one code per three samples, in
  // sample 3 × granule. Above the joint-stereo bound channel 0's are written.
  uint32_t codes[2][36][32] = {};
};

int MpaChannels(const MpaFrame& f);
// Bytes of the frame, the padding slot included.
int MpaFrameBytes(const MpaFrame& f);
// Subbands coded: 32 for layer I, the allocation table's limit for layer II.
int MpaSubbands(const MpaFrame& f);
// First subband coded for both channels at once.
int MpaBound(const MpaFrame& f);
// Width of the allocation field of subband `sb`.
int MpaAllocationBits(const MpaFrame& f, int sb);
// Quantiser steps of an allocation (0: none); layer II 3, 5 and 9 are grouped.
int MpaSteps(const MpaFrame& f, int sb, int allocation);
// Bits the frame's header, CRC and content take.
int MpaFrameBits(const MpaFrame& f);

// The frame's bytes (a CRC computed when `crc` is set); empty when the
// content does not fit.
std::vector<uint8_t> WriteMpaFrame(const MpaFrame& f);

// Random allocations, selections, scale factors (from `min_scale` to 62) and
// codes, made to fit the frame.
void RandomMpaContent(MpaFrame* f, std::mt19937* rng, int min_scale = 4);

}  // namespace velktest

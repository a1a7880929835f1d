// Streams for the audio decoder core's tests, made once per test binary,
// and the core driven over a whole stream the way the filter drives it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mpa_frame_writer.h"

namespace adectest {

using Bytes = std::vector<uint8_t>;

std::string FixtureFolder();
Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);

// An ffmpeg encode of a two-tone signal (`seconds` long) with the output
// options `args` (codec, rate, channels, bit rate, format); its path.
std::string FfmpegStream(const std::string& name, const std::string& args, double seconds = 1.0);
// A twolame encode of the same signal (48 kHz unless `rate` says otherwise,
// stereo unless `channels` is 1) with `options`; its path.
std::string TwolameStream(const std::string& name, const std::string& options, int rate = 48000, int channels = 2);
// Frames from the writer, one per element, written to a file; its path.
std::string WriterStream(const std::string& name, const std::vector<velktest::MpaFrame>& frames);
// `count` frames like `shape` with random content (seeded by `seed`).
std::vector<velktest::MpaFrame> RandomFrames(const velktest::MpaFrame& shape, int count, unsigned seed);

// Interleaved 16-bit stereo PCM.
using Pcm = std::vector<int16_t>;
// mpg123 -s (with --stereo for mono streams).
Pcm Mpg123Decode(const std::string& path, bool mono);
// ffmpeg's mp1float or mp2float decoder to s16, the channel doubled for
// mono streams.
Pcm FfmpegDecode(const std::string& path, int layer, bool mono);

struct CoreDecode {
  int32_t probe_offset = -1;
  int frames = 0;
  int bad_status = 0;  // frames whose status was not 0
  int cut_short = 0;
  Pcm pcm;
};
// Probe, then frame finder and decoder frame by frame to the end, with the
// vectorised loops or without.
CoreDecode DecodeAll(const Bytes& stream, bool simd = true);

// Largest difference between two PCM runs over their common length.
int MaxDifference(const Pcm& a, const Pcm& b);

}  // namespace adectest

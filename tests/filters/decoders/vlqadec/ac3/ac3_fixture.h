// Shared pieces of the AC-3 core tests: ffmpeg-made streams, ffmpeg's float
// decode of them, a core that collects its blocks, and output layouts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "push_decoder.h"

namespace ac3test {

using Bytes = std::vector<uint8_t>;

// An ffmpeg-made AC-3 stream: `layout` an ffmpeg channel layout ("mono",
// "stereo", "5.0", "5.1", "quad"), a tone per channel at `amplitude` (of
// full scale), first tone `base` Hz, each next channel one `step` higher.
struct Stream {
  std::string layout;
  int rate = 48000;
  int kbps = 448;
  double amplitude = 0.1;
  double base = 1000, step = 500;
  std::vector<double> freqs;  // per channel, in place of base and step
  double seconds = 1.0;
  std::string extra;  // more encoder options
};
std::string StreamPath(const Stream& s);
Bytes StreamBytes(const Stream& s);
// ffmpeg's float decode, interleaved, native layout.
std::vector<float> FfmpegDecode(const std::string& path, int* channels);

// The output layout of a channel mode, slots as the filter orders them.
vlqadec::Ac3Layout OutputLayoutOf(int mode);
int ModeChannels(int mode);

// A core that keeps every block it hands out, by output slot.
class Collector : public vlqadec::PushDecoder {
 public:
  explicit Collector(const vlqadec::Ac3Layout& out);
  void OutputBlock() override;
  // Interleaved samples of the output channels.
  std::vector<double> Interleaved() const;

  int channels = 0;
  std::vector<std::vector<double>> slots;  // per output slot
  std::vector<int> frame_blocks;           // DecodedBlocks() per frame
  int blocks = 0;
  void DecodeFrame() override;
};

// Decodes a whole stream into a fresh collector.
void DecodeAll(Collector* c, const Bytes& bytes);

// Signal-to-noise ratio in dB of `ours` against `ref` for one channel of
// interleaved data, from sample `from` on.
double SnrDb(const std::vector<double>& ours, const std::vector<double>& ref, int channels, int ch, size_t from);

// The sync frames of an AC-3 stream, cut by their headers.
std::vector<Bytes> SplitFrames(const Bytes& stream);
// Rewrites crc1 and crc2 of a frame after an edit.
void FixCrcs(Bytes* frame);

}  // namespace ac3test

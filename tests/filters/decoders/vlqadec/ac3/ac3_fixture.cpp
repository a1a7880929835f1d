/*
 * Makes AC-3 streams of sine tones with ffmpeg, decodes them with both ffmpeg and the core under
 * test, and measures how closely the two agree. StreamPath writes the stream, DecodeAll pushes its
 * bytes into a Collector that gathers samples per slot, and Interleaved puts them in the order
 * SnrDb compares with the reference. SplitFrames and FixCrcs work on the raw bytes, to cut out
 * frames and make edited ones pass their checksums again.
 */
#include "ac3_fixture.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "crc16.h"
#include "file_bytes.h"
#include "probe.h"
#include "testing.h"

namespace ac3test {

namespace {

std::string FixtureFolder() {
  const std::string folder = velktest::bin_dir() + "/../vlqadec_ac3_fixtures";
  mkdir(folder.c_str(), 0755);
  return folder;
}

// The filter's slot order for each channel mode.
const int32_t kOutputSlots[16][6] = {
    {0, 2, 6, 6, 6, 6}, {1, 6, 6, 6, 6, 6}, {0, 2, 6, 6, 6, 6}, {0, 2, 1, 6, 6, 6},
    {0, 2, 3, 6, 6, 6}, {0, 2, 1, 3, 6, 6}, {0, 2, 3, 4, 6, 6}, {0, 2, 1, 3, 4, 6},
    {0, 2, 5, 6, 6, 6}, {1, 5, 6, 6, 6, 6}, {0, 2, 5, 6, 6, 6}, {0, 2, 1, 5, 6, 6},
    {0, 2, 5, 3, 6, 6}, {0, 2, 1, 5, 3, 6}, {0, 2, 5, 3, 4, 6}, {0, 2, 1, 5, 3, 4}};
// Each value has bit s set for every slot s in the matching row above, where 6 marks an unused
// entry: mode 6 has slots 0, 2, 3 and 4, so 1 + 4 + 8 + 16 = 29. The channel counts below are the
// used entries per row, so the three tables must change together.
const int32_t kModeBits[16] = {5, 2, 5, 7, 13, 15, 29, 31, 37, 34, 37, 39, 45, 47, 61, 63};
const int kModeChannels[16] = {2, 1, 2, 3, 3, 4, 4, 5, 3, 2, 3, 4, 4, 5, 5, 6};

int LayoutChannels(const std::string& layout) {
  if (layout == "mono") return 1;
  if (layout == "stereo") return 2;
  if (layout == "quad") return 4;
  if (layout == "5.0") return 5;
  if (layout == "5.1") return 6;
  return 2;
}

}  // namespace

std::string StreamPath(const Stream& s) {
  const int n = LayoutChannels(s.layout);
  std::ostringstream expr;
  for (int c = 0; c < n; ++c) {
    if (c) expr << "|";
    // Channels beyond the end of freqs fall back to evenly spaced tones. A frequency of 0 makes
    // the channel silent, so {0, 0, 0, 60, 0, 0} in 5.1 sounds only the LFE.
    const double f = size_t(c) < s.freqs.size() ? s.freqs[size_t(c)] : s.base + c * s.step;
    if (f > 0) expr << s.amplitude << "*sin(2*PI*" << f << "*t)";
    else expr << "0*t";
  }
  char name[64];
  std::snprintf(name, sizeof name, "%s_%d_%d", s.layout.c_str(), s.rate, s.kbps);  // recipe hashed too
  std::ostringstream args;
  args << "-f lavfi -i \"aevalsrc=" << expr.str() << ":s=" << s.rate << ":c=" << s.layout << ":d=" << s.seconds
       << "\" -c:a ac3 -b:a " << s.kbps << "k " << s.extra << " -f ac3";
  return velktest::FfmpegFixture(FixtureFolder(), name, "ac3", args.str());
}

Bytes StreamBytes(const Stream& s) { return velktest::LoadFileBytes(StreamPath(s)); }

std::vector<float> FfmpegDecode(const std::string& path, int* channels) {
  const std::string out = path + ".f32";
  velktest::FfmpegOnce(out, "-c:a ac3 -i " + path + " -f f32le");
  const Bytes b = velktest::LoadFileBytes(out);
  // A failed decode leaves no bytes and so gives an empty vector, which callers can test for.
  std::vector<float> v(b.size() / 4);
  if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * 4);
  if (channels) {
    const std::string probe = velktest::run_capture(
        "ffprobe -v error -show_entries stream=channels -of csv=p=0 " + path + " 2>/dev/null");
    *channels = std::atoi(probe.c_str());
  }
  return v;
}

// Bit 3 of the mode adds the LFE: mode 7 has five channels, mode 15 six.
vlqadec::Ac3Layout OutputLayoutOf(int mode) {
  vlqadec::Ac3Layout l;
  l.mode = mode;
  l.mix = 0;
  l.channel_bits = kModeBits[mode & 15];
  for (int i = 0; i < 6; ++i) l.slot_map[i] = kOutputSlots[mode & 15][i];
  return l;
}

int ModeChannels(int mode) { return kModeChannels[mode & 15]; }

Collector::Collector(const vlqadec::Ac3Layout& out) : PushDecoder(out), channels(ModeChannels(out.mode)) {
  slots.resize(6);
  SetFullScale(32767.0);
  Reset();
}

void Collector::OutputBlock() {
  // All six slots grow by one block whatever the mode, so they stay equally long and Interleaved
  // can take its length from the first.
  for (int s = 0; s < 6; ++s) {
    const double* p = BlockSamples(s);
    slots[size_t(s)].insert(slots[size_t(s)].end(), p, p + vlqadec::kAc3BlockSamples);
  }
  ++blocks;
}

void Collector::DecodeFrame() {
  PushDecoder::DecodeFrame();
  // Read after the base class has decoded, giving one block count per frame.
  frame_blocks.push_back(DecodedBlocks());
}

std::vector<double> Collector::Interleaved() const {
  const size_t n = slots[0].size();
  std::vector<double> v(n * size_t(channels));
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < channels; ++c) v[i * size_t(channels) + size_t(c)] = slots[size_t(c)][i];
  return v;
}

void DecodeAll(Collector* c, const Bytes& bytes) { c->PushBytes(bytes.data(), bytes.size()); }

// Here from counts samples per channel, not array entries; the tests pass 1536 to skip the first
// frame. An error energy a millionth of the signal's gives 60 dB.
double SnrDb(const std::vector<double>& ours, const std::vector<double>& ref, int channels, int ch, size_t from) {
  double sig = 0, err = 0;
  const size_t frames = std::min(ours.size(), ref.size()) / size_t(channels);
  for (size_t i = from; i < frames; ++i) {
    const double r = ref[i * size_t(channels) + size_t(ch)], o = ours[i * size_t(channels) + size_t(ch)];
    sig += r * r;
    err += (o - r) * (o - r);
  }
  // No error at all, as with an exact match or an empty range, would divide by zero, so a fixed
  // high value is returned.
  if (err == 0) return 200;
  return 10 * std::log10(sig / err);
}

std::vector<Bytes> SplitFrames(const Bytes& stream) {
  std::vector<Bytes> frames;
  size_t pos = 0;
  while (pos + 7 <= stream.size()) {
    if (stream[pos] != 0x0B || stream[pos + 1] != 0x77) {
      ++pos;
      continue;
    }
    static const int kKbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
    const int code = stream[pos + 4] & 0x3F, fscod = stream[pos + 4] >> 6;
    // Code 37 is the last that fits the table (37 / 2 = 18). Other values mean a chance sync
    // pattern, so the search moves on one byte.
    if (code > 37 || fscod == 3) {
      ++pos;
      continue;
    }
    const int kbps = kKbps[code / 2];
    // At 48 kHz, 448 kbps gives 1792 bytes. At 44.1 kHz the size is not whole, so 384 kbps gives
    // 835 words, 1670 bytes, and an odd code adds one word.
    const size_t size = fscod == 0 ? size_t(4 * kbps) : fscod == 2 ? size_t(6 * kbps) : size_t(2 * (320 * kbps / 147 + (code & 1)));
    if (pos + size > stream.size()) break;
    frames.emplace_back(stream.begin() + long(pos), stream.begin() + long(pos + size));
    pos += size;
  }
  return frames;
}

void FixCrcs(Bytes* frame) {
  Bytes& f = *frame;
  const size_t words = f.size() / 2;
  // The first checksum covers about five eighths of the frame: 896 words give 448 + 112 = 560
  // words, 1120 bytes.
  const size_t first = ((words >> 1) + (words >> 3)) * 2;
  // crc1 makes bytes 2 .. first check to 0: solve the 16 linear equations.
  auto crc_with = [&](uint16_t v) {
    f[2] = uint8_t(v >> 8);
    f[3] = uint8_t(v);
    return vlqadec::Crc16(f.data() + 2, first - 2);
  };
  // The CRC is linear over XOR, so trying 0 and then each single bit shows what every bit of v
  // contributes. Each trial overwrites bytes 2 and 3 of the frame.
  const uint16_t base = crc_with(0);
  uint16_t col[16];
  for (int i = 0; i < 16; ++i) col[i] = uint16_t(crc_with(uint16_t(1u << i)) ^ base);
  // Gaussian elimination over GF(2): find v with sum of col[i] for bits of v = base.
  uint32_t rows[16];  // row r: bit i = bit r of col[i]; bit 16 = bit r of base
  for (int r = 0; r < 16; ++r) {
    rows[r] = ((base >> r) & 1u) << 16;
    for (int i = 0; i < 16; ++i) rows[r] |= ((col[i] >> r) & 1u) << i;
  }
  int where[16];
  for (int i = 0, r = 0; i < 16; ++i) {
    where[i] = -1;
    int p = r;
    while (p < 16 && !((rows[p] >> i) & 1)) ++p;
    // Without a pivot the bit is free and stays 0 in the solution.
    if (p == 16) continue;
    std::swap(rows[p], rows[r]);
    // Clearing the column in all other rows, not just those below, lets the solution be read off
    // without back substitution.
    for (int q = 0; q < 16; ++q)
      if (q != r && ((rows[q] >> i) & 1)) rows[q] ^= rows[r];
    where[i] = r++;
  }
  uint16_t v = 0;
  for (int i = 0; i < 16; ++i)
    if (where[i] >= 0 && ((rows[where[i]] >> 16) & 1)) v = uint16_t(v | (1u << i));
  // The trials left another value in the frame, so the solution must be written last.
  crc_with(v);
  const uint16_t crc2 = vlqadec::Crc16(f.data() + first, f.size() - first - 2);
  f[f.size() - 2] = uint8_t(crc2 >> 8);
  f[f.size() - 1] = uint8_t(crc2);
}

}  // namespace ac3test

#include "mpa_frame_writer.h"

namespace velktest {

namespace {

// kbit/s by layer (I, II) and index, MPEG-1 then lower sampling frequencies.
constexpr int kKbps[2][2][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
constexpr int kRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};

// Layer II tables as one entry per subband: allocation bits and a row of
// quantiser steps.
constexpr int kRowA[16] = {0, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535};
constexpr int kRowB[16] = {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535};
constexpr int kRowC[8] = {0, 3, 5, 7, 9, 15, 31, 65535};
constexpr int kRowD[4] = {0, 3, 5, 65535};
constexpr int kRowE[16] = {0, 3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767};
constexpr int kRowF[8] = {0, 3, 5, 9, 15, 31, 63, 127};
constexpr int kRowG[16] = {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383};
constexpr int kRowH[4] = {0, 3, 5, 9};

// `steps` is indexed by the allocation value and has 1 << bits entries, so whatever the field can
// hold stays inside the row.
struct Band {
  int bits;
  const int* steps;
};

// Table 0..3: 11172-3 B.2a..B.2d; 4: 13818-3.
Band TableBand(int table, int sb) {
  switch (table) {
    case 0:
    case 1:
      if (sb < 3) return {4, kRowA};
      if (sb < 11) return {4, kRowB};
      if (sb < 23) return {3, kRowC};
      return {2, kRowD};
    case 2:
    case 3:
      return sb < 2 ? Band{4, kRowE} : Band{3, kRowF};
    default:
      if (sb < 4) return {4, kRowG};
      if (sb < 11) return {3, kRowF};
      return {2, kRowH};
  }
}

constexpr int kLimits[5] = {27, 30, 8, 12, 30};

// Index 15 wraps to the 0 kbit/s entry; WriteMpaFrame then finds no room and returns empty.
int Kbps(const MpaFrame& f) { return kKbps[f.id ? 0 : 1][f.layer - 1][f.bitrate_index % 15]; }
int Rate(const MpaFrame& f) { return kRates[f.id ? 0 : 1][f.sampling_index % 3]; }

// The choice goes by kbit/s per channel. The default frame has 128 / 2 = 64 at 48000 Hz, so table
// 0 with 27 subbands; 192 in stereo at 44100 Hz gives 96, so table 1 with 30.
int Table(const MpaFrame& f) {
  if (!f.id) return 4;
  const int a = Kbps(f) / MpaChannels(f);
  const int rate = Rate(f);
  if (a >= 56 && (rate == 48000 || a <= 80)) return 0;
  if (rate != 48000 && a >= 96) return 1;
  return rate == 32000 ? 3 : 2;
}

bool Grouped(int steps) { return steps == 3 || steps == 5 || steps == 9; }

// A grouped code holds three samples: 3 steps make 27 combinations in 5 bits, 5 make 125 in 7, and
// 9 make 729 in 10. Otherwise it is the width of one sample, such as 3 bits for 7 steps.
int CodeBits(int steps) {
  if (steps == 3) return 5;
  if (steps == 5) return 7;
  if (steps == 9) return 10;
  int bits = 0;
  while ((1 << bits) <= steps) ++bits;
  return bits;
}

class Bits {
 public:
  // Most significant bit first; bits of `value` above the lowest n are dropped.
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) m_bits.push_back(uint8_t((value >> i) & 1));
  }
  size_t Size() const { return m_bits.size(); }
  const std::vector<uint8_t>& Get() const { return m_bits; }

 private:
  std::vector<uint8_t> m_bits;
};

// Writes the content, and in `protected_bits` the bits the CRC covers
// after the header (allocation, and layer II selections).
void WriteContent(const MpaFrame& f, Bits* b, size_t* protected_end) {
  const int ch_count = MpaChannels(f);
  const int limit = MpaSubbands(f);
  const int bound = MpaBound(f);
  // From the bound up both channels share channel 0's allocation, so channel 1's own entry is not
  // read there.
  auto alloc = [&](int ch, int sb) { return f.allocation[sb >= bound ? 0 : ch][sb]; };
  for (int sb = 0; sb < limit; ++sb)
    for (int ch = 0; ch < (sb < bound ? ch_count : 1); ++ch) b->Put(uint32_t(f.allocation[ch][sb]), MpaAllocationBits(f, sb));
  if (f.layer == 2) {
    for (int sb = 0; sb < limit; ++sb)
      for (int ch = 0; ch < ch_count; ++ch)
        if (alloc(ch, sb)) b->Put(uint32_t(f.scfsi[ch][sb]), 2);
  }
  *protected_end = b->Size();
  // Scale factors go out for each channel even above the bound, where only allocations and codes
  // are shared.
  for (int sb = 0; sb < limit; ++sb) {
    for (int ch = 0; ch < ch_count; ++ch) {
      if (!alloc(ch, sb)) continue;
      // The parts lie 32 entries apart, so sf[32] and sf[64] are parts 1 and 2 of the same
      // subband.
      const int* sf = &f.scale[ch][0][sb];
      if (f.layer == 1) {
        b->Put(uint32_t(sf[0]), 6);
        continue;
      }
      // The selection says which parts are sent: 0 all three, 1 the first and last, 2 the first
      // alone, 3 the first two. A decoder reuses a sent part for the missing ones.
      switch (f.scfsi[ch][sb]) {
        case 0:
          b->Put(uint32_t(sf[0]), 6), b->Put(uint32_t(sf[32]), 6), b->Put(uint32_t(sf[64]), 6);
          break;
        case 1:
          b->Put(uint32_t(sf[0]), 6), b->Put(uint32_t(sf[64]), 6);
          break;
        case 2:
          b->Put(uint32_t(sf[0]), 6);
          break;
        default:
          b->Put(uint32_t(sf[0]), 6), b->Put(uint32_t(sf[32]), 6);
          break;
      }
    }
  }
  if (f.layer == 1) {
    for (int s = 0; s < 12; ++s)
      for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < (sb < bound ? ch_count : 1); ++ch)
          if (alloc(ch, sb)) b->Put(f.codes[ch][s][sb], alloc(ch, sb) + 1);
    return;
  }
  for (int gr = 0; gr < 12; ++gr) {
    for (int sb = 0; sb < limit; ++sb) {
      for (int ch = 0; ch < (sb < bound ? ch_count : 1); ++ch) {
        const int steps = MpaSteps(f, sb, alloc(ch, sb));
        if (!steps) continue;
        if (Grouped(steps)) {
          b->Put(f.codes[ch][3 * gr][sb], CodeBits(steps));
        } else {
          for (int i = 0; i < 3; ++i) b->Put(f.codes[ch][3 * gr + i][sb], CodeBits(steps));
        }
      }
    }
  }
}

uint32_t HeaderWord(const MpaFrame& f) {
  return 0xFFFu << 20 | uint32_t(f.id) << 19 | uint32_t(4 - f.layer) << 17 | uint32_t(f.crc ? 0 : 1) << 16 |
         uint32_t(f.bitrate_index) << 12 | uint32_t(f.sampling_index) << 10 | uint32_t(f.padding) << 9 |
         uint32_t(f.mode) << 6 | uint32_t(f.mode_extension) << 4;
}

}  // namespace

int MpaChannels(const MpaFrame& f) { return f.mode == 3 ? 1 : 2; }

int MpaFrameBytes(const MpaFrame& f) {
  const int kbps = Kbps(f);
  const int rate = Rate(f);
  if (f.layer == 1) return (12000 * kbps / rate + f.padding) * 4;
  return 144000 * kbps / rate + f.padding;
}

int MpaSubbands(const MpaFrame& f) { return f.layer == 1 ? 32 : kLimits[Table(f)]; }

int MpaBound(const MpaFrame& f) {
  const int limit = MpaSubbands(f);
  if (f.mode != 1) return limit;
  // Extensions 0 to 3 give 4, 8, 12 and 16, cut to the limit: with table 2, extension 3 gives 8
  // and nothing is shared.
  const int bound = 4 * (f.mode_extension + 1);
  return bound < limit ? bound : limit;
}

int MpaAllocationBits(const MpaFrame& f, int sb) { return f.layer == 1 ? 4 : TableBand(Table(f), sb).bits; }

int MpaSteps(const MpaFrame& f, int sb, int allocation) {
  if (allocation == 0) return 0;
  if (f.layer == 1) return (2 << allocation) - 1;
  return TableBand(Table(f), sb).steps[allocation];
}

// Code values do not affect the count, only allocations and selections do, so this can be called
// before the codes are chosen.
int MpaFrameBits(const MpaFrame& f) {
  Bits b;
  size_t end = 0;
  WriteContent(f, &b, &end);
  return 32 + (f.crc ? 16 : 0) + int(b.Size());
}

std::vector<uint8_t> WriteMpaFrame(const MpaFrame& f) {
  Bits content;
  size_t protected_end = 0;
  WriteContent(f, &content, &protected_end);
  const size_t size = size_t(MpaFrameBytes(f));
  const uint32_t header = HeaderWord(f);
  if (32 + (f.crc ? 16 : 0) + content.Size() > size * 8) return {};
  Bits all;
  all.Put(header, 32);
  if (f.crc) {
    // CRC-16, polynomial 0x8005, initial value 0xFFFF, over the header's
    // last 16 bits and the protected content bits.
    uint32_t crc = 0xFFFF;
    // Takes one bit: the register shifts left, and the polynomial is applied when the bit shifted
    // out differs from the input bit.
    auto feed = [&](uint8_t bit) {
      const bool top = ((crc >> 15) & 1) != bit;
      crc = (crc << 1) & 0xFFFF;
      if (top) crc ^= 0x8005;
    };
    for (int i = 15; i >= 0; --i) feed(uint8_t((header >> i) & 1));
    for (size_t i = 0; i < protected_end; ++i) feed(content.Get()[i]);
    all.Put(crc, 16);
  }
  for (uint8_t bit : content.Get()) all.Put(bit, 1);
  // Bytes past the content stay zero, so the frame keeps the length its header implies.
  std::vector<uint8_t> out(size, 0);
  for (size_t i = 0; i < all.Size(); ++i) out[i / 8] |= uint8_t(all.Get()[i] << (7 - i % 8));
  return out;
}

void RandomMpaContent(MpaFrame* f, std::mt19937* rng, int min_scale) {
  const int ch_count = MpaChannels(*f);
  const int limit = MpaSubbands(*f);
  const int bound = MpaBound(*f);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(*rng); };
  for (int ch = 0; ch < 2; ++ch) {
    for (int sb = 0; sb < 32; ++sb) {
      f->allocation[ch][sb] = 0;
      if (sb >= limit || ch >= ch_count) continue;
      const int top = f->layer == 1 ? 14 : (1 << MpaAllocationBits(*f, sb)) - 1;
      f->allocation[ch][sb] = pick(0, 2) == 0 ? 0 : pick(1, top);
      f->scfsi[ch][sb] = pick(0, 3);
      for (int part = 0; part < 3; ++part) f->scale[ch][part][sb] = pick(min_scale, 62);
    }
  }
  // Keeps channel 1 equal to channel 0 where they share, so that the codes drawn below for both
  // channels follow the same steps.
  for (int sb = bound; sb < limit; ++sb) f->allocation[1][sb] = f->allocation[0][sb];
  // Lower allocations until the content fits.
  const int room = MpaFrameBytes(*f) * 8;
  // Lowering an allocation shortens its codes, and reaching 0 also drops its scale factors and
  // selection. The header, CRC and allocation fields do not shrink, so the frame must have room
  // for at least those.
  while (MpaFrameBits(*f) > room) {
    const int ch = pick(0, ch_count - 1);
    const int sb = pick(0, limit - 1);
    int& a = f->allocation[sb >= bound ? 0 : ch][sb];
    if (a > 0) --a;
    if (sb >= bound) f->allocation[1][sb] = f->allocation[0][sb];
  }
  // Codes come last because their range depends on the final allocations.
  for (int ch = 0; ch < ch_count; ++ch) {
    for (int sb = 0; sb < limit; ++sb) {
      const int steps = MpaSteps(*f, sb, f->allocation[ch][sb]);
      for (int s = 0; s < 36; ++s) {
        if (!steps) {
          f->codes[ch][s][sb] = 0;
        } else if (f->layer == 2 && Grouped(steps)) {
          // One value stands for three samples, so with 3 steps it runs from 0 to 26. WriteContent
          // reads just every third entry of these.
          f->codes[ch][s][sb] = uint32_t(pick(0, steps * steps * steps - 1));
        } else {
          f->codes[ch][s][sb] = uint32_t(pick(0, steps - 1));
        }
      }
    }
  }
}

}  // namespace velktest

/*
 * Unpacks AC-3 frames into frequency coefficients, one row of 256 doubles for each channel. The
 * sync check yields the frame size, the BSI parse starts the bit reader and sets the channel mode,
 * and the audio block parse then runs once per block, in stream order. Each block reads its side
 * information, rebuilds exponents, derives the mantissa sizes from them, then reads and scales
 * mantissas, and finishes with coupling and rematrixing. Whatever a block does not resend is taken
 * from the state the blocks before it left, so blocks cannot be skipped or reordered.
 */
#include "ac3_bitstream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ac3_tables.h"
#include "audio_headers.h"
#include "crc16.h"

namespace vlqadec {

using namespace ac3;

// ---- bit reader ----

void Ac3BitReader::Start(const uint8_t* frame, size_t begin, size_t end) {
  // Words are counted from the frame's first byte, not from `begin`, so a start inside a word
  // loads the whole word and drops its leading bytes. With begin 6, word 1 (bytes 4 to 7) is
  // loaded and 16 bits are discarded, leaving 16.
  frame_ = frame;
  end_bits_ = end * 8;
  words_ = (end + 3) / 4;
  word_ = begin / 4;
  failed_ = false;
  left_ = 0;
  current_ = 0;
  Load();
  const int discard = int(begin % 4) * 8;
  if (discard) {
    current_ <<= discard;
    left_ -= discard;
  }
}

void Ac3BitReader::Load() {
  // Unread bits sit at the top of current_. Bytes past the end read as zero, so a frame whose
  // length is no multiple of 4 never touches memory beyond it.
  uint32_t v = 0;
  if (word_ < words_) {
    const size_t at = word_ * 4;
    const size_t bytes = std::min<size_t>(4, end_bits_ / 8 - at);
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | (i < bytes ? frame_[at + i] : 0u);
  }
  ++word_;
  current_ = v;
  left_ = 32;
}

// A read that needs the next word.
uint32_t Ac3BitReader::ReadAcross(int n) {
  // Takes the `have` bits left, then the top `need` bits of the next word: with 3 left and 8
  // wanted, 5 come from the new word. `need` must be 1 to 32. The tests for have 0 and need 32
  // avoid shifting a 32-bit value by 32, which C++ leaves undefined.
  const int have = left_;
  uint32_t v = have ? current_ >> (32 - have) : 0;
  const int need = n - have;
  Load();
  v = uint32_t((uint64_t(v) << need) | (current_ >> (32 - need)));
  current_ = need == 32 ? 0 : current_ << need;
  left_ = 32 - need;
  return v;
}

int32_t Ac3BitReader::ReadSigned(int n) {
  // Sign extension by flipping the top bit and subtracting it: for n = 3, the bits 110 (6) become
  // 2, then -2. Needs n of at least 1.
  const uint32_t v = Read(n);
  const uint32_t sign = 1u << (n - 1);
  return int32_t((v ^ sign) - sign);
}

void Ac3BitReader::SkipBytes(size_t n) {
  for (size_t i = 0; i < n && !failed_; ++i) Read(8);
}

// ---- sync information and BSI ----

namespace {

// The reserved code 3 repeats the middle level in both tables, so any two-bit code is a valid
// index.
const double kCentreLevels[4] = {0.7071067811865476, 0.5946035575013605, 0.5, 0.5946035575013605};
const double kSurroundLevels[4] = {0.7071067811865476, 0.5, 0.0, 0.5};

int FrameBytes(int frmsizecod, int fscod) { return int(velkbits::Ac3FrameBytes(frmsizecod, fscod)); }

}  // namespace

Ac3BitstreamState::Ac3BitstreamState() = default;

int Ac3BitstreamState::FullChannels() const { return kFullChannels[acmod_]; }

int Ac3BitstreamState::ParseSyncInfo(const uint8_t* p) {
  // Needs six readable bytes. Returns the frame size in bytes, or 0 when this is no usable header;
  // the rates are stored only after every check has passed. The limit 0x60 on byte 5 admits bsid 0
  // to 11.
  if (p[0] != 0x0B || p[1] != 0x77 || p[5] >= 0x60) return 0;
  const int frmsizecod = p[4] & 0x3F, fscod = p[4] >> 6;
  if (frmsizecod > 37 || fscod == 3) return 0;
  const int bsid = p[5] >> 3;
  // A bsid of 9, 10 or 11 divides the sample rate and bit rate by 2, 4 or 8.
  const int shift = bsid <= 8 ? 0 : bsid - 8;
  const int size = FrameBytes(frmsizecod, fscod);
  if (size <= 0) return 0;
  sample_rate_ = int(velkbits::Ac3SampleRate(fscod)) >> shift;
  bit_rate_ = velkbits::Ac3Kbps(frmsizecod) * 1000 >> shift;
  return size;
}

void Ac3BitstreamState::ParseBsi(const uint8_t* frame, size_t size) {
  fscod_ = frame[4] >> 6;
  frmsizecod_ = frame[4] & 0x3F;
  bsid_ = frame[5] >> 3;
  shift_ = bsid_ <= 8 ? 0 : bsid_ - 8;
  // The fields before byte 6 are byte-aligned and taken directly above; from here on everything
  // goes through the bit reader, which ParseAudioBlock continues from where this method stops.
  reader_.Start(frame, 6, size);
  Ac3BitReader& r = reader_;
  acmod_ = int(r.Read(3));
  // A centre level is sent only for three front channels (odd modes other than 1), a surround
  // level only for modes with bit 2 set. Otherwise the earlier value stays until ResetMixLevels.
  if ((acmod_ & 1) && acmod_ != 1) centre_mix = kCentreLevels[r.Read(2)];
  if (acmod_ & 4) surround_mix = kSurroundLevels[r.Read(2)];
  dsurmod_ = 0;
  if (acmod_ == 2) dsurmod_ = int(r.Read(2));
  lfeon_ = int(r.Read(1));
  // Mode 0 is two independent mono programmes, so this group of fields comes twice.
  for (int i = 0; i < (acmod_ == 0 ? 2 : 1); ++i) {
    r.Read(5);                // dialnorm
    if (r.Read(1)) r.Read(8); // compr
    if (r.Read(1)) r.Read(8); // langcod
    if (r.Read(1)) r.Read(7); // mixlevel, roomtyp
  }
  r.Read(2);                    // copyrightb, origbs
  if (r.Read(1)) r.Read(14);    // timecod1
  if (r.Read(1)) r.Read(14);    // timecod2
  if (r.Read(1)) r.SkipBytes(r.Read(6) + 1);
  // Mode 2 means no delta allocation. Setting it here makes a "reuse" code in the frame's first
  // block mean none, rather than segments from the previous frame.
  cpl_.delta.mode = 2;
  for (Channel& c : ch_) c.delta.mode = 2;
  cpl_.dirty = true;
  for (Channel& c : ch_) c.dirty = true;
}

bool Ac3BitstreamState::CheckCrc(const uint8_t* frame, size_t size) const {
  // The first checksum covers about five eighths of the frame, the second the rest. For 1536
  // bytes, 768 words give 384 + 96 = 480 words, so the split is at byte 960. The sync word is
  // outside both, hence the start at byte 2. A good part leaves a remainder of 0.
  const size_t words = size / 2;
  const size_t first = ((words >> 1) + (words >> 3)) * 2;
  if (size < 8 || first < 4 || first > size) return false;
  return Crc16(frame + 2, first - 2) == 0 && Crc16(frame + first, size - first) == 0;
}

void Ac3BitstreamState::ExportStreamInfo(Ac3StreamInfo* info) const {
  // The tables are indexed by acmod with 8 added when there is an LFE channel, giving 0 to 15. The
  // rates come from ParseSyncInfo and the rest from ParseBsi, so both must have run for this
  // frame.
  const int mode = acmod_ + 8 * lfeon_;
  info->layout.mode = mode;
  info->layout.mix = (acmod_ == 2 && dsurmod_ == 2) ? 1 : 0;
  info->layout.channel_bits = kModeChannelBits[mode];
  for (int i = 0; i < 6; ++i) info->layout.slot_map[i] = kModeStreamSlots[mode][i];
  info->bsid = bsid_;
  info->frame_size = FrameBytes(frmsizecod_, fscod_);
  info->bit_rate = bit_rate_;
  info->sample_rate = sample_rate_;
}

void Ac3BitstreamState::ResetMixLevels() {
  centre_mix = surround_mix = 1.0;
  dynamic_gain = dynamic_gain2 = 1.0;
}

// ---- exponents ----

bool Ac3BitstreamState::ReadExponents(int strategy, int groups, int absexp, int8_t* exps, int first) {
  // Each 7-bit code packs three differences of -2 to 2 in base 5: code 62 is the digits 2, 2, 2,
  // so three differences of 0. Each resulting exponent is repeated over `size` bins.
  const int size = strategy == 3 ? 4 : strategy;  // D15 1, D25 2, D45 4
  int prev = absexp;
  int bin = first;
  for (int g = 0; g < groups; ++g) {
    const int code = int(reader_.Read(7));
    if (code >= 125) return false;
    const int d[3] = {code / 25 - 2, (code % 25) / 5 - 2, code % 5 - 2};
    for (int i = 0; i < 3; ++i) {
      prev += d[i];
      // Holding exponents to 0 to 24 here is what lets ParseAudioBlock index the scale tables
      // without clamping. On a false return the exponents before the bad one are already
      // overwritten.
      if (prev < 0 || prev > 24) return false;
      for (int j = 0; j < size; ++j) {
        if (bin >= 256) return false;
        exps[bin++] = int8_t(prev);
      }
    }
  }
  return !reader_.Failed();
}

bool Ac3BitstreamState::ReadDelta(DeltaAlloc* d) {
  // Offsets count from the end of the previous segment: offset 10 with length 4, then offset 2,
  // puts the second segment at band 16. The band check keeps the segments inside the mask array.
  d->segments = int(reader_.Read(3)) + 1;
  int band = 0;
  for (int s = 0; s < d->segments; ++s) {
    d->offset[s] = uint8_t(reader_.Read(5));
    d->length[s] = uint8_t(reader_.Read(4));
    d->value[s] = uint8_t(reader_.Read(3));
    band += d->offset[s];
    if (band + d->length[s] > kBands) return false;
    band += d->length[s];
  }
  return !reader_.Failed();
}

// ---- bit allocation ----

namespace {

int LogAdd(int a, int b) {
  // Adds two powers held as logarithms: the larger one plus a table correction that depends on
  // half their difference. Values 100 apart use entry 50; differences of 510 or more share the
  // last entry.
  const int c = a - b;
  const int address = std::min(std::abs(c) >> 1, 255);
  return (c >= 0 ? a : b) + kLogAdd[address];
}

int LowComp(int a, int b0, int b1, int bin) {
  // Compensation for low bins. A rise of exactly 256 to the next band, which is two exponent steps
  // (exponent 10 then 8 gives 1792 then 2048), sets it; a fall wears it down by 64; otherwise it
  // holds. From bin 20 it only decays.
  if (bin < 7) {
    if (b0 + 256 == b1) a = 384;
    else if (b0 > b1) a = std::max(0, a - 64);
  } else if (bin < 20) {
    if (b0 + 256 == b1) a = 320;
    else if (b0 > b1) a = std::max(0, a - 64);
  } else {
    a = std::max(0, a - 128);
  }
  return a;
}

}  // namespace

void Ac3BitstreamState::Allocate(Channel* c, bool is_lfe, bool is_cpl, int fleak_code, int sleak_code) {
  const int start = c->start, end = c->end;
  // Clearing first means the early returns below leave every bin with pointer 0, that is, without
  // mantissa bits.
  std::memset(c->bap, 0, sizeof c->bap);
  if (end <= start || start < 0 || end > 256) return;
  // The test spans all channels in use, not just this one: when the coarse offset and every fine
  // offset are 0, no channel gets mantissas.
  bool all_zero = csnroffst_ == 0;
  if (all_zero) {
    for (int i = 0; i < FullChannels(); ++i) all_zero = all_zero && ch_[i].fsnr == 0;
    if (cplinu_) all_zero = all_zero && cpl_.fsnr == 0;
    if (lfeon_) all_zero = all_zero && lfe_.fsnr == 0;
  }
  if (all_zero) return;

  const int sdecay = kSlowDecay[sdcycod_] >> shift_;
  const int fdecay = kFastDecay[fdcycod_] >> shift_;
  const int sgain = kSlowGain[sgaincod_];
  const int dbknee = kDbPerBit[dbpbcod_];
  const int floor = kFloor[floorcod_];
  const int fgain = kFastGain[c->fgain];
  // A coarse offset of 20 with a fine one of 5 gives ((5 << 4) + 5) << 2 = 340. A larger offset
  // lowers the mask and so buys more bits.
  const int snroffset = (((csnroffst_ - 15) << 4) + c->fsnr) << 2;

  int psd[256];
  // Turns exponents into log power, 128 per step: exponent 0 gives 3072, exponent 24 gives 0.
  for (int i = start; i < end; ++i) psd[i] = 3072 - (int(c->exps[i]) << 7);

  int bndpsd[kBands] = {};
  int excite[kBands] = {};
  int mask[kBands] = {};
  const int bndstrt = kBinBand[start];
  const int bndend = kBinBand[end - 1] + 1;
  {
    // Sums the bins' power into bands. The last band is cut at `end`, so bins without exponents do
    // not count.
    int j = start;
    int k = bndstrt;
    int lastbin;
    do {
      lastbin = std::min<int>(kBandStart[k + 1], end);
      bndpsd[k] = psd[j++];
      for (; j < lastbin; ++j) bndpsd[k] = LogAdd(bndpsd[k], psd[j]);
      ++k;
    } while (end > lastbin && k < kBands);
  }

  int begin;
  int fastleak = 0, slowleak = 0;
  if (bndstrt == 0) {
    // When the channel stops at band 7, band 6 has no successor, so the steps that compare it with
    // the next band are left out.
    const bool lfe_end = is_lfe || bndend == 7;
    int lowcomp = 0;
    lowcomp = LowComp(lowcomp, bndpsd[0], bndpsd[1], 0);
    excite[0] = bndpsd[0] - fgain - lowcomp;
    lowcomp = LowComp(lowcomp, bndpsd[1], bndpsd[2], 1);
    excite[1] = bndpsd[1] - fgain - lowcomp;
    begin = 7;
    for (int bin = 2; bin < 7; ++bin) {
      const bool last = lfe_end && bin == 6;
      if (!last) lowcomp = LowComp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
      fastleak = bndpsd[bin] - fgain;
      slowleak = bndpsd[bin] - sgain;
      excite[bin] = fastleak - lowcomp;
      // The leak terms start decaying only after the first band whose successor is at least as
      // strong; up to there the excitation follows the band's own power directly.
      if (!last && bndpsd[bin] <= bndpsd[bin + 1]) {
        begin = bin + 1;
        break;
      }
    }
    for (int bin = begin; bin < std::min(bndend, 22); ++bin) {
      const bool last = lfe_end && bin == 6;
      if (!last) lowcomp = LowComp(lowcomp, bndpsd[bin], bin + 1 < kBands ? bndpsd[bin + 1] : 0, bin);
      // Both leaks fall by a fixed decay per band but never below the band's own power less its
      // gain, so a strong band masks those above it.
      fastleak -= fdecay;
      fastleak = std::max(fastleak, bndpsd[bin] - fgain);
      slowleak -= sdecay;
      slowleak = std::max(slowleak, bndpsd[bin] - sgain);
      excite[bin] = std::max(fastleak - lowcomp, slowleak);
    }
    begin = 22;
  } else {
    (void)is_cpl;
    begin = bndstrt;
    // Coupling starts above the low bands, so its leaks cannot build up from below and are seeded
    // from transmitted codes: code 3 gives 768 + 768 = 1536.
    fastleak = (fleak_code << 8) + 768;
    slowleak = (sleak_code << 8) + 768;
  }
  for (int bin = begin; bin < bndend; ++bin) {
    fastleak -= fdecay;
    fastleak = std::max(fastleak, bndpsd[bin] - fgain);
    slowleak -= sdecay;
    slowleak = std::max(slowleak, bndpsd[bin] - sgain);
    excite[bin] = std::max(fastleak, slowleak);
  }
  for (int bin = bndstrt; bin < bndend; ++bin) {
    // Bands under the knee are raised by a quarter of the shortfall, so 400 below adds 100. The
    // mask is then kept at or above the hearing threshold, looked up at a band scaled down for
    // reduced sample rates.
    if (bndpsd[bin] < dbknee) excite[bin] += (dbknee - bndpsd[bin]) >> 2;
    mask[bin] = std::max(excite[bin], int(kHearing[bin >> shift_][fscod_]));
  }
  const DeltaAlloc& d = c->delta;
  if (d.mode == 1) {
    int band = 0;
    for (int s = 0; s < d.segments; ++s) {
      band += d.offset[s];
      // The code has no zero: 0 to 3 give -512 to -128, and 4 to 7 give +128 to +512, in steps of
      // 128.
      const int delta = d.value[s] >= 4 ? (d.value[s] - 3) << 7 : (d.value[s] - 4) << 7;
      for (int k = 0; k < d.length[s] && band < kBands; ++k) mask[band++] += delta;
    }
  }
  int i = start;
  int j = bndstrt;
  do {
    const int lastbin = std::min<int>(kBandStart[j + 1], end);
    // Mask to pointer: mask 1500, offset 340 and floor 512 leave 648, rounded down to a multiple
    // of 32 as 640, plus the floor 1152. A bin of power 2048 is then 896 above it, which is table
    // entry 28.
    int m = mask[j] - snroffset - floor;
    if (m < 0) m = 0;
    m &= 0x1FE0;
    m += floor;
    for (; i < lastbin; ++i) {
      int address = (psd[i] - m) >> 5;
      address = std::clamp(address, 0, 63);
      c->bap[i] = kBapByAddress[address];
    }
    ++j;
  } while (end > i && j < kBands);
}

// ---- mantissas ----

namespace {

// 2^-e and the dither's 0.7071 x 2^-(15 + e) for the exponents 0 to 24.
struct ExponentScales {
  double scale[25], dither[25];
  ExponentScales() {
    for (int e = 0; e < 25; ++e) {
      scale[e] = std::ldexp(1.0, -e);
      dither[e] = 0.7071067811865476 * std::ldexp(1.0, -(15 + e));
    }
  }
};
const ExponentScales kScales;

double Scale(int exp) { return kScales.scale[exp < 0 ? 0 : exp > 24 ? 24 : exp]; }

}  // namespace

double Ac3BitstreamState::Dither(int exp) {
  // Advances the 16-bit noise state by eight bits through the table. ParseAudioBlock has the same
  // step inline, so a change to one must be made in both.
  dither_ = uint16_t(kDither[dither_ >> 8] ^ ((dither_ << 8) & 0xFFFF));
  return double(int16_t(dither_)) * kScales.dither[exp < 0 ? 0 : exp > 24 ? 24 : exp];
}

// Quantised value of one mantissa for a nonzero pointer, in (-1, 1).
bool Ac3BitstreamState::ReadMantissas(const Channel& c, double* out, int from, int to) {
  // Fills out[from..to) with unscaled values; exponents are applied by the caller. Grouped values
  // left over in group_ carry into the next call, even for another channel, so the calls must
  // follow the stream's channel order.
  Ac3BitReader& r = reader_;
  for (int bin = from; bin < to; ++bin) {
    const int bap = c.bap[bin];
    double v;
    switch (bap) {
      case 0:
        v = 0;  // dither is filled in by the caller
        break;
      case 1:
      case 2:
      case 4: {
        const int g = bap == 1 ? 0 : bap == 2 ? 1 : 2;
        if (group_left_[g] == 0) {
          // One code carries three 3-level values (5 bits), three 5-level values (7 bits) or two
          // 11-level values (7 bits). For pointer 1, code 14 splits into 1, 1, 2, giving 0, 0 and
          // 2/3. Codes beyond the last combination yield zeros.
          const int code = int(r.Read(bap == 1 ? 5 : 7));
          if (bap == 1) {
            const bool ok = code < 27;
            for (int i = 0; i < 3; ++i) {
              const int m = ok ? (i == 0 ? code / 9 : i == 1 ? (code % 9) / 3 : code % 3) : 1;
              group_[0][i] = (2 * m - 2) / 3.0;
            }
            group_left_[0] = 3;
          } else if (bap == 2) {
            const bool ok = code < 125;
            for (int i = 0; i < 3; ++i) {
              const int m = ok ? (i == 0 ? code / 25 : i == 1 ? (code % 25) / 5 : code % 5) : 2;
              group_[1][i] = (2 * m - 4) / 5.0;
            }
            group_left_[1] = 3;
          } else {
            const bool ok = code < 121;
            group_[2][0] = ok ? (2 * (code / 11) - 10) / 11.0 : 0;
            group_[2][1] = ok ? (2 * (code % 11) - 10) / 11.0 : 0;
            group_[2][2] = 0;
            group_left_[2] = 2;
          }
        }
        const int total = g == 2 ? 2 : 3;
        v = group_[g][total - group_left_[g]];
        --group_left_[g];
        break;
      }
      case 3: {
        const int m = int(r.Read(3));
        // Seven levels from -6/7 to 6/7; the unused eighth code reads as 0.
        v = m == 7 ? 0 : (2 * m - 6) / 7.0;
        break;
      }
      case 5: {
        const int m = int(r.Read(4));
        v = m == 15 ? 0 : (2 * m - 14) / 15.0;
        break;
      }
      default: {
        const int bits = kMantissaBits[bap];
        // A plain two's complement fraction: 5 bits span -16 to 15, divided by 16.
        v = double(r.ReadSigned(bits)) * kScales.scale[bits - 1];
        break;
      }
    }
    out[bin] = v;
  }
  return !r.Failed();
}

// ---- audio block ----

int Ac3BitstreamState::ParseAudioBlock(double* coeffs) {
  // Returns 0 when the block was decoded and 1 when it was refused, in which case coeffs and the
  // held state may be partly updated. coeffs needs 256 doubles per full channel, plus 256 more
  // when there is an LFE channel, whose row comes last.
  Ac3BitReader& r = reader_;
  const int nfch = FullChannels();
  for (int ch = 0; ch < nfch; ++ch) blksw_[ch] = uint8_t(r.Read(1));
  for (int ch = 0; ch < nfch; ++ch) dithflag_[ch] = uint8_t(r.Read(1));
  for (int i = 0; i < (acmod_ == 0 ? 2 : 1); ++i) {
    if (r.Read(1)) {
      const int v = int(r.Read(8));
      // The top three bits are a signed power of two, the low five a fraction: 0x30 gives exponent
      // 1 and 1 + 16/32, a gain of 3. Without a new value the previous gain stays.
      const int e = ((v >> 5) ^ 4) - 4;  // signed 3 bits
      const double g = std::ldexp(1.0 + (v & 31) / 32.0, e);
      (i == 0 ? dynamic_gain : dynamic_gain2) = g;
    }
  }

  // Coupling strategy.
  bool realloc_all = false;
  if (r.Read(1)) {
    realloc_all = true;
    cplinu_ = int(r.Read(1));
    if (cplinu_) {
      if (acmod_ < 2) return 1;
      for (int ch = 0; ch < nfch; ++ch) chincpl_[ch] = uint8_t(r.Read(1));
      phsflginu_ = acmod_ == 2 ? int(r.Read(1)) : 0;
      cplbegf_ = int(r.Read(4));
      cplendf_ = int(r.Read(4));
      if (cplendf_ + 3 < cplbegf_) return 1;
      // Sub-bands are 12 bins wide. Begin 8 and end 12 make 7 of them, bins 133 up to 217.
      const int subbands = 3 + cplendf_ - cplbegf_;
      cpl_start_ = cplbegf_ * 12 + 37;
      cpl_end_ = cplendf_ * 12 + 73;
      cpl_bands_ = 0;
      for (int s = 0; s < subbands; ++s) {
        // The first sub-band has no merge flag in the stream, so the test on `s` must come first
        // to keep the read from happening. A merged sub-band just moves the current band's end up.
        const bool merge = s > 0 && r.Read(1);
        if (!merge) ++cpl_bands_;
        cpl_band_end_[cpl_bands_ - 1] = cpl_start_ + 12 * (s + 1);
      }
    } else {
      std::memset(chincpl_, 0, sizeof chincpl_);
      phsflginu_ = 0;
    }
  }
  // Coupling may still be on from an earlier block while the channel mode has since changed, so
  // the mode is tested again even without a new strategy.
  if (cplinu_ && acmod_ < 2) return 1;

  // Coupling coordinates.
  if (cplinu_) {
    bool any = false;
    for (int ch = 0; ch < nfch; ++ch) {
      // Uncoupled channels have no flag bit here. A coupled one whose flag is 0 keeps its earlier
      // coordinates.
      if (!chincpl_[ch] || !r.Read(1)) continue;
      any = true;
      const int mstr = int(r.Read(2));
      for (int b = 0; b < cpl_bands_; ++b) {
        const int e = int(r.Read(4)), m = int(r.Read(4));
        // Exponent 15 has no implied leading bit. Otherwise m = 4, e = 2 and mstr = 0 give 20 *
        // 8192 / 2^17 = 1.25.
        const double v = e == 15 ? m * 16384.0 : (m + 16) * 8192.0;
        cplco_[ch][b] = std::ldexp(v, -(15 + e + 3 * mstr));
      }
    }
    if (acmod_ == 2 && phsflginu_ && any) {
      for (int b = 0; b < cpl_bands_; ++b) phsflg_[b] = uint8_t(r.Read(1));
    } else if (!phsflginu_) {
      std::memset(phsflg_, 0, sizeof phsflg_);
    }
  }

  // Rematrixing.
  static constexpr int kRematStart[4] = {13, 25, 37, 61};
  static constexpr int kRematEnd[4] = {25, 37, 61, 253};
  // Only bands starting below the coupling range have a flag in the stream: with coupling from bin
  // 37, just the first two. Reading more would shift every later field.
  const int remat_limit = cplinu_ ? cpl_start_ : 253;
  if (acmod_ == 2 && r.Read(1)) {
    for (int b = 0; b < 4; ++b) rematflg_[b] = kRematStart[b] < remat_limit ? uint8_t(r.Read(1)) : 0;
  }

  // Exponent strategies.
  int cplexpstr = 0;
  if (cplinu_) cplexpstr = int(r.Read(2));
  int chexpstr[5] = {};
  for (int ch = 0; ch < nfch; ++ch) chexpstr[ch] = int(r.Read(2));
  int lfeexpstr = 0;
  if (lfeon_) lfeexpstr = int(r.Read(1));
  int chbwcod[5] = {};
  for (int ch = 0; ch < nfch; ++ch) {
    if (chexpstr[ch] && !chincpl_[ch]) {
      chbwcod[ch] = int(r.Read(6));
      // Code 60 ends the channel at bin 253, the highest end accepted.
      if (chbwcod[ch] > 60) return 1;
    }
  }

  // Exponents.
  if (cplinu_ && cplexpstr) {
    // The coupling reference is only a starting point for the differences, not a bin's exponent,
    // so the first decoded value lands on cpl_start_ itself.
    const int absexp = int(r.Read(4)) << 1;
    const int size = cplexpstr == 3 ? 4 : cplexpstr;
    const int groups = (cpl_end_ - cpl_start_) / (3 * size);
    if (!ReadExponents(cplexpstr, groups, absexp, cpl_.exps, cpl_start_)) return 1;
    cpl_.start = cpl_start_;
    cpl_.end = cpl_start_ + groups * 3 * size;
    cpl_.dirty = true;
  }
  for (int ch = 0; ch < nfch; ++ch) {
    if (!chexpstr[ch]) continue;
    Channel& c = ch_[ch];
    c.start = 0;
    // A coupled channel carries its own bins only up to the coupling start; the rest is filled
    // from the coupling channel below.
    c.end = chincpl_[ch] ? cpl_start_ : chbwcod[ch] * 3 + 73;
    const int absexp = int(r.Read(4));
    c.exps[0] = int8_t(absexp);
    int groups = 0;
    if (c.end > 1) {
      // Group counts round up so that every bin gets an exponent. An end of 76 leaves 75 bins
      // after the first; strategy 2 then takes 13 groups, which write 78, a little past the end.
      if (chexpstr[ch] == 1) groups = (c.end - 1) / 3;
      else if (chexpstr[ch] == 2) groups = (c.end - 1 + 3) / 6;
      else groups = (c.end - 1 + 9) / 12;
    }
    if (!ReadExponents(chexpstr[ch], groups, absexp, c.exps, 1)) return 1;
    r.Read(2);  // gainrng
    c.dirty = true;
  }
  if (lfeon_ && lfeexpstr) {
    const int absexp = int(r.Read(4));
    lfe_.exps[0] = int8_t(absexp);
    // The LFE channel has seven bins: the absolute exponent plus two groups of three.
    if (!ReadExponents(1, 2, absexp, lfe_.exps, 1)) return 1;
    lfe_.start = 0;
    lfe_.end = 7;
    lfe_.dirty = true;
  }

  // Bit allocation parameters.
  if (r.Read(1)) {
    sdcycod_ = int(r.Read(2));
    fdcycod_ = int(r.Read(2));
    sgaincod_ = int(r.Read(2));
    dbpbcod_ = int(r.Read(2));
    floorcod_ = int(r.Read(3));
    // These parameters are shared by all channels, so each one's pointers must be worked out
    // again, even where its exponents are unchanged.
    realloc_all = true;
  }
  if (r.Read(1)) {
    csnroffst_ = int(r.Read(6));
    if (cplinu_) {
      cpl_.fsnr = int(r.Read(4));
      cpl_.fgain = int(r.Read(3));
    }
    for (int ch = 0; ch < nfch; ++ch) {
      ch_[ch].fsnr = int(r.Read(4));
      ch_[ch].fgain = int(r.Read(3));
    }
    if (lfeon_) {
      lfe_.fsnr = int(r.Read(4));
      lfe_.fgain = int(r.Read(3));
    }
    realloc_all = true;
  }
  if (cplinu_ && r.Read(1)) {
    cplfleak_ = int(r.Read(3));
    cplsleak_ = int(r.Read(3));
    cpl_.dirty = true;
  }
  if (r.Read(1)) {
    // 0 reuses what the block before had (none at a frame's start).
    bool delta_new[6] = {};
    if (cplinu_) {
      const int mode = int(r.Read(2));
      if (mode) cpl_.delta.mode = mode;
      // Segments follow only for mode 1 sent in this block. A reused mode 1 has none in the
      // stream, and reading some would lose the bit position.
      delta_new[5] = mode == 1;
    }
    for (int ch = 0; ch < nfch; ++ch) {
      const int mode = int(r.Read(2));
      if (mode) ch_[ch].delta.mode = mode;
      delta_new[ch] = mode == 1;
    }
    // All the modes come ahead of the first segment list, hence a second pass over the channels.
    if (cplinu_ && cpl_.delta.mode == 1 && delta_new[5] && !ReadDelta(&cpl_.delta)) return 1;
    for (int ch = 0; ch < nfch; ++ch) {
      if (ch_[ch].delta.mode == 1 && delta_new[ch] && !ReadDelta(&ch_[ch].delta)) return 1;
    }
    realloc_all = true;
  }
  if (r.Read(1)) r.SkipBytes(r.Read(9));
  if (r.Failed()) return 1;

  // Pointers.
  for (int ch = 0; ch < nfch; ++ch) {
    // Pointers are recomputed only when something they depend on changed; otherwise the previous
    // block's are still valid. They must be ready before any mantissa is read, since they give its
    // width.
    if (realloc_all || ch_[ch].dirty) Allocate(&ch_[ch], false, false, 0, 0);
    ch_[ch].dirty = false;
  }
  if (cplinu_ && (realloc_all || cpl_.dirty)) {
    Allocate(&cpl_, false, true, cplfleak_, cplsleak_);
    cpl_.dirty = false;
  }
  if (lfeon_ && (realloc_all || lfe_.dirty)) {
    Allocate(&lfe_, true, false, 0, 0);
    lfe_.dirty = false;
  }

  // Mantissas.
  group_left_[0] = group_left_[1] = group_left_[2] = 0;
  bool cpl_done = false;
  alignas(16) double cpl[256];
  for (int ch = 0; ch < nfch; ++ch) {
    Channel& c = ch_[ch];
    double* row = coeffs + ch * 256;
    const int end = std::min(c.end, 256);
    if (!ReadMantissas(c, row, 0, end)) return 1;
    // Exponents held are 0 to 24: ReadExponents refuses others.
    if (dithflag_[ch]) {
      // The noise state is worked on in a local and stored back after the loop, so that the Dither
      // calls for coupled bins continue the same sequence.
      uint16_t d = dither_;
      for (int bin = 0; bin < end; ++bin) {
        const int e = c.exps[bin];
        if (c.bap[bin] == 0) {
          d = uint16_t(kDither[d >> 8] ^ ((d << 8) & 0xFFFF));
          row[bin] = double(int16_t(d)) * kScales.dither[e];
        } else {
          row[bin] *= kScales.scale[e];
        }
      }
      dither_ = d;
    } else {
      for (int bin = 0; bin < end; ++bin) row[bin] = c.bap[bin] ? row[bin] * kScales.scale[c.exps[bin]] : 0.0;
    }
    for (int bin = end; bin < 256; ++bin) row[bin] = 0;
    // The coupling mantissas are stored once, right after those of the first coupled channel, so
    // they have to be read at this point.
    if (cplinu_ && chincpl_[ch] && !cpl_done) {
      if (!ReadMantissas(cpl_, cpl, cpl_.start, cpl_.end)) return 1;
      cpl_done = true;
    }
  }
  if (cplinu_ && cpl_done) {
    for (int ch = 0; ch < nfch; ++ch) {
      if (!chincpl_[ch]) continue;
      double* row = coeffs + ch * 256;
      int band = 0;
      for (int bin = cpl_.start; bin < cpl_.end && bin < 256; ++bin) {
        while (band < cpl_bands_ - 1 && bin >= cpl_band_end_[band]) ++band;
        double co = cpl_bands_ ? cplco_[ch][band] : 0.0;
        // In stereo, a set phase flag inverts the right channel's share of that coupling band.
        if (ch == 1 && acmod_ == 2 && phsflginu_ && phsflg_[band]) co = -co;
        const int e = cpl_.exps[bin];
        // Each coupled channel draws its own noise for bins without mantissas, instead of sharing
        // one value.
        if (cpl_.bap[bin] == 0) row[bin] = dithflag_[ch] ? Dither(e) * co : 0.0;
        else row[bin] = cpl[bin] * Scale(e) * co;
      }
      for (int bin = std::max(cpl_.end, 0); bin < 256; ++bin) row[bin] = 0;
    }
  }
  if (lfeon_) {
    double* row = coeffs + nfch * 256;
    if (!ReadMantissas(lfe_, row, 0, 7)) return 1;
    for (int bin = 0; bin < 7; ++bin) {
      if (lfe_.bap[bin] != 0) row[bin] *= Scale(lfe_.exps[bin]);
      // The LFE channel has no dither.
    }
    for (int bin = 7; bin < 256; ++bin) row[bin] = 0;
  }

  // Rematrixing.
  if (acmod_ == 2) {
    // Undoes sum and difference coding: 0.5 and 0.25 become 0.75 and 0.25. It needs finished
    // coefficients in both rows, and stops at the shorter channel's end and at the coupling start.
    const int end = std::min(ch_[0].end, ch_[1].end);
    double* left = coeffs;
    double* right = coeffs + 256;
    for (int b = 0; b < 4; ++b) {
      if (!rematflg_[b] || kRematStart[b] >= remat_limit) continue;
      const int stop = std::min({kRematEnd[b], end, remat_limit});
      for (int bin = kRematStart[b]; bin < stop; ++bin) {
        const double l = left[bin], rr = right[bin];
        left[bin] = l + rr;
        right[bin] = l - rr;
      }
    }
  }
  return r.Failed() ? 1 : 0;
}

}  // namespace vlqadec

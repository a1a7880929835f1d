#include "mpeg_audio_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "audio_headers.h"
#include "bit_reader.h"

namespace vlqadec {

namespace {

// The synthesis window of ISO/IEC 11172-3 (Table B.3) in units of 2^-16.
constexpr int32_t kWindow[512] = {
    0, -1, -1, -1, -1, -1, -1, -2,
    -2, -2, -2, -3, -3, -4, -4, -5,
    -5, -6, -7, -7, -8, -9, -10, -11,
    -13, -14, -16, -17, -19, -21, -24, -26,
    -29, -31, -35, -38, -41, -45, -49, -53,
    -58, -63, -68, -73, -79, -85, -91, -97,
    -104, -111, -117, -125, -132, -139, -147, -154,
    -161, -169, -176, -183, -190, -196, -202, -208,
    213, 218, 222, 225, 227, 228, 228, 227,
    224, 221, 215, 208, 200, 189, 177, 163,
    146, 127, 106, 83, 57, 29, -2, -36,
    -72, -111, -153, -197, -244, -294, -347, -401,
    -459, -519, -581, -645, -711, -779, -848, -919,
    -991, -1064, -1137, -1210, -1283, -1356, -1428, -1498,
    -1567, -1634, -1698, -1759, -1817, -1870, -1919, -1962,
    -2001, -2032, -2057, -2075, -2085, -2087, -2080, -2063,
    2037, 2000, 1952, 1893, 1822, 1739, 1644, 1535,
    1414, 1280, 1131, 970, 794, 605, 402, 185,
    -45, -288, -545, -814, -1095, -1388, -1692, -2006,
    -2330, -2663, -3004, -3351, -3705, -4063, -4425, -4788,
    -5153, -5517, -5879, -6237, -6589, -6935, -7271, -7597,
    -7910, -8209, -8491, -8755, -8998, -9219, -9416, -9585,
    -9727, -9838, -9916, -9959, -9966, -9935, -9863, -9750,
    -9592, -9389, -9139, -8840, -8492, -8092, -7640, -7134,
    6574, 5959, 5288, 4561, 3776, 2935, 2037, 1082,
    70, -998, -2122, -3300, -4533, -5818, -7154, -8540,
    -9975, -11455, -12980, -14548, -16155, -17799, -19478, -21189,
    -22929, -24694, -26482, -28289, -30112, -31947, -33791, -35640,
    -37489, -39336, -41176, -43006, -44821, -46617, -48390, -50137,
    -51853, -53534, -55178, -56778, -58333, -59838, -61289, -62684,
    -64019, -65290, -66494, -67629, -68692, -69679, -70590, -71420,
    -72169, -72835, -73415, -73908, -74313, -74630, -74856, -74992,
    75038, 74992, 74856, 74630, 74313, 73908, 73415, 72835,
    72169, 71420, 70590, 69679, 68692, 67629, 66494, 65290,
    64019, 62684, 61289, 59838, 58333, 56778, 55178, 53534,
    51853, 50137, 48390, 46617, 44821, 43006, 41176, 39336,
    37489, 35640, 33791, 31947, 30112, 28289, 26482, 24694,
    22929, 21189, 19478, 17799, 16155, 14548, 12980, 11455,
    9975, 8540, 7154, 5818, 4533, 3300, 2122, 998,
    -70, -1082, -2037, -2935, -3776, -4561, -5288, -5959,
    6574, 7134, 7640, 8092, 8492, 8840, 9139, 9389,
    9592, 9750, 9863, 9935, 9966, 9959, 9916, 9838,
    9727, 9585, 9416, 9219, 8998, 8755, 8491, 8209,
    7910, 7597, 7271, 6935, 6589, 6237, 5879, 5517,
    5153, 4788, 4425, 4063, 3705, 3351, 3004, 2663,
    2330, 2006, 1692, 1388, 1095, 814, 545, 288,
    45, -185, -402, -605, -794, -970, -1131, -1280,
    -1414, -1535, -1644, -1739, -1822, -1893, -1952, -2000,
    2037, 2063, 2080, 2087, 2085, 2075, 2057, 2032,
    2001, 1962, 1919, 1870, 1817, 1759, 1698, 1634,
    1567, 1498, 1428, 1356, 1283, 1210, 1137, 1064,
    991, 919, 848, 779, 711, 645, 581, 519,
    459, 401, 347, 294, 244, 197, 153, 111,
    72, 36, 2, -29, -57, -83, -106, -127,
    -146, -163, -177, -189, -200, -208, -215, -221,
    -224, -227, -228, -228, -227, -225, -222, -218,
    213, 208, 202, 196, 190, 183, 176, 169,
    161, 154, 147, 139, 132, 125, 117, 111,
    104, 97, 91, 85, 79, 73, 68, 63,
    58, 53, 49, 45, 41, 38, 35, 31,
    29, 26, 24, 21, 19, 17, 16, 14,
    13, 11, 10, 9, 8, 7, 7, 6,
    5, 5, 4, 4, 3, 3, 2, 2,
    2, 2, 1, 1, 1, 1, 1, 1,};

// Layer II allocation tables: runs of subbands sharing an allocation field
// width, with the quantiser steps of each allocation index (0: none).
struct AllocRun {
  int count;
  // Width in bits of the allocation field; the first 2^nbal entries of steps are usable. With nbal
  // 2 that is four entries, and the rest are zero from aggregate initialisation.
  int nbal;
  int32_t steps[16];
};

constexpr AllocRun kTableA[] = {
    {3, 4, {0, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535}},
    {8, 4, {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535}},
    {12, 3, {0, 3, 5, 7, 9, 15, 31, 65535}},
    {4, 2, {0, 3, 5, 65535}},
};
constexpr AllocRun kTableB[] = {
    {3, 4, {0, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535}},
    {8, 4, {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535}},
    {12, 3, {0, 3, 5, 7, 9, 15, 31, 65535}},
    {7, 2, {0, 3, 5, 65535}},
};
constexpr AllocRun kTableC[] = {
    {2, 4, {0, 3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}},
    {6, 3, {0, 3, 5, 9, 15, 31, 63, 127}},
};
constexpr AllocRun kTableD[] = {
    {2, 4, {0, 3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}},
    {10, 3, {0, 3, 5, 9, 15, 31, 63, 127}},
};
// ISO/IEC 13818-3, lower sampling frequencies.
constexpr AllocRun kTableLsf[] = {
    {4, 4, {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383}},
    {7, 3, {0, 3, 5, 9, 15, 31, 63, 127}},
    {19, 2, {0, 3, 5, 9}},
};

struct AllocTable {
  const AllocRun* runs;
  int run_count;
  // Number of coded subbands, which must equal the sum of the run counts: 3 + 8 + 12 + 4 = 27 for
  // table 0. BuildTable fills that many and LayerII reads that many.
  int limit;
};
// Table numbers 0..3 are B.2a to B.2d, 4 the lower-sampling-frequency one.
constexpr AllocTable kTables[5] = {
    {kTableA, 4, 27}, {kTableB, 4, 30}, {kTableC, 2, 8}, {kTableD, 2, 12}, {kTableLsf, 3, 30},
};

// First subband whose allocation and codes are shared by both channels in joint stereo, indexed by
// mode_extension.
constexpr int kJointBound[4] = {4, 8, 12, 16};
// Layer II has three scale factors per subband and frame; four successive granules of three
// samples use the same one.
constexpr int kGranulePart[12] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2};

// One allocation of the expanded layer II table.
struct Quantiser {
  int32_t steps = 0;   // 0: not allocated
  int code_bits = 0;   // bits read per code (per three samples when grouped)
  bool grouped = false;
  // value = code * mul + add, i.e. C * (fraction + D) of ISO/IEC 11172-3.
  double mul = 0;
  // Kept as a pair with mul so that LayerII can multiply both by the scale factor once per part
  // instead of once per sample.
  double add = 0;
};

Quantiser MakeQuantiser(int32_t steps) {
  Quantiser q;
  if (steps == 0) return q;
  q.steps = steps;
  q.grouped = steps == 3 || steps == 5 || steps == 9;
  int bits = 0;
  while ((1 << bits) <= steps) ++bits;  // bits of one sample's code
  // A grouped code holds three samples: 27 combinations fit 5 bits, 125 fit 7 and 729 fit 10.
  // Otherwise the width is that of one sample, for example 3 bits for 7 steps.
  q.code_bits = steps == 3 ? 5 : steps == 5 ? 7 : steps == 9 ? 10 : bits;
  // fraction = code / 2^(bits-1) - 1; C = 2^bits / steps; D = 1 - (steps-1) / 2^bits.
  q.mul = 2.0 / steps;
  // Centres the codes on zero: 3 steps give mul 2/3 and add -2/3, so codes 0, 1 and 2 become -2/3,
  // 0 and 2/3.
  q.add = -double(steps - 1) / steps;
  return q;
}

// Three index steps halve the factor: index 0 gives 2.0, 3 gives 1.0 and 6 gives 0.5. Index 63,
// which also stands in for unallocated subbands, is practically silence.
double ScaleFactor(int index) { return index >= 63 ? 1e-20 : 2.0 * std::exp2(-index / 3.0); }

// 1 / (2 cos(pi (2k+1) / (2n))) for the odd halves of the DCT below, by
// n = 32, 16, 8, 4, 2 at offsets 0, 16, 24, 28, 30.
struct DctTables {
  double t[31];
  // Fills 16 + 8 + 4 + 2 + 1 = 31 entries from the largest size down. DctOffset depends on this
  // order.
  DctTables() {
    int at = 0;
    for (int n = 32; n >= 2; n /= 2)
      for (int k = 0; k < n / 2; ++k) t[at++] = 0.5 / std::cos(M_PI * (2 * k + 1) / (2.0 * n));
  }
};
const DctTables kDct;

constexpr int DctOffset(int n) { return n == 32 ? 0 : n == 16 ? 16 : n == 8 ? 24 : n == 4 ? 28 : 30; }

// X[m] = sum x[k] cos(pi (2k+1) m / (2N)), split into even and odd halves.
template <int N>
[[gnu::always_inline]] inline void DctII(const double* x, double* out) {
  // The recursion is resolved at compile time and ends at one sample, so no size test is left at
  // run time.
  if constexpr (N == 1) {
    out[0] = x[0];
  } else {
    constexpr int H = N / 2;
    const double* t = kDct.t + DctOffset(N);
    double a[H], b[H], ea[H], eb[H];
    for (int k = 0; k < H; ++k) {
      // The sums of mirrored inputs carry the even outputs, the scaled differences the odd ones;
      // each set needs a transform of half the length.
      a[k] = x[k] + x[N - 1 - k];
      b[k] = (x[k] - x[N - 1 - k]) * t[k];
    }
    DctII<H>(a, ea);
    DctII<H>(b, eb);
    // With u = pi (2k+1) / (2N), cos((2m+1)u) equals (cos(2mu) + cos((2m+2)u)) / (2 cos u). The
    // division is already in t, so an odd output is the sum of two neighbours.
    for (int m = 0; m < H - 1; ++m) {
      out[2 * m] = ea[m];
      out[2 * m + 1] = eb[m] + eb[m + 1];
    }
    out[N - 2] = ea[H - 1];
    // The last odd output has no right neighbour to add, because term H of a DCT-II of length H is
    // zero.
    out[N - 1] = eb[H - 1];
  }
}

// Three codes of a grouped allocation, lowest first.
template <uint32_t Steps>
inline void Ungroup(uint32_t c, int32_t* out0, int32_t* out1, int32_t* out2) {
  *out0 = int32_t(c % Steps);
  // The code is s0 + Steps * s1 + Steps^2 * s2. For 3 steps, code 14 gives 2, 1, 1. The last
  // quotient is not reduced, so code 27 gives 0, 0, 3.
  c /= Steps;
  *out1 = int32_t(c % Steps);
  *out2 = int32_t(c / Steps);  // below 2^10
}

struct Header {
  // protection holds the raw bit, where 0 means that a 16-bit checksum follows the header. layer
  // is the real layer number 1 to 3, or 4 when the layer bits are 0.
  int id = 0, layer = 0, protection = 0, bitrate_index = 0, sampling_index = 0, padding = 0, private_bit = 0,
      mode = 0, mode_extension = 0, copyright = 0, original = 0, emphasis = 0;
};

}  // namespace

// v and v_offset must survive from frame to frame, since an output block depends on the sixteen
// latest synthesis steps. nbal and quant are a cache keyed by table.
struct alignas(16) MpegAudioDecoder::State {
  bool sse2 = false;
  bool mmx = false;
  BitReader reader;
  Header header;
  int channels = 2;
  // Subbands below bound are coded per channel; from bound up to limit one allocation and one set
  // of codes serve both channels.
  int bound = 32;
  int limit = 32;
  // No table has the number -1, so the first BuildTable call does fill the arrays.
  int table = -1;
  int nbal[32] = {};
  Quantiser quant[32][16];
  int allocation[2][32] = {};
  int scfsi[2][32] = {};
  int scale[2][3][32] = {};
  int32_t codes[2][3][32] = {};
  alignas(16) double samples[2][3][32] = {};
  alignas(16) double mul[2][3][32] = {};  // layer II: per channel, part and subband
  alignas(16) double add[2][3][32] = {};
  // One ring per channel, holding 16 blocks of 64 values; v_offset is the start of the newest
  // block.
  alignas(16) double v[2][1024] = {};
  int v_offset[2] = {64, 64};
  int16_t pcm[2][3 * 32] = {};
  alignas(16) double window[512] = {};
  double scale_factor[64] = {};
  void (*synthesis)(const double*, double*, int*, const double*, int16_t*) = nullptr;
  int32_t status = 0;
  uint16_t output_position = 0;  // 16-bit values written into the output area
  bool out_of_table = false;

  State() {
    // Brings the integer window back to real units once, so the inner loop needs no extra scaling.
    for (int i = 0; i < 512; ++i) window[i] = kWindow[i] / 65536.0;
    for (int i = 0; i < 64; ++i) scale_factor[i] = ScaleFactor(i);
  }
  void BuildTable(int number);
  void Setup(MpegDecodeCall* call);
  void Synthesize(int ch, const double* sb, int16_t* out);
  void LayerI(MpegDecodeCall* call);
  void LayerII(MpegDecodeCall* call);
  void Output(MpegDecodeCall* call, int pairs);
};

void MpegAudioDecoder::State::BuildTable(int number) {
  // Consecutive frames with the same table skip the rebuild of 32 * 16 quantisers.
  if (number == table) return;
  table = number;
  const AllocTable& t = kTables[number];
  int sb = 0;
  for (int r = 0; r < t.run_count; ++r) {
    for (int i = 0; i < t.runs[r].count; ++i, ++sb) {
      nbal[sb] = t.runs[r].nbal;
      for (int a = 0; a < 16; ++a) quant[sb][a] = a < (1 << nbal[sb]) ? MakeQuantiser(t.runs[r].steps[a]) : Quantiser{};
    }
  }
  // Subbands beyond the table get empty quantisers, which clears what a larger table left there;
  // their allocation of 0 then finds steps 0.
  for (; sb < 32; ++sb) {
    nbal[sb] = 0;
    for (int a = 0; a < 16; ++a) quant[sb][a] = Quantiser{};
  }
}

void MpegAudioDecoder::State::Setup(MpegDecodeCall* call) {
  const uint8_t* p = call->frame;
  reader.Start(p, size_t(call->length));
  // The header is parsed from the bytes directly, so the reader has to be moved past its 32 bits.
  // Decode has already checked that four bytes exist.
  reader.Skip(32);
  Header& h = header;
  h.id = (p[1] >> 3) & 1;
  // The layer is coded backwards: bits 3 mean layer I, 2 layer II and 1 layer III; bits 0 become
  // 4.
  h.layer = 4 - ((p[1] >> 1) & 3);
  h.protection = p[1] & 1;
  h.bitrate_index = p[2] >> 4;
  h.sampling_index = (p[2] >> 2) & 3;
  h.padding = (p[2] >> 1) & 1;
  h.private_bit = p[2] & 1;
  h.mode = p[3] >> 6;
  h.mode_extension = (p[3] >> 4) & 3;
  h.copyright = (p[3] >> 3) & 1;
  h.original = (p[3] >> 2) & 1;
  h.emphasis = p[3] & 3;
  channels = h.mode == 3 ? 1 : 2;

  // ID 0 headers take the lower-sampling-frequency rates and bit rates.
  const int version = h.id ? 1 : 2;
  const int32_t rate = int32_t(velkbits::MpegAudioSampleRate(version, h.sampling_index));
  // The table lookup takes the raw layer bits, hence 4 - layer.
  const int kbps = h.layer <= 3 ? velkbits::MpegAudioKbps(version, 4 - h.layer, h.bitrate_index) : 0;

  // The output format follows after three frames that agree on a new one.
  if (call->format_change_count && call->current_channels && call->current_rate) {
    // Counts frames in a row that differ from the current format; a matching frame resets it. The
    // third one supplies the new channels and rate, which are compared with the current format and
    // not with the two frames before.
    int32_t& count = *call->format_change_count;
    if (channels == *call->current_channels && rate == *call->current_rate) {
      count = 0;
    } else if (++count >= 3) {
      *call->current_channels = channels;
      *call->current_rate = rate;
      count = 0;
    }
  }

  limit = 32;
  if (h.layer == 2) {
    // The table depends on the bit rate per channel: 192 kbps is 96 in stereo and 192 in mono.
    const int a = kbps / channels;
    const int f = rate;  // the 48 and 32 kHz tests below look at the MPEG-1 rates only
    // A zero here also sets out_of_table at the end, so LayerII is not entered without a table
    // having been chosen.
    if (a == 0 || f == 0) {
      status = kMpegBadHeader;
    } else {
      // The order of the tests matters, as later ones rely on earlier ones having failed. At 96
      // kbps per channel, 48000 Hz takes table 0 with 27 subbands and 44100 Hz table 1 with 30; at
      // 48 kbps per channel, 44100 Hz falls through to table 2 and 32000 Hz stops at table 3.
      int number;
      if (!h.id) number = 4;
      else if ((f == 48000 && a >= 56) || (f != 48000 && a >= 56 && a <= 80)) number = 0;
      else if (f != 48000 && a >= 96) number = 1;
      else if (f == 32000 || a > 48) number = 3;
      else number = 2;
      BuildTable(number);
      limit = kTables[number].limit;
    }
  }
  if (h.mode == 1) {
    if (h.layer >= 1 && h.layer <= 3) bound = kJointBound[h.mode_extension];
    else status = kMpegBadHeader;
  } else {
    // Outside joint stereo nothing is shared, so the shared range from bound to limit is empty.
    bound = limit;
  }
  // The smallest table codes 8 subbands, so a joint bound of 12 or 16 comes down to 8 there.
  if (bound > limit) bound = limit;
  // Free format, bit-rate index 15 and sampling index 3 lie outside the
  // tables for every layer.
  if (kbps == 0 || rate == 0) out_of_table = true;
}

namespace {

// One synthesis step of 32 subband samples into the ring and 32 output
// samples; compiled once for the baseline and once for AVX2 with FMA.
[[gnu::always_inline]] inline void SynthesisStep(const double* sb, double* ring_base, int* offset,
                                                 const double* window, int16_t* out) {
  double x[32];
  DctII<32>(sb, x);
  int& off = *offset;
  // The ring runs backwards: the newest block overwrites the oldest, and higher offsets modulo
  // 1024 are older. From 0 the offset wraps to 960. It stays a multiple of 64, so a block is
  // contiguous.
  off = (off - 64) & 1023;
  double* __restrict ring = ring_base;
  double* __restrict nv = ring + off;
  // V[i] = sum S[k] cos((16 + i)(2k + 1) pi / 64), from X = DCT-II(S).
  for (int i = 0; i < 16; ++i) nv[i] = x[16 + i];
  // The cosine at i = 16 is that of an odd multiple of pi / 2, which is zero.
  nv[16] = 0;
  // Only 32 distinct cosine rows exist. Index 16 + i is mirrored about 32 with the sign changed: i
  // = 20 is row 36, which is minus row 28, hence x[48 - 20].
  for (int i = 17; i < 48; ++i) nv[i] = -x[48 - i];
  nv[48] = -x[0];
  for (int i = 49; i < 64; ++i) nv[i] = -x[i - 48];

  // S[j] = sum over i of D[64i + j] V[128i + j] + D[64i + 32 + j] V[128i + 96 + j].
  alignas(32) double acc[32] = {};
  const double* __restrict w = window;
  for (int i = 0; i < 8; ++i) {
    // Masking the start is enough: both starts are multiples of 32 and 32 values are read, so a
    // run cannot cross the end of the ring.
    const double* __restrict v0 = ring + ((off + 128 * i) & 1023);
    const double* __restrict v1 = ring + ((off + 128 * i + 96) & 1023);
    const double* __restrict w0 = w + 64 * i;
    for (int j = 0; j < 32; ++j) acc[j] += w0[j] * v0[j] + w0[32 + j] * v1[j];
  }
  // Clamping has to come before the conversion, which keeps just 16 bits: a full-scale 1.0 becomes
  // 32768 and would turn into -32768 without it.
  for (int j = 0; j < 32; ++j) acc[j] = std::clamp(acc[j] * 32768.0, -32768.0, 32767.0);
  // Nearest, ties to even: 1.5 * 2^52 added leaves the integer in the low
  // bits of the mantissa.
  for (int j = 0; j < 32; ++j) {
    // 2.5 rounds to 2 and 3.5 to 4. For -1 the low 16 bits are 0xFFFF, which reads as -1 in
    // int16_t. This relies on the default rounding mode.
    const double t = acc[j] + 6755399441055744.0;
    int64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    out[j] = int16_t(bits);
  }
}

void SynthesisPlain(const double* sb, double* ring, int* offset, const double* window, int16_t* out) {
  SynthesisStep(sb, ring, offset, window, out);
}

// The forced inlining is what gets the shared body compiled with these instructions. It may be
// called only on a processor that has them, which Create checks.
[[gnu::target("avx2,fma")]] void SynthesisAvx2(const double* sb, double* ring, int* offset, const double* window,
                                                int16_t* out) {
  SynthesisStep(sb, ring, offset, window, out);
}

}  // namespace

void MpegAudioDecoder::State::Synthesize(int ch, const double* sb, int16_t* out) {
  // Each channel has its own ring and offset; mixing them would blend the history of the two
  // signals.
  synthesis(sb, v[ch], &v_offset[ch], window, out);
}

void MpegAudioDecoder::State::Output(MpegDecodeCall* call, int pairs) {
  // The output is stereo even for mono, so the single channel is duplicated.
  if (channels == 1) std::memcpy(pcm[1], pcm[0], sizeof(int16_t) * size_t(pairs));
  // Room in stereo pairs: 4608 bytes hold 1152, and after one block of 96 pairs the position is
  // 192 and 1056 remain.
  const int room = std::max(0, call->output_size / 4 - output_position / 2);
  // Pairs that don't fit are dropped after synthesis, so the rings stay correct for the next
  // frame.
  const int n = std::min(pairs, room);
  int16_t* out = reinterpret_cast<int16_t*>(call->output) + output_position;
  for (int i = 0; i < n; ++i) {
    out[2 * i] = pcm[0][i];
    out[2 * i + 1] = pcm[1][i];
  }
  output_position = uint16_t(output_position + 2 * n);
}

void MpegAudioDecoder::State::LayerI(MpegDecodeCall* call) {
  BitReader& r = reader;
  for (int sb = 0; sb < bound; ++sb)
    for (int ch = 0; ch < channels; ++ch) allocation[ch][sb] = int(r.Read(4));
  // A shared allocation is stored once in the stream and copied to both channels. For mono the
  // range is empty.
  for (int sb = bound; sb < 32; ++sb) allocation[0][sb] = allocation[1][sb] = int(r.Read(4));
  // Scale factors are per channel even in shared subbands; that is what still places the sound
  // between left and right.
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < channels; ++ch) scale[ch][0][sb] = allocation[ch][sb] ? int(r.Read(6)) : 63;
  for (int s = 0; s < 12; ++s) {
    for (int sb = 0; sb < 32; ++sb) {
      for (int ch = 0; ch < channels; ++ch) {
        if (sb >= bound && ch == 1) {
          // Channel 0 was read just before in the same subband, so its code can be reused; the
          // channels still differ in scale factor.
          codes[1][0][sb] = codes[0][0][sb];
        } else {
          codes[ch][0][sb] = allocation[ch][sb] ? int32_t(r.Read(allocation[ch][sb] + 1)) : 0;
        }
      }
    }
    // Synthesis starts after a whole round of codes has been read, so a frame cut short never puts
    // a partly read round into the rings or the output.
    for (int ch = 0; ch < channels; ++ch) {
      for (int sb = 0; sb < 32; ++sb) {
        const int a = allocation[ch][sb];
        if (!a) {
          samples[ch][0][sb] = 0;
          continue;
        }
        // (2 code - steps + 1) / steps with steps = 2^(a+1) - 1.
        const double steps = double((2 << a) - 1);
        const double value = (2.0 * codes[ch][0][sb] - (steps - 1)) / steps;
        samples[ch][0][sb] = value * scale_factor[scale[ch][0][sb]];
      }
      Synthesize(ch, samples[ch][0], pcm[ch]);
    }
    Output(call, 32);
  }
}

void MpegAudioDecoder::State::LayerII(MpegDecodeCall* call) {
  BitReader& r = reader;
  for (int sb = 0; sb < limit; ++sb) {
    if (sb < bound) {
      for (int ch = 0; ch < channels; ++ch) allocation[ch][sb] = int(r.Read(nbal[sb]));
    } else {
      allocation[0][sb] = allocation[1][sb] = int(r.Read(nbal[sb]));
    }
  }
  // Clears allocations a previous frame may have left above the limit.
  for (int sb = limit; sb < 32; ++sb) allocation[0][sb] = allocation[1][sb] = 0;
  // All selectors come before the first scale factor in the stream, so the two loops cannot be
  // merged.
  for (int sb = 0; sb < limit; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      if (allocation[ch][sb]) scfsi[ch][sb] = int(r.Read(2));
  for (int sb = 0; sb < 32; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      int* sf = &scale[ch][0][sb];  // parts at sf[0], sf[32], sf[64]
      if (!allocation[ch][sb]) {
        sf[0] = sf[32] = sf[64] = 63;
        continue;
      }
      // The selector tells which of the three parts share a factor: 0 none, 1 the first two, 2
      // all, 3 the last two. Two bits were read, so default is exactly 3.
      switch (scfsi[ch][sb]) {
        case 0:
          sf[0] = int(r.Read(6));
          sf[32] = int(r.Read(6));
          sf[64] = int(r.Read(6));
          break;
        case 1:
          sf[0] = sf[32] = int(r.Read(6));
          sf[64] = int(r.Read(6));
          break;
        case 2:
          sf[0] = sf[32] = sf[64] = int(r.Read(6));
          break;
        default:
          sf[0] = int(r.Read(6));
          sf[32] = sf[64] = int(r.Read(6));
          break;
      }
    }
  }
  // Requantisation and scaling folded per part: value = code * mul + add,
  // 0 for subbands without allocation.
  for (int ch = 0; ch < channels; ++ch) {
    for (int part = 0; part < 3; ++part) {
      for (int sb = 0; sb < 32; ++sb) {
        const Quantiser& q = quant[sb][allocation[ch][sb]];
        const double f = q.steps ? scale_factor[scale[ch][part][sb]] : 0.0;
        mul[ch][part][sb] = q.mul * f;
        add[ch][part][sb] = q.add * f;
        // The granule loop skips unallocated subbands, so codes of an earlier frame have to be
        // cleared here.
        if (!q.steps) codes[ch][0][sb] = codes[ch][1][sb] = codes[ch][2][sb] = 0;
      }
    }
  }
  // Twelve granules of three samples in 32 subbands give 12 * 96 = 1152 pairs.
  for (int gr = 0; gr < 12; ++gr) {
    const int part = kGranulePart[gr];
    for (int sb = 0; sb < limit; ++sb) {
      for (int ch = 0; ch < channels; ++ch) {
        if (sb >= bound && ch == 1) {
          for (int i = 0; i < 3; ++i) codes[1][i][sb] = codes[0][i][sb];
          continue;
        }
        const Quantiser& q = quant[sb][allocation[ch][sb]];
        if (!q.steps) continue;
        if (q.grouped) {
          // One read delivers three consecutive samples of the subband, for example 5 bits for 3
          // steps where separate codes would take 6.
          const uint32_t c = r.Read(q.code_bits);
          int32_t* c0 = &codes[ch][0][sb];
          int32_t* c1 = &codes[ch][1][sb];
          int32_t* c2 = &codes[ch][2][sb];
          if (q.steps == 3) Ungroup<3>(c, c0, c1, c2);
          else if (q.steps == 5) Ungroup<5>(c, c0, c1, c2);
          else Ungroup<9>(c, c0, c1, c2);
        } else {
          for (int i = 0; i < 3; ++i) codes[ch][i][sb] = int32_t(r.Read(q.code_bits));
        }
      }
    }
    for (int ch = 0; ch < channels; ++ch) {
      const double* m = mul[ch][part];
      const double* a = add[ch][part];
      for (int i = 0; i < 3; ++i) {
        for (int sb = 0; sb < 32; ++sb) samples[ch][i][sb] = double(codes[ch][i][sb]) * m[sb] + a[sb];
        // The three blocks must be synthesised in time order, because each call moves the
        // channel's ring on.
        Synthesize(ch, samples[ch][i], pcm[ch] + 32 * i);
      }
    }
    Output(call, 96);
  }
}

std::unique_ptr<MpegAudioDecoder> MpegAudioDecoder::Create(bool sse2, bool mmx) {
  State* s = new (std::nothrow) State;
  if (!s) return nullptr;
  s->sse2 = sse2;
  s->mmx = mmx;
  // The vectorised loops: AVX2 with FMA where the processor has them.
  const bool avx2 = sse2 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  s->synthesis = avx2 ? SynthesisAvx2 : SynthesisPlain;
  // The decoder takes ownership of the state and deletes it in its destructor; if this allocation
  // fails, the state has to be freed here.
  MpegAudioDecoder* d = new (std::nothrow) MpegAudioDecoder(s);
  if (!d) {
    delete s;
    return nullptr;
  }
  return std::unique_ptr<MpegAudioDecoder>(d);
}

MpegAudioDecoder::MpegAudioDecoder(State* state) : m_state(state) {}
MpegAudioDecoder::~MpegAudioDecoder() { delete m_state; }

int32_t MpegAudioDecoder::Decode(MpegDecodeCall* call) {
  State& s = *m_state;
  s.status = kMpegOk;
  s.output_position = 0;
  s.out_of_table = false;
  call->cut_short = false;
  // With size 0, Output finds no room and the final fill is skipped, so a null output is not
  // written to.
  if (!call->output) call->output_size = 0;
  try {
    // A missing or too short frame takes the same path as one cut short: nothing written, the
    // output area zeroed.
    if (!call->frame || call->length < 4) throw BitReaderError{};
    s.Setup(call);
    // The checksum is stepped over, not verified.
    if (!s.header.protection) s.reader.Skip(16);
    if (s.header.layer == 4) {
      s.status = kMpegNoLayer;
    } else if (s.header.layer != 3 && !s.out_of_table) {
      // Layer III is probed, never decoded.
      if (s.header.layer == 1) s.LayerI(call);
      else s.LayerII(call);
    }
  } catch (const BitReaderError&) {
    call->cut_short = true;
  }
  // The position counts 16-bit values, hence the factor 2. Blocks finished before a cut still
  // count.
  call->written = int32_t(s.output_position) * 2;
  if (call->output_size > call->written)
    std::memset(call->output + call->written, 0, size_t(call->output_size - call->written));
  call->status = s.status;
  return s.status;
}

}  // namespace vlqadec

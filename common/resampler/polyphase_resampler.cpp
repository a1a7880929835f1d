// Polyphase windowed-sinc resampler: 1024 phases with linear interpolation
// between neighbouring phases, 32-bit coefficients, 64-bit sums. All
// channels of a stream share one position and are converted together,
// from a work buffer of interleaved frames held as doubles.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "resampler_kernels.h"
#include "velk_resampler.h"

namespace {

using velkresample::Path;

constexpr int kPhaseShift = 10;
constexpr int kPhaseCount = 1 << kPhaseShift;
constexpr int kPhaseMask = kPhaseCount - 1;
constexpr int kFilterShift = 22;
constexpr int kMaxChannels = 16;
constexpr int kBufferSeconds = 8;
constexpr size_t kAlign = 32;
// Outputs handed to a kernel at once.
constexpr int kChunk = 64;
// The largest table of rows for a repeating cycle of positions, in doubles.
constexpr size_t kCycleDoubles = size_t{1} << 15;

template <typename T>
T* AlignedAlloc(size_t count) {
  size_t bytes = (count * sizeof(T) + kAlign - 1) / kAlign * kAlign;
  return static_cast<T*>(std::aligned_alloc(kAlign, bytes ? bytes : kAlign));
}

int16_t Clip(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// One stream: the filter bank, the position in the input, and the input
// carried over between blocks, joined with each new block in the work
// buffer (frames of `channels` doubles, or 16-bit planes for the pieces).
class CStreamResampler {
 public:
  ~CStreamResampler() {
    std::free(bank_);
    std::free(bankD_);
    std::free(rows_);
    std::free(work_);
    std::free(pieceRows_);
    for (int16_t* p : planes_) std::free(p);
  }

  bool Init(DWORD outRate, DWORD inRate, int channels, Path path, bool cycleRows) {
    channels_ = channels;
    ratio_ = static_cast<float>(outRate) / static_cast<float>(inRate);
    double factor = std::min(outRate * 1.0 / inRate, 1.0);
    taps_ = std::max(static_cast<int>(std::ceil(16.0 / factor)), 1);
    bank_ = AlignedAlloc<int32_t>(static_cast<size_t>(taps_) * (kPhaseCount + 1));
    if (!bank_ || !BuildFilter(factor)) return false;
    index_ = -((taps_ - 1) / 2) * kPhaseCount;
    frac_ = 0;
    srcIncr_ = static_cast<int64_t>(inRate) * kPhaseCount;
    dstIncr_ = outRate;
    fr32_ = static_cast<uint64_t>(outRate) * 256 <= 0xFFFFFFFFull;
    if (path == Path::kAvx2 && !velkresample::HaveAvx2()) path = Path::kSse2;
    if (path == Path::kReference || !CombinedSumsExact()) return true;
    const velkresample::Kernels& kernels = path == Path::kPlain  ? velkresample::PlainKernels()
                                           : path == Path::kSse2 ? velkresample::Sse2Kernels()
                                                                 : velkresample::Avx2Kernels();
    widen_ = kernels.widen;
    filter_ = channels == 1 ? kernels.mono : channels == 2 ? kernels.stereo : kernels.any;
    const int quantum = channels == 2 ? 2 : velkresample::kRowQuantum;
    padded_ = (taps_ + quantum - 1) / quantum * quantum;
    stride_ = static_cast<size_t>(padded_) * (channels == 2 ? 2 : 1);
    if (cycleRows && BuildCycle()) {
      if (path == Path::kAvx2 && channels <= 2 && Increment().rest == 0) BuildPieces();
      return true;
    }
    std::free(rows_);
    rows_ = AlignedAlloc<double>(stride_ * kChunk);
    return rows_ != nullptr;
  }

  // Whether a block of n frames keeps the 32-bit position in range.
  bool Fits(size_t n) const {
    int64_t span = (static_cast<int64_t>(carry_) + static_cast<int64_t>(n) + 1) << kPhaseShift;
    return span + srcIncr_ / dstIncr_ < std::numeric_limits<int32_t>::max();
  }

  size_t Limit(size_t n) const { return static_cast<size_t>(ratio_ * static_cast<float>(n)) + 16; }

  // Converts n interleaved frames; returns the frames written to out, -1
  // when the work buffer cannot grow.
  int Process(const BYTE* in, int n, BYTE* out) {
    const size_t C = static_cast<size_t>(channels_);
    const size_t size = carry_ + static_cast<size_t>(n);
    // Kernels read up to a row's padding past the last frame.
    const size_t room = size + (piece_ ? velkresample::kPieceQuantum : velkresample::kRowQuantum);
    if (room > workCap_ && !Grow(room)) return -1;
    if (piece_) {
      if (C == 1 && n)
        std::memcpy(planes_[0] + carry_, in, static_cast<size_t>(n) * 2);
      else if (n)
        velkresample::SplitStereo(in, planes_[0] + carry_, planes_[1] + carry_, static_cast<size_t>(n));
      for (size_t c = 0; c < C; ++c) std::fill(planes_[c] + size, planes_[c] + room, int16_t{0});
    } else {
      widen_(in, work_ + carry_ * C, static_cast<size_t>(n) * C);
      std::fill(work_ + size * C, work_ + room * C, 0.0);
    }
    if (size == 0) return 0;
    int consumed = 0;
    const int limit = static_cast<int>(Limit(static_cast<size_t>(n)));
    int made = filter_ ? ResampleFast(static_cast<int>(size), limit, out, &consumed)
                       : ResampleReference(static_cast<int>(size), limit, out, &consumed);
    carry_ = size - static_cast<size_t>(consumed);
    if (piece_) {
      for (size_t c = 0; c < C; ++c) std::memmove(planes_[c], planes_[c] + consumed, carry_ * sizeof(int16_t));
    } else {
      std::memmove(work_, work_ + static_cast<size_t>(consumed) * C, carry_ * C * sizeof(double));
    }
    return made;
  }

 private:
  // Room for `room` frames, the carried ones kept.
  bool Grow(size_t room) {
    const size_t C = static_cast<size_t>(channels_);
    if (piece_) {
      int16_t* grown[2] = {};
      for (size_t c = 0; c < C; ++c) grown[c] = AlignedAlloc<int16_t>(room);
      if (!grown[0] || (C == 2 && !grown[1])) {
        for (int16_t* p : grown) std::free(p);
        return false;
      }
      for (size_t c = 0; c < C; ++c) {
        if (carry_) std::memcpy(grown[c], planes_[c], carry_ * sizeof(int16_t));
        std::free(planes_[c]);
        planes_[c] = grown[c];
      }
    } else {
      double* grown = AlignedAlloc<double>(room * C);
      if (!grown) return false;
      if (carry_) std::memcpy(grown, work_, carry_ * C * sizeof(double));
      std::free(work_);
      work_ = grown;
    }
    workCap_ = room;
    return true;
  }

  int64_t Sample(size_t frame, size_t c) const {
    return piece_ ? planes_[c][frame] : static_cast<int64_t>(work_[frame * static_cast<size_t>(channels_) + c]);
  }

  // Whole steps only (no remainder: the weight stays 0): the cycle's rows
  // split into 16-bit pieces for the piece kernels, with the largest shift
  // that keeps both pieces' sums below 2^31 for any samples. False (the
  // double rows stay) when none does.
  bool BuildPieces() {
    const int L = taps_;
    int shift = 15;
    for (; shift > 0; --shift) {
      bool fits = true;
      for (size_t t = 0; t < cycleDistinct_ && fits; ++t) {
        const int32_t* h = bank_ + static_cast<size_t>(L) * cyclePhase_[t];
        int64_t sumA = 0, sumB = 0;
        for (int i = 0; i < L; ++i) {
          int64_t a = h[i] >> shift, b = h[i] - (a << shift);
          fits = fits && a >= -32768 && a <= 32767;
          sumA += a < 0 ? -a : a;
          sumB += b;
        }
        fits = fits && sumA * 32768 < (int64_t{1} << 31) && sumB * 32768 < (int64_t{1} << 31);
      }
      if (fits) break;
    }
    if (shift == 0) return false;
    const int P = (L + velkresample::kPieceQuantum - 1) / velkresample::kPieceQuantum * velkresample::kPieceQuantum;
    const size_t stride = 2 * static_cast<size_t>(P);
    const size_t length = static_cast<size_t>(cycle_);
    pieceRows_ = AlignedAlloc<int16_t>(stride * length);
    if (!pieceRows_) return false;
    std::fill(pieceRows_, pieceRows_ + stride * length, int16_t{0});
    for (size_t t = 0; t < length; ++t) {
      const int32_t* h = bank_ + static_cast<size_t>(L) * cyclePhase_[t];
      int16_t* row = pieceRows_ + t * stride;
      for (int i = 0; i < L; ++i) {
        row[i] = static_cast<int16_t>(h[i] >> shift);
        row[P + i] = static_cast<int16_t>(h[i] - ((h[i] >> shift) << shift));
      }
    }
    pieceShift_ = shift;
    piecePadded_ = P;
    piece_ = channels_ == 1 ? velkresample::PiecesMonoAvx2 : velkresample::PiecesStereoAvx2;
    return true;
  }

  // The step from one output to the next: whole positions (1/1024 input
  // samples) and a remainder in 1/dstIncr of a position.
  struct Step {
    int64_t whole, rest;
  };
  Step Increment() const { return {srcIncr_ / dstIncr_, srcIncr_ % dstIncr_}; }

  // Moves the position past the input used up (whole samples before the
  // position, at most the block) and stores it for the next block. A block
  // smaller than one step leaves the position past its end: the surplus
  // stays in the position.
  int Consume(int64_t pos, int64_t fr, int size) {
    int64_t used = std::min<int64_t>(std::max<int64_t>(pos, 0) >> kPhaseShift, size);
    pos -= used << kPhaseShift;
    index_ = static_cast<int32_t>(pos);
    frac_ = fr;
    return static_cast<int>(used);
  }

  // An output whose taps start before the stream: the samples mirrored
  // about the first one, no interpolation.
  void Mirrored(int size, int64_t s, int phase, BYTE* dst) const {
    const size_t C = static_cast<size_t>(channels_);
    const int32_t* h = bank_ + static_cast<size_t>(taps_) * phase;
    for (size_t c = 0; c < C; ++c) {
      int64_t acc = 0;
      for (int i = 0; i < taps_; ++i) {
        int64_t k = s + i;
        if (k < 0) k = -k;
        acc += Sample(static_cast<size_t>(k % size), c) * h[i];
      }
      velkresample::Store(dst + 2 * c, Clip((acc + (int64_t{1} << (kFilterShift - 1))) >> kFilterShift));
    }
  }

  // Interpolation weight of the next phase, in 1/256.
  int64_t Weight(int64_t fr) const {
    return fr32_ ? static_cast<int64_t>(static_cast<uint32_t>(fr) * 256u / static_cast<uint32_t>(dstIncr_))
                 : fr * 256 / dstIncr_;
  }

  // The plain code: per output and channel, sums over rows p and p + 1
  // weighted after summing.
  int ResampleReference(int size, int limit, BYTE* dst, int* consumed) {
    const int L = taps_;
    const size_t C = static_cast<size_t>(channels_);
    const Step step = Increment();
    int64_t pos = index_;
    int64_t fr = frac_;
    int n = 0;
    for (; n < limit; ++n) {
      int64_t s = pos >> kPhaseShift;
      int phase = static_cast<int>(pos & kPhaseMask);
      BYTE* out = dst + static_cast<size_t>(n) * C * 2;
      if (s < 0) {
        Mirrored(size, s, phase, out);
      } else if (s + L > size) {
        break;
      } else {
        const int64_t l = Weight(fr);
        const double* x = work_ + static_cast<size_t>(s) * C;
        for (size_t c = 0; c < C; ++c) {
          int64_t sum0, sum1;
          if (bankD_) {
            const double* h = bankD_ + static_cast<size_t>(L) * phase;
            double a = 0, b = 0;
            for (int i = 0; i < L; ++i) {
              a += x[static_cast<size_t>(i) * C + c] * h[i];
              b += x[static_cast<size_t>(i) * C + c] * h[L + i];
            }
            sum0 = static_cast<int64_t>(a);
            sum1 = static_cast<int64_t>(b);
          } else {
            const int32_t* h = bank_ + static_cast<size_t>(L) * phase;
            sum0 = sum1 = 0;
            for (int i = 0; i < L; ++i) {
              int64_t v = static_cast<int64_t>(x[static_cast<size_t>(i) * C + c]);
              sum0 += v * h[i];
              sum1 += v * h[L + i];
            }
          }
          velkresample::Store(out + 2 * c, velkresample::Finish((256 - l) * sum0 + l * sum1));
        }
      }
      fr += step.rest;
      pos += step.whole;
      if (fr >= dstIncr_) {
        fr -= dstIncr_;
        pos += 1;
      }
    }
    *consumed = Consume(pos, fr, size);
    return n;
  }

  // The row of combined coefficients for a phase and weight, in the
  // kernels' layout (padded; each coefficient twice for stereo).
  void BuildRow(double* row, int phase, int64_t l) const {
    const int32_t* h = bank_ + static_cast<size_t>(taps_) * phase;
    const int dup = channels_ == 2 ? 2 : 1;
    for (int i = 0; i < padded_; ++i) {
      double v = i < taps_ ? static_cast<double>((256 - l) * h[i] + l * h[taps_ + i]) : 0.0;
      for (int d = 0; d < dup; ++d) row[i * dup + d] = v;
    }
  }

  // The combined rows' sums stay exact: |x| <= 32768 against at most 256
  // times the larger coefficient of each tap, below 2^53.
  bool CombinedSumsExact() const {
    const int L = taps_;
    double largest = 0;
    for (int p = 0; p < kPhaseCount; ++p) {
      const int32_t* h = bank_ + static_cast<size_t>(L) * p;
      double sum = 0;
      for (int i = 0; i < L; ++i) sum += std::max(std::fabs(static_cast<double>(h[i])), std::fabs(static_cast<double>(h[L + i])));
      largest = std::max(largest, sum);
    }
    return largest * 256.0 * 32768.0 < 9007199254740992.0;
  }

  // Moves one output on: position, remainder and the place in the cycle.
  void Advance(const Step& step, int64_t& pos, int64_t& fr, int& t) const {
    fr += step.rest;
    pos += step.whole;
    if (fr >= dstIncr_) {
      fr -= dstIncr_;
      pos += 1;
    }
    if (cycle_ && ++t == cycle_) t = 0;
  }

  // The positions from the start repeat after a cycle of outputs when the
  // phase and remainder come back to 0 (equal rates or simple ratios: 160
  // outputs over 147 input samples for 44.1 -> 48 kHz). Its rows are then
  // made once, one after another; the tables give each output's frame from
  // the cycle's start, phase and remainder, over whole cycles of at least
  // kChunk outputs.
  // False when the rows would not fit the table.
  bool BuildCycle() {
    const Step step = Increment();
    const size_t most = kCycleDoubles / stride_;
    auto next = [&](int64_t& at, int64_t& fr) {
      fr += step.rest;
      at += step.whole;
      if (fr >= dstIncr_) {
        fr -= dstIncr_;
        at += 1;
      }
    };
    size_t distinct = 0;
    for (int64_t at = 0, fr = 0; distinct == 0 || (at & kPhaseMask) != 0 || fr != 0; next(at, fr))
      if (++distinct > most) return false;
    const size_t length = (kChunk + distinct - 1) / distinct * distinct;
    // Offsets in 32 bits: at most a cycle's steps of at most 8 seconds.
    if (static_cast<double>(step.whole + 1) * static_cast<double>(length) >= 1e9) return false;
    rows_ = AlignedAlloc<double>(stride_ * length);
    if (!rows_) return false;
    try {
      cycleOff_.resize(length + 1);
      cyclePhase_.resize(length + 1);
      cycleRest_.resize(length + 1);
    } catch (const std::bad_alloc&) {
      return false;
    }
    int64_t at = 0, fr = 0;
    for (size_t t = 0; t <= length; ++t, next(at, fr)) {
      cycleOff_[t] = static_cast<int32_t>(at >> kPhaseShift);
      cyclePhase_[t] = static_cast<int32_t>(at & kPhaseMask);
      cycleRest_[t] = fr;
      if (t < length) BuildRow(rows_ + t * stride_, cyclePhase_[t], Weight(fr));
    }
    cycleFrames_ = cycleOff_[length];
    cycleDistinct_ = distinct;
    cycle_ = static_cast<int>(length);
    return true;
  }

  // The combined rows through the kernels, in runs of outputs.
  int ResampleFast(int size, int limit, BYTE* dst, int* consumed) {
    const size_t frameBytes = static_cast<size_t>(channels_) * 2;
    const Step step = Increment();
    int64_t pos = index_;
    int64_t fr = frac_;
    int t = cyclePos_;
    int n = 0;
    // Taps before the first sample: only at the start of the stream.
    for (; n < limit && pos < 0; ++n) {
      Mirrored(size, pos >> kPhaseShift, static_cast<int>(pos & kPhaseMask), dst + static_cast<size_t>(n) * frameBytes);
      Advance(step, pos, fr, t);
    }
    BYTE* out = dst + static_cast<size_t>(n) * frameBytes;
    n += cycle_ ? RunCycle(size, limit - n, out, pos, fr, t) : RunSteps(size, limit - n, out, pos, fr);
    cyclePos_ = t;
    *consumed = Consume(pos, fr, size);
    return n;
  }

  // Outputs from the cycle's tables while their taps lie in the block.
  int RunCycle(int size, int room, BYTE* dst, int64_t& pos, int64_t& fr, int& t) const {
    const size_t frameBytes = static_cast<size_t>(channels_) * 2;
    // The frame where the current cycle started (at phase 0).
    int64_t base = (pos - (static_cast<int64_t>(cycleOff_[t]) << kPhaseShift) - cyclePhase_[t]) >> kPhaseShift;
    int made = 0;
    while (made < room) {
      const int end = static_cast<int>(std::min<int64_t>(cycle_, static_cast<int64_t>(t) + (room - made)));
      // The last offset in the cycle whose taps end inside the block.
      const int64_t last = size - taps_ - base;
      const int32_t* stop = std::upper_bound(cycleOff_.data() + t, cycleOff_.data() + end, last,
                                             [](int64_t v, int32_t e) { return v < e; });
      const int count = static_cast<int>(stop - (cycleOff_.data() + t));
      if (count && piece_)
        piece_({{planes_[0], planes_[1]}, base, cycleOff_.data() + t, pieceRows_ + static_cast<size_t>(t) * 2 * piecePadded_, count, piecePadded_,
                pieceShift_, dst + static_cast<size_t>(made) * frameBytes});
      else if (count)
        filter_({work_, base, cycleOff_.data() + t, rows_ + static_cast<size_t>(t) * stride_, count, channels_, padded_,
                 dst + static_cast<size_t>(made) * frameBytes});
      made += count;
      t += count;
      if (t < end) break;
      if (t == cycle_) {
        t = 0;
        base += cycleFrames_;
      }
    }
    pos = ((base + cycleOff_[t]) << kPhaseShift) + cyclePhase_[t];
    fr = cycleRest_[t];
    return made;
  }

  // Outputs stepped one by one, each building its row: chunks of kChunk
  // for the kernel. The weight l = floor(fr * 256 / dstIncr) is carried as
  // l and its remainder: a step adds stepL (and one more when the
  // remainder overflows), a wrap of fr takes 256 away.
  int RunSteps(int size, int room, BYTE* dst, int64_t& pos, int64_t& fr) const {
    const size_t frameBytes = static_cast<size_t>(channels_) * 2;
    const Step step = Increment();
    const int64_t stepL = step.rest * 256 / dstIncr_, stepRem = step.rest * 256 % dstIncr_;
    int64_t l = Weight(fr), rem = fr * 256 - l * dstIncr_;
    int32_t at[kChunk];
    int made = 0;
    while (made < room) {
      int k = 0;
      for (; k < kChunk && made + k < room; ++k) {
        const int64_t s = pos >> kPhaseShift;
        if (s + taps_ > size) break;
        at[k] = static_cast<int32_t>(s);
        BuildRow(rows_ + static_cast<size_t>(k) * stride_, static_cast<int>(pos & kPhaseMask), l);
        fr += step.rest;
        pos += step.whole;
        l += stepL;
        rem += stepRem;
        if (rem >= dstIncr_) {
          rem -= dstIncr_;
          ++l;
        }
        if (fr >= dstIncr_) {
          fr -= dstIncr_;
          pos += 1;
          l -= 256;
        }
      }
      if (k) filter_({work_, 0, at, rows_, k, channels_, padded_, dst + static_cast<size_t>(made) * frameBytes});
      made += k;
      if (k < kChunk && made < room) break;
    }
    return made;
  }

  bool BuildFilter(double factor) {
    const int L = taps_;
    const int centre = (L - 1) / 2;
    double* row = new (std::nothrow) double[L];
    if (!row) return false;
    for (int p = 0; p < kPhaseCount; ++p) {
      double norm = 0;
      for (int i = 0; i < L; ++i) {
        double x = M_PI * ((i - centre) - static_cast<double>(p) / kPhaseCount) * factor;
        double y = x == 0 ? 1.0 : std::sin(x) / x;
        double w = 2.0 * x / (factor * L) + M_PI;
        y *= 0.3635819 - 0.4891775 * std::cos(w) + 0.1365995 * std::cos(2 * w) - 0.0106411 * std::cos(3 * w);
        row[i] = y;
        norm += y;
      }
      // Error feedback keeps each row's sum at exactly the scale.
      double err = 0;
      int32_t* out = bank_ + static_cast<size_t>(L) * p;
      for (int i = 0; i < L; ++i) {
        double v = row[i] * static_cast<double>(1 << kFilterShift) / norm;
        int32_t c = static_cast<int32_t>(std::nearbyint(static_cast<float>(v + err)));
        out[i] = c;
        err += v - c;
      }
    }
    delete[] row;
    int32_t* wrap = bank_ + static_cast<size_t>(L) * kPhaseCount;
    wrap[0] = bank_[L - 1];
    std::memcpy(wrap + 1, bank_, sizeof(int32_t) * (L - 1));

    // The plain code sums on a copy in doubles when every product and
    // partial sum is an integer below 2^53.
    const size_t total = static_cast<size_t>(L) * (kPhaseCount + 1);
    double largest = 0;
    for (size_t i = 0; i < total; ++i) largest = std::max(largest, std::fabs(static_cast<double>(bank_[i])));
    if (largest * 32768.0 * L < 4.0e15) {
      bankD_ = AlignedAlloc<double>(total);
      if (bankD_)
        for (size_t i = 0; i < total; ++i) bankD_[i] = static_cast<double>(bank_[i]);
    }
    return true;
  }

  int channels_ = 1;
  int taps_ = 0;
  int32_t* bank_ = nullptr;   // kPhaseCount + 1 rows of taps_, scaled by 2^22
  double* bankD_ = nullptr;   // the bank as doubles, when its sums stay exact
  int32_t index_ = 0;         // position in 1/1024 input samples
  int64_t frac_ = 0;          // 0 <= frac_ < dstIncr_
  int64_t srcIncr_ = 0;       // input rate * 1024
  int64_t dstIncr_ = 0;       // output rate
  bool fr32_ = false;
  float ratio_ = 1.0f;

  // Combined rows: none on the plain path.
  velkresample::FilterFn filter_ = nullptr;
  velkresample::WidenFn widen_ = velkresample::WidenPlain;
  int padded_ = 0;
  size_t stride_ = 0;        // doubles per row
  double* rows_ = nullptr;   // the cycle's rows, or room for a chunk's
  int cycle_ = 0;            // outputs in the cycle, 0 without one
  int cyclePos_ = 0;         // the next output's place in it
  int64_t cycleFrames_ = 0;  // input frames a cycle moves on
  // Per place (and one past the end): frames from the cycle's start,
  // phase and remainder.
  std::vector<int32_t> cycleOff_, cyclePhase_;
  std::vector<int64_t> cycleRest_;
  size_t cycleDistinct_ = 0;  // distinct rows in it
  // Whole steps: the rows as 16-bit pieces, the samples as 16-bit planes.
  velkresample::PieceFn piece_ = nullptr;
  int16_t* pieceRows_ = nullptr;
  int pieceShift_ = 0;
  int piecePadded_ = 0;
  int16_t* planes_[2] = {};

  double* work_ = nullptr;
  size_t workCap_ = 0;  // frames
  size_t carry_ = 0;
};

struct CResampler {
  _VLQ_RESAMPLE_AUDIO_INFO in{};
  _VLQ_RESAMPLE_AUDIO_INFO out{};
  CStreamResampler* stream = nullptr;
  size_t inCap = 0;
  bool ready = false;

  void Clear() {
    delete stream;
    stream = nullptr;
    ready = false;
  }
  ~CResampler() { Clear(); }
};

bool ValidFormat(const _VLQ_RESAMPLE_AUDIO_INFO& f) {
  return f.wChannels >= 1 && f.wChannels <= kMaxChannels && f.wBitsPerSample == 16 && f.dwSamplingRate != 0;
}

}  // namespace

long velkresample::InitializeWithPath(VelkResamplerHandle handle, const _VLQ_RESAMPLE_AUDIO_INFO& input,
                                      const _VLQ_RESAMPLE_AUDIO_INFO& output, Path path, bool cycleRows) {
  CResampler* r = static_cast<CResampler*>(handle);
  if (!r) return E_FAIL;
  if (!ValidFormat(input) || !ValidFormat(output) || input.wChannels != output.wChannels) return E_FAIL;
  r->Clear();
  r->in = input;
  r->out = output;
  r->stream = new (std::nothrow) CStreamResampler;
  if (!r->stream || !r->stream->Init(output.dwSamplingRate, input.dwSamplingRate, input.wChannels, path, cycleRows)) {
    r->Clear();
    return E_FAIL;
  }
  r->inCap = static_cast<size_t>(kBufferSeconds) * input.dwSamplingRate;
  r->ready = true;
  return S_OK;
}

long WINAPI VelkCreateAudioResampler(VelkResamplerHandle* handle) {
  if (!handle) return E_FAIL;
  if (*handle) return S_FALSE;
  CResampler* r = new (std::nothrow) CResampler;
  if (!r) return E_FAIL;
  *handle = r;
  return S_OK;
}

long WINAPI VelkInitializeResampler(VelkResamplerHandle handle, _VLQ_RESAMPLE_AUDIO_INFO input,
                                    _VLQ_RESAMPLE_AUDIO_INFO output) {
  return velkresample::InitializeWithPath(handle, input, output, velkresample::BestPath(), true);
}

long WINAPI VelkDoResample(VelkResamplerHandle handle, BYTE* input, BYTE* output, DWORD inputBytes,
                           DWORD* outputBytes) {
  CResampler* r = static_cast<CResampler*>(handle);
  if (!r || !r->ready) return E_FAIL;
  const size_t channels = r->in.wChannels;
  const size_t total = static_cast<size_t>(inputBytes) * 8 / r->out.wBitsPerSample;
  const size_t n = total / channels;
  if (n > r->inCap) return E_FAIL;
  if (!r->stream->Fits(n)) return E_FAIL;
  if (n && (!input || !output)) return E_FAIL;
  int made = r->stream->Process(input, static_cast<int>(n), output);
  if (made < 0) return E_FAIL;
  if (outputBytes) *outputBytes = static_cast<DWORD>(static_cast<size_t>(made) * channels * r->out.wBitsPerSample / 8);
  return S_OK;
}

long WINAPI VelkReleaseAudioResampler(VelkResamplerHandle handle) {
  CResampler* r = static_cast<CResampler*>(handle);
  if (!r) return E_FAIL;
  delete r;
  return S_OK;
}

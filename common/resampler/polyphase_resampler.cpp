// Polyphase windowed-sinc resampler: 1024 phases with linear interpolation
// between neighbouring phases, 32-bit coefficients, 64-bit sums.
#include "velk_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr int kPhaseShift = 10;
constexpr int kPhaseCount = 1 << kPhaseShift;
constexpr int kPhaseMask = kPhaseCount - 1;
constexpr int kMaxChannels = 16;
constexpr int kBufferSeconds = 8;
constexpr size_t kAlign = 32;

template <typename T>
T* AlignedAlloc(size_t count) {
  size_t bytes = (count * sizeof(T) + kAlign - 1) / kAlign * kAlign;
  return static_cast<T*>(std::aligned_alloc(kAlign, bytes ? bytes : kAlign));
}

// State shared by every sample format: filter geometry, position and step.
struct AVResampleContextBase {
  int filterLength = 0;
  int32_t index = 0;        // position in 1/1024 input samples
  int64_t frac = 0;         // 0 <= frac < dstIncr
  int64_t srcIncr = 0;      // input rate * 1024
  int64_t idealSrcIncr = 0;
  int64_t dstIncr = 0;      // output rate
  int phaseShift = kPhaseShift;
  int phaseMask = kPhaseMask;
  bool linear = true;
};

// Sample type S, coefficient type C, accumulator A; coefficients are scaled
// by 1 << FilterShift and outputs clipped to [Min, Max] of S.
template <typename S, typename C, typename A, int FilterShift>
class TAVResampleContext : public AVResampleContextBase {
 public:
  TAVResampleContext() = default;
  ~TAVResampleContext() { std::free(bank_); }
  TAVResampleContext(const TAVResampleContext&) = delete;
  TAVResampleContext& operator=(const TAVResampleContext&) = delete;

  bool Init(DWORD outRate, DWORD inRate, double cutoff) {
    double factor = std::min(outRate * cutoff / inRate, 1.0);
    filterLength = std::max(static_cast<int>(std::ceil(16.0 / factor)), 1);
    bank_ = AlignedAlloc<C>(static_cast<size_t>(filterLength) * (kPhaseCount + 1));
    if (!bank_) return false;
    BuildFilter(factor);
    index = -((filterLength - 1) / 2) * kPhaseCount;
    frac = 0;
    srcIncr = idealSrcIncr = static_cast<int64_t>(inRate) * kPhaseCount;
    dstIncr = outRate;
    return true;
  }

  // Converts src[0..size) into dst (at most limit samples); returns the
  // number written and stores in *consumed the input samples used up.
  int Resample(S* dst, const S* src, int size, int limit, int* consumed) {
    const int L = filterLength;
    const int64_t dstIndexIncr = srcIncr / dstIncr;
    const int64_t dstIncrFrac = srcIncr % dstIncr;
    int64_t pos = index;
    int64_t fr = frac;
    int n = 0;
    for (; n < limit; ++n) {
      int64_t s = pos >> phaseShift;
      int phase = static_cast<int>(pos & phaseMask);
      const C* h = bank_ + static_cast<size_t>(L) * phase;
      A acc = 0;
      if (s < 0) {
        for (int i = 0; i < L; ++i) {
          int64_t k = s + i;
          if (k < 0) k = -k;
          acc += static_cast<A>(src[k % size]) * h[i];
        }
      } else if (s + L > size) {
        break;
      } else {
        const C* h1 = h + L;
        A l = static_cast<A>(fr * 256 / dstIncr);
        A sum = 0;
        for (int i = 0; i < L; ++i) {
          A weight = (256 - l) * h[i] + l * h1[i];
          sum += static_cast<A>(src[s + i]) * weight;
        }
        acc = sum / 256;
      }
      A v = (acc + (static_cast<A>(1) << (FilterShift - 1))) >> FilterShift;
      dst[n] = static_cast<S>(std::clamp<A>(v, std::numeric_limits<S>::min(), std::numeric_limits<S>::max()));
      fr += dstIncrFrac;
      pos += dstIndexIncr;
      if (fr >= dstIncr) {
        fr -= dstIncr;
        pos += 1;
      }
    }
    // A block smaller than one step leaves the position past its end: the
    // surplus stays in the position for the next block.
    int64_t used = std::min<int64_t>(std::max<int64_t>(pos, 0) >> phaseShift, size);
    pos -= used << phaseShift;
    index = static_cast<int32_t>(pos);
    frac = fr;
    *consumed = static_cast<int>(used);
    return n;
  }

 private:
  void BuildFilter(double factor) {
    const int L = filterLength;
    const int centre = (L - 1) / 2;
    double* row = new double[L];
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
      C* out = bank_ + static_cast<size_t>(L) * p;
      for (int i = 0; i < L; ++i) {
        double v = row[i] * static_cast<double>(1 << FilterShift) / norm;
        C c = static_cast<C>(std::nearbyint(static_cast<float>(v + err)));
        out[i] = c;
        err += v - c;
      }
    }
    delete[] row;
    C* wrap = bank_ + static_cast<size_t>(L) * kPhaseCount;
    wrap[0] = bank_[L - 1];
    std::memcpy(wrap + 1, bank_, sizeof(C) * (L - 1));
  }

  C* bank_ = nullptr;
};

using CResampleContext16 = TAVResampleContext<int16_t, int32_t, int64_t, 22>;

// One channel: its polyphase context and the input carried over between
// blocks, joined with each new block in a work buffer.
class CChannelResampler {
 public:
  ~CChannelResampler() { std::free(work_); }

  bool Init(DWORD outRate, DWORD inRate) {
    ratio_ = static_cast<float>(outRate) / static_cast<float>(inRate);
    return ctx_.Init(outRate, inRate, 1.0);
  }

  // Whether a block of n samples keeps the 32-bit position in range.
  bool Fits(size_t n) const {
    int64_t span = (static_cast<int64_t>(carry_) + static_cast<int64_t>(n) + 1) << kPhaseShift;
    return span + ctx_.srcIncr / ctx_.dstIncr < std::numeric_limits<int32_t>::max();
  }

  size_t Limit(size_t n) const { return static_cast<size_t>(ratio_ * static_cast<float>(n)) + 16; }

  // -1 when the work buffer cannot grow.
  int Process(const int16_t* in, int n, int16_t* out) {
    size_t size = carry_ + static_cast<size_t>(n);
    if (size > workCap_) {
      int16_t* grown = AlignedAlloc<int16_t>(size);
      if (!grown) return -1;
      if (carry_) std::memcpy(grown, work_, carry_ * sizeof(int16_t));
      std::free(work_);
      work_ = grown;
      workCap_ = size;
    }
    if (n) std::memcpy(work_ + carry_, in, static_cast<size_t>(n) * sizeof(int16_t));
    if (size == 0) return 0;
    int consumed = 0;
    int made = ctx_.Resample(out, work_, static_cast<int>(size), static_cast<int>(Limit(n)), &consumed);
    carry_ = size - static_cast<size_t>(consumed);
    std::memmove(work_, work_ + consumed, carry_ * sizeof(int16_t));
    return made;
  }

 private:
  CResampleContext16 ctx_;
  int16_t* work_ = nullptr;
  size_t workCap_ = 0;
  size_t carry_ = 0;
  float ratio_ = 1.0f;
};

struct CResampler {
  _VLQ_RESAMPLE_AUDIO_INFO in{};
  _VLQ_RESAMPLE_AUDIO_INFO out{};
  CChannelResampler* channels[kMaxChannels] = {};
  int16_t* inBuffer = nullptr;
  int16_t* outBuffer = nullptr;
  size_t inCap = 0;
  size_t outCap = 0;
  bool ready = false;

  void Clear() {
    for (auto& c : channels) {
      delete c;
      c = nullptr;
    }
    std::free(inBuffer);
    std::free(outBuffer);
    inBuffer = outBuffer = nullptr;
    ready = false;
  }
  ~CResampler() { Clear(); }
};

bool ValidFormat(const _VLQ_RESAMPLE_AUDIO_INFO& f) {
  return f.wChannels >= 1 && f.wChannels <= kMaxChannels && f.wBitsPerSample == 16 && f.dwSamplingRate != 0;
}

}  // namespace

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
  CResampler* r = static_cast<CResampler*>(handle);
  if (!r) return E_FAIL;
  if (!ValidFormat(input) || !ValidFormat(output) || input.wChannels != output.wChannels) return E_FAIL;
  r->Clear();
  r->in = input;
  r->out = output;
  for (int c = 0; c < input.wChannels; ++c) {
    r->channels[c] = new (std::nothrow) CChannelResampler;
    if (!r->channels[c] || !r->channels[c]->Init(output.dwSamplingRate, input.dwSamplingRate)) {
      r->Clear();
      return E_FAIL;
    }
  }
  r->inCap = static_cast<size_t>(kBufferSeconds) * input.dwSamplingRate;
  // The output limit of a full channel buffer is 16 samples above its rate
  // share.
  r->outCap = std::max(static_cast<size_t>(kBufferSeconds) * output.dwSamplingRate,
                       r->channels[0]->Limit(r->inCap));
  r->inBuffer = AlignedAlloc<int16_t>(r->inCap);
  r->outBuffer = AlignedAlloc<int16_t>(r->outCap);
  if (!r->inBuffer || !r->outBuffer) {
    r->Clear();
    return E_FAIL;
  }
  r->ready = true;
  return S_OK;
}

long WINAPI VelkDoResample(VelkResamplerHandle handle, BYTE* input, BYTE* output, DWORD inputBytes,
                           DWORD* outputBytes) {
  CResampler* r = static_cast<CResampler*>(handle);
  if (!r || !r->ready) return E_FAIL;
  const size_t channels = r->in.wChannels;
  const size_t total = static_cast<size_t>(inputBytes) * 8 / r->out.wBitsPerSample;
  const size_t n = total / channels;
  if (n > r->inCap) return E_FAIL;
  for (size_t c = 0; c < channels; ++c)
    if (!r->channels[c]->Fits(n)) return E_FAIL;
  if (n && (!input || !output)) return E_FAIL;
  const int16_t* src = reinterpret_cast<const int16_t*>(input);
  int16_t* dst = reinterpret_cast<int16_t*>(output);
  int made = 0;
  for (size_t c = 0; c < channels; ++c) {
    for (size_t j = 0; j < n; ++j) {
      int16_t v;
      std::memcpy(&v, src + c + channels * j, sizeof v);
      r->inBuffer[j] = v;
    }
    made = r->channels[c]->Process(r->inBuffer, static_cast<int>(n), r->outBuffer);
    if (made < 0) return E_FAIL;
    for (int j = 0; j < made; ++j) std::memcpy(dst + c + channels * static_cast<size_t>(j), &r->outBuffer[j], 2);
  }
  if (outputBytes) *outputBytes = static_cast<DWORD>(static_cast<size_t>(made) * channels * r->out.wBitsPerSample / 8);
  return S_OK;
}

long WINAPI VelkReleaseAudioResampler(VelkResamplerHandle handle) {
  CResampler* r = static_cast<CResampler*>(handle);
  if (!r) return E_FAIL;
  delete r;
  return S_OK;
}

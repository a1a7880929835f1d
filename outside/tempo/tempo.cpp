// The tempo effect: 16-bit samples converted to SoundTouch's float samples
// and back, in bounded pieces.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "velk_tempo.h"
#include "windows.h"

#include <soundtouch/SoundTouch.h>

// SoundTouch as Debian builds it takes float samples.
static_assert(sizeof(soundtouch::SAMPLETYPE) == sizeof(float));

// A channels of 0 means that no format is set, and putting, receiving and flushing are then
// refused. scratch holds one piece of interleaved floats and serves both directions, so calls on
// one object must not overlap.
struct VelkTempo {
  soundtouch::SoundTouch st;
  uint32_t channels = 0;
  std::vector<float> scratch;
};

namespace {

// Frames converted per SoundTouch call.
constexpr uint32_t kPiece = 4096;

// Scaling can leave the 16-bit range, so the value is clamped before the cast: 0.5 becomes 16384,
// while 1.0 becomes 32768 and is cut to 32767.
int16_t ToPcm(float v) {
  const float s = std::nearbyint(v * 32768.0f);
  return int16_t(std::clamp(s, -32768.0f, 32767.0f));
}

}  // namespace

VelkTempo* VelkTempoCreate(void) {
  VelkTempo* t = new (std::nothrow) VelkTempo;
  if (t) t->st.setTempo(1.0);
  return t;
}

int32_t VelkTempoSetFormat(VelkTempo* t, uint32_t sample_rate, uint32_t channels) {
  if (!t || sample_rate < VLQ_TEMPO_MIN_RATE || sample_rate > VLQ_TEMPO_MAX_RATE || channels == 0 ||
      channels > VLQ_TEMPO_MAX_CHANNELS)
    return VLQ_TEMPO_E_INVALIDARG;
  try {
    // Samples still held in the old format go first, before the rate and channel count change
    // under them.
    t->st.clear();
    t->st.setSampleRate(sample_rate);
    t->st.setChannels(channels);
    t->channels = channels;
    t->scratch.assign(size_t(kPiece) * channels, 0.0f);
  } catch (const std::bad_alloc&) {
    // With no channels set, later calls answer not ready instead of writing to a scratch of the
    // wrong size.
    t->channels = 0;
    return VLQ_TEMPO_E_MEMORY;
  }
  return VLQ_TEMPO_OK;
}

int32_t VelkTempoSetFactor(VelkTempo* t, double factor) {
  // The range test is written as a negation so that a NaN, which fails both comparisons, is
  // refused too.
  if (!t || !(factor >= VLQ_TEMPO_MIN_FACTOR && factor <= VLQ_TEMPO_MAX_FACTOR)) return VLQ_TEMPO_E_INVALIDARG;
  t->st.setTempo(factor);
  return VLQ_TEMPO_OK;
}

int32_t VelkTempoPutSamples(VelkTempo* t, const int16_t* samples, uint32_t frames) {
  if (!t || (!samples && frames)) return VLQ_TEMPO_E_INVALIDARG;
  if (!t->channels) return VLQ_TEMPO_E_NOTREADY;
  try {
    // 10000 frames go in as pieces of 4096, 4096 and 1808, so a piece never outgrows scratch.
    for (uint32_t done = 0; done < frames;) {
      const uint32_t n = std::min(kPiece, frames - done);
      const int16_t* in = samples + size_t(done) * t->channels;
      for (size_t i = 0; i < size_t(n) * t->channels; ++i) t->scratch[i] = float(in[i]) / 32768.0f;
      t->st.putSamples(t->scratch.data(), n);
      done += n;
    }
  } catch (const std::bad_alloc&) {
    return VLQ_TEMPO_E_MEMORY;
  }
  return VLQ_TEMPO_OK;
}

int32_t VelkTempoReceiveSamples(VelkTempo* t, int16_t* out, uint32_t max_frames) {
  if (!t || (!out && max_frames)) return VLQ_TEMPO_E_INVALIDARG;
  if (!t->channels) return VLQ_TEMPO_E_NOTREADY;
  // The count is returned as a 32-bit signed value.
  max_frames = std::min<uint32_t>(max_frames, INT32_MAX);
  uint32_t got = 0;
  while (got < max_frames) {
    const uint32_t n = t->st.receiveSamples(t->scratch.data(), std::min(kPiece, max_frames - got));
    // SoundTouch has nothing more ready; fewer frames than asked for, or 0, is a normal result,
    // and more can come after further input or a flush.
    if (n == 0) break;
    int16_t* dst = out + size_t(got) * t->channels;
    for (size_t i = 0; i < size_t(n) * t->channels; ++i) dst[i] = ToPcm(t->scratch[i]);
    got += n;
  }
  return int32_t(got);
}

// Pushes the tail that SoundTouch still holds through to its output, where VelkTempoReceiveSamples
// collects it.
int32_t VelkTempoFlush(VelkTempo* t) {
  if (!t) return VLQ_TEMPO_E_INVALIDARG;
  if (!t->channels) return VLQ_TEMPO_E_NOTREADY;
  try {
    t->st.flush();
  } catch (const std::bad_alloc&) {
    return VLQ_TEMPO_E_MEMORY;
  }
  return VLQ_TEMPO_OK;
}

int32_t VelkTempoRelease(VelkTempo* t) {
  delete t;
  return VLQ_TEMPO_OK;
}

// The library lies among the filter modules, whose folder velk-regsvr
// --all registers whole; it has no classes, so there is nothing to record.
extern "C" VLQ_TEMPO_API HRESULT DllRegisterServer(void) { return S_OK; }
extern "C" VLQ_TEMPO_API HRESULT DllUnregisterServer(void) { return S_OK; }

/*
 * Levels a PCM stream block by block behind an opaque handle. Do leaves the audio alone until an
 * Init has succeeded. With the compressor on, it turns the shorts into floats, runs them through
 * Compressor and writes back what comes out, perhaps fewer samples; Normalise then scales the
 * block by the loudest recent peak. Envelopes, delay line and peak history carry over between
 * calls, so blocks must come in stream order, one call at a time.
 */
#include <algorithm>
#include <cmath>
#include <deque>
#include <new>
#include <vector>

#include "vlqldnsctrl.h"

namespace {

// Counted in floats across all channels, not in frames: for 48 kHz stereo it is 960 frames, or 20
// ms.
constexpr uint32_t kHoldBack = 1920;
constexpr int kMaxChannels = 9;

// rnd: nearest integer, ties to even.
int Rnd(double x) { return int(std::nearbyint(x)); }

class Compressor {
 public:
  void Init(uint32_t channels, uint32_t rate) {
    *this = Compressor();
    // Process divides by this count and indexes Slot::sample with it, so it must stay within 1 to
    // kMaxChannels.
    m_channels = std::clamp<uint32_t>(channels, 1, kMaxChannels);
    const double r = rate ? rate : 44100;
    m_k[0] = 1.0f;
    // Per-frame decay of a one-pole follower with a time constant of i/256 s; the 25 ms attack
    // picks index 6, about 23 ms.
    for (int i = 1; i < 256; i++) m_k[i] = float(std::exp(-1.0 / (i * r / 256.0)));
    for (int i = 0; i < 1024; i++) {
      m_db2lin[i] = float(std::pow(10.0, (i * 84.0 / 1024 - 60) / 20));
      m_lin2db[i] = float(20 * std::log10(i * 9.0 / 1024 + 2e-10));
    }
    // Each entry averages four frames, so the 240 entries at 48 kHz span 20 ms; the delay line
    // holds single frames, 480 of them or 10 ms.
    m_rms.assign(size_t(Rnd(std::clamp(r * 0.005, 1.0, 960.0))), 0.0f);
    m_delay.assign(size_t(Rnd(std::clamp(r * 0.01, 1.0, 1920.0))), Slot{});
  }

  // Compresses `count` floats in place; returns how many of them are output
  // (moved to the front), or -1 while still holding back.
  int Run(float* x, int count) {
    // With blocks of 1280 the first call gives -1, the second drops 640 and returns 640, and later
    // ones return whole blocks. m_held stops growing past the limit, so it cannot wrap.
    const uint32_t before = m_held;
    if (m_held <= kHoldBack) m_held += uint32_t(count);
    Process(x, count);
    if (before > kHoldBack) return count;
    if (m_held <= kHoldBack) return -1;
    const int drop = int(kHoldBack - before);
    std::move(x + drop, x + count, x);
    return count - drop;
  }

 private:
  struct Slot {
    float sample[kMaxChannels] = {};
    float level = 0;
  };

  float DbToLin(float v) const { return Interp(m_db2lin, (v + 60) * 1024 / 84, false); }
  float LinToDb(float v) const { return Interp(m_lin2db, (v - 2e-10f) * 1024 / 9, true); }
  // Catmull-Rom interpolation between t[base] and t[base + 1]. For a whole s, ties to even may put
  // base one lower, but then f is 1 and the same entry results. The early returns keep base - 1
  // and base + 2 inside the table.
  float Interp(const float* t, float s, bool log) const {
    const int base = Rnd(s - 0.5);
    const float f = s - float(base);
    if (log && base < 2) return t[2] * s * 0.5f - 23 * (2 - s);
    if (!log && base < 1) return 0;
    if (base > 1021) return t[1022];
    const float y0 = t[base - 1], y1 = t[base], y2 = t[base + 1], y3 = t[base + 2];
    return y1 + 0.5f * f * (y2 - y0 + f * (2 * y0 - 5 * y1 + 4 * y2 - y3 + f * (3 * (y1 - y2) + y3 - y0)));
  }

  void Process(float* x, int count) {
    const float attack = 25, release = 100, threshold = -24, ratio = 8, knee = 2.5f, makeup = 7, mix = 0;
    const float ga = attack < 2 ? 0 : m_k[Rnd(attack * 0.001 * 255)];
    const float gr = m_k[Rnd(release * 0.001 * 255)];
    const float rs = (ratio - 1) / ratio;
    const float mug = DbToLin(makeup);
    const float kneeMin = DbToLin(threshold - knee), kneeMax = DbToLin(threshold + knee);
    const float efa = ga * 0.25f, efai = 1 - efa;
    const int ch = int(m_channels);
    const int frames = count / ch;
    for (int i = 0; i < frames; i++) {
      float* frame = x + i * ch;
      float lev = 0;
      for (int c = 0; c < ch; c++) lev = std::max(lev, std::fabs(frame[c]));
      Slot& slot = m_delay[m_pos];
      const float old = slot.level;
      slot.level = lev;
      m_sum += lev * lev;
      // m_amp follows audio still waiting in the delay line, while old belongs to the frame now
      // leaving it; this gap is the look-ahead.
      float c = m_amp > m_envRms ? ga : gr;
      m_envRms = m_envRms * c + m_amp * (1 - c);
      c = old > m_envPeak ? ga : gr;
      m_envPeak = m_envPeak * c + old * (1 - c);
      // Adding and subtracting 1e-18 rounds a tiny remainder to zero, so a follower decaying in
      // silence does not linger in slow denormals.
      m_envRms = (m_envRms + 1e-18f) - 1e-18f;
      m_envPeak = (m_envPeak + 1e-18f) - 1e-18f;
      if ((m_count++ & 3) == 3) {
        const float v = m_sum * 0.25f;
        m_rmsSum = m_rmsSum - m_rms[m_rmsPos] + v;
        // Rounding drift could leave the running sum just below zero, which sqrt would turn into
        // NaN.
        if (m_rmsSum < 1e-6f) m_rmsSum = 0;
        m_rms[m_rmsPos] = v;
        m_rmsPos = (m_rmsPos + 1) % m_rms.size();
        const float amp = std::sqrt(m_rmsSum / float(m_rms.size()));
        m_sum = 0;
        if (!std::isfinite(m_envRms)) m_envRms = 0;
        m_env = (m_envPeak - m_envRms) * mix + m_envRms;
        if (m_env <= kneeMin) {
          m_gainT = 1;
        } else if (m_env < kneeMax) {
          // y runs from 0 to 2 across the knee, so the curve ends at -0.25 * 2.5 * 0.875 * 4 =
          // -2.19 dB, where the straight line above the knee begins: (-24 + 21.5) * 0.875.
          const float y = -((threshold - knee - LinToDb(m_env)) / knee);
          m_gainT = DbToLin(-0.25f * knee * rs * y * y);
        } else {
          m_gainT = DbToLin((threshold - LinToDb(m_env)) * rs);
        }
        m_amp = amp;
      }
      m_gain = m_gainT * efai + m_gain * efa;
      for (int k = 0; k < ch; k++) {
        // The delayed sample must be read before the slot takes the new one.
        const float in = frame[k];
        frame[k] = slot.sample[k] * m_gain * mug;
        slot.sample[k] = in;
      }
      m_pos = (m_pos + 1) % m_delay.size();
    }
  }

  uint32_t m_channels = 2;
  float m_k[256] = {};
  float m_db2lin[1024] = {};
  float m_lin2db[1024] = {};
  float m_amp = 0, m_env = 0, m_envPeak = 0, m_envRms = 0, m_gain = 0, m_gainT = 0, m_sum = 0;
  uint32_t m_count = 0;
  std::vector<float> m_rms;
  size_t m_rmsPos = 0;
  float m_rmsSum = 0;
  std::vector<Slot> m_delay;
  size_t m_pos = 0;
  uint32_t m_held = 0;
};

struct Controller {
  bool initialised = false;
  bool compressor = false;
  uint32_t period = 1;
  int32_t threshold = -40;
  uint32_t channels = 2, rate = 44100;
  double targetDb = -3.0;
  std::vector<float> work;
  std::deque<float> history;
  float level1 = -100.0f, level2 = -100.0f;
  Compressor comp;

  void Normalise(short* s, uint32_t length) {
    const uint32_t n = length / 2;
    int mn = 0, mx = 0;
    for (uint32_t i = 0; i < n; i++) {
      mn = std::min<int>(mn, s[i]);
      mx = std::max<int>(mx, s[i]);
    }
    const float peak = std::max(std::fabs(float(mx)), std::fabs(float(mn)));
    const double target = std::pow(10.0, std::clamp(targetDb, -145.0, 60.0) / 20) * 32767;
    if (peak > 5.0f) {
      const uint32_t bytesPerSecond = rate * channels * 2;
      // The window is a number of blocks: 10 ms blocks give 3000 per unit of period. Blocks
      // peaking at 5 or less are not entered, so silence does not age the history.
      const double window = bytesPerSecond ? (30.0 / (double(length) / bytesPerSecond)) * period : 0;
      if (double(history.size()) >= window && !history.empty()) history.pop_front();
      // Pushed before the maximum is taken, so a sudden loud block sets its own gain: a peak of
      // 30000 gets 23197 / 30000, about 0.77, at once.
      history.push_back(peak);
    }
    double gain = 1.0;
    if (!history.empty()) {
      const double g = std::max(0.0f, *std::max_element(history.begin(), history.end()));
      if (g > 0) gain = target / g;
      // At a threshold of -40 dBFS, a loudest peak under about 328 leaves the block unscaled.
      if (g != 0 && double(threshold) > 20 * std::log10(g / 32767)) gain = 1.0;
    }
    bool any = false;
    for (uint32_t i = 0; i < n; i++) {
      const int v = s[i];
      if (v > 0) {
        // Each positive sample overwrites the level, so the block's last one stands.
        level1 = float(std::log10(v / 32767.0)) * 20;
        any = true;
      }
      if (v != 0) {
        const int r = int(std::clamp(std::trunc(v * gain), -32768.0, 32767.0));
        s[i] = short(r);
        if (r > 0) level2 = float(std::log10(r / 32767.0)) * 20;
      }
    }
    if (!any) level1 = level2 = -100.0f;
  }
};

}  // namespace

VLQLDNS_API int32_t VelkCreateLoudnessCtrl(void** handle) {
  if (!handle || *handle) return E_FAIL;
  Controller* c = new (std::nothrow) Controller();
  if (!c) return E_FAIL;
  *handle = c;
  return 0;
}

VLQLDNS_API int32_t VelkReleaseLoudnessCtrl(void* handle) {
  if (!handle) return E_FAIL;
  delete static_cast<Controller*>(handle);
  return 0;
}

VLQLDNS_API int32_t VelkInitLoudnessCtrl(void* handle, VLQ_LOUDNESS_PARAM param) {
  if (!handle) return E_FAIL;
  auto* c = static_cast<Controller*>(handle);
  c->compressor = (param.bGCEnable & 0xFF) != 0;
  c->period = param.dwSensitiveLevel;
  c->threshold = param.nNoiseThreshold;
  c->channels = param.dwChannels;
  c->rate = param.dwSamplingRate;
  c->targetDb = -3.0;
  try {
    if (c->work.empty()) c->work.resize((4u << 20) / sizeof(float));
    std::fill(c->work.begin(), c->work.end(), 0.0f);
    c->comp.Init(c->channels, c->rate);
  } catch (const std::bad_alloc&) {
    // When a first Init runs out of memory the result is still 0, but initialised stays false.
    return 0;
  }
  c->initialised = true;
  return 0;
}

VLQLDNS_API int32_t VelkDoLoudnessCtrl(void* handle, short* samples, uint32_t* length, float* level1, float* level2) {
  if (!handle) return E_FAIL;
  auto* c = static_cast<Controller*>(handle);
  if (!c->initialised || !samples || !length) return 0;
  const uint32_t n = *length / 2;
  if (c->work.size() < n) {
    try {
      c->work.resize(n);
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  if (c->compressor) {
    float* f = c->work.data();
    for (uint32_t i = 0; i < n; i++) f[i] = float(samples[i] / 32767.0);
    const int out = c->comp.Run(f, int(n));
    // While the compressor holds back, the caller's samples, *length and levels stay as they were.
    if (out < 0) return 0;
    for (int i = 0; i < out; i++)
      samples[i] = f[i] > 1.0f ? 32767 : f[i] < -1.0f ? -32767 : short(std::trunc(f[i] * 32767));
    *length = uint32_t(out) * 2;
  }
  c->Normalise(samples, *length);
  if (level1) *level1 = c->level1;
  if (level2) *level2 = c->level2;
  return 0;
}

/*
 * Turns PCM blocks into level figures through three meters that share one intake, Samples16, which
 * presents each block as 16-bit samples. The spectrum meter transforms a frame inside Feed, and
 * the loudness meter keeps the levels of a block's last frame. The analyser just queues in Feed
 * and leaves the transforms to its own thread. Each needs a successful Start before Feed has an
 * effect, and the getters copy out the latest figures under the lock that Feed takes.
 */
#include "audio_measure.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "windows.h"

namespace vlqaprcs {

// Keeps the top two bytes of each little-endian sample and drops the rest without rounding: the
// 24-bit bytes 34 12 F0 become 0xF012, or -4078. An incomplete sample at the end is ignored, and a
// width outside two to four bytes empties the output.
void NarrowTo16(const uint8_t* data, uint32_t length, uint32_t bits, std::vector<int16_t>* out) {
  const uint32_t b = bits / 8;
  if (b < 2 || b > 4) {
    out->clear();
    return;
  }
  const uint32_t n = length / b;
  out->resize(n);
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t* p = data + i * b + (b - 2);  // the upper two bytes
    (*out)[i] = int16_t(uint16_t(p[0] | p[1] << 8));
  }
}

namespace {

// The block as 16-bit samples in `*s`: 16-bit blocks in place, wider ones
// narrowed into `narrow`. Returns the count of samples.
size_t Samples16(const uint8_t* data, uint32_t length, uint32_t bits, std::vector<int16_t>* narrow,
                 const int16_t** s) {
  // The result points into the caller's block here, and into `narrow` otherwise, so it lasts no
  // longer than that block or the next narrowing.
  if (bits == 16) {
    *s = reinterpret_cast<const int16_t*>(data);
    return length / 2;
  }
  NarrowTo16(data, length, bits, narrow);
  *s = narrow->data();
  return narrow->size();
}

// A frame is about 10 ms and has an even count, because callers halve it to get the bins: 44100
// gives 440, not 441. Zero marks a rate the spectrum can't handle.
uint32_t FramePoints(uint32_t rate) {
  switch (rate) {
    case 32000: return 320;
    case 44100: return 440;
    case 48000: return 480;
    default: return 0;
  }
}

}  // namespace

void CSpectrumInfo::Start(uint32_t channels, uint32_t bits, uint32_t rate) {
  CAutoLock g(&m_lock);
  // A repeated Start is ignored, even with another format, until Reset.
  if (m_started) return;
  // Set before the checks, unlike m_ready: after an unsupported format Feed and Get answer 1, and
  // a new Start has no effect until Reset.
  m_started = true;
  m_channels = channels;
  m_bits = bits;
  m_rate = rate;
  m_points = FramePoints(rate);
  m_gather.clear();
  if (!m_points || !channels || (bits != 16 && bits != 24 && bits != 32)) return;
  // Half a frame of bins per channel, one channel after the other: stereo at 48000 has 2 * 240.
  // Zeroed bins make Get return its fill values until a frame has been transformed.
  m_bins.assign(size_t(channels) * m_points / 2, {});
  if (m_fft.InitSpectrum(m_points, channels) != 0) return;
  m_ready = true;
}

void CSpectrumInfo::Reset() {
  CAutoLock g(&m_lock);
  m_fft.Release();
  m_gather.clear();
  m_bins.clear();
  m_started = m_ready = false;
}

void CSpectrumInfo::Transform(const int16_t* frame) {
  m_fft.ChannelSpectra(m_bins.data(), frame, m_channels * m_points / 2, m_channels * m_points * 2);
}

int CSpectrumInfo::Feed(const uint8_t* data, uint32_t length) {
  CAutoLock g(&m_lock);
  if (!m_ready || !data) return 1;
  const int16_t* s;
  const size_t n = Samples16(data, length, m_bits, &m_narrow, &s);
  const size_t frame = size_t(m_channels) * m_points;  // samples
  // A block holding a whole frame is measured by its first frame alone, and older gathered samples
  // are dropped.
  if (n >= frame) {
    Transform(s);
    m_gather.clear();
  } else if (m_gather.size() + n < frame) {
    m_gather.insert(m_gather.end(), s, s + n);
  } else {
    // Completes the frame and keeps the remainder, which stays below a frame because n does. With
    // a frame of 960, 700 gathered and 500 new, 260 are taken and 240 carried over.
    const size_t take = frame - m_gather.size();
    m_gather.insert(m_gather.end(), s, s + take);
    Transform(m_gather.data());
    m_gather.assign(s + take, s + n);
  }
  return 0;
}

int CSpectrumInfo::Get(uint32_t unit, int32_t* out) {
  CAutoLock g(&m_lock);
  if (!m_ready || !out || unit > 2) return 1;
  const uint32_t half = m_points / 2, B = std::min<uint32_t>(half, 256);
  const float N = float(m_points);
  for (uint32_t c = 0; c < m_channels; c++) {
    // Each channel has 256 slots, so `out` must hold 256 times the channel count. At 48000 there
    // are 240 bins, and the last 16 slots keep the fill value.
    int32_t* o = out + 256 * c;
    std::fill(o, o + 256, unit == 2 ? 0 : -100);
    for (uint32_t k = 0; k < B; k++) {
      const float mag = std::abs(m_bins[c * half + k]);
      if (mag <= 0) continue;  // minus infinity stays at the fill value
      // With N = 480 and a magnitude of 24, unit 0 gives -20, unit 1 about -26.02 and unit 2 gives
      // 80. The later conversion to an integer cuts toward zero.
      float v;
      if (unit == 0)
        v = 20 * std::log10(2 * mag / N);
      else if (unit == 1)
        v = 20 * std::log10(mag / N);
      else
        v = std::max(0.0f, 20 * std::log10(2 * mag / N) + 100);
      o[k] = int32_t(std::max(v, -2.0e9f));
    }
  }
  return 0;
}

void CLoudnessInfo::Start(uint32_t channels, uint32_t bits, uint32_t /*rate*/) {
  CAutoLock g(&m_lock);
  if (m_started) return;
  m_channels = channels;
  m_bits = bits;
  m_level.assign(channels, 0.0f);
  // Zero channels leave the meter stopped, so Feed and Get never divide by zero.
  m_started = channels > 0;
}

void CLoudnessInfo::Reset() {
  CAutoLock g(&m_lock);
  m_level.clear();
  m_started = false;
}

int CLoudnessInfo::Feed(const uint8_t* data, uint32_t length) {
  CAutoLock g(&m_lock);
  if (!m_started || !data) return 1;
  const int16_t* s;
  const size_t n = Samples16(data, length, m_bits, &m_narrow, &s);
  const size_t frames = n / m_channels;
  // A block shorter than one frame succeeds and leaves the levels as they were.
  if (frames == 0) return 0;
  const int16_t* last = s + (frames - 1) * m_channels;  // the levels end as those of the last frame
  for (uint32_t c = 0; c < m_channels; c++) {
    // Sample 3277 gives about -20 dB. -32768 lands just above full scale and is clamped to 0;
    // silence has no logarithm and takes -100.
    const double a = std::abs(int(last[c])) / 32767.0;
    m_level[c] = a > 0 ? float(std::clamp(20 * std::log10(a), -100.0, 0.0)) : -100.0f;
  }
  return 0;
}

int CLoudnessInfo::Get(uint32_t unit, int32_t* out) {
  CAutoLock g(&m_lock);
  if (!m_started || !out || unit > 2) return 1;
  // Slot 0 gets the average and the channels follow, so `out` needs one slot more than there are
  // channels. The average uses the cut values: -10.9 and -20.9 in unit 0 give -10, -20 and -15.
  int64_t sum = 0;
  for (uint32_t c = 0; c < m_channels; c++) {
    const float l = m_level[c];
    out[c + 1] = unit == 0 ? int32_t(l) : unit == 1 ? int32_t(l - 0.30103f) : int32_t(l + 100);
    sum += out[c + 1];
  }
  out[0] = int32_t(sum / int64_t(m_channels));
  return 0;
}

int CAnalyser::Start(uint32_t channels, uint32_t bits, uint32_t rate, const AnalysisSettings& snr,
                     const AnalysisSettings& thdn) {
  CAutoLock g(&m_lock);
  if (m_started) return 1;
  // Stored before the format checks, so Results reports these settings even when the format is
  // refused.
  m_snr = snr;
  m_thdn = thdn;
  if (rate != 32000 && rate != 44100 && rate != 48000) return 1;
  if (channels == 0 || channels > 16 || (bits != 16 && bits != 24 && bits != 32)) return 1;
  m_channels = channels;
  m_bits = bits;
  m_rate = rate;
  // Room for three seconds lets two more arrive while one waits to be computed.
  m_ring.assign(channels, std::vector<int16_t>(size_t(rate) * 3));
  m_read = m_write = m_fill = 0;
  m_second.assign(rate, 0);
  m_bins.assign(rate / 2, {});
  // A transform as long as the rate makes bin k stand for k Hz, which Compute relies on.
  if (m_fft.InitSpectrum(rate, 1) != 0) return 1;
  std::fill(std::begin(m_snrValue), std::end(m_snrValue), 0.0);
  std::fill(std::begin(m_thdnValue), std::end(m_thdnValue), 0.0);
  std::fill(std::begin(m_peak), std::end(m_peak), 0.0);
  m_thdnPresent = false;
  m_started = m_run = true;
  // Clears a wake left over from an earlier run.
  m_wake.Reset();
  if (!m_thread.Start([this] { Loop(); })) {
    m_started = m_run = false;
    return 1;
  }
  return 0;
}

void CAnalyser::Stop() {
  {
    CAutoLock g(&m_lock);
    m_run = false;
  }
  // Called without the lock, because Loop must take it again before it can leave. The buffers are
  // freed only after this.
  m_thread.Stop();
  CAutoLock g(&m_lock);
  m_started = false;
  m_ring.clear();
  m_second.clear();
  m_fft.Release();
}

void CAnalyser::Feed(const uint8_t* data, uint32_t length) {
  {
    CAutoLock g(&m_lock);
    if (!Queue(data, length)) return;
  }
  m_wake.Set();
}

bool CAnalyser::Queue(const uint8_t* data, uint32_t length) {
  if (!m_started || !data) return false;
  const int16_t* s;
  const size_t n = Samples16(data, length, m_bits, &m_narrow, &s);
  const size_t frames = n / m_channels, cap = m_ring[0].size();
  // A block is taken whole or not at all, so m_fill can't pass the capacity.
  if (frames > cap - m_fill) return false;  // no room: skipped for analysis
  for (size_t f = 0; f < frames; f++) {
    for (uint32_t c = 0; c < m_channels; c++) m_ring[c][m_write] = s[f * m_channels + c];
    m_write = (m_write + 1) % cap;
  }
  m_fill += frames;
  return m_fill >= m_rate;
}

void CAnalyser::Loop() {
  CAutoLock g(&m_lock);
  while (m_run) {
    bool on;
    {
      CAutoUnlock u(&m_lock);
      on = m_thread.WaitOn(m_wake, INFINITE);
    }
    if (!on) break;
    // Several wakes can merge into one on an auto-reset event, so every complete second is drained
    // here.
    while (m_run && m_fill >= m_rate) {
      const size_t cap = m_ring[0].size();
      for (uint32_t c = 0; c < m_channels; c++) {
        for (uint32_t i = 0; i < m_rate; i++) m_second[i] = m_ring[c][(m_read + i) % cap];
        Compute(c, m_second.data());
      }
      m_read = (m_read + m_rate) % cap;
      m_fill -= m_rate;
      m_thdnPresent = true;
    }
  }
}

void CAnalyser::Compute(uint32_t c, const int16_t* samples) {
  if (m_fft.MonoSpectrum(m_bins.data(), samples, m_rate, m_rate * 2) != 0) return;
  const double N = m_rate;
  double best = -1;
  uint32_t bestK = 1;
  double S = 0, Nz = 0, T = 0, H = 0, Nh = 0;
  // Starts at 1 to leave out the constant offset in bin 0.
  for (uint32_t k = 1; k < m_rate / 2; k++) {
    const double mag = std::abs(m_bins[k]);
    const double P = mag * mag / N;
    const double L = mag > 0 ? 20 * std::log10(mag / N) : -1e300;
    if (P > best) {
      best = P;
      bestK = k;
    }
    const double f = k;  // 1-Hz bins
    if (std::fabs(f - m_snr.frequency) <= 1)
      S += P;
    else if (L >= m_snr.threshold)
      Nz += P;
    T += P;
    const uint32_t F = m_thdn.frequency ? m_thdn.frequency : 1;
    // With F = 1000, bins 2000, 3000 and so on add to H. Bin 1000 is a multiple too, but fails the
    // 1.5 * F test and counts in the total alone.
    const bool harmonic = f > 1 && (k % F) < 1;
    if (harmonic) {
      if (f > 1.5 * F) H += P;
    } else if (L >= m_thdn.threshold) {
      Nh += P;
    }
  }
  // Silence leaves bestK at 1, so it reads as a peak of 0.
  m_peak[c] = bestK == 1 ? 0 : bestK;
  // A power ratio of 1000 gives 30 dB. Without noise the ratio has no value: 180 stands for a
  // signal alone, 0 for neither.
  m_snrValue[c] = Nz > 0 ? 10 * std::log10(S / Nz) : S > 0 ? 180 : 0;
  // THD+N is the ratio of the RMS values (the square root of the power
  // ratio), so a -40 dB harmonic reads 1 % and -40 dB.
  m_thdnValue[c] = T > 0 ? std::sqrt((H + Nh) / T) * 100 : 0;
}

void CAnalyser::Results(bool thdn, AnalysisSettings* settings, uint32_t* channels, double* value, double* peak,
                        bool* present) {
  CAutoLock g(&m_lock);
  *settings = thdn ? m_thdn : m_snr;
  *channels = m_channels;
  // Both arrays must hold 16 values whatever the channel count. Stop keeps the figures, so they
  // can still be read afterwards.
  for (uint32_t c = 0; c < 16; c++) {
    value[c] = thdn ? m_thdnValue[c] : m_snrValue[c];
    peak[c] = m_peak[c];
  }
  *present = m_thdnPresent;
}

}  // namespace vlqaprcs

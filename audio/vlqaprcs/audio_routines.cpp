/*
 * Holds the sample arithmetic for interleaved PCM: downmixing, width conversion and volume, which
 * work in place on the caller's buffer, a stand-alone 512-point power spectrum, and the CAudioFft
 * wrapper around kiss_fftr. CAudioFft has two independent halves: InitMix prepares MixStreams, and
 * InitSpectrum prepares ChannelSpectra and MonoSpectrum. Each half reuses its own work buffers
 * between calls and takes no lock, so callers must not run two calls on one object at once.
 */
#include "audio_routines.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "windows.h"

namespace vlqaprcs {
namespace {

int16_t Sat(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }

int16_t* S16(uint8_t* p) { return reinterpret_cast<int16_t*>(p); }

int32_t Load(const uint8_t* p, uint32_t bytes) {
  if (bytes == 2) return int16_t(uint16_t(p[0] | p[1] << 8));
  // Builds the value in the top three bytes and shifts it down arithmetically to carry the sign:
  // FF FF FF becomes -1.
  if (bytes == 3) return int32_t(uint32_t(p[0] << 8 | p[1] << 16 | p[2] << 24)) >> 8;
  return int32_t(uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24));
}

void Store(uint8_t* p, uint32_t bytes, int32_t v) {
  for (uint32_t i = 0; i < bytes; i++) p[i] = uint8_t(uint32_t(v) >> (8 * i));
}

}  // namespace

// The write position f never passes the read position f * n, which lets this work in place. Each
// frame adds 2 to `*outLength`, so the caller must set its starting value.
void DownmixToMono(const ChannelConversion& cc, uint8_t* data, uint32_t length, int* outLength) {
  const uint32_t n = cc.inChannels;
  if (n == 0) return;
  const uint32_t frames = length / (2 * n);
  int16_t* d = S16(data);
  for (uint32_t f = 0; f < frames; f++) {
    const int16_t* s = d + f * n;
    int64_t v;
    // Both channels of each pair weigh alike; centre and surrounds at 1/sqrt(2).
    const int64_t centre = ((int64_t(s[2 % n] >> 1) + s[4 % n] + s[5 % n]) * 362) >> 10;
    if (n == 2 || n == 5) {
      v = (s[0] >> 1) + (s[1] >> 1);
    } else if (n == 6) {
      v = (s[0] >> 1) + (s[1] >> 1) + centre;
    } else if (n == 8) {
      v = (s[0] >> 1) + (s[1] >> 1) + (s[6] >> 1) + (s[7] >> 1) + centre;
    } else {
      int64_t sum = 0;
      for (uint32_t c = 0; c < n; c++) sum += s[c];
      v = sum / int64_t(n);
    }
    d[f] = Sat(v);
    *outLength += 2;
  }
}

void DownmixToStereo(const ChannelConversion& cc, uint8_t* data, uint32_t length, int* outLength) {
  const uint32_t n = cc.inChannels;
  if (n == 0) return;
  const uint32_t frames = length / (2 * n);
  int16_t* d = S16(data);
  for (uint32_t f = 0; f < frames; f++) {
    const int16_t* s = d + f * n;
    int64_t l, r;
    if (n == 5) {
      l = s[0] + (((int64_t(s[2]) + s[3]) * 362) >> 9);
      r = s[1] + (((int64_t(s[2]) + s[4]) * 362) >> 9);
    } else if (n == 6) {
      // 362 / 512 approximates 1 / sqrt(2). With s[0] = 10000, s[2] = 2000 and s[4] = 1000, l is
      // 10000 + 2121 = 12121. s[3] is left out here and for eight channels.
      l = s[0] + (((int64_t(s[2]) + s[4]) * 362) >> 9);
      r = s[1] + (((int64_t(s[2]) + s[5]) * 362) >> 9);
    } else if (n == 8) {
      l = int64_t(s[0]) + s[6] + (((int64_t(s[2]) + s[4]) * 362) >> 9);
      r = int64_t(s[1]) + s[7] + (((int64_t(s[2]) + s[5]) * 362) >> 9);
    } else {
      int64_t even = 0, odd = 0;
      for (uint32_t c = 0; c < n; c++) (c % 2 ? odd : even) += s[c];
      r = 2 * odd / int64_t(n);
      l = n % 2 ? even / int64_t(n / 2 + 1) : 2 * even / int64_t(n);
    }
    d[2 * f] = Sat(l);
    d[2 * f + 1] = Sat(r);
    *outLength += 4;
  }
}

void DownmixTo6(const ChannelConversion& cc, uint8_t* data, uint32_t length, int* outLength) {
  if (cc.inChannels != 8) return;
  const uint32_t frames = length / 16;
  int16_t* d = S16(data);
  for (uint32_t f = 0; f < frames; f++) {
    int16_t s[8];
    // Input and output frames overlap: frame 1 is read from d[8] to d[15] and written to d[6] to
    // d[11]. The copy keeps reads apart from writes.
    std::memcpy(s, d + f * 8, sizeof s);
    int16_t* o = d + f * 6;
    o[0] = s[0];
    o[1] = s[1];
    o[2] = s[2];
    o[3] = s[3];
    o[4] = Sat(((int64_t(s[4]) * 362) >> 9) + s[6]);
    o[5] = Sat(((int64_t(s[5]) * 362) >> 9) + s[7]);
    *outLength += 12;
  }
}

// Returns the new length in bytes. Widening needs a buffer that can hold it: 300 bytes of 24-bit
// samples become 400 at 32 bits. An unsupported width leaves data and length as they are.
uint32_t ConvertBits(uint8_t* data, uint32_t length, uint32_t fromBits, uint32_t toBits) {
  if (fromBits == toBits) return length;
  const uint32_t fb = fromBits / 8, tb = toBits / 8;
  if (fb < 2 || fb > 4 || tb < 2 || tb > 4) return length;
  const uint32_t count = length / fb;
  // Output position i*tb; widen backward, narrow forward, so nothing is
  // overwritten before it is read.
  auto one = [&](uint32_t i) {
    int32_t v = Load(data + i * fb, fb);
    // Scales to 32 bits, then shifts down to the target: 0x1234 from 16 to 24 bits becomes
    // 0x123400, while narrowing cuts the low bytes.
    int32_t w = int32_t(int64_t(v) * (int64_t(1) << (8 * (4 - fb))) >> (8 * (4 - tb)));
    Store(data + i * tb, tb, w);
  };
  if (tb > fb)
    for (uint32_t i = count; i-- > 0;) one(i);
  else
    for (uint32_t i = 0; i < count; i++) one(i);
  return count * tb;
}

// Products are truncated toward zero and clamped, so 8000000 at volume 2 stops at 8388607 in 24
// bits instead of wrapping. Widths other than 24 and 32 are handled as 16 bits.
void ApplyVolume(uint8_t* data, uint32_t length, uint32_t bits, double volume) {
  if (bits == 32 || bits == 24) {
    const uint32_t b = bits / 8;
    const double lo = bits == 32 ? -2147483648.0 : -8388608.0, hi = bits == 32 ? 2147483647.0 : 8388607.0;
    for (uint32_t i = 0; i + b <= length; i += b)
      Store(data + i, b, int32_t(std::clamp(std::trunc(Load(data + i, b) * volume), lo, hi)));
    return;
  }
  int16_t* s = S16(data);
  for (uint32_t i = 0; i < length / 2; i++) s[i] = int16_t(std::clamp(std::trunc(s[i] * volume), -32768.0, 32767.0));
}

// Writes 256 values in dB from 512 input samples. A null pointer also returns true, with nothing
// written.
bool ComputeSpectrum512(const float* in, float* out) {
  if (!in || !out) return true;
  // Windowed samples packed as 256 complex values, transformed, then split
  // into the 512-point real spectrum.
  std::complex<double> z[256];
  for (int n = 0; n < 256; n++) {
    const double w0 = 0.5 - 0.5 * std::cos(2 * M_PI * (2 * n) / 511);
    const double w1 = 0.5 - 0.5 * std::cos(2 * M_PI * (2 * n + 1) / 511);
    z[n] = {in[2 * n] * w0, in[2 * n + 1] * w1};
  }
  // Iterative radix-2 FFT with bit-reversed reordering.
  for (unsigned i = 0, j = 0; i < 256; i++) {
    if (i < j) std::swap(z[i], z[j]);
    unsigned bit = 128;
    while (j & bit) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
  }
  for (int size = 2; size <= 256; size <<= 1) {
    const std::complex<double> step = std::polar(1.0, -2 * M_PI / size);
    for (int start = 0; start < 256; start += size) {
      std::complex<double> w = 1;
      for (int m = 0; m < size / 2; m++) {
        const std::complex<double> t = w * z[start + m + size / 2];
        z[start + m + size / 2] = z[start + m] - t;
        z[start + m] += t;
        w *= step;
      }
    }
  }
  for (int k = 0; k < 256; k++) {
    double p;
    if (k == 0) {
      // Packed bin 0 holds both real end bins: the sum gives bin 0 and the difference bin 256.
      // Their powers are added into out[0].
      const double x0 = z[0].real() + z[0].imag(), x256 = z[0].real() - z[0].imag();
      p = x0 * x0 + x256 * x256;
    } else {
      const std::complex<double> a = z[k], b = std::conj(z[256 - k]);
      // Conjugate symmetry separates the spectra of the even and odd samples, and one last
      // butterfly joins them.
      const std::complex<double> even = 0.5 * (a + b), odd = std::complex<double>(0, -0.5) * (a - b);
      const std::complex<double> x = even + std::polar(1.0, -2 * M_PI * k / 512) * odd;
      p = std::norm(x);
    }
    const double q = p * (1.0 / 512);
    out[k] = q > 0 ? float(10 * std::log10(q)) : 0.0f;
  }
  return true;
}

// Returns 1 and changes nothing while a transform is set up, so a new size needs ReleaseMix first.
// The peak hold starts again from zero here.
int CAudioFft::InitMix(uint32_t points) {
  if (m_mixReady) return 1;
  if (!enabled || points == 0 || points % 2) return E_FAIL;
  m_fwd = kiss_fftr_alloc(int(points), 0, nullptr, nullptr);
  m_inv = kiss_fftr_alloc(int(points), 1, nullptr, nullptr);
  if (!m_fwd || !m_inv) {
    ReleaseMix();
    return E_FAIL;
  }
  for (auto& b : m_buf) b.assign(points, 0.0f);
  for (auto& s : m_spec) s.assign(points / 2 + 1, {});
  m_mixPoints = points;
  m_peak[0] = m_peak[1] = 0;
  m_mixReady = true;
  return 0;
}

int CAudioFft::ReleaseMix() {
  if (!enabled) return E_FAIL;
  if (m_fwd) kiss_fftr_free(m_fwd);
  if (m_inv) kiss_fftr_free(m_inv);
  m_fwd = m_inv = nullptr;
  m_mixReady = false;
  m_mixPoints = 0;
  return 0;
}

// Both buffers hold 16-bit stereo, 4 bytes a frame, and must be exactly one period long; the mix
// replaces the master's samples.
int CAudioFft::MixStreams(const MixRecord& r) {
  if (!r.master || !r.slave || r.masterLength == 0 || r.masterLength != r.slaveLength) return E_FAIL;
  if (!r.bEnable) return 0;
  if (!m_mixReady || r.slaveLength / 4 != m_mixPoints) return 1;
  const uint32_t P = m_mixPoints;
  for (uint32_t i = 0; i < P; i++) {
    m_buf[0][i] = float(r.master[2 * i] / 32768.0);
    m_buf[1][i] = float(r.master[2 * i + 1] / 32768.0);
    m_buf[2][i] = float(r.slave[2 * i] / 32768.0 * r.slaveGain);
    m_buf[3][i] = float(r.slave[2 * i + 1] / 32768.0 * r.slaveGain);
  }
  for (int b = 0; b < 4; b++)
    kiss_fftr(m_fwd, m_buf[b].data(), reinterpret_cast<kiss_fft_cpx*>(m_spec[b].data()));
  // The combined bin is the sum of the two (also where it is zero).
  for (uint32_t k = 0; k <= P / 2; k++) {
    m_spec[4][k] = m_spec[0][k] + m_spec[2][k];
    m_spec[5][k] = m_spec[1][k] + m_spec[3][k];
  }
  // kiss_fftri does not normalise, so its output is P times too large and is divided by P below.
  kiss_fftri(m_inv, reinterpret_cast<kiss_fft_cpx*>(m_spec[4].data()), m_buf[0].data());
  kiss_fftri(m_inv, reinterpret_cast<kiss_fft_cpx*>(m_spec[5].data()), m_buf[1].data());
  for (uint32_t i = 0; i < P; i++) {
    m_peak[0] = std::max(m_peak[0], std::fabs(double(m_buf[0][i]) / P));
    m_peak[1] = std::max(m_peak[1], std::fabs(double(m_buf[1][i]) / P));
  }
  // The peaks are held from InitMix on, not per block: once the mix has reached 1.25, this and
  // later blocks are scaled by 0.8 or less.
  const double peak = std::max(m_peak[0], m_peak[1]);
  const double m = peak > 1 ? 1 / peak : 1;
  for (uint32_t i = 0; i < P; i++) {
    r.master[2 * i] = Sat(int64_t(std::trunc(m_buf[0][i] * m / P * 32767)));
    r.master[2 * i + 1] = Sat(int64_t(std::trunc(m_buf[1][i] * m / P * 32767)));
  }
  return 0;
}

int CAudioFft::InitSpectrum(uint32_t points, uint32_t channels) {
  if (!enabled || points == 0 || points % 2 || channels == 0) return E_FAIL;
  if (m_specFwd) kiss_fftr_free(m_specFwd);
  m_specFwd = kiss_fftr_alloc(int(points), 0, nullptr, nullptr);
  if (!m_specFwd) return E_FAIL;
  m_specPoints = points;
  m_specChannels = channels;
  m_specIn.assign(points, 0.0f);
  m_specOut.assign(points / 2 + 1, {});
  m_spectrumReady = true;
  return 0;
}

// `count` is half the number of samples and `length` their size in bytes: two channels of 480
// points need 480 and 1920. Output lies channel after channel, N / 2 bins each, without the bin at
// half the sample rate.
int CAudioFft::ChannelSpectra(std::complex<float>* out, const int16_t* samples, uint32_t count, uint32_t length) {
  if (!m_spectrumReady || !out || !samples || count == 0) return E_FAIL;
  const uint32_t ch = m_specChannels, N = m_specPoints;
  const uint32_t frames = (length / 2) / ch;
  if (2 * count != frames * ch || frames % 2 || frames != N) return E_FAIL;
  for (uint32_t c = 0; c < ch; c++) {
    for (uint32_t i = 0; i < N; i++) m_specIn[i] = float(samples[i * ch + c] / 32768.0);
    kiss_fftr(m_specFwd, m_specIn.data(), reinterpret_cast<kiss_fft_cpx*>(m_specOut.data()));
    std::copy(m_specOut.begin(), m_specOut.begin() + N / 2, out + c * (N / 2));
  }
  return 0;
}

// `length` must cover exactly N samples, while `count` only has to be nonzero.
int CAudioFft::MonoSpectrum(std::complex<float>* out, const int16_t* samples, uint32_t count, uint32_t length) {
  if (!m_spectrumReady || !out || !samples || count == 0) return E_FAIL;
  const uint32_t N = m_specPoints;
  if (length / 2 != N) return E_FAIL;
  for (uint32_t i = 0; i < N; i++) m_specIn[i] = float(samples[i] / 32768.0);
  kiss_fftr(m_specFwd, m_specIn.data(), reinterpret_cast<kiss_fft_cpx*>(m_specOut.data()));
  std::copy(m_specOut.begin(), m_specOut.begin() + N / 2, out);
  return 0;
}

// The spectrum half is freed even when `enabled` is off.
void CAudioFft::Release() {
  if (enabled) ReleaseMix();
  if (m_specFwd) kiss_fftr_free(m_specFwd);
  m_specFwd = nullptr;
  m_spectrumReady = false;
}

}  // namespace vlqaprcs

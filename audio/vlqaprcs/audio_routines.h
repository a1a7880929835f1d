// Numeric routines of the audio processor on interleaved PCM: downmixes,
// sample-width conversion, the 512-point spectrum and the KISS FFT object
// of the mixer and the measurements.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

struct kiss_fftr_state;

namespace vlqaprcs {

// Channel-conversion record: input and output channel counts, bits (16).
struct ChannelConversion {
  uint32_t inChannels = 0;
  uint32_t outChannels = 0;
  uint32_t bits = 16;
};

// Rewrite 16-bit frames in place, adding the bytes written to *outLength.
// Sums saturate to the 16-bit range. `length` must be a whole number of
// input frames (callers check).
void DownmixToMono(const ChannelConversion& cc, uint8_t* data, uint32_t length, int* outLength);
void DownmixToStereo(const ChannelConversion& cc, uint8_t* data, uint32_t length, int* outLength);
void DownmixTo6(const ChannelConversion& cc, uint8_t* data, uint32_t length, int* outLength);

// Converts little-endian signed samples in place between 16, 24 and 32 bits;
// the buffer must hold the converted length. Returns the new length.
uint32_t ConvertBits(uint8_t* data, uint32_t length, uint32_t fromBits, uint32_t toBits);

// Multiplies every sample by `volume`, truncating toward zero and saturating.
void ApplyVolume(uint8_t* data, uint32_t length, uint32_t bits, double volume);

// 512 samples (Hann window, 512-point real FFT) to 256 levels in dB.
bool ComputeSpectrum512(const float* in, float* out);

class CAudioFft {
 public:
  struct MixRecord {
    bool bEnable;
    int16_t* master;
    const int16_t* slave;
    uint32_t masterLength, slaveLength;
    double slaveGain;
  };

  CAudioFft() = default;
  ~CAudioFft() { Release(); }
  CAudioFft(const CAudioFft&) = delete;
  CAudioFft& operator=(const CAudioFft&) = delete;

  int InitMix(uint32_t points);
  int ReleaseMix();
  int MixStreams(const MixRecord& r);
  // Spectrum part for `points` samples per channel.
  int InitSpectrum(uint32_t points, uint32_t channels);
  // Interleaved 16-bit frames (count == samples / 2) to points/2 bins per
  // channel, channel c at c x points/2.
  int ChannelSpectra(std::complex<float>* out, const int16_t* samples, uint32_t count, uint32_t length);
  // One channel of `points` 16-bit samples to points/2 bins.
  int MonoSpectrum(std::complex<float>* out, const int16_t* samples, uint32_t count, uint32_t length);
  void Release();
  uint32_t MixPoints() const { return m_mixPoints; }

  bool enabled = true;

 private:
  bool m_mixReady = false, m_spectrumReady = false;
  uint32_t m_mixPoints = 0;
  double m_peak[2] = {};
  kiss_fftr_state* m_fwd = nullptr;
  kiss_fftr_state* m_inv = nullptr;
  std::vector<float> m_buf[4];
  std::vector<std::complex<float>> m_spec[6];

  uint32_t m_specPoints = 0, m_specChannels = 0;
  kiss_fftr_state* m_specFwd = nullptr;
  std::vector<float> m_specIn;
  std::vector<std::complex<float>> m_specOut;
};

}  // namespace vlqaprcs

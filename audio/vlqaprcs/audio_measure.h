// Level measurements of the audio processor: spectrum information (10-ms
// spectra per channel), loudness information (per-channel sample levels)
// and the analyser (SNR and THD+N from one-second FFTs on its own thread).
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "audio_routines.h"
#include "velk_locks.h"
#include "velk_worker_thread.h"

namespace vlqaprcs {

// 24- and 32-bit samples narrowed to 16 bits into `out`.
void NarrowTo16(const uint8_t* data, uint32_t length, uint32_t bits, std::vector<int16_t>* out);

class CSpectrumInfo {
 public:
  void Start(uint32_t channels, uint32_t bits, uint32_t rate);
  void Reset();
  int Feed(const uint8_t* data, uint32_t length);
  int Get(uint32_t unit, int32_t* out);

 private:
  void Transform(const int16_t* frame);
  CCritSec m_lock;  // everything below: the block path feeds, callers read
  bool m_started = false, m_ready = false;
  uint32_t m_channels = 0, m_bits = 0, m_rate = 0, m_points = 0;
  std::vector<int16_t> m_gather;  // gathered samples, less than a frame
  std::vector<int16_t> m_narrow;
  std::vector<std::complex<float>> m_bins;
  CAudioFft m_fft;
};

class CLoudnessInfo {
 public:
  void Start(uint32_t channels, uint32_t bits, uint32_t rate);
  void Reset();
  int Feed(const uint8_t* data, uint32_t length);
  int Get(uint32_t unit, int32_t* out);

 private:
  CCritSec m_lock;  // everything below: the block path feeds, callers read
  bool m_started = false;
  uint32_t m_channels = 0, m_bits = 0;
  std::vector<int16_t> m_narrow;
  std::vector<float> m_level;
};

struct AnalysisSettings {
  bool on = false;
  uint32_t frequency = 1000;
  double threshold = -80.0;
};

class CAnalyser {
 public:
  ~CAnalyser() { Stop(); }
  int Start(uint32_t channels, uint32_t bits, uint32_t rate, const AnalysisSettings& snr,
            const AnalysisSettings& thdn);
  void Stop();
  void Feed(const uint8_t* data, uint32_t length);
  // Copies the settings and per-channel results; false while never started.
  void Results(bool thdn, AnalysisSettings* settings, uint32_t* channels, double* value, double* peak,
               bool* present);
  // Runs one computation over `samples` (rate values) of channel c.
  void Compute(uint32_t c, const int16_t* samples);

 private:
  // Under the lock: queues the block; true when a second is waiting.
  bool Queue(const uint8_t* data, uint32_t length);
  void Loop();
  // m_lock guards the state below m_thread, shared by the feeding block
  // path, the callers and the analyser thread (which computes under it);
  // m_wake (auto-reset) tells the thread a second is queued.
  CCritSec m_lock;
  CAMEvent m_wake;
  CWorkerThread m_thread;
  bool m_started = false, m_run = false;
  uint32_t m_channels = 0, m_bits = 0, m_rate = 0;
  std::vector<std::vector<int16_t>> m_ring;  // per channel, three seconds
  size_t m_read = 0, m_write = 0, m_fill = 0;  // samples per channel
  std::vector<int16_t> m_narrow;
  std::vector<int16_t> m_second;
  std::vector<std::complex<float>> m_bins;
  CAudioFft m_fft;
  AnalysisSettings m_snr, m_thdn;
  double m_snrValue[16] = {}, m_thdnValue[16] = {}, m_peak[16] = {};
  bool m_thdnPresent = false;
};

}  // namespace vlqaprcs

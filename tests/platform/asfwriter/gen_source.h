// A push source that makes its samples as it goes (no pacing): one output
// pin per spec, each filling its buffers through a callback.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "streams.h"

namespace asfwtest {

struct GenPinSpec {
  CMediaType mt;
  int items = 0;                  // samples before the end of stream
  LONG itemBytes = 0;             // bytes of each sample
  REFERENCE_TIME itemTime = 0;    // duration of each sample (100 ns)
  bool timestamps = true;         // false: samples carry no times
  int holdAfter = -1;             // >= 0: after that many samples, hold until stopped (no end of stream)
  std::function<void(int index, BYTE* data, LONG size)> fill;
};

class GenSource : public CSource {
 public:
  static GenSource* Create(std::vector<GenPinSpec> specs);
  int Delivered(int pin);
  bool Holding(int pin);

 private:
  class Pin;
  explicit GenSource(HRESULT* phr);
};

// A moving YUY2 test pattern (bars and a gradient).
void FillYuy2Pattern(int index, int width, int height, BYTE* data);
// A sine tone in 16-bit PCM, continuous across blocks.
void FillTone(int index, int samplesPerBlock, int rate, int channels, double frequency, BYTE* data);

}  // namespace asfwtest

// Sample-rate conversion of interleaved 16-bit audio for the engine and the
// mixer lines.
#pragma once

#include <cstdint>
#include <memory>

namespace vlqaprcs {

class IResampleStage {
 public:
  virtual ~IResampleStage() = default;
  // Resamples `length` bytes into out (room for `room` bytes); returns the
  // output length, or -1 on failure (nothing written).
  virtual int Resample(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t room) = 0;
};

// Null when the set-up fails (a rate of 0, 0 or more than 16 channels).
std::unique_ptr<IResampleStage> CreateResampleStage(uint32_t inRate, uint32_t outRate, uint32_t channels);

}  // namespace vlqaprcs

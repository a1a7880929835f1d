// Result codes of the audio processor's engine and mixer: the parameter,
// priority, callback and mixer calls answer 0 or one of these.
#pragma once

#include <cstdint>

namespace vlqaprcs {

enum AudioResult : int32_t {
  kResultOk = 0,
  kResultNotSixteenBits = -1,  // an output format of another sample width
  kResultInvalid = -2,         // bad id, kind, record or line, or a failed library call
  kResultNoResources = -4,     // out of memory, no room for a line, or no resampler for the output
  kResultNoLineResampler = -5, // a line's resampler cannot be made
  kResultRunning = -6,         // refused while running (or, for a push, while not)
  kResultMissing = -7,         // an effect library or the mixer is missing
};

}  // namespace vlqaprcs

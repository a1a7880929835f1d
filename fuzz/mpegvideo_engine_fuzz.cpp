// The MPEG-1/2 video engine (platform/mpegvideo) over any stream, driven
// as the decoder filter drives it: pushes up to each start code, one Decode
// per push, the buffer moved at every consume, frame memory sized from the
// engine's needs, every ready picture rendered into a buffer of exactly
// the size its geometry needs.
// The last byte: bits 0-1 the picture mask (all, I, I+P, I+B), bits 2-4 the
// output format, bit 5 half width, bit 6 half height, bit 7 a flush in the
// middle with the bottom field selected and the vertical filter.
#include <cstdint>

#include "engine_driver.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::KnobInput in;
  if (!in.Read(data, size)) return 0;
  mpegtest::RunWithSettings(in.bytes.data(), in.bytes.size(), in.knob);
  return 0;
}

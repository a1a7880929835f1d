// A stand-in for the scaling library that records the properties it is
// given, and fails the output size when told to.
#include <cstdint>
#include <cstring>
#include <vector>

#include "velk_vscal.h"

namespace {

struct Call {
  uint32_t id;
  uint32_t values[7];
};

std::vector<Call> g_calls;
bool g_failOutputSize = false;

class FakeProcessor final : public IVelkVideoScalingProcessor {
 public:
  int32_t Release() override {
    delete this;
    return 0;
  }
  int32_t GetInputSize(int32_t*, int32_t*) override { return 0; }
  int32_t SetInputSize(int32_t, int32_t) override { return 0; }
  int32_t Initialize() override { return 0; }
  int32_t GetOutputSize(int32_t*, int32_t*) override { return 0; }
  int32_t Reset() override { return 0; }
  int32_t GetProperty(uint32_t, void*) override { return VLQ_VSCAL_E_UNKNOWN_ID; }
  int32_t SetProperty(uint32_t id, const void* value) override {
    Call c{id, {}};
    std::memcpy(c.values, value, (id == VLQ_VSCAL_PROP_OUTPUT_SIZE ? 6 : 7) * sizeof(uint32_t));
    g_calls.push_back(c);
    return id == VLQ_VSCAL_PROP_OUTPUT_SIZE && g_failOutputSize ? VLQ_VSCAL_E_INVALIDARG : 0;
  }
  int32_t GetFrameCount(uint64_t*) override { return 0; }
  int32_t Scale(const uint8_t*, uint8_t*, int32_t, int32_t) override { return 0; }
};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) IVelkVideoScalingProcessor* CreateVideoProcessor(int32_t) {
  return new FakeProcessor;
}
// The calls so far: returns their count and copies up to `max` of them
// (id then seven values each).
__attribute__((visibility("default"))) int FakeVscalCalls(uint32_t* out, int max) {
  for (int i = 0; i < max && i < static_cast<int>(g_calls.size()); ++i) {
    out[i * 8] = g_calls[i].id;
    std::memcpy(out + i * 8 + 1, g_calls[i].values, sizeof g_calls[i].values);
  }
  return static_cast<int>(g_calls.size());
}
__attribute__((visibility("default"))) void FakeVscalReset(int failOutputSize) {
  g_calls.clear();
  g_failOutputSize = failOutputSize != 0;
}
}

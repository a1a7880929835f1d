// The adapter declaration reader: any bytes parse to an adapter set or an
// error, and a parsed set answers its vendor and profile questions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "velk_gpu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::gpu::AdapterSet set;
  std::string error;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!velk::gpu::parse_adapter_file(text, &set, &error)) return 0;
  (void)set.cuda_installed();
  (void)set.nvenc_installed();
  for (const velk::gpu::Adapter* a : set.of_vendor(velk::gpu::kVendorNvidia))
    for (const char* p : {"high", "high444", "main10", "frext", "baseline"}) (void)a->has_profile(p);
  return 0;
}

// The CUDA driver, loaded by name for one use: the capable-GPU probe, the
// GPU name query and the encoder's device.
#pragma once

#include "velk_cuda.h"
#include "windows.h"

namespace VelkNVH264Enc {

// The encoder classes' error lines: to the debugger output.
void NvMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

class CudaDriver {
 public:
  CudaDriver() = default;
  ~CudaDriver();
  CudaDriver(const CudaDriver&) = delete;
  CudaDriver& operator=(const CudaDriver&) = delete;

  // Loads "nvcuda.dll" (999 when it does not load), initialises it with
  // flags 0 (its error is returned) and resolves the calls; 0 on success.
  int Load();

  PFN_cuInit cuInit = nullptr;
  PFN_cuDeviceGetCount cuDeviceGetCount = nullptr;
  PFN_cuDeviceGet cuDeviceGet = nullptr;
  PFN_cuDeviceGetName cuDeviceGetName = nullptr;
  PFN_cuDeviceComputeCapability cuDeviceComputeCapability = nullptr;
  PFN_cuCtxCreate cuCtxCreate = nullptr;
  PFN_cuCtxPopCurrent cuCtxPopCurrent = nullptr;
  PFN_cuCtxDestroy cuCtxDestroy = nullptr;

 private:
  HMODULE m_module = nullptr;
};

// 1 when the driver loads and some device it can open has compute
// capability 3.0 or higher; devices that cannot be opened are skipped.
int IsCapableGpuPresent();
// The name of device `index` into `name` (100 bytes); false when the
// driver cannot be used, the index is out of range or the device cannot be
// opened.
bool GpuName(int index, char name[100]);

}  // namespace VelkNVH264Enc

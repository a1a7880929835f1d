/*
 * Binds the CUDA driver at run time, so the module needs no import of it, and answers two
 * questions about the GPUs. Each query makes its own CudaDriver on the stack, calls Load before it
 * uses a function pointer, and lets the destructor unload the library on return. Nothing is kept
 * between queries.
 */
#include "cuda_driver.h"

#include <cstdarg>
#include <cstdio>
#include <type_traits>

namespace VelkNVH264Enc {

void NvMessage(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  OutputDebugStringA(line);
}

CudaDriver::~CudaDriver() {
  if (m_module) FreeLibrary(m_module);
}

int CudaDriver::Load() {
  static const char kName[] = "nvcuda.dll";
  // A second Load reuses the handle, so the destructor's one FreeLibrary matches one LoadLibraryW.
  if (!m_module) m_module = LoadLibraryW(u"nvcuda.dll");
  if (!m_module) {
    NvMessage("LoadLibrary \"%s\" failed!\n", kName);
    return 999;
  }
  cuInit = reinterpret_cast<PFN_cuInit>(GetProcAddress(m_module, "cuInit"));
  if (!cuInit) {
    NvMessage("Failed to find required function \"%s\" in %s\n", "cuInit", kName);
    return 999;
  }
  if (const CUresult r = cuInit(0)) return r;
  // Takes the pointer type from the field it fills. A missing name is only logged here, so one run
  // reports every gap before the check below fails.
  auto resolve = [&](auto* fn, const char* name) {
    *fn = reinterpret_cast<std::remove_pointer_t<decltype(fn)>>(GetProcAddress(m_module, name));
    if (!*fn) NvMessage("Failed to find required function \"%s\" in %s\n", name, kName);
  };
  resolve(&cuDeviceGetCount, "cuDeviceGetCount");
  resolve(&cuDeviceGet, "cuDeviceGet");
  resolve(&cuDeviceGetName, "cuDeviceGetName");
  resolve(&cuDeviceComputeCapability, "cuDeviceComputeCapability");
  resolve(&cuCtxCreate, "cuCtxCreate");
  resolve(&cuCtxPopCurrent, "cuCtxPopCurrent");
  resolve(&cuCtxDestroy, "cuCtxDestroy");
  // A call the driver lacks fails as a missing driver would.
  if (!cuDeviceGetCount || !cuDeviceGet || !cuDeviceGetName || !cuDeviceComputeCapability || !cuCtxCreate ||
      !cuCtxPopCurrent || !cuCtxDestroy)
    return 999;
  return 0;
}

int IsCapableGpuPresent() {
  CudaDriver cuda;
  if (cuda.Load() != 0) return 0;
  int count = 0;
  if (cuda.cuDeviceGetCount(&count) != CUDA_SUCCESS || count <= 0) return 0;
  int capable = 0;
  for (int i = 0; i < count; ++i) {
    CUdevice device = 0;
    if (cuda.cuDeviceGet(&device, i) != CUDA_SUCCESS) continue;
    char name[100];
    int major = 0, minor = 0;
    if (cuda.cuDeviceGetName(name, sizeof name, device) != CUDA_SUCCESS) continue;
    if (cuda.cuDeviceComputeCapability(&major, &minor, device) != CUDA_SUCCESS) continue;
    // Packs the version as major * 16 + minor: 3.0 gives 48 and passes, 2.1 gives 33 and does not.
    if (((major << 4) + minor) > 47) capable = 1;
  }
  return capable;
}

bool GpuName(int index, char name[100]) {
  CudaDriver cuda;
  if (cuda.Load() != 0) return false;
  int count = 0;
  CUdevice device = 0;
  if (cuda.cuDeviceGetCount(&count) != CUDA_SUCCESS || index < 0 || index >= count) return false;
  if (cuda.cuDeviceGet(&device, index) != CUDA_SUCCESS) return false;
  if (cuda.cuDeviceGetName(name, 100, device) != CUDA_SUCCESS) return false;
  // Ends the string even if the name filled all 100 bytes.
  name[99] = 0;
  return true;
}

}  // namespace VelkNVH264Enc

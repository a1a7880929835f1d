// Stand-in of the CUDA driver "nvcuda.dll": the devices are the NVIDIA
// adapters of the adapter declaration, in file order. The module refuses to
// load when the declaration installs no driver.
#include <cstdio>
#include <cstring>
#include <string>

#include "velk_cuda.h"
#include "velk_gpu.h"
#include "windows.h"

namespace {

using velk::gpu::AdapterSet;

// The declaration as it stands now (a test may change it between calls).
AdapterSet Current() {
  // A failed load may have filled part of the set, so it is replaced by a default one.
  AdapterSet set;
  if (!velk::gpu::load_adapter_file(&set, nullptr)) set = AdapterSet{};
  return set;
}

// The ordinal counts NVIDIA adapters only: in a declaration listing another vendor first and then
// two NVIDIA adapters, ordinal 0 is the second entry. The result points into the caller's set,
// which must outlive it. Null means no such device.
const velk::gpu::Adapter* DeviceOf(const AdapterSet& set, int ordinal) {
  if (set.no_device || ordinal < 0) return nullptr;
  auto nv = set.of_vendor(velk::gpu::kVendorNvidia);
  return ordinal < int(nv.size()) ? nv[size_t(ordinal)] : nullptr;
}

void Log(const std::string& line) { velk::gpu::log_call("nvcuda", line); }

}  // namespace

BOOL WINAPI DllMain(HMODULE, DWORD reason, LPVOID) {
  // Only the attach reads the declaration. FALSE at that point makes the load of the module fail.
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  return Current().cuda_installed() ? TRUE : FALSE;
}

// C linkage keeps the names unmangled, so that a client can look them up by name.
#define VELK_CUDA_EXPORT extern "C" __attribute__((visibility("default")))

VELK_CUDA_EXPORT CUresult cuInit(unsigned int flags) {
  // Logged before the checks, so a refused call leaves its line too.
  Log("cuInit " + std::to_string(flags));
  if (flags != 0) return CUDA_ERROR_INVALID_VALUE;
  const AdapterSet set = Current();
  return set.no_device || !set.cuda_installed() ? CUDA_ERROR_NO_DEVICE : CUDA_SUCCESS;
}

// With no_device set this reports zero devices and success, whereas cuInit answers the same state
// with an error.
VELK_CUDA_EXPORT CUresult cuDeviceGetCount(int* count) {
  if (!count) return CUDA_ERROR_INVALID_VALUE;
  const AdapterSet set = Current();
  *count = set.no_device ? 0 : int(set.of_vendor(velk::gpu::kVendorNvidia).size());
  return CUDA_SUCCESS;
}

VELK_CUDA_EXPORT CUresult cuDeviceGet(CUdevice* device, int ordinal) {
  if (!device) return CUDA_ERROR_INVALID_VALUE;
  const AdapterSet set = Current();
  const velk::gpu::Adapter* a = DeviceOf(set, ordinal);
  if (!a) return CUDA_ERROR_INVALID_DEVICE;
  // A device that exists but can't be opened gives the same error as a missing one; only the log
  // line tells them apart. On success the handle is the ordinal itself, which is why the calls
  // below can pass it straight to DeviceOf.
  if (!a->openable) {
    Log("cuDeviceGet " + std::to_string(ordinal) + " refused");
    return CUDA_ERROR_INVALID_DEVICE;
  }
  *device = ordinal;
  return CUDA_SUCCESS;
}

VELK_CUDA_EXPORT CUresult cuDeviceGetName(char* name, int length, CUdevice device) {
  if (!name || length <= 0) return CUDA_ERROR_INVALID_VALUE;
  const AdapterSet set = Current();
  const velk::gpu::Adapter* a = DeviceOf(set, device);
  if (!a) return CUDA_ERROR_INVALID_DEVICE;
  // Cuts a long name to fit and still ends it with a zero: a length of 5 turns "Quadro" into
  // "Quad".
  std::snprintf(name, size_t(length), "%s", a->description.c_str());
  return CUDA_SUCCESS;
}

// Does not look at openable, so the version can be read for a device that cuCtxCreate refuses.
VELK_CUDA_EXPORT CUresult cuDeviceComputeCapability(int* major, int* minor, CUdevice device) {
  if (!major || !minor) return CUDA_ERROR_INVALID_VALUE;
  const AdapterSet set = Current();
  const velk::gpu::Adapter* a = DeviceOf(set, device);
  if (!a) return CUDA_ERROR_INVALID_DEVICE;
  *major = a->compute_major;
  *minor = a->compute_minor;
  return CUDA_SUCCESS;
}

VELK_CUDA_EXPORT CUresult cuCtxCreate(CUcontext* context, unsigned int flags, CUdevice device) {
  if (!context) return CUDA_ERROR_INVALID_VALUE;
  const AdapterSet set = Current();
  const velk::gpu::Adapter* a = DeviceOf(set, device);
  if (!a || !a->openable) return CUDA_ERROR_INVALID_DEVICE;
  // The context is a heap object that belongs to the client until cuCtxDestroy. The encode runtime
  // casts the same pointer back and reads its device and magic, so both modules must share one
  // layout of CudaContext. The flags are logged and otherwise have no effect.
  auto* c = new velk::gpu::CudaContext;
  c->device = device;
  *context = reinterpret_cast<CUcontext>(c);
  Log("cuCtxCreate device=" + std::to_string(device) + " flags=" + std::to_string(flags));
  return CUDA_SUCCESS;
}

// Contexts are not made current on any thread: popping hands back none.
VELK_CUDA_EXPORT CUresult cuCtxPopCurrent(CUcontext* context) {
  // A null pointer is accepted, for clients that pop without wanting the context.
  if (context) *context = nullptr;
  return CUDA_SUCCESS;
}

VELK_CUDA_EXPORT CUresult cuCtxDestroy(CUcontext context) {
  auto* c = reinterpret_cast<velk::gpu::CudaContext*>(context);
  // Null, or an object without the magic number, is refused before anything is released.
  if (!c || c->magic != velk::gpu::CudaContext::kMagic) return CUDA_ERROR_INVALID_CONTEXT;
  c->magic = 0;
  delete c;
  Log("cuCtxDestroy");
  return CUDA_SUCCESS;
}

// Stand-in of the NVENC runtime "nvEncodeAPI.dll": NvEncodeAPICreateInstance
// fills the function list; sessions open on a CUDA context of the driver
// stand-in. The module refuses to load when the adapter declaration
// installs no NVENC runtime.
#include <cstring>
#include <string>

#include "nvenc_session.h"
#include "windows.h"

namespace {

using velk::nvenc::EncodeSession;

// Read afresh on each call, so a changed declaration counts at once. A load that fails yields the
// default set and not a half-filled one.
velk::gpu::AdapterSet Current() {
  velk::gpu::AdapterSet set;
  if (!velk::gpu::load_adapter_file(&set, nullptr)) set = velk::gpu::AdapterSet{};
  return set;
}

// Turns the opaque handle back into the session. The handle must come from OpenSession and not yet
// have gone through DestroyEncoder, since the cast can't check either.
EncodeSession* S(void* e) { return static_cast<EncodeSession*>(e); }

// Checks run from the caller's structure to the context and then to the adapter, and each stage
// has its own error code. The output handle is nulled before the version check, so any later
// refusal leaves null there.
NVENCSTATUS OpenSession(NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS* p, void** encoder) {
  if (!p || !encoder) return NV_ENC_ERR_INVALID_PTR;
  *encoder = nullptr;
  // The structure version and the API version must both match the headers this was built with; an
  // older or newer client is turned away.
  if (p->version != NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER || p->apiVersion != NVENCAPI_VERSION)
    return NV_ENC_ERR_INVALID_VERSION;
  if (p->deviceType != NV_ENC_DEVICE_TYPE_CUDA) {
    velk::gpu::log_call("nvEncodeAPI", "nvEncOpenEncodeSessionEx directx refused");
    return NV_ENC_ERR_UNSUPPORTED_DEVICE;
  }
  auto* ctx = static_cast<velk::gpu::CudaContext*>(p->device);
  // The magic number tells a context made by cuCtxCreate from some other pointer.
  if (!ctx || ctx->magic != velk::gpu::CudaContext::kMagic) return NV_ENC_ERR_INVALID_DEVICE;
  // The declaration is read again because it may have changed since the context was made. A
  // context on device 1 gets NV_ENC_ERR_DEVICE_NOT_EXIST once only one NVIDIA adapter is left.
  const velk::gpu::AdapterSet set = Current();
  const auto nv = set.of_vendor(velk::gpu::kVendorNvidia);
  if (ctx->device < 0 || ctx->device >= int(nv.size())) return NV_ENC_ERR_DEVICE_NOT_EXIST;
  const velk::gpu::Adapter& a = *nv[size_t(ctx->device)];
  // One codec is enough to open a session. Which one is offered is settled later, by the session's
  // own codec check.
  if (set.session_refused || (!a.h264 && !a.hevc)) {
    velk::gpu::log_call("nvEncodeAPI", "nvEncOpenEncodeSessionEx cuda device=" + std::to_string(ctx->device) +
                                           " refused");
    return NV_ENC_ERR_NO_ENCODE_DEVICE;
  }
  *encoder = new EncodeSession(a, set, ctx->device);
  velk::gpu::log_call("nvEncodeAPI", "nvEncOpenEncodeSessionEx cuda device=" + std::to_string(ctx->device));
  return NV_ENC_SUCCESS;
}

// From here to UnlockBitstream the functions are thin adapters: the function list needs plain
// functions taking a void handle, so each one rejects a null handle and passes the rest to the
// session method, which checks the other arguments and the state.
NVENCSTATUS GuidCount(void* e, uint32_t* n) { return e ? S(e)->GuidCount(n) : NV_ENC_ERR_INVALID_PTR; }
NVENCSTATUS Guids(void* e, GUID* g, uint32_t size, uint32_t* n) {
  return e ? S(e)->Guids(g, size, n) : NV_ENC_ERR_INVALID_PTR;
}
NVENCSTATUS ProfileCount(void* e, GUID c, uint32_t* n) { return e ? S(e)->ProfileCount(c, n) : NV_ENC_ERR_INVALID_PTR; }
NVENCSTATUS Profiles(void* e, GUID c, GUID* g, uint32_t size, uint32_t* n) {
  return e ? S(e)->Profiles(c, g, size, n) : NV_ENC_ERR_INVALID_PTR;
}
NVENCSTATUS FormatCount(void* e, GUID c, uint32_t* n) { return e ? S(e)->FormatCount(c, n) : NV_ENC_ERR_INVALID_PTR; }
NVENCSTATUS Formats(void* e, GUID c, uint32_t* f, uint32_t size, uint32_t* n) {
  return e ? S(e)->Formats(c, f, size, n) : NV_ENC_ERR_INVALID_PTR;
}
// A codec GUID arrives by value, as the API's signature demands, and goes on to the session by
// reference; it lives long enough for the call.
NVENCSTATUS Caps(void* e, GUID c, NV_ENC_CAPS_PARAM* p, int* v) { return e ? S(e)->Caps(c, p, v) : NV_ENC_ERR_INVALID_PTR; }
NVENCSTATUS PresetConfig(void* e, GUID c, GUID p, NV_ENC_PRESET_CONFIG* cfg) {
  return e ? S(e)->PresetConfig(c, p, cfg) : NV_ENC_ERR_INVALID_PTR;
}
NVENCSTATUS Initialize(void* e, NV_ENC_INITIALIZE_PARAMS* p) { return e ? S(e)->Initialize(p) : NV_ENC_ERR_INVALID_PTR; }
NVENCSTATUS CreateInput(void* e, NV_ENC_CREATE_INPUT_BUFFER* p) {
  return e ? S(e)->CreateInput(p) : NV_ENC_ERR_INVALID_PTR;
}
NVENCSTATUS DestroyInput(void* e, NV_ENC_INPUT_PTR b) { return e ? S(e)->DestroyInput(b) : NV_ENC_ERR_INVALID_PTR; }
NVENCSTATUS CreateBitstream(void* e, NV_ENC_CREATE_BITSTREAM_BUFFER* p) {
  return e ? S(e)->CreateBitstream(p) : NV_ENC_ERR_INVALID_PTR;
}
NVENCSTATUS DestroyBitstream(void* e, NV_ENC_OUTPUT_PTR b) {
  return e ? S(e)->DestroyBitstream(b) : NV_ENC_ERR_INVALID_PTR;
}
// Registering and unregistering share one session method. The flag is all that differs: true adds
// the event, false removes it.
NVENCSTATUS RegisterEvent(void* e, NV_ENC_EVENT_PARAMS* p) {
  return e ? S(e)->RegisterEvent(p, true) : NV_ENC_ERR_INVALID_PTR;
}
NVENCSTATUS UnregisterEvent(void* e, NV_ENC_EVENT_PARAMS* p) {
  return e ? S(e)->RegisterEvent(p, false) : NV_ENC_ERR_INVALID_PTR;
}
NVENCSTATUS LockInput(void* e, NV_ENC_LOCK_INPUT_BUFFER* p) { return e ? S(e)->LockInput(p) : NV_ENC_ERR_INVALID_PTR; }
NVENCSTATUS UnlockInput(void* e, NV_ENC_INPUT_PTR b) { return e ? S(e)->UnlockInput(b) : NV_ENC_ERR_INVALID_PTR; }
// NV_ENC_ERR_NEED_MORE_INPUT from the session passes through unchanged. It means the picture was
// taken but its output is still to come.
NVENCSTATUS EncodePicture(void* e, NV_ENC_PIC_PARAMS* p) { return e ? S(e)->Encode(p) : NV_ENC_ERR_INVALID_PTR; }
NVENCSTATUS LockBitstream(void* e, NV_ENC_LOCK_BITSTREAM* p) {
  return e ? S(e)->LockBitstream(p) : NV_ENC_ERR_INVALID_PTR;
}
NVENCSTATUS UnlockBitstream(void* e, NV_ENC_OUTPUT_PTR b) {
  return e ? S(e)->UnlockBitstream(b) : NV_ENC_ERR_INVALID_PTR;
}
// Deleting the session also frees the input and bitstream buffers it still owns, so buffer handles
// and locked pointers end with it. Pictures still delayed are not drained here; a client that
// wants them sends the end of stream first.
NVENCSTATUS DestroyEncoder(void* e) {
  if (!e) return NV_ENC_ERR_INVALID_PTR;
  delete S(e);
  velk::gpu::log_call("nvEncodeAPI", "nvEncDestroyEncoder");
  return NV_ENC_SUCCESS;
}

}  // namespace

BOOL WINAPI DllMain(HMODULE, DWORD reason, LPVOID) {
  // Thread and unload notices are answered TRUE without reading the declaration; only loading can
  // be refused.
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  return Current().nvenc_installed() ? TRUE : FALSE;
}

extern "C" __attribute__((visibility("default"))) NVENCSTATUS NvEncodeAPICreateInstance(
    NV_ENCODE_API_FUNCTION_LIST* list) {
  if (!list) return NV_ENC_ERR_INVALID_PTR;
  // The caller sets the version before the call. On a mismatch no entry is written, because the
  // layout of the list can't be relied on.
  if (list->version != NV_ENCODE_API_FUNCTION_LIST_VER) return NV_ENC_ERR_INVALID_VERSION;
  // The module stays loaded once loaded: a declaration changed since then
  // still takes the runtime away.
  if (!Current().nvenc_installed()) return NV_ENC_ERR_NO_ENCODE_DEVICE;
  // Only the entries assigned below are written. Any other field keeps what the caller had there,
  // so a client can test for a missing function only if it zeroed the list beforehand.
  list->nvEncOpenEncodeSessionEx = OpenSession;
  list->nvEncGetEncodeGUIDCount = GuidCount;
  list->nvEncGetEncodeGUIDs = Guids;
  list->nvEncGetEncodeProfileGUIDCount = ProfileCount;
  list->nvEncGetEncodeProfileGUIDs = Profiles;
  list->nvEncGetInputFormatCount = FormatCount;
  list->nvEncGetInputFormats = Formats;
  list->nvEncGetEncodeCaps = Caps;
  list->nvEncGetEncodePresetConfig = PresetConfig;
  list->nvEncInitializeEncoder = Initialize;
  list->nvEncCreateInputBuffer = CreateInput;
  list->nvEncDestroyInputBuffer = DestroyInput;
  list->nvEncCreateBitstreamBuffer = CreateBitstream;
  list->nvEncDestroyBitstreamBuffer = DestroyBitstream;
  list->nvEncRegisterAsyncEvent = RegisterEvent;
  list->nvEncUnregisterAsyncEvent = UnregisterEvent;
  list->nvEncLockInputBuffer = LockInput;
  list->nvEncUnlockInputBuffer = UnlockInput;
  list->nvEncEncodePicture = EncodePicture;
  list->nvEncLockBitstream = LockBitstream;
  list->nvEncUnlockBitstream = UnlockBitstream;
  list->nvEncDestroyEncoder = DestroyEncoder;
  return NV_ENC_SUCCESS;
}

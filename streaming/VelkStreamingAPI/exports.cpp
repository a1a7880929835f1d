// The exported functions: library attach, the object table and the
// argument checks of every export. No exception leaves an export.
#include <wininet.h>

#include <ctime>
#include <new>

#include <velk_com_init.h>
#include <velk_handle_table.h>

#include "VelkStreamingAPI.h"
#include "streaming_graph.h"

namespace VelkStreamingAPI {

namespace {

using CObjectTable = velk::CHandleTable<CStreamingGraph>;

// Constructed before the module entry runs DllMain, which draws the cookie:
// a module linked at load time is attached from its first constructor.
CObjectTable g_table __attribute__((init_priority(101)));

// The result of `fn`, with an exception from inside turned into a code.
template <class Fn>
LONG Guarded(Fn fn) {
  // The value of `fn` passes through untouched. Running out of memory keeps its own code, and
  // every other exception becomes the unknown error.
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return VLQ_NS_EC_OUTOFMEMORY;
  } catch (...) {
    return VLQ_NS_EC_UNKNOWN_ERROR;
  }
}

// `fn` on the object of a valid handle; -2 for any other value.
template <class Fn>
LONG OnObject(VLQ_NS_HANDLE handle, Fn fn) {
  // The lookup runs inside the guard as well, so an exception from the table is also turned into a
  // code. The object stays owned by the table; `fn` only borrows it for the call.
  return Guarded([&]() -> LONG {
    CStreamingGraph* object = g_table.Lookup(handle);
    if (!object) return VLQ_NS_EC_INVALID_PARAM;
    return fn(*object);
  });
}

// The same for the setters, which an object refuses while it streams.
template <class Fn>
LONG OnIdleObject(VLQ_NS_HANDLE handle, Fn fn) {
  // The handle is checked before the state, so a bad handle answers -2 and a valid one that is
  // streaming answers -3. The setter receives only the configuration, not the graph.
  return OnObject(handle, [&](CStreamingGraph& object) -> LONG {
    if (object.Streaming()) return VLQ_NS_EC_INVALID_STATE;
    return fn(object.Config());
  });
}

}  // namespace
}  // namespace VelkStreamingAPI

using namespace VelkStreamingAPI;

// The cookie is set once, when the process loads the library and before any export can hand out a
// handle. Thread notifications do nothing.
BOOL WINAPI DllMain(HMODULE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_table.SetCookie(velk::DrawHandleCookie(unsigned(time(nullptr))));
  return TRUE;
}

// COM is initialised per thread, so this concerns the calling thread only.
VLQ_NS_API LONG WINAPI VelkNSInitialize(void) {
  return velk::InitializeThreadCom() ? VLQ_NS_EC_SUCCESS : VLQ_NS_EC_UNKNOWN_ERROR;
}

// Has to run on the thread that called VelkNSInitialize, once for each successful call, because
// COM counts initialisations per thread. It always reports success.
VLQ_NS_API LONG WINAPI VelkNSUninitialize(void) {
  CoUninitialize();
  return VLQ_NS_EC_SUCCESS;
}

// The table is given a function that makes the object, not a finished one. The non-throwing new
// reports lack of memory as null instead of an exception. A full table clears *phObject, but an
// object that could not be made leaves it untouched, so callers should go by the result code and
// not by the pointer.
VLQ_NS_API LONG WINAPI VelkNSCreateObject(VLQ_NS_HANDLE* phObject) {
  if (!phObject) return VLQ_NS_EC_INVALID_PARAM;
  return Guarded([&]() -> LONG {
    uintptr_t handle = 0;
    switch (g_table.Add([] { return new (std::nothrow) CStreamingGraph; }, &handle)) {
      case CObjectTable::kFull:
        *phObject = nullptr;
        return VLQ_NS_EC_NOT_SUPPORTED;
      case CObjectTable::kNotMade:
        return VLQ_NS_EC_OUTOFMEMORY;
      case CObjectTable::kAdded:
        break;
    }
    *phObject = reinterpret_cast<VLQ_NS_HANDLE>(handle);
    return VLQ_NS_EC_SUCCESS;
  });
}

VLQ_NS_API LONG WINAPI VelkNSDeleteObject(VLQ_NS_HANDLE hObject) {
  return Guarded([&]() -> LONG {
    // The object leaves the table before it is destroyed, so its handle is already withdrawn while
    // the destructor stops the stream. From here this function owns the object and must delete it.
    CStreamingGraph* object = g_table.Remove(hObject);
    if (!object) return VLQ_NS_EC_INVALID_PARAM;
    delete object;  // stops a running stream first
    return VLQ_NS_EC_SUCCESS;
  });
}

VLQ_NS_API LONG WINAPI VelkNSSetConfiguration(VLQ_NS_HANDLE hObject, DWORD dwInput, DWORD dwStreamType,
                                              DWORD dwEncoder) {
  return OnIdleObject(hObject,
                      [&](StreamingConfig& c) { return c.SetConfiguration(dwInput, dwStreamType, dwEncoder); });
}

// Works while streaming too. Each output pointer may be null and is then skipped.
VLQ_NS_API LONG WINAPI VelkNSGetConfiguration(VLQ_NS_HANDLE hObject, DWORD* pdwInput, DWORD* pdwStreamType,
                                              DWORD* pdwEncoder) {
  return OnObject(hObject, [&](CStreamingGraph& object) -> LONG {
    const StreamingConfig& c = object.Config();
    if (pdwInput) *pdwInput = c.input;
    if (pdwStreamType) *pdwStreamType = c.type;
    if (pdwEncoder) *pdwEncoder = c.encoder;
    return VLQ_NS_EC_SUCCESS;
  });
}

VLQ_NS_API LONG WINAPI VelkNSSetInputProperty(VLQ_NS_HANDLE hObject, DWORD dwType, void* pInfo) {
  // The null check comes before the handle and state checks, so a null pointer answers -2 even on
  // a streaming object.
  if (!pInfo) return VLQ_NS_EC_INVALID_PARAM;
  return OnIdleObject(hObject, [&](StreamingConfig& c) { return c.SetInputProperty(dwType, pInfo); });
}

VLQ_NS_API LONG WINAPI VelkNSGetInputProperty(VLQ_NS_HANDLE hObject, DWORD dwType, void* pInfo) {
  if (!pInfo) return VLQ_NS_EC_INVALID_PARAM;
  return OnObject(hObject, [&](CStreamingGraph& object) { return object.Config().GetInputProperty(dwType, pInfo); });
}

// A null pValue is passed on here, unlike in the getter, and the configuration decides what to do
// with it.
VLQ_NS_API LONG WINAPI VelkNSSetEncoderProperty(VLQ_NS_HANDLE hObject, DWORD dwPropId, void* pValue) {
  return OnIdleObject(hObject, [&](StreamingConfig& c) { return c.SetEncoderProperty(dwPropId, pValue); });
}

VLQ_NS_API LONG WINAPI VelkNSGetEncoderProperty(VLQ_NS_HANDLE hObject, DWORD dwPropId, void* pValue) {
  if (!pValue) return VLQ_NS_EC_INVALID_PARAM;
  return OnObject(hObject, [&](CStreamingGraph& object) {
    // The caller's storage must be a 32-bit integer, whichever property is read.
    return object.Config().GetEncoderProperty(dwPropId, static_cast<int32_t*>(pValue));
  });
}

VLQ_NS_API LONG WINAPI VelkNSSetStreamingProperty(VLQ_NS_HANDLE hObject, DWORD dwPropId, void* pValue) {
  return OnIdleObject(hObject, [&](StreamingConfig& c) { return c.SetStreamingProperty(dwPropId, pValue); });
}

// The call carries no buffer size, so the caller must supply storage that fits the property: a
// 32-bit integer for numbers, enough UTF-16 characters for texts.
VLQ_NS_API LONG WINAPI VelkNSGetStreamingProperty(VLQ_NS_HANDLE hObject, DWORD dwPropId, void* pValue) {
  if (!pValue) return VLQ_NS_EC_INVALID_PARAM;
  return OnObject(hObject,
                  [&](CStreamingGraph& object) { return object.Config().GetStreamingProperty(dwPropId, pValue); });
}

VLQ_NS_API LONG WINAPI VelkNSSetStreamingPID(VLQ_NS_HANDLE hObject, DWORD dwIndex, DWORD dwPid) {
  return OnIdleObject(hObject, [&](StreamingConfig& c) { return c.SetPid(dwIndex, dwPid); });
}

VLQ_NS_API LONG WINAPI VelkNSGetStreamingPID(VLQ_NS_HANDLE hObject, DWORD dwIndex, DWORD* pdwPid) {
  if (!pdwPid) return VLQ_NS_EC_INVALID_PARAM;
  return OnObject(hObject, [&](CStreamingGraph& object) { return object.Config().GetPid(dwIndex, pdwPid); });
}

VLQ_NS_API LONG WINAPI VelkNSStartStreaming(VLQ_NS_HANDLE hObject) {
  return OnObject(hObject, [](CStreamingGraph& object) -> LONG {
    // The COM code from the graph is reduced to one error value, so the caller cannot tell which
    // step of the start failed.
    return FAILED(object.StartStreaming()) ? VLQ_NS_EC_UNKNOWN_ERROR : VLQ_NS_EC_SUCCESS;
  });
}

// Any valid handle gets success, whether or not a stream was running.
VLQ_NS_API LONG WINAPI VelkNSStopStreaming(VLQ_NS_HANDLE hObject) {
  return OnObject(hObject, [](CStreamingGraph& object) -> LONG {
    object.StopStreaming();
    return VLQ_NS_EC_SUCCESS;
  });
}

// Only the pointer is checked here; the sample's fields and the streaming state are left to the
// object, whose code is returned as it is.
VLQ_NS_API LONG WINAPI VelkNSProcessInput(VLQ_NS_HANDLE hObject, VLQ_NS_INPUT_SAMPLE* pSample) {
  if (!pSample) return VLQ_NS_EC_INVALID_PARAM;
  return OnObject(hObject, [&](CStreamingGraph& object) { return object.ProcessInput(pSample); });
}

VLQ_NS_API LONG WINAPI VelkNSGetStatus(VLQ_NS_HANDLE hObject, DWORD dwItem, int64_t* pllValue) {
  if (!pllValue) return VLQ_NS_EC_INVALID_PARAM;
  return OnObject(hObject, [&](CStreamingGraph& object) -> LONG {
    *pllValue = 0;
    // Answered from the system and not from the object, so it works whether or not the object
    // streams. It has to come before the range check, which ends at item 3 and would refuse item
    // 4.
    if (dwItem == VLQ_NS_STATUS_INTERNET) {
      DWORD flags = 0;
      *pllValue = InternetGetConnectedState(&flags, 0) ? 1 : 0;
      return VLQ_NS_EC_SUCCESS;
    }
    // The output was set to 0 above, so a refused item on a valid handle still leaves a defined
    // value.
    if (dwItem < VLQ_NS_STATUS_STATE || dwItem > VLQ_NS_STATUS_BITRATE) return VLQ_NS_EC_INVALID_PARAM;
    return object.GetStatus(dwItem, pllValue);
  });
}

// Meant to be called twice: first with a null buffer to learn the size, then with a buffer of that
// size. That is why only the length pointer is required.
VLQ_NS_API LONG WINAPI VelkNSGetURL(VLQ_NS_HANDLE hObject, WCHAR* pBuffer, DWORD* pdwLength) {
  if (!pdwLength) return VLQ_NS_EC_INVALID_PARAM;
  return OnObject(hObject, [&](CStreamingGraph& object) { return object.GetUrl(pBuffer, pdwLength); });
}

// A valid handle normally yields a COM result, but the wrapper can still answer its own -2, -4 or
// -5. Those are negative too, so a FAILED test catches both kinds. pdwValues may be null here and
// is passed on unchecked.
VLQ_NS_API LONG WINAPI VelkNSEnumWMVAudioSupportedBOrQ(VLQ_NS_HANDLE hObject, VLQ_AUDIO_SAMPLE_INFO* pFormat,
                                                       DWORD dwKind, DWORD* pdwValues, DWORD* pdwCount) {
  if (!pdwCount || !pFormat) return VLQ_NS_EC_INVALID_PARAM;
  return OnObject(hObject,
                  [&](CStreamingGraph& object) { return object.EnumWmvAudio(pFormat, dwKind, pdwValues, pdwCount); });
}

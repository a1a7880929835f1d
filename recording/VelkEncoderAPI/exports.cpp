// The exported functions: library load and unload, the object table, and
// the checks and trace lines of every export.
#include <velk_com_init.h>

#include <ctime>

#include "VelkEncoderAPI.h"
#include "debug_trace.h"
#include "encoder_graph.h"
#include "encoder_log.h"
#include "handle_table.h"

namespace VelkEncoderAPI {

namespace {

// Constructed before the module entry runs DllMain, which draws the cookie:
// a module linked at load time is attached from its first constructor.
CHandleTable g_table __attribute__((init_priority(101)));

// Called ahead of an export's checks, so that refused calls show in the log too.
void Entry(LPCWSTR name) { EncoderLog().Log(velk::VELK_LOG_DEBUG, u"[DEBUG] [VelkEncoderAPI] [%s] [ENTRY]", name); }

// The common way out when the table has no object for a handle. It has its own text, so a bad
// handle can be told in the log from an object's own refusal, which Exit writes as a number.
LONG BadHandle(LPCWSTR name) {
  EncoderLog().Log(velk::VELK_LOG_WARN, u"[WARN] [VelkEncoderAPI] [%s] [EXIT] VLQ_REC_EC_INVALID_PARAM\r\n", name);
  return VLQ_REC_EC_INVALID_PARAM;
}

// Returns `result` unchanged, so an export can log and return in one statement. Everything but
// VLQ_REC_EC_SUCCESS is logged as a warning, positive codes included.
LONG Exit(LPCWSTR name, LONG result) {
  if (result == VLQ_REC_EC_SUCCESS)
    EncoderLog().Log(velk::VELK_LOG_DEBUG, u"[DEBUG] [VelkEncoderAPI] [%s] [EXIT] hr=%d\r\n", name, int(result));
  else
    EncoderLog().Log(velk::VELK_LOG_WARN, u"[WARN] [VelkEncoderAPI] [%s] [EXIT] hr=%d\r\n", name, int(result));
  return result;
}

// The result of `fn` on the object of a valid handle, traced.
template <class Fn>
LONG CallObject(LPCWSTR name, VLQ_REC_HANDLE handle, Fn fn) {
  CEncoderGraph* object = g_table.Lookup(handle);
  if (!object) return BadHandle(name);
  return Exit(name, fn(object));
}

// The two containers that accept a card's ready stream and a choice of encoder.
bool IsStreamContainer(DWORD container) {
  return container == VLQ_REC_OUTPUTTYPE_MP4 || container == VLQ_REC_OUTPUTTYPE_TS;
}

// Runs inside DllMain, under the loader lock, so nothing added here may load a library or wait for
// another thread.
void OnAttach() {
  EncoderLog();  // reads "setting.ini" and checks the old log's size first
  SYSTEMTIME st;
  GetLocalTime(&st);
  WCHAR path[MAX_PATH];
  // The name holds the time to the millisecond but no date: an attach at 9:05:07.045 ends in
  // "_09_05_07_045.txt".
  swprintf(path, MAX_PATH, u"C:\\DebugLog\\VelkRecordAPI debug info_%02u_%02u_%02u_%03u.txt", unsigned(st.wHour),
           unsigned(st.wMinute), unsigned(st.wSecond), unsigned(st.wMilliseconds));
  Trace().Open(u"C:\\DebugLog", path);
  Trace().Raw("====Open file at %02u:%02u:%02u====\n", unsigned(st.wHour), unsigned(st.wMinute), unsigned(st.wSecond));
  EncoderLog().Log(velk::VELK_LOG_DEBUG, u"[DEBUG] [VelkEncoderAPI] [DllMain] [ENTRY] DLL_PROCESS_ATTACH");
  Trace().Raw("Attach to Process\n");
  // Set during the attach, so the cookie is in place before the application creates its first
  // object.
  g_table.SetCookie(DrawHandleCookie(unsigned(time(nullptr))));
}

// The trace is closed last, as the lines above it still go to its file.
void OnDetach() {
  EncoderLog().Log(velk::VELK_LOG_DEBUG, u"[DEBUG] [VelkEncoderAPI] [DllMain] [ENTRY] DLL_PROCESS_DETACH");
  SYSTEMTIME st;
  GetLocalTime(&st);
  Trace().Raw("Detach from Process\n");
  Trace().Raw("====Close file at %02u:%02u:%02u====\n", unsigned(st.wHour), unsigned(st.wMinute), unsigned(st.wSecond));
  Trace().Close();
}

}  // namespace
}  // namespace VelkEncoderAPI

using namespace VelkEncoderAPI;

// Thread attach and detach are ignored, and the result is TRUE in every case: a log that cannot be
// opened does not keep the module from loading.
BOOL WINAPI DllMain(HMODULE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) OnAttach();
  if (reason == DLL_PROCESS_DETACH) OnDetach();
  return TRUE;
}

VLQ_REC_API LONG WINAPI VelkRECInitialize(void) {
  return velk::InitializeThreadCom() ? VLQ_REC_EC_SUCCESS : VLQ_REC_EC_UNKNOWN_ERROR;
}

// COM is counted per thread, so this belongs on the thread that called VelkRECInitialize, once for
// each successful call there.
VLQ_REC_API LONG WINAPI VelkRECUninitialize(void) {
  CoUninitialize();
  return VLQ_REC_EC_SUCCESS;
}

// Returns a handle from the table, not the object's address; the other exports find the object
// through it. The object starts unconfigured by the caller: the input and output types come with
// VelkRECSetConfiguration.
VLQ_REC_API LONG WINAPI VelkRECCreateObject(VLQ_REC_HANDLE* phRecorder) {
  static const WCHAR kName[] = u"VelkRECCreateObject";
  Entry(kName);
  Trace().Time("VelkRECCreateObject() called\n");
  if (!phRecorder) return VLQ_REC_EC_INVALID_PARAM;
  // Held from the search for a slot to the insert; otherwise two threads could find the same slot
  // free and both fill it.
  CAutoLock lock(g_table.Lock());
  int slot = g_table.FreeSlot();
  // A full table is reported as not supported, apart from the out-of-memory code below, and the
  // caller's handle is set to null.
  if (slot < 0) {
    *phRecorder = nullptr;
    EncoderLog().Log(velk::VELK_LOG_WARN, u"[WARN] [VelkEncoderAPI] [%s] [EXIT] VLQ_REC_EC_NOT_SUPPORTED\r\n", kName);
    return VLQ_REC_EC_NOT_SUPPORTED;
  }
  // With nothrow a failed allocation gives null, which can be returned as a code instead of an
  // exception leaving the exported function.
  CEncoderGraph* object = new (std::nothrow) CEncoderGraph;
  if (!object) {
    EncoderLog().Log(velk::VELK_LOG_WARN, u"[WARN] [VelkEncoderAPI] [%s] [EXIT] VLQ_REC_EC_OUTOFMEMORY\r\n", kName);
    return VLQ_REC_EC_OUTOFMEMORY;
  }
  *phRecorder = g_table.Insert(slot, object);
  EncoderLog().Log(velk::VELK_LOG_DEBUG, u"[DEBUG] [VelkEncoderAPI] [%s] [EXIT] VLQ_REC_EC_SUCCESS\r\n", kName);
  Trace().Time("VelkRECCreateObject() exit\n");
  return VLQ_REC_EC_SUCCESS;
}

// Takes the handle out of the table first and then destroys the object, at once or deferred. A
// second delete of the same handle finds nothing and ends in BadHandle.
VLQ_REC_API LONG WINAPI VelkRECDeleteObject(VLQ_REC_HANDLE hRecorder) {
  static const WCHAR kName[] = u"VelkRECDeleteObject";
  Entry(kName);
  Trace().Raw("VelkRECDeleteObject() called\n");
  CEncoderGraph* object;
  {
    // Only the removal needs the table's lock. Stopping a recording can take long, and it is done
    // after the lock is released so that other objects can be created and deleted meanwhile.
    CAutoLock lock(g_table.Lock());
    object = g_table.Remove(hRecorder);
  }
  if (!object) return BadHandle(kName);
  // When DeferDelete returns true the object sees to its own deletion and must not be touched here
  // again. Otherwise a stop still under way is waited for first, as it works on the memory that
  // delete frees.
  if (!object->DeferDelete()) {
    object->JoinDeferredStop();
    delete object;  // stops a running recording first
  }
  EncoderLog().Log(velk::VELK_LOG_DEBUG, u"[DEBUG] [VelkEncoderAPI] [%s] [EXIT] VLQ_REC_EC_SUCCESS\r\n", kName);
  return VLQ_REC_EC_SUCCESS;
}

// Sets what later calls are checked against: the encoder type and the raw video format depend on
// the output type stored here, so this call comes first.
VLQ_REC_API LONG WINAPI VelkRECSetConfiguration(VLQ_REC_HANDLE hRecorder, DWORD dwInputType, DWORD dwOutputType) {
  static const WCHAR kName[] = u"VelkRECSetConfiguration";
  Entry(kName);
  CEncoderGraph* object = g_table.Lookup(hRecorder);
  if (!object) return BadHandle(kName);
  // A card's stream has to be the only input and go to MP4 or TS. Combined with raw audio, or with
  // AVI as output, it is refused and the old configuration stays; other combinations are stored
  // unchecked.
  if ((dwInputType & VLQ_REC_INPUTTYPE_HWSTREAM) &&
      !(dwInputType == VLQ_REC_INPUTTYPE_HWSTREAM && IsStreamContainer(dwOutputType)))
    return Exit(kName, VLQ_REC_EC_INVALID_PARAM);
  object->m_dwInputType = dwInputType;
  object->m_dwOutputType = dwOutputType;
  return Exit(kName, VLQ_REC_EC_SUCCESS);
}

VLQ_REC_API LONG WINAPI VelkRECGetConfiguration(VLQ_REC_HANDLE hRecorder, DWORD* pdwInputType, DWORD* pdwOutputType) {
  static const WCHAR kName[] = u"VelkRECGetConfiguration";
  Entry(kName);
  CEncoderGraph* object = g_table.Lookup(hRecorder);
  if (!object) return BadHandle(kName);
  // Both pointers are needed; with one missing, neither value is written.
  if (!pdwInputType || !pdwOutputType) return Exit(kName, VLQ_REC_EC_INVALID_PARAM);
  *pdwInputType = object->m_dwInputType;
  *pdwOutputType = object->m_dwOutputType;
  return Exit(kName, VLQ_REC_EC_SUCCESS);
}

VLQ_REC_API LONG WINAPI VelkRECSetEncoderType(VLQ_REC_HANDLE hRecorder, DWORD dwEncoderType) {
  static const WCHAR kName[] = u"VelkRECSetEncoderType";
  Entry(kName);
  CEncoderGraph* object = g_table.Lookup(hRecorder);
  if (!object) return BadHandle(kName);
  // Tests the output type stored at this moment, so the configuration has to be set before the
  // encoder type. The mask itself is stored as given.
  if (!IsStreamContainer(object->m_dwOutputType)) return Exit(kName, VLQ_REC_EC_NOT_SUPPORTED);
  object->m_dwEncoderType = dwEncoderType;
  return Exit(kName, VLQ_REC_EC_SUCCESS);
}

VLQ_REC_API LONG WINAPI VelkRECGetEncoderType(VLQ_REC_HANDLE hRecorder, DWORD* pdwEncoderType) {
  static const WCHAR kName[] = u"VelkRECGetEncoderType";
  Entry(kName);
  CEncoderGraph* object = g_table.Lookup(hRecorder);
  if (!object) return BadHandle(kName);
  if (!pdwEncoderType) return Exit(kName, VLQ_REC_EC_INVALID_PARAM);
  DWORD mask = object->m_dwEncoderType;
  // 0 means that no type was chosen. For MP4 and TS the caller is then told the default, H.264
  // with AAC, while the stored mask stays 0; for other outputs 0 is returned.
  if (mask == 0 && IsStreamContainer(object->m_dwOutputType)) mask = VLQ_REC_ENCODER_H264 | VLQ_REC_ENCODER_AAC;
  *pdwEncoderType = mask;
  return Exit(kName, VLQ_REC_EC_SUCCESS);
}

VLQ_REC_API LONG WINAPI VelkRECSetInputProperty(VLQ_REC_HANDLE hRecorder, DWORD dwInputType,
                                                 VLQ_REC_INPUT_INFO* pInfo) {
  static const WCHAR kName[] = u"VelkRECSetInputProperty";
  Entry(kName);
  // Tested before the handle, so this refusal leaves an entry line in the log but no exit line.
  if (!pInfo) return VLQ_REC_EC_INVALID_PARAM;
  CEncoderGraph* object = g_table.Lookup(hRecorder);
  if (!object) return BadHandle(kName);
  // Compared as a whole value and not bit by bit: a mask of raw video and raw audio together
  // matches neither branch, so each input needs its own call.
  if (dwInputType == VLQ_REC_INPUTTYPE_RAWVIDEO) {
    // Pixel format 2 is taken only when the output is already AVI, so the configuration has to be
    // set before the video input.
    if (pInfo->dwPixelFormat == 2 && object->m_dwOutputType != VLQ_REC_OUTPUTTYPE_AVI)
      return Exit(kName, VLQ_REC_EC_INVALID_PARAM);
    object->m_VideoInputInfo = *pInfo;
  } else if (dwInputType == VLQ_REC_INPUTTYPE_RAWAUDIO) {
    object->m_AudioInputInfo = *pInfo;
  } else {
    return Exit(kName, 1);
  }
  return Exit(kName, VLQ_REC_EC_SUCCESS);
}

VLQ_REC_API LONG WINAPI VelkRECGetInputProperty(VLQ_REC_HANDLE hRecorder, DWORD dwInputType,
                                                 VLQ_REC_INPUT_INFO* pInfo) {
  static const WCHAR kName[] = u"VelkRECGetInputProperty";
  Entry(kName);
  if (!pInfo) return VLQ_REC_EC_INVALID_PARAM;
  CEncoderGraph* object = g_table.Lookup(hRecorder);
  if (!object) return BadHandle(kName);
  if (dwInputType == VLQ_REC_INPUTTYPE_RAWVIDEO) *pInfo = object->m_VideoInputInfo;
  if (dwInputType == VLQ_REC_INPUTTYPE_RAWAUDIO) *pInfo = object->m_AudioInputInfo;
  return Exit(kName, VLQ_REC_EC_SUCCESS);
}

VLQ_REC_API LONG WINAPI VelkRECSetEncoderProperty(VLQ_REC_HANDLE hRecorder, DWORD dwPropId, void* pValue) {
  static const WCHAR kName[] = u"VelkRECSetEncoderProperty";
  Entry(kName);
  if (!pValue) return VLQ_REC_EC_INVALID_PARAM;
  // What `pValue` points to depends on the property, so the object, not this function, knows its
  // type and size.
  return CallObject(kName, hRecorder, [&](CEncoderGraph* object) { return LONG(object->SetEncoderProperty(dwPropId, pValue)); });
}

VLQ_REC_API LONG WINAPI VelkRECGetEncoderProperty(VLQ_REC_HANDLE hRecorder, DWORD dwPropId, void* pValue) {
  static const WCHAR kName[] = u"VelkRECGetEncoderProperty";
  Entry(kName);
  if (!pValue) return VLQ_REC_EC_INVALID_PARAM;
  return CallObject(kName, hRecorder, [&](CEncoderGraph* object) { return LONG(object->GetEncoderProperty(dwPropId, pValue)); });
}

VLQ_REC_API LONG WINAPI VelkRECSetOutputProperty(VLQ_REC_HANDLE hRecorder, DWORD dwPropId, void* pValue) {
  static const WCHAR kName[] = u"VelkRECSetOutputProperty";
  Entry(kName);
  // Unlike the other property calls, a null `pValue` is passed on here, and the object decides by
  // property what it means.
  return CallObject(kName, hRecorder, [&](CEncoderGraph* object) { return LONG(object->SetOutputProperty(dwPropId, pValue)); });
}

VLQ_REC_API LONG WINAPI VelkRECGetOutputProperty(VLQ_REC_HANDLE hRecorder, DWORD dwPropId, void* pValue) {
  static const WCHAR kName[] = u"VelkRECGetOutputProperty";
  Entry(kName);
  if (!pValue) return VLQ_REC_EC_INVALID_PARAM;
  return CallObject(kName, hRecorder, [&](CEncoderGraph* object) { return LONG(object->GetOutputProperty(dwPropId, pValue)); });
}

VLQ_REC_API LONG WINAPI VelkRECStart(VLQ_REC_HANDLE hRecorder) {
  static const WCHAR kName[] = u"VelkRECStart";
  Entry(kName);
  return CallObject(kName, hRecorder, [&](CEncoderGraph* object) {
    object->JoinDeferredStop();  // a stop asked for in the event callback comes first
    return LONG(object->StartRecord());
  });
}

VLQ_REC_API LONG WINAPI VelkRECPause(VLQ_REC_HANDLE hRecorder, LONG iDoPause) {
  static const WCHAR kName[] = u"VelkRECPause";
  Entry(kName);
  return CallObject(kName, hRecorder, [&](CEncoderGraph* object) { return LONG(object->PauseRecord(int(iDoPause))); });
}

// StopOrDefer may leave the stop to be finished later, so a return from here does not prove that
// the recording has ended. VelkRECStart and VelkRECDeleteObject wait for such a stop through
// JoinDeferredStop.
VLQ_REC_API LONG WINAPI VelkRECStop(VLQ_REC_HANDLE hRecorder) {
  static const WCHAR kName[] = u"VelkRECStop";
  Entry(kName);
  return CallObject(kName, hRecorder, [&](CEncoderGraph* object) { return object->StopOrDefer(); });
}

// Called once per sample, so its two log calls, and whatever is added here, are paid at the rate
// of the frames.
VLQ_REC_API LONG WINAPI VelkRECProcessInput(VLQ_REC_HANDLE hRecorder, VLQ_REC_SAMPLE* pSample) {
  static const WCHAR kName[] = u"VelkRECProcessInput";
  Entry(kName);
  if (!pSample) return VLQ_REC_EC_INVALID_PARAM;
  return CallObject(kName, hRecorder, [&](CEncoderGraph* object) { return LONG(object->ProcessInput(pSample)); });
}

VLQ_REC_API LONG WINAPI VelkRECSetEventCallback(VLQ_REC_HANDLE hRecorder, VLQ_REC_EVENT_CALLBACK_INFO* pInfo) {
  static const WCHAR kName[] = u"VelkRECSetEventCallback";
  Entry(kName);
  CEncoderGraph* object = g_table.Lookup(hRecorder);
  if (!object) return BadHandle(kName);
  // Null or a version other than 1 is refused and the earlier callback stays in force; null does
  // not clear it.
  if (!pInfo || DWORD(pInfo->dwVersion) != 1) return Exit(kName, VLQ_REC_EC_INVALID_PARAM);
  // Copied whole, so the caller need not keep its structure after the call.
  object->m_EventCallbackInfo = *pInfo;
  return Exit(kName, VLQ_REC_EC_SUCCESS);
}

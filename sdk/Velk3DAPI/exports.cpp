// The exported functions: library load and unload, the object table, and
// the checks and trace lines of every export.
#include <cstddef>
#include <cstring>
#include <ctime>
#include <new>

#include "Velk3DAPI.h"
#include "main_control.h"
#include "velk_handle_table.h"
#include "velk3d_log.h"

namespace Velk3DAPI {

// A pushed sample crosses to the push source field for field.
static_assert(offsetof(VLQ_3D_INPUT_DATA, dwDataType) == offsetof(VLQ_PUSH_SAMPLE, dwType) &&
              offsetof(VLQ_3D_INPUT_DATA, llTimeStamp) == offsetof(VLQ_PUSH_SAMPLE, llTimeStamp) &&
              offsetof(VLQ_3D_INPUT_DATA, dwDataLength) == offsetof(VLQ_PUSH_SAMPLE, dwLength) &&
              offsetof(VLQ_3D_INPUT_DATA, dwStride) == offsetof(VLQ_PUSH_SAMPLE, dwStride) &&
              offsetof(VLQ_3D_INPUT_DATA, pbData) == offsetof(VLQ_PUSH_SAMPLE, lpData) &&
              sizeof(VLQ_3D_INPUT_DATA) == sizeof(VLQ_PUSH_SAMPLE));

namespace {

using CObjectTable = velk::CHandleTable<CMainControl, VLQ_3D_MAX_OBJECTS>;

// Constructed before the module entry runs DllMain, which draws the cookie:
// a module linked at load time is attached from its first constructor.
CObjectTable g_table __attribute__((init_priority(101)));

// Writes the debug line that marks an export's entry; exports that need the object as well go
// through Object.
void Enter(LPCWSTR name) { Velk3DLog().Log(velk::VELK_LOG_DEBUG, u"[Velk3DAPI] [%s] [DEBUG] enter", name); }

// The object of a valid handle after the export's trace line, else null.
CMainControl* Object(LPCWSTR name, VLQ_3D_HANDLE handle) {
  // Traced before the lookup, so a call with a bad handle still shows in the log.
  Enter(name);
  return g_table.Lookup(handle);
}

// Setting changes and the restarts they cause hold the object's control
// lock, so they are serialised with its preview and capture starts and
// stops (the lock is re-entrant: a restart takes it again inside).

bool Running(const CMainControl* object) { return DWORD(object->m_dwRunState) != 0; }

// Output layout and display mode: stored at once while nothing runs, kept
// while only a capture runs, and applied to a running preview by a restart.
LONG LiveChange(CMainControl* object, DWORD CMainControl::*member, DWORD value) {
  CAutoLock lock(&object->m_csControl);
  // Setting the value already in force returns here, so repeating a call does not interrupt a
  // running preview.
  if (object->*member == value) return VLQ_3D_EC_SUCCESS;
  // Read once, so both tests below judge the same state.
  const DWORD state = object->m_dwRunState;
  if (state == 0) {
    object->*member = value;
    return VLQ_3D_EC_SUCCESS;
  }
  // Bit 1 marks the preview. In state 2, for example, the call succeeds but the old value stays,
  // and the matching getter goes on returning it; in state 1 or 3 the restart follows.
  if (!(state & 1)) return VLQ_3D_EC_SUCCESS;
  // The value changes between stop and start, so the restart already finds the new one.
  object->StopStreaming();
  object->*member = value;
  object->StartStreaming();  // the setting holds whatever the restart gives
  return VLQ_3D_EC_SUCCESS;
}

// Shared by the getters; the member pointer selects the field. A bad handle or a null out returns
// before anything is written.
LONG GetSetting(LPCWSTR name, VLQ_3D_HANDLE handle, DWORD CMainControl::*member, DWORD* out) {
  CMainControl* object = Object(name, handle);
  if (!object || !out) return VLQ_3D_EC_INVALID_PARAM;
  // Waits for a restart in LiveChange to finish, so the caller does not read a setting halfway
  // through its change.
  CAutoLock lock(&object->m_csControl);
  *out = object->*member;
  return VLQ_3D_EC_SUCCESS;
}

// Settings that need an idle object.
LONG SetIdleSetting(CMainControl* object, DWORD CMainControl::*member, DWORD value) {
  // Null is handled here so that exports can pass a lookup result straight in.
  if (!object) return VLQ_3D_EC_INVALID_PARAM;
  CAutoLock lock(&object->m_csControl);
  // Any run bit blocks the change, including one of a capture without preview, and the stored
  // value stays as it was.
  if (Running(object)) return VLQ_3D_EC_ERROR_STATE;
  object->*member = value;
  return VLQ_3D_EC_SUCCESS;
}

}  // namespace

}  // namespace Velk3DAPI

using namespace Velk3DAPI;

// Runs under the loader lock, so it does little more than log. The cookie is in place before an
// application can call an export and add the first object; thread notifications fall through to
// TRUE.
BOOL WINAPI DllMain(HMODULE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    Velk3DLog().Log(velk::VELK_LOG_DEBUG, u"[Velk3DAPI] [DllMain] [DEBUG] Attach to Process");
    g_table.SetCookie(velk::DrawHandleCookie(unsigned(time(nullptr))));
  } else if (reason == DLL_PROCESS_DETACH) {
    // Objects the application did not delete stay until the process ends.
    Velk3DLog().Log(velk::VELK_LOG_DEBUG, u"[Velk3DAPI] [DllMain] [DEBUG] Detach from Process");
  }
  return TRUE;
}

VLQ_3D_API LONG WINAPI Velk3DInitialize(void) {
  Enter(u"Velk3DInitialize");
  // CoInitialize works per thread. S_FALSE, for a thread already initialised in this mode, counts
  // as success and still needs its own Velk3DUninitialize; a thread already in the multithreaded
  // mode gets VLQ_3D_EC_ERROR_STATE.
  return FAILED(CoInitialize(nullptr)) ? VLQ_3D_EC_ERROR_STATE : VLQ_3D_EC_SUCCESS;
}

VLQ_3D_API LONG WINAPI Velk3DUninitialize(void) {
  Enter(u"Velk3DUninitialize");
  // Must run on the thread that initialised, once for each successful Velk3DInitialize and not
  // after a failed one.
  CoUninitialize();
  return VLQ_3D_EC_SUCCESS;
}

VLQ_3D_API LONG WINAPI Velk3DCreateObject(HWND hWnd, VLQ_3D_HANDLE* phObject) {
  Enter(u"Velk3DCreateObject");
  if (!phObject) return VLQ_3D_EC_INVALID_PARAM;
  uintptr_t handle = 0;
  // The table calls the lambda to make the object for its new entry, up to VLQ_3D_MAX_OBJECTS
  // objects. The nothrow form of new yields null when memory runs out, so no bad_alloc leaves this
  // exported function.
  switch (g_table.Add([hWnd] { return new (std::nothrow) CMainControl(hWnd); }, &handle)) {
    case CObjectTable::kFull:
      *phObject = nullptr;
      return VLQ_3D_EC_OUT_OF_RESOURCE;
    case CObjectTable::kNotMade:
      return VLQ_3D_EC_UNKNOWN_ERROR;
    default:
      *phObject = VLQ_3D_HANDLE(handle);
      return VLQ_3D_EC_SUCCESS;
  }
}

VLQ_3D_API LONG WINAPI Velk3DDeleteObject(VLQ_3D_HANDLE hObject) {
  Enter(u"Velk3DDeleteObject");
  // The entry leaves the table before the object is destroyed, so the handle no longer leads to an
  // object that is being deleted. A null result means the handle named no object.
  CMainControl* object = g_table.Remove(hObject);
  if (!object) return VLQ_3D_EC_INVALID_PARAM;
  delete object;  // stops and deletes its graphs and recording
  return VLQ_3D_EC_SUCCESS;
}

VLQ_3D_API LONG WINAPI Velk3DSetInputType(VLQ_3D_HANDLE hObject, DWORD dwInputMode) {
  Enter(u"Velk3DSetInputType");
  // The mode is checked before the handle is looked up; both mistakes give the same code, so a
  // caller cannot tell them apart.
  if (dwInputMode != VLQ_3D_INPUT_MODE_FRAME && dwInputMode != VLQ_3D_INPUT_MODE_IMAGES)
    return VLQ_3D_EC_INVALID_PARAM;
  return SetIdleSetting(g_table.Lookup(hObject), &CMainControl::m_dwInputType, dwInputMode);
}

VLQ_3D_API LONG WINAPI Velk3DGetInputType(VLQ_3D_HANDLE hObject, DWORD* pdwInputMode) {
  return GetSetting(u"Velk3DGetInputType", hObject, &CMainControl::m_dwInputType, pdwInputMode);
}

VLQ_3D_API LONG WINAPI Velk3DSetInputVideoLayout(VLQ_3D_HANDLE hObject, DWORD dwLayout) {
  CMainControl* object = Object(u"Velk3DSetInputVideoLayout", hObject);
  if (!object) return VLQ_3D_EC_INVALID_PARAM;
  // Held over the state test and the store, so a preview or capture start cannot slip in between
  // them.
  CAutoLock lock(&object->m_csControl);
  if (Running(object)) return VLQ_3D_EC_ERROR_STATE;
  // Separate images accept layout 0 alone, while frame mode takes any value. The test uses the
  // input type stored now, so set the type before the layout. A running object answers
  // VLQ_3D_EC_ERROR_STATE before its layout is looked at.
  if (object->m_dwInputType == VLQ_3D_INPUT_MODE_IMAGES && dwLayout != 0) return VLQ_3D_EC_INVALID_PARAM;
  object->m_dwInputVideoLayout = dwLayout;
  return VLQ_3D_EC_SUCCESS;
}

VLQ_3D_API LONG WINAPI Velk3DGetInputVideoLayout(VLQ_3D_HANDLE hObject, DWORD* pdwLayout) {
  return GetSetting(u"Velk3DGetInputVideoLayout", hObject, &CMainControl::m_dwInputVideoLayout, pdwLayout);
}

VLQ_3D_API LONG WINAPI Velk3DSetOutputVideoLayout(VLQ_3D_HANDLE hObject, DWORD dwLayout) {
  CMainControl* object = Object(u"Velk3DSetOutputVideoLayout", hObject);
  if (!object) return VLQ_3D_EC_INVALID_PARAM;
  // Allowed while streaming, unlike the input layout, at the price of a preview restart when the
  // value differs. The layout number is not checked here.
  return LiveChange(object, &CMainControl::m_dwOutputVideoLayout, dwLayout);
}

VLQ_3D_API LONG WINAPI Velk3DGetOutputVideoLayout(VLQ_3D_HANDLE hObject, DWORD* pdwLayout) {
  return GetSetting(u"Velk3DGetOutputVideoLayout", hObject, &CMainControl::m_dwOutputVideoLayout, pdwLayout);
}

VLQ_3D_API LONG WINAPI Velk3DSetDisplayMode(VLQ_3D_HANDLE hObject, DWORD dwDisplayMode) {
  CMainControl* object = Object(u"Velk3DSetDisplayMode", hObject);
  if (!object) return VLQ_3D_EC_INVALID_PARAM;
  return LiveChange(object, &CMainControl::m_dwDisplayMode, dwDisplayMode);
}

VLQ_3D_API LONG WINAPI Velk3DGetDisplayMode(VLQ_3D_HANDLE hObject, DWORD* pdwDisplayMode) {
  return GetSetting(u"Velk3DGetDisplayMode", hObject, &CMainControl::m_dwDisplayMode, pdwDisplayMode);
}

VLQ_3D_API LONG WINAPI Velk3DSetVideoPreviewEnabled(VLQ_3D_HANDLE hObject, DWORD bEnabled) {
  // Needs an idle object, unlike the display mode, so switch the preview on or off before
  // starting.
  return SetIdleSetting(Object(u"Velk3DSetVideoPreviewEnabled", hObject), &CMainControl::m_bVideoPreviewEnabled,
                        bEnabled);
}

VLQ_3D_API LONG WINAPI Velk3DGetVideoPreviewEnabled(VLQ_3D_HANDLE hObject, DWORD* pbEnabled) {
  return GetSetting(u"Velk3DGetVideoPreviewEnabled", hObject, &CMainControl::m_bVideoPreviewEnabled, pbEnabled);
}

VLQ_3D_API LONG WINAPI Velk3DStartStreaming(VLQ_3D_HANDLE hObject) {
  CMainControl* object = Object(u"Velk3DStartStreaming", hObject);
  if (!object) return VLQ_3D_EC_INVALID_PARAM;
  return object->StartStreaming();
}

VLQ_3D_API LONG WINAPI Velk3DStopStreaming(VLQ_3D_HANDLE hObject) {
  CMainControl* object = Object(u"Velk3DStopStreaming", hObject);
  if (!object) return VLQ_3D_EC_INVALID_PARAM;
  // Kept in a variable so that the value logged is the one returned.
  const LONG result = object->StopStreaming();
  Velk3DLog().Log(velk::VELK_LOG_DEBUG, u"[Velk3DAPI] [Velk3DStopStreaming] [DEBUG] exit:%d", int(result));
  return result;
}

VLQ_3D_API LONG WINAPI Velk3DSetDataProperty(VLQ_3D_HANDLE hObject, DWORD dwDataType, void* pRecord) {
  CMainControl* object = Object(u"Velk3DSetDataProperty", hObject);
  // A null record is refused whatever the type; the type itself is left for the object to judge.
  if (!object || !pRecord) return VLQ_3D_EC_INVALID_PARAM;
  return object->SetDataProperty(dwDataType, pRecord);
}

// Copies the stored format for one of four data types. No buffer size is passed, so pRecord must
// have room for the record of the requested type: the audio structure for raw audio, the video
// structure for the other three.
VLQ_3D_API LONG WINAPI Velk3DGetDataProperty(VLQ_3D_HANDLE hObject, DWORD dwDataType, void* pRecord) {
  CMainControl* object = Object(u"Velk3DGetDataProperty", hObject);
  if (!object || !pRecord) return VLQ_3D_EC_INVALID_PARAM;
  switch (dwDataType) {
    case VLQ_3D_INPUTTYPE_RAWAUDIO:
      memcpy(pRecord, &object->m_AudioSampleInfo, sizeof(VLQ_AUDIO_SAMPLE_INFO));
      return VLQ_3D_EC_SUCCESS;
    case VLQ_3D_INPUTTYPE_RAWVIDEO:
      memcpy(pRecord, &object->m_VideoSampleInfo, sizeof(VLQ_VIDEO_SAMPLE_INFO));
      return VLQ_3D_EC_SUCCESS;
    case VLQ_3D_INPUTTYPE_RAWVIDEO_3DLEFTMIAGE:
      memcpy(pRecord, &object->m_VideoSampleInfoLeft, sizeof(VLQ_VIDEO_SAMPLE_INFO));
      return VLQ_3D_EC_SUCCESS;
    case VLQ_3D_INPUTTYPE_RAWVIDEO_3RIGHTMIAGE:
      memcpy(pRecord, &object->m_VideoSampleInfoRight, sizeof(VLQ_VIDEO_SAMPLE_INFO));
      return VLQ_3D_EC_SUCCESS;
    default:
      // An unknown type returns 1 and leaves the caller's record untouched.
      return 1;
  }
}

VLQ_3D_API LONG WINAPI Velk3DProcessInputData(VLQ_3D_HANDLE hObject, VLQ_3D_INPUT_DATA* pData) {
  CMainControl* object = g_table.Lookup(hObject);  // no trace line: called for every sample
  if (!object || !pData) return VLQ_3D_EC_INVALID_PARAM;
  // The caller's record goes on by pointer, without a copy or a lock at this level.
  return object->ProcessInputData(pData);
}

VLQ_3D_API LONG WINAPI Velk3DSetVideoWindowPosition(VLQ_3D_HANDLE hObject, RECT* pRect) {
  CMainControl* object = Object(u"Velk3DSetVideoWindowPosition", hObject);
  if (!object || !pRect) return VLQ_3D_EC_INVALID_PARAM;
  RECT rect = *pRect;
  // With nothing running the rectangle is neither passed on nor stored, yet the call succeeds.
  if (!Running(object)) return VLQ_3D_EC_SUCCESS;
  return object->SetVideoWindowPosition(&rect);
}

VLQ_3D_API LONG WINAPI Velk3DRepaintVideo(VLQ_3D_HANDLE hObject) {
  CMainControl* object = Object(u"Velk3DRepaintVideo", hObject);
  if (!object) return VLQ_3D_EC_INVALID_PARAM;
  return object->RepaintVideo();
}

VLQ_3D_API LONG WINAPI Velk3DCaptureVideoSequenceStart(VLQ_3D_HANDLE hObject, VLQ_3D_CAPTURE_INFO* pInfo) {
  CMainControl* object = Object(u"Velk3DCaptureVideoSequenceStart", hObject);
  if (!object || !pInfo) return VLQ_3D_EC_INVALID_PARAM;
  // The object gets a copy of the record, so changes it makes to the fields do not reach the
  // caller. The copy is shallow: a pointer inside still refers to the caller's memory.
  VLQ_3D_CAPTURE_INFO info = *pInfo;
  return object->CaptureVideoSequenceStart(&info);
}

VLQ_3D_API LONG WINAPI Velk3DCaptureVideoSequenceStop(VLQ_3D_HANDLE hObject, DWORD dwStopType) {
  CMainControl* object = Object(u"Velk3DCaptureVideoSequenceStop", hObject);
  if (!object) return VLQ_3D_EC_INVALID_PARAM;
  return object->CaptureVideoSequenceStop(dwStopType);
}

VLQ_3D_API LONG WINAPI Velk3DSetEventCallback(VLQ_3D_HANDLE hObject, VLQ_3D_EVENT_CALLBACK pfnCallback, DWORD dwValue,
                                              void* pContext) {
  CMainControl* object = Object(u"Velk3DSetEventCallback", hObject);
  if (!object) return VLQ_3D_EC_INVALID_PARAM;
  // A null callback is not refused here; it is passed on to the object like any other value.
  return object->SetEventCallback(pfnCallback, dwValue, pContext);
}

// Pairs each export's ordinal with its name. The entry with 0 and a null name ends the list, so
// new exports go above it, and each string has to match the function's exported name exactly.
// EXTERN_C also gives the const array external linkage, which a plain const at this scope would
// not have.
EXTERN_C VELK_EXPORT const VELK_ORDINAL_ENTRY VelkOrdinalTable[] = {
    {VLQ_3D_ORD_Initialize, "Velk3DInitialize"},
    {VLQ_3D_ORD_Uninitialize, "Velk3DUninitialize"},
    {VLQ_3D_ORD_CreateObject, "Velk3DCreateObject"},
    {VLQ_3D_ORD_DeleteObject, "Velk3DDeleteObject"},
    {VLQ_3D_ORD_SetInputType, "Velk3DSetInputType"},
    {VLQ_3D_ORD_GetInputType, "Velk3DGetInputType"},
    {VLQ_3D_ORD_SetInputVideoLayout, "Velk3DSetInputVideoLayout"},
    {VLQ_3D_ORD_GetInputVideoLayout, "Velk3DGetInputVideoLayout"},
    {VLQ_3D_ORD_SetOutputVideoLayout, "Velk3DSetOutputVideoLayout"},
    {VLQ_3D_ORD_GetOutputVideoLayout, "Velk3DGetOutputVideoLayout"},
    {VLQ_3D_ORD_SetDisplayMode, "Velk3DSetDisplayMode"},
    {VLQ_3D_ORD_GetDisplayMode, "Velk3DGetDisplayMode"},
    {VLQ_3D_ORD_SetVideoPreviewEnabled, "Velk3DSetVideoPreviewEnabled"},
    {VLQ_3D_ORD_GetVideoPreviewEnabled, "Velk3DGetVideoPreviewEnabled"},
    {VLQ_3D_ORD_StartStreaming, "Velk3DStartStreaming"},
    {VLQ_3D_ORD_StopStreaming, "Velk3DStopStreaming"},
    {VLQ_3D_ORD_SetDataProperty, "Velk3DSetDataProperty"},
    {VLQ_3D_ORD_GetDataProperty, "Velk3DGetDataProperty"},
    {VLQ_3D_ORD_ProcessInputData, "Velk3DProcessInputData"},
    {VLQ_3D_ORD_SetVideoWindowPosition, "Velk3DSetVideoWindowPosition"},
    {VLQ_3D_ORD_RepaintVideo, "Velk3DRepaintVideo"},
    {VLQ_3D_ORD_CaptureVideoSequenceStart, "Velk3DCaptureVideoSequenceStart"},
    {VLQ_3D_ORD_CaptureVideoSequenceStop, "Velk3DCaptureVideoSequenceStop"},
    {VLQ_3D_ORD_SetEventCallback, "Velk3DSetEventCallback"},
    {0, nullptr},
};

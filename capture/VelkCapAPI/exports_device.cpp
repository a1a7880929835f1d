// The device table by device index, COM for the calling thread, the DICOM
// still and the 3D preview, and the helpers through which the still and
// preview bridges reach a capture object.
#include <objbase.h>

#include <map>
#include <new>

#include "device_enum.h"
#include "dicom_bridge.h"
#include "sdk3d_bridge.h"
#include "device_table.h"
#include "exports_bridge.h"
#include "exports_records.h"
#include "velk_locks.h"

using namespace VelkCapAPI;

namespace {

constexpr size_t kSerialBytes = sizeof(DeviceSerial::bytes);

// How long a still waits for the next frame.
constexpr DWORD kDicomStillWaitMs = 200;

// The running 3D previews by their 3D object handle.
CCritSec g_3DPreviewLock;
std::map<Capture3DHandle, Bridge3DPreview*> g_3DPreviews;

}  // namespace

LONG WINAPI VelkGetDeviceType(DWORD dwDeviceIndex, DWORD* pdwDeviceType) {
  const ExportLog log(u"VelkGetDeviceType");
  log.Enter();
  log.Input(u"dwDeviceIndex = %d", int(dwDeviceIndex));
  log.Input(u"pdwDeviceType = 0x%08x", LogPtr(pdwDeviceType));
  if (!pdwDeviceType) return CAP_EC_INVALID_PARAM;
  if (LONG refused = CheckDeviceIndex(log, dwDeviceIndex, u"[CALL] CountDeviceNum is failed")) return refused;
  const LONG type = SharedDeviceTable()->lDeviceType[dwDeviceIndex];
  // The K22_HN family answers under one id.
  *pdwDeviceType = static_cast<DWORD>(type == 41 || type == 43 ? 38 : type);
  return log.ExitName(CAP_EC_SUCCESS);
}

LONG WINAPI VelkGetDeviceSerialNum(DWORD dwDeviceIndex, BYTE* pbySerialNum) {
  const ExportLog log(u"VelkGetDeviceSerialNum");
  log.Enter();
  log.Input(u"dwDeviceIndex = %d", int(dwDeviceIndex));
  log.Input(u"pbySerialNum = 0x%08x", LogPtr(pbySerialNum));
  if (!pbySerialNum) return CAP_EC_INVALID_PARAM;
  if (LONG refused = CheckDeviceIndex(log, dwDeviceIndex, u"[CALL] CountDeviceNum is failed")) return refused;
  const DeviceTable* table = SharedDeviceTable();
  const LONG record = table->lRecordIndex[dwDeviceIndex];
  BYTE serial[kSerialBytes] = {};
  if (record >= 0 && record < kMaxDeviceRecords) memcpy(serial, table->serials[record].bytes, kSerialBytes);
  memcpy(pbySerialNum, serial, kSerialBytes);
  // Shown as text of at most the 12 bytes.
  WCHAR text[kSerialBytes + 1] = {};
  for (size_t i = 0; i < kSerialBytes && serial[i]; ++i) text[i] = serial[i];
  log.Output(u"pbySerialNum = [%s]\n", text);
  return log.ExitName(CAP_EC_SUCCESS);
}

LONG WINAPI VelkInitialize() {
  const ExportLog log(u"VelkInitialize");
  log.Enter();
  (void)CoInitialize(nullptr);
  return CAP_EC_SUCCESS;
}

LONG WINAPI VelkUninitialize() {
  const ExportLog log(u"VelkUninitialize");
  log.Enter();
  CoUninitialize();
  return CAP_EC_SUCCESS;
}

// One still of the running preview through the DICOM bridge: the answer
// says whether a file was written within the wait.
LONG WINAPI VelkCaptureSingleImageToDICOM(CaptureHandle hCaptureObject, LPCWSTR szDICOMConfigFilePath) {
  const ExportLog log(u"VelkCaptureSingleImageToDICOM");
  log.Enter();
  log.Input(u"szDICOMConfigFilePath = 0x%08x", LogPtr(szDICOMConfigFilePath));
  if (!szDICOMConfigFilePath) return CAP_EC_INVALID_PARAM;
  log.Input(u"szDICOMConfigFilePath = %s", szDICOMConfigFilePath);
  G* object = MapCaptureHandleLoggingSlot(log, hCaptureObject, u"dwDeviceIndex");
  if (!object) return CAP_EC_INVALID_PARAM;
  if (object->GetRunMode() != RUNMODE_PREVIEW) return log.ExitName(CAP_EC_ERROR_STATE);
  return CallQuietly([&] {
    CSdkDicomControl bridge(hCaptureObject, szDICOMConfigFilePath);
    bridge.Arm();
    const bool written = bridge.Finish(kDicomStillWaitMs);
    return log.ExitName(written ? CAP_EC_SUCCESS : CAP_EC_UNKNOWN_ERROR);
  });
}

// A 3D preview of one or two capture objects: the bridge creates the 3D
// object, is entered in the table under its handle and is started; the
// start's result is the answer. Without the 3D library, when no 3D object
// could be created or when the start fails, nothing is left behind and the
// handle written is 0.
LONG WINAPI VelkStart3DPreview(CaptureHandle hCaptureObject, CaptureHandle hCaptureObject2, HWND hWnd,
                               Capture3DHandle* ph3DObject, LPCWSTR lpConfigFile) {
  if (!ph3DObject) return CAP_EC_INVALID_PARAM;
  if (!Bound3DFunctions().CreateObject) {
    *ph3DObject = nullptr;
    return CAP_EC_UNKNOWN_ERROR;
  }
  auto* bridge = new (std::nothrow) CSdk3dControl(hCaptureObject, hCaptureObject2, lpConfigFile, hWnd, ph3DObject);
  if (!bridge) return CAP_EC_OUT_OF_RESOURCE;
  if (!bridge->Handle()) {
    const LONG created = bridge->CreateResult();
    delete bridge;
    return created ? created : CAP_EC_UNKNOWN_ERROR;
  }
  // The handle is already the caller's: a stop from another thread waits
  // until the start has ended.
  CAutoLock lock(&g_3DPreviewLock);
  g_3DPreviews[bridge->Handle()] = bridge;
  const LONG result = bridge->Start3DPreview();
  if (result != CAP_EC_SUCCESS) {
    // A preview that did not start leaves no receiver, 3D object or entry.
    g_3DPreviews.erase(bridge->Handle());
    bridge->Stop3DPreview();
    delete bridge;
    *ph3DObject = nullptr;
  }
  return result;
}

LONG WINAPI VelkStop3DPreview(Capture3DHandle h3DObject) {
  Bridge3DPreview* bridge = nullptr;
  {
    CAutoLock lock(&g_3DPreviewLock);
    auto it = g_3DPreviews.find(h3DObject);
    if (it == g_3DPreviews.end()) return CAP_EC_INVALID_PARAM;
    bridge = it->second;
    g_3DPreviews.erase(it);
  }
  const LONG result = bridge->Stop();
  delete bridge;
  return result;
}

LONG WINAPI Velk3DWindowSetVideoWindowPosition(Capture3DHandle h3DObject, RECT rect) {
  const Sdk3dFunctions& bound = Bound3DFunctions();
  if (!bound.SetVideoWindowPosition) return CAP_EC_UNKNOWN_ERROR;
  return bound.SetVideoWindowPosition(h3DObject, &rect);
}

LONG WINAPI Velk3DWindowRepaintVideo(Capture3DHandle h3DObject) {
  const Sdk3dFunctions& bound = Bound3DFunctions();
  if (!bound.RepaintVideo) return CAP_EC_UNKNOWN_ERROR;
  return bound.RepaintVideo(h3DObject);
}

namespace VelkCapAPI {

namespace {

// The helpers' frame: entry line, the mapping (with its two lines on
// failure) and the table index; no exit line.
template <class Effect>
LONG Helper(LPCWSTR name, CaptureHandle hCaptureObject, Effect&& effect) {
  const ExportLog log(name);
  log.Enter();
  G* object = MapCaptureHandleLoggingSlot(log, hCaptureObject, u"dwDeviceIndex");
  if (!object) return CAP_EC_INVALID_PARAM;
  return CallQuietly([&] {
    effect(object);
    return LONG(CAP_EC_SUCCESS);
  });
}

}  // namespace

LONG WINAPI VelkHelperGetFinalResolution(CaptureHandle hCaptureObject, DWORD* pdwWidth, DWORD* pdwHeight) {
  if (!pdwWidth || !pdwHeight) return CAP_EC_INVALID_PARAM;
  const ExportLog log(u"VelkHelperGetFinalResolution");
  return Helper(log.Name(), hCaptureObject, [&](G* o) {
    o->GetFinalResolution(pdwWidth, pdwHeight);
    log.Output(u"pdwWidth = %d", int(*pdwWidth));
    log.Output(u"pdwHeight = %d", int(*pdwHeight));
  });
}

LONG WINAPI VelkHelperPushbackReceive(CaptureHandle hCaptureObject, VLQ_VIDEO_SAMPLE_CALLBACK lpCallback,
                                      void* lpContext) {
  return Helper(u"VelkHelperPushbackReceive", hCaptureObject,
                [&](G* o) { o->PushbackReceive(lpCallback, lpContext); });
}

LONG WINAPI VelkHelperDeleteReceive(CaptureHandle hCaptureObject, void* lpContext) {
  return Helper(u"VelkHelperDeleteReceive", hCaptureObject, [&](G* o) { o->DeleteReceive(lpContext); });
}

LONG WINAPI VelkHelperPushbackAudioReceive(CaptureHandle hCaptureObject, VLQ_AUDIO_SAMPLE_CALLBACK lpCallback,
                                           void* lpContext) {
  return Helper(u"VelkHelperPushbackAudioReceive", hCaptureObject,
                [&](G* o) { o->PushbackAudioReceive(lpCallback, lpContext); });
}

LONG WINAPI VelkHelperDeleteAudioReceive(CaptureHandle hCaptureObject, void* lpContext) {
  return Helper(u"VelkHelperDeleteAudioReceive", hCaptureObject, [&](G* o) { o->DeleteAudioReceive(lpContext); });
}

}  // namespace VelkCapAPI

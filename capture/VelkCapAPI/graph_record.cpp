// Sample callbacks and recordings through the recording library.
#include "capture_device_graph.h"

namespace VelkCapAPI {

LONG CCaptureDeviceGraph::CaptureVideoSequenceStart(VideoCaptureInfo info) {
  (void)info;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::CaptureVideoSequenceStop() {
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::CaptureAudioSampleStart(void* lpCallback, void* lCallbackUserData) {
  (void)lpCallback;
  (void)lCallbackUserData;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::CaptureAudioSampleStop() {
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::SetAudioCallbackInfo(AudioCallbackInfo* pInfo) {
  (void)pInfo;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::GetAudioCallbackInfo(AudioCallbackInfo* pInfo) {
  (void)pInfo;
  return CAP_EC_UNSUPPORTED;
}

HRESULT CCaptureDeviceGraph::RecordInitialize(LPCWSTR lpFileName) {
  (void)lpFileName;
  return E_NOTIMPL;
}

HRESULT CCaptureDeviceGraph::CaptureDataCallbackStart(BOOL bRGB24) {
  (void)bRGB24;
  return E_NOTIMPL;
}

void CCaptureDeviceGraph::StopCaptureCallbacks() {
}

void CCaptureDeviceGraph::GetFinalResolution(DWORD* pdwWidth, DWORD* pdwHeight) {
  (void)pdwWidth;
  (void)pdwHeight;
}

}  // namespace VelkCapAPI

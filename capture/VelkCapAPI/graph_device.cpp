// The capture object's device side: capture filters, crossbar, capture setting and the source values.
#include "capture_device_graph.h"

namespace VelkCapAPI {

LONG CCaptureDeviceGraph::GetVideoSource(DWORD* pdwVideoSource) {
  (void)pdwVideoSource;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::SetVideoFormat(DWORD dwVideoFormat) {
  (void)dwVideoFormat;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::GetVideoFormat(DWORD* pdwVideoFormat) {
  (void)pdwVideoFormat;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::SetVideoResolution(DWORD dwVideoResolution) {
  (void)dwVideoResolution;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::GetVideoResolution(DWORD* pdwVideoResolution) {
  (void)pdwVideoResolution;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::SetVideoResolutionEx(VideoResolutionInfo* pVideoResolution) {
  (void)pVideoResolution;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::GetVideoResolutionEx(VideoResolutionInfo* pVideoResolution) {
  (void)pVideoResolution;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::SetAudioSamplingRate(DWORD dwSamplingRate) {
  (void)dwSamplingRate;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::GetAudioSamplingRate(DWORD* pdwSamplingRate) {
  (void)pdwSamplingRate;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::GetVideoInputFrameRateSupported(DWORD* pdwFrameRates, DWORD* pdwNum) {
  (void)pdwFrameRates;
  (void)pdwNum;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::SetVideoInputFrameRate(DWORD dwFrameRate) {
  (void)dwFrameRate;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::GetVideoInputFrameRate(DWORD* pdwFrameRate) {
  (void)pdwFrameRate;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::GetVideoInfo(VideoInfo* pVideoInfo) {
  (void)pVideoInfo;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::GetSignalPresence(BOOL* pbSignal) {
  (void)pbSignal;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::QueryEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) {
  (void)pdwSamplingRate;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::GetAudioInfo(AudioInfo* pAudioInfo) {
  (void)pAudioInfo;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::GetAudioSource(DWORD* pdwAudioSource) {
  (void)pdwAudioSource;
  return CAP_EC_UNSUPPORTED;
}

BOOL CCaptureDeviceGraph::InitCaptureDevice() {
  return FALSE;
}

void CCaptureDeviceGraph::ReleaseCaptureDevice() {
}

HRESULT CCaptureDeviceGraph::LoadVideoCaptureFilter() {
  return E_NOTIMPL;
}

HRESULT CCaptureDeviceGraph::FindDeviceFilter(REFCLSID category, IBaseFilter** ppFilter, const char* szDevicePath) {
  (void)category;
  (void)ppFilter;
  (void)szDevicePath;
  return E_NOTIMPL;
}

HRESULT CCaptureDeviceGraph::RouteCrossbar(DWORD dwVideoSource) {
  (void)dwVideoSource;
  return E_NOTIMPL;
}

HRESULT CCaptureDeviceGraph::ActualSetAudioSampleRate() {
  return E_NOTIMPL;
}

HRESULT CCaptureDeviceGraph::ActualSetVideoResolution(CaptureDeviceSetting setting) {
  (void)setting;
  return E_NOTIMPL;
}

BOOL CCaptureDeviceGraph::GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) {
  (void)pSetting;
  return FALSE;
}

HRESULT CCaptureDeviceGraph::ActualSetCaptureDevice(CaptureDeviceSetting setting) {
  (void)setting;
  return E_NOTIMPL;
}

BOOL CCaptureDeviceGraph::IsVideoResolutionSupported(DWORD dwVideoResolution) {
  (void)dwVideoResolution;
  return FALSE;
}

BOOL CCaptureDeviceGraph::IsVideoResolutionSupportedEx(DWORD dwVideoResolution, VideoInfo info) {
  (void)dwVideoResolution;
  (void)info;
  return FALSE;
}

HRESULT CCaptureDeviceGraph::SetGraphSyncSource() {
  return E_NOTIMPL;
}

HRESULT CCaptureDeviceGraph::SetCaptureAlgorithm() {
  return E_NOTIMPL;
}

HRESULT CCaptureDeviceGraph::CreateSmartTee(IBaseFilter** ppFilter) {
  (void)ppFilter;
  return E_NOTIMPL;
}

HRESULT CCaptureDeviceGraph::GetCaptureSettingFrameRate(DWORD* pdwFrameRate) {
  (void)pdwFrameRate;
  return E_NOTIMPL;
}

HRESULT CCaptureDeviceGraph::GetCaptureSettingSize(DWORD* pdwWidth, DWORD* pdwHeight) {
  (void)pdwWidth;
  (void)pdwHeight;
  return E_NOTIMPL;
}

HRESULT CCaptureDeviceGraph::GetCaptureSettingVideoFormat(DWORD* pdwVideoFormat) {
  (void)pdwVideoFormat;
  return E_NOTIMPL;
}

HRESULT CCaptureDeviceGraph::ActualSetVideoFormat(DWORD dwVideoFormat) {
  (void)dwVideoFormat;
  return E_NOTIMPL;
}

HRESULT CCaptureDeviceGraph::ActualSetVideoClippingRect() {
  return E_NOTIMPL;
}

DWORD CCaptureDeviceGraph::HasAudioSource() {
  return 0;
}

}  // namespace VelkCapAPI

// Preview start and stop, the preview and audio-file graphs and the event callback.
#include "capture_device_graph.h"

namespace VelkCapAPI {

LONG CCaptureDeviceGraph::StartStreaming() {
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::StopStreaming() {
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::SetVideoWindowPosition(RECT rc) {
  (void)rc;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::CaptureAudioSampleStartEx(DWORD dwSaveType, LPCWSTR lpFileName, void* lpCallback, void* lCallbackUserData, DWORD dwReserved) {
  (void)dwSaveType;
  (void)lpFileName;
  (void)lpCallback;
  (void)lCallbackUserData;
  (void)dwReserved;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::SetEventCallback(void* lpCallback, DWORD dwOptions, void* lpUserData) {
  (void)lpCallback;
  (void)dwOptions;
  (void)lpUserData;
  return CAP_EC_UNSUPPORTED;
}

HRESULT CCaptureDeviceGraph::PreviewInitialize() {
  return E_NOTIMPL;
}

void CCaptureDeviceGraph::RemoveAllFilters() {
}

HRESULT CCaptureDeviceGraph::AudioCaptureInitialize(LPCWSTR lpFileName) {
  (void)lpFileName;
  return E_NOTIMPL;
}

HRESULT CCaptureDeviceGraph::CreateDeviceGraph(IPin** ppVideoPin, IPin** ppAudioPin, BOOL* pbOutsideAudio) {
  (void)ppVideoPin;
  (void)ppAudioPin;
  (void)pbOutsideAudio;
  return E_NOTIMPL;
}

HRESULT CCaptureDeviceGraph::CreatePreviewGraph(IPin* pVideoPin, IPin* pAudioPin, BOOL bOutsideAudio) {
  (void)pVideoPin;
  (void)pAudioPin;
  (void)bOutsideAudio;
  return E_NOTIMPL;
}

HRESULT CCaptureDeviceGraph::CreateAudioRendererGraph(IPin* pVideoPin, IPin* pAudioPin, BOOL bOutsideAudio, LPCWSTR lpFileName) {
  (void)pVideoPin;
  (void)pAudioPin;
  (void)bOutsideAudio;
  (void)lpFileName;
  return E_NOTIMPL;
}

HRESULT CCaptureDeviceGraph::CreateVideoProcessorGraph(IPin* pVideoPin, IPin** ppOutputPin) {
  (void)pVideoPin;
  (void)ppOutputPin;
  return E_NOTIMPL;
}

HRESULT CCaptureDeviceGraph::CreateVideoRendererGraph(IPin* pProcessorOutput, IPin** ppCallbackOutput) {
  (void)pProcessorOutput;
  (void)ppCallbackOutput;
  return E_NOTIMPL;
}

HRESULT CCaptureDeviceGraph::LoadVideoRenderer(IBaseFilter** ppRenderer, HWND hWnd) {
  (void)ppRenderer;
  (void)hWnd;
  return E_NOTIMPL;
}

HRESULT CCaptureDeviceGraph::LoadVideoProcessor() {
  return E_NOTIMPL;
}

void CCaptureDeviceGraph::ReleaseExtraFilter() {
}

void CCaptureDeviceGraph::DestroyPreviewFilters() {
}

void CCaptureDeviceGraph::DestroyAudioFilters() {
}

HRESULT CCaptureDeviceGraph::StopAudioCaptureToFile() {
  return E_NOTIMPL;
}

BOOL CCaptureDeviceGraph::CanCreateFile(LPCWSTR lpFileName) {
  (void)lpFileName;
  return FALSE;
}

}  // namespace VelkCapAPI

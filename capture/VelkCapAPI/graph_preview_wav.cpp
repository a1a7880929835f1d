// Audio capture to a WAV file: the audio-only graph that takes the place of
// the preview, switching its file, and the preview's return when it ends.
#include "cap_log_file.h"
#include "capture_device_graph.h"
#include "vlqwav.h"

namespace VelkCapAPI {

LONG CCaptureDeviceGraph::CaptureAudioSampleStartEx(DWORD dwSaveType, LPCWSTR lpFileName, void* lpCallback,
                                                    void* lCallbackUserData, DWORD dwReserved) {
  (void)dwReserved;
  // From inside the audio callback nothing here can wait for the graph.
  if (IsDeliveringAudio()) return CAP_EC_ERROR_STATE;
  velk::CMutexLock lock(m_hMutex, INFINITE);
  // Checked before anything changes: a refused start leaves the running
  // callback, its resampler and the graph as they are.
  if (HasAudioSource() == 0) return CAP_EC_UNSUPPORTED;
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;

  if (dwSaveType != 4) {
    if (!m_spAudioProcessor) return CAP_EC_UNKNOWN_ERROR;
    // Replaces resampler and callback while no callback can run.
    return CaptureAudioSampleStart(lpCallback, lCallbackUserData);
  }

  if (!lpFileName || !*lpFileName) return CAP_EC_INVALID_PARAM;
  // The audio graph replaces the preview graph, which would cut a
  // recording short.
  if (IsRecording()) return CAP_EC_ERROR_STATE;
  if (!CanCreateFile(lpFileName)) return CAP_EC_UNKNOWN_ERROR;

  if (m_dwRunMode != RUNMODE_AUDIOCAPTURE) {
    HRESULT hr = StartAudioCaptureToFile(lpFileName);
    if (hr == CAP_EC_OUT_OF_RESOURCE) return CAP_EC_OUT_OF_RESOURCE;
    return FAILED(hr) ? CAP_EC_UNKNOWN_ERROR : CAP_EC_SUCCESS;
  }

  // A capture runs: the new file replaces the old one, which is completed
  // when the graph stops.
  Stop();
  CComPtr<IFileSinkFilter> sink;
  LONG result = CAP_EC_UNKNOWN_ERROR;
  if (m_spFileWriter && SUCCEEDED(m_spFileWriter.QueryInterface(&sink)) &&
      SUCCEEDED(sink->SetFileName(lpFileName, nullptr))) {
    result = Run(-1);
    if (result == CAP_EC_SUCCESS && (FAILED(ReapplyOverlays()) || FAILED(ReapplyMixing()))) result = CAP_EC_UNKNOWN_ERROR;
  }
  if (result != CAP_EC_SUCCESS) {
    AbandonAudioCapture();
    return result;
  }
  return CAP_EC_SUCCESS;
}

// A WAV capture that could not start or go on: its graph goes and the
// preview comes back, so a refused file does not end the preview.
void CCaptureDeviceGraph::AbandonAudioCapture() {
  Stop();
  RemoveAudioCaptureGraph();
  m_dwRunMode = RUNMODE_NULL;
  if (StartStreaming() == CAP_EC_SUCCESS) {
    ReapplyOverlays();
    ReapplyMixing();
    RestoreApplicationCallbacks();
  }
}

HRESULT CCaptureDeviceGraph::StartAudioCaptureToFile(LPCWSTR lpFileName) {
  if (!CanCreateFile(lpFileName)) return CAP_EC_INVALID_PARAM;
  Stop();
  if (m_dwRunMode == RUNMODE_PREVIEW || m_dwRunMode == RUNMODE_HWSTREAM) RemoveAllFilters();
  m_dwRunMode = RUNMODE_NULL;

  HRESULT hr = AudioCaptureInitialize(lpFileName);
  if (SUCCEEDED(hr)) hr = HandleWindow(TRUE);
  if (SUCCEEDED(hr)) {
    LONG result = Run(RUNMODE_AUDIOCAPTURE);
    if (result != CAP_EC_SUCCESS) hr = result;
  }
  if (SUCCEEDED(hr)) {
    hr = ReapplyOverlays();
    if (SUCCEEDED(hr)) hr = ReapplyMixing();
  }
  if (FAILED(hr)) {
    AbandonAudioCapture();
    return hr;
  }
  RestoreApplicationCallbacks();
  return S_OK;
}

HRESULT CCaptureDeviceGraph::StopAudioCaptureToFile() {
  Stop();
  RemoveAudioCaptureGraph();
  m_dwRunMode = RUNMODE_NULL;
  LONG result = StartStreaming();
  if (result != CAP_EC_SUCCESS) return result;
  HRESULT hr = ReapplyOverlays();
  if (SUCCEEDED(hr)) hr = ReapplyMixing();
  if (FAILED(hr)) {
    Stop();
    RemoveAllFilters();
    m_dwRunMode = RUNMODE_NULL;
    return hr;
  }
  RestoreApplicationCallbacks();
  return S_OK;
}

HRESULT CCaptureDeviceGraph::AudioCaptureInitialize(LPCWSTR lpFileName) {
  CComPtr<IPin> videoPin, audioPin;
  BOOL outsideAudio = FALSE;
  HRESULT hr = CreateDeviceGraph(&videoPin, &audioPin, &outsideAudio);
  if (FAILED(hr)) return hr;
  m_bVideoPresent = videoPin ? TRUE : FALSE;
  m_bAudioPresent = audioPin ? TRUE : FALSE;
  m_bOutsideAudio = outsideAudio;
  return CreateAudioRendererGraph(videoPin, audioPin, outsideAudio, lpFileName);
}

HRESULT CCaptureDeviceGraph::CreateAudioRendererGraph(IPin* pVideoPin, IPin* pAudioPin, BOOL bOutsideAudio,
                                                      LPCWSTR lpFileName) {
  if (!pVideoPin || !pAudioPin) return E_POINTER;
  const BOOL record = m_Recording.AudioRecordEnabled(), preview = m_bAudioEnabled, outside = bOutsideAudio;

  CComPtr<IPin> processorOut;
  HRESULT hr = CreateVideoProcessorGraph(pVideoPin, &processorOut);
  if (FAILED(hr)) return hr;
  if (!processorOut) return E_POINTER;
  if (m_bVideoEnabled && !m_hWndList.empty()) {
    CComPtr<IPin> callbackOut;
    hr = CreateVideoRendererGraph(processorOut, &callbackOut);
  } else {
    CComPtr<IBaseFilter> nullRender;
    hr = CreateNullRenderer(&nullRender);
    if (SUCCEEDED(hr)) hr = ConnectPinToFilter(processorOut, nullRender);
  }
  if (FAILED(hr)) return hr;

  hr = LoadAudioProcessor();
  if (FAILED(hr)) return hr;
  hr = ConnectPinToFilter(pAudioPin, m_spAudioProcessor);
  if (FAILED(hr)) return hr;
  CComPtr<IPin> pin;
  if (FAILED(GetPin(m_spAudioProcessor, PINDIR_OUTPUT, 0, &pin)) || !pin) return E_POINTER;

  if (!record && (!preview || outside)) {
    m_spAudioRender.Release();
    hr = CreateNullRenderer(&m_spAudioRender);
    if (SUCCEEDED(hr)) hr = ConnectPinToFilter(pin, m_spAudioRender);
    if (FAILED(hr)) return hr;
    return SetGraphSyncSource();
  }

  CComPtr<IBaseFilter> tee;
  if (record && preview && !outside) {
    hr = CreateInfTee(&tee);
    if (SUCCEEDED(hr)) hr = ConnectPinToFilter(pin, tee);
    if (FAILED(hr)) return hr;
    pin.Release();
    if (FAILED(GetPin(tee, PINDIR_OUTPUT, 0, &pin)) || !pin) return E_POINTER;
  }
  if (record) {
    hr = CreateWaveDest();
    if (SUCCEEDED(hr)) hr = ConnectPinToFilter(pin, m_spWaveDest);
    if (SUCCEEDED(hr)) hr = LoadWaveFileWriter(lpFileName);
    if (SUCCEEDED(hr)) hr = ConnectFilters(m_spWaveDest, m_spFileWriter);
    if (FAILED(hr)) return hr;
  }
  if (!outside && preview) {
    if (record) {
      pin.Release();
      if (FAILED(GetPin(tee, PINDIR_OUTPUT, 1, &pin)) || !pin) return E_POINTER;
    }
    hr = LoadAudioProcessorForPreview();
    if (SUCCEEDED(hr)) hr = ConnectPinToFilter(pin, m_spAudioProcessorForPreview);
    if (FAILED(hr)) return hr;
    pin.Release();
    if (FAILED(GetPin(m_spAudioProcessorForPreview, PINDIR_OUTPUT, 0, &pin)) || !pin) return E_POINTER;
    hr = ConnectAudioRenderer(pin, u"CreateAudioRendererGraph");
    if (FAILED(hr)) return hr;
  }
  return SetGraphSyncSource();
}

// Tests that the file can be written without touching what is there: an
// existing file is opened as it stands, a new one is made and removed again.
BOOL CCaptureDeviceGraph::CanCreateFile(LPCWSTR lpFileName) {
  if (!lpFileName || !*lpFileName) return FALSE;
  HANDLE h = CreateFileW(lpFileName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND)
    h = CreateFileW(lpFileName, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  CloseHandle(h);
  return TRUE;
}

}  // namespace VelkCapAPI

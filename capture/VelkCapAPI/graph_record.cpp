// Capture sequences: recordings through the recording library (the
// recording part's start, stop and pause here, its set-up in
// graph_record_setup.cpp) and the video processor's own captures.
#include "capture_device_graph.h"

#include "cap_log_file.h"

namespace VelkCapAPI {

using velk::CMutexLock;

namespace {

// The processor's save type for the capture interface's (6, 9, 10, 11 are
// renumbered; the rest pass unchanged).
DWORD ProcessorSaveType(DWORD dwSaveType) {
  switch (dwSaveType) {
    case 6: return 4;
    case 9: return 5;
    case 10: return 6;
    case 11: return 9;
    default: return dwSaveType;
  }
}

// Which of the five capture-kind flags a processor save type sets (-1 none).
int CaptureKindFlag(DWORD dwProcessorSaveType) {
  switch (dwProcessorSaveType) {
    case 0: return 0;
    case 1: return 1;
    case 3: case 6: case 9: return 2;
    case 4: return 3;
    case 5: return 4;
    default: return -1;
  }
}

}  // namespace

// The capture object's record modes are the rows'.
static_assert(velk::FindRecordRowBySaveType(2)->dwRecordMode == RECORDMODE_AVI);
static_assert(velk::FindRecordRowBySaveType(7)->dwRecordMode == RECORDMODE_MPG);
static_assert(velk::FindRecordRowBySaveType(8)->dwRecordMode == RECORDMODE_MP4);
static_assert(velk::FindRecordRowBySaveType(13)->dwRecordMode == RECORDMODE_TS);

LONG CCaptureDeviceGraph::CaptureVideoSequenceStart(VideoCaptureInfo info) {
  // The audio callback cannot end the recording that feeds it.
  if (IsDeliveringAudio()) return CAP_EC_ERROR_STATE;
  CMutexLock lock(m_hMutex, INFINITE);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CaptureVideoSequenceStart] [ENTER]");
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (const velk::RecordRow* row = velk::FindRecordRowBySaveType(info.dwSaveType))
    return m_Recording.Start(*row, info.lpFileName);

  // Every other kind is the video processor's own capture.
  if (!m_spIVelkCapture) return CAP_EC_UNKNOWN_ERROR;
  VideoCaptureInfo processorInfo = info;
  processorInfo.dwSaveType = ProcessorSaveType(info.dwSaveType);
  VLQ_VIDEOPROC_CAPTURE_CALLBACK_INFO callbackInfo = {};
  callbackInfo.dwVersion = 1;
  callbackInfo.lCapNumPerSec = -1;
  callbackInfo.lpEventCallback = &CCaptureDeviceGraph::ProcessorEventCallback;
  callbackInfo.lpContext = this;
  if (FAILED(m_spIVelkCapture->CaptureVideoSequenceStart(processorInfo, &callbackInfo))) return CAP_EC_UNKNOWN_ERROR;
  const int flag = CaptureKindFlag(processorInfo.dwSaveType);
  if (flag == 2)
    m_bCaptureKind[flag] = info.lpCallback != nullptr;
  else if (flag >= 0)
    m_bCaptureKind[flag] = TRUE;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::CaptureVideoSequenceStop() {
  if (IsDeliveringAudio()) return CAP_EC_ERROR_STATE;
  CMutexLock lock(m_hMutex, INFINITE);
  LONG result = CAP_EC_SUCCESS;
  if (m_Recording.RunningRow() || m_Recording.Recorder()) {
    // A recording is finished in any run mode, so that stopping the preview
    // or deleting the object leaves a complete file.
    result = StopRecord();
  } else if (m_dwRunMode == RUNMODE_NULL) {
    return CAP_EC_ERROR_STATE;
  } else {
    result = StopProcessorCaptures();
  }
  for (auto& flag : m_bCaptureKind) flag = FALSE;
  m_Recording.DropScaler();
  return result;
}

LONG CCaptureDeviceGraph::StopProcessorCaptures() {
  if (!m_spIVelkCapture) return CAP_EC_UNKNOWN_ERROR;
  const HRESULT hr = m_spIVelkCapture->StopCapture();
  if (FAILED(hr)) return hr == E_OUTOFMEMORY ? CAP_EC_OUT_OF_RESOURCE : CAP_EC_UNKNOWN_ERROR;
  return CAP_EC_SUCCESS;
}

void CCaptureDeviceGraph::GetRecordVideoFormat(VLQ_REC_INPUT_INFO* pInfo) {
  GetFinalResolution(&pInfo->dwWidth, &pInfo->dwHeight);
  pInfo->dwPixelFormat = 0;
  DWORD rate = 0;
  GetOutputFrameRate(&rate);
  pInfo->dwFramerate = rate ? rate : 3000;
  pInfo->bBuffering = 1;
}

HRESULT CCaptureDeviceGraph::GetRecordAudioFormat(VLQ_REC_INPUT_INFO* pInfo) {
  DWORD rate = 0;
  // A separate audio device runs at the format its filter was given.
  const LONG result = m_bOutsideAudio ? (rate = m_dwThirdPartyAudioSamplingRate, S_OK) : GetAudioSamplingRate(&rate);
  pInfo->dwSamplingRate = rate;
  pInfo->dwChannels = 2;
  pInfo->dwBitsPerSample = 16;
  pInfo->bAsyncSource = m_bOutsideAudio;
  pInfo->bBuffering = 1;
  return result;
}

void CCaptureDeviceGraph::GetFinalResolution(DWORD* pdwWidth, DWORD* pdwHeight) {
  GetUpscaledVideoSize(pdwWidth, pdwHeight);
}

BOOL CCaptureDeviceGraph::CanCreateRecordFile(LPCWSTR lpFileName) {
  return CanCreateFile(lpFileName);
}

// ---- the recording part: state, start, stop, pause ------------------------------

const velk::RecordRow* CCaptureRecording::RunningRow() const {
  for (const velk::RecordRow& row : velk::kRecordRows)
    if (row.dwRecordMode == m_dwRecordMode) return &row;
  return nullptr;
}

LONG CCaptureRecording::CreateRecorder() {
  if (Recorder()) return 0;
  VLQ_REC_HANDLE recorder = nullptr;
  const LONG rc = VelkRECCreateObject(&recorder);
  m_hRecorder.store(rc == 0 ? recorder : nullptr, std::memory_order_release);
  return rc;
}

void CCaptureRecording::DeleteRecorder() {
  if (VLQ_REC_HANDLE recorder = Recorder()) {
    VelkRECStop(recorder);
    VelkRECDeleteObject(recorder);
  }
  m_hRecorder.store(nullptr, std::memory_order_release);
}

void CCaptureRecording::Adopt(DWORD dwMode, VLQ_REC_HANDLE hRecorder) {
  m_dwRecordMode = dwMode;
  m_hRecorder.store(hRecorder, std::memory_order_release);
}

LONG CCaptureRecording::Start(const velk::RecordRow& row, LPCWSTR lpFileName) {
  DWORD width = 0, height = 0;
  m_Graph.GetFinalResolution(&width, &height);
  const bool above = velk::IsAboveRecordSize(row, width, height);
  if (above && row.sizeRule == velk::RecordSizeRule::kRefuseAbovePixels) return CAP_EC_OUT_OF_RESOURCE;
  // A recording still running ends first; so does the scaler of the one
  // before (a new start makes its own).
  if (IsRecording()) Stop();
  m_pVideoScaler.reset();
  if (above) {
    m_pVideoScaler = std::make_unique<CVideoScaler>(width, height);
    m_ScaleBuffer.resize(kScaledFrameBytes);
    if (!m_pVideoScaler->Processor()) {
      WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [CaptureVideoSequenceStart] [Call] the scaler cannot scale %dx%d",
               width, height);
      m_pVideoScaler.reset();
      return CAP_EC_UNKNOWN_ERROR;
    }
  }
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CaptureVideoSequenceStart] [Call] %s", row.szStart);
  // The mode is in place before the callbacks start (the frame callback
  // reads it); a failed start clears it again.
  m_dwRecordMode = row.dwRecordMode;
  const LONG result = StartFile(row, lpFileName);
  if (result != CAP_EC_SUCCESS) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [CaptureVideoSequenceStart] [Call]%s Failed! hr=%d", row.szStart,
             result);
    Stop();
    m_pVideoScaler.reset();
    return row.bOwnStartError ? result : CAP_EC_UNKNOWN_ERROR;
  }
  return CAP_EC_SUCCESS;
}

LONG CCaptureRecording::StartFile(const velk::RecordRow& row, LPCWSTR lpFileName) {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [%s] [ENTER]", row.szStart);
  if (!CCaptureDeviceGraph::CanCreateRecordFile(lpFileName)) return CAP_EC_INVALID_PARAM;
  HRESULT hr = Setup(row, lpFileName);
  if (hr != S_OK) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [%s] [CAll] set-up hr=%d", row.szStart, hr);
    return hr;
  }
  // Only an uncompressed recording takes RGB24 frames.
  const BOOL rgb24 = row.encoders == velk::RecordEncoders::kNone ? m_bAviRGB24 : FALSE;
  hr = m_Graph.CaptureDataCallbackStart(rgb24);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [%s] [Call] CaptureDataCallbackStart hr=%d", row.szStart, hr);
  return hr;
}

LONG CCaptureRecording::Stop() {
  // The callbacks stop first: no sample reaches an object being stopped.
  m_Graph.StopCaptureCallbacks();
  LONG result = CAP_EC_SUCCESS;
  if (VLQ_REC_HANDLE recorder = Recorder()) {
    // A file the recording could not finish (a full disk) is reported; the
    // object goes all the same.
    const LONG hr = VelkRECStop(recorder);
    if (hr != 0) {
      WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [StopRecord] [Failed] VelkRECStop hr=0x%08x",
               static_cast<unsigned>(hr));
      result = hr == LONG(HRESULT_FROM_WIN32(ERROR_DISK_FULL)) ? CAP_EC_OUT_OF_RESOURCE : CAP_EC_UNKNOWN_ERROR;
    }
    VelkRECDeleteObject(recorder);
  }
  m_hRecorder.store(nullptr, std::memory_order_release);
  m_dwRecordMode = RECORDMODE_NONE;
  return result;
}

LONG CCaptureRecording::Pause(DWORD dwStatus) {
  if (dwStatus != 0 && dwStatus != 1) return CAP_EC_INVALID_PARAM;
  // A stop waits for the audio delivery, so the delivery cannot wait for it.
  if (m_Graph.IsDeliveringAudio()) return CAP_EC_ERROR_STATE;
  CMutexLock lock(m_Graph.m_hMutex, INFINITE);
  VLQ_REC_HANDLE recorder = Recorder();
  if (!RunningRow() || !recorder) return CAP_EC_ERROR_STATE;
  if (VelkRECPause(recorder, static_cast<LONG>(dwStatus)) != VLQ_REC_EC_SUCCESS) return CAP_EC_UNKNOWN_ERROR;
  return CAP_EC_SUCCESS;
}

}  // namespace VelkCapAPI

// Capture sequences: recordings through the recording library (AVI here,
// the other containers in graph_record_setup.cpp) and the video
// processor's own captures.
#include "capture_device_graph.h"

#include "cap_log_file.h"

namespace VelkCapAPI {

using velk::CMutexLock;

namespace {

bool IsSoftwareRecordMode(DWORD mode) {
  return mode == RECORDMODE_AVI || mode == RECORDMODE_MPG || mode == RECORDMODE_MP4 || mode == RECORDMODE_TS;
}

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

constexpr DWORD kMaxAviPixels = 2400000;

}  // namespace

LONG CCaptureDeviceGraph::CaptureVideoSequenceStart(VideoCaptureInfo info) {
  // The audio callback cannot end the recording that feeds it.
  if (IsDeliveringAudio()) return CAP_EC_ERROR_STATE;
  CMutexLock lock(m_hMutex, INFINITE);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CaptureVideoSequenceStart] [ENTER]");
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;

  DWORD width = 0, height = 0;
  GetFinalResolution(&width, &height);
  const DWORD saveType = info.dwSaveType;
  if (saveType == 2 || saveType == 7 || saveType == 8 || saveType == 13) {
    if (saveType == 2 && static_cast<uint64_t>(width) * height > kMaxAviPixels) return CAP_EC_OUT_OF_RESOURCE;
    // A recording still running ends first; so does the scaler of the one
    // before (a new start makes its own).
    if (IsRecording()) StopRecord();
    m_pVideoScaler.reset();
    const bool scale = saveType == 7 ? (width > 1920 || height > 1080)
                                     : saveType != 2 && static_cast<uint64_t>(width) * height > kMaxAviPixels;
    if (scale) {
      m_pVideoScaler = std::make_unique<CVideoScaler>(width, height);
      m_ScaleBuffer.resize(kScaledFrameBytes);
      if (!m_pVideoScaler->Processor()) {
        WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [CaptureVideoSequenceStart] [Call] the scaler cannot scale %dx%d",
                 width, height);
        m_pVideoScaler.reset();
        return CAP_EC_UNKNOWN_ERROR;
      }
    }
    struct Start {
      DWORD saveType;
      LONG (CCaptureDeviceGraph::*start)(LPCWSTR);
      DWORD mode;
      const char16_t* name;
    };
    static const Start kStarts[] = {
        {2, &CCaptureDeviceGraph::StartRecordAVI, RECORDMODE_AVI, u"StartRecordAVI"},
        {7, &CCaptureDeviceGraph::StartRecordMPG, RECORDMODE_MPG, u"StartRecordMPG"},
        {8, &CCaptureDeviceGraph::StartRecordMP4, RECORDMODE_MP4, u"StartRecordMP4"},
        {13, &CCaptureDeviceGraph::StartRecordTS, RECORDMODE_TS, u"StartRecordTS"},
    };
    const Start* s = kStarts;
    while (s->saveType != saveType) s++;
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [CaptureVideoSequenceStart] [Call] %s", s->name);
    // The mode is in place before the callbacks start (the frame callback
    // reads it); a failed start clears it again.
    m_dwRecordMode = s->mode;
    const LONG result = (this->*(s->start))(info.lpFileName);
    if (result != CAP_EC_SUCCESS) {
      WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [CaptureVideoSequenceStart] [Call]%s Failed! hr=%d", s->name,
               result);
      StopRecord();
      m_pVideoScaler.reset();
      return saveType == 2 ? result : CAP_EC_UNKNOWN_ERROR;
    }
    return CAP_EC_SUCCESS;
  }

  // Every other kind is the video processor's own capture.
  if (!m_spIVelkCapture) return CAP_EC_UNKNOWN_ERROR;
  VideoCaptureInfo processorInfo = info;
  processorInfo.dwSaveType = ProcessorSaveType(saveType);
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
  if (IsSoftwareRecordMode(m_dwRecordMode) || m_hRecorder) {
    // A recording is finished in any run mode, so that stopping the preview
    // or deleting the object leaves a complete file.
    result = StopRecord();
  } else if (m_dwRunMode == RUNMODE_NULL) {
    return CAP_EC_ERROR_STATE;
  } else {
    result = StopProcessorCaptures();
  }
  for (auto& flag : m_bCaptureKind) flag = FALSE;
  m_pVideoScaler.reset();
  return result;
}

LONG CCaptureDeviceGraph::StopProcessorCaptures() {
  if (!m_spIVelkCapture) return CAP_EC_UNKNOWN_ERROR;
  const HRESULT hr = m_spIVelkCapture->StopCapture();
  if (FAILED(hr)) return hr == E_OUTOFMEMORY ? CAP_EC_OUT_OF_RESOURCE : CAP_EC_UNKNOWN_ERROR;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::StopRecord() {
  // The callbacks stop first: no sample reaches an object being stopped.
  StopCaptureCallbacks();
  LONG result = CAP_EC_SUCCESS;
  if (m_hRecorder) {
    // A file the recording could not finish (a full disk) is reported; the
    // object goes all the same.
    const LONG hr = VelkRECStop(m_hRecorder);
    if (hr != 0) {
      WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [StopRecord] [Failed] VelkRECStop hr=0x%08x",
               static_cast<unsigned>(hr));
      result = hr == LONG(HRESULT_FROM_WIN32(ERROR_DISK_FULL)) ? CAP_EC_OUT_OF_RESOURCE : CAP_EC_UNKNOWN_ERROR;
    }
    VelkRECDeleteObject(m_hRecorder);
  }
  m_hRecorder = nullptr;
  m_dwRecordMode = RECORDMODE_NONE;
  return result;
}

HRESULT CCaptureDeviceGraph::RecordInitialize(LPCWSTR lpFileName) {
  WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [RecordInitialize] [Enter] ");
  return StartRecordingCommon(lpFileName, VLQ_REC_OUTPUTTYPE_AVI);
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

}  // namespace VelkCapAPI

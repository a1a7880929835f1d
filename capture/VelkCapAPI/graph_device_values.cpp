// The capture object's source values: video standard, resolution, audio
// sampling rate (stored per video source while idle, applied at the next
// start), the input signal's information and the audio source.
#include <atlbase.h>

#include "cap_log_file.h"
#include "capture_device_graph.h"

namespace VelkCapAPI {

namespace {

// The stored code for "automatic". Callers never pass it themselves: the video standard calls show
// it as kNone, and the sampling rate calls show it as 0.
constexpr DWORD kAutomatic = 0x10000000;
// All bits set. It means "automatic" to callers of the video standard calls, and "no separate
// device chosen" in the audio capture source index.
constexpr DWORD kNone = static_cast<DWORD>(-1);

}  // namespace

// Answers the selected source, whose number picks the stored setting that the other calls here
// read and write.
LONG CCaptureDeviceGraph::GetVideoSource(DWORD* pdwVideoSource) {
  if (!pdwVideoSource) return CAP_EC_INVALID_PARAM;
  *pdwVideoSource = m_dwVideoSource;
  return CAP_EC_SUCCESS;
}

// ---- video standard -------------------------------------------------------

LONG CCaptureDeviceGraph::SetVideoFormat(DWORD dwVideoFormat) {
  // Stored values are applied at the next start, so a change is refused unless the graph is idle.
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  DWORD code;
  // Callers count from 0 and the stored codes from 1, so a caller's 0 is kept as 1 and a caller's
  // 1 as 2. GetVideoFormat maps them back.
  switch (dwVideoFormat) {
    case 0: code = 1; break;
    case 1: code = 2; break;
    case kNone: code = kAutomatic; break;
    default: return CAP_EC_INVALID_PARAM;
  }
  LONG result = CheckVideoFormat(m_dwVideoSource, code);
  if (result != CAP_EC_SUCCESS) return result;
  CapVideoSourceSetting setting;
  // The setting is one record per source, so it is read, changed in one field and written back
  // whole. Writing a fresh record would lose the resolution and the audio values.
  GetCapVideoSourceSetting(m_dwVideoSource, &setting);
  setting.dwVideoFormat = code;
  // This store has to come before SetVideoResolution below, which reads the setting afresh and
  // writes it whole. Storing the local copy after that call would put the old resolution back.
  SetCapVideoSourceSetting(m_dwVideoSource, setting);
  // NTSC on an analog source holding a 576- or 288-line size: 720 x 480 at 29.97.
  DWORD index = setting.VideoResolution.dwVideoResolution;
  if (m_dwVideoSource <= 1 && code == 1 && (index == 4 || index == 1 || index == 26 || index == 21)) {
    // By now the new standard is already stored, so a failure here or in the next call returns an
    // error with the standard changed.
    if ((result = SetVideoResolution(2)) != CAP_EC_SUCCESS) return result;
    // The frame rate is given in hundredths, so 2997 is 29.97 frames per second.
    if ((result = SetVideoInputFrameRate(2997)) != CAP_EC_SUCCESS) return result;
  }
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetVideoFormat(DWORD* pdwVideoFormat) {
  if (!pdwVideoFormat) return CAP_EC_INVALID_PARAM;
  // The bound check keeps the index inside the array; a source past its end reads as code 0, which
  // matches no case.
  switch (m_dwVideoSource < kVideoSources ? m_CapSourceSetting[m_dwVideoSource].dwVideoFormat : 0) {
    case 1: *pdwVideoFormat = 0; break;
    case 2: *pdwVideoFormat = 1; break;
    case kAutomatic: *pdwVideoFormat = kNone; break;
    default: break;
  }
  return CAP_EC_SUCCESS;
}

// ---- resolution -----------------------------------------------------------

LONG CCaptureDeviceGraph::SetVideoResolution(DWORD dwVideoResolution) {
  // The size check needs the card's information, so an idle graph without it fails before anything
  // is stored.
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_pCardInfo) return CAP_EC_UNKNOWN_ERROR;
  // The index is turned into a width and height first because the card is asked about sizes, not
  // about indexes.
  VideoSize size = GetVideoResolutionSize(static_cast<int32_t>(dwVideoResolution));
  if (!m_pCardInfo->IsVideoResolutionSupported(static_cast<int32_t>(m_dwVideoSource), size))
    return CAP_EC_INVALID_PARAM;
  CapVideoSourceSetting setting;
  GetCapVideoSourceSetting(m_dwVideoSource, &setting);
  setting.VideoResolution.dwVideoResolution = dwVideoResolution;
  // Clearing the flag makes the index count again after an earlier custom size. The stored width
  // and height are not touched, so they may still hold that older size.
  setting.VideoResolution.bCustom = 0;
  return SetCapVideoSourceSetting(m_dwVideoSource, setting);
}

LONG CCaptureDeviceGraph::GetVideoResolution(DWORD* pdwVideoResolution) {
  if (!pdwVideoResolution) return CAP_EC_INVALID_PARAM;
  CapVideoSourceSetting setting;
  // Reads the index alone. After a custom size has been set, use GetVideoResolutionEx, which also
  // answers the custom flag, width and height.
  GetCapVideoSourceSetting(m_dwVideoSource, &setting);
  *pdwVideoResolution = setting.VideoResolution.dwVideoResolution;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::SetVideoResolutionEx(VideoResolutionInfo* pVideoResolution) {
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!pVideoResolution || pVideoResolution->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  // Without the custom flag only the index matters: the caller's width and height are ignored, and
  // SetVideoResolution makes its own checks.
  if (!pVideoResolution->bCustom) return SetVideoResolution(pVideoResolution->dwVideoResolution);
  if (!m_pCardInfo) return CAP_EC_UNKNOWN_ERROR;
  // A custom size is checked directly by its width and height, for the selected source; its index
  // is not looked at.
  if (!m_pCardInfo->IsVideoResolutionSupported(static_cast<int32_t>(m_dwVideoSource),
                                               VideoSize(pVideoResolution->dwWidth, pVideoResolution->dwHeight))) {
    WriteLog(LOG_LEVEL_WARN,
             u"[WARN] [CCaptureDeviceGraph] [SetVideoResolutionEx] [CALL IsSupportedVideoResolution] Is not supported "
             u"video resolution ");
    return CAP_EC_INVALID_PARAM;
  }
  CapVideoSourceSetting setting;
  GetCapVideoSourceSetting(m_dwVideoSource, &setting);
  // The whole record is copied, its index and version included. The version is known to be 1 from
  // the check above.
  setting.VideoResolution = *pVideoResolution;
  LONG result = SetCapVideoSourceSetting(m_dwVideoSource, setting);
  if (result != CAP_EC_SUCCESS)
    WriteLog(LOG_LEVEL_WARN,
             u"[WARN] [CCaptureDeviceGraph] [SetVideoResolutionEx] [CALL SetCapVideoSourceSetting] "
             u"SetCapVideoSourceSetting is failed ,hr = 0x%08x",
             unsigned(result));
  return result;
}

LONG CCaptureDeviceGraph::GetVideoResolutionEx(VideoResolutionInfo* pVideoResolution) {
  if (!pVideoResolution || pVideoResolution->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  CapVideoSourceSetting setting;
  GetCapVideoSourceSetting(m_dwVideoSource, &setting);
  // The caller must set dwVersion to 1 beforehand. The fields are copied one by one, so that
  // version is left as the caller wrote it.
  pVideoResolution->dwVideoResolution = setting.VideoResolution.dwVideoResolution;
  pVideoResolution->bCustom = setting.VideoResolution.bCustom;
  pVideoResolution->dwWidth = setting.VideoResolution.dwWidth;
  pVideoResolution->dwHeight = setting.VideoResolution.dwHeight;
  return CAP_EC_SUCCESS;
}

// ---- audio sampling rate --------------------------------------------------

LONG CCaptureDeviceGraph::SetAudioSamplingRate(DWORD dwSamplingRate) {
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  DWORD code;
  // Each accepted rate becomes a code with one bit set, for example 44100 becomes 2 and 48000
  // becomes 4. A rate of 0 asks for automatic.
  switch (dwSamplingRate) {
    case 32000: code = 1; break;
    case 44100: code = 2; break;
    case 48000: code = 4; break;
    case 0: code = kAutomatic; break;
    default: return CAP_EC_UNSUPPORTED;
  }
  CapVideoSourceSetting setting;
  GetCapVideoSourceSetting(m_dwVideoSource, &setting);
  // The rate is checked against the audio source held in the setting, which is why the setting is
  // read before the check.
  LONG result = CheckAudioSamplingRate(setting.dwAudioSource, code);
  if (result != CAP_EC_SUCCESS) return result;
  setting.dwAudioSamplingRate = code;
  return SetCapVideoSourceSetting(m_dwVideoSource, setting);
}

LONG CCaptureDeviceGraph::GetAudioSamplingRate(DWORD* pdwSamplingRate) {
  if (!pdwSamplingRate) return CAP_EC_INVALID_PARAM;
  CapVideoSourceSetting setting;
  GetCapVideoSourceSetting(m_dwVideoSource, &setting);
  // Reverses the mapping of SetAudioSamplingRate. Only the automatic code needs the device; the
  // fixed rates are answered from the stored setting.
  switch (setting.dwAudioSamplingRate) {
    case 1: *pdwSamplingRate = 32000; return CAP_EC_SUCCESS;
    case 2: *pdwSamplingRate = 44100; return CAP_EC_SUCCESS;
    case 4: *pdwSamplingRate = 48000; return CAP_EC_SUCCESS;
    case kAutomatic: {
      // The leading 1 is the record version, without which GetAudioInfo refuses the call. An
      // automatic rate can therefore be answered only for the audio sources that GetAudioInfo
      // handles; for others its error is passed on.
      AudioInfo info = {1, 0};
      LONG result = GetAudioInfo(&info);
      if (result != CAP_EC_SUCCESS) return result;
      *pdwSamplingRate = info.dwSamplingRate;
      return CAP_EC_SUCCESS;
    }
    case 0: return CAP_EC_UNSUPPORTED;
    default: return CAP_EC_UNKNOWN_ERROR;
  }
}

// ---- audio source ---------------------------------------------------------

LONG CCaptureDeviceGraph::GetAudioSource(DWORD* pdwAudioSource) {
  if (!pdwAudioSource) return CAP_EC_INVALID_PARAM;
  CapVideoSourceSetting setting;
  // The audio source is part of the selected video source's setting, so the answer can change when
  // another video source is selected.
  GetCapVideoSourceSetting(m_dwVideoSource, &setting);
  *pdwAudioSource = setting.dwAudioSource;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetAudioInfo(AudioInfo* pAudioInfo) {
  if (!pAudioInfo || pAudioInfo->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  DWORD audioSource = 0;
  LONG result = GetAudioSource(&audioSource);
  if (result != CAP_EC_SUCCESS) return result;
  // Only audio sources 0x8 and 0x80 can report the rate of the incoming sound. For any other, the
  // caller's record is left as it was.
  if (audioSource == 0x8) return GetEmbeddedAudioSamplingRate(&pAudioInfo->dwSamplingRate);
  if (audioSource == 0x80) return QueryEmbeddedAudioSamplingRate(&pAudioInfo->dwSamplingRate);
  return CAP_EC_UNSUPPORTED;
}

// By default this is the same query as for source 0x8. GetAudioInfo calls it for source 0x80, so a
// change here affects that source alone.
LONG CCaptureDeviceGraph::QueryEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) {
  return GetEmbeddedAudioSamplingRate(pdwSamplingRate);
}

// Answers 0 for no audio, 1 for the video source's own audio and 2 for a separate audio device.
// The order of the tests is the order of preference.
DWORD CCaptureDeviceGraph::GetAudioCaptureMode() {
  // A device chosen explicitly wins even when the video source has audio of its own.
  if (m_AudioCapSourceSetting.dwCapSourceIndex != kNone) return 2;
  if (GetSourceFormatMask(m_dwVideoSource) != 0) return 1;
  // A source without audio of its own takes the first separate device.
  if (!m_bAutoThirdPartyAudio) return 0;
  // The search fills a local record, so asking for the mode does not change the chosen device in
  // m_AudioCapSourceSetting.
  AudioCapSourceSetting setting = {1, kNone, 0, 0};
  return SUCCEEDED(GetDefaultThirdPartyAudioCapSource(&setting)) ? 2 : 0;
}

// The answer is the mode itself, so test it for non-zero and do not compare it with 1: a separate
// device gives 2.
DWORD CCaptureDeviceGraph::HasAudioSource() {
  return GetAudioCaptureMode();
}

// ---- input signal ---------------------------------------------------------

LONG CCaptureDeviceGraph::GetSignalPresence(BOOL* pbSignal) {
  if (!pbSignal) return CAP_EC_INVALID_PARAM;
  if (!m_spVideoCapture) return CAP_EC_UNKNOWN_ERROR;
  // The smart pointer releases the interface on every return path below.
  CComPtr<IAMAnalogVideoDecoder> decoder;
  if (FAILED(m_spVideoCapture->QueryInterface(IID_IAMAnalogVideoDecoder, reinterpret_cast<void**>(&decoder))) ||
      !decoder)
    return CAP_EC_UNKNOWN_ERROR;
  // Horizontal lock stands for the presence of a signal: the decoder reports non-zero once it is
  // locked to the input's line sync.
  LONG locked = 0;
  HRESULT hr = decoder->get_HorizontalLocked(&locked);
  if (FAILED(hr)) {
    WriteLog(LOG_LEVEL_DEBUG,
             u"[DEBUG] [CCaptureDeviceGraph] [GetSignalPresence] [Call] get_HorizontalLocked is failed, hr = 0x%08",
             unsigned(hr));
    return CAP_EC_UNKNOWN_ERROR;
  }
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [GetSignalPresence] [Call] get_HorizontalLocked lLocked = %d",
           locked);
  *pbSignal = locked ? 1 : 0;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetVideoInfo(VideoInfo* pVideoInfo) {
  if (!pVideoInfo) return CAP_EC_INVALID_PARAM;
  // The version decides which sources are served: version 1 takes sources 2 to 4, version 2 takes
  // 0 to 5 and 7. The caller must set it before the call.
  const DWORD source = m_dwVideoSource;
  if (pVideoInfo->dwVersion == 1) {
    if (source < 2 || source > 4) return CAP_EC_UNSUPPORTED;
  } else if (pVideoInfo->dwVersion == 2) {
    if (source > 7 || source == 6) return CAP_EC_UNSUPPORTED;
  } else {
    return CAP_EC_INVALID_PARAM;
  }
  BOOL signal = FALSE;
  LONG result = GetSignalPresence(&signal);
  if (result != CAP_EC_SUCCESS) return result;
  // No signal is a success with an all-zero record, so callers must look at the width or height,
  // not only at the result.
  if (!signal) {
    // Clearing the record would wipe the version too, so it is kept aside and put back.
    DWORD version = pVideoInfo->dwVersion;
    *pVideoInfo = VideoInfo{};
    pVideoInfo->dwVersion = version;
    return CAP_EC_SUCCESS;
  }
  if (pVideoInfo->dwVersion == 2 && source <= 1) return GetSDVideoInfo(pVideoInfo) ? CAP_EC_SUCCESS : CAP_EC_UNKNOWN_ERROR;
  return GetHDVideoInfoEx(source, pVideoInfo);
}

LONG CCaptureDeviceGraph::GetVideoInfoValues(DWORD* pdwWidth, DWORD* pdwHeight, BOOL* pbProgressive,
                                             DWORD* pdwFormat) {
  VideoInfo info = {};
  // Version 1 limits this call to sources 2 to 4 and gives whole frame rates, though the rate is
  // not among the values handed out.
  info.dwVersion = 1;
  LONG result = GetVideoInfo(&info);
  if (result != CAP_EC_SUCCESS) return result;
  // Each output is optional, and on failure none of them is written.
  if (pdwWidth) *pdwWidth = info.dwWidth;
  if (pdwHeight) *pdwHeight = info.dwHeight;
  if (pbProgressive) *pbProgressive = info.bProgressive;
  if (pdwFormat) *pdwFormat = info.dwFormat;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetHDVideoInfoEx(DWORD dwVideoSource, VideoInfo* pVideoInfo) {
  // A null log class turns off the log lines of the shared reader.
  return ReadHDVideoInfo(dwVideoSource, pVideoInfo, nullptr);
}

LONG CCaptureDeviceGraph::ReadHDVideoInfo(DWORD dwVideoSource, VideoInfo* pVideoInfo, const char16_t* szLogClass) {
  if (!pVideoInfo) return CAP_EC_INVALID_PARAM;
  if (dwVideoSource > 7 || dwVideoSource == 6) return CAP_EC_UNSUPPORTED;
  // The input's properties are kept in two groups, and the source picks the group: 1, 3 and 7 read
  // the second, the other accepted sources the first.
  const DWORD group = (dwVideoSource == 1 || dwVideoSource == 3 || dwVideoSource == 7) ? 2 : 1;
  DWORD width = 0, height = 0, rate = 0, scan = 0;
  if (FAILED(GetVendorPropertyValue(group, 2, &width)) || FAILED(GetVendorPropertyValue(group, 3, &height)))
    return CAP_EC_UNKNOWN_ERROR;
  // The result is held back so that the rate can be logged before a failure ends the call.
  const HRESULT hrRate = GetVendorPropertyValue(group, 7, &rate);
  if (szLogClass) WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [GetHDVideoInfoEx] VS_FPS: %d", szLogClass, rate);
  if (FAILED(hrRate) || FAILED(GetVendorPropertyValue(group, 4, &scan))) return CAP_EC_UNKNOWN_ERROR;
  if (szLogClass) WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [GetHDVideoInfoEx] dwProgressive: %d", szLogClass, scan);
  if (scan == 1) {
    pVideoInfo->bProgressive = 0;
    // An interlaced input reports the lines of one field, so 540 becomes 1080. A progressive
    // height is taken as it is.
    height *= 2;
  } else if (scan == 0) {
    pVideoInfo->bProgressive = 1;
  } else {
    return CAP_EC_UNKNOWN_ERROR;
  }
  pVideoInfo->dwWidth = width;
  pVideoInfo->dwHeight = height;
  // Format 1 marks the 25 and 50 families. The device may give the rate whole or in hundredths, so
  // both forms are compared, before the rate is changed below.
  pVideoInfo->dwFormat = (rate == 25 || rate == 50 || rate == 2500 || rate == 5000) ? 1 : 0;
  if (pVideoInfo->dwVersion == 1) {
    // Version 1 answers whole frames, rounded up: 5994 gives 59 with a remainder and becomes 60,
    // while 5000 becomes 50.
    if (rate > 1000) rate = rate / 100 + (rate % 100 ? 1 : 0);
  } else {
    // Version 2 answers hundredths, so a whole rate of 60 becomes 6000. Values just below a full
    // rate are then raised to it, such as 5996 to 6000, but 5994 and 2997 lie outside the ranges
    // and stay exact.
    if (rate < 1000) rate *= 100;
    if (rate >= 5995 && rate <= 6000) rate = 6000;
    else if (rate >= 2998 && rate <= 3000) rate = 3000;
  }
  pVideoInfo->dwFramerate = rate;
  return CAP_EC_SUCCESS;
}

// An output rate of 0 sets no limit and passes. Any other may equal the capture rate but not
// exceed it, and a capture rate that cannot be read counts as invalid.
BOOL CCaptureDeviceGraph::CheckVideoFrameRateValidity() {
  DWORD rate = 0;
  if (FAILED(GetCaptureSettingFrameRate(&rate))) return FALSE;
  return !(m_dwOutputVideoFrameRate != 0 && m_dwOutputVideoFrameRate > rate);
}

// ---- VGA sampling: models without it ---------------------------------------

LONG CCaptureDeviceGraph::SetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValue) {
  (void)dwSamplingPosType;
  (void)dwValue;
  // The base answer for models without this adjustment; the value is neither checked nor stored.
  return CAP_EC_UNSUPPORTED;
}

// Nothing is written through pdwValue, so callers must check the result before using it.
LONG CCaptureDeviceGraph::GetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValueType, DWORD* pdwValue) {
  (void)dwSamplingPosType;
  (void)dwValueType;
  (void)pdwValue;
  return CAP_EC_UNSUPPORTED;
}

LONG CCaptureDeviceGraph::SetPhase(DWORD dwValue) {
  (void)dwValue;
  return CAP_EC_UNSUPPORTED;
}

// As with the sampling position, the output is left untouched.
LONG CCaptureDeviceGraph::GetPhase(DWORD dwValueType, DWORD* pdwValue) {
  (void)dwValueType;
  (void)pdwValue;
  return CAP_EC_UNSUPPORTED;
}

}  // namespace VelkCapAPI

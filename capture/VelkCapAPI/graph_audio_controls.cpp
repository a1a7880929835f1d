// The card's audio source, the record switch, and what goes to the audio
// processors: preview volume, spectrum and loudness.
#include "cap_log_file.h"
#include "capture_device_graph.h"
#include "vlqaprcs.h"

namespace VelkCapAPI {

namespace {
// SetVolume divides by 100, so the limit of 1000 is a gain of 10.0.
constexpr DWORD kMaxVolume = 1000;  // per cent
}

LONG CCaptureDeviceGraph::SetAudioRecordEnabled(BOOL bEnabled) {
  m_Recording.SetAudioRecordEnabled(bEnabled);
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetAudioRecordEnabled(BOOL* pbEnabled) {
  if (!pbEnabled) return CAP_EC_INVALID_PARAM;
  *pbEnabled = m_Recording.AudioRecordEnabled();
  return CAP_EC_SUCCESS;
}

// The audio source is checked against the current video source. Minus one stands for that source's
// default, and is replaced only after the check, so CheckSourceFormat sees the -1 itself.
LONG CCaptureDeviceGraph::SetAudioSource(DWORD dwAudioSource) {
  LONG result = CheckSourceFormat(m_dwVideoSource, dwAudioSource);
  if (result != CAP_EC_SUCCESS) return result;
  CapVideoSourceSetting setting;
  GetCapVideoSourceSetting(m_dwVideoSource, &setting);
  if (dwAudioSource == static_cast<DWORD>(-1)) dwAudioSource = setting.dwDefaultAudioSource;
  setting.dwAudioSource = dwAudioSource;
  setting.dwAudioSamplingRate = GetVideoFormatClass(dwAudioSource);
  result = SetCapVideoSourceSetting(m_dwVideoSource, setting);
  if (result != CAP_EC_SUCCESS) return result;
  // RouteCrossbar looks at the stored audio source of video source 3, so routing comes after the
  // setting call. A failed route does not undo the setting here.
  return FAILED(RouteCrossbar(m_dwVideoSource)) ? CAP_EC_UNKNOWN_ERROR : CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::SetEmbeddedAudioChannel(DWORD) { return CAP_EC_UNSUPPORTED; }
LONG CCaptureDeviceGraph::GetEmbeddedAudioChannel(DWORD*) { return CAP_EC_UNSUPPORTED; }

// ---- preview volume ---------------------------------------------------------

LONG CCaptureDeviceGraph::SetVolume(DWORD dwVolumeMode, DWORD dwVolume) {
  DWORD mode = GetAudioCaptureMode();
  // The mode is tested before the arguments, so in modes 0 and 2 even an out-of-range volume is
  // answered with unsupported.
  if (mode == 0 || mode == 2) return CAP_EC_UNSUPPORTED;
  if (dwVolume > kMaxVolume || dwVolumeMode != 0) return CAP_EC_INVALID_PARAM;
  // With no running graph or no preview processor the volume is only kept;
  // LoadAudioProcessorForPreview applies it when it makes the processor.
  if (m_dwRunMode != RUNMODE_NULL && m_spAudioProcessorForPreview) {
    CComPtr<IVelkCodecControl> control;
    HRESULT hr = m_spAudioProcessorForPreview->QueryInterface(IID_IVelkCodecControl, reinterpret_cast<void**>(&control));
    if (FAILED(hr)) return hr;
    if (!control) return CAP_EC_UNKNOWN_ERROR;
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [SetVolume] [ENTER]");
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [SetVolume] [Value] dwVolume %d", dwVolume);
    // A volume of 250 becomes a gain of 2.5, and 100 becomes 1.0.
    double gain = dwVolume / 100.0;
    if (control->SetParameter(VLQ_AUDIO_PARAM_VOLUME, &gain) != 0) return CAP_EC_UNKNOWN_ERROR;
  }
  // Stored only once the processor has taken it, so GetVolume does not report a refused value.
  m_dwPreviewVolume = dwVolume;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetVolume(DWORD dwVolumeMode, DWORD* pdwVolume) {
  if (!pdwVolume) return CAP_EC_INVALID_PARAM;
  DWORD mode = GetAudioCaptureMode();
  if (mode == 0 || mode == 2) return CAP_EC_UNSUPPORTED;
  if (dwVolumeMode != 0) return CAP_EC_INVALID_PARAM;
  *pdwVolume = m_dwPreviewVolume;
  return CAP_EC_SUCCESS;
}

// ---- spectrum and loudness ----------------------------------------------------

LONG CCaptureDeviceGraph::QueryAudioLevels(SpectrumInfo* pInfo, int32_t lParamId) {
  if (!pInfo) return CAP_EC_INVALID_PARAM;
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spAudioProcessor) return CAP_EC_UNKNOWN_ERROR;
  CComPtr<IVelkCodecControl> control;
  HRESULT hr = m_spAudioProcessor->QueryInterface(IID_IVelkCodecControl, reinterpret_cast<void**>(&control));
  if (FAILED(hr)) return hr;
  if (!control) return CAP_EC_UNKNOWN_ERROR;
  // The record carries the caller's own spectrum pointer, so that buffer must stay valid during
  // the call.
  VLQ_AUDIO_LEVEL_INFO record = {};
  record.bQueryChannelsOnly = pInfo->bQueryChannelsOnly ? 1 : 0;
  record.piSpectrumData = pInfo->piSpectrumData;
  record.dwUnit = pInfo->dwUnit;
  int32_t result = control->GetParameter(lParamId, &record);
  // The processor's own code is passed on, and *pInfo stays as the caller filled it.
  if (result != 0) return result;
  pInfo->bQueryChannelsOnly = record.bQueryChannelsOnly;
  pInfo->dwChannels = record.dwChannels;
  pInfo->dwUnit = record.dwUnit;
  return CAP_EC_SUCCESS;
}

// Differs from the loudness query only in the parameter id. Both read m_spAudioProcessor, not the
// preview processor.
LONG CCaptureDeviceGraph::GetAudioSpectrumInfo(SpectrumInfo* pInfo) {
  return QueryAudioLevels(pInfo, VLQ_AUDIO_PARAM_SPECTRUM_INFO);
}

LONG CCaptureDeviceGraph::GetAudioLoundnessInfo(SpectrumInfo* pInfo) {
  return QueryAudioLevels(pInfo, VLQ_AUDIO_PARAM_LOUDNESS_INFO);
}

}  // namespace VelkCapAPI

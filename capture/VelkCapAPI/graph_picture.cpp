// The capture object's picture values: the card's colour controls,
// deinterlacing and noise reduction on the running processor, and the
// values kept for the next start (downscale, output rate, preview
// switches, the reserved value).
#include <atlbase.h>

#include "cap_log_file.h"
#include "capture_device_graph.h"

namespace VelkCapAPI {

namespace {

// Shifts the hue between the two scales: 0 becomes -128, 128 becomes 0 and 255 becomes 127.
// GetVideoProcAmp adds the same amount back, so both must use this constant.
constexpr DWORD kHueOffset = 128;

}  // namespace

// ---- the card's proc-amp ---------------------------------------------------

LONG CCaptureDeviceGraph::SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) {
  // The controls belong to the capture filter of the built graph, so they can be reached only
  // while a run mode is set.
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (m_dwVideoSource == 3 || m_dwVideoSource == 7) return CAP_EC_UNSUPPORTED;
  if (!m_spVideoCapture) return CAP_EC_UNKNOWN_ERROR;
  // The smart pointer releases the interface on each of the return paths below.
  CComPtr<IAMVideoProcAmp> procAmp;
  if (FAILED(m_spVideoCapture->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void**>(&procAmp))) || !procAmp)
    return CAP_EC_UNKNOWN_ERROR;
  // The range is not checked here; a value the device refuses comes back as CAP_EC_UNKNOWN_ERROR
  // from the call at the end.
  LONG value = static_cast<LONG>(dwValue);
  if (dwProperty == VideoProcAmp_Hue) {
    DWORD format = 0;
    if (FAILED(GetCaptureSettingVideoFormat(&format))) return CAP_EC_UNKNOWN_ERROR;
    // Hue is refused for source 2 whatever the format, allowed for source 4 whatever the format,
    // and allowed for other sources only with format 0. GetVideoProcAmp repeats this test, so
    // change both together.
    if (m_dwVideoSource == 2 || (m_dwVideoSource != 4 && format != 0)) return CAP_EC_UNSUPPORTED;
    // The application's 0..255 is the device's -128..127.
    value -= static_cast<LONG>(kHueOffset);
  }
  if (dwProperty == VideoProcAmp_Saturation && m_dwVideoSource == 2) return CAP_EC_UNSUPPORTED;
  // The manual flag fixes the control at this value instead of leaving it to the device's
  // automatic setting.
  if (FAILED(procAmp->Set(static_cast<LONG>(dwProperty), value, VideoProcAmp_Flags_Manual)))
    return CAP_EC_UNKNOWN_ERROR;
  return CAP_EC_SUCCESS;
}

// Mirrors SetVideoProcAmp. The caller's variable is written only after a successful read and stays
// untouched on each error.
LONG CCaptureDeviceGraph::GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) {
  if (!pdwValue) return CAP_EC_INVALID_PARAM;
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  // Only source 3 is turned away here, so source 7 can be read although SetVideoProcAmp refuses
  // it.
  if (m_dwVideoSource == 3) return CAP_EC_UNSUPPORTED;
  if (!m_spVideoCapture) return CAP_EC_UNKNOWN_ERROR;
  CComPtr<IAMVideoProcAmp> procAmp;
  if (FAILED(m_spVideoCapture->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void**>(&procAmp))) || !procAmp)
    return CAP_EC_UNKNOWN_ERROR;
  if (dwProperty == VideoProcAmp_Hue) {
    DWORD format = 0;
    if (FAILED(GetCaptureSettingVideoFormat(&format))) return CAP_EC_UNKNOWN_ERROR;
    if (m_dwVideoSource == 2 || (m_dwVideoSource != 4 && format != 0)) return CAP_EC_UNSUPPORTED;
  }
  if (dwProperty == VideoProcAmp_Saturation && m_dwVideoSource == 2) return CAP_EC_UNSUPPORTED;
  // The interface insists on returning the flags too; they are not passed on to the caller.
  LONG value = 0, flags = 0;
  if (FAILED(procAmp->Get(static_cast<LONG>(dwProperty), &value, &flags))) return CAP_EC_UNKNOWN_ERROR;
  if (dwProperty == VideoProcAmp_Hue) value += static_cast<LONG>(kHueOffset);
  *pdwValue = static_cast<DWORD>(value);
  return CAP_EC_SUCCESS;
}

// ---- the running processor -------------------------------------------------

LONG CCaptureDeviceGraph::SetDeinterlaceMode(DWORD dwMode) {
  // The processor methods need a run mode, the reverse of the setters for the next start further
  // down.
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spDeinterlace) return CAP_EC_UNKNOWN_ERROR;
  HRESULT hr = m_spDeinterlace->SetDeinterlaceMode(dwMode);
  // The mode is kept only once the processor has accepted it, so the stored value does not take on
  // a refused mode.
  if (SUCCEEDED(hr)) m_dwDeinterlaceMode = dwMode;
  return hr;
}

LONG CCaptureDeviceGraph::GetDeinterlaceMode(DWORD* pdwMode) {
  if (!pdwMode) return CAP_EC_INVALID_PARAM;
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spDeinterlace) return CAP_EC_UNKNOWN_ERROR;
  // Asks the processor itself rather than returning the stored mode.
  return m_spDeinterlace->GetDeinterlaceMode(pdwMode);
}

LONG CCaptureDeviceGraph::SetNoiseReductionEnabled(BOOL bEnabled) {
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spNoiseReduction) return CAP_EC_UNKNOWN_ERROR;
  // The switch becomes a level: 2 for on, 0 for off. GetNoiseReductionEnabled reads any level
  // other than 0 as on.
  HRESULT hr = m_spNoiseReduction->SetNoiseReduction(bEnabled ? 2 : 0, 0, 0, 0);
  if (SUCCEEDED(hr)) m_bNoiseReduction = bEnabled;
  return hr;
}

LONG CCaptureDeviceGraph::GetNoiseReductionEnabled(BOOL* pbEnabled) {
  if (!pbEnabled) return CAP_EC_INVALID_PARAM;
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spNoiseReduction) return CAP_EC_UNKNOWN_ERROR;
  DWORD level = 0;
  // On failure the caller's flag becomes FALSE and the error is returned, so the flag alone does
  // not tell off from unknown.
  HRESULT hr = m_spNoiseReduction->GetNoiseReduction(&level, 0, 0, 0);
  *pbEnabled = SUCCEEDED(hr) && level != 0;
  return hr;
}

// ---- values for the next start ---------------------------------------------

LONG CCaptureDeviceGraph::SetVideoDownscaleMode(DWORD dwMode, DWORD dwWidth, DWORD dwHeight) {
  // These values are kept for the next start, so they are refused while a run mode is set.
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!IsValidDownscaleMode(dwMode, dwWidth, dwHeight)) return CAP_EC_INVALID_PARAM;
  m_dwDownScaleMode = dwMode;
  // Only mode 5 carries a size of its own. Other modes leave the last size stored, and it does not
  // show through GetVideoDownscaleMode.
  if (dwMode == 5) {
    m_dwDownScaleWidth = dwWidth;
    m_dwDownScaleHeight = dwHeight;
  }
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetVideoDownscaleMode(DWORD* pdwMode, DWORD* pdwWidth, DWORD* pdwHeight) {
  // Only the mode pointer is required. The width and height may be null, and they are left
  // unwritten unless the mode is 5, so callers should test the mode before using them.
  if (!pdwMode) return CAP_EC_INVALID_PARAM;
  *pdwMode = m_dwDownScaleMode;
  if (m_dwDownScaleMode == 5) {
    if (pdwWidth) *pdwWidth = m_dwDownScaleWidth;
    if (pdwHeight) *pdwHeight = m_dwDownScaleHeight;
  }
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::SetVideoOutputFrameRate(DWORD dwFrameRate) {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [SetVideoOutputFrameRate] [ENTER]");
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [SetVideoOutputFrameRate] [Input Value] dwFrameRate = %d",
           dwFrameRate);
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  DWORD captureRate = 0;
  // The upper limit is the rate of the current capture setting, so without that setting no rate
  // can be accepted.
  if (FAILED(GetCaptureSettingFrameRate(&captureRate))) return CAP_EC_UNKNOWN_ERROR;
  // With a capture rate of 6000, the values 0 and 500 to 6000 pass, while 499 and 6001 are
  // refused. Zero passes both tests and means that no rate of its own is set.
  if (dwFrameRate > captureRate || (dwFrameRate >= 1 && dwFrameRate <= 499)) return CAP_EC_INVALID_PARAM;
  m_dwOutputVideoFrameRate = dwFrameRate;
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [SetVideoOutputFrameRate] [EXIT]");
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetVideoOutputFrameRate(DWORD* pdwFrameRate) {
  if (!pdwFrameRate) return CAP_EC_INVALID_PARAM;
  // A stored 0 falls through to the capture rate, so the caller gets the rate in effect instead of
  // 0.
  if (m_dwOutputVideoFrameRate) {
    *pdwFrameRate = m_dwOutputVideoFrameRate;
    return CAP_EC_SUCCESS;
  }
  return FAILED(GetCaptureSettingFrameRate(pdwFrameRate)) ? CAP_EC_UNKNOWN_ERROR : CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::SetVideoPreviewEnabled(BOOL bEnabled) {
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  // Only stored here; a running graph is not touched.
  m_bVideoEnabled = bEnabled;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetVideoPreviewEnabled(BOOL* pbEnabled) {
  if (!pbEnabled) return CAP_EC_INVALID_PARAM;
  *pbEnabled = m_bVideoEnabled;
  return CAP_EC_SUCCESS;
}

// The audio switch needs a source that has audio at all.
LONG CCaptureDeviceGraph::SetAudioPreviewEnabled(BOOL bEnabled) {
  // The bound is tested first because the source is used as an index into the mask table; a mask
  // of 0 marks a source without audio. This comes before the state check, so such a source reports
  // CAP_EC_UNSUPPORTED even while running.
  if (m_dwVideoSource >= kVideoSources || !m_dwAudioSourceMask[m_dwVideoSource]) return CAP_EC_UNSUPPORTED;
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  m_bAudioEnabled = bEnabled;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetAudioPreviewEnabled(BOOL* pbEnabled) {
  if (!pbEnabled) return CAP_EC_INVALID_PARAM;
  // The same source test as in the setter, but no state check, so the switch can be read while
  // running.
  if (m_dwVideoSource >= kVideoSources || !m_dwAudioSourceMask[m_dwVideoSource]) return CAP_EC_UNSUPPORTED;
  *pbEnabled = m_bAudioEnabled;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::SetReservedValue(DWORD dwValue) {
  // Follows the same rule as the other stored values: it can change only while no run mode is set,
  // and can be read back at any time.
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  m_dwReservedValue = dwValue;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetReservedValue(DWORD* pdwValue) {
  if (!pdwValue) return CAP_EC_INVALID_PARAM;
  *pdwValue = m_dwReservedValue;
  return CAP_EC_SUCCESS;
}

}  // namespace VelkCapAPI

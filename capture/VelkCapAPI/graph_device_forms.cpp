// The forms of the replaced operations that the model classes share: the
// capability table fill, the store, routing and group forms of
// SetVideoSource, the crossbar routine on an input table, the
// channel-status form of the embedded sampling rate and the VGA sampling
// form on the device values.
#include <cstring>

#include "capture_device_graph.h"

namespace VelkCapAPI {

// Rebuilds the tables behind the Check methods. Everything is cleared first, so an input without a
// row ends up in group 0 and is refused by CheckVideoSourceIndex, and settings stored earlier
// through SetCapVideoSourceSetting are lost. m_dwCaptureType has to be set before the call,
// because exclusion is decided here and not at lookup.
void CCaptureDeviceGraph::FillCapabilityTable(const SourceCapability* pSources, size_t nSources,
                                              const AudioRateMask* pRates, size_t nRates) {
  std::memset(m_dwSourceGroup, 0, sizeof m_dwSourceGroup);
  std::memset(m_dwAudioSourceMask, 0, sizeof m_dwAudioSourceMask);
  std::memset(m_dwSamplingRateMask, 0, sizeof m_dwSamplingRateMask);
  std::memset(m_dwVideoFormatMask, 0, sizeof m_dwVideoFormatMask);
  std::memset(m_CapSourceSetting, 0, sizeof m_CapSourceSetting);
  for (size_t i = 0; i < nSources; ++i) {
    const SourceCapability& c = pSources[i];
    // A row with an input number beyond the arrays is skipped. If two rows name the same input,
    // the later one wins.
    if (c.dwVideoSource >= kVideoSources) continue;
    const DWORD s = c.dwVideoSource;
    // An excluded type of 0 means no exclusion, hence the first test. A row with group 2 and
    // excluded type 1 stores 0 while m_dwCaptureType is 1, and 2 otherwise.
    m_dwSourceGroup[s] = c.dwExcludedCaptureType && c.dwExcludedCaptureType == m_dwCaptureType ? 0 : c.dwGroup;
    m_dwAudioSourceMask[s] = c.dwAudioSourceMask;
    m_dwVideoFormatMask[s] = c.dwVideoFormatMask;
    CapVideoSourceSetting& setting = m_CapSourceSetting[s];
    setting.dwVideoFormat = c.dwVideoFormat;
    // Version 1 is also the one SetVideoResolutionIndexForm demands of a new resolution.
    setting.VideoResolution.dwVersion = 1;
    setting.VideoResolution.dwVideoResolution = c.dwVideoResolution;
    setting.dwDefaultAudioSource = c.dwDefaultAudioSource;
    setting.dwAudioSource = c.dwAudioSource;
    setting.dwAudioSamplingRate = c.dwAudioSamplingRate;
  }
  // Files each rate mask under the position of its audio source's bit, the index
  // AudioSourcePosition computes: a row for 0x4 fills entry 2. A row with several bits matches no
  // entry.
  for (size_t i = 0; i < nRates; ++i)
    for (int bit = 0; bit < kVideoSources; ++bit)
      if (pRates[i].dwAudioSource == (1u << bit)) m_dwSamplingRateMask[bit] = pRates[i].dwMask;
}

// Records the choice only; neither the crossbar nor the capture device is touched.
LONG CCaptureDeviceGraph::SetVideoSourceStoreForm(DWORD dwVideoSource) {
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (CheckVideoSourceIndex(dwVideoSource) != CAP_EC_SUCCESS) return CAP_EC_INVALID_PARAM;
  m_dwVideoSource = dwVideoSource;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::SetVideoSourceRoutingForm(DWORD dwVideoSource) {
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (CheckVideoSourceIndex(dwVideoSource) != CAP_EC_SUCCESS) return CAP_EC_INVALID_PARAM;
  // Routing comes before the store, so after a failure m_dwVideoSource still names the old input.
  // Choosing the current input again does not route.
  if (dwVideoSource != m_dwVideoSource && FAILED(RouteCrossbar(dwVideoSource))) return CAP_EC_UNKNOWN_ERROR;
  m_dwVideoSource = dwVideoSource;
  return CAP_EC_SUCCESS;
}

HRESULT CCaptureDeviceGraph::RouteCrossbarByInputs(DWORD dwVideoSource, const CrossbarInput* pInputs,
                                                   size_t nInputs) {
  // The crossbar interface is fetched on first use and kept in the member, where
  // RouteCrossbarAudioFrom also expects to find it.
  if (!m_spIAMCrossbar) {
    if (!m_spCrossbar) return E_POINTER;
    HRESULT hr = m_spCrossbar->QueryInterface(IID_IAMCrossbar, reinterpret_cast<void**>(&m_spIAMCrossbar));
    if (FAILED(hr)) return hr;
    if (!m_spIAMCrossbar) return E_NOINTERFACE;
  }
  const CrossbarInput* input = nullptr;
  // The loop stops at the first row for the input, so a second row for it would have no effect.
  for (size_t i = 0; i < nInputs && !input; ++i)
    if (pInputs[i].dwVideoSource == dwVideoSource) input = &pInputs[i];
  if (!input) return E_FAIL;
  LONG videoIn = -1, audioIn = -1, videoOut = -1, audioOut = -1;
  // One lookup yields both the video input pin and the audio pin related to it.
  HRESULT hr = FindCrossbarPinEx(m_spIAMCrossbar, input->lPhysicalType, FALSE, &videoIn, &audioIn);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = FindCrossbarPin(m_spIAMCrossbar, PhysConn_Video_VideoDecoder, TRUE, &videoOut))) return hr;
  // Video is routed before audio. If a later audio step fails, the error is returned with the
  // video route already switched.
  if (FAILED(hr = m_spIAMCrossbar->Route(videoOut, videoIn))) return hr;
  if (FAILED(hr = FindCrossbarPin(m_spIAMCrossbar, PhysConn_Audio_AudioDecoder, TRUE, &audioOut))) return hr;
  return m_spIAMCrossbar->Route(audioOut, audioIn);
}

LONG CCaptureDeviceGraph::SetVideoResolutionIndexForm(VideoResolutionInfo* pVideoResolution) {
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!pVideoResolution || pVideoResolution->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  // Custom sizes are refused because this form looks the size up by its index.
  if (pVideoResolution->bCustom) return CAP_EC_UNSUPPORTED;
  const VideoSize size = GetVideoResolutionSize(static_cast<int32_t>(pVideoResolution->dwVideoResolution));
  // The size has to be one the card supports for the current input, so the input must be selected
  // first.
  if (!m_pCardInfo || !m_pCardInfo->IsVideoResolutionSupported(static_cast<int32_t>(m_dwVideoSource), size))
    return CAP_EC_INVALID_PARAM;
  CapVideoSourceSetting setting = {};
  // Reads the complete setting so that storing it back keeps its format and audio members.
  GetCapVideoSourceSetting(m_dwVideoSource, &setting);
  setting.VideoResolution = *pVideoResolution;
  return SetCapVideoSourceSetting(m_dwVideoSource, setting);
}

LONG CCaptureDeviceGraph::SetVideoSourceGroupForm(DWORD dwVideoSource) {
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (CheckVideoSourceIndex(dwVideoSource) != CAP_EC_SUCCESS) return CAP_EC_INVALID_PARAM;
  if (dwVideoSource == m_dwVideoSource) return CAP_EC_SUCCESS;
  // Inputs of one group share the capture device, so switching the crossbar is enough; inputs of
  // different groups need the rebuild below.
  if (IsSameSourceType(dwVideoSource, m_dwVideoSource)) {
    if (FAILED(RouteCrossbar(dwVideoSource))) return CAP_EC_UNKNOWN_ERROR;
    m_dwVideoSource = dwVideoSource;
    return CAP_EC_SUCCESS;
  }
  // Kept so that the old input can be restored if the device does not come up with the new one.
  const DWORD previous = m_dwVideoSource;
  // Stored ahead of the rebuild so that the new input is already the current one while
  // InitCaptureDevice runs.
  m_dwVideoSource = dwVideoSource;
  ReleaseCaptureDevice();
  if (InitCaptureDevice()) return CAP_EC_SUCCESS;
  m_dwVideoSource = previous;
  // Releases what the failed attempt set up before the device is built again for the previous
  // input. The caller gets the error whether or not that restoration succeeds.
  ReleaseCaptureDevice();
  InitCaptureDevice();
  return CAP_EC_UNKNOWN_ERROR;
}

LONG CCaptureDeviceGraph::GetChannelStatusSamplingRate(DWORD* pdwSamplingRate, BOOL bSecondReading) {
  // Only input 3 has this reading.
  if (m_dwVideoSource != 3) return CAP_EC_UNSUPPORTED;
  if (!pdwSamplingRate) return CAP_EC_INVALID_PARAM;
  BYTE status = 0;
  HRESULT hr = ReadDeviceData(144, 132, 1, &status, 1);
  // The second location is tried only if the first read failed and the caller asked for it.
  if (FAILED(hr) && bSecondReading) hr = ReadDeviceData(104, 23, 1, &status, 1);
  if (FAILED(hr)) return CAP_EC_UNKNOWN_ERROR;
  // Only the low four bits carry the rate: 0x23 gives code 3 and so 32000. Codes not listed are
  // reported as 48000.
  switch (status & 0x0F) {
    case 0: *pdwSamplingRate = 44100; break;
    case 3: *pdwSamplingRate = 32000; break;
    case 8: *pdwSamplingRate = 88200; break;
    case 10: *pdwSamplingRate = 96000; break;
    case 12: *pdwSamplingRate = 176400; break;
    case 14: *pdwSamplingRate = 192000; break;
    default: *pdwSamplingRate = 48000; break;
  }
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetVgaValue(DWORD dwVgaSource, DWORD dwKey, DWORD dwValueType, DWORD* pdwValue) {
  if (m_dwVideoSource != dwVgaSource) return CAP_EC_UNSUPPORTED;
  // Unlike the source and resolution setters, the VGA values are reachable only while the run mode
  // is not RUNMODE_NULL.
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!pdwValue || dwValueType > 3) return CAP_EC_INVALID_PARAM;
  // Of the value types, SetVgaValue uses 0 for the minimum and 1 for the maximum.
  return ReadDeviceValue(dwKey, dwValueType, pdwValue);
}

LONG CCaptureDeviceGraph::SetVgaValue(DWORD dwVgaSource, DWORD dwKey, DWORD dwValue) {
  if (m_dwVideoSource != dwVgaSource) return CAP_EC_UNSUPPORTED;
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  DWORD minimum = 0, maximum = 0;
  // The limits are read afresh for each write, and a failed read is returned as it is, before
  // anything is written.
  LONG result = ReadDeviceValue(dwKey, 0, &minimum);
  if (result != CAP_EC_SUCCESS) return result;
  if ((result = ReadDeviceValue(dwKey, 1, &maximum)) != CAP_EC_SUCCESS) return result;
  // Both limits are themselves allowed values.
  if (dwValue < minimum || dwValue > maximum) return CAP_EC_INVALID_PARAM;
  return WriteDeviceValue(dwKey, dwValue);
}

}  // namespace VelkCapAPI

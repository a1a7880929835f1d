// Forms the model classes share beyond the framework's: the card's colour
// controls with fixed offsets, the crossbar on a pin table and another
// input's audio, and the capture pin's YUY2 format of exactly the capture
// size.
#include <atlbase.h>

#include <string>
#include <vector>

#include "cap_log_file.h"
#include "capture_device_graph.h"

namespace VelkCapAPI {

namespace {

// Shifts a control between the caller's scale and the driver's: a caller's 128 is 0 for the driver
// and 100 is -28. The getter adds back what the setter takes off.
constexpr LONG kProcAmpOffset = 128;

// On success the caller owns the reference, which both users hold in a CComPtr. A null interface
// is reported as an error even if the query succeeded.
HRESULT CaptureProcAmp(IBaseFilter* capture, IAMVideoProcAmp** ppProcAmp) {
  if (!capture) return E_FAIL;
  HRESULT hr = capture->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void**>(ppProcAmp));
  if (FAILED(hr)) return hr;
  return *ppProcAmp ? S_OK : E_NOINTERFACE;
}

// Bit n of the mask stands for property n: 0x5 shifts properties 0 and 2. Callers have to bound
// dwProperty first, because a shift by 32 or more is undefined.
bool IsOffsetProperty(DWORD dwProperty, DWORD dwOffsetMask) { return (dwOffsetMask >> dwProperty) & 1; }

}  // namespace

// ---- colour controls ---------------------------------------------------------

LONG CCaptureDeviceGraph::SetProcAmpOffsetForm(DWORD dwProperty, DWORD dwValue, DWORD dwOffsetMask,
                                               DWORD dwRefusedSource) {
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  // The caller names one input for which the colour controls are refused.
  if (m_dwVideoSource == dwRefusedSource) return CAP_EC_UNSUPPORTED;
  CComPtr<IAMVideoProcAmp> procAmp;
  if (FAILED(CaptureProcAmp(m_spVideoCapture, &procAmp))) return CAP_EC_UNKNOWN_ERROR;
  // Limits the property to brightness, contrast, hue and saturation, numbered 0 to 3, and so keeps
  // the mask shift in range.
  if (dwProperty > VideoProcAmp_Saturation) return CAP_EC_INVALID_PARAM;
  LONG value = static_cast<LONG>(dwValue);
  // The subtraction is done on the signed value, since the result may be negative.
  if (IsOffsetProperty(dwProperty, dwOffsetMask)) value -= kProcAmpOffset;
  // The manual flag makes the control hold the given value instead of being adjusted
  // automatically.
  if (FAILED(procAmp->Set(static_cast<LONG>(dwProperty), value, VideoProcAmp_Flags_Manual)))
    return CAP_EC_UNKNOWN_ERROR;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetProcAmpOffsetForm(DWORD dwProperty, DWORD* pdwValue, DWORD dwOffsetMask,
                                               DWORD dwRefusedSource) {
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (m_dwVideoSource == dwRefusedSource) return CAP_EC_UNSUPPORTED;
  CComPtr<IAMVideoProcAmp> procAmp;
  if (FAILED(CaptureProcAmp(m_spVideoCapture, &procAmp))) return CAP_EC_UNKNOWN_ERROR;
  if (!pdwValue || dwProperty > VideoProcAmp_Saturation) return CAP_EC_INVALID_PARAM;
  LONG value = 0, flags = 0;
  if (FAILED(procAmp->Get(static_cast<LONG>(dwProperty), &value, &flags))) return CAP_EC_UNKNOWN_ERROR;
  // Undoes the setter's shift, so a driver value of -28 is read back as 100. Properties outside
  // the mask are passed on as the driver gives them.
  if (IsOffsetProperty(dwProperty, dwOffsetMask)) value += kProcAmpOffset;
  *pdwValue = static_cast<DWORD>(value);
  return CAP_EC_SUCCESS;
}

// ---- crossbar ----------------------------------------------------------------

HRESULT CCaptureDeviceGraph::RouteCrossbarAudioFrom(LONG lPhysicalType) {
  // Does not fetch the interface itself: one of the table routing methods has to have stored it
  // before.
  if (!m_spIAMCrossbar) return E_POINTER;
  LONG input = -1, related = -1, audioOut = -1;
  // The input pin is looked up only to learn its related audio pin; the video route stays as it
  // is.
  HRESULT hr = FindCrossbarPinEx(m_spIAMCrossbar, lPhysicalType, FALSE, &input, &related);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = FindCrossbarPin(m_spIAMCrossbar, PhysConn_Audio_AudioDecoder, TRUE, &audioOut))) return hr;
  return m_spIAMCrossbar->Route(audioOut, related);
}

// Works like RouteCrossbarByInputs, but a table row can give its pin numbers directly instead of a
// physical type to search for, and both pins can be logged.
HRESULT CCaptureDeviceGraph::RouteCrossbarByPins(DWORD dwVideoSource, const CrossbarPinInput* pInputs, size_t nInputs,
                                                const char16_t* szLogClass) {
  if (!m_spIAMCrossbar) {
    if (!m_spCrossbar) return E_POINTER;
    HRESULT hr = m_spCrossbar->QueryInterface(IID_IAMCrossbar, reinterpret_cast<void**>(&m_spIAMCrossbar));
    if (FAILED(hr)) return hr;
    if (!m_spIAMCrossbar) return E_NOINTERFACE;
  }
  // This value survives the loop if no row names the input, so an unknown input fails below.
  HRESULT hr = E_FAIL;
  LONG videoIn = -1, related = -1;
  for (size_t i = 0; i < nInputs; ++i) {
    if (pInputs[i].dwVideoSource != dwVideoSource) continue;
    // A physical type of 0 marks a row with fixed pin numbers, which are taken without asking the
    // crossbar.
    if (pInputs[i].lPhysicalType) {
      hr = FindCrossbarPinEx(m_spIAMCrossbar, pInputs[i].lPhysicalType, FALSE, &videoIn, &related);
    } else {
      videoIn = pInputs[i].lFixedInput;
      related = pInputs[i].lFixedRelated;
      hr = S_OK;
    }
    // The first row for the input decides, even if its pin lookup failed.
    break;
  }
  // Logged ahead of the failure check, so a failed lookup also leaves its two lines, with 0 for
  // both pins.
  if (szLogClass) {
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [RouteCrossbar] Route: InpuPin i = %d", szLogClass,
             SUCCEEDED(hr) ? videoIn : 0);
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [RouteCrossbar] Route: InpuPin Related lRelated = %d", szLogClass,
             SUCCEEDED(hr) ? related : 0);
  }
  if (FAILED(hr)) return hr;
  LONG videoOut = -1, audioOut = -1;
  if (FAILED(hr = FindCrossbarPin(m_spIAMCrossbar, PhysConn_Video_VideoDecoder, TRUE, &videoOut))) return hr;
  // As in the other table form, the video route is already in place if an audio step then fails.
  if (FAILED(hr = m_spIAMCrossbar->Route(videoOut, videoIn))) return hr;
  if (FAILED(hr = FindCrossbarPin(m_spIAMCrossbar, PhysConn_Audio_AudioDecoder, TRUE, &audioOut))) return hr;
  return m_spIAMCrossbar->Route(audioOut, related);
}

// ---- capture format ----------------------------------------------------------

HRESULT CCaptureDeviceGraph::SetExactYuy2Format(const CaptureDeviceSetting& setting, const char16_t* szClass) {
  // Held in a named string because the call below receives only a pointer into it. A null class
  // name becomes empty text, since a string cannot be built from a null pointer.
  const std::u16string frame = u"[" + std::u16string(szClass ? szClass : u"") + u"] [ActualSetVideoResolution]";
  HRESULT hr =
      SetCardMediaType(setting.dwWidth, setting.dwHeight, setting.dwFramerate, FALSE, {frame.c_str(), u"[Value]", FALSE});
  // The media-type selection's "no such type".
  if (hr == CAP_EC_UNKNOWN_ERROR) return E_FAIL;
  // Remembers the rate asked for, in the same member that SetVideoInputFrameRate sets.
  m_dwFixFrameRate = setting.dwFramerate;
  return hr;
}

HRESULT CCaptureDeviceGraph::SetAudioCapabilityOfRate() {
  DWORD rate = 0;
  LONG result = GetAudioSamplingRate(&rate);
  // A failure to learn the current rate is handed on unchanged, before the graph is touched.
  if (result != CAP_EC_SUCCESS) return result;
  if (!m_spCaptureGraphBuilder) return E_POINTER;
  CComPtr<IAMStreamConfig> config;
  HRESULT hr = m_spCaptureGraphBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, m_spVideoCapture,
                                                      IID_IAMStreamConfig, reinterpret_cast<void**>(&config));
  if (FAILED(hr)) return hr;
  if (!config) return E_NOINTERFACE;
  int count = 0, size = 0;
  if (FAILED(hr = config->GetNumberOfCapabilities(&count, &size))) return hr;
  // At least one byte is allocated, so GetStreamCaps gets a real buffer even if the reported size
  // is 0.
  std::vector<BYTE> caps(size > 0 ? static_cast<size_t>(size) : 1);
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    // A capability that cannot be read is skipped, and the search goes on with the next one.
    if (FAILED(config->GetStreamCaps(i, &mt, caps.data())) || !mt) continue;
    // The format block has to be large enough for a WAVEFORMATEX before its sampling rate is read.
    // Only the rate is compared, not the channels or the sample size.
    const bool match = mt->pbFormat && mt->cbFormat >= sizeof(WAVEFORMATEX) &&
                       reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat)->nSamplesPerSec == rate;
    // The format has to be applied before the media type is freed. GetStreamCaps allocates a new
    // one on each pass, so it is freed whether it matched or not.
    if (match) hr = config->SetFormat(mt);
    FreeMediaType(mt);
    // The first match ends the search with SetFormat's own result, even if that is a failure.
    if (match) return hr;
  }
  return CAP_EC_UNSUPPORTED;
}

BOOL CCaptureDeviceGraph::GetDecoderSDVideoInfo(VideoInfo* pVideoInfo) {
  if (!m_spVideoCapture) return FALSE;
  CComPtr<IAMAnalogVideoDecoder> decoder;
  if (FAILED(m_spVideoCapture->QueryInterface(IID_IAMAnalogVideoDecoder, reinterpret_cast<void**>(&decoder))) ||
      !decoder)
    return FALSE;
  LONG format = 0;
  // Only the success of this call matters; the format it returns is not used. A decoder that
  // cannot answer ends the query before the line count is read.
  if (FAILED(decoder->get_TVFormat(&format))) return FALSE;
  // The qualified name selects this class's own implementation, whatever a derived class may
  // define under that name.
  return CCaptureDeviceGraph::GetSDVideoInfo(pVideoInfo);
}

}  // namespace VelkCapAPI

// Forms the model classes share beyond the framework's: the card's colour
// controls with fixed offsets, another input's audio on the crossbar, and
// the capture pin's YUY2 format of exactly the capture size.
#include <atlbase.h>

#include <string>
#include <vector>

#include "cap_log_file.h"
#include "capture_device_graph.h"

namespace VelkCapAPI {

namespace {

constexpr LONG kProcAmpOffset = 128;

HRESULT CaptureProcAmp(IBaseFilter* capture, IAMVideoProcAmp** ppProcAmp) {
  if (!capture) return E_FAIL;
  HRESULT hr = capture->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void**>(ppProcAmp));
  if (FAILED(hr)) return hr;
  return *ppProcAmp ? S_OK : E_NOINTERFACE;
}

bool IsOffsetProperty(DWORD dwProperty, DWORD dwOffsetMask) { return (dwOffsetMask >> dwProperty) & 1; }

}  // namespace

// ---- colour controls ---------------------------------------------------------

LONG CCaptureDeviceGraph::SetProcAmpOffsetForm(DWORD dwProperty, DWORD dwValue, DWORD dwOffsetMask,
                                               DWORD dwRefusedSource) {
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (m_dwVideoSource == dwRefusedSource) return CAP_EC_UNSUPPORTED;
  CComPtr<IAMVideoProcAmp> procAmp;
  if (FAILED(CaptureProcAmp(m_spVideoCapture, &procAmp))) return CAP_EC_UNKNOWN_ERROR;
  if (dwProperty > VideoProcAmp_Saturation) return CAP_EC_INVALID_PARAM;
  LONG value = static_cast<LONG>(dwValue);
  if (IsOffsetProperty(dwProperty, dwOffsetMask)) value -= kProcAmpOffset;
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
  if (IsOffsetProperty(dwProperty, dwOffsetMask)) value += kProcAmpOffset;
  *pdwValue = static_cast<DWORD>(value);
  return CAP_EC_SUCCESS;
}

// ---- crossbar ----------------------------------------------------------------

HRESULT CCaptureDeviceGraph::RouteCrossbarAudioFrom(LONG lPhysicalType) {
  if (!m_spIAMCrossbar) return E_POINTER;
  LONG input = -1, related = -1, audioOut = -1;
  HRESULT hr = FindCrossbarPinEx(m_spIAMCrossbar, lPhysicalType, FALSE, &input, &related);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = FindCrossbarPin(m_spIAMCrossbar, PhysConn_Audio_AudioDecoder, TRUE, &audioOut))) return hr;
  return m_spIAMCrossbar->Route(audioOut, related);
}

// ---- capture format ----------------------------------------------------------

HRESULT CCaptureDeviceGraph::GetCaptureStreamConfig(IAMStreamConfig** ppConfig) {
  if (!ppConfig) return E_POINTER;
  if (!m_spCaptureGraphBuilder) return E_POINTER;
  HRESULT hr = m_spCaptureGraphBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, m_spVideoCapture,
                                                      IID_IAMStreamConfig, reinterpret_cast<void**>(ppConfig));
  if (FAILED(hr)) return hr;
  return *ppConfig ? S_OK : E_NOINTERFACE;
}

HRESULT CCaptureDeviceGraph::FindYuy2Capability(IAMStreamConfig* pConfig, DWORD dwWidth, DWORD dwHeight,
                                                AM_MEDIA_TYPE** ppType) {
  if (!pConfig || !ppType) return E_POINTER;
  *ppType = nullptr;
  int count = 0, size = 0;
  HRESULT hr = pConfig->GetNumberOfCapabilities(&count, &size);
  if (FAILED(hr)) return hr;
  // The capabilities block is the driver's; only its size is ours to give.
  std::vector<BYTE> caps(size > 0 ? static_cast<size_t>(size) : sizeof(VIDEO_STREAM_CONFIG_CAPS));
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    if (pConfig->GetStreamCaps(i, &mt, caps.data()) != S_OK || !mt) {
      FreeMediaType(mt);
      continue;
    }
    const bool exact = mt->subtype == MEDIASUBTYPE_YUY2 && mt->formattype == FORMAT_VideoInfo && mt->pbFormat &&
                       mt->cbFormat >= sizeof(VIDEOINFOHEADER) &&
                       reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biWidth ==
                           static_cast<LONG>(dwWidth) &&
                       reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biHeight ==
                           static_cast<LONG>(dwHeight);
    if (exact) {
      *ppType = mt;
      return S_OK;
    }
    FreeMediaType(mt);
  }
  return S_FALSE;
}

HRESULT CCaptureDeviceGraph::SetExactYuy2Format(const CaptureDeviceSetting& setting, const char16_t* szClass) {
  CComPtr<IAMStreamConfig> config;
  HRESULT hr = GetCaptureStreamConfig(&config);
  if (FAILED(hr)) return hr;
  AM_MEDIA_TYPE* mt = nullptr;
  hr = FindYuy2Capability(config, setting.dwWidth, setting.dwHeight, &mt);
  if (FAILED(hr)) return hr;
  if (hr != S_OK) return E_FAIL;
  if (setting.dwFramerate)
    reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame =
        static_cast<REFERENCE_TIME>(1000000000.0 / setting.dwFramerate);
  hr = config->SetFormat(mt);
  m_dwFixFrameRate = setting.dwFramerate;
  FreeMediaType(mt);
  if (FAILED(hr)) return hr;
  const std::u16string frame = std::u16string(szClass ? szClass : u"") + u"] [ActualSetVideoResolution";
  return LogCaptureFormat(config, frame.c_str());
}

HRESULT CCaptureDeviceGraph::LogCaptureFormat(IAMStreamConfig* pConfig, const char16_t* szFrame) {
  if (!pConfig) return E_POINTER;
  AM_MEDIA_TYPE* mt = nullptr;
  HRESULT hr = pConfig->GetFormat(&mt);
  if (FAILED(hr) || !mt) return FAILED(hr) ? hr : E_FAIL;
  if (mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const auto* now = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [Value] Width = %d", szFrame, now->bmiHeader.biWidth);
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [Value] Height = %d", szFrame, now->bmiHeader.biHeight);
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [Value] AvgTimePerFrame = %ld", szFrame,
             static_cast<long>(now->AvgTimePerFrame));
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [Value] biBitCount = %d", szFrame, now->bmiHeader.biBitCount);
  }
  FreeMediaType(mt);
  return hr;
}

BOOL CCaptureDeviceGraph::GetDecoderSDVideoInfo(VideoInfo* pVideoInfo) {
  if (!m_spVideoCapture) return FALSE;
  CComPtr<IAMAnalogVideoDecoder> decoder;
  if (FAILED(m_spVideoCapture->QueryInterface(IID_IAMAnalogVideoDecoder, reinterpret_cast<void**>(&decoder))) ||
      !decoder)
    return FALSE;
  LONG format = 0;
  if (FAILED(decoder->get_TVFormat(&format))) return FALSE;
  return CCaptureDeviceGraph::GetSDVideoInfo(pVideoInfo);
}

}  // namespace VelkCapAPI

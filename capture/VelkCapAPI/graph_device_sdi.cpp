// The SDI models' device paths: the embedded-audio channel pair written to
// the driver, the capture pin's YUY2 type, and the input information the
// driver reports as device values.
#include <ks.h>
#include <ksmedia.h>
#include <uuids.h>
#include <velk_card_props.h>

#include "cap_log_file.h"
#include "capture_device_graph.h"

namespace VelkCapAPI {

namespace {

// Selects the embedded audio pair the driver captures, gives the capture pin a YUY2 type of the
// wanted size, and turns raw device values into a VideoInfo. The pair is written to the driver
// before the device graph is built. For the pin, a listed type is found, edited, set and then read
// back for the log. The pair and pin paths both work on m_spVideoCapture, and the pin path also
// leaves its rate in m_dwFixFrameRate.
constexpr DWORD kEmbeddedAudioPairProperty = velk::cardprops::kEmbeddedAudioPair;
constexpr DWORD kPairCount = 8;

// Fetches the property set and checks that the pair property allows the access named in need. The
// pointer is written straight into props.p, which releases nothing, so props must be empty on
// entry.
HRESULT OpenPairProperty(IBaseFilter* capture, DWORD need, CComPtr<IKsPropertySet>& props) {
  if (!capture) return E_POINTER;
  HRESULT hr = capture->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props.p));
  if (FAILED(hr)) return hr;
  if (!props) return E_NOINTERFACE;
  // The query's own result does not count, only the bit it reports.
  DWORD support = 0;
  // Since support starts at 0, a query that fails without writing it reads as unsupported.
  props->QuerySupported(KSPROPSETID_VelkProperties, kEmbeddedAudioPairProperty, &support);
  return (support & need) ? S_OK : E_FAIL;
}

}  // namespace

// A mask matches only if it is exactly the two neighbouring bits of one pair: 0x0003 is pair 0,
// 0x000C is pair 1 and 0xC000 is pair 7. Masks such as 0x0006 (straddling two pairs) or 0x000F
// (two pairs at once) return FALSE and leave *pdwPair alone.
BOOL CCaptureDeviceGraph::GetEmbeddedAudioPairOfMask(DWORD dwMask, DWORD* pdwPair) {
  for (DWORD pair = 0; pair < kPairCount; ++pair) {
    if (dwMask == (3u << (pair * 2))) {
      if (pdwPair) *pdwPair = pair;
      return TRUE;
    }
  }
  return FALSE;
}

HRESULT CCaptureDeviceGraph::SetEmbeddedAudioChannelProperty(DWORD dwPair) {
  CComPtr<IKsPropertySet> props;
  HRESULT hr = OpenPairProperty(m_spVideoCapture, KSPROPERTY_SUPPORT_SET, props);
  if (FAILED(hr)) return hr;
  BYTE instance[8] = {};
  DWORD value = dwPair;
  if (FAILED(props->Set(KSPROPSETID_VelkProperties, kEmbeddedAudioPairProperty, instance, sizeof instance, &value,
                        sizeof value)))
    return E_FAIL;
  return S_OK;
}

// *pdwPair is written only after the driver's read succeeded, so the caller's value survives a
// failure.
HRESULT CCaptureDeviceGraph::GetEmbeddedAudioChannelProperty(DWORD* pdwPair) {
  if (!pdwPair) return E_POINTER;
  CComPtr<IKsPropertySet> props;
  HRESULT hr = OpenPairProperty(m_spVideoCapture, KSPROPERTY_SUPPORT_GET, props);
  if (FAILED(hr)) return hr;
  BYTE instance[8] = {};
  DWORD value = 0, returned = 0;
  if (FAILED(props->Get(KSPROPSETID_VelkProperties, kEmbeddedAudioPairProperty, instance, sizeof instance, &value,
                        sizeof value, &returned)))
    return E_FAIL;
  *pdwPair = value;
  return S_OK;
}

HRESULT CCaptureDeviceGraph::ApplyEmbeddedAudioChannel(DWORD dwMask) {
  DWORD pair = 0;
  if (!GetEmbeddedAudioPairOfMask(dwMask, &pair)) return E_INVALIDARG;
  return SetEmbeddedAudioChannelProperty(pair);
}

HRESULT CCaptureDeviceGraph::CreateEmbeddedPairDeviceGraph(DWORD dwMask, IPin** ppVideoPin, IPin** ppAudioPin,
                                                           BOOL* pbOutsideAudio) {
  // The pair must reach the driver before the graph is built; a bad mask or a refused write means
  // no graph is created.
  const HRESULT hr = ApplyEmbeddedAudioChannel(dwMask);
  if (FAILED(hr)) return hr;
  // The qualified name calls this class's own version, so an override in a derived class can use
  // this method without recursing into itself.
  return CCaptureDeviceGraph::CreateDeviceGraph(ppVideoPin, ppAudioPin, pbOutsideAudio);
}

// On success the caller owns both results: it frees the type with FreeMediaType and releases the
// config interface. After the pointer check, every failure leaves both outputs null.
HRESULT CCaptureDeviceGraph::FindYuy2CaptureType(AM_MEDIA_TYPE** ppType, IAMStreamConfig** ppConfig) {
  if (!ppType || !ppConfig) return E_POINTER;
  *ppType = nullptr;
  *ppConfig = nullptr;
  if (!m_spCaptureGraphBuilder) return E_POINTER;
  CComPtr<IPin> pin;
  // TRUE limits the search to unconnected pins and 0 takes the first match, so a capture pin that
  // is already connected is not found.
  HRESULT hr = m_spCaptureGraphBuilder->FindPin(m_spVideoCapture, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE,
                                                &MEDIATYPE_Video, TRUE, 0, &pin);
  if (FAILED(hr)) return hr;
  if (!pin) return E_FAIL;
  CComPtr<IEnumMediaTypes> types;
  hr = pin->EnumMediaTypes(&types);
  if (FAILED(hr)) return hr;
  if (!types) return E_FAIL;
  AM_MEDIA_TYPE* yuy2 = nullptr;
  AM_MEDIA_TYPE* mt = nullptr;
  while (!yuy2 && types->Next(1, &mt, nullptr) == S_OK) {
    // The format type and block size are checked here so that callers can cast pbFormat to
    // VIDEOINFOHEADER without testing again. A type that does not match is freed at once; the
    // match stays alive past the loop.
    if (mt && mt->subtype == MEDIASUBTYPE_YUY2 && mt->formattype == FORMAT_VideoInfo && mt->pbFormat &&
        mt->cbFormat >= sizeof(VIDEOINFOHEADER))
      yuy2 = mt;
    else
      FreeMediaType(mt);
    mt = nullptr;
  }
  if (!yuy2) return E_FAIL;
  CComPtr<IAMStreamConfig> config;
  hr = m_spCaptureGraphBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, m_spVideoCapture, IID_IAMStreamConfig,
                                              reinterpret_cast<void**>(&config));
  if (FAILED(hr) || !config) {
    // The type has not been handed to the caller yet, so it has to be freed here.
    FreeMediaType(yuy2);
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  *ppType = yuy2;
  *ppConfig = config.Detach();
  return S_OK;
}

HRESULT CCaptureDeviceGraph::SetYuy2CaptureType(const CaptureDeviceSetting& setting, BOOL bApplyRate, BOOL bLogRate,
                                                const char16_t* szClass) {
  AM_MEDIA_TYPE* mt = nullptr;
  CComPtr<IAMStreamConfig> config;
  HRESULT hr = FindYuy2CaptureType(&mt, &config);
  if (FAILED(hr)) return hr;
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
  vih->bmiHeader.biWidth = static_cast<LONG>(setting.dwWidth);
  vih->bmiHeader.biHeight = static_cast<LONG>(setting.dwHeight);
  const DWORD rate = setting.dwFramerate;
  // Rates are in hundredths of a frame per second and intervals in 100 ns units, hence the
  // 1000000000: 3000 gives 333333. A zero rate keeps the interval of the listed type and avoids
  // the division by zero.
  if (bApplyRate && rate) vih->AvgTimePerFrame = static_cast<REFERENCE_TIME>(1000000000 / rate);
  if (bLogRate)
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [ActualSetVideoResolution] [Value] dwFramerate = %d", szClass ? szClass : u"",
             rate);
  // The rate is recorded even when bApplyRate left the interval untouched, and before SetFormat
  // can fail.
  m_dwFixFrameRate = rate;
  hr = config->SetFormat(mt);
  FreeMediaType(mt);
  if (FAILED(hr)) return hr;
  return LogCaptureFormat(config, szClass, bLogRate ? &rate : nullptr);
}

// Logs what the pin reports now, which may differ from what was asked for. A format block that is
// missing or too short only skips the log lines; the result is that of GetFormat.
HRESULT CCaptureDeviceGraph::LogCaptureFormat(IAMStreamConfig* pConfig, const char16_t* szClass,
                                              const DWORD* pdwRate) {
  if (!pConfig) return E_POINTER;
  AM_MEDIA_TYPE* mt = nullptr;
  HRESULT hr = pConfig->GetFormat(&mt);
  if (SUCCEEDED(hr) && mt && mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    const char16_t* name = szClass ? szClass : u"";
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [ActualSetVideoResolution] [Value] Width = %d", name,
             vih->bmiHeader.biWidth);
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [ActualSetVideoResolution] [Value] Height = %d", name,
             vih->bmiHeader.biHeight);
    if (pdwRate)
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [ActualSetVideoResolution] [Value] CapVideoInfo.dwFramerate = %ld", name,
               static_cast<long>(*pdwRate));
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [ActualSetVideoResolution] [Value] AvgTimePerFrame = %ld", name,
             static_cast<long>(vih->AvgTimePerFrame));
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [ActualSetVideoResolution] [Value] biBitCount = %d", name,
             vih->bmiHeader.biBitCount);
  }
  FreeMediaType(mt);
  return hr;
}

LONG CCaptureDeviceGraph::GetDeviceValueVideoInfo(VideoInfo* pVideoInfo) {
  if (!pVideoInfo) return CAP_EC_INVALID_PARAM;
  namespace P = velk::cardprops;
  DWORD width = 0, height = 0, rate = 0, scan = 0;
  // All four values are read before anything is stored, so pVideoInfo stays unchanged on every
  // failure.
  if (FAILED(GetVendorPropertyValue(0, P::kItemWidth, &width)) ||
      FAILED(GetVendorPropertyValue(0, P::kItemHeight, &height)) ||
      FAILED(GetVendorPropertyValue(0, P::kItemFrameRate, &rate)) ||
      FAILED(GetVendorPropertyValue(0, P::kItemScan, &scan)))
    return CAP_EC_UNKNOWN_ERROR;
  BOOL progressive = FALSE;
  // With scan 1 the reported height is doubled, so 540 becomes 1080; with scan 0 it is taken as it
  // is. Other scan values are refused.
  if (scan == 1)
    height *= 2;
  else if (scan == 0)
    progressive = TRUE;
  else
    return CAP_EC_UNKNOWN_ERROR;
  // A value below 1000 counts as whole frames and is brought to hundredths: 30 becomes 3000, while
  // 2997 stays. This must come before the format test below, which compares hundredths.
  if (rate < 1000) rate *= 100;
  pVideoInfo->dwWidth = width;
  pVideoInfo->dwHeight = height;
  pVideoInfo->bProgressive = progressive;
  pVideoInfo->dwFormat = (rate == 2500 || rate == 5000) ? 1 : 0;
  pVideoInfo->dwFramerate = rate;
  return CAP_EC_SUCCESS;
}

}  // namespace VelkCapAPI

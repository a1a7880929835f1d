// The encoder-card property set on the capture filter: device values, the
// input signal record and what the models make of them (video information,
// signal presence, embedded sampling rate, colour-space conversion).
#include <atlbase.h>
#include <ks.h>
#include <velk_card_props.h>

#include <cstring>

#include "cap_log_file.h"
#include "capture_device_graph.h"
#include "velk_videoproc.h"

namespace VelkCapAPI {

namespace {

// The capture filter's IKsPropertySet; E_FAIL without the filter.
HRESULT EncCardProperties(IBaseFilter* capture, IKsPropertySet** ppProps) {
  // Tested here so that the three property methods below can pass m_spVideoCapture without a check
  // of their own.
  if (!capture) return E_FAIL;
  HRESULT hr = capture->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(ppProps));
  if (FAILED(hr)) return hr;
  // A successful query with a null pointer is turned into an error, so callers may dereference the
  // result whenever the HRESULT is a success.
  return *ppProps ? S_OK : E_NOINTERFACE;
}

}  // namespace

HRESULT CCaptureDeviceGraph::SetDeviceValue(DWORD dwValueId, DWORD dwValue) {
  CComPtr<IKsPropertySet> props;
  HRESULT hr = EncCardProperties(m_spVideoCapture, &props);
  if (FAILED(hr)) return hr;
  // The record travels as both instance data and property data, so the value's id reaches the
  // driver together with its new content.
  EncCardDeviceValue record = {dwValueId, dwValue};
  return props->Set(KSPROPSETID_VelkEncCardProperties, velk::cardprops::kEncDeviceValue, &record, sizeof record,
                    &record, sizeof record);
}

HRESULT CCaptureDeviceGraph::GetDeviceValue(EncCardDeviceValue* pValue) {
  if (!pValue) return E_POINTER;
  CComPtr<IKsPropertySet> props;
  HRESULT hr = EncCardProperties(m_spVideoCapture, &props);
  if (FAILED(hr)) return hr;
  DWORD returned = 0;
  // *pValue is input as well as output: the caller fills in the id of the wanted value first, as
  // GetEncCardEmbeddedSamplingRate does, and the reply lands in the same record.
  return props->Get(KSPROPSETID_VelkEncCardProperties, velk::cardprops::kEncDeviceValue, pValue, sizeof *pValue,
                    pValue, sizeof *pValue, &returned);
}

HRESULT CCaptureDeviceGraph::GetEncCardSignal(EncCardSignal* pSignal) {
  if (!pSignal) return E_POINTER;
  CComPtr<IKsPropertySet> props;
  HRESULT hr = EncCardProperties(m_spVideoCapture, &props);
  if (FAILED(hr)) return hr;
  // Read into a local buffer so that *pSignal changes only when the driver call succeeds.
  BYTE record[sizeof(EncCardSignal)] = {};
  DWORD returned = 0;
  hr = props->Get(KSPROPSETID_VelkEncCardProperties, velk::cardprops::kEncSignal, record, sizeof record, record,
                  sizeof record, &returned);
  if (FAILED(hr)) return hr;
  std::memcpy(pSignal, record, sizeof record);
  return S_OK;
}

void CCaptureDeviceGraph::EncCardSignalToVideoInfo(const EncCardSignal& signal, BOOL bDoubleFieldHeight,
                                                   VideoInfo* pInfo) {
  // Without a signal the picture fields are cleared. dwVersion stays as the caller set it, here
  // and in the path below.
  if (!signal.wStatus) {
    pInfo->dwWidth = pInfo->dwHeight = 0;
    pInfo->bProgressive = 0;
    pInfo->dwFormat = pInfo->dwFramerate = 0;
    return;
  }
  DWORD height = signal.wHeight;
  // These are the heights of a single field, doubled on request to the frame height: 540 becomes
  // 1080, 288 becomes 576 and 240 becomes 480.
  if (bDoubleFieldHeight && (height == 540 || height == 288 || height == 240)) height *= 2;
  DWORD rate = signal.wRate;
  // For interlaced input the record's rate counts fields, two to a frame: 60 becomes 30 and 5994
  // becomes 2997.
  if (!signal.wProgressive) rate >>= 1;
  pInfo->dwWidth = signal.wWidth;
  pInfo->dwHeight = height;
  pInfo->bProgressive = signal.wProgressive;
  // Has to be decided before the rate is rescaled, from the halved rate in either unit: an
  // interlaced 50 is 25 by now and gives format 1.
  pInfo->dwFormat = (rate == 25 || rate == 50 || rate == 2500 || rate == 5000) ? 1 : 0;
  // Version 1 wants whole frames, rounded up, and version 2 hundredths. So 2997 becomes 29 + 1 =
  // 30 for version 1, 2500 becomes 25, and 30 becomes 3000 for version 2.
  if (pInfo->dwVersion == 1 && rate > 1000)
    rate = rate / 100 + (rate % 100 ? 1 : 0);
  else if (pInfo->dwVersion == 2 && rate < 1000)
    rate *= 100;
  pInfo->dwFramerate = rate;
}

LONG CCaptureDeviceGraph::GetEncCardVideoInfo(VideoInfo* pInfo) {
  if (!pInfo) return CAP_EC_INVALID_PARAM;
  if (!m_spVideoCapture) return CAP_EC_UNKNOWN_ERROR;
  // The conversion picks the unit of the rate by version, so a version it has no unit for is
  // refused here.
  if (pInfo->dwVersion != 1 && pInfo->dwVersion != 2) return CAP_EC_INVALID_PARAM;
  EncCardSignal signal = {};
  if (FAILED(GetEncCardSignal(&signal))) return CAP_EC_UNKNOWN_ERROR;
  // With FALSE the height is passed on as the card reports it, without doubling field heights.
  EncCardSignalToVideoInfo(signal, FALSE, pInfo);
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetEncCardSignalPresence(BOOL* pbSignal) {
  if (!pbSignal) return CAP_EC_INVALID_PARAM;
  EncCardSignal signal = {};
  if (FAILED(GetEncCardSignal(&signal))) return CAP_EC_UNKNOWN_ERROR;
  // Only 0 and 2 give an answer. Other states are reported as an error and leave *pbSignal
  // unwritten.
  switch (signal.wStatus) {
    case 0: *pbSignal = FALSE; return CAP_EC_SUCCESS;
    case 2: *pbSignal = TRUE; return CAP_EC_SUCCESS;
    default: return CAP_EC_UNKNOWN_ERROR;
  }
}

LONG CCaptureDeviceGraph::GetEncCardEmbeddedSamplingRate(DWORD* pdwSamplingRate) {
  if (!pdwSamplingRate) return CAP_EC_INVALID_PARAM;
  // The card answers in whole kilohertz: 32 becomes 32000 and 44 becomes 44100. Every other value,
  // not just 48, is reported as 48000.
  EncCardDeviceValue value = {kEncValueEmbeddedRate, 0};
  if (FAILED(GetDeviceValue(&value))) return CAP_EC_UNKNOWN_ERROR;
  *pdwSamplingRate = value.dwValue == 32 ? 32000 : value.dwValue == 44 ? 44100 : 48000;
  return CAP_EC_SUCCESS;
}

HRESULT CCaptureDeviceGraph::MapEncCardColorSpace(DWORD dwDeviceValue, DWORD* pdwProcessorValue) {
  // The table swaps 0 with 1 and 2 with 3, so the device value is the index and the processor
  // value the entry: 2 gives 3.
  static const DWORD kProcessorValue[] = {1, 0, 3, 2};
  // The bound keeps the index inside the four entries.
  if (dwDeviceValue > 3 || !pdwProcessorValue) return E_FAIL;
  *pdwProcessorValue = kProcessorValue[dwDeviceValue];
  return S_OK;
}

HRESULT CCaptureDeviceGraph::SetEncCardCaptureAlgorithm(const char16_t* szLogClass) {
  EncCardDeviceValue value = {kEncValueColorSpace, 0};
  // Reads the card's current colour space first; nothing is configured if that read or the mapping
  // fails.
  HRESULT hr = GetDeviceValue(&value);
  if (FAILED(hr)) return hr;
  DWORD mapped = 0;
  if (FAILED(MapEncCardColorSpace(value.dwValue, &mapped))) return E_FAIL;
  if (!m_spIVelkCapture) return E_FAIL;
  // The class name is used only for the log line, and a null one just suppresses it.
  if (szLogClass)
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [SetCaptureAlgorithm] [Value] dwCSC = %d", szLogClass, mapped);
  return m_spIVelkCapture->ConfigureCapture(mapped);
}

}  // namespace VelkCapAPI

// The range models' device side: custom frame sizes and frame rates
// programmed through the driver's timing property set, the capture pin's
// media type chosen by exact size at every start, the embedded audio rate
// the driver reports, and the two forms of their colour controls.
#include <atlbase.h>

#include <cstring>
#include <vector>

#include "cap_log_file.h"
#include "capture_device_graph.h"
#include "velk_card_props.h"

namespace VelkCapAPI {

namespace {

// Programs frame size and rate into the driver, then picks a matching YUY2 type on the capture
// pin, and converts colour control values between 0 to 255 and the device's range. A size the pin
// does not list is first stored, then sent to the driver, after which the capture device is
// reopened. At start the rate is programmed before the media type is set. Size and rate may change
// only in RUNMODE_NULL, while the scaled colour controls need any other run mode.
constexpr DWORD kTimingFrameRate = velk::cardprops::kTimingFrameRate;
constexpr DWORD kTimingCustomSize = velk::cardprops::kTimingCustomSize;
constexpr DWORD kAudioValueProperty = velk::cardprops::kAudioValue;
constexpr DWORD kKsPropertySize = velk::cardprops::kKsPropertySize;
constexpr DWORD kLastProcAmpProperty = VideoProcAmp_Saturation;

// The 16-byte payload of both timing properties.
struct TimingPayload {
  DWORD dwFirst;   // frame rate: mode (0 the rate applies, 1 no rate); size: width
  DWORD dwSecond;  // frame rate: 0; size: height
  double dRate;    // frames per second, or 0.0
};
// The payload is copied to the driver as raw bytes, so its layout is part of the interface: two
// 4-byte fields and an 8-byte double, with no padding.
static_assert(sizeof(TimingPayload) == 16);

// The payload as instance data and again after a zeroed KSPROPERTY header.
LONG SetTiming(IBaseFilter* filter, DWORD id, TimingPayload payload) {
  CComPtr<IKsPropertySet> props;
  if (FAILED(CCaptureDeviceGraph::OpenProperty(filter, KSPROPSETID_CaptureTiming, id, KSPROPERTY_SUPPORT_SET, &props)))
    return CAP_EC_UNKNOWN_ERROR;
  // The buffer starts zeroed, which provides the empty header; the payload is then copied in right
  // behind it. Set receives the bare payload as instance data and the whole buffer as property
  // data.
  BYTE data[kKsPropertySize + sizeof payload] = {};
  std::memcpy(data + kKsPropertySize, &payload, sizeof payload);
  if (FAILED(props->Set(KSPROPSETID_CaptureTiming, id, &payload, sizeof payload, data, sizeof data)))
    return CAP_EC_UNKNOWN_ERROR;
  return CAP_EC_SUCCESS;
}

// Returns a view into mt, or null if the type holds no complete VIDEOINFOHEADER. The pointer must
// not be used after mt is freed.
const VIDEOINFOHEADER* VideoHeader(const AM_MEDIA_TYPE* mt) {
  if (!mt || mt->formattype != FORMAT_VideoInfo || !mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER))
    return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
}

// The size must match exactly, sign included, so a type listed with a negative height is not
// found.
bool IsYuy2OfSize(const AM_MEDIA_TYPE* mt, DWORD dwWidth, DWORD dwHeight) {
  const VIDEOINFOHEADER* vih = VideoHeader(mt);
  return vih && mt->subtype == MEDIASUBTYPE_YUY2 && vih->bmiHeader.biWidth == static_cast<LONG>(dwWidth) &&
         vih->bmiHeader.biHeight == static_cast<LONG>(dwHeight);
}

// The first listed YUY2 type of exactly that size (the caller frees it):
// S_OK, S_FALSE when there is none, or the failure of the list's count.
HRESULT FindYuy2Type(IAMStreamConfig* config, DWORD dwWidth, DWORD dwHeight, AM_MEDIA_TYPE** ppmt) {
  *ppmt = nullptr;
  int count = 0, size = 0;
  HRESULT hr = config->GetNumberOfCapabilities(&count, &size);
  if (FAILED(hr)) return hr;
  // The buffer takes the size the device reports. The minimum of one byte keeps data() a real
  // pointer even when that size is 0. The contents are never read.
  std::vector<BYTE> caps(size > 0 ? static_cast<size_t>(size) : 1);
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    // An entry that cannot be read is skipped, so one bad entry does not hide a match further on.
    if (FAILED(config->GetStreamCaps(i, &mt, caps.data())) || !mt) continue;
    if (IsYuy2OfSize(mt, dwWidth, dwHeight)) {
      *ppmt = mt;
      return S_OK;
    }
    // Types that do not match are freed here; only the match leaves the function, and it then
    // belongs to the caller.
    CCaptureDeviceGraph::FreeMediaType(mt);
  }
  return S_FALSE;
}

// The range of one colour control: 0 to 3 are brightness, contrast, hue
// and saturation, as the device numbers them.
bool IsProcAmpProperty(DWORD dwProperty) { return dwProperty <= kLastProcAmpProperty; }

struct ProcAmpRange {
  LONG lMin, lMax, lStep, lDefault, lCaps;
};

// GetRange and its five log lines; false on a failing call or a range
// without steps.
bool ReadProcAmpRange(IAMVideoProcAmp* procAmp, DWORD dwProperty, const char16_t* szClass, const char16_t* szOp,
                      ProcAmpRange* r) {
  if (FAILED(procAmp->GetRange(static_cast<LONG>(dwProperty), &r->lMin, &r->lMax, &r->lStep, &r->lDefault,
                               &r->lCaps)))
    return false;
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [%s] lMin = %d", szClass, szOp, r->lMin);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [%s] lMax = %d", szClass, szOp, r->lMax);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [%s] lDefault = %d", szClass, szOp, r->lDefault);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [%s] lSteppingDelta = %d", szClass, szOp, r->lStep);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [%s] lCapsFlags = %d", szClass, szOp, r->lCaps);
  return r->lMax >= r->lMin;
}

// Counts both ends, so 0 to 127 has 128 steps. The sum is done in double because the distance
// between two LONG values can overflow a LONG. With lMax not below lMin, as ReadProcAmpRange
// requires, the result is at least 1 and can be divided by.
double RangeSteps(const ProcAmpRange& r) {
  return static_cast<double>(r.lMax) - static_cast<double>(r.lMin) + 1.0;
}

}  // namespace

// ---- the driver's timing property set --------------------------------------

BOOL CCaptureDeviceGraph::IsFrameRateInRange(DWORD dwFrameRate) { return dwFrameRate >= 500 && dwFrameRate <= 8500; }

// A size is custom if the pin's list was read and holds no YUY2 type of it.
BOOL CCaptureDeviceGraph::IsCustomResolution(DWORD dwWidth, DWORD dwHeight) {
  if (!m_spCaptureGraphBuilder) return FALSE;
  CComPtr<IAMStreamConfig> config;
  if (FAILED(m_spCaptureGraphBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, m_spVideoCapture,
                                                    IID_IAMStreamConfig, reinterpret_cast<void**>(&config))) ||
      !config)
    return FALSE;
  AM_MEDIA_TYPE* mt = nullptr;
  HRESULT hr = FindYuy2Type(config, dwWidth, dwHeight, &mt);
  FreeMediaType(mt);
  // Only S_FALSE means "not listed". A failed count also finds no type but must not pass for a
  // custom size, so it gives FALSE.
  return hr == S_FALSE;
}

LONG CCaptureDeviceGraph::SetCardCustomResolution(DWORD dwWidth, DWORD dwHeight) {
  return SetTiming(m_spVideoCapture, kTimingCustomSize, TimingPayload{dwWidth, dwHeight, 0.0});
}

LONG CCaptureDeviceGraph::SetCardFrameRate(DWORD dwFrameRate, BOOL bNoRate) {
  // The driver takes frames per second as a double while the graph counts in hundredths: 5994 is
  // sent as 59.94. Without a rate, the mode is 1 and the rate field stays 0.0.
  TimingPayload payload = bNoRate ? TimingPayload{1, 0, 0.0} : TimingPayload{0, 0, dwFrameRate / 100.0};
  return SetTiming(m_spVideoCapture, kTimingFrameRate, payload);
}

// Zero is a valid request and selects the driver's mode without a rate, so it is handled before
// the range check. Other values must lie between 500 and 8500, that is 5 to 85 frames per second,
// ends included.
LONG CCaptureDeviceGraph::ProgramCardFrameRate(DWORD dwFrameRate) {
  if (dwFrameRate == 0) return SetCardFrameRate(0, TRUE);
  if (!IsFrameRateInRange(dwFrameRate)) return CAP_EC_INVALID_PARAM;
  return SetCardFrameRate(dwFrameRate, FALSE);
}

// With bListedInterval the type is set with the frame interval it was listed with; otherwise the
// interval is computed from dwFrameRate. Only a size on the pin's list is accepted, so a custom
// size must have reached the driver beforehand.
HRESULT CCaptureDeviceGraph::SetCardMediaType(DWORD dwWidth, DWORD dwHeight, DWORD dwFrameRate, BOOL bListedInterval,
                                              const MediaTypeLog& log) {
  if (!m_spCaptureGraphBuilder) return E_POINTER;
  CComPtr<IAMStreamConfig> config;
  HRESULT hr = m_spCaptureGraphBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, m_spVideoCapture,
                                                      IID_IAMStreamConfig, reinterpret_cast<void**>(&config));
  if (FAILED(hr)) return hr;
  if (!config) return E_NOINTERFACE;
  AM_MEDIA_TYPE* mt = nullptr;
  // The listed form needs a rate even though it does not compute an interval from it, so zero is
  // refused before the list is searched.
  if (bListedInterval && dwFrameRate == 0) return CAP_EC_UNKNOWN_ERROR;
  if (FindYuy2Type(config, dwWidth, dwHeight, &mt) != S_OK) {
    FreeMediaType(mt);
    return CAP_EC_UNKNOWN_ERROR;
  }
  // The cast relies on FindYuy2Type, which returns only types with a complete VIDEOINFOHEADER. A
  // rate of 3000 gives an interval of 333333 in 100 ns units; a zero rate keeps the listed one.
  if (!bListedInterval && dwFrameRate)
    reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame =
        static_cast<REFERENCE_TIME>(1000000000.0 / dwFrameRate);
  hr = config->SetFormat(mt);
  FreeMediaType(mt);
  if (FAILED(hr)) return hr;
  mt = nullptr;
  // The type is read back to log what the pin accepted, and this call's result is the one
  // returned.
  hr = config->GetFormat(&mt);
  if (log.bLogGetFormat)
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] %s [CAll] GetFormat hr = 0x%08x", log.szFrame, unsigned(hr));
  if (SUCCEEDED(hr)) {
    if (const VIDEOINFOHEADER* now = VideoHeader(mt)) {
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] %s %s Width = %d", log.szFrame, log.szValueTag, now->bmiHeader.biWidth);
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] %s %s Height = %d", log.szFrame, log.szValueTag, now->bmiHeader.biHeight);
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] %s %s AvgTimePerFrame = %ld", log.szFrame, log.szValueTag,
               static_cast<long>(now->AvgTimePerFrame));
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] %s %s biBitCount = %d", log.szFrame, log.szValueTag,
               now->bmiHeader.biBitCount);
    }
  }
  FreeMediaType(mt);
  return hr;
}

HRESULT CCaptureDeviceGraph::GetDeviceAudioSamplingRate(DWORD dwInputKey, DWORD dwReserved, DWORD* pdwValue) {
  if (!pdwValue) return E_POINTER;
  CComPtr<IKsPropertySet> props;
  if (!m_spVideoCapture ||
      FAILED(m_spVideoCapture->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props))) || !props)
    return CAP_EC_UNKNOWN_ERROR;
  DWORD support = 0;
  if (FAILED(props->QuerySupported(KSPROPSETID_VelkProperties, kAudioValueProperty, &support)) ||
      !(support & KSPROPERTY_SUPPORT_GET))
    return E_FAIL;
  // Both arguments travel as instance data, which tells the driver which value is wanted; the
  // answer comes back separately in value.
  DWORD instance[2] = {dwInputKey, dwReserved};
  DWORD value = 0, returned = 0;
  if (FAILED(props->Get(KSPROPSETID_VelkProperties, kAudioValueProperty, instance, sizeof instance, &value,
                        sizeof value, &returned)))
    return E_FAIL;
  *pdwValue = value;
  return S_OK;
}

// ---- the range forms -------------------------------------------------------

VideoSize CCaptureDeviceGraph::GetStoredVideoSize() {
  // Reads the stored resolution in its extended form, which holds either a free width and height
  // or an index into the known sizes; bCustom tells which part counts.
  VideoResolutionInfo info = {};
  info.dwVersion = 1;
  GetVideoResolutionEx(&info);
  if (info.bCustom) return VideoSize(info.dwWidth, info.dwHeight);
  return GetVideoResolutionSize(static_cast<int32_t>(info.dwVideoResolution));
}

// Stores the new resolution first and touches the driver only for a size the pin does not list.
// Such a size is programmed, then the capture device is released and opened again.
LONG CCaptureDeviceGraph::SetRangeVideoResolutionEx(VideoResolutionInfo* pVideoResolution) {
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!pVideoResolution || pVideoResolution->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  if (!m_pCardInfo) return CAP_EC_UNKNOWN_ERROR;
  const VideoSize size = pVideoResolution->bCustom
                             ? VideoSize(pVideoResolution->dwWidth, pVideoResolution->dwHeight)
                             : GetVideoResolutionSize(static_cast<int32_t>(pVideoResolution->dwVideoResolution));
  // The card is asked about the resolved size, so a custom size and a listed index go through the
  // same test.
  if (!m_pCardInfo->IsVideoResolutionSupported(static_cast<int32_t>(m_dwVideoSource), size))
    return CAP_EC_INVALID_PARAM;
  // The whole source setting is kept so that it can be put back if the driver refuses the size.
  // Only the resolution differs between the two copies.
  CapVideoSourceSetting previous;
  GetCapVideoSourceSetting(m_dwVideoSource, &previous);
  CapVideoSourceSetting setting = previous;
  setting.VideoResolution = *pVideoResolution;
  LONG result = SetCapVideoSourceSetting(m_dwVideoSource, setting);
  if (result != CAP_EC_SUCCESS) return result;
  // A size the pin already lists needs no programming, so the device stays open.
  if (!IsCustomResolution(size.width, size.height)) return CAP_EC_SUCCESS;
  if (SetCardCustomResolution(size.width, size.height) != CAP_EC_SUCCESS) {
    // The driver did not take the size: every start would fail on it.
    SetCapVideoSourceSetting(m_dwVideoSource, previous);
    return CAP_EC_UNKNOWN_ERROR;
  }
  ReleaseCaptureDevice();
  if (InitCaptureDevice()) return CAP_EC_SUCCESS;
  // A failed reopening is followed by another release, so no half-opened device remains. The new
  // resolution stays stored in this case.
  ReleaseCaptureDevice();
  return CAP_EC_UNKNOWN_ERROR;
}

// The rate is checked against the stored size, so a new resolution has to be set before a rate
// that depends on it.
LONG CCaptureDeviceGraph::SetRangeVideoInputFrameRate(DWORD dwFrameRate) {
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_pCardInfo) return CAP_EC_UNKNOWN_ERROR;
  if (!m_pCardInfo->IsVideoFrameRateSupported(static_cast<int32_t>(m_dwVideoSource), GetStoredVideoSize(),
                                              static_cast<int32_t>(dwFrameRate)))
    return CAP_EC_INVALID_PARAM;
  m_dwFrameRate = m_dwFixFrameRate = dwFrameRate;
  return CAP_EC_SUCCESS;
}

HRESULT CCaptureDeviceGraph::ActualSetRangeVideoResolution(CaptureDeviceSetting setting, BOOL bListedInterval,
                                                           const MediaTypeLog& log) {
  // The driver gets the rate first; if it is out of range or refused, neither the pin's type nor
  // m_dwFixFrameRate changes.
  LONG result = ProgramCardFrameRate(setting.dwFramerate);
  if (result != CAP_EC_SUCCESS) return result;
  HRESULT hr = SetCardMediaType(setting.dwWidth, setting.dwHeight, setting.dwFramerate, bListedInterval, log);
  // The rate is recorded whatever SetCardMediaType returned, because the driver has already taken
  // it.
  m_dwFixFrameRate = setting.dwFramerate;
  return hr;
}

// Unlike GetCaptureVideoInfo, this never looks at the input signal: an explicit setting wins,
// otherwise the stored standard, size and rate are used. bSignalDetected and bScaled are not
// written in the second case.
BOOL CCaptureDeviceGraph::GetStoredCaptureVideoInfo(CaptureDeviceSetting* pSetting) {
  if (!pSetting) return FALSE;
  if (m_CaptureSetting.dwWidth != 0) {
    *pSetting = m_CaptureSetting;
    return TRUE;
  }
  DWORD format = 0, rate = 0;
  GetVideoFormat(&format);
  pSetting->dwVideoFormat = format;
  const VideoSize size = GetStoredVideoSize();
  pSetting->dwWidth = size.width;
  pSetting->dwHeight = size.height;
  GetVideoInputFrameRate(&rate);
  pSetting->dwFramerate = rate;
  // The fields are filled in either way, but without card information the setting does not count
  // as usable.
  return m_pCardInfo != nullptr;
}

// ---- colour controls ---------------------------------------------------------

LONG CCaptureDeviceGraph::SetOffsetVideoProcAmp(DWORD dwProperty, DWORD dwValue) {
  // The flags and the 3 must stay the same as in GetOffsetVideoProcAmp, so that a value is read in
  // the form it was written.
  return SetProcAmpOffsetForm(dwProperty, dwValue, kProcAmpBrightnessAndHue, 3);
}

LONG CCaptureDeviceGraph::GetOffsetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) {
  return GetProcAmpOffsetForm(dwProperty, pdwValue, kProcAmpBrightnessAndHue, 3);
}

// Maps 0 to 255 onto the range the device reports, which is queried anew on each call. The class
// name is used only in the log lines.
LONG CCaptureDeviceGraph::SetScaledVideoProcAmp(DWORD dwProperty, DWORD dwValue, const char16_t* szClass) {
  static const char16_t kOp[] = u"SetVideoProcAmp";
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spVideoCapture) return CAP_EC_UNKNOWN_ERROR;
  if (dwValue > 255 || !IsProcAmpProperty(dwProperty)) return CAP_EC_INVALID_PARAM;
  CComPtr<IAMVideoProcAmp> procAmp;
  if (FAILED(m_spVideoCapture->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void**>(&procAmp))) || !procAmp)
    return CAP_EC_UNKNOWN_ERROR;
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [%s] Set value = %d", szClass, kOp, static_cast<int>(dwValue));
  ProcAmpRange range = {};
  if (!ReadProcAmpRange(procAmp, dwProperty, szClass, kOp, &range)) return CAP_EC_UNKNOWN_ERROR;
  // The 256 input values are spread over the device's steps and the fraction is dropped. With a
  // range of 0 to 127, 255 gives 255 * 128 / 256 = 127.5, set as 127; with -128 to 127, 128 gives
  // 0.
  const LONG value = static_cast<LONG>(dwValue * (RangeSteps(range) / 256.0) + range.lMin);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [%s] adjust set  value = %d", szClass, kOp, value);
  if (FAILED(procAmp->Set(static_cast<LONG>(dwProperty), value, VideoProcAmp_Flags_Manual)))
    return CAP_EC_UNKNOWN_ERROR;
  return CAP_EC_SUCCESS;
}

// The reverse of SetScaledVideoProcAmp. Fractions are dropped both ways, so a value may come back
// changed: with a range of 0 to 127, 255 is set as 127 and read as 254.
LONG CCaptureDeviceGraph::GetScaledVideoProcAmp(DWORD dwProperty, DWORD* pdwValue, const char16_t* szClass) {
  static const char16_t kOp[] = u"GetVideoProcAmp";
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!pdwValue || !IsProcAmpProperty(dwProperty)) return CAP_EC_INVALID_PARAM;
  CComPtr<IAMVideoProcAmp> procAmp;
  if (!m_spVideoCapture ||
      FAILED(m_spVideoCapture->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void**>(&procAmp))) || !procAmp)
    return CAP_EC_UNKNOWN_ERROR;
  LONG current = 0, flags = 0;
  if (FAILED(procAmp->Get(static_cast<LONG>(dwProperty), &current, &flags))) return CAP_EC_UNKNOWN_ERROR;
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [%s] Get value = %d", szClass, kOp, current);
  ProcAmpRange range = {};
  if (!ReadProcAmpRange(procAmp, dwProperty, szClass, kOp, &range)) return CAP_EC_UNKNOWN_ERROR;
  // A device value outside its own range reads as the nearest end.
  double scaled = (static_cast<double>(current) - range.lMin) * (256.0 / RangeSteps(range));
  // The upper limit also applies inside the range when the device has more than 256 steps: with 0
  // to 1023, the top value 1023 scales to 255.75 and becomes 255.
  scaled = scaled < 0 ? 0 : scaled > 255 ? 255 : scaled;
  const LONG value = static_cast<LONG>(scaled);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [%s] [%s] adjust  get value = %d", szClass, kOp, value);
  *pdwValue = static_cast<DWORD>(value);
  return CAP_EC_SUCCESS;
}

}  // namespace VelkCapAPI

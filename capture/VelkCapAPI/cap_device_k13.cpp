// CCapDeviceK13 (device type id 22), CCapDeviceK20_MN (42) and
// CCapDeviceK20_M1 (46).
#include <atlbase.h>

#include <algorithm>
#include <vector>

#include "cap_device_k13.h"
#include "cap_device_sources.h"
#include "cap_log_file.h"

namespace VelkCapAPI {

namespace {

// A single high bit, clear of the low rate bits, so that one mask can hold both: kAutomatic | 7 is
// 0x10000007.
constexpr DWORD kAutomatic = 0x10000000;
// The RGB connector's audio, as a bit in the masks and as the dwAudioSource value that
// RouteFamilyCrossbar looks for.
constexpr DWORD kRgbAudio = 0x10;
// Frames of more pixels than 1280 x 1024 run at 60 per second at most.
constexpr DWORD kHighRatePixels = 1280u * 1024u;

// The fourth value of a row is the mask of permitted audio sources. The digital sources list their
// own audio and the RGB connector's: 0x18 is 0x8 | 0x10 for source 3, and 0x90 is 0x80 | 0x10 for
// source 7. They start with their own, 0x8 and 0x80.
const CCaptureDeviceGraph::SourceCapability kK13Sources[] = {
    {3, 2, 0, 0x18, 3, 1, 7, 0x8, 0x8, kAutomatic},
    {4, 2, 0, 0x10, 3, 1, 7, 0x10, 0x10, 4},
    {7, 2, 0, 0x90, 3, 1, 7, 0x80, 0x80, kAutomatic},
};
// One row for each audio bit that the masks above use. The two digital ones offer the automatic
// rate beside the fixed ones, the RGB audio 0x10 just the single bit 4.
const CCaptureDeviceGraph::AudioRateMask kK13Rates[] = {{0x8, kAutomatic | 7}, {0x10, 4}, {0x80, kAutomatic | 7}};

// Source 2 starts with audio source 0x4, which its mask does not list.
const CCaptureDeviceGraph::SourceCapability kK20MnSources[] = {
    {2, 2, 0, 0x10, 3, 1, 7, 0x4, 0x4, 4},       {3, 2, 0, 0x18, 3, 1, 7, 0x8, 0x8, kAutomatic},
    {4, 2, 0, 0x10, 3, 1, 7, 0x10, 0x10, 4},     {5, 2, 0, 0x30, 3, 1, 7, 0x20, 0x20, 4},
    {7, 2, 0, 0x90, 3, 1, 7, 0x80, 0x80, kAutomatic},
};
// Audio source 0x4 needs its row although no mask above contains it, because source 2 starts with
// it. 0x20 belongs to source 5, whose mask 0x30 is 0x20 | 0x10.
const CCaptureDeviceGraph::AudioRateMask kK20MnRates[] = {
    {0x4, 4}, {0x8, kAutomatic | 7}, {0x10, 4}, {0x20, 4}, {0x80, kAutomatic | 7}};

// Sources 0 and 1 both list audio 0x10 and start with it. Source 2 again starts with 0x4, outside
// its mask of 0x10, and source 5 of the K20_MN has no row here.
const CCaptureDeviceGraph::SourceCapability kK20M1Sources[] = {
    {0, 2, 0, 0x10, 3, 1, 0, 0x10, 0x10, 4},     {1, 2, 0, 0x10, 3, 1, 0, 0x10, 0x10, 4},
    {2, 2, 0, 0x10, 3, 1, 7, 0x4, 0x4, 4},       {3, 2, 0, 0x18, 3, 1, 7, 0x8, 0x8, kAutomatic},
    {4, 2, 0, 0x10, 3, 1, 7, 0x10, 0x10, 4},     {7, 2, 0, 0x90, 3, 1, 7, 0x80, 0x80, kAutomatic},
};
const CCaptureDeviceGraph::AudioRateMask kK20M1Rates[] = {{0x1, 4}, {0x2, 4},  {0x4, 4},
                                                          {0x8, kAutomatic | 7}, {0x10, 4}, {0x80, kAutomatic | 7}};

// A plain search; an empty list gives false. The callers pass braced lists, whose storage ends
// with the calling expression, so the list must not be kept beyond the call.
bool Listed(DWORD dwVideoSource, std::initializer_list<DWORD> sources) {
  return std::find(sources.begin(), sources.end(), dwVideoSource) != sources.end();
}

}  // namespace

// ---- K13 ----------------------------------------------------------------------

CCapDeviceK13::CCapDeviceK13(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCaptureDeviceGraph(hWnd, dwDeviceIndex, dwCaptureType) {
  model_sources::ReplaceCardInfo(m_pCardInfo, 22);
}

CCapDeviceK13::CCapDeviceK13(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType, int32_t lCardInfoId)
    : CCapDeviceK13(hWnd, dwDeviceIndex, dwCaptureType) {
  // The delegated constructor has already put the information of id 22 in place, and this second
  // call replaces it: K20_MN ends with 42, K20_M1 with 46.
  model_sources::ReplaceCardInfo(m_pCardInfo, lCardInfoId);
}

void CCapDeviceK13::InitCapabilityTable() {
  FillCapabilityTable(kK13Sources, std::size(kK13Sources), kK13Rates, std::size(kK13Rates));
  m_dwVideoSource = 7;
  // Rates are held in hundredths of a frame per second, so this start value is 60 per second.
  m_dwFrameRate = 6000;
}

LONG CCapDeviceK13::SetVideoSource(DWORD dwVideoSource) { return SetVideoSourceRoutingForm(dwVideoSource); }

LONG CCapDeviceK13::SetVideoResolutionEx(VideoResolutionInfo* pVideoResolution) {
  return SetRangeVideoResolutionEx(pVideoResolution);
}

// K13 uses the offset form for its colour controls, while both K20 boards override the pair with
// the scaled form. Set and get have to stay on the same form, or a value read back would not match
// the value written.
LONG CCapDeviceK13::SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) { return SetOffsetVideoProcAmp(dwProperty, dwValue); }

LONG CCapDeviceK13::GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) {
  return GetOffsetVideoProcAmp(dwProperty, pdwValue);
}

// The driver deinterlaces by itself: the mode is neither stored nor sent.
LONG CCapDeviceK13::SetDeinterlaceMode(DWORD) { return CAP_EC_SUCCESS; }

// Reports the stored member, which SetDeinterlaceMode leaves alone. A successful set is therefore
// not visible here.
LONG CCapDeviceK13::GetDeinterlaceMode(DWORD* pdwMode) {
  if (!pdwMode) return CAP_EC_INVALID_PARAM;
  *pdwMode = m_dwDeinterlaceMode;
  return CAP_EC_SUCCESS;
}

LONG CCapDeviceK13::GetDriverEmbeddedRate(DWORD dwInputKey, DWORD* pdwSamplingRate) {
  // The source check comes before the pointer check, so a null pointer on source 4 is answered as
  // unsupported. K20_MN inherits the same pair of sources, which leaves its second digital input,
  // source 5, unsupported as well.
  if (m_dwVideoSource != 3 && m_dwVideoSource != 7) return CAP_EC_UNSUPPORTED;
  if (!pdwSamplingRate) return CAP_EC_INVALID_PARAM;
  // The driver's answer goes to a local first, so the caller's variable keeps its old value when
  // the query fails.
  DWORD rate = 0;
  if (FAILED(GetDeviceAudioSamplingRate(dwInputKey, 0, &rate))) return CAP_EC_UNKNOWN_ERROR;
  *pdwSamplingRate = rate;
  return CAP_EC_SUCCESS;
}

LONG CCapDeviceK13::GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) {
  // Input key 2 serves K13 and, by inheritance, K20_MN; K20_M1 overrides this method to pass 3.
  return GetDriverEmbeddedRate(2, pdwSamplingRate);
}

LONG CCapDeviceK13::SetDeviceTimer(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) { return CAP_EC_UNSUPPORTED; }
LONG CCapDeviceK13::GetDeviceTimer(DeviceTimerInfo*) { return CAP_EC_UNSUPPORTED; }

// The rates form a range, not a list.
LONG CCapDeviceK13::GetVideoInputFrameRateSupported(DWORD*, DWORD*) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK13::SetVideoInputFrameRate(DWORD dwFrameRate) { return SetRangeVideoInputFrameRate(dwFrameRate); }

// Answers the rate held in m_dwFrameRate, not one measured on the input; until another is set that
// is the 6000 from InitCapabilityTable.
LONG CCapDeviceK13::GetVideoInputFrameRate(DWORD* pdwFrameRate) {
  if (!pdwFrameRate) return CAP_EC_INVALID_PARAM;
  *pdwFrameRate = m_dwFrameRate;
  return CAP_EC_SUCCESS;
}

// The sampling position on every source (the VGA form's checks with the
// current source as its own).
LONG CCapDeviceK13::SetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValue) {
  return SetVgaValue(m_dwVideoSource, VgaPositionKey(dwSamplingPosType), dwValue);
}

LONG CCapDeviceK13::GetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValueType, DWORD* pdwValue) {
  return GetVgaValue(m_dwVideoSource, VgaPositionKey(dwSamplingPosType), dwValueType, pdwValue);
}

LONG CCapDeviceK13::SetPhase(DWORD) { return CAP_EC_UNSUPPORTED; }
LONG CCapDeviceK13::GetPhase(DWORD, DWORD*) { return CAP_EC_UNSUPPORTED; }

// szLogClass decides more than logging: when it is null the last HRESULT itself is returned, so a
// success code other than S_OK can reach the caller, and when it is set any success becomes S_OK.
HRESULT CCapDeviceK13::RouteFamilyCrossbar(DWORD dwVideoSource, const FamilyInput* pInputs, size_t nInputs,
                                           std::initializer_list<DWORD> rgbAudioSources, const char16_t* szLogClass) {
  // This route also places the related audio pin, so it has to come before the RGB audio, which
  // replaces that part. With source 7 and audio source 0x10, the video stays on the digital input
  // and only the audio moves. The setting array is indexed only after Listed has accepted the
  // source.
  HRESULT hr = RouteCrossbarByPins(dwVideoSource, pInputs, nInputs, szLogClass);
  if (FAILED(hr)) return hr;
  // The RGB connector's analog audio with the digital video.
  if (Listed(dwVideoSource, rgbAudioSources) && m_CapSourceSetting[dwVideoSource].dwAudioSource == kRgbAudio &&
      FAILED(hr = RouteCrossbarAudioFrom(PhysConn_Video_RGB)))
    return hr;
  // K13 answers the last route's result, the K20 boards success.
  return szLogClass ? S_OK : hr;
}

HRESULT CCapDeviceK13::RouteCrossbar(DWORD dwVideoSource) {
  // Sources 3 and 7 name the same connector type, so they take the same route and differ only in
  // their settings. The last two values of a row are a fixed pin and its related pin, left at zero
  // where the connector type identifies the input.
  static const FamilyInput kInputs[] = {{3, PhysConn_Video_SerialDigital, 0, 0},
                                        {7, PhysConn_Video_SerialDigital, 0, 0},
                                        {4, PhysConn_Video_RGB, 0, 0}};
  return RouteFamilyCrossbar(dwVideoSource, kInputs, std::size(kInputs), {3, 7}, nullptr);
}

HRESULT CCapDeviceK13::ActualSetVideoResolution(CaptureDeviceSetting setting) {
  static const MediaTypeLog kLog = {u"[CCapDeviceK13] [SetCardMediaType]", u"[Actual Value]", TRUE};
  return ActualSetRangeVideoResolution(setting, FALSE, kLog);
}

BOOL CCapDeviceK13::GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) { return GetStoredCaptureVideoInfo(pSetting); }

LONG CCapDeviceK13::AnswerResolutionRange(DWORD dwVideoSource, std::initializer_list<DWORD> sources,
                                          ResolutionRangeInfo* pInfo) {
  // The caller must set dwVersion to 1 beforehand. A null pointer, another version or an unlisted
  // source all give the same error, and the structure is then left untouched.
  if (!pInfo || pInfo->dwVersion != 1 || !Listed(dwVideoSource, sources)) return CAP_EC_INVALID_PARAM;
  pInfo->bRange = 1;
  pInfo->dwWidthMin = 1;
  pInfo->dwWidthMax = 1920;
  pInfo->dwHeightMin = 1;
  pInfo->dwHeightMax = 1200;
  return CAP_EC_SUCCESS;
}

LONG CCapDeviceK13::AnswerFrameRateRange(DWORD dwVideoSource, std::initializer_list<DWORD> sources, DWORD dwMaxRate,
                                         FrameRateRangeInfo* pInfo) {
  if (!pInfo || pInfo->dwVersion != 1 || !Listed(dwVideoSource, sources)) return CAP_EC_INVALID_PARAM;
  pInfo->bRange = 1;
  // In hundredths again: 500 is 5 frames per second, and an upper bound of 8500 is 85.
  pInfo->dwFramerateMin = 500;
  pInfo->dwFramerateMax = dwMaxRate;
  return CAP_EC_SUCCESS;
}

LONG CCapDeviceK13::GetVideoResolutionRangeSupported(DWORD dwVideoSource, DWORD, ResolutionRangeInfo* pInfo) {
  return AnswerResolutionRange(dwVideoSource, {3, 4, 7}, pInfo);
}

LONG CCapDeviceK13::GetVideoInputFrameRateRangeSupported(DWORD dwVideoSource, DWORD, DWORD dwWidth, DWORD dwHeight,
                                                         FrameRateRangeInfo* pInfo) {
  // The product is taken on 32 bits, as the driver's bound is.
  const DWORD pixels = dwWidth * dwHeight;
  // The comparison is strict: 1280 x 1024 is 1310720 pixels and still gets 8500, while 1920 x 1080
  // is 2073600 and gets 6000.
  return AnswerFrameRateRange(dwVideoSource, {3, 4, 7}, pixels > kHighRatePixels ? 6000 : 8500, pInfo);
}

// ---- K20_MN -------------------------------------------------------------------

CCapDeviceK20_MN::CCapDeviceK20_MN(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK13(hWnd, dwDeviceIndex, dwCaptureType, 42) {}

void CCapDeviceK20_MN::InitCapabilityTable() {
  FillCapabilityTable(kK20MnSources, std::size(kK20MnSources), kK20MnRates, std::size(kK20MnRates));
  // This board starts on its second digital input, which has a row in kK20MnSources but in neither
  // of the other two tables.
  m_dwVideoSource = 5;
  m_dwFrameRate = 6000;
}

LONG CCapDeviceK20_MN::SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) {
  return SetScaledVideoProcAmp(dwProperty, dwValue, u"CCapDeviceK20_MN");
}

LONG CCapDeviceK20_MN::GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) {
  return GetScaledVideoProcAmp(dwProperty, pdwValue, u"CCapDeviceK20_MN");
}

// The digital inputs sit at fixed pins: 2 (related 6) and 3 (related 7).
HRESULT CCapDeviceK20_MN::RouteCrossbar(DWORD dwVideoSource) {
  static const FamilyInput kInputs[] = {{2, PhysConn_Video_YRYBY, 0, 0},
                                        {3, 0, 2, 6},
                                        {7, 0, 2, 6},
                                        {4, PhysConn_Video_RGB, 0, 0},
                                        {5, 0, 3, 7}};
  // Source 5 joins the sources that can take the RGB audio, in step with the table, where the
  // masks 0x18, 0x30 and 0x90 all contain 0x10.
  return RouteFamilyCrossbar(dwVideoSource, kInputs, std::size(kInputs), {3, 5, 7}, u"CCapDeviceK20_MN");
}

LONG CCapDeviceK20_MN::GetVideoResolutionRangeSupported(DWORD dwVideoSource, DWORD, ResolutionRangeInfo* pInfo) {
  return AnswerResolutionRange(dwVideoSource, {2, 3, 4, 5, 7}, pInfo);
}

LONG CCapDeviceK20_MN::GetVideoInputFrameRateRangeSupported(DWORD dwVideoSource, DWORD, DWORD, DWORD,
                                                            FrameRateRangeInfo* pInfo) {
  // The bound is 60 per second at any size, so width and height are ignored here, unlike in the
  // K13's answer.
  return AnswerFrameRateRange(dwVideoSource, {2, 3, 4, 5, 7}, 6000, pInfo);
}

// ---- K20_M1 -------------------------------------------------------------------

CCapDeviceK20_M1::CCapDeviceK20_M1(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK13(hWnd, dwDeviceIndex, dwCaptureType, 46) {}

void CCapDeviceK20_M1::InitCapabilityTable() {
  FillCapabilityTable(kK20M1Sources, std::size(kK20M1Sources), kK20M1Rates, std::size(kK20M1Rates));
  m_dwVideoSource = 3;
  m_dwFrameRate = 6000;
}

LONG CCapDeviceK20_M1::SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) {
  return SetScaledVideoProcAmp(dwProperty, dwValue, u"CCapDeviceK20_M1");
}

LONG CCapDeviceK20_M1::GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) {
  return GetScaledVideoProcAmp(dwProperty, pdwValue, u"CCapDeviceK20_M1");
}

LONG CCapDeviceK20_M1::GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) {
  // Only the input key differs from K13; the limit to sources 3 and 7 still applies through the
  // helper.
  return GetDriverEmbeddedRate(3, pdwSamplingRate);
}

// The HD signal information on every source, the analog ones included.
LONG CCapDeviceK20_M1::GetVideoInfo(VideoInfo* pVideoInfo) {
  if (!pVideoInfo) return CAP_EC_INVALID_PARAM;
  // The version decides which sources are answered: version 1 covers sources 2 to 4, version 2
  // everything but 6. Source 7 therefore needs version 2, and source 0 asked with version 1 is
  // unsupported.
  if (pVideoInfo->dwVersion == 1) {
    if (m_dwVideoSource < 2 || m_dwVideoSource > 4) return CAP_EC_UNSUPPORTED;
  } else if (pVideoInfo->dwVersion == 2) {
    if (m_dwVideoSource == 6) return CAP_EC_UNSUPPORTED;
  } else {
    return CAP_EC_INVALID_PARAM;
  }
  BOOL signal = FALSE;
  LONG result = GetSignalPresence(&signal);
  // A failed signal query is passed on as it is, before anything is written to the caller's
  // structure.
  if (result != CAP_EC_SUCCESS) return result;
  if (signal) return GetHDVideoInfoEx(m_dwVideoSource, pVideoInfo);
  // The version has to be saved because the reset below clears it with the rest. Without a signal
  // the caller gets success, cleared fields and its own version back.
  const DWORD version = pVideoInfo->dwVersion;
  *pVideoInfo = VideoInfo{};
  pVideoInfo->dwVersion = version;
  return CAP_EC_SUCCESS;
}

LONG CCapDeviceK20_M1::GetHDVideoInfoEx(DWORD dwVideoSource, VideoInfo* pVideoInfo) {
  return ReadHDVideoInfo(dwVideoSource, pVideoInfo, u"CCapDeviceK20_M1");
}

HRESULT CCapDeviceK20_M1::RouteCrossbar(DWORD dwVideoSource) {
  static const FamilyInput kInputs[] = {{0, PhysConn_Video_Composite, 0, 0},     {1, PhysConn_Video_SVideo, 0, 0},
                                        {2, PhysConn_Video_YRYBY, 0, 0},         {3, PhysConn_Video_SerialDigital, 0, 0},
                                        {7, PhysConn_Video_SerialDigital, 0, 0}, {4, PhysConn_Video_RGB, 0, 0}};
  return RouteFamilyCrossbar(dwVideoSource, kInputs, std::size(kInputs), {3, 7}, u"CCapDeviceK20_M1");
}

// The audio pin's own format of the chosen rate.
HRESULT CCapDeviceK20_M1::ActualSetAudioSampleRate() { return SetAudioCapabilityOfRate(); }

// Without this override the K13's answer would be inherited, giving sources 3, 4 and 7 a limit of
// 1920 x 1200, below the sizes this board takes.
LONG CCapDeviceK20_M1::GetVideoResolutionRangeSupported(DWORD, DWORD, ResolutionRangeInfo*) {
  return CAP_EC_UNSUPPORTED;
}

// Overridden for the same reason: the inherited answer would apply the K13's pixel limit and its
// rates.
LONG CCapDeviceK20_M1::GetVideoInputFrameRateRangeSupported(DWORD, DWORD, DWORD, DWORD, FrameRateRangeInfo*) {
  return CAP_EC_UNSUPPORTED;
}

}  // namespace VelkCapAPI

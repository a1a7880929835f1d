// CCapDeviceK06A (device type id 8), CCapDeviceK06B (9) and CCapDeviceK16B
// (25).
#include "cap_device_k06.h"
#include "cap_device_sources.h"

#include "cap_device_sd_procamp.h"

namespace VelkCapAPI {

namespace {

// Drives three analog SD cards that share one source table and one rate table but reach their
// picture size in two ways. For the K06A, ActualSetVideoResolution holds the capture pin at the
// full frame, and CreateDeviceGraph asks GetPreDownscaleSize whether the wanted size differs. If
// it does, a second processor is loaded, connected and configured, in that order, and its output
// pin is handed out in place of the capture pin. The K06B and K16B have no such stage and leave
// size, routing and colour scaling to the base class.
constexpr char16_t kPreDownscaleName[] = u"Velkora Video Processor for K06 Pre Downscale";
constexpr DWORD kPreDownscaleMode = 0x10000002;

// Composite with its line audio (0x1) and S-Video with its own (0x2), both
// standards, 48 kHz.
const CCaptureDeviceGraph::SourceCapability kSources[] = {
    {0, 1, 0, 0x1, 3, 1, 0, 0x1, 0x1, 4},
    {1, 1, 0, 0x2, 3, 1, 0, 0x2, 0x2, 4},
};
const CCaptureDeviceGraph::AudioRateMask kRates[] = {{0x1, 4}, {0x2, 4}};

// K06A: brightness, contrast, hue and saturation around the device's 138,
// 66, 129 and 61.
constexpr ProcAmpPieces kK06AControls[4] = {
    {69.0 / 64, 59.0 / 64, 0, 138, FALSE, 0, 64.0 / 69, 64.0 / 59},
    {33.0 / 64, 31.0 / 64, 0, 66, FALSE, 0, 64.0 / 33, 64.0 / 31},
    {129.0 / 128, 127.0 / 128, 0, 129, FALSE, 0, 128.0 / 129, 128.0 / 127},
    {61.0 / 128, 67.0 / 128, 0, 61, FALSE, 0, 128.0 / 61, 128.0 / 67},
};

// The resolution indexes of the K06 sources.
constexpr DWORD kK06Indexes[] = {0, 1, 2, 4, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

constexpr DWORD kFullWidth = 720;
// Any value but 1 counts as the 480-line standard, so a format still at -1 gives 480 too.
DWORD FullHeight(DWORD dwVideoFormat) { return dwVideoFormat == 1 ? 576 : 480; }

}  // namespace

// ---- K06A ---------------------------------------------------------------------

CCapDeviceK06A::CCapDeviceK06A(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCaptureDeviceGraph(hWnd, dwDeviceIndex, dwCaptureType) {
  m_dwResolutionTableIndex = 11;
  model_sources::ReplaceCardInfo(m_pCardInfo, 8);
}

CCapDeviceK06A::~CCapDeviceK06A() { m_spPreDownscaleProcessor.Release(); }

void CCapDeviceK06A::InitCapabilityTable() {
  FillCapabilityTable(kSources, sizeof kSources / sizeof kSources[0], kRates, sizeof kRates / sizeof kRates[0]);
  m_dwVideoSource = 0;
}

LONG CCapDeviceK06A::SetVideoSource(DWORD dwVideoSource) { return SetVideoSourceRoutingForm(dwVideoSource); }

HRESULT CCapDeviceK06A::RouteCrossbar(DWORD dwVideoSource) {
  static constexpr CrossbarInput kInputs[] = {{0, PhysConn_Video_Composite},
                                              {1, PhysConn_Video_SVideo},
                                              {2, PhysConn_Video_Composite},
                                              {3, PhysConn_Video_SVideo}};
  return RouteCrossbarByInputs(dwVideoSource, kInputs);
}

// Each row of kK06AControls holds two slopes that meet at the device mid-point, and later their
// inverses for reading back. With the application's middle at 128, brightness gives 128 x 69/64 =
// 138 and at the far end 138 + 128 x 59/64 = 256. A slope and its inverse must change together, or
// a value mapped back no longer matches the one mapped out.
LONG CCapDeviceK06A::SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) {
  return SendMappedProcAmp(m_dwRunMode, m_spVideoCapture, dwProperty, dwValue, kK06AControls, m_lStoredProcAmp);
}

LONG CCapDeviceK06A::GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) {
  if (!pdwValue) return CAP_EC_INVALID_PARAM;
  LONG device = 0;
  // A failed device read is returned as it is, even when a stored value exists.
  if (LONG result = ReadCardProcAmp(m_dwRunMode, m_spVideoCapture, dwProperty, &device)) return result;
  LONG& stored = m_lStoredProcAmp[dwProperty];
  // -1 marks a control with no stored value yet. The device's value is then mapped back once and
  // kept through the reference, so later reads repeat it without rounding again: 138 for
  // brightness becomes 138 x 64/69 = 128.
  if (stored == -1) stored = PiecesFromDevice(kK06AControls[dwProperty], device);
  *pdwValue = static_cast<DWORD>(stored);
  return CAP_EC_SUCCESS;
}

// Both inputs are analog with line audio, so there is no embedded stream whose rate could be read.
LONG CCapDeviceK06A::GetEmbeddedAudioSamplingRate(DWORD*) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK06A::SetDeviceTimer(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK06A::GetDeviceTimer(DeviceTimerInfo*) { return CAP_EC_UNSUPPORTED; }

// Answers by itself only for a custom size while m_CaptureSetting has no width; other calls, a
// null pSetting among them, go to the base class.
BOOL CCapDeviceK06A::GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) {
  CapVideoSourceSetting source = {};
  GetCapVideoSourceSetting(m_dwVideoSource, &source);
  if (!pSetting || !source.VideoResolution.bCustom || m_CaptureSetting.dwWidth != 0)
    return CCaptureDeviceGraph::GetCaptureVideoInfo(pSetting);
  // A custom size is the picture's size, whatever index came with it: the
  // pre-downscale processor makes it, at the rate the card has for it.
  DWORD format = static_cast<DWORD>(-1), inputRate = 0;
  // The results of these two calls are not looked at, so the preset values tell: a format still at
  // -1 means none is known.
  GetVideoFormat(&format);
  GetVideoInputFrameRate(&inputRate);
  if (format == static_cast<DWORD>(-1) || !m_pCardInfo) return FALSE;
  const VideoSize size(source.VideoResolution.dwWidth, source.VideoResolution.dwHeight);
  const int32_t rate =
      m_pCardInfo->GetActualFrameRate(static_cast<int32_t>(m_dwVideoSource), size, static_cast<int32_t>(inputRate));
  // The caller's setting is written only after this last check, so a FALSE from this path leaves
  // it untouched.
  if (rate < 0) return FALSE;
  pSetting->dwVideoFormat = format;
  pSetting->dwWidth = size.width;
  pSetting->dwHeight = size.height;
  pSetting->dwFramerate = static_cast<DWORD>(rate);
  return TRUE;
}

// The setting comes by value, so replacing its size does not reach the caller. A 352 x 288 request
// on standard 1 runs the pin at 720 x 576, and the processor makes the 352 x 288 from it.
HRESULT CCapDeviceK06A::ActualSetVideoResolution(CaptureDeviceSetting setting) {
  if (setting.dwVideoFormat != 0 && setting.dwVideoFormat != 1) return E_FAIL;
  setting.dwWidth = kFullWidth;
  setting.dwHeight = FullHeight(setting.dwVideoFormat);
  return CCaptureDeviceGraph::ActualSetVideoResolution(setting);
}

// Takes the standard from m_CaptureSetting, so the answer is only right once that setting has been
// filled for the graph being built.
BOOL CCapDeviceK06A::GetPreDownscaleSize(DWORD* pdwWidth, DWORD* pdwHeight) {
  CapVideoSourceSetting source = {};
  GetCapVideoSourceSetting(m_dwVideoSource, &source);
  DWORD width = 0, height = 0;
  if (source.VideoResolution.bCustom) {
    width = source.VideoResolution.dwWidth;
    height = source.VideoResolution.dwHeight;
  } else {
    DWORD index = 0;
    if (GetVideoResolution(&index) != CAP_EC_SUCCESS) index = 0;
    // An index outside kK06Indexes leaves the width at 0 and ends as the full frame, which needs
    // no processor.
    for (DWORD listed : kK06Indexes) {
      if (listed != index) continue;
      VideoSize size = GetVideoResolutionSize(static_cast<int32_t>(index));
      width = size.width;
      height = size.height;
    }
    // An index without a size here goes as the pin runs.
    if (!width) width = kFullWidth, height = FullHeight(m_CaptureSetting.dwVideoFormat);
  }
  *pdwWidth = width;
  *pdwHeight = height;
  // Only the pin's own frame needs no processor: 720 x 480 on the 50-Hz
  // standard is made from the 576 lines like any smaller size.
  return width != kFullWidth || height != FullHeight(m_CaptureSetting.dwVideoFormat);
}

HRESULT CCapDeviceK06A::LoadPreDownscaleProcessor() {
  if (!GraphBuilder()) return E_POINTER;
  m_spPreDownscaleProcessor.Release();
  HRESULT hr = m_spPreDownscaleProcessor.CoCreateInstance(CLSID_VelkVideoProcessor, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) return hr;
  hr = GraphBuilder()->AddFilter(m_spPreDownscaleProcessor, kPreDownscaleName);
  // AddFilter can succeed with a code other than S_OK, such as VFW_S_DUPLICATE_NAME; callers see
  // plain S_OK.
  return FAILED(hr) ? hr : S_OK;
}

// Both structures are fetched, changed and sent back, so the fields not named here keep the
// processor's own values.
HRESULT CCapDeviceK06A::ConfigurePreDownscale() {
  if (!m_spPreDownscaleProcessor) return E_POINTER;
  CComPtr<IVelkDownscale> downscale;
  HRESULT hr = m_spPreDownscaleProcessor.QueryInterface(&downscale);
  if (FAILED(hr)) return hr;
  VLQ_VIDEOPROC_DOWNSCALE_INFO info = {};
  if (FAILED(hr = downscale->GetDownscale(&info))) return hr;
  // The return value is not needed here, as CreateDeviceGraph has already acted on it; only the
  // size counts.
  GetPreDownscaleSize(&info.dwOutputWidth, &info.dwOutputHeight);
  // The aspect is given outright because the pixel counts do not show it: 720 x 480 is 3:2 and 720
  // x 576 is 5:4, yet both are 4:3 pictures.
  info.dwAspectX = 4;
  info.dwAspectY = 3;
  if (FAILED(hr = downscale->SetDownscale(info))) return hr;
  VLQ_VIDEOPROC_DOWNSCALE_MODE mode = {};
  if (FAILED(hr = downscale->GetDownscaleMode(&mode))) return hr;
  mode.dwMode = kPreDownscaleMode;
  return downscale->SetDownscaleMode(mode);
}

HRESULT CCapDeviceK06A::CreateDeviceGraph(IPin** ppVideoPin, IPin** ppAudioPin, BOOL* pbOutsideAudio) {
  HRESULT hr = CCaptureDeviceGraph::CreateDeviceGraph(ppVideoPin, ppAudioPin, pbOutsideAudio);
  if (FAILED(hr)) return hr;
  if (!*ppVideoPin) return E_POINTER;
  DWORD width = 0, height = 0;
  if (!GetPreDownscaleSize(&width, &height)) return hr;
  // The preview branch starts at the processor's output.
  CComPtr<IPin> capturePin;
  // Attach takes over the caller's reference without adding one, and the out pointer is then
  // cleared. If a later step fails, capturePin releases the pin and the caller is left with null,
  // not with a pin it no longer owns.
  capturePin.Attach(*ppVideoPin);
  *ppVideoPin = nullptr;
  if (FAILED(hr = LoadPreDownscaleProcessor())) return hr;
  if (FAILED(hr = ConnectPinToFilter(capturePin, m_spPreDownscaleProcessor))) return hr;
  if (FAILED(hr = ConfigurePreDownscale())) return hr;
  if (FAILED(GetPin(m_spPreDownscaleProcessor, PINDIR_OUTPUT, 0, ppVideoPin)) || !*ppVideoPin) return E_POINTER;
  return S_OK;
}

// Once this has run, ConfigurePreDownscale answers E_POINTER until LoadPreDownscaleProcessor
// creates a new processor.
void CCapDeviceK06A::ReleaseExtraFilter() {
  if (m_spAudioCaptureFilter) m_spAudioCaptureFilter.Release();
  if (m_spPreDownscaleProcessor) m_spPreDownscaleProcessor.Release();
}

// ---- K06B and K16B ------------------------------------------------------------

CCapDeviceK06B::CCapDeviceK06B(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCaptureDeviceGraph(hWnd, dwDeviceIndex, dwCaptureType) {
  m_dwResolutionTableIndex = 11;
  model_sources::ReplaceCardInfo(m_pCardInfo, 9);
}

void CCapDeviceK06B::InitCapabilityTable() {
  FillCapabilityTable(kSources, sizeof kSources / sizeof kSources[0], kRates, sizeof kRates / sizeof kRates[0]);
  m_dwVideoSource = 0;
}

LONG CCapDeviceK06B::SetVideoSource(DWORD dwVideoSource) { return SetVideoSourceRoutingForm(dwVideoSource); }

LONG CCapDeviceK06B::SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) {
  // The K16B inherits this method and GetVideoProcAmp, so its calls carry the K06B's name as well.
  return SetScaledVideoProcAmp(dwProperty, dwValue, u"CCapDeviceK06B");
}

LONG CCapDeviceK06B::GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) {
  return GetScaledVideoProcAmp(dwProperty, pdwValue, u"CCapDeviceK06B");
}

LONG CCapDeviceK06B::GetEmbeddedAudioSamplingRate(DWORD*) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK06B::SetDeviceTimer(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK06B::GetDeviceTimer(DeviceTimerInfo*) { return CAP_EC_UNSUPPORTED; }

BOOL CCapDeviceK06B::GetSDVideoInfo(VideoInfo* pVideoInfo) { return GetDecoderSDVideoInfo(pVideoInfo); }

CCapDeviceK16B::CCapDeviceK16B(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK06B(hWnd, dwDeviceIndex, dwCaptureType) {
  // The K06B constructor has already installed card information 9; this replaces it, while
  // resolution row 11 stays.
  model_sources::ReplaceCardInfo(m_pCardInfo, 25);
}

}  // namespace VelkCapAPI

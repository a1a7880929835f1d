// The capture setting: what StartStreaming applies to the capture pin
// (size, video standard, frame rate), the resolution support table the
// base class checks indexes against, and the start checks of the clipping
// rectangle and the downscale mode.
#include <atlbase.h>

#include <array>
#include <utility>

#include "cap_log_file.h"
#include "capture_device_graph.h"

namespace VelkCapAPI {

namespace {

// Works out which size, video standard and rate the capture should use, and applies them to the
// capture pin. GetCaptureVideoInfo is the centre: it takes an explicit setting first, then the
// stored choices, then the detected signal, and the small getters and the clipping check rest on
// its answer. The signal path also asks the support table, which is indexed by card row, video
// source and resolution index. ActualSetCaptureDevice then sets the standard before the size. The
// start checks only judge values and change nothing on the device.
constexpr int kTableRows = 16;
// The support table has one column for each entry of the size table, so an index that passes the
// check on one is in range for the other.
constexpr int kTableIndexes = static_cast<int>(kVideoResolutionSizeTableCount);

// Table values: 0 unsupported, 1 supported, 2 not with PAL, 3 not with
// NTSC (2 and 3 read as such on sources 0 and 1 only).
enum : uint8_t { NO = 0, YES = 1, NTSC_ONLY = 2, PAL_ONLY = 3 };

// A run of resolution indexes sharing one table value; first and last are both included.
struct Span {
  uint8_t first, last, value;
};
// The spans of one card row for every source whose bit is set: 0x03 means sources 0 and 1, 0x18
// means sources 3 and 4. An initializer_list only refers to its elements, so an entry must not
// outlive the lists it was built from.
struct RowEntry {
  uint8_t row;
  uint8_t sourceMask;  // bit per video source
  std::initializer_list<Span> spans;
};

using SupportTable = std::array<std::array<std::array<uint8_t, kTableIndexes>, kVideoSources>, kTableRows>;

constexpr Span S(uint8_t i, uint8_t v = YES) { return {i, i, v}; }
constexpr Span R(uint8_t a, uint8_t b) { return {a, b, YES}; }

// Expands the compact entries into a flat table. The table starts zeroed, so each combination that
// is not listed reads as NO.
SupportTable BuildSupportTable() {
  SupportTable t{};
  const std::initializer_list<Span> sd = {S(0), S(1, PAL_ONLY), S(2), S(4, PAL_ONLY)};
  const std::initializer_list<Span> rgb = {R(0, 7), S(44)};
  const std::initializer_list<Span> hdK08 = {R(0, 19), S(35), S(36), R(44, 55)};
  const std::initializer_list<Span> sdScaled = {S(0), S(1, PAL_ONLY), S(2), S(4, PAL_ONLY), R(20, 25), S(26, PAL_ONLY),
                                                R(27, 30)};
  const RowEntry entries[] = {
      {0, 0x03, sd},
      {0, 0x04, rgb},
      {0, 0x08, {R(0, 12), S(16), S(17), R(44, 49), S(51)}},
      {1, 0x03, sd},
      {1, 0x04, rgb},
      {1, 0x08, hdK08},
      {2, 0x18, {S(0), S(2), S(4), R(6, 11), S(13), S(14), R(16, 19), R(44, 48), R(50, 53)}},
      {3, 0x03, {S(2, NTSC_ONLY), S(4, PAL_ONLY)}},
      {3, 0x04, {S(2), S(4), S(6), S(7), S(44)}},
      {4, 0x03, {S(0), S(1, PAL_ONLY), S(2), S(4, PAL_ONLY), R(20, 30)}},
      {5, 0x03, {S(0), S(1, PAL_ONLY), S(2), S(4, PAL_ONLY), R(20, 25), S(26, PAL_ONLY), R(27, 30), S(31, NTSC_ONLY),
                 S(32), S(33), S(34, PAL_ONLY)}},
      {6, 0x03, sd},
      {6, 0x04, rgb},
      {6, 0x08, hdK08},
      {7, 0x01, {S(0), S(2, NTSC_ONLY), S(4, PAL_ONLY), S(20, NTSC_ONLY), S(24, NTSC_ONLY), S(37, NTSC_ONLY),
                 S(38, PAL_ONLY), S(39, NTSC_ONLY), S(40, PAL_ONLY)}},
      {8, 0x08, {S(0), R(2, 11), S(13), S(14), S(16), S(17), S(19), R(44, 48), S(50), S(51), S(53)}},
      {8, 0x10, {S(0), R(6, 11), S(14), S(16), S(17), R(44, 48), S(51)}},
      {9, 0x20, {S(2), S(4), S(6), S(7), S(14), S(15), S(44)}},
      {10, 0x01, {S(41, PAL_ONLY), S(42, PAL_ONLY), S(43, PAL_ONLY)}},
      {11, 0x03, sdScaled},
      {12, 0x20, {S(2), S(4), S(7), S(44)}},
      {13, 0x04, {S(2), S(4), S(7), S(44)}},
      {13, 0x08, {S(0), S(2), S(4), S(7), R(44, 48), R(50, 53)}},
      {14, 0x03, {S(0), S(2), S(4, PAL_ONLY)}},
      {14, 0x04, {S(0), S(2), S(4), S(7), S(44)}},
      {14, 0x08, {S(0), S(2), S(4), S(7), R(44, 48), R(50, 53)}},
      {15, 0x20, {S(2), S(4), S(7), S(44)}},
  };
  // For row 2 with mask 0x18, the span R(6, 11) fills indexes 6 to 11 in both t[2][3] and t[2][4].
  // The subscripts are not checked, so a new entry must keep its row below kTableRows and its
  // spans below kTableIndexes.
  for (const RowEntry& e : entries)
    for (int source = 0; source < kVideoSources; ++source)
      if (e.sourceMask & (1u << source))
        for (const Span& s : e.spans)
          for (int i = s.first; i <= s.last; ++i) t[e.row][source][i] = s.value;
  return t;
}

// The table is built on the first call and shared by all later ones; nothing writes to it
// afterwards.
const SupportTable& Table() {
  static const SupportTable table = BuildSupportTable();
  return table;
}

// The size of a stored resolution index in the capture-setting table; 0 x 0
// for an index past it.
VideoSize SettingTableSize(DWORD index) {
  return index < kVideoResolutionSizeTableCount ? s_VideoResolutionSizeTable[index] : VideoSize{};
}

// Positions outside the table read as NO. That covers the value -1 used for "none chosen", which
// is the largest DWORD.
uint8_t ResolutionSupportValue(DWORD row, DWORD source, DWORD index) {
  if (row >= kTableRows || source >= kVideoSources || index >= static_cast<DWORD>(kTableIndexes)) return NO;
  return Table()[row][source][index];
}

// The video standard matters on sources 0 and 1 only; on the others any value but NO passes.
// Format 1 is PAL and 0 is NTSC, so a PAL_ONLY index is refused with 0 and accepted with 1. An
// unknown format of -1 matches neither test and is accepted.
BOOL SupportedWithFormat(uint8_t value, DWORD source, DWORD format) {
  if (source > 1) return value != NO;
  if (value == NO) return FALSE;
  if (value == NTSC_ONLY && format == 1) return FALSE;
  if (value == PAL_ONLY && format == 0) return FALSE;
  return TRUE;
}

}  // namespace

// ---- resolution support ---------------------------------------------------

BOOL CCaptureDeviceGraph::HasResolutionTableEntry(DWORD dwVideoResolution) const {
  // Looks at the table alone and ignores the video standard, so a PAL_ONLY or NTSC_ONLY index
  // counts as present under either one.
  return ResolutionSupportValue(m_dwResolutionTableIndex, m_dwVideoSource, dwVideoResolution) != NO;
}

// An index of -1 is refused here, unlike in IsVideoResolutionSupportedEx. If GetVideoFormat leaves
// the format at -1, indexes tied to one standard pass.
BOOL CCaptureDeviceGraph::IsVideoResolutionSupported(DWORD dwVideoResolution) {
  if (dwVideoResolution >= static_cast<DWORD>(kTableIndexes)) return FALSE;
  uint8_t value = ResolutionSupportValue(m_dwResolutionTableIndex, m_dwVideoSource, dwVideoResolution);
  DWORD format = static_cast<DWORD>(-1);
  if (m_dwVideoSource <= 1) GetVideoFormat(&format);
  return SupportedWithFormat(value, m_dwVideoSource, format);
}

BOOL CCaptureDeviceGraph::IsVideoResolutionSupportedEx(DWORD dwVideoResolution, VideoInfo info) {
  // No chosen resolution means the signal's own size will be used, so there is no index to refuse.
  if (dwVideoResolution == static_cast<DWORD>(-1)) return TRUE;
  if (dwVideoResolution >= static_cast<DWORD>(kTableIndexes)) return FALSE;
  uint8_t value = ResolutionSupportValue(m_dwResolutionTableIndex, m_dwVideoSource, dwVideoResolution);
  DWORD format = static_cast<DWORD>(-1);
  if (m_dwVideoSource <= 1) {
    GetVideoFormat(&format);
    // Without a stored standard, the signal's standard decides. If the signal has no size either,
    // 0 is assumed, which refuses PAL_ONLY indexes.
    if (format == static_cast<DWORD>(-1)) format = info.dwWidth && info.dwHeight ? info.dwFormat : 0;
  }
  return SupportedWithFormat(value, m_dwVideoSource, format);
}

BOOL CCaptureDeviceGraph::IsCurrentResolutionSupported(VideoInfo info) {
  DWORD index = static_cast<DWORD>(-1);
  GetVideoResolution(&index);
  return IsVideoResolutionSupportedEx(index, info);
}

// ---- the capture setting --------------------------------------------------

BOOL CCaptureDeviceGraph::GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) {
  // pSetting may be partly filled when this returns FALSE, so callers must use it only after TRUE.
  if (!pSetting) return FALSE;
  // A nonzero width marks an explicit setting as present; it overrides the stored choices and the
  // signal.
  if (m_CaptureSetting.dwWidth != 0) {
    *pSetting = m_CaptureSetting;
    return TRUE;
  }
  const DWORD kNone = static_cast<DWORD>(-1);
  DWORD format = kNone, index = kNone;
  GetVideoFormat(&format);
  GetVideoResolution(&index);
  // The stored choices decide alone only if both standard and resolution are set. This branch does
  // not write bSignalDetected or bScaled, so they keep the caller's values.
  if (format != kNone && index != kNone) {
    DWORD inputRate = 0;
    GetVideoInputFrameRate(&inputRate);
    VideoSize table = SettingTableSize(index);
    pSetting->dwVideoFormat = format;
    pSetting->dwWidth = table.width;
    pSetting->dwHeight = table.height;
    if (!m_pCardInfo) return FALSE;
    // The rate stays signed until the check below, since a negative result means there is none.
    // After the cast to DWORD it would look like a huge valid rate.
    int32_t rate = m_pCardInfo->GetActualFrameRate(static_cast<int32_t>(m_dwVideoSource),
                                                   GetVideoResolutionSize(static_cast<int32_t>(index)),
                                                   static_cast<int32_t>(inputRate));
    pSetting->dwFramerate = static_cast<DWORD>(rate);
    // An index past the capture-setting table, or a rate the card does not
    // know, gives no setting.
    if (!table.width || !table.height || rate < 0) return FALSE;
    return TRUE;
  }

  VideoInfo signal = {};
  signal.dwVersion = 2;
  if (GetVideoInfo(&signal) != CAP_EC_SUCCESS) return FALSE;
  // The chosen index is tested against the signal before either is used; with no index chosen this
  // passes.
  if (!IsCurrentResolutionSupported(signal)) return FALSE;
  GetVideoFormat(&format);
  GetVideoResolution(&index);
  if (signal.dwWidth && signal.dwHeight) {
    pSetting->bSignalDetected = 1;
    pSetting->dwFramerate = signal.dwFramerate;
    // With no resolution chosen, the signal's size is captured unscaled.
    if (index == kNone) {
      pSetting->bScaled = 0;
      pSetting->dwWidth = signal.dwWidth;
      pSetting->dwHeight = signal.dwHeight;
    } else {
      VideoSize table = SettingTableSize(index);
      if (!table.width || !table.height) return FALSE;
      pSetting->dwWidth = table.width;
      pSetting->dwHeight = table.height;
      // Only an exact match of both dimensions counts as unscaled: a 1920 x 1080 signal with a
      // chosen 1280 x 720 gives 1.
      pSetting->bScaled = signal.dwWidth == table.width && signal.dwHeight == table.height ? 0 : 1;
    }
    pSetting->dwVideoFormat = format == kNone ? signal.dwFormat : format;
  } else {
    pSetting->bSignalDetected = 0;
    pSetting->bScaled = 0;
    // A rate of 0 stands for unknown; ActualSetVideoResolution then keeps the pin's present frame
    // interval.
    pSetting->dwFramerate = 0;
    // With neither a signal nor a chosen resolution, the size falls back to 640 x 480.
    VideoSize table = index == kNone ? VideoSize{640, 480} : SettingTableSize(index);
    if (!table.width || !table.height) return FALSE;
    pSetting->dwWidth = table.width;
    pSetting->dwHeight = table.height;
    pSetting->dwVideoFormat = format == kNone ? 0 : format;
  }
  return TRUE;
}

// The setting is worked out anew on each call, so the answer can change with the signal. The
// output pointer may be null, which leaves a plain test for whether a setting exists.
HRESULT CCaptureDeviceGraph::GetCaptureSettingFrameRate(DWORD* pdwFrameRate) {
  CaptureDeviceSetting setting = {};
  if (!GetCaptureVideoInfo(&setting)) return E_FAIL;
  if (pdwFrameRate) *pdwFrameRate = setting.dwFramerate;
  return S_OK;
}

HRESULT CCaptureDeviceGraph::GetCaptureSettingSize(DWORD* pdwWidth, DWORD* pdwHeight) {
  CaptureDeviceSetting setting = {};
  if (!GetCaptureVideoInfo(&setting)) return E_FAIL;
  if (pdwWidth) *pdwWidth = setting.dwWidth;
  if (pdwHeight) *pdwHeight = setting.dwHeight;
  return S_OK;
}

HRESULT CCaptureDeviceGraph::GetCaptureSettingVideoFormat(DWORD* pdwVideoFormat) {
  CaptureDeviceSetting setting = {};
  if (!GetCaptureVideoInfo(&setting)) return E_FAIL;
  if (pdwVideoFormat) *pdwVideoFormat = setting.dwVideoFormat;
  return S_OK;
}

HRESULT CCaptureDeviceGraph::ActualSetCaptureDevice(CaptureDeviceSetting setting) {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [ActualSetCaptureDevice] [ENTER]");
  // The standard goes first; if it is refused, the pin's size and rate are not touched.
  HRESULT hr = ActualSetVideoFormat(setting.dwVideoFormat);
  if (FAILED(hr)) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [ActualSetCaptureDevice] [CALL] ActualSetVideoFormat is Failed");
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [ActualSetCaptureDevice] [EXIT] hr=0x%x", unsigned(hr));
    return hr;
  }
  hr = ActualSetVideoResolution(setting);
  if (FAILED(hr)) {
    WriteLog(LOG_LEVEL_WARN,
             u"[WARN] [CCaptureDeviceGraph] [ActualSetCaptureDevice] [CALL] ActualSetVideoResolution is Failed");
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [ActualSetCaptureDevice] [EXIT] hr=0x%x", unsigned(hr));
    return hr;
  }
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [ActualSetCaptureDevice] [EXIT] S_OK");
  return S_OK;
}

// Takes the pin's current type, changes its size and interval, and sets it again, so the other
// fields keep what the pin reported.
HRESULT CCaptureDeviceGraph::ActualSetVideoResolution(CaptureDeviceSetting setting) {
  static const WCHAR kFrame[] = u"[CCaptureDeviceGraph] [ActualSetVideoResolution]";
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] %s [ENTER] ", kFrame);
  // 29.97 and 59.94 are applied as 30 and 60.
  DWORD rate = setting.dwFramerate == 2997 ? 3000 : setting.dwFramerate == 5994 ? 6000 : setting.dwFramerate;
  // Logs the failed step and hands the code back so that callers can return it directly. It frees
  // nothing: a media type still held must be released before the call.
  auto fail = [&](const WCHAR* step, HRESULT hr) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] %s [CALL] %s is Failed", kFrame, step);
    WriteLog(LOG_LEVEL_WARN, u"[WARN] %s [EXIT] hr=0x%x", kFrame, unsigned(hr));
    return hr;
  };
  if (!m_spCaptureGraphBuilder) return fail(u"FindInterface", E_POINTER);
  CComPtr<IAMStreamConfig> config;
  HRESULT hr = m_spCaptureGraphBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, m_spVideoCapture,
                                                      IID_IAMStreamConfig, reinterpret_cast<void**>(&config));
  if (FAILED(hr) || !config) return fail(u"FindInterface", FAILED(hr) ? hr : E_NOINTERFACE);
  AM_MEDIA_TYPE* mt = nullptr;
  hr = config->GetFormat(&mt);
  if (FAILED(hr) || !mt) return fail(u"GetFormat", FAILED(hr) ? hr : E_FAIL);
  // The format block is cast to VIDEOINFOHEADER below, so its type, presence and size have to be
  // established first.
  if (mt->formattype != FORMAT_VideoInfo || !mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER)) {
    FreeMediaType(mt);
    return fail(u"GetFormat", E_FAIL);
  }
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
  vih->bmiHeader.biWidth = static_cast<LONG>(setting.dwWidth);
  vih->bmiHeader.biHeight = static_cast<LONG>(setting.dwHeight);
  // Hundredths of a frame per second become 100 ns units: 6000 gives 166666. A zero rate skips the
  // division and keeps the interval.
  if (rate) vih->AvgTimePerFrame = static_cast<REFERENCE_TIME>(1000000000.0 / rate);
  // The rounded rate is kept, not the one in the setting, and it is stored before SetFormat can
  // fail.
  m_dwFixFrameRate = rate;
  hr = config->SetFormat(mt);
  FreeMediaType(mt);
  if (FAILED(hr)) return fail(u"SetFormat", hr);
  mt = nullptr;
  // Reading the type back shows in the log what the pin really took. The result of this call is
  // also what the method returns.
  hr = config->GetFormat(&mt);
  if (SUCCEEDED(hr) && mt) {
    if (mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
      auto* now = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] %s [Value] Width = %d", kFrame, now->bmiHeader.biWidth);
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] %s [Value] Height = %d", kFrame, now->bmiHeader.biHeight);
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] %s [Value] AvgTimePerFrame = %ld", kFrame,
               static_cast<long>(now->AvgTimePerFrame));
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] %s [Value] biBitCount = %d", kFrame, now->bmiHeader.biBitCount);
    }
    FreeMediaType(mt);
  }
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] %s [EXIT] hr=0x%x", kFrame, unsigned(hr));
  return hr;
}

// ---- start checks ---------------------------------------------------------

BOOL CCaptureDeviceGraph::IsValidClippingRect(RECT rc) {
  // Four zeros stand for no clipping and pass without a look at the capture size.
  if (!rc.left && !rc.top && !rc.right && !rc.bottom) return TRUE;
  if (rc.left < 0 || rc.top < 0 || rc.right < 0 || rc.bottom < 0) return FALSE;
  // Right and bottom are the last pixels inside the rectangle, hence the + 1: left 0 and right 639
  // make a width of 640, a multiple of 16 as required below.
  LONG width = rc.right - rc.left + 1, height = rc.bottom - rc.top + 1;
  if (width <= 0 || height <= 0 || width % 16 || height % 16) return FALSE;
  DWORD captureWidth = 0, captureHeight = 0;
  if (FAILED(GetCaptureSettingSize(&captureWidth, &captureHeight))) return FALSE;
  if (!captureWidth || !captureHeight) return FALSE;
  // The largest valid edge is one below the size: a capture width of 640 allows a right edge of up
  // to 639. Negative edges were refused above, so the casts to unsigned keep their values.
  return static_cast<DWORD>(rc.left) <= captureWidth - 1 && static_cast<DWORD>(rc.right) <= captureWidth - 1 &&
         static_cast<DWORD>(rc.top) <= captureHeight - 1 && static_cast<DWORD>(rc.bottom) <= captureHeight - 1;
}

BOOL CCaptureDeviceGraph::IsValidDownscaleMode(DWORD dwMode, DWORD dwWidth, DWORD dwHeight) {
  // The reference: the video branch's clipped and turned size (0 x 0 when
  // the capture setting is unreadable).
  DWORD w = 0, h = 0;
  // The result is not tested, because a failure is meant to leave 0 x 0. Modes 1 to 3 then fail,
  // and mode 5 accepts only a 0 x 0 target.
  GetRotatedVideoSize(&w, &h);
  switch (dwMode) {
    case 5:
      // Mode 5 carries its own target size, which may equal the reference but not exceed it. The
      // other modes ignore dwWidth and dwHeight.
      return dwWidth <= w && dwHeight <= h;
    case 1:
      return h >= 256;
    case 2:
      return w >= 256;
    case 3:
      return w >= 256 && h >= 256;
    default:
      return TRUE;
  }
}

}  // namespace VelkCapAPI

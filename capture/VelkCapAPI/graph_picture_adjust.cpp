// Picture adjustments on the preview's filters: the source clipping kept for
// the next start, mirror, enhance and pause on the running processor, the
// colour-control filter's software proc-amp and the colour-adjustment
// record that picks between it and the card's proc-amp.
#include <atlbase.h>
#include <propsys.h>
#include <wmcodecdsp.h>

#include "cap_log_file.h"
#include "capture_device_graph.h"
#include "velk_codec_control.h"
#include "velk_videoproc.h"

namespace VelkCapAPI {

namespace {

// The colour-control filter's range.
constexpr LONG kSoftMin = -127;
constexpr LONG kSoftMax = 127;
constexpr LONG kSoftDefault = 0;
constexpr LONG kSoftStep = 1;
constexpr LONG kSoftCaps = 0;

// Indexed by dwProperty, in the same order as kNames in PropertyName. The two arrays have to
// change together, or the log would name one property while another is set.
const PROPERTYKEY* const kSoftKeys[] = {&PKEY_ColorControl_Brightness, &PKEY_ColorControl_Contrast,
                                        &PKEY_ColorControl_Hue, &PKEY_ColorControl_Saturation};

// Only top and bottom are compared, so the all-zero rectangle means that no clipping is set. The
// corners are inclusive elsewhere in this class, so equal edges can't be used to ask for a single
// line.
bool IsEmptyRect(const RECT& rc) { return rc.top == rc.bottom; }

void LogSoftRange(const char16_t* op) {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [%s] lMin = %d", op, kSoftMin);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [%s] lMax = %d", op, kSoftMax);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [%s] lDefault = %d", op, kSoftDefault);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [%s] lSteppingDelta = %d", op, kSoftStep);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [%s] lCapsFlags = %d", op, kSoftCaps);
}

// 0..255 onto the filter's -127..127 (0, 128 and 255 give -127, 0, 127).
LONG ToSoftValue(DWORD dwValue) { return static_cast<LONG>(dwValue * (255.0 / 256.0) - 127.0); }

// The inverse: the largest value that maps to a negative filter value, the
// smallest that maps to zero or a positive one, so that 0, 128 and 255
// read back as set (127 and 128 both give 0 and read back as 128).
DWORD FromSoftValue(LONG lSoft) {
  // Clamping first keeps the result within 0..255 even if the filter hands back a value outside
  // its range.
  if (lSoft < kSoftMin) lSoft = kSoftMin;
  if (lSoft > kSoftMax) lSoft = kSoftMax;
  // Shifting by 127 makes the value non-negative, so the divisions below round down for negative
  // filter values and up for the others. For -1 this is 126 * 256 = 32256, and 32256 / 255 gives
  // 126; for 0 it is 32512, and (32512 + 254) / 255 gives 128.
  const LONG scaled = (lSoft - kSoftMin) * 256;
  return static_cast<DWORD>(lSoft < 0 ? scaled / 255 : (scaled + 254) / 255);
}

const char16_t* PropertyName(DWORD dwProperty) {
  static const char16_t* const kNames[] = {u"VIDEOPROCAMPPROPERTY_BRIGHTNESS", u"VIDEOPROCAMPPROPERTY_CONTRAST",
                                           u"VIDEOPROCAMPPROPERTY_HUE", u"VIDEOPROCAMPPROPERTY_SATURATION"};
  // Null marks an unknown property, and CheckColorAdjustment relies on that to refuse the record
  // before a setter or getter sees it.
  return dwProperty < 4 ? kNames[dwProperty] : nullptr;
}

}  // namespace

// ---- processor codes ---------------------------------------------------------

int32_t CCaptureDeviceGraph::GetOrientationCode(DWORD dwMirrorMode, DWORD dwRotateMode) {
  // Rows by mirror mode; columns rotate 1, rotate 2, any other.
  static const int32_t kCodes[4][3] = {{4, 7, 0}, {5, 6, 1}, {6, 5, 2}, {7, 4, 3}};
  // Mirror and rotation share one processor code, so both are looked up together: mirror 2 with
  // rotate 1 gives 6, mirror 2 without rotation gives 2. A mirror mode above 3 falls back to the
  // unmirrored row.
  const int column = dwRotateMode == 1 ? 0 : dwRotateMode == 2 ? 1 : 2;
  return kCodes[dwMirrorMode <= 3 ? dwMirrorMode : 0][column];
}

VLQ_VIDEOPROC_ENHANCE_INFO CCaptureDeviceGraph::GetEnhanceRecord(DWORD dwEnhanceMode) {
  // Modes 1 to 3 become levels 0 to 2 in the last field, so mode 3 gives {1, 1, 0, 2}. Any other
  // mode yields the all-zero record, which callers still send.
  if (dwEnhanceMode >= 1 && dwEnhanceMode <= 3) return {1, 1, 0, dwEnhanceMode - 1};
  return {0, 0, 0, 0};
}

// The one path for orientation, enhance, black rectangle and keep-times records. pRecord has to
// point to the type that belongs to lParam, because the void pointer hides a mismatch from the
// compiler.
HRESULT CCaptureDeviceGraph::SendProcessorParameter(int32_t lParam, void* pRecord) {
  if (!m_spProcessorControl) return E_POINTER;
  const int32_t r = m_spProcessorControl->SetParameter(lParam, pRecord);
  // The processor reports success as exactly 0. A positive code would pass a FAILED() test, so it
  // is turned into E_FAIL, while negative codes go through unchanged.
  return r == 0 ? S_OK : (r < 0 ? static_cast<HRESULT>(r) : E_FAIL);
}

// ---- clipping ----------------------------------------------------------------

LONG CCaptureDeviceGraph::SetVideoClippingRect(RECT rc) {
  // Clipping is only stored here; CreateVideoProcessorGraph applies it while building the graph. A
  // change during a run would leave the stored rectangle out of step with the processor.
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  // StartStreaming runs the same check again, since the capture size may be different by the time
  // the preview starts.
  if (!IsValidClippingRect(rc)) return CAP_EC_INVALID_PARAM;
  m_rcClippingRect = rc;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetVideoClippingRect(RECT* prc) {
  if (!prc) return CAP_EC_INVALID_PARAM;
  // Without stored clipping the whole frame is reported with inclusive corners, so 1920x1080 reads
  // back as {0, 0, 1919, 1079}.
  if (!IsEmptyRect(m_rcClippingRect)) {
    *prc = m_rcClippingRect;
    return CAP_EC_SUCCESS;
  }
  DWORD width = 0, height = 0;
  if (FAILED(GetCaptureSettingSize(&width, &height))) return CAP_EC_UNKNOWN_ERROR;
  *prc = {0, 0, static_cast<LONG>(width) - 1, static_cast<LONG>(height) - 1};
  return CAP_EC_SUCCESS;
}

// ---- mirror, enhance, pause --------------------------------------------------

LONG CCaptureDeviceGraph::SetVideoMirrorMode(DWORD dwMode) {
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spProcessorControl) return CAP_EC_UNKNOWN_ERROR;
  // The orientation table knows modes 0 to 3 only.
  if (dwMode > 3) return CAP_EC_INVALID_PARAM;
  // The current rotation goes into the code as well, because sending the mirror mode alone would
  // undo a rotation already in force.
  int32_t code = GetOrientationCode(dwMode, m_dwVideoRotateMode);
  if (FAILED(SendProcessorParameter(VLQ_VIDEOPROC_PARAM_ORIENTATION, &code))) return CAP_EC_UNKNOWN_ERROR;
  // Stored only after the processor took the code, so the getter reports what is in force.
  // LoadVideoProcessorSteps reads this member to restore the mirror on the next start.
  m_dwVideoMirrorMode = dwMode;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetVideoMirrorMode(DWORD* pdwMode) {
  if (!pdwMode) return CAP_EC_INVALID_PARAM;
  *pdwMode = m_dwVideoMirrorMode;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::SetVideoEnhanceMode(DWORD dwMode) {
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spProcessorControl) return CAP_EC_UNKNOWN_ERROR;
  // There is no range check: a mode outside 1..3 produces the all-zero record, yet the number
  // given is stored and read back as it was.
  VLQ_VIDEOPROC_ENHANCE_INFO record = GetEnhanceRecord(dwMode);
  if (FAILED(SendProcessorParameter(VLQ_VIDEOPROC_PARAM_ENHANCE, &record))) return CAP_EC_UNKNOWN_ERROR;
  m_dwVideoEnhanceMode = dwMode;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetVideoEnhanceMode(DWORD* pdwMode) {
  if (!pdwMode) return CAP_EC_INVALID_PARAM;
  *pdwMode = m_dwVideoEnhanceMode;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::PauseVideo(BOOL bPause) {
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spVideoProcessor) return CAP_EC_UNKNOWN_ERROR;
  // The control interface is queried from the processor for this one call and released on return,
  // independently of m_spProcessorControl.
  CComPtr<IVelkCodecControl> control;
  if (FAILED(m_spVideoProcessor->QueryInterface(IID_IVelkCodecControl, reinterpret_cast<void**>(&control))) ||
      !control)
    return CAP_EC_UNKNOWN_ERROR;
  int32_t value = bPause ? 2 : 0;
  // The result is compared with 0 rather than tested with FAILED(), so a positive code also counts
  // as a refusal and leaves m_bVideoPaused as it was.
  if (control->SetParameter(VLQ_VIDEOPROC_PARAM_PAUSE, &value) != 0) return CAP_EC_UNKNOWN_ERROR;
  m_bVideoPaused = bPause;
  return CAP_EC_SUCCESS;
}

// ---- software proc-amp -------------------------------------------------------

LONG CCaptureDeviceGraph::SetSWVideoProcAmp(DWORD dwProperty, DWORD dwValue) {
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  // The colour-control filter is optional: CreateVideoProcessorGraph goes on without it when it
  // can't be loaded, and this pointer is then null during a normal preview.
  if (!m_spColorControlFilter) return CAP_EC_UNSUPPORTED;
  if (dwValue > 255) return CAP_EC_INVALID_PARAM;
  LogSoftRange(u"SetSWVideoProcAmp");
  const LONG soft = ToSoftValue(dwValue);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCapDeviceK29B] [SetVideoProcAmp] adjust set  value = %d", soft);
  CComPtr<IPropertyStore> store;
  if (FAILED(m_spColorControlFilter->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store))) || !store)
    return CAP_EC_UNSUPPORTED;
  if (dwProperty < 4) {
    PROPVARIANT value;
    PropVariantInit(&value);
    // The value travels as a signed 32-bit integer, the type GetSWVideoProcAmp accepts on the way
    // back. VT_I4 owns no memory, so the variant needs no clearing here.
    value.vt = VT_I4;
    value.lVal = soft;
    store->SetValue(*kSoftKeys[dwProperty], value);
  }
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetSWVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) {
  if (!pdwValue) return CAP_EC_INVALID_PARAM;
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spColorControlFilter) return CAP_EC_UNSUPPORTED;
  CComPtr<IPropertyStore> store;
  if (FAILED(m_spColorControlFilter->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store))) || !store)
    return CAP_EC_UNSUPPORTED;
  LONG soft = 0;
  if (dwProperty < 4) {
    PROPVARIANT value;
    PropVariantInit(&value);
    // Starts as a valid integer 0, so a read that leaves the variant untouched gives the neutral
    // setting.
    value.vt = VT_I4;
    value.lVal = 0;
    store->GetValue(*kSoftKeys[dwProperty], &value);
    // Any other type, such as VT_EMPTY for a value the store doesn't hold, leaves soft at 0, which
    // the caller sees as 128.
    if (value.vt == VT_I4 || value.vt == VT_INT) soft = value.lVal;
    // The store fills this variant and could return a type that owns memory, so it is cleared
    // whatever its type.
    PropVariantClear(&value);
  }
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [GetSWVideoProcAmp] Get value = %d", soft);
  LogSoftRange(u"GetSWVideoProcAmp");
  *pdwValue = FromSoftValue(soft);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [GetSWVideoProcAmp] adjust  get value = %d", *pdwValue);
  return CAP_EC_SUCCESS;
}

// ---- colour adjustment -------------------------------------------------------

namespace {

// The checks and log lines both directions share: CAP_EC_SUCCESS when the record
// passes, else the refusal.
LONG CheckColorAdjustment(const VideoColorAdjustment* p, const char16_t* op) {
  if (!p) return CAP_EC_INVALID_PARAM;
  // The version comes before the other fields because it tells which layout the caller's record
  // has. The property value is not checked here; SetSWVideoProcAmp limits it to 255 itself.
  if (p->dwVersion != STRUCTVERSION_1) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [%s] [EXIT] pVideoColorAdjustment->dwVersion CAP_EC_INVALID_PARAM",
             op);
    return CAP_EC_INVALID_PARAM;
  }
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [%s] [Enter] STRUCTVERSION_1", op);
  if (p->dwMode != MODE_HW && p->dwMode != MODE_SW) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [%s] [EXIT]  pVideoColorAdjustment->dwMode CAP_EC_INVALID_PARAM",
             op);
    return CAP_EC_INVALID_PARAM;
  }
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [%s] [Enter] %s", op,
           p->dwMode == MODE_HW ? u"MODE_HW" : u"MODE_SW");
  const char16_t* name = PropertyName(p->dwProperty);
  if (!name) {
    WriteLog(LOG_LEVEL_WARN,
             u"[WARN] [CCaptureDeviceGraph] [%s] [EXIT]  pVideoColorAdjustment->dwProperty CAP_EC_INVALID_PARAM", op);
    return CAP_EC_INVALID_PARAM;
  }
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [%s] [Enter] %s", op, name);
  return CAP_EC_SUCCESS;
}

}  // namespace

LONG CCaptureDeviceGraph::SetVideoColorAdjustment(VideoColorAdjustment* pAdjustment) {
  LONG r = CheckColorAdjustment(pAdjustment, u"SetVideoColorAdjustment");
  if (r != CAP_EC_SUCCESS) return r;
  // dwMode picks the card's proc-amp or the colour-control filter. Both take the same property
  // number, and the chosen setter's result goes back to the caller unchanged.
  return pAdjustment->dwMode == MODE_HW ? SetVideoProcAmp(pAdjustment->dwProperty, pAdjustment->dwPropertyValue)
                                        : SetSWVideoProcAmp(pAdjustment->dwProperty, pAdjustment->dwPropertyValue);
}

LONG CCaptureDeviceGraph::GetVideoColorAdjustment(VideoColorAdjustment* pAdjustment) {
  LONG r = CheckColorAdjustment(pAdjustment, u"GetVideoColorAdjustment");
  if (r != CAP_EC_SUCCESS) return r;
  // Mode and property are inputs even when reading; only dwPropertyValue of the caller's record is
  // handed on to be filled.
  return pAdjustment->dwMode == MODE_HW ? GetVideoProcAmp(pAdjustment->dwProperty, &pAdjustment->dwPropertyValue)
                                        : GetSWVideoProcAmp(pAdjustment->dwProperty, &pAdjustment->dwPropertyValue);
}

// ---- transport stream (the models with a TS output override these) ----------

LONG CCaptureDeviceGraph::TsCaptureStreamStart(TsCaptureInfo*) { return CAP_EC_UNSUPPORTED; }

LONG CCaptureDeviceGraph::TsCaptureStreamStop() { return CAP_EC_UNSUPPORTED; }

LONG CCaptureDeviceGraph::TsSetStreamCallback(TsStreamCallbackInfo*) { return CAP_EC_UNSUPPORTED; }

}  // namespace VelkCapAPI

// What the device side hands the video processor: the driver's
// colour-space conversion value and the source clipping rectangle.
#include <atlbase.h>
#include <ks.h>
#include <velk_card_props.h>

#include "cap_log_file.h"
#include "capture_device_graph.h"
#include "velk_codec_control.h"
#include "velk_videoproc.h"

namespace VelkCapAPI {

namespace {

// Passes two settings of the device graph on to the video stage: the colour-space value, read from
// the capture filter's property set, and the clipping rectangle held by the graph. Nothing is
// stored on the way, so the source and target interfaces must already exist when either method is
// called; a missing one ends it with an error.
constexpr int32_t kClippingRectParam = 0x10000001;

}  // namespace

HRESULT CCaptureDeviceGraph::SetCaptureAlgorithm() {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [SetCaptureAlgorithm] [ENTER] ");
  if (!m_spVideoCapture) return E_FAIL;
  CComPtr<IKsPropertySet> props;
  DWORD support = 0, value = 0, returned = 0;
  BYTE instance[28] = {};
  // The value is requested only once the driver reports the property as readable. The tests run
  // left to right, and the first failure ends the method before ConfigureCapture is reached.
  if (FAILED(m_spVideoCapture->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props))) || !props ||
      FAILED(props->QuerySupported(KSPROPSETID_VelkProperties, velk::cardprops::kColorSpace, &support)) ||
      !(support & KSPROPERTY_SUPPORT_GET) ||
      FAILED(props->Get(KSPROPSETID_VelkProperties, velk::cardprops::kColorSpace, instance, sizeof instance, &value,
                        sizeof value, &returned))) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [SetCaptureAlgorithm] [EXIT] E_FAIL");
    return E_FAIL;
  }
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [SetCaptureAlgorithm] [Value] dwCSC = %d", value);
  if (!m_spIVelkCapture) return E_FAIL;
  return m_spIVelkCapture->ConfigureCapture(value);
}

HRESULT CCaptureDeviceGraph::ActualSetVideoClippingRect() {
  CComPtr<IVelkCodecControl> control;
  if (!m_spVideoProcessor ||
      FAILED(m_spVideoProcessor->QueryInterface(IID_IVelkCodecControl, reinterpret_cast<void**>(&control))) ||
      !control)
    return CAP_EC_UNKNOWN_ERROR;
  // The callee gets the address of this local copy, not of the graph's own rectangle.
  RECT rc = m_rcClippingRect;
  return control->SetParameter(kClippingRectParam, &rc);
}

}  // namespace VelkCapAPI

// CCapDeviceK01P (device type id 7).
#include "cap_device_k01p.h"
#include "cap_device_sources.h"

#include <atlbase.h>

#include <iterator>

namespace VelkCapAPI {

namespace {

// One row for each input, 0 and 1. Their audio masks 0x1 and 0x2 are the ones kRates lists, so the
// two tables must change together.
const CCaptureDeviceGraph::SourceCapability kSources[] = {
    {0, 1, 0, 0x1, 3, 1, 0, 0x1, 0x1, 4},
    {1, 1, 0, 0x2, 3, 1, 0, 0x2, 0x2, 4},
};
const CCaptureDeviceGraph::AudioRateMask kRates[] = {{0x1, 4}, {0x2, 4}};

}  // namespace

CCapDeviceK01P::CCapDeviceK01P(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCaptureDeviceGraph(hWnd, dwDeviceIndex, dwCaptureType) {
  // Set in the body, after the base constructor has run, so the model's values are the ones that
  // remain.
  m_dwResolutionTableIndex = 5;
  model_sources::ReplaceCardInfo(m_pCardInfo, 7);
}

void CCapDeviceK01P::InitCapabilityTable() {
  FillCapabilityTable(kSources, std::size(kSources), kRates, std::size(kRates));
  m_dwVideoSource = 0;
}

LONG CCapDeviceK01P::SetVideoSource(DWORD dwVideoSource) {
  return SetVideoSourceRoutingForm(dwVideoSource);
}

LONG CCapDeviceK01P::GetEmbeddedAudioSamplingRate(DWORD*) {
  return CAP_EC_UNSUPPORTED;
}

// Brightness and hue run around 0 on the device. The application's value
// is kept once the device's control is found, also when the device then
// refuses it.
LONG CCapDeviceK01P::SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) {
  CComPtr<IAMVideoProcAmp> procAmp;
  // The upper bound also guards the array index: brightness 0, contrast 1, hue 2 and saturation 3
  // are stored, and higher properties leave the array alone.
  if (m_dwRunMode != RUNMODE_NULL && dwProperty <= VideoProcAmp_Saturation && m_spVideoCapture &&
      SUCCEEDED(m_spVideoCapture->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void**>(&procAmp))) && procAmp)
    m_lStoredProcAmp[dwProperty] = static_cast<LONG>(dwValue);
  // Called whether or not a value was stored, so the caller gets this call's result in every case.
  return SetProcAmpOffsetForm(dwProperty, dwValue, kProcAmpBrightnessAndHue, kNoRefusedSource);
}

LONG CCapDeviceK01P::GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) {
  // Must use the same offset mask as the setter, or brightness and hue would read back in a
  // different range than they were set.
  return GetProcAmpOffsetForm(dwProperty, pdwValue, kProcAmpBrightnessAndHue, kNoRefusedSource);
}

BOOL CCapDeviceK01P::GetSDVideoInfo(VideoInfo* pVideoInfo) {
  return GetDecoderSDVideoInfo(pVideoInfo);
}

}  // namespace VelkCapAPI

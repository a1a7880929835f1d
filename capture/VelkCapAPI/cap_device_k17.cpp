// The K17 family: CCapDeviceK17_HN with K24_H and K26_H, and CCapDeviceK17_SN.
#include "cap_device_k17.h"

#include <ks.h>
#include <velk_card_props.h>

#include <atlbase.h>
#include <uuids.h>

#include <iterator>

#include "cap_device_sources.h"
#include "cap_log_file.h"

namespace VelkCapAPI {

using namespace model_sources;

namespace {

// Sets up single-input capture devices and answers their operations mostly by passing fixed,
// model-specific arguments to shared helpers of the base class. A constructor swaps in the card
// information, and InitCapabilityTable, which the constructors here don't call, then fills the
// capability table from the one-row arrays below and selects the input. The boards derived from
// CCapDeviceK17_HN change nothing but the card information. CCapDeviceK17_SN works on source 5 and
// refuses the timer, sampling-position and phase operations.
constexpr Source kHnSources[] = {kEmbeddedSource3};
constexpr Rate kHnRates[] = {kEmbeddedRates};
constexpr Source kSnSources[] = {kDigitalSource5};
constexpr Rate kSnRates[] = {kDigitalSource5Rates};

}  // namespace

// ---- CCapDeviceK17_HN, K24_H, K26_H ------------------------------------------

CCapDeviceK17_HN::CCapDeviceK17_HN(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCaptureDeviceGraph(hWnd, dwDeviceIndex, dwCaptureType) {
  ReplaceCardInfo(m_pCardInfo, 37);
}

void CCapDeviceK17_HN::InitCapabilityTable() {
  FillCapabilityTable(kHnSources, std::size(kHnSources), kHnRates, std::size(kHnRates));
  // Selects the one source in the table. GetEmbeddedAudioSamplingRate tests for this same number,
  // so the two must change together.
  m_dwVideoSource = 3;
}

LONG CCapDeviceK17_HN::SetVideoSource(DWORD dwVideoSource) { return SetVideoSourceStoreForm(dwVideoSource); }

HRESULT CCapDeviceK17_HN::GetAudioPropertyValue(DWORD dwKey, DWORD dwSecondKey, DWORD* pdwValue) {
  return GetDeviceAudioSamplingRate(dwKey, dwSecondKey, pdwValue);
}

LONG CCapDeviceK17_HN::GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) {
  // The source is tested before the pointer, so a null pointer on another source gives
  // CAP_EC_UNSUPPORTED and not CAP_EC_INVALID_PARAM.
  if (m_dwVideoSource != 3) return CAP_EC_UNSUPPORTED;
  if (!pdwSamplingRate) return CAP_EC_INVALID_PARAM;
  // The zero matters when the driver call fails without writing: 0 is none of the three accepted
  // rates, so the caller's variable receives 48000 and not an undefined value.
  DWORD rate = 0;
  const HRESULT hr = GetAudioPropertyValue(2, 0, &rate);
  // The answer is normalised whether or not the driver answered.
  *pdwSamplingRate = rate == 32000 || rate == 44100 || rate == 48000 ? rate : 48000;
  // Success means exactly S_OK; another success code such as S_FALSE is reported as an error. The
  // caller's variable has been written by then, so after an error it holds a plausible rate that
  // must not be taken for a reading.
  return hr == S_OK ? CAP_EC_SUCCESS : CAP_EC_UNKNOWN_ERROR;
}

LONG CCapDeviceK17_HN::SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) {
  // The name handed on is fixed, so the K24_H and K26_H boards, which inherit this method, pass
  // K17_HN too.
  return SetScaledVideoProcAmp(dwProperty, dwValue, u"CCapDeviceK17_HN");
}

LONG CCapDeviceK17_HN::GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) {
  return GetScaledVideoProcAmp(dwProperty, pdwValue, u"CCapDeviceK17_HN");
}

BOOL CCapDeviceK17_HN::GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) {
  return GetStoredCaptureVideoInfo(pSetting);
}

HRESULT CCapDeviceK17_HN::ActualSetAudioSampleRate() { return SetAudioCapabilityOfRate(); }

BOOL CCapDeviceK17_HN::InitCaptureDevice() { return SUCCEEDED(LoadVideoCaptureFilter()); }

HRESULT CCapDeviceK17_HN::RouteCrossbar(DWORD) { return CAP_EC_SUCCESS; }

CCapDeviceK24_H::CCapDeviceK24_H(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK17_HN(hWnd, dwDeviceIndex, dwCaptureType) {
  // The base constructor has already made this call with 37. This one runs after it, so the value
  // 40 has the last word.
  ReplaceCardInfo(m_pCardInfo, 40);
}

CCapDeviceK26_H::CCapDeviceK26_H(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK17_HN(hWnd, dwDeviceIndex, dwCaptureType) {
  ReplaceCardInfo(m_pCardInfo, 44);
}

// ---- CCapDeviceK17_SN ---------------------------------------------------------

CCapDeviceK17_SN::CCapDeviceK17_SN(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCaptureDeviceGraph(hWnd, dwDeviceIndex, dwCaptureType) {
  ReplaceCardInfo(m_pCardInfo, 31);
}

void CCapDeviceK17_SN::InitCapabilityTable() {
  FillCapabilityTable(kSnSources, std::size(kSnSources), kSnRates, std::size(kSnRates));
  m_dwVideoSource = 5;
}

// Only source 5 passes the index check, and it is always the current one.
LONG CCapDeviceK17_SN::SetVideoSource(DWORD dwVideoSource) { return SetVideoSourceStoreForm(dwVideoSource); }

LONG CCapDeviceK17_SN::SetVideoResolution(DWORD dwVideoResolution) {
  // Wraps the index in a version 1 record with the width and height left at 0, so that both
  // resolution setters share one path.
  VideoResolutionInfo info = {1, dwVideoResolution, FALSE, 0, 0};
  return SetVideoResolutionEx(&info);
}

LONG CCapDeviceK17_SN::SetVideoResolutionEx(VideoResolutionInfo* pVideoResolution) {
  return SetVideoResolutionIndexForm(pVideoResolution);
}

LONG CCapDeviceK17_SN::GetEmbeddedAudioSamplingRate(DWORD*) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK17_SN::SetDeviceTimer(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK17_SN::GetDeviceTimer(DeviceTimerInfo*) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK17_SN::SetSamplingPosition(DWORD, DWORD) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK17_SN::GetSamplingPosition(DWORD, DWORD, DWORD*) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK17_SN::SetPhase(DWORD) { return CAP_EC_UNSUPPORTED; }

LONG CCapDeviceK17_SN::GetPhase(DWORD, DWORD*) { return CAP_EC_UNSUPPORTED; }

// RouteCrossbar routes nothing here, so the base operation's routing step
// does nothing.
LONG CCapDeviceK17_SN::SetAudioSource(DWORD dwAudioSource) {
  // Tested before the base operation runs, so a refused call leaves the audio source as it was.
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  return CCaptureDeviceGraph::SetAudioSource(dwAudioSource);
}

LONG CCapDeviceK17_SN::GetHDVideoInfoEx(DWORD, VideoInfo* pVideoInfo) { return GetDeviceValueVideoInfo(pVideoInfo); }

HRESULT CCapDeviceK17_SN::CreateDeviceGraph(IPin** ppVideoPin, IPin** ppAudioPin, BOOL* pbOutsideAudio) {
  return CreateEmbeddedPairDeviceGraph(m_dwEmbeddedAudioChannel, ppVideoPin, ppAudioPin, pbOutsideAudio);
}

// 29.97 is applied and recorded as 30.
HRESULT CCapDeviceK17_SN::ActualSetVideoResolution(CaptureDeviceSetting setting) {
  // The rate is in hundredths of a frame per second. The setting is a copy, so the caller's own
  // record still says 2997 afterwards. Other fractional rates, such as 5994, pass through
  // unchanged.
  if (setting.dwFramerate == 2997) setting.dwFramerate = 3000;
  return SetYuy2CaptureType(setting, TRUE, TRUE, u"CCapDeviceK17_SN");
}

// Turns the HRESULT into a BOOL; S_FALSE counts as success here.
BOOL CCapDeviceK17_SN::InitCaptureDevice() { return SUCCEEDED(LoadVideoCaptureFilter()); }

HRESULT CCapDeviceK17_SN::RouteCrossbar(DWORD) { return CAP_EC_SUCCESS; }

}  // namespace VelkCapAPI

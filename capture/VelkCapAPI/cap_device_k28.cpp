// CCapDeviceK28_HN (device type id 34): its capability table and crossbar
// routing; the rest is the K05 family's.
#include "cap_device_k28.h"

#include <iterator>

#include "cap_device_sources.h"

namespace VelkCapAPI {

using namespace model_sources;

namespace {

// The digital input offers its embedded audio and the line input.
constexpr Source kSources[] = {{3, 2, 0, 0x18, 3, 1, 0, 0x8, 0x8, kAutomatic},
                               {4, 2, 0, 0x10, 3, 1, 0, 0x10, 0x10, 4}};
constexpr Rate kRates[] = {kEmbeddedRates, {0x10, 4}};

}  // namespace

CCapDeviceK28_HN::CCapDeviceK28_HN(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK05(hWnd, dwDeviceIndex, dwCaptureType) {
  ReplaceCardInfo(m_pCardInfo, 34);
}

void CCapDeviceK28_HN::InitCapabilityTable() {
  FillCapabilityTable(kSources, std::size(kSources), kRates, std::size(kRates));
  m_dwVideoSource = 3;
}

BOOL CCapDeviceK28_HN::InitCaptureDevice() { return CCaptureDeviceGraph::InitCaptureDevice(); }

void CCapDeviceK28_HN::ReleaseCaptureDevice() { CCaptureDeviceGraph::ReleaseCaptureDevice(); }

LONG CCapDeviceK28_HN::GetVideoInfo(VideoInfo* pVideoInfo) { return GetSignalRecordVideoInfo(pVideoInfo, FALSE); }

// Source 3: the serial digital input with the S/PDIF input itself (or the
// line input for audio source 0x10); source 4: the RGB input with its
// related audio.
HRESULT CCapDeviceK28_HN::RouteCrossbar(DWORD dwVideoSource) {
  HRESULT hr = S_OK;
  if (!m_spIAMCrossbar) {
    if (!m_spCrossbar) return E_POINTER;
    hr = m_spCrossbar->QueryInterface(IID_IAMCrossbar, reinterpret_cast<void**>(&m_spIAMCrossbar));
    if (FAILED(hr)) return hr;
    if (!m_spIAMCrossbar) return E_NOINTERFACE;
  }
  LONG videoIn = -1, audioIn = -1, videoOut = -1, audioOut = -1;
  if (dwVideoSource == 3) {
    if (FAILED(hr = FindCrossbarPin(m_spIAMCrossbar, PhysConn_Video_SerialDigital, FALSE, &videoIn))) return hr;
    if (FAILED(hr = FindCrossbarPin(m_spIAMCrossbar, PhysConn_Audio_SPDIFDigital, FALSE, &audioIn))) return hr;
  } else if (dwVideoSource == 4) {
    if (FAILED(hr = FindCrossbarPinEx(m_spIAMCrossbar, PhysConn_Video_RGB, FALSE, &videoIn, &audioIn))) return hr;
  } else {
    return E_FAIL;
  }
  if (FAILED(hr = FindCrossbarPin(m_spIAMCrossbar, PhysConn_Video_VideoDecoder, TRUE, &videoOut))) return hr;
  if (FAILED(hr = m_spIAMCrossbar->Route(videoOut, videoIn))) return hr;
  if (dwVideoSource == 3 && m_CapSourceSetting[3].dwAudioSource == 0x10 &&
      FAILED(hr = FindCrossbarPin(m_spIAMCrossbar, PhysConn_Audio_Line, FALSE, &audioIn)))
    return hr;
  if (FAILED(hr = FindCrossbarPin(m_spIAMCrossbar, PhysConn_Audio_AudioDecoder, TRUE, &audioOut))) return hr;
  return m_spIAMCrossbar->Route(audioOut, audioIn);
}

}  // namespace VelkCapAPI

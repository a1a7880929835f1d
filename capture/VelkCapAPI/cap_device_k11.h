// K11 and K11B: a digital input with embedded audio (source 3) and an
// analog RGB input with colour controls (source 4) behind a crossbar; the
// driver reports the input signal through the encoder-card property set.
#pragma once

#include "capture_device_graph.h"

namespace VelkCapAPI {

// Device type id 23.
class CCapDeviceK11 : public CCaptureDeviceGraph {
 public:
  CCapDeviceK11(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);

  // After a successful run the driver's colour-space mode goes to the
  // processor; its failure is not reported.
  LONG Run(LONG dwRunMode) override;
  using CCaptureDeviceGraph::Run;
  LONG SetVideoSource(DWORD dwVideoSource) override;
  LONG SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) override;
  LONG GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) override;
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  LONG GetVideoInfo(VideoInfo* pVideoInfo) override;
  LONG GetSignalPresence(BOOL* pbSignal) override;
  LONG SetDeviceTimer(DWORD dwYear, DWORD dwMonth, DWORD dwDay, DWORD dwHour, DWORD dwMinute,
                      DWORD dwSecond) override;
  LONG GetDeviceTimer(DeviceTimerInfo* pInfo) override;
  void InitCapabilityTable() override;
  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
  // The capture pin's YUY2 format of exactly the capture size.
  HRESULT ActualSetVideoResolution(CaptureDeviceSetting setting) override;
  HRESULT SetCaptureAlgorithm() override;
};

// Device type id 24: source 3 may also take the RGB input's audio (0x10).
class CCapDeviceK11B : public CCapDeviceK11 {
 public:
  CCapDeviceK11B(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);
  void InitCapabilityTable() override;
};

}  // namespace VelkCapAPI

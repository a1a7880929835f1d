// K14 and K29B: cards whose driver reports the input signal, the embedded
// rate and the colour-space mode through the encoder-card property set.
// K14 has a component input (source 2) and a serial-digital input
// (source 3); K29B six inputs, a frame rate programmed through the timing
// set and 0..255 colour controls on the driver's range.
#pragma once

#include "capture_device_graph.h"

namespace VelkCapAPI {

// Device type id 20.
class CCapDeviceK14 : public CCaptureDeviceGraph {
 public:
  CCapDeviceK14(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);

  // After a successful run the driver's colour-space mode goes to the
  // processor; its failure is not reported.
  LONG Run(LONG dwRunMode) override;
  using CCaptureDeviceGraph::Run;
  // In any run mode: a new source is routed at once.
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

}  // namespace VelkCapAPI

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

// Device type id 28: six inputs (composite 0, S-Video 1, digital 3 and 7,
// RGB 4, a second digital input 5 at fixed crossbar pins), list sizes
// only, the frame rate programmed at every start.
class CCapDeviceK29B : public CCapDeviceK14 {
 public:
  CCapDeviceK29B(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);

  LONG SetVideoResolution(DWORD dwVideoResolution) override;
  // A listed size of the card information for the current source; stored
  // only (CAP_EC_UNSUPPORTED for a custom size).
  LONG SetVideoResolutionEx(VideoResolutionInfo* pVideoResolution) override;
  LONG SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) override;
  LONG GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) override;
  LONG SetVideoInputFrameRate(DWORD dwFrameRate) override;
  LONG GetVideoInputFrameRate(DWORD* pdwFrameRate) override;
  void InitCapabilityTable() override;
  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
  // The rate through the timing set, then the listed YUY2 type of the size
  // with its own interval.
  HRESULT ActualSetVideoResolution(CaptureDeviceSetting setting) override;
  // The stored format, size and rate; no signal path.
  BOOL GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) override;
};

}  // namespace VelkCapAPI

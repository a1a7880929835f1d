// The two parts of the K19_MN card, each its own device: the 4K part, a
// range model on one serial-digital input, and the analog part with
// composite, S-Video and component inputs.
#pragma once

#include "capture_device_graph.h"

namespace VelkCapAPI {

// Device type ids 29 and 35: sizes up to 3840 x 2160 and rates programmed
// as on the K13; the processor keeps its own output rate unless one is
// chosen.
class CCapDeviceK19_MN_4K : public CCaptureDeviceGraph {
 public:
  CCapDeviceK19_MN_4K(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);

  LONG SetVideoSource(DWORD dwVideoSource) override;
  LONG SetVideoResolutionEx(VideoResolutionInfo* pVideoResolution) override;
  LONG SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) override;
  LONG GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) override;
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  LONG SetDeviceTimer(DWORD dwYear, DWORD dwMonth, DWORD dwDay, DWORD dwHour, DWORD dwMinute,
                      DWORD dwSecond) override;
  LONG GetDeviceTimer(DeviceTimerInfo* pInfo) override;
  LONG SetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValue) override;
  LONG GetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValueType, DWORD* pdwValue) override;
  LONG SetPhase(DWORD dwValue) override;
  LONG GetPhase(DWORD dwValueType, DWORD* pdwValue) override;
  LONG GetVideoInputFrameRateSupported(DWORD* pdwFrameRates, DWORD* pdwNum) override;
  LONG SetVideoInputFrameRate(DWORD dwFrameRate) override;
  LONG GetVideoInputFrameRate(DWORD* pdwFrameRate) override;
  HRESULT LoadVideoProcessor() override;
  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
  HRESULT ActualSetVideoResolution(CaptureDeviceSetting setting) override;
  BOOL GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) override;
  void InitCapabilityTable() override;
  LONG GetVideoResolutionRangeSupported(DWORD dwVideoSource, DWORD dwVideoFormat,
                                        ResolutionRangeInfo* pInfo) override;
  LONG GetVideoInputFrameRateRangeSupported(DWORD dwVideoSource, DWORD dwVideoFormat, DWORD dwWidth, DWORD dwHeight,
                                            FrameRateRangeInfo* pInfo) override;
};

// Device type ids 32 (the part named "HD") and 33: the inputs the capture
// type offers, sources 0 and 1 on one capture filter and source 2 (with
// VGA sampling) on the other.
class CCapDeviceK19_MN_Analog : public CCaptureDeviceGraph {
 public:
  CCapDeviceK19_MN_Analog(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);

  LONG SetVideoSource(DWORD dwVideoSource) override;
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  LONG SetDeviceTimer(DWORD dwYear, DWORD dwMonth, DWORD dwDay, DWORD dwHour, DWORD dwMinute,
                      DWORD dwSecond) override;
  LONG GetDeviceTimer(DeviceTimerInfo* pInfo) override;
  LONG SetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValue) override;
  LONG GetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValueType, DWORD* pdwValue) override;
  LONG SetPhase(DWORD dwValue) override;
  LONG GetPhase(DWORD dwValueType, DWORD* pdwValue) override;
  void InitCapabilityTable() override;
};

}  // namespace VelkCapAPI

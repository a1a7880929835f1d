// K06A, K06B and K16B: an analog SD card with composite (source 0) and
// S-Video (source 1) behind a crossbar, each with its own line audio.
#pragma once

#include "capture_device_graph.h"

namespace VelkCapAPI {

// Device type id 8. The capture pin always runs at the full frame of the
// standard; a smaller size is made by a second video processor, the
// pre-downscale processor, right behind the capture pin. Its colour
// controls map the application's 0..255 around fixed device mid-points and
// read back what the application set.
class CCapDeviceK06A : public CCaptureDeviceGraph {
 public:
  CCapDeviceK06A(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);
  ~CCapDeviceK06A() override;

  LONG SetVideoSource(DWORD dwVideoSource) override;
  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
  LONG SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) override;
  LONG GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) override;
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  LONG SetDeviceTimer(DWORD dwYear, DWORD dwMonth, DWORD dwDay, DWORD dwHour, DWORD dwMinute,
                      DWORD dwSecond) override;
  LONG GetDeviceTimer(DeviceTimerInfo* pInfo) override;
  BOOL GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) override;
  HRESULT ActualSetVideoResolution(CaptureDeviceSetting setting) override;
  HRESULT CreateDeviceGraph(IPin** ppVideoPin, IPin** ppAudioPin, BOOL* pbOutsideAudio) override;
  void ReleaseExtraFilter() override;
  void InitCapabilityTable() override;

  HRESULT LoadPreDownscaleProcessor();
  HRESULT ConfigurePreDownscale();

 protected:
  // The size the pre-downscale processor gives the current source; false
  // when the capture pin's full frame is what it wants (no processor).
  BOOL GetPreDownscaleSize(DWORD* pdwWidth, DWORD* pdwHeight);

  CComPtr<IBaseFilter> m_spPreDownscaleProcessor;
};

// Device type id 9. The capture filter delivers the chosen size itself; its
// colour controls scale 0..255 onto the range the driver reports.
class CCapDeviceK06B : public CCaptureDeviceGraph {
 public:
  CCapDeviceK06B(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);

  LONG SetVideoSource(DWORD dwVideoSource) override;
  LONG SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) override;
  LONG GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) override;
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  LONG SetDeviceTimer(DWORD dwYear, DWORD dwMonth, DWORD dwDay, DWORD dwHour, DWORD dwMinute,
                      DWORD dwSecond) override;
  LONG GetDeviceTimer(DeviceTimerInfo* pInfo) override;
  BOOL GetSDVideoInfo(VideoInfo* pVideoInfo) override;
  void InitCapabilityTable() override;
};

// Device type id 25: the K06B with card information of its own.
class CCapDeviceK16B : public CCapDeviceK06B {
 public:
  CCapDeviceK16B(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);
};

}  // namespace VelkCapAPI

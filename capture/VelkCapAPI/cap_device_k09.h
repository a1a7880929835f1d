// The K09 family: SD cards with one analog input (source 0) and no
// crossbar, whose colour controls go to the device unchanged.
//   CCapDeviceK09   (device type ids 12 and 14)
//   CCapDeviceK04B  (16): 50 Hz only, square pixels (768 x 576), a fixed
//                   capture setting
//   CCapDeviceK23_A (39): a standard brings its SD size and input rate
#pragma once

#include "capture_device_graph.h"

namespace VelkCapAPI {

class CCapDeviceK09 : public CCaptureDeviceGraph {
 public:
  CCapDeviceK09(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);

  void InitCapabilityTable() override;
  LONG SetVideoSource(DWORD dwVideoSource) override;
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  LONG SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) override;
  LONG GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) override;
  // Only the capture filter; there is no crossbar to route.
  BOOL InitCaptureDevice() override;
  HRESULT RouteCrossbar(DWORD) override { return S_OK; }
  LONG SetDeviceTimer(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) override { return CAP_EC_UNSUPPORTED; }
  LONG GetDeviceTimer(DeviceTimerInfo*) override { return CAP_EC_UNSUPPORTED; }

 protected:
  // A subclass's card information and resolution row in place of the K09's.
  void ReplaceCardInfo(int32_t lCardInfoId, DWORD dwResolutionRow);
};

class CCapDeviceK04B : public CCapDeviceK09 {
 public:
  CCapDeviceK04B(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);

  void InitCapabilityTable() override;
  LONG SetVideoFormat(DWORD dwVideoFormat) override;
  LONG GetVideoFormat(DWORD* pdwVideoFormat) override;
  LONG GetVideoInfo(VideoInfo* pVideoInfo) override;
  BOOL GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) override;
  BOOL IsVideoResolutionSupported(DWORD dwVideoResolution) override;
  BOOL IsVideoResolutionSupportedEx(DWORD dwVideoResolution, VideoInfo info) override;
};

class CCapDeviceK23_A : public CCapDeviceK09 {
 public:
  CCapDeviceK23_A(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);
  LONG SetVideoFormat(DWORD dwVideoFormat) override;
};

}  // namespace VelkCapAPI

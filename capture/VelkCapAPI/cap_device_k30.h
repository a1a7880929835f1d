// K30D and K30C: an analog SD capture device with composite (source 0) and
// S-Video (source 1) behind a crossbar and no audio; its colour controls
// run on signed device scales.
#pragma once

#include "capture_device_graph.h"

namespace VelkCapAPI {

// Device type id 6.
class CCapDeviceK30D : public CCaptureDeviceGraph {
 public:
  CCapDeviceK30D(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);

  LONG SetVideoSource(DWORD dwVideoSource) override;
  LONG SetVideoProcAmp(DWORD dwProperty, DWORD dwValue) override;
  LONG GetVideoProcAmp(DWORD dwProperty, DWORD* pdwValue) override;
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  LONG SetDeviceTimer(DWORD dwYear, DWORD dwMonth, DWORD dwDay, DWORD dwHour, DWORD dwMinute,
                      DWORD dwSecond) override;
  LONG GetDeviceTimer(DeviceTimerInfo* pInfo) override;
  void InitCapabilityTable() override;
};

// Device type id 10: the K30D's behaviour and card information.
class CCapDeviceK30C : public CCapDeviceK30D {
 public:
  using CCapDeviceK30D::CCapDeviceK30D;
};

}  // namespace VelkCapAPI

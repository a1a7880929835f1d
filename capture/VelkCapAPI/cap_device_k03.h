// CCapDeviceK03 (device type id 3), an analog RGB card with source 4 only,
// and CCapDeviceK03X (device type id 4), which adds the digital source 3
// with embedded audio. Both sample the RGB input with the VGA controls, keep
// the device timer, and take their capture setting from the input signal.
#pragma once

#include "capture_device_graph.h"

namespace VelkCapAPI {

class CCapDeviceK03Family : public CCaptureDeviceGraph {
 public:
  LONG SetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValue) override;
  LONG GetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValueType, DWORD* pdwValue) override;
  LONG SetPhase(DWORD dwValue) override;
  LONG GetPhase(DWORD dwValueType, DWORD* pdwValue) override;
  BOOL GetCaptureVideoInfo(CaptureDeviceSetting* pSetting) override;

 protected:
  // The model's card information, and whether 59.94 at 1920 x 1080 is
  // captured at 29.97.
  CCapDeviceK03Family(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType, int32_t lCardInfoId, BOOL bHalve5994);

 private:
  BOOL m_bHalve5994;
};

class CCapDeviceK03 : public CCapDeviceK03Family {
 public:
  CCapDeviceK03(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);
  void InitCapabilityTable() override;
  LONG SetVideoSource(DWORD dwVideoSource) override;
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
};

class CCapDeviceK03X : public CCapDeviceK03Family {
 public:
  CCapDeviceK03X(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);
  void InitCapabilityTable() override;
  LONG SetVideoSource(DWORD dwVideoSource) override;
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
};

}  // namespace VelkCapAPI

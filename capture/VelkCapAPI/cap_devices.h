// The model classes of the capture object, one per card family.
#pragma once

#include "capture_device_graph.h"

namespace VelkCapAPI {

// K07 and K08: a card of two capture devices. The first carries the analog
// SD inputs (sources 0 composite, 1 S-Video), the second the analog RGB
// input (source 2, with VGA sampling) and the digital input (source 3, with
// embedded audio). The capture type decides which devices an object has;
// moving between them reloads the device filters. The K02 and the K12
// (cap_device_k02.h, cap_device_k12.h) have the same layout.
class CCapDeviceK07Family : public CCaptureDeviceGraph {
 public:
  LONG SetVideoSource(DWORD dwVideoSource) override;
  LONG GetEmbeddedAudioSamplingRate(DWORD* pdwSamplingRate) override;
  LONG SetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValue) override;
  LONG GetSamplingPosition(DWORD dwSamplingPosType, DWORD dwValueType, DWORD* pdwValue) override;
  LONG SetPhase(DWORD dwValue) override;
  LONG GetPhase(DWORD dwValueType, DWORD* pdwValue) override;
  void InitCapabilityTable() override;

 protected:
  // The model's card information, resolution row, and whether the channel
  // status is read again at the second receiver address.
  CCapDeviceK07Family(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType, int32_t lCardInfoId,
                      DWORD dwResolutionRow, BOOL bSecondChannelStatusReading);

 private:
  BOOL m_bSecondChannelStatusReading;
};

// Device type id 1; the card has no device timer.
class CCapDeviceK07 : public CCapDeviceK07Family {
 public:
  CCapDeviceK07(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);
  LONG SetDeviceTimer(DWORD dwYear, DWORD dwMonth, DWORD dwDay, DWORD dwHour, DWORD dwMinute,
                      DWORD dwSecond) override;
  LONG GetDeviceTimer(DeviceTimerInfo* pInfo) override;
};

// Device type id 2: its own card information and resolution row, and one
// channel-status reading.
class CCapDeviceK08 : public CCapDeviceK07Family {
 public:
  CCapDeviceK08(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);
};

}  // namespace VelkCapAPI

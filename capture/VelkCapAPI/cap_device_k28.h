// CCapDeviceK28_HN (device type id 34): a USB card of the K05 family whose
// digital input (source 3) takes its audio from the S/PDIF input or the
// line input, beside the RGB input (source 4).
#pragma once

#include "cap_device_k05.h"

namespace VelkCapAPI {

class CCapDeviceK28_HN : public CCapDeviceK05 {
 public:
  CCapDeviceK28_HN(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType);

  // The 14-byte signal record only.
  LONG GetVideoInfo(VideoInfo* pVideoInfo) override;
  HRESULT RouteCrossbar(DWORD dwVideoSource) override;
  // The device filters without the K05's opening and closing.
  BOOL InitCaptureDevice() override;
  void ReleaseCaptureDevice() override;
  void InitCapabilityTable() override;
};

}  // namespace VelkCapAPI

// The AMD encoder's property page: whether an AMD GPU is there, codec,
// profile and level lists from the GPU's caps, rates, GOP, frame rate,
// rate control, sub-pixel accuracy, scan type and bit depth.
#pragma once

#include "streams.h"
#include "velk_encoder_config.h"
#include "velkamdvce.h"

namespace velkamdvce {

enum AmdPageIds {
  IDD_AMD_PAGE = 101,
  IDS_AMD_PAGE_TITLE = 102,
  IDC_AMD_PROFILE_LABEL = 1001,
  IDC_AMD_LEVEL_LABEL = 1002,
  IDC_AMD_BITRATE_LABEL = 1003,
  IDC_AMD_GOP_LABEL = 1004,
  IDC_AMD_MAXBITRATE_LABEL = 1005,
  IDC_AMD_FRAMERATE_LABEL = 1006,
  IDC_AMD_RCMODE_LABEL = 1007,
  IDC_AMD_PROFILE = 1008,
  IDC_AMD_LEVEL = 1009,
  IDC_AMD_GOP = 1010,
  IDC_AMD_BITRATE = 1011,
  IDC_AMD_MAXBITRATE = 1012,
  IDC_AMD_FRAMERATE = 1013,
  IDC_AMD_RCMODE = 1014,
  IDC_AMD_SUBPIXEL = 1015,
  IDC_AMD_SCAN = 1016,
  IDC_AMD_STATUS = 1018,
  IDC_AMD_CODEC = 1019,
  IDC_AMD_BITDEPTH_LABEL = 1020,
  IDC_AMD_BITDEPTH = 1022,
};

class CAMDVCEPropertyPage : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CAMDVCEPropertyPage(LPUNKNOWN pUnk);
  ~CAMDVCEPropertyPage() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  void InitControls();
  void UpdateControls();
  // The codec of the list's selected item (its item data), -1 for none.
  int SelectedCodec();

  IVelkH264EncoderConfig* m_pConfig = nullptr;
  IAMDGPUCheck2* m_pCheck = nullptr;
  IAMDEncoderCapCheck* m_pCaps = nullptr;
  BOOL m_bGpu = FALSE;
  AMDEncoderCaps m_caps{};
  int m_codec = 0;
  bool m_loading = false;
};

}  // namespace velkamdvce

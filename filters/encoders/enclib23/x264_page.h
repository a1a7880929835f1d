// The encoder's property page: every key of the filter on dialog 107, the
// HDR choice and whether the hardware library is ready.
#pragma once

#include "streams.h"
#include "velk_encoder_config.h"

namespace enclib23 {

// Dialog controls are looked up by these numbers, so a new control needs one that no other control
// here holds; 1002, 1004 and 1019 are free in this list.
enum PageIds {
  IDD_X264_PAGE = 107,
  IDS_X264_PAGE_TITLE = 101,
  IDC_X264_BITRATE = 1001,
  IDC_X264_PROFILE = 1003,
  IDC_X264_RCMODE = 1005,
  IDC_X264_LEVEL = 1006,
  IDC_X264_ENTROPY = 1007,
  IDC_X264_GOPLENGTH = 1008,
  IDC_X264_FIXEDGOP = 1009,
  IDC_X264_SLICES = 1010,
  IDC_X264_BFRAMES = 1011,
  IDC_X264_PRESET = 1012,
  IDC_X264_FASTENCODE = 1013,
  IDC_X264_FRAMERATE = 1014,
  IDC_X264_MINQP = 1015,
  IDC_X264_MAXQP = 1016,
  IDC_X264_VISUAL = 1017,
  IDC_X264_ASPECT = 1018,
  IDC_X264_NALHRD = 1020,
  IDC_X264_MODULE = 1021,
  IDC_X264_HWREADY = 1022,
  IDC_X264_ASPECTX = 1023,
  IDC_X264_BITDEPTH = 1024,
  IDC_X264_ASPECTY = 1025,
  IDC_X264_CHROMA = 1026,
  IDC_X264_HDR = 1027,
  IDC_X264_USAGE = 1028,
  IDC_X264_IOPATTERN = 1029,
};

// The base class drives the overrides: OnConnect brings the filter object, OnActivate runs once
// the dialog window exists, and OnApplyChanges runs when changed values are to be written back.
class CVelkH264PropertyPage : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CVelkH264PropertyPage(LPUNKNOWN pUnk);
  ~CVelkH264PropertyPage() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  void Load();
  void ShowAspect(bool custom);
  bool Get(const GUID& key, INT* value);
  void Set(const GUID& key, INT value);
  void ShowHwReady(int mode);

  // Both are plain COM pointers without automatic release, so a reference taken for them has to be
  // given back by hand; null means not connected.
  IVelkH264EncoderConfig* m_pConfig = nullptr;
  IHdrSetting* m_pHdr = nullptr;
  // Starts from the shared default, so the choice is defined before a filter is connected.
  HdrSetting m_hdr = kDefaultHdrSetting;
  bool m_loading = false;
};

}  // namespace enclib23

// The NVENC filter's two property pages: the main page (profile, level,
// GOP, rates in Mbit/s, rate control, B frames, preset) and the HDR page
// (codec, bit depth, HDR record, profile by name, format, bit rate).
#pragma once

#include "VelkNVH264Enc.h"
#include "streams.h"
#include "velk_encoder_config.h"

namespace VelkNVH264Enc {

enum NvPageIds {
  IDD_NV_MAIN_PAGE = 101,
  IDS_NV_MAIN_TITLE = 102,
  IDS_NV_HDR_TITLE = 103,
  IDD_NV_HDR_PAGE = 104,
  IDC_NV_PROFILE = 1008,
  IDC_NV_LEVEL = 1009,
  IDC_NV_GOP = 1010,
  IDC_NV_BITRATE = 1011,
  IDC_NV_MAXBITRATE = 1012,
  IDC_NV_FRAMERATE = 1013,
  IDC_NV_RCMODE = 1014,
  IDC_NV_PICTURE = 1016,
  IDC_NV_BFRAMES = 1018,
  IDC_NV_SPARE = 1031,
  IDC_NV_PRESET = 1032,
  IDC_NV_CODEC = 1017,
  IDC_NV_BITDEPTH = 1019,
  IDC_NV_HDR = 1021,
  IDC_NV_HDR_PROFILE = 1023,
  IDC_NV_FORMAT = 1025,
  IDC_NV_HDR_BITRATE = 1029,
};

class CNVidiaEncPropertyPage : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CNVidiaEncPropertyPage(LPUNKNOWN pUnk);
  ~CNVidiaEncPropertyPage() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  void Load();

  INVGPUCheck* m_pCheck = nullptr;
  IVelkH264EncoderConfig* m_pConfig = nullptr;
  bool m_loading = false;
};

class CNVidiaEncHDRPropertyPage : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CNVidiaEncHDRPropertyPage(LPUNKNOWN pUnk);
  ~CNVidiaEncHDRPropertyPage() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  // The apply steps; with `load_rate` the bit-rate edit is read from the
  // filter instead of written to it.
  void Send(bool load_rate);

  INVGPUCheck* m_pCheck = nullptr;
  INVGPUCapsCheck* m_pCaps = nullptr;
  IHdrSetting* m_pHdr = nullptr;
  IVelkH264EncoderConfig* m_pConfig = nullptr;
  int m_profiles = 0;
  bool m_loading = false;
};

}  // namespace VelkNVH264Enc

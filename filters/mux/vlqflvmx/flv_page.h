// The FLV multiplexer's property page: output file, size limit and split,
// input streams, GOP values, and the two byte counters polled in KiB.
#pragma once

#include "streams.h"
#include "velk_codec_stats.h"
#include "velk_flv_mux.h"

namespace vlqflvmx {

enum FlvPageIds {
  IDD_FLVMUX_PAGE = 101,
  IDS_FLVMUX_PAGE_TITLE = 1,
  IDC_FLVMUX_FILENAME = 1000,
  IDC_FLVMUX_AUTO = 1020,
  IDC_FLVMUX_AUDIO_ONLY = 1021,
  IDC_FLVMUX_VIDEO_ONLY = 1022,
  IDC_FLVMUX_BOTH = 1023,
  IDC_FLVMUX_SET_FILE = 1026,
  IDC_FLVMUX_LIMIT = 1027,
  IDC_FLVMUX_SET_LIMIT = 1028,
  IDC_FLVMUX_AUTO_SPLIT = 1031,
  IDC_FLVMUX_VIDEO_KIB = 1033,
  IDC_FLVMUX_AUDIO_KIB = 1034,
  IDC_FLVMUX_GOP = 1035,
  IDC_FLVMUX_BCOUNT = 1036,
  IDC_FLVMUX_SET_GOP = 1037,
  IDC_FLVMUX_WRITE_FILE = 1038,
};

constexpr UINT_PTR kFlvPageTimer = 1;

class CFlvMuxProperty : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CFlvMuxProperty(LPUNKNOWN pUnk);
  ~CFlvMuxProperty() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  static void CALLBACK FileCallback(LPCWSTR, void*) {}
  void Load(HWND d);
  void ShowCounters(HWND d);
  // Sets or clears one option bit, keeping the others.
  void SetOption(DWORD bit, bool on);

  IVelkFlvMux* m_pMux = nullptr;
  IVelkCodecStatsData* m_pStats = nullptr;
  UINT_PTR m_timer = 0;
  bool m_loading = false;  // filling the controls is no change
};

}  // namespace vlqflvmx

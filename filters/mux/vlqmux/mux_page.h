// The program-stream multiplexer's property page: pack size and padding,
// format and streams, the run state (pause, normal, stop and flush), and
// the statistics polled twice a second.
#pragma once

#include "streams.h"
#include "velk_codec_stats.h"
#include "velk_mpeg2_mux.h"

namespace vlqmux {

enum MuxPageIds {
  IDD_MUX_PAGE = 101,
  IDS_MUX_PAGE_TITLE = 1,
  IDC_MUX_PACK_SIZE = 1013,
  IDC_MUX_PADDING = 1014,
  IDC_MUX_MPEG1 = 1015,
  IDC_MUX_DVD = 1018,
  IDC_MUX_PAUSE = 1019,
  IDC_MUX_AUTO = 1020,
  IDC_MUX_BOTH = 1023,
  IDC_MUX_STOP = 1024,
  IDC_MUX_VIDEO_KIB = 1025,
  IDC_MUX_AUDIO_KIB = 1026,
};

constexpr UINT_PTR kMuxPageTimer = 1;

class CMuxProperty : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CMuxProperty(LPUNKNOWN pUnk);
  ~CMuxProperty() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  LONG Get(DWORD id);
  void ShowChoices(HWND d);
  void ShowStats(HWND d);

  IVelkMux* m_pMux = nullptr;
  IVelkCodecStatsData* m_pStats = nullptr;
  UINT_PTR m_timer = 0;
  bool m_loading = false;  // filling the controls is no change
};

}  // namespace vlqmux

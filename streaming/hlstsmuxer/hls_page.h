// The muxer's property page: PIDs, the HLS files, push and transcoding.
// Push settings go to the filter only when a push control was changed since
// the page opened (the filter does not report them), and the password is
// never filled in nor kept by the page.
#pragma once

#include "streams.h"
#include "velk_hls_ts_muxer.h"

namespace hlstsmuxer {

enum HlsPageIds {
  IDD_HLS_PAGE = 101,
  IDS_HLS_PAGE_TITLE = 102,
  IDC_HLS_DURATION = 1001,
  IDC_HLS_FILE_OUTPUT = 1002,
  IDC_HLS_FOLDER = 1004,
  IDC_HLS_DISCONTINUITY = 1005,
  IDC_HLS_PMT_PID = 1006,
  IDC_HLS_VIDEO_PID = 1007,
  IDC_HLS_AUDIO_PID = 1008,
  IDC_HLS_WINDOW = 1010,
  IDC_HLS_TRANSCODING = 1011,
  IDC_HLS_PUSH = 1012,
  IDC_HLS_PUSH_URL = 1013,
  IDC_HLS_USER = 1014,
  IDC_HLS_PASSWORD = 1015,
};

class CHlsTsMuxerPropPage : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CHlsTsMuxerPropPage(LPUNKNOWN pUnk);
  ~CHlsTsMuxerPropPage() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  bool Failed(HRESULT hr, const char* what);

  IHlsTsMuxer5* m_pMuxer = nullptr;
  bool m_showing = false;
  bool m_pushTouched = false;  // a push control changed since activation
};

}  // namespace hlstsmuxer

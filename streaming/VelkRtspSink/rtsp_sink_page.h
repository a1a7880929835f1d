// The RTSP sink's property page: port, stream name, client limit and the
// tracks' bandwidths, with the server's live status refreshed each second.
#pragma once

#include "VelkRtspSink.h"
#include "streams.h"

namespace velkrtspsink {

enum RtspSinkPageIds {
  IDS_RTSPSINK_PAGE_TITLE = 101,
  IDD_RTSPSINK_PAGE = 102,
  IDC_RTSPSINK_PORT = 1000,
  IDC_RTSPSINK_NAME = 1001,
  IDC_RTSPSINK_CLIENTS = 1004,
  IDC_RTSPSINK_VIDEO_RATE = 1006,
  IDC_RTSPSINK_AUDIO_RATE = 1008,
  IDC_RTSPSINK_STATUS = 1010,
  IDC_RTSPSINK_CURRENT = 1012,
  IDC_RTSPSINK_USAGE = 1016,
};

// The status refresh timer.
inline constexpr UINT_PTR kRtspSinkTimer = 1;

class CRtspSinkProp : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CRtspSinkProp(LPUNKNOWN pUnk);
  ~CRtspSinkProp() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  // Shows the settings the filter holds; false when the last read failed.
  bool ShowSettings();
  void ShowStatus();
  void StopTimer();

  IVelkRtspSinkCfg* m_pCfg = nullptr;
  bool m_timer = false;
  bool m_showing = false;  // the page's own writes do not mark it dirty
};

}  // namespace velkrtspsink

// The DASH sink's property page: stream name, segments, output path and
// push, with the publish state refreshed each second. Push settings go to
// the filter only when a push control was changed since the page opened
// (the filter does not report them), and the password is never filled in
// nor kept by the page.
#pragma once

#include "streams.h"
#include "velk_dash_sink.h"
#include "velk_stream_status.h"

namespace dashsink {

enum DashPageIds {
  IDD_DASH_PAGE = 101,
  IDS_DASH_PAGE_TITLE = 102,
  IDC_DASH_PUSH = 1001,
  IDC_DASH_SEGMENT = 1002,
  IDC_DASH_PLAYLIST = 1003,
  IDC_DASH_OUTPUT = 1004,
  IDC_DASH_SERVER = 1005,
  IDC_DASH_USER = 1006,
  IDC_DASH_PASSWORD = 1007,
  IDC_DASH_NAME = 1008,
  IDC_DASH_STATUS = 1009,
};

inline constexpr UINT_PTR kDashTimer = 1025;

class CMpegDashPropPage : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CMpegDashPropPage(LPUNKNOWN pUnk);
  ~CMpegDashPropPage() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  void ShowStatus();

  IMpegDashSetting* m_pSetting = nullptr;
  IVelkStreamStatus* m_pStatus = nullptr;
  UINT_PTR m_timer = 0;
  bool m_showing = false;
  bool m_pushTouched = false;  // a push control changed since activation
};

}  // namespace dashsink

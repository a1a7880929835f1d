// The HTTP sink's property page: the server port and the stream's URI.
#pragma once

#include "streams.h"
#include "velk_http_sink.h"

namespace velkhttpsink {

enum HttpSinkPageIds {
  IDD_HTTPSINK_PAGE = 101,
  IDS_HTTPSINK_PAGE_TITLE = 102,
  IDC_HTTPSINK_PORT = 1001,
  IDC_HTTPSINK_URI = 1002,
  IDC_HTTPSINK_PORT_LABEL = 1003,
  IDC_HTTPSINK_URI_LABEL = 1004,
};

class CHttpSinkProp : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CHttpSinkProp(LPUNKNOWN pUnk);
  ~CHttpSinkProp() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  // Shows the port and URI the filter holds.
  HRESULT Show();

  IVelkHttpSinkCfg* m_pCfg = nullptr;
  bool m_showing = false;  // the page's own writes do not mark it dirty
};

}  // namespace velkhttpsink

// The Media Foundation encoder's property page: encoder type, bit rate in
// kbit/s and B-frame count, written as one setting record on Apply.
#pragma once

#include "streams.h"
#include "vlqprocamp.h"

namespace vlqprocamp {

enum MfPageIds {
  IDD_MFENC_PAGE = 101,
  IDS_MFENC_PAGE_TITLE = 102,
  IDC_MFENC_TYPE = 1009,
  IDC_MFENC_BITRATE = 1010,
  IDC_MFENC_BFRAMES = 1011,
};

class CTransformerProperties : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CTransformerProperties(LPUNKNOWN pUnk);
  ~CTransformerProperties() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  IVelkH264MFEncConfig* m_pConfig = nullptr;
  bool m_loading = false;
};

}  // namespace vlqprocamp

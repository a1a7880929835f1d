// The VMR connector's page: the output format index, chosen from the ten
// pixel formats and written to the filter at once.
#pragma once

#include "streams.h"
#include "velk_codec_control.h"

namespace vlqvmrcnt {

enum VmrPageIds {
  IDD_VMRCNT_PAGE = 104,
  IDS_VMRCNT_PAGE_TITLE = 4,
  IDC_VMRCNT_FORMAT = 1105,
};

class CVelkFilterProperty : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CVelkFilterProperty(LPUNKNOWN pUnk);
  ~CVelkFilterProperty() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  IVelkCodecControl* m_pControl = nullptr;
};

}  // namespace vlqvmrcnt

// The multithread callback filter's page: an output-subtype list that stays
// empty; it reads and writes nothing on the filter.
#pragma once

#include "streams.h"

namespace vlqmuticallback {

enum MtPageIds {
  IDD_MTCALLBACK_PAGE = 104,
  IDS_MTCALLBACK_PAGE_TITLE = 4,
  IDC_MTCALLBACK_SUBTYPE = 1105,
};

class CVelkFilterProperty : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CVelkFilterProperty(LPUNKNOWN pUnk);

  HRESULT OnConnect(IUnknown* pUnk) override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;
};

}  // namespace vlqmuticallback

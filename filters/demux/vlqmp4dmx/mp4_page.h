// The demultiplexer's property page: one label, no settings.
#pragma once

#include "streams.h"

namespace vlqmp4dmx {

enum Mp4PageIds {
  IDD_MP4DMX_PAGE = 101,
  IDS_MP4DMX_PAGE_TITLE = 1,
  IDC_MP4DMX_LABEL = 1000,
};

class CMuxProperty : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CMuxProperty(LPUNKNOWN pUnk);
};

}  // namespace vlqmp4dmx

// The pause filter's page: scaling record, frame-rate pair and the freeze
// button. The page starts not paused whatever the filter holds, and
// resumes the filter when it closes having paused it.
#pragma once

#include "streams.h"
#include "vlqpauseflt.h"

namespace vlqpauseflt {

enum PausePageIds {
  IDD_PAUSE_PAGE = 107,
  IDS_PAUSE_PAGE_TITLE = 102,
  IDC_PAUSE_BUTTON = 1001,
  IDC_PAUSE_FULLIMAGE = 1002,
  IDC_PAUSE_WIDTH = 1003,
  IDC_PAUSE_HEIGHT = 1004,
  IDC_PAUSE_ASPECTX = 1005,
  IDC_PAUSE_STRIDE = 1006,
  IDC_PAUSE_ASPECTY = 1007,
  IDC_PAUSE_DOWNSCALE = 1008,
  IDC_PAUSE_INPUT = 1009,
  IDC_PAUSE_OUTPUT = 1010,
};

class CVelkPauseFilterPropPage : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CVelkPauseFilterPropPage(LPUNKNOWN pUnk);
  ~CVelkPauseFilterPropPage() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  void EnableScaling(bool on);

  IVelkPauseFilter* m_pPause = nullptr;
  IVelkVideoProcess* m_pProcess = nullptr;
  IVelkFrameRateAdjustment* m_pRate = nullptr;
  bool m_paused = false;
  bool m_loading = false;
};

}  // namespace vlqpauseflt

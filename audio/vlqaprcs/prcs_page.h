// The processor's Processor page: the input, callback and output formats
// and the order of the processing stages.
#pragma once

#include <vector>

#include "streams.h"
#include "vlqaprcs.h"

namespace vlqaprcs {

// Declares a DirectShow property page and the resource ids its dialog uses. The base class drives
// the page: OnConnect brings the object to edit before any window exists, and OnActivate follows
// once the dialog is created. OnDisconnect drops the object again.
enum PrcsPageIds {
  IDS_PRCS_PAGE_TITLE = 103,
  IDD_PRCS_PAGE = 104,
  IDC_PRCS_OUT_CHANNELS = 1053,
  IDC_PRCS_OUT_BITS = 1054,
  IDC_PRCS_OUT_RATE = 1055,
  IDC_PRCS_IN_CHANNELS = 1056,
  IDC_PRCS_IN_BITS = 1057,
  IDC_PRCS_IN_RATE = 1058,
  IDC_PRCS_CB_CHANNELS = 1059,
  IDC_PRCS_CB_BITS = 1060,
  IDC_PRCS_CB_RATE = 1061,
  IDC_PRCS_STAGES = 1063,
  IDC_PRCS_UP = 1064,
  IDC_PRCS_DOWN = 1065,
};

class CBaseAudioPrcsProp : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CBaseAudioPrcsProp(LPUNKNOWN pUnk);
  ~CBaseAudioPrcsProp() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  // The base class calls this only while the page is marked dirty, and clears the mark only on
  // success.
  HRESULT OnApplyChanges() override;
  // Messages sent while the dialog is being created arrive here before OnActivate runs.
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  void ReadStages();
  void ListStages();
  void RefreshFormats();
  void ChooseFormat();
  void Move(int by);

  // Plain interface pointers: a reference held through them needs its own Release.
  IVelkAudioPriority* m_pPriority = nullptr;
  IVelkCodecControl* m_pControl = nullptr;
  IVelkAudioPrcsTest* m_pTest = nullptr;
  std::vector<uint32_t> m_stages;
  uint32_t m_inputRate = 0;
  bool m_showing = false;
};

}  // namespace vlqaprcs

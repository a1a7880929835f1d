// The decoder's information page: the stream's type, layer and rates while
// the graph runs, and the AC-3 speaker setting.
#pragma once

#include "streams.h"
#include "vlqadec.h"

namespace vlqadec {

enum InfoPageIds {
  IDS_INFO_PAGE_TITLE = 1,
  IDD_INFO_PAGE = 102,
  IDC_INFO_TYPE = 1001,
  IDC_INFO_LAYER = 1002,
  IDC_INFO_SAMPLE_RATE = 1003,
  IDC_INFO_BIT_RATE = 1004,
  IDC_INFO_CHANNELS = 1005,
  IDC_INFO_REFRESH = 1006,
  IDC_INFO_STEREO = 1010,
  IDC_INFO_SIX = 1011,
  IDC_INFO_AUTO = 1012,
  IDC_INFO_SPEAKER_GROUP = 1013,
  IDC_INFO_AUDIO_GROUP = 1015,
};

class CPropPageInfo : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CPropPageInfo(LPUNKNOWN pUnk);
  ~CPropPageInfo() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  HRESULT Refresh();
  void ShowSpeakers();
  void ChooseSpeakers(int32_t config);

  IUnknown* m_pObject = nullptr;  // a counted reference to the filter
  int32_t m_type = 0, m_layer = 0, m_bitRate = 0, m_sampleRate = 0, m_channels = 0;
};

}  // namespace vlqadec

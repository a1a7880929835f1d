// The processor's Mixer page: its key and line id, the source type and
// the mixing policy, level and buffer.
#pragma once

#include "streams.h"
#include "vlqaprcs.h"

namespace vlqaprcs {

// Control ids need to be unique only within their own dialog, so 1017 and 1019 can also occur on
// the Effect page. The title and dialog ids (102, 105) name resources and differ from the Effect
// page's 101 and 106.
enum MixerPageIds {
  IDS_MIXER_PAGE_TITLE = 102,
  IDD_MIXER_PAGE = 105,
  IDC_MIXER_PTS_SYNC = 1011,
  IDC_MIXER_DROP_DELAYED = 1012,
  IDC_MIXER_DROP_JUMP = 1013,
  IDC_MIXER_MEDIUM = 1016,
  IDC_MIXER_HIGH = 1017,
  IDC_MIXER_TERRIBLE = 1018,
  IDC_MIXER_BUFFER = 1019,
  IDC_MIXER_KEY = 1045,
  IDC_MIXER_GRAPHS = 1046,
  IDC_MIXER_REMOVE = 1047,
  IDC_MIXER_ADD = 1048,
  IDC_MIXER_SLAVE_KEY = 1049,
  IDC_MIXER_LIVE = 1050,
  IDC_MIXER_FILE = 1051,
  IDC_MIXER_POLICY = 1052,
  IDC_MIXER_LINE_ID = 1053,
  IDC_MIXER_SET_ID = 1054,
  IDC_MIXER_ATTACH = 1055,
  IDC_MIXER_SLAVE_LINE = 1056,
  IDC_MIXER_SLAVE_OTHER = 1065,
};

// Between calls m_pMixer and m_pTest are either both set or both null, which lets the methods
// check just one of them.
class CAudioMixerProp : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CAudioMixerProp(LPUNKNOWN pUnk);
  ~CAudioMixerProp() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  void ShowMix(const VLQ_AUDIO_MIX_PARAM& mix);
  void ShowSource(uint32_t type);
  void NoMixer();

  // Counted references taken in OnConnect and given up in OnDisconnect.
  IVelkAudioMixer* m_pMixer = nullptr;
  IVelkAudioPrcsTest* m_pTest = nullptr;
  // Fetched anew at each activation, for display.
  VLQ_AUDIO_LINK_INFO m_link{};
  // True while the page writes its own controls; the message handler then ignores their
  // notifications.
  bool m_showing = false;
};

}  // namespace vlqaprcs

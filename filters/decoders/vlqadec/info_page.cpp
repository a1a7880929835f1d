/*
 * Shows a connected filter's stream details in text boxes and sets its speaker mode from three
 * radio buttons. OnConnect takes the reference through which the other methods query the filter's
 * interfaces, and OnDisconnect gives it back. Opening the dialog or pressing the refresh button
 * reads everything anew, while a radio button writes the setting first; the buttons are then set
 * from what the filter reports, not from the click.
 */
#include "info_page.h"

#include "velk_comptr.h"
#include "velk_page_controls.h"
#include "velk_resources.h"

namespace vlqadec {

namespace {

namespace pc = velk::page;

constexpr DWORD kValue = SS_LEFT | SS_SUNKEN;
// Each radio button starts a group of its own, so Windows does not clear the other two on a click;
// ShowSpeakers has to set all three.
constexpr DWORD kOwnGroup = BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP;

// Labels carry id -1 because no code looks them up; the value boxes start empty and are filled by
// Refresh.
const velk::res::Table kPageResources = {
    .dialogs = {{IDD_INFO_PAGE,
                 LANG_NEUTRAL,
                 {0, 0, 248, 116},
                 DS_SETFONT | DS_CONTROL | WS_CHILD,
                 0,
                 u"",
                 8,
                 u"MS Sans Serif",
                 {
                     {u"Button", u"Audio Information", IDC_INFO_AUDIO_GROUP, 11, 12, 223, 68, BS_GROUPBOX},
                     {u"Static", u"Type:", -1, 22, 25, 32, 8, SS_LEFT},
                     {u"Static", u"", IDC_INFO_TYPE, 71, 26, 39, 9, kValue},
                     {u"Static", u"Layer:", -1, 135, 26, 20, 8, SS_LEFT},
                     {u"Static", u"", IDC_INFO_LAYER, 179, 26, 39, 9, kValue},
                     {u"Static", u"Sampling Rate:", -1, 22, 44, 49, 8, SS_LEFT},
                     {u"Static", u"", IDC_INFO_SAMPLE_RATE, 71, 44, 39, 9, kValue},
                     {u"Static", u"Bit Rate:", -1, 135, 44, 28, 8, SS_LEFT},
                     {u"Static", u"", IDC_INFO_BIT_RATE, 179, 44, 39, 9, kValue},
                     {u"Static", u"Channels:", -1, 22, 63, 32, 8, SS_LEFT},
                     {u"Static", u"", IDC_INFO_CHANNELS, 71, 63, 39, 9, kValue},
                     {u"Button", u"Refresh", IDC_INFO_REFRESH, 155, 60, 37, 15, BS_PUSHBUTTON | WS_TABSTOP},
                     {u"Button", u" Speaker Setting (for AC-3)", IDC_INFO_SPEAKER_GROUP, 11, 88, 223, 24,
                      BS_GROUPBOX},
                     {u"Button", u"Stereo", IDC_INFO_STEREO, 29, 99, 38, 10, kOwnGroup},
                     {u"Button", u"5.1 Channels", IDC_INFO_SIX, 99, 99, 55, 10, kOwnGroup},
                     {u"Button", u"Auto", IDC_INFO_AUTO, 184, 99, 31, 10, kOwnGroup},
                 }}},
    .strings = {{IDS_INFO_PAGE_TITLE, LANG_NEUTRAL, u"Informations"}},
};
VELK_MODULE_RESOURCES(kPageResources);

}  // namespace

CUnknown* CALLBACK CPropPageInfo::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CPropPageInfo>(pUnk, phr);
}

CPropPageInfo::CPropPageInfo(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Velkora Audio Decoder", pUnk, IDD_INFO_PAGE, IDS_INFO_PAGE_TITLE) {}

// Gives back the reference when the page is destroyed while still connected.
CPropPageInfo::~CPropPageInfo() { OnDisconnect(); }

HRESULT CPropPageInfo::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  // Without this, connecting twice in a row would leak the first reference.
  OnDisconnect();
  m_pObject = pUnk;
  m_pObject->AddRef();
  return S_OK;
}

HRESULT CPropPageInfo::OnDisconnect() {
  if (m_pObject) m_pObject->Release();
  // Cleared so that a second call, such as the destructor's after a normal disconnect, does not
  // release again.
  m_pObject = nullptr;
  return S_OK;
}

HRESULT CPropPageInfo::Refresh() {
  if (!m_pObject) return E_UNEXPECTED;
  HWND d = m_Dlg;
  HRESULT hr;
  {
    CComPtr<IAudioDecFilter> dec;
    hr = m_pObject->QueryInterface(IID_IAudioDecFilter, reinterpret_cast<void**>(&dec));
    // Any failure to get the interface is reported as E_POINTER, and the speaker buttons are then
    // not updated.
    if (FAILED(hr)) return E_POINTER;
    hr = dec->GetStreamType(&m_type);
    // The first getter that fails ends the chain, and the boxes keep their earlier text, as on a
    // stopped graph.
    if (SUCCEEDED(hr)) hr = dec->GetBitRate(&m_bitRate);
    if (SUCCEEDED(hr)) hr = dec->GetChannels(&m_channels);
    if (SUCCEEDED(hr)) hr = dec->GetLayer(&m_layer);
    if (SUCCEEDED(hr)) hr = dec->GetSamplingRate(&m_sampleRate);
  }
  if (SUCCEEDED(hr)) {
    pc::ShowText(d, IDC_INFO_TYPE, m_type == 1 ? "AC-3" : m_type == 0 ? "MPEG" : "E-AC-3");
    pc::ShowInt(d, IDC_INFO_LAYER, m_layer);
    pc::ShowInt(d, IDC_INFO_SAMPLE_RATE, m_sampleRate);
    pc::ShowInt(d, IDC_INFO_BIT_RATE, m_bitRate);
    pc::ShowInt(d, IDC_INFO_CHANNELS, m_channels);
  }
  // Runs even when the getters failed: the setting can be changed only while the graph is stopped,
  // which is when they fail.
  ShowSpeakers();
  for (int id : {IDC_INFO_AUTO, IDC_INFO_STEREO, IDC_INFO_SIX, IDC_INFO_SPEAKER_GROUP})
    ShowWindow(GetDlgItem(d, id), SW_SHOW);
  return hr;
}

// The buttons show the setting the filter holds.
void CPropPageInfo::ShowSpeakers() {
  CComPtr<ISpeakerConfig> speakers;
  // Starts out of range, so a value the filter did not fill in is not shown.
  int32_t config = -1;
  if (!m_pObject || FAILED(m_pObject->QueryInterface(IID_ISpeakerConfig, reinterpret_cast<void**>(&speakers))) ||
      FAILED(speakers->GetSpeakerConfig(&config)) || config < 0 || config > 2)
    return;
  // config is 0, 1 or 2 here, so exactly one button ends up checked.
  pc::SetCheck(m_Dlg, IDC_INFO_AUTO, config == 0);
  pc::SetCheck(m_Dlg, IDC_INFO_STEREO, config == 1);
  pc::SetCheck(m_Dlg, IDC_INFO_SIX, config == 2);
}

void CPropPageInfo::ChooseSpeakers(int32_t config) {
  CComPtr<ISpeakerConfig> speakers;
  if (m_pObject && SUCCEEDED(m_pObject->QueryInterface(IID_ISpeakerConfig, reinterpret_cast<void**>(&speakers))))
    speakers->SetSpeakerConfig(config);
  // The result of the set call is not examined; reading the setting back returns the buttons to
  // the old choice if the filter refused the new one.
  ShowSpeakers();
}

INT_PTR CPropPageInfo::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_INITDIALOG) {
    Refresh();
  } else if (uMsg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    switch (LOWORD(wParam)) {
      case IDC_INFO_REFRESH:
        Refresh();
        break;
      case IDC_INFO_STEREO:
        ChooseSpeakers(1);
        break;
      case IDC_INFO_SIX:
        ChooseSpeakers(2);
        break;
      case IDC_INFO_AUTO:
        ChooseSpeakers(0);
        break;
      default:
        break;
    }
  }
  // Messages handled above go on to the base class as well.
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

}  // namespace vlqadec

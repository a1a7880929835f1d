/*
 * Shows and edits the mixing settings of one processor through two of its interfaces:
 * IVelkAudioMixer for line id and mix parameters, IVelkAudioPrcsTest for the link record and
 * source type. OnConnect must have obtained both before activation or Apply can work. Activation
 * reads the filter into the controls; user changes mark the page dirty, and Apply sends them and
 * then reads the mix parameters back. The line id takes its own path, going to the filter as soon
 * as Set ID is clicked. m_showing is raised around the page's own control writes so that the
 * message handler does not take them for user input.
 */
#include "mixer_page.h"

#include "velk_page_controls.h"
#include "velk_resources.h"

namespace vlqaprcs {

namespace {

namespace pc = velk::page;

// ES_NUMBER restricts typing, not text set by the program, so the page can still write what it
// likes into these fields.
constexpr DWORD kShown = ES_READONLY | ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER;
constexpr DWORD kNumber = ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kOff = WS_DISABLED;

// The order of the controls matters here. A radio button clears the others of its group, and a
// group runs from one WS_GROUP control up to the next. Live Stream opens the first group and
// MEDIUM the second; the buffer edit carries WS_GROUP to end the second. Moving a radio button
// past one of these would tie it to the wrong choice.
const velk::res::Table kPageResources = {
    .dialogs = {{IDD_MIXER_PAGE,
                 LANG_NEUTRAL,
                 {0, 0, 282, 298},
                 DS_SETFONT | DS_CONTROL | WS_CHILD,
                 0,
                 u"",
                 8,
                 u"MS Shell Dlg",
                 {
                     {u"Button", u"Master Info", -1, 7, 7, 268, 48, BS_GROUPBOX},
                     {u"Static", u"Key", -1, 14, 21, 16, 8, SS_LEFT},
                     {u"Edit", u"", IDC_MIXER_KEY, 34, 18, 110, 14, kShown},
                     {u"Edit", u"", IDC_MIXER_ATTACH, 150, 18, 110, 14, kShown},
                     {u"Static", u"ID", -1, 14, 37, 16, 8, SS_LEFT},
                     {u"Edit", u"", IDC_MIXER_LINE_ID, 34, 34, 60, 14, kNumber},
                     {u"Button", u"Set ID", IDC_MIXER_SET_ID, 100, 34, 44, 14, BS_PUSHBUTTON | WS_TABSTOP},
                     {u"Button", u"Source Type", -1, 7, 60, 268, 26, BS_GROUPBOX},
                     {u"Button", u"Live Stream", IDC_MIXER_LIVE, 14, 71, 60, 10,
                      BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
                     {u"Button", u"File Stream", IDC_MIXER_FILE, 90, 71, 60, 10, BS_AUTORADIOBUTTON},
                     {u"Button", u"Mix Policy", IDC_MIXER_POLICY, 7, 90, 268, 26, BS_GROUPBOX},
                     {u"Button", u"PTS Sync", IDC_MIXER_PTS_SYNC, 14, 101, 50, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
                     {u"Button", u"Drop delayed slave", IDC_MIXER_DROP_DELAYED, 70, 101, 80, 10,
                      BS_AUTOCHECKBOX | WS_TABSTOP},
                     {u"Button", u"Drop slave if master jump", IDC_MIXER_DROP_JUMP, 156, 101, 110, 10,
                      BS_AUTOCHECKBOX | WS_TABSTOP},
                     {u"Button", u"Mix Level", -1, 7, 120, 268, 42, BS_GROUPBOX},
                     {u"Button", u"MEDIUM", IDC_MIXER_MEDIUM, 14, 131, 44, 10,
                      BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
                     {u"Button", u"HIGH", IDC_MIXER_HIGH, 70, 131, 40, 10, BS_AUTORADIOBUTTON},
                     {u"Button", u"Terrible High", IDC_MIXER_TERRIBLE, 120, 131, 60, 10, BS_AUTORADIOBUTTON},
                     {u"Static", u"Buffer size", -1, 14, 147, 40, 8, SS_LEFT},
                     {u"Edit", u"", IDC_MIXER_BUFFER, 58, 144, 50, 14, kNumber | WS_GROUP},
                     {u"Static", u"ms", -1, 112, 147, 12, 8, SS_LEFT},
                     {u"Button", u"Graphs", -1, 7, 166, 268, 124, BS_GROUPBOX},
                     {u"ListBox", u"", IDC_MIXER_GRAPHS, 14, 178, 170, 86, WS_VSCROLL | WS_BORDER | kOff},
                     {u"Button", u"Remove", IDC_MIXER_REMOVE, 192, 178, 50, 14, BS_PUSHBUTTON | kOff},
                     {u"Button", u"Add", IDC_MIXER_ADD, 192, 196, 50, 14, BS_PUSHBUTTON | kOff},
                     {u"Static", u"Slave Key", -1, 14, 271, 34, 8, SS_LEFT},
                     {u"Edit", u"", IDC_MIXER_SLAVE_KEY, 50, 268, 70, 14, ES_NUMBER | WS_BORDER | kOff},
                     {u"Static", u"LineID", -1, 126, 271, 24, 8, SS_LEFT},
                     {u"Edit", u"", IDC_MIXER_SLAVE_LINE, 152, 268, 40, 14, ES_NUMBER | WS_BORDER | kOff},
                     {u"Edit", u"", IDC_MIXER_SLAVE_OTHER, 196, 268, 40, 14, ES_NUMBER | WS_BORDER | kOff},
                 }}},
    .strings = {{IDS_MIXER_PAGE_TITLE, LANG_NEUTRAL, u"Audio Mixer Prop"}},
};
VELK_MODULE_RESOURCES(kPageResources);

// The answer that leads to NoMixer instead of a general failure text.
constexpr int32_t kMissing = -7;

}  // namespace

CUnknown* CALLBACK CAudioMixerProp::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CAudioMixerProp>(pUnk, phr);
}

CAudioMixerProp::CAudioMixerProp(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Audio Mixer Prop", pUnk, IDD_MIXER_PAGE, IDS_MIXER_PAGE_TITLE) {}

// Releases the interfaces even if the page is destroyed without a disconnect; after a disconnect
// it finds null pointers and does nothing.
CAudioMixerProp::~CAudioMixerProp() { OnDisconnect(); }

HRESULT CAudioMixerProp::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  // Drops the references of an earlier connection, which the queries below would otherwise
  // overwrite and leak.
  OnDisconnect();
  HRESULT hr = pUnk->QueryInterface(IID_IVelkAudioMixer, reinterpret_cast<void**>(&m_pMixer));
  if (SUCCEEDED(hr)) hr = pUnk->QueryInterface(IID_IVelkAudioPrcsTest, reinterpret_cast<void**>(&m_pTest));
  // Keeps both interfaces or neither. The other methods test m_pMixer alone and then use m_pTest
  // as well.
  if (FAILED(hr)) OnDisconnect();
  return hr;
}

HRESULT CAudioMixerProp::OnDisconnect() {
  if (m_pMixer) m_pMixer->Release();
  if (m_pTest) m_pTest->Release();
  // Clearing the pointers makes a repeated call harmless, and OnConnect and the destructor both
  // rely on that.
  m_pMixer = nullptr;
  m_pTest = nullptr;
  return S_OK;
}

void CAudioMixerProp::NoMixer() {
  MessageBoxW(m_Dlg, u"maybe mixerlib.dll is lost\naudio mix function is invalid.", u"Error", MB_OK);
}

// Puts a parameter record into the controls. Flags 0x5, for example, check PTS Sync and the master
// jump box and clear the delayed slave box. The caller's record is not changed.
void CAudioMixerProp::ShowMix(const VLQ_AUDIO_MIX_PARAM& mix) {
  HWND d = m_Dlg;
  // Setting an edit control's text sends EN_CHANGE before the call returns, so the flag has to
  // span the writes or merely showing values would mark the page dirty.
  m_showing = true;
  pc::SetCheck(d, IDC_MIXER_PTS_SYNC, mix.dwFlags & VLQ_AUDIO_MIX_PTS_SYNC);
  pc::SetCheck(d, IDC_MIXER_DROP_DELAYED, mix.dwFlags & VLQ_AUDIO_MIX_DROP_DELAYED_SLAVE);
  pc::SetCheck(d, IDC_MIXER_DROP_JUMP, mix.dwFlags & VLQ_AUDIO_MIX_DROP_SLAVE_ON_MASTER_JUMP);
  pc::SetCheck(d, IDC_MIXER_MEDIUM, mix.dwLevel == 0);
  pc::SetCheck(d, IDC_MIXER_HIGH, mix.dwLevel == 1);
  // Levels above 1 all land here, so one of the three buttons is checked whatever the record
  // holds.
  pc::SetCheck(d, IDC_MIXER_TERRIBLE, mix.dwLevel > 1);
  pc::ShowInt(d, IDC_MIXER_BUFFER, mix.dwBufferMs);
  m_showing = false;
}

// A type other than 0 or 1 leaves both buttons clear, and Apply then sends 1, since it tests only
// the Live button.
void CAudioMixerProp::ShowSource(uint32_t type) {
  m_showing = true;
  pc::SetCheck(m_Dlg, IDC_MIXER_LIVE, type == 0);
  pc::SetCheck(m_Dlg, IDC_MIXER_FILE, type == 1);
  m_showing = false;
}

HRESULT CAudioMixerProp::OnActivate() {
  if (!m_pMixer) return E_UNEXPECTED;
  HWND d = m_Dlg;
  int32_t line = 0;
  // Only a missing mixer is reported here; activation carries on and shows the zero-initialised
  // values where a call supplies nothing.
  if (m_pMixer->GetLineID(&line) == kMissing) NoMixer();
  m_link = {};
  m_pTest->GetParameter(0, &m_link);
  m_showing = true;
  pc::ShowInt(d, IDC_MIXER_KEY, int64_t(m_link.qwKey));
  // The callback address is displayed as a number; the page does not call it.
  pc::ShowInt(d, IDC_MIXER_ATTACH, int64_t(reinterpret_cast<intptr_t>(m_link.pfnAttach)));
  pc::ShowInt(d, IDC_MIXER_LINE_ID, line);
  m_showing = false;
  uint32_t type = 0;
  // Selector 3 of the test interface carries the source type as a bare uint32_t, here and in
  // OnApplyChanges.
  m_pTest->GetParameter(3, &type);
  ShowSource(type);
  VLQ_AUDIO_MIX_PARAM mix{};
  m_pMixer->GetParam(&mix);
  ShowMix(mix);
  return S_OK;
}

HRESULT CAudioMixerProp::OnApplyChanges() {
  if (!m_pMixer) return E_UNEXPECTED;
  HWND d = m_Dlg;
  VLQ_AUDIO_MIX_PARAM mix{};
  // With all three boxes clear dwFlags stays 0, which vlqaprcs.h defines as all policies.
  if (pc::Checked(d, IDC_MIXER_PTS_SYNC)) mix.dwFlags |= VLQ_AUDIO_MIX_PTS_SYNC;
  if (pc::Checked(d, IDC_MIXER_DROP_DELAYED)) mix.dwFlags |= VLQ_AUDIO_MIX_DROP_DELAYED_SLAVE;
  if (pc::Checked(d, IDC_MIXER_DROP_JUMP)) mix.dwFlags |= VLQ_AUDIO_MIX_DROP_SLAVE_ON_MASTER_JUMP;
  mix.dwLevel = pc::Checked(d, IDC_MIXER_MEDIUM) ? 0 : pc::Checked(d, IDC_MIXER_HIGH) ? 1 : 2;
  // The documented range of 1000 to 8000 ms is not checked here; SetParam gets the number read,
  // and its answer decides whether a message appears.
  mix.dwBufferMs = uint32_t(pc::ReadInt64(d, IDC_MIXER_BUFFER, 9));
  int32_t rc = m_pMixer->SetParam(&mix);
  if (rc != 0) {
    if (rc == kMissing)
      NoMixer();
    else
      MessageBoxW(d, u"Set param failed.", u"Error", MB_OK);
  }
  // Read back even after a refusal, so that the controls return to the values the mixer reports.
  // If this call fails without writing, mix still holds what was sent.
  rc = m_pMixer->GetParam(&mix);
  if (rc != 0) {
    if (rc == kMissing)
      NoMixer();
    else
      MessageBoxW(d, u"Get param failed.", u"Error", MB_OK);
  }
  ShowMix(mix);
  // Sent whether or not the mix parameters were accepted, as the source type does not go through
  // the mixer interface.
  uint32_t type = pc::Checked(d, IDC_MIXER_LIVE) ? 0 : 1;
  m_pTest->SetParameter(3, &type);
  return S_OK;
}

INT_PTR CAudioMixerProp::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Without a connection, or during the page's own writes, commands fall through to the base class
  // and cause no change here.
  if (uMsg == WM_COMMAND && m_pMixer && !m_showing) {
    const int id = LOWORD(wParam), code = HIWORD(wParam);
    if (id == IDC_MIXER_SET_ID && code == BN_CLICKED) {
      // Acts at once, without waiting for Apply.
      const int line = velk::page::ReadInt(hwnd, IDC_MIXER_LINE_ID, 9);
      if (m_pMixer->SetLineID(line) == kMissing) NoMixer();
    } else if (code == BN_CLICKED && (id == IDC_MIXER_PTS_SYNC || id == IDC_MIXER_DROP_DELAYED ||
                                      id == IDC_MIXER_DROP_JUMP || id == IDC_MIXER_MEDIUM ||
                                      id == IDC_MIXER_HIGH || id == IDC_MIXER_TERRIBLE || id == IDC_MIXER_LIVE ||
                                      id == IDC_MIXER_FILE)) {
      SetDirty();
    } else if (code == EN_CHANGE && (id == IDC_MIXER_BUFFER || id == IDC_MIXER_LINE_ID)) {
      SetDirty();
    }
    // Reports the command as handled, including those that matched no branch.
    return TRUE;
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

}  // namespace vlqaprcs

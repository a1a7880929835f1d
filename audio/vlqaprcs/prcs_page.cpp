/*
 * Shows the input, callback and output formats of the processor and lets the user choose the
 * output format and the order of the processing stages. The two kinds of edit behave differently:
 * a new format goes to the filter as soon as a combo box changes, while a moved stage waits in
 * m_stages and the list box until Apply. After either is sent, the page reads the filter again, so
 * the controls show what is in force rather than what was asked for. List row i and m_stages[i]
 * stand for the same stage, and code touching one must keep the other in step.
 */
#include "prcs_page.h"

#include "velk_page_controls.h"
#include "velk_resources.h"

namespace vlqaprcs {

namespace {

namespace pc = velk::page;

// There is no CBS_SORT, so items keep their insertion order and a selected index can be used to
// look up the choice tables.
constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;

// The stage list box has no LBS_SORT. Sorting would put the names in alphabetical order and break
// the match between rows and m_stages.
const velk::res::Table kPageResources = {
    .dialogs = {{IDD_PRCS_PAGE,
                 LANG_NEUTRAL,
                 {0, 0, 282, 298},
                 DS_SETFONT | DS_CONTROL | WS_CHILD,
                 0,
                 u"",
                 8,
                 u"MS Shell Dlg",
                 {
                     {u"Button", u"Input Format", -1, 7, 7, 268, 28, BS_GROUPBOX},
                     {u"Static", u"0", IDC_PRCS_IN_CHANNELS, 18, 20, 30, 8, SS_RIGHT},
                     {u"Static", u"ch", -1, 52, 20, 12, 8, SS_LEFT},
                     {u"Static", u"0", IDC_PRCS_IN_BITS, 78, 20, 30, 8, SS_RIGHT},
                     {u"Static", u"bits/sam", -1, 112, 20, 30, 8, SS_LEFT},
                     {u"Static", u"0", IDC_PRCS_IN_RATE, 152, 20, 40, 8, SS_RIGHT},
                     {u"Static", u"Hz", -1, 196, 20, 12, 8, SS_LEFT},
                     {u"Button", u"Callback Format", -1, 7, 40, 268, 28, BS_GROUPBOX},
                     {u"Static", u"0", IDC_PRCS_CB_CHANNELS, 18, 53, 30, 8, SS_RIGHT},
                     {u"Static", u"ch", -1, 52, 53, 12, 8, SS_LEFT},
                     {u"Static", u"0", IDC_PRCS_CB_BITS, 78, 53, 30, 8, SS_RIGHT},
                     {u"Static", u"bits/sam", -1, 112, 53, 30, 8, SS_LEFT},
                     {u"Static", u"0", IDC_PRCS_CB_RATE, 152, 53, 40, 8, SS_RIGHT},
                     {u"Static", u"Hz", -1, 196, 53, 12, 8, SS_LEFT},
                     {u"Button", u"Output Format", -1, 7, 73, 268, 32, BS_GROUPBOX},
                     {u"ComboBox", u"", IDC_PRCS_OUT_CHANNELS, 14, 85, 34, 60, kList},
                     {u"Static", u"ch", -1, 52, 87, 12, 8, SS_LEFT},
                     {u"ComboBox", u"", IDC_PRCS_OUT_BITS, 74, 85, 34, 60, kList},
                     {u"Static", u"bits/sam", -1, 112, 87, 30, 8, SS_LEFT},
                     {u"ComboBox", u"", IDC_PRCS_OUT_RATE, 146, 85, 46, 80, kList},
                     {u"Static", u"Hz", -1, 196, 87, 12, 8, SS_LEFT},
                     {u"Button", u"Procssing Priority", -1, 7, 110, 268, 120, BS_GROUPBOX},
                     {u"ListBox", u"", IDC_PRCS_STAGES, 14, 122, 170, 100,
                      WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_BORDER | WS_TABSTOP},
                     {u"Button", u"UP", IDC_PRCS_UP, 194, 130, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
                     {u"Button", u"DWON", IDC_PRCS_DOWN, 194, 150, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
                 }}},
    .strings = {{IDS_PRCS_PAGE_TITLE, LANG_NEUTRAL, u"Audio Processor Prop"}},
};
VELK_MODULE_RESOURCES(kPageResources);

// These texts are also keys: OnApplyChanges turns list rows back into ids by comparing against
// them. They must stay distinct, and a new stage needs its own text here.
const char16_t* StageName(uint32_t id) {
  switch (id) {
    case VLQ_AUDIO_STAGE_CALLBACK:
      return u"Callback";
    case VLQ_AUDIO_STAGE_LOUDNESS:
      return u"Loudness Control";
    case VLQ_AUDIO_STAGE_EQ:
      return u"EQ Process";
    case VLQ_AUDIO_STAGE_BANDPASS:
      return u"Band Pass";
    case VLQ_AUDIO_STAGE_MIX:
      return u"Audio Mix";
    default:
      return u"Unknown Function?";
  }
}

// Ascending order is required, because RefreshFormats stops at the first count above the input's.
// The positions equal the combo box indices.
constexpr uint32_t kChannelChoices[3] = {1, 2, 6};
// Shifted by one against the combo box, whose row 0 is "As Default": row 2 is kRateChoices[1],
// 44100.
constexpr uint32_t kRateChoices[3] = {32000, 44100, 48000};

}  // namespace

CUnknown* CALLBACK CBaseAudioPrcsProp::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CBaseAudioPrcsProp>(pUnk, phr);
}

CBaseAudioPrcsProp::CBaseAudioPrcsProp(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Audio Processor Prop", pUnk, IDD_PRCS_PAGE, IDS_PRCS_PAGE_TITLE) {}

// Covers destruction without a disconnect; a second release cannot happen, as OnDisconnect clears
// the pointers.
CBaseAudioPrcsProp::~CBaseAudioPrcsProp() { OnDisconnect(); }

HRESULT CBaseAudioPrcsProp::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  // Releases what an earlier connection left before the pointers are overwritten.
  OnDisconnect();
  HRESULT hr = pUnk->QueryInterface(IID_IVelkAudioPriority, reinterpret_cast<void**>(&m_pPriority));
  if (SUCCEEDED(hr)) hr = pUnk->QueryInterface(IID_IVelkCodecControl, reinterpret_cast<void**>(&m_pControl));
  if (SUCCEEDED(hr)) hr = pUnk->QueryInterface(IID_IVelkAudioPrcsTest, reinterpret_cast<void**>(&m_pTest));
  // All three interfaces or none, so a check of one pointer in the other methods vouches for the
  // rest.
  if (FAILED(hr)) OnDisconnect();
  return hr;
}

HRESULT CBaseAudioPrcsProp::OnDisconnect() {
  if (m_pPriority) m_pPriority->Release();
  if (m_pControl) m_pControl->Release();
  if (m_pTest) m_pTest->Release();
  m_pPriority = nullptr;
  m_pControl = nullptr;
  m_pTest = nullptr;
  return S_OK;
}

// Asks twice: first with a null array to learn the count, then with storage of that size. Any
// failure of the second call leaves m_stages empty.
void CBaseAudioPrcsProp::ReadStages() {
  VLQ_AUDIO_PRIORITY order{};
  m_pPriority->GetPriority(&order);
  m_stages.assign(order.dwCount, 0);
  order.pdwStages = m_stages.data();
  if (m_pPriority->GetPriority(&order) != 0) order.dwCount = 0;
  // The second answer may give a smaller count, which trims the list; a larger one is held to the
  // storage provided.
  m_stages.resize(std::min<size_t>(order.dwCount, m_stages.size()));
}

void CBaseAudioPrcsProp::ListStages() {
  HWND list = GetDlgItem(m_Dlg, IDC_PRCS_STAGES);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (uint32_t id : m_stages) {
    LRESULT at = SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)StageName(id));
    // Selecting each row as it is added leaves the last one selected.
    SendMessageW(list, LB_SETCURSEL, (WPARAM)at, 0);
  }
}

// Rebuilds the format display from the filter. The output choices depend on the input's channel
// count and on the current output format, so the combo boxes are emptied and refilled each time.
void CBaseAudioPrcsProp::RefreshFormats() {
  HWND d = m_Dlg;
  m_showing = true;
  // Zeroed so that a query which fails without writing shows as 0.
  VLQ_AUDIO_FORMAT_BLOCK cb{}, in{}, out{};
  m_pControl->GetParameter(VLQ_AUDIO_PARAM_CALLBACK_FORMAT, &cb);
  m_pTest->GetParameter(2, &in);
  m_pControl->GetParameter(VLQ_AUDIO_PARAM_OUTPUT_FORMAT, &out);
  pc::ShowInt(d, IDC_PRCS_IN_CHANNELS, in.fmt.dwChannels);
  pc::ShowInt(d, IDC_PRCS_IN_BITS, in.fmt.dwBitsPerSample);
  pc::ShowInt(d, IDC_PRCS_IN_RATE, in.fmt.dwSamplingRate);
  pc::ShowInt(d, IDC_PRCS_CB_CHANNELS, cb.fmt.dwChannels);
  pc::ShowInt(d, IDC_PRCS_CB_BITS, cb.fmt.dwBitsPerSample);
  pc::ShowInt(d, IDC_PRCS_CB_RATE, cb.fmt.dwSamplingRate);
  // Kept for ChooseFormat, which uses it as the rate behind "As Default".
  m_inputRate = in.fmt.dwSamplingRate;
  SendDlgItemMessageW(d, IDC_PRCS_OUT_CHANNELS, CB_RESETCONTENT, 0, 0);
  for (uint32_t c : kChannelChoices) {
    // Offers no more channels than the input has: an input of 2 gives 1 and 2, an input of 4 gives
    // the same, and without an input format (0) the box stays empty.
    if (c > in.fmt.dwChannels) break;
    std::u16string t = c == 1 ? u"1" : c == 2 ? u"2" : u"6";
    LRESULT at = SendDlgItemMessageW(d, IDC_PRCS_OUT_CHANNELS, CB_ADDSTRING, 0, (LPARAM)t.c_str());
    // If the output's count is not among those offered, nothing is selected.
    if (c == out.fmt.dwChannels) pc::SelectCombo(d, IDC_PRCS_OUT_CHANNELS, int(at));
  }
  SendDlgItemMessageW(d, IDC_PRCS_OUT_BITS, CB_RESETCONTENT, 0, 0);
  if (out.fmt.dwBitsPerSample >= 16) {
    pc::FillCombo(d, IDC_PRCS_OUT_BITS, {u"16"});
    pc::SelectCombo(d, IDC_PRCS_OUT_BITS, 0);
  }
  SendDlgItemMessageW(d, IDC_PRCS_OUT_RATE, CB_RESETCONTENT, 0, 0);
  if (out.fmt.dwSamplingRate >= 32000) {
    pc::FillCombo(d, IDC_PRCS_OUT_RATE, {u"As Default", u"32000", u"44100", u"48000"});
    // An output rate outside the table, such as 96000, shows as "As Default"; 44100 matches i = 1
    // and selects row 2.
    int sel = 0;
    for (int i = 0; i < 3; ++i)
      if (out.fmt.dwSamplingRate == kRateChoices[i]) sel = i + 1;
    pc::SelectCombo(d, IDC_PRCS_OUT_RATE, sel);
  }
  m_showing = false;
}

HRESULT CBaseAudioPrcsProp::OnActivate() {
  // One pointer suffices as the test, since OnConnect sets all three or none.
  if (!m_pControl) return E_UNEXPECTED;
  RefreshFormats();
  ReadStages();
  ListStages();
  return S_OK;
}

// Builds a format from the three selections and sends it at once, then refreshes whatever the
// answer was, so a refused choice gives way to the format still in use.
void CBaseAudioPrcsProp::ChooseFormat() {
  HWND d = m_Dlg;
  VLQ_AUDIO_FORMAT_BLOCK b{};
  const int ch = pc::ComboSel(d, IDC_PRCS_OUT_CHANNELS), bits = pc::ComboSel(d, IDC_PRCS_OUT_BITS),
            rate = pc::ComboSel(d, IDC_PRCS_OUT_RATE);
  // With no selection the count goes out as 0.
  b.fmt.dwChannels = ch >= 0 && ch < 3 ? kChannelChoices[ch] : 0;
  // Row 0 gives 16 bits, and so does an empty box; 16 is the one depth RefreshFormats offers.
  b.fmt.dwBitsPerSample = uint32_t(16 + 8 * (bits < 0 ? 0 : bits));
  // Row 3 gives 48000. Row 0 and no selection both give the input's rate.
  b.fmt.dwSamplingRate = rate >= 1 && rate <= 3 ? kRateChoices[rate - 1] : m_inputRate;
  const int32_t rc = m_pControl->SetParameter(VLQ_AUDIO_PARAM_OUTPUT_FORMAT, &b);
  if (rc == -6)
    MessageBoxW(d, u"Graph state error, should be stopped.", u"Error", MB_OK);
  else if (rc == -4)
    MessageBoxW(d, u"No more memory to initial resampler.", u"Error", MB_OK);
  else if (rc == -1 || rc == -2)
    MessageBoxW(d, u"Format is not supported.", u"Error", MB_OK);
  RefreshFormats();
}

// Moves the selected stage one row up (-1) or down (1), in the list box and in m_stages alike. The
// filter is not told until Apply.
void CBaseAudioPrcsProp::Move(int by) {
  HWND list = GetDlgItem(m_Dlg, IDC_PRCS_STAGES);
  const int n = (int)SendMessageW(list, LB_GETCOUNT, 0, 0);
  const int at = (int)SendMessageW(list, LB_GETCURSEL, 0, 0);
  const int to = at + by;
  // LB_GETCURSEL answers -1 when nothing is selected. The other two tests stop a move past either
  // end.
  if (at < 0 || to < 0 || to >= n) return;
  // One extra character, because LB_GETTEXT also writes a terminating null; it is cut off again
  // afterwards.
  std::u16string text(size_t(SendMessageW(list, LB_GETTEXTLEN, (WPARAM)at, 0)) + 1, u'\0');
  SendMessageW(list, LB_GETTEXT, (WPARAM)at, (LPARAM)text.data());
  text.resize(text.size() - 1);
  SendMessageW(list, LB_DELETESTRING, (WPARAM)at, 0);
  // The target index holds in both directions after the deletion. Moving B down in A B C leaves A
  // C, and inserting at 2 gives A C B; moving C up leaves A B, and inserting at 1 gives A C B too.
  SendMessageW(list, LB_INSERTSTRING, (WPARAM)to, (LPARAM)text.c_str());
  SendMessageW(list, LB_SETCURSEL, (WPARAM)to, 0);
  // A swap equals the list's delete and insert only because the distance is one row.
  std::swap(m_stages[size_t(at)], m_stages[size_t(to)]);
  SetDirty();
}

HRESULT CBaseAudioPrcsProp::OnApplyChanges() {
  if (!m_pPriority) return E_UNEXPECTED;
  HWND d = m_Dlg, list = GetDlgItem(d, IDC_PRCS_STAGES);
  const size_t n = std::min<size_t>(size_t(SendMessageW(list, LB_GETCOUNT, 0, 0)), m_stages.size());
  for (size_t i = 0; i < n; ++i) {
    std::u16string text(size_t(SendMessageW(list, LB_GETTEXTLEN, (WPARAM)i, 0)) + 1, u'\0');
    SendMessageW(list, LB_GETTEXT, (WPARAM)i, (LPARAM)text.data());
    // The terminator must go, or the string would be one character longer than the StageName text
    // and never compare equal.
    text.resize(text.size() - 1);
    // Covers ids 0 to 4, so VLQ_AUDIO_STAGE_MIX has to remain the highest. A row with the unknown
    // text matches none of them and keeps the id already in m_stages.
    for (uint32_t id = 0; id <= VLQ_AUDIO_STAGE_MIX; ++id)
      if (text == StageName(id)) m_stages[i] = id;
  }
  VLQ_AUDIO_PRIORITY order{uint32_t(n), m_stages.data()};
  const int32_t rc = m_pPriority->SetPriority(&order);
  // Fetches the order in force, so after a refusal the list goes back to it and the user's moves
  // are dropped.
  ReadStages();
  if (rc != 0) MessageBoxW(d, u"set priority failed.", u"Error", MB_OK);
  ListStages();
  RefreshFormats();
  return S_OK;
}

INT_PTR CBaseAudioPrcsProp::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // While RefreshFormats refills the combo boxes, m_showing keeps their notifications from
  // reaching ChooseFormat, which would call RefreshFormats again.
  if (uMsg == WM_COMMAND && m_pControl && !m_showing) {
    const int id = LOWORD(wParam), code = HIWORD(wParam);
    if ((id == IDC_PRCS_OUT_CHANNELS || id == IDC_PRCS_OUT_BITS || id == IDC_PRCS_OUT_RATE) && code == CBN_SELCHANGE)
      ChooseFormat();
    else if (id == IDC_PRCS_UP && code == BN_CLICKED)
      Move(-1);
    else if (id == IDC_PRCS_DOWN && code == BN_CLICKED)
      Move(1);
    return TRUE;
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

}  // namespace vlqaprcs

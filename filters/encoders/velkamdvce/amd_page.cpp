/*
 * Shows the settings of a connected AMD encoder filter in a dialog and writes the edited values
 * back. OnConnect asks the filter about the GPU and its caps, InitControls builds the lists from
 * those caps, and UpdateControls then selects and prints the filter's current values.
 * OnApplyChanges goes the other way and ends with a fresh UpdateControls. A new codec is sent to
 * the filter at once, because the profile and level lists depend on it. The code relies on a list
 * position being the index into the matching name table, and on m_loading being set while it
 * changes controls itself.
 */
#include "amd_page.h"

#include <vector>

#include "commctrl.h"
#include "velk_comptr.h"
#include "velk_page_controls.h"
#include "velk_resources.h"

namespace velkamdvce {

namespace {

namespace pc = velk::page;

// CBS_SORT is left out, so items stay in the order they are added. A selection index can therefore
// be used directly as a table index; sorted lists would apply the wrong profile or level.
constexpr DWORD kList = CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

// The height given for a combo box covers its opened list, not just the closed field, which is why
// those rows are 60 to 120 units high. Labels with id -1 cannot be looked up singly.
const velk::res::Table kPageResources = {
    .dialogs = {{IDD_AMD_PAGE,
                 LANG_NEUTRAL,
                 {0, 0, 309, 178},
                 DS_SETFONT | DS_CONTROL | WS_CHILD,
                 0,
                 u"",
                 8,
                 u"MS Shell Dlg",
                 {
                     {u"Edit", u"", IDC_AMD_STATUS, 7, 15, 60, 14, kEdit},
                     {u"ComboBox", u"", IDC_AMD_CODEC, 81, 15, 62, 60, kList},
                     {u"Static", u"Profile", IDC_AMD_PROFILE_LABEL, 11, 34, 60, 8, SS_LEFT},
                     {u"ComboBox", u"", IDC_AMD_PROFILE, 80, 31, 65, 80, kList},
                     {u"Static", u"Level", IDC_AMD_LEVEL_LABEL, 11, 52, 60, 8, SS_LEFT},
                     {u"ComboBox", u"", IDC_AMD_LEVEL, 80, 49, 65, 120, kList},
                     {u"Static", u"GOP Length", IDC_AMD_GOP_LABEL, 11, 70, 60, 8, SS_LEFT},
                     {u"Edit", u"", IDC_AMD_GOP, 80, 67, 66, 14, kEdit},
                     {u"Static", u"Target Bitrate(bit/s)", IDC_AMD_BITRATE_LABEL, 11, 89, 68, 8, SS_LEFT},
                     {u"Edit", u"", IDC_AMD_BITRATE, 80, 87, 66, 14, kEdit},
                     {u"Static", u"Max. Bitrate(bit/s)", IDC_AMD_MAXBITRATE_LABEL, 11, 107, 68, 8, SS_LEFT},
                     {u"Edit", u"", IDC_AMD_MAXBITRATE, 80, 105, 66, 14, kEdit},
                     {u"Static", u"Frame Rate", IDC_AMD_FRAMERATE_LABEL, 11, 125, 60, 8, SS_LEFT},
                     {u"Edit", u"", IDC_AMD_FRAMERATE, 80, 123, 66, 14, kEdit},
                     {u"Static", u"BitDepth", IDC_AMD_BITDEPTH_LABEL, 7, 145, 60, 8, SS_LEFT},
                     {u"ComboBox", u"", IDC_AMD_BITDEPTH, 80, 141, 65, 60, kList},
                     {u"Static", u"Rate Control Method", IDC_AMD_RCMODE_LABEL, 161, 52, 68, 8, SS_LEFT},
                     {u"ComboBox", u"", IDC_AMD_RCMODE, 232, 49, 65, 60, kList},
                     {u"Static", u"Sub-Pixel Accuracy", -1, 161, 70, 68, 8, SS_LEFT},
                     {u"ComboBox", u"", IDC_AMD_SUBPIXEL, 232, 67, 65, 60, kList},
                     {u"Static", u"Picture Structure", -1, 161, 88, 68, 8, SS_LEFT},
                     {u"ComboBox", u"", IDC_AMD_SCAN, 232, 87, 65, 60, kList},
                 }}},
    .strings = {{IDS_AMD_PAGE_TITLE, LANG_NEUTRAL, u"Encode Parameters"}},
};
VELK_MODULE_RESOURCES(kPageResources);

// One list row: the number the filter stores and the text shown for it. Rows must rise by value,
// since filling a list stops at the first value above the GPU's limit.
struct Name {
  int value;
  const char16_t* text;
};
// "High" carries 88, the value of the key table and the filter.
const std::vector<Name> kAvcProfiles = {{66, u"Baseline"}, {77, u"Main"}, {88, u"High"}};
// Values are ten times the level, so 42 is level 4.2.
const std::vector<Name> kAvcLevels = {
    {10, u"Level 1"},   {11, u"Level 1.1"}, {12, u"Level 1.2"}, {13, u"Level 1.3"}, {20, u"Level 2"},
    {21, u"Level 2.1"}, {22, u"Level 2.2"}, {30, u"Level 3"},   {31, u"Level 3.1"}, {32, u"Level 3.2"},
    {40, u"Level 4"},   {41, u"Level 4.1"}, {42, u"Level 4.2"}, {50, u"Level 5"},   {51, u"Level 5.1"},
    {52, u"Level 5.2"}};
const std::vector<Name> kHevcProfiles = {{1, u"Main"}};
// HEVC counts levels in thirtieths: 153 / 30 = 5.1 and 186 / 30 = 6.2.
const std::vector<Name> kHevcLevels = {
    {30, u"Level 1"},    {60, u"Level 2"},    {63, u"Level 2.1"}, {90, u"Level 3"},  {93, u"Level 3.1"},
    {120, u"Level 4"},   {123, u"Level 4.1"}, {150, u"Level 5"},  {153, u"Level 5.1"}, {156, u"Level 5.2"},
    {180, u"Level 6"},   {183, u"Level 6.1"}, {186, u"Level 6.2"}};

// The combo boxes that InitControls empties before refilling, or hides when there is no GPU.
const int kLists[] = {IDC_AMD_CODEC, IDC_AMD_RCMODE, IDC_AMD_PROFILE, IDC_AMD_LEVEL,
                      IDC_AMD_SCAN,  IDC_AMD_SUBPIXEL, IDC_AMD_BITDEPTH};
// Everything that shows a setting; without a GPU these are hidden, while the status field and the
// labels stay visible.
const int kValueControls[] = {IDC_AMD_BITRATE, IDC_AMD_SUBPIXEL, IDC_AMD_GOP,   IDC_AMD_MAXBITRATE,
                              IDC_AMD_FRAMERATE, IDC_AMD_RCMODE, IDC_AMD_PROFILE, IDC_AMD_LEVEL,
                              IDC_AMD_SCAN,    IDC_AMD_CODEC,    IDC_AMD_BITDEPTH};

void ShowCtl(HWND d, int id, bool on) { ShowWindow(GetDlgItem(d, id), on ? SW_SHOW : SW_HIDE); }

// Takes the pointer by reference to null it after the release, so a second call on the same member
// does nothing. OnDisconnect depends on that, as it can run several times.
template <class T>
void Drop(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

CUnknown* CALLBACK CAMDVCEPropertyPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CAMDVCEPropertyPage>(pUnk, phr);
}

CAMDVCEPropertyPage::CAMDVCEPropertyPage(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"AMD VCE PropertyPage", pUnk, IDD_AMD_PAGE, IDS_AMD_PAGE_TITLE) {}

// Gives back whatever is still held if the page is destroyed while connected. Inside a destructor
// the call runs this class's own OnDisconnect.
CAMDVCEPropertyPage::~CAMDVCEPropertyPage() { OnDisconnect(); }

// Only the configuration interface decides the result; the GPU check and the caps are optional,
// and their absence leaves the page in its "No AMD GPU" state or with empty caps. Disconnecting
// first releases the references of an earlier connection, which the QueryInterface calls would
// otherwise overwrite and leak.
HRESULT CAMDVCEPropertyPage::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  OnDisconnect();
  if (SUCCEEDED(pUnk->QueryInterface(IID_PPV_ARGS(&m_pCheck)))) {
    // One supported codec is enough for the page to offer its controls, so a GPU with only HEVC
    // counts too.
    const HRESULT hevc = m_pCheck->GPUCheckHEVC(0), avc = m_pCheck->GPUCheck(0);
    if (hevc == S_OK || avc == S_OK) m_bGpu = TRUE;
  }
  if (m_bGpu && SUCCEEDED(pUnk->QueryInterface(IID_PPV_ARGS(&m_pCaps)))) m_pCaps->GetEncoderCaps(&m_caps);
  return pUnk->QueryInterface(IID_PPV_ARGS(&m_pConfig));
}

HRESULT CAMDVCEPropertyPage::OnDisconnect() {
  Drop(m_pConfig);
  Drop(m_pCheck);
  Drop(m_pCaps);
  m_bGpu = FALSE;
  // The filter's GetEncoderCaps leaves two flags of the passed structure as it found them, so they
  // must start from zero here.
  m_caps = {};
  return S_OK;
}

// The lists have to be filled before UpdateControls can select in them. Setting the text of an
// edit field sends WM_COMMAND just as typing does, so m_loading is held meanwhile to keep the page
// from being marked as changed.
HRESULT CAMDVCEPropertyPage::OnActivate() {
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_BAR_CLASSES};
  if (!InitCommonControlsEx(&icc)) return E_FAIL;
  m_loading = true;
  InitControls();
  UpdateControls();
  m_loading = false;
  return S_OK;
}

// Reads the item data rather than the position: on a GPU with only HEVC, that entry sits at
// position 0 but its codec is 1.
int CAMDVCEPropertyPage::SelectedCodec() {
  const int sel = pc::ComboSel(m_Dlg, IDC_AMD_CODEC);
  return sel < 0 ? -1 : int(SendDlgItemMessageW(m_Dlg, IDC_AMD_CODEC, CB_GETITEMDATA, (WPARAM)sel, 0));
}

// Rebuilds the lists for the codec the filter holds now. It runs on activation and again after
// each codec change, and leaves selecting the current values to UpdateControls.
void CAMDVCEPropertyPage::InitControls() {
  HWND d = m_Dlg;
  if (!m_bGpu) {
    for (int id : kLists) ShowCtl(d, id, false);
    return;
  }
  // Without this, the CB_ADDSTRING calls below would append a second set of entries on every codec
  // change.
  for (int id : kLists) SendDlgItemMessageW(d, id, CB_RESETCONTENT, 0, 0);
  INT v = 0;
  if (m_pConfig && velk::GetIntSetting(m_pConfig, CLSID_CODEC_TYPE, &v)) m_codec = v;
  pc::FillCombo(d, IDC_AMD_RCMODE, {u"CBR", u"VBR"});
  ShowCtl(d, IDC_AMD_RCMODE, true);
  pc::FillCombo(d, IDC_AMD_SUBPIXEL, {u"Full Pixel", u"Half Pixel", u"Quarter Pixel"});
  ShowCtl(d, IDC_AMD_SUBPIXEL, true);
  // Each codec item carries its codec value.
  auto add_codec = [&](const char16_t* name, int codec) {
    LRESULT at = SendDlgItemMessageW(d, IDC_AMD_CODEC, CB_ADDSTRING, 0, (LPARAM)name);
    SendDlgItemMessageW(d, IDC_AMD_CODEC, CB_SETITEMDATA, (WPARAM)at, (LPARAM)codec);
  };
  if (m_caps.bAvcSupported) add_codec(u"H264", 0);
  if (m_caps.bHevcSupported) add_codec(u"HEVC", 1);
  const bool avc = m_caps.bAvcSupported && m_codec == 0, hevc = !avc && m_caps.bHevcSupported && m_codec == 1;
  if (avc) pc::FillCombo(d, IDC_AMD_SCAN, {u"Progressive", u"Interlaced"});
  ShowCtl(d, IDC_AMD_SCAN, avc);
  // Adds rows up to the GPU's maximum: with a maximum of 77 the H.264 profiles end at Main. The
  // break needs a table in rising order. A maximum below the first row leaves the list empty.
  auto fill = [&](int id, const std::vector<Name>& table, uint32_t max) {
    for (const Name& n : table) {
      if (uint32_t(n.value) > max) break;
      SendDlgItemMessageW(d, id, CB_ADDSTRING, 0, (LPARAM)n.text);
    }
    ShowCtl(d, id, true);
  };
  if (avc) {
    fill(IDC_AMD_PROFILE, kAvcProfiles, m_caps.dwAvcMaxProfile);
    fill(IDC_AMD_LEVEL, kAvcLevels, m_caps.dwAvcMaxLevel);
  } else if (hevc) {
    fill(IDC_AMD_PROFILE, kHevcProfiles, m_caps.dwHevcMaxProfile);
    fill(IDC_AMD_LEVEL, kHevcLevels, m_caps.dwHevcMaxLevel);
  } else {
    ShowCtl(d, IDC_AMD_PROFILE, false);
    ShowCtl(d, IDC_AMD_LEVEL, false);
  }
  pc::FillCombo(d, IDC_AMD_BITDEPTH, {u"8-Bit", u"10-Bit"});
  ShowCtl(d, IDC_AMD_BITDEPTH, m_codec == 1);
}

// Copies the filter's values into the controls. A key that cannot be read leaves its control as it
// was.
void CAMDVCEPropertyPage::UpdateControls() {
  HWND d = m_Dlg;
  SetDlgItemTextW(d, IDC_AMD_STATUS, m_bGpu ? u"AMD GPU Available!!" : u"No AMD GPU");
  if (!m_bGpu) {
    for (int id : kValueControls) ShowCtl(d, id, false);
    return;
  }
  INT v = 0;
  // Leaves the value in the shared v, so v has to be used right after a successful call and before
  // the next one.
  auto get = [&](const GUID& key) { return m_pConfig && velk::GetIntSetting(m_pConfig, key, &v); };
  if (get(CLSID_CODEC_TYPE)) m_codec = v;
  const int items = int(SendDlgItemMessageW(d, IDC_AMD_CODEC, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < items; ++i)
    if (int(SendDlgItemMessageW(d, IDC_AMD_CODEC, CB_GETITEMDATA, (WPARAM)i, 0)) == m_codec)
      pc::SelectCombo(d, IDC_AMD_CODEC, i);
  if (m_codec != 0) {
    ShowCtl(d, IDC_AMD_SCAN, false);
    ShowCtl(d, IDC_AMD_BITDEPTH, true);
  } else {
    ShowCtl(d, IDC_AMD_SCAN, true);
    ShowCtl(d, IDC_AMD_BITDEPTH, false);
    if (get(CLSID_H264_ScanType)) pc::SelectCombo(d, IDC_AMD_SCAN, v == 0 || v == 1 ? v : -1);
  }
  for (int id : {IDC_AMD_BITRATE, IDC_AMD_SUBPIXEL, IDC_AMD_GOP, IDC_AMD_MAXBITRATE, IDC_AMD_FRAMERATE, IDC_AMD_RCMODE,
                 IDC_AMD_PROFILE, IDC_AMD_LEVEL, IDC_AMD_CODEC})
    ShowCtl(d, id, true);
  if (get(CLSID_H264_RCAvrBR)) pc::ShowInt(d, IDC_AMD_BITRATE, v);
  if (get(CLSID_H264_GOPLength)) pc::ShowInt(d, IDC_AMD_GOP, v);
  if (get(CLSID_H264_RCMaxBR)) pc::ShowInt(d, IDC_AMD_MAXBITRATE, v);
  if (get(CLSID_H264_TargetFrameRate)) pc::ShowInt(d, IDC_AMD_FRAMERATE, v);
  if (get(CLSID_H264_RCExtra)) pc::SelectCombo(d, IDC_AMD_SUBPIXEL, v >= 0 && v <= 2 ? v : -1);
  // Position 0 is CBR, stored as 3; any other stored mode is shown as VBR.
  if (get(CLSID_H264_RCMode)) pc::SelectCombo(d, IDC_AMD_RCMODE, v == 3 ? 0 : 1);
  // Finds the stored value among the rows that made it into the list, and falls back to the last
  // entry. After a switch from H.264, a stored profile of 88 is not in the HEVC table, so Main is
  // selected; a level above the GPU's limit shows as the highest one listed.
  auto select = [&](int id, const GUID& key, const std::vector<Name>& table) {
    if (!get(key)) return;
    const int count = int(SendDlgItemMessageW(d, id, CB_GETCOUNT, 0, 0));
    int pos = count - 1;
    for (size_t i = 0; i < table.size() && int(i) < count; ++i)
      if (table[i].value == v) pos = int(i);
    if (count > 0) pc::SelectCombo(d, id, pos);
  };
  select(IDC_AMD_PROFILE, CLSID_H264_Profile, m_codec ? kHevcProfiles : kAvcProfiles);
  select(IDC_AMD_LEVEL, CLSID_H264_Level, m_codec ? kHevcLevels : kAvcLevels);
  // The filter reports depth as 1 for eight bits and 2 for ten, although OnApplyChanges sends it 8
  // or 10.
  if (get(CLSID_ENCODE_BITDEPTH)) pc::SelectCombo(d, IDC_AMD_BITDEPTH, v == 1 ? 0 : 1);
}

// Writes the selections and numbers to the filter, skipping lists with nothing selected. Results
// of the single writes are not looked at; the refresh at the end shows what the filter really
// holds.
HRESULT CAMDVCEPropertyPage::OnApplyChanges() {
  if (!m_pConfig) return E_UNEXPECTED;
  HWND d = m_Dlg;
  auto set = [&](const GUID& key, INT value) { velk::SetIntSetting(m_pConfig, key, value); };
  // The codec goes first because the filter checks profile and level against the limits of the
  // codec it holds at that moment.
  const int codec = SelectedCodec();
  if (codec >= 0) {
    m_codec = codec;
    set(CLSID_CODEC_TYPE, codec ? 1 : 0);
  }
  if (pc::ComboSel(d, IDC_AMD_BITDEPTH) >= 0) set(CLSID_ENCODE_BITDEPTH, pc::ComboSel(d, IDC_AMD_BITDEPTH) ? 10 : 8);
  if (pc::ComboSel(d, IDC_AMD_RCMODE) >= 0) set(CLSID_H264_RCMode, pc::ComboSel(d, IDC_AMD_RCMODE) == 0 ? 3 : 2);
  // m_codec matches the filled lists, so positions map straight to values: position 12 of the
  // H.264 levels gives 42.
  const std::vector<Name>& profiles = m_codec ? kHevcProfiles : kAvcProfiles;
  const std::vector<Name>& levels = m_codec ? kHevcLevels : kAvcLevels;
  const int profile = pc::ComboSel(d, IDC_AMD_PROFILE), level = pc::ComboSel(d, IDC_AMD_LEVEL);
  if (profile >= 0 && profile < int(profiles.size())) set(CLSID_H264_Profile, profiles[size_t(profile)].value);
  if (level >= 0 && level < int(levels.size())) set(CLSID_H264_Level, levels[size_t(level)].value);
  const int sub = pc::ComboSel(d, IDC_AMD_SUBPIXEL);
  if (sub >= 0) set(CLSID_H264_RCExtra, sub <= 1 ? sub : 2);
  // For HEVC this list was emptied and not refilled, so nothing is selected and the scan type is
  // not written.
  const int scan = pc::ComboSel(d, IDC_AMD_SCAN);
  if (scan >= 0) set(CLSID_H264_ScanType, scan ? 1 : 0);
  set(CLSID_H264_RCAvrBR, pc::ReadInt(d, IDC_AMD_BITRATE, 256));
  set(CLSID_H264_GOPLength, pc::ReadInt(d, IDC_AMD_GOP, 256));
  set(CLSID_H264_RCMaxBR, pc::ReadInt(d, IDC_AMD_MAXBITRATE, 256));
  set(CLSID_H264_TargetFrameRate, pc::ReadInt(d, IDC_AMD_FRAMERATE, 256));
  m_pConfig->ValidateAndApply(0);
  m_loading = true;
  UpdateControls();
  m_loading = false;
  return S_OK;
}

INT_PTR CAMDVCEPropertyPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_COMMAND && !m_loading) {
    if (LOWORD(wParam) == IDC_AMD_CODEC && HIWORD(wParam) == CBN_SELCHANGE) {
      const int codec = SelectedCodec();
      if (codec >= 0 && codec != m_codec) {
        // Written before the rebuild, since InitControls and UpdateControls both read the codec
        // back from the filter; otherwise they would restore the old one. The other settings wait
        // for Apply.
        if (m_pConfig) velk::SetIntSetting(m_pConfig, CLSID_CODEC_TYPE, codec);
        m_loading = true;
        InitControls();
        UpdateControls();
        m_loading = false;
      }
    }
    // Reached for WM_COMMAND outside loading, so user edits enable Apply while the page's own
    // updates do not.
    SetDirty();
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

}  // namespace velkamdvce

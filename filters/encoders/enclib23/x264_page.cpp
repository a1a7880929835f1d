/*
 * Shows the encoder filter's settings in a property page and writes the user's choices back
 * through the filter's configuration and HDR interfaces. The dialog template is built in code from
 * two row tables. Once connected, activation fills the lists and calls Load, which turns setting
 * values into list positions; OnApplyChanges turns positions back into values, has the filter
 * apply them and loads again. The strings in OnActivate, the value tables and the small conversion
 * functions must therefore keep the same order. m_loading is set while the page changes its own
 * controls, so those changes do not count as edits.
 */
#include "x264_page.h"

#include "commctrl.h"
#include "enclib23.h"
#include "velk_comptr.h"
#include "velk_page_controls.h"
#include "velk_resources.h"

namespace enclib23 {

namespace {

namespace pc = velk::page;
using velk::res::Item;

constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

// One line of a column: a label with an edit box, or with a drop-down list when edit is false. Two
// ids are markers for MakeResources instead of controls: 0 is the display aspect ratio row with
// its two boxes, and a negative id is the HW Ready check box.
struct Row {
  const char16_t* label;
  int id;
  bool edit;
};

// The two columns of the settings group, top to bottom.
const Row kLeft[] = {
    {u"Encode Mode", IDC_X264_RCMODE, false},       {u"Profile", IDC_X264_PROFILE, false},
    {u"Level-", IDC_X264_LEVEL, false},             {u"Entropy-", IDC_X264_ENTROPY, false},
    {u"Bitrate (Kbps)", IDC_X264_BITRATE, true},    {u"Fixed GOP-", IDC_X264_FIXEDGOP, false},
    {u"Slice Number-", IDC_X264_SLICES, false},     {u"B Frame", IDC_X264_BFRAMES, false},
    {u"KeyFrame Interval", IDC_X264_GOPLENGTH, true}, {u"Target Framerate", IDC_X264_FRAMERATE, true},
    {u"Bit Depth", IDC_X264_BITDEPTH, false},       {u"Chroma Format", IDC_X264_CHROMA, false},
    {u"MIN QP-", IDC_X264_MINQP, true},
};
const Row kRight[] = {
    {u"MAX QP-", IDC_X264_MAXQP, true},     {u"Visual Optimization-", IDC_X264_VISUAL, false},
    {u"Aspect Ratio", IDC_X264_ASPECT, false}, {nullptr, 0, false},  // the display aspect ratio row
    {u"Preset-", IDC_X264_PRESET, false},   {u"Fast Encode-", IDC_X264_FASTENCODE, false},
    {u"NAL HRD-", IDC_X264_NALHRD, false},  {u"Module", IDC_X264_MODULE, false},
    {nullptr, -1, false},  // HW Ready
    {u"HDR Info", IDC_X264_HDR, false},     {u"Target Usage", IDC_X264_USAGE, false},
    {u"IO Pattern", IDC_X264_IOPATTERN, false},
};

// The label sits 2 units lower so that its text lines up with the 12-unit control. A combo box's
// height of 120 includes its opened list, not just the closed field.
void AddRow(std::vector<Item>& items, const Row& r, short x, short y) {
  items.push_back({u"Static", r.label, -1, x, short(y + 2), 72, 8, SS_LEFT});
  if (r.edit)
    items.push_back({u"Edit", u"", r.id, short(x + 74), y, 72, 12, kEdit});
  else
    items.push_back({u"ComboBox", u"", r.id, short(x + 74), y, 72, 120, kList});
}

// Rows are 16 units apart starting at 20, so row 12, the last on the left, starts at 212 and ends
// at 224, inside the group box that ends at 229. A further row on the left would need a taller box
// and page.
velk::res::Table MakeResources() {
  std::vector<Item> items = {{u"Button", u"Settings", -1, 7, 7, 316, 222, BS_GROUPBOX}};
  for (size_t i = 0; i < std::size(kLeft); ++i) AddRow(items, kLeft[i], 14, short(20 + 16 * i));
  for (size_t i = 0; i < std::size(kRight); ++i) {
    short y = short(20 + 16 * i);
    if (kRight[i].id == 0) {
      items.push_back({u"Static", u"Display Aspect Ratio", -1, 166, short(y + 2), 72, 8, SS_LEFT});
      items.push_back({u"Edit", u"", IDC_X264_ASPECTX, 240, y, 30, 12, kEdit | ES_NUMBER});
      items.push_back({u"Static", u"X", -1, 274, short(y + 2), 8, 8, SS_CENTER});
      items.push_back({u"Edit", u"", IDC_X264_ASPECTY, 282, y, 30, 12, kEdit | ES_NUMBER});
    } else if (kRight[i].id < 0) {
      items.push_back({u"Button", u"HW Ready", IDC_X264_HWREADY, 240, y, 72, 10, BS_AUTOCHECKBOX | WS_DISABLED});
    } else {
      AddRow(items, kRight[i], 166, y);
    }
  }
  // The dialog and string ids here must be the ones the constructor hands to CBasePropertyPage.
  return {
      .dialogs = {{IDD_X264_PAGE, LANG_NEUTRAL, {0, 0, 330, 236}, DS_SETFONT | DS_CONTROL | WS_CHILD, 0, u"", 8,
                   u"MS Shell Dlg", std::move(items)}},
      .strings = {{IDS_X264_PAGE_TITLE, LANG_NEUTRAL, u"Encode Parameters"}},
  };
}

const velk::res::Table kPageResources = MakeResources();
VELK_MODULE_RESOURCES(kPageResources);

// Setting values by list position: CBR sends 3, ABR 1 and VBR 2. Load searches the same table
// backwards, so reordering the strings in OnActivate means reordering the values here.
const int kRcModes[] = {3, 1, 2};
const int kProfiles[] = {66, 77, 88, 89};
const int kLevels[] = {11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52};
// Position 0 is hardware H.264, 1 hardware HEVC and 2 x264, matching the module list.
const int kModes[] = {1, 3, 0};

// The position of `v` in `table`, else `other`.
template <size_t N>
int PositionOf(const int (&table)[N], int v, int other) {
  for (size_t i = 0; i < N; ++i)
    if (table[i] == v) return int(i);
  return other;
}

}  // namespace

CUnknown* CALLBACK CVelkH264PropertyPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVelkH264PropertyPage>(pUnk, phr);
}

CVelkH264PropertyPage::CVelkH264PropertyPage(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Encode Parameters", pUnk, IDD_X264_PAGE, IDS_X264_PAGE_TITLE) {}

CVelkH264PropertyPage::~CVelkH264PropertyPage() { OnDisconnect(); }

// The old interfaces are released first, so connecting twice does not leak them. Only the
// configuration interface decides the result; without the HDR one the page still works and skips
// that setting.
HRESULT CVelkH264PropertyPage::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  OnDisconnect();
  pUnk->QueryInterface(IID_PPV_ARGS(&m_pHdr));
  return pUnk->QueryInterface(IID_PPV_ARGS(&m_pConfig));
}

// Clearing the pointers lets this run again without a second Release, as it does when the
// destructor follows a normal disconnect.
HRESULT CVelkH264PropertyPage::OnDisconnect() {
  if (m_pConfig) m_pConfig->Release();
  if (m_pHdr) m_pHdr->Release();
  m_pConfig = nullptr;
  m_pHdr = nullptr;
  return S_OK;
}

// Returns false while disconnected, with the value left as it was.
bool CVelkH264PropertyPage::Get(const GUID& key, INT* value) {
  return m_pConfig && velk::GetIntSetting(m_pConfig, key, value);
}

void CVelkH264PropertyPage::Set(const GUID& key, INT value) {
  if (m_pConfig) velk::SetIntSetting(m_pConfig, key, value);
}

HRESULT CVelkH264PropertyPage::OnActivate() {
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_BAR_CLASSES};
  if (!InitCommonControlsEx(&icc)) return E_FAIL;
  HWND d = m_Dlg;
  // The position of each string is what Load selects and OnApplyChanges reads, so a new entry must
  // also be added to the matching table or conversion.
  pc::FillCombo(d, IDC_X264_RCMODE, {u"CBR", u"ABR", u"VBR"});
  pc::FillCombo(d, IDC_X264_PROFILE, {u"Baseline", u"Main", u"High", u"Profile Auto"});
  pc::FillCombo(d, IDC_X264_LEVEL,
                {u"Level 1.1", u"Level 1.2", u"Level 1.3", u"Level 2", u"Level 2.1", u"Level 2.2", u"Level 3",
                 u"Level 3.1", u"Level 3.2", u"Level 4", u"Level 4.1", u"Level 4.2", u"Level 5", u"Level 5.1",
                 u"Level Auto"});
  pc::FillCombo(d, IDC_X264_ENTROPY, {u"CAVLC", u"CABAC"});
  pc::FillCombo(d, IDC_X264_FIXEDGOP, {u"Yes", u"No"});
  pc::FillCombo(d, IDC_X264_SLICES, {u"1", u"2", u"3", u"4"});
  pc::FillCombo(d, IDC_X264_BFRAMES, {u"0", u"1", u"2", u"3", u"4"});
  pc::FillCombo(d, IDC_X264_BITDEPTH, {u"8", u"10"});
  pc::FillCombo(d, IDC_X264_CHROMA, {u"YUV420", u"YUV422"});
  pc::FillCombo(d, IDC_X264_VISUAL, {u"Auto", u"Enable", u"Disable"});
  pc::FillCombo(d, IDC_X264_ASPECT, {u"Auto", u"4:3", u"16:9", u"Custom"});
  pc::FillCombo(d, IDC_X264_PRESET,
                {u"Ultra Fast", u"Super Fast", u"Very Fast", u"Faster", u"Fast", u"Medium", u"Slow"});
  pc::FillCombo(d, IDC_X264_FASTENCODE, {u"Yes", u"No"});
  pc::FillCombo(d, IDC_X264_NALHRD, {u"Yes", u"No"});
  pc::FillCombo(d, IDC_X264_MODULE, {u"QSV", u"QSVHEVC", u"SOFTWARE"});
  pc::FillCombo(d, IDC_X264_HDR, {u"NONE", u"Default"});
  pc::FillCombo(d, IDC_X264_USAGE, {u"BestQuality", u"BestSpeed", u"Balanced"});
  pc::FillCombo(d, IDC_X264_IOPATTERN, {u"D3D Surface", u"System Memory"});
  // Comes last, since a position can be selected only once its list has entries.
  Load();
  return S_OK;
}

// The two ratio boxes can be edited only in custom mode. In the other modes they are disabled and
// keep their last text.
void CVelkH264PropertyPage::ShowAspect(bool custom) {
  pc::Enable(m_Dlg, IDC_X264_ASPECTX, custom);
  pc::Enable(m_Dlg, IDC_X264_ASPECTY, custom);
  if (!custom) return;
  INT v = 0;
  if (Get(CLSID_H264_AspectRatioX, &v)) pc::ShowInt(m_Dlg, IDC_X264_ASPECTX, uint32_t(v));
  if (Get(CLSID_H264_AspectRatioY, &v)) pc::ShowInt(m_Dlg, IDC_X264_ASPECTY, uint32_t(v));
}

void CVelkH264PropertyPage::ShowHwReady(int mode) {
  INT ready = 0;
  // Availability is queried only for the two hardware modes; for x264 the test stops early and the
  // box is cleared.
  bool on = (mode == ENCLIB23_MODE_HW_H264 || mode == ENCLIB23_MODE_HW_HEVC) && Get(H264_HDAvailable, &ready) &&
            ready == 1;
  pc::SetCheck(m_Dlg, IDC_X264_HWREADY, on);
}

void CVelkH264PropertyPage::Load() {
  HWND d = m_Dlg;
  // Setting an edit box's text makes it send a change notification, which would otherwise mark the
  // page as modified as soon as it opened.
  m_loading = true;
  INT v = 0;
  // A setting the filter does not answer leaves its list untouched.
  auto select = [&](const GUID& key, int id, auto pick) {
    if (Get(key, &v)) pc::SelectCombo(d, id, pick(v));
  };
  auto yes_no = [](int x) { return x == 1 ? 0 : 1; };
  // Values from 0 up to the last position map to themselves, and everything else, negatives
  // included, goes to the last one. With capped(4), 2 gives 2, while 7 and -1 give 4.
  auto capped = [](int last) { return [last](int x) { return x >= 0 && x < last ? x : last; }; };
  select(CLSID_H264_RCMode, IDC_X264_RCMODE, [](int x) { return PositionOf(kRcModes, x, 2); });
  select(CLSID_H264_Profile, IDC_X264_PROFILE, [](int x) { return x == 89 ? 3 : PositionOf(kProfiles, x, 3); });
  select(CLSID_H264_Level, IDC_X264_LEVEL, [](int x) { return x == 52 ? 14 : PositionOf(kLevels, x, 14); });
  select(CLSID_H264_Entropy, IDC_X264_ENTROPY, [](int x) { return x == 0 ? 0 : 1; });
  select(CLSID_H264_FixedGOP, IDC_X264_FIXEDGOP, yes_no);
  select(CLSID_H264_FastEncode, IDC_X264_FASTENCODE, yes_no);
  select(CLSID_H264_NalHrd, IDC_X264_NALHRD, yes_no);
  // Slice counts 1 to 3 go to positions 0 to 2; any other value, 0 included, shows as the last
  // entry, "4".
  select(CLSID_H264_SliceNumber, IDC_X264_SLICES, [](int x) { return x >= 1 && x <= 3 ? x - 1 : 3; });
  select(CLSID_H264_GOPBCount, IDC_X264_BFRAMES, capped(4));
  select(CLSID_H264_Preset, IDC_X264_PRESET, capped(6));
  select(CLSID_H264_VisualOptimization, IDC_X264_VISUAL, [](int x) { return x == 0 ? 0 : x == 1 ? 1 : 2; });
  if (Get(CLSID_H264_AspectRatioMode, &v)) {
    // Any mode outside 0 to 2 is shown as Custom, which also enables and fills the ratio boxes.
    int pos = v >= 0 && v <= 2 ? v : 3;
    pc::SelectCombo(d, IDC_X264_ASPECT, pos);
    ShowAspect(pos == 3);
  }
  // An unlisted depth gives -1 rather than a listed entry, so the page does not claim a depth the
  // filter does not have.
  select(CLSID_H264_ExtraParam, IDC_X264_BITDEPTH, [](int x) { return x == 8 ? 0 : x == 10 ? 1 : -1; });
  select(CLSID_H264_ChromaFormat, IDC_X264_CHROMA, [](int x) { return x == 1 ? 0 : x == 2 ? 1 : -1; });
  select(CLSID_H264_IOPattern, IDC_X264_IOPATTERN, [](int x) { return x == 2 ? 1 : 0; });
  select(CLSID_H264_SearchMode, IDC_X264_USAGE, [](int x) { return x >= 0 && x <= 2 ? x : -1; });
  HdrSetting hdr{};
  if (m_pHdr && SUCCEEDED(m_pHdr->GetHdrSetting(&hdr))) pc::SelectCombo(d, IDC_X264_HDR, hdr.enable ? 1 : 0);
  const std::pair<const GUID*, int> edits[] = {{&CLSID_H264_GOPLength, IDC_X264_GOPLENGTH},
                                                {&CLSID_H264_RCAvrBR, IDC_X264_BITRATE},
                                                {&CLSID_H264_MinQP, IDC_X264_MINQP},
                                                {&CLSID_H264_MaxQP, IDC_X264_MAXQP},
                                                {&CLSID_H264_TargetFrameRate, IDC_X264_FRAMERATE}};
  for (const auto& [key, id] : edits)
    if (Get(*key, &v)) pc::ShowInt(d, id, v);
  if (Get(CLSID_H264_ENCODE_MODE, &v)) {
    if (v == ENCLIB23_MODE_X264) {
      pc::SelectCombo(d, IDC_X264_MODULE, 2);
      pc::SetCheck(d, IDC_X264_HWREADY, false);
    } else if (v == ENCLIB23_MODE_HW_H264 || v == ENCLIB23_MODE_HW_HEVC) {
      pc::SelectCombo(d, IDC_X264_MODULE, v == ENCLIB23_MODE_HW_H264 ? 0 : 1);
      ShowHwReady(v);
    } else {
      // An unknown mode is shown as the first module, the same fallback OnApplyChanges uses when
      // the list has no valid selection.
      pc::SelectCombo(d, IDC_X264_MODULE, 0);
    }
  }
  m_loading = false;
}

HRESULT CVelkH264PropertyPage::OnApplyChanges() {
  if (!m_pConfig) return E_UNEXPECTED;
  HWND d = m_Dlg;
  // A list without a selection sends nothing, unless it has its own
  // fallback.
  auto by_position = [&](const GUID& key, int id, auto value_of) {
    // A negative position means nothing is selected; skipping it keeps a value the list could not
    // show from being overwritten.
    int sel = pc::ComboSel(d, id);
    if (sel >= 0) Set(key, value_of(sel));
  };
  auto yes_no = [](int sel) { return sel == 0 ? 1 : 0; };
  auto same = [](int sel) { return sel; };
  // The position is limited before it indexes the table, so one beyond the end takes the last
  // value.
  by_position(CLSID_H264_RCMode, IDC_X264_RCMODE, [](int s) { return kRcModes[s < 3 ? s : 2]; });
  by_position(CLSID_H264_Profile, IDC_X264_PROFILE, [](int s) { return kProfiles[s < 4 ? s : 3]; });
  int level = pc::ComboSel(d, IDC_X264_LEVEL);
  // Without a valid selection the level falls back to 52, the value that lets the encoder choose.
  Set(CLSID_H264_Level, level >= 0 && level < 15 ? kLevels[level] : 52);
  Set(CLSID_H264_Entropy, pc::ComboSel(d, IDC_X264_ENTROPY) == 0 ? 0 : 1);
  Set(CLSID_H264_GOPLength, pc::ReadInt(d, IDC_X264_GOPLENGTH));
  // The box holds Kbps and the setter is given 1000 times that, so 3000 is sent as 3000000. The
  // product is formed in 64 bits because an entry such as 3000000 would exceed a 32-bit integer
  // before Saturate sees it.
  Set(CLSID_H264_RCAvrBR, pc::Saturate(int64_t(pc::ReadInt(d, IDC_X264_BITRATE)) * 1000));
  by_position(CLSID_H264_FixedGOP, IDC_X264_FIXEDGOP, yes_no);
  by_position(CLSID_H264_SliceNumber, IDC_X264_SLICES, [](int s) { return s + 1; });
  by_position(CLSID_H264_ExtraParam, IDC_X264_BITDEPTH, [](int s) { return s == 0 ? 8 : 10; });
  by_position(CLSID_H264_ChromaFormat, IDC_X264_CHROMA, [](int s) { return s == 0 ? 1 : 2; });
  by_position(CLSID_H264_IOPattern, IDC_X264_IOPATTERN, [](int s) { return s == 0 ? 1 : 2; });
  int hdr = pc::ComboSel(d, IDC_X264_HDR);
  if (hdr >= 0) m_hdr.enable = hdr == 1 ? 1 : 0;
  if (m_pHdr) m_pHdr->SetHdrSetting(&m_hdr);
  by_position(CLSID_H264_SearchMode, IDC_X264_USAGE, same);
  by_position(CLSID_H264_GOPBCount, IDC_X264_BFRAMES, same);
  by_position(CLSID_H264_Preset, IDC_X264_PRESET, same);
  by_position(CLSID_H264_FastEncode, IDC_X264_FASTENCODE, yes_no);
  Set(CLSID_H264_MinQP, pc::ReadInt(d, IDC_X264_MINQP));
  Set(CLSID_H264_MaxQP, pc::ReadInt(d, IDC_X264_MAXQP));
  by_position(CLSID_H264_VisualOptimization, IDC_X264_VISUAL, same);
  int aspect = pc::ComboSel(d, IDC_X264_ASPECT);
  if (aspect >= 0) Set(CLSID_H264_AspectRatioMode, aspect);
  // The two terms are sent only for Custom, the one mode in which their boxes are editable.
  if (aspect == 3) {
    // Going through uint32_t keeps the low 32 bits, so 4294967295 becomes -1; ShowAspect makes the
    // opposite cast when it displays the value.
    Set(CLSID_H264_AspectRatioX, int(uint32_t(pc::ReadInt64(d, IDC_X264_ASPECTX))));
    Set(CLSID_H264_AspectRatioY, int(uint32_t(pc::ReadInt64(d, IDC_X264_ASPECTY))));
  }
  by_position(CLSID_H264_NalHrd, IDC_X264_NALHRD, yes_no);
  Set(CLSID_H264_TargetFrameRate, pc::ReadInt(d, IDC_X264_FRAMERATE));
  int module = pc::ComboSel(d, IDC_X264_MODULE);
  int mode = module >= 0 && module < 3 ? kModes[module] : ENCLIB23_MODE_HW_H264;
  Set(CLSID_H264_ENCODE_MODE, mode);
  ShowHwReady(mode);
  // The calls above only fill the filter's pending set; this takes it over into the applied one,
  // so it has to follow all of them.
  m_pConfig->ValidateAndApply(0);
  // Reads everything back, so the page shows the values the filter now reports, which can differ
  // from what was entered.
  Load();
  return S_OK;
}

INT_PTR CVelkH264PropertyPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Every control notification outside a load counts as an edit and ends here; those sent while
  // m_loading is set go on to the base class.
  if (uMsg == WM_COMMAND && !m_loading) {
    if (LOWORD(wParam) == IDC_X264_ASPECT && HIWORD(wParam) == CBN_SELCHANGE) {
      // ShowAspect writes to the edit boxes, whose notifications come back into this function
      // before it returns. The flag keeps them from being handled as separate edits; SetDirty
      // below covers the whole change.
      m_loading = true;
      ShowAspect(pc::ComboSel(hwnd, IDC_X264_ASPECT) == 3);
      m_loading = false;
    }
    SetDirty();
    return TRUE;
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

}  // namespace enclib23

/*
 * Puts a property page on the multiplexer filter: a dialog built in code, with one column of frame
 * rate, bit rates and PIDs per program. The page keeps no edits of its own: Load copies the
 * filter's values into the controls, and Write reads the controls back into the filter when
 * changes are applied. OnConnect has to supply the filter interface first, since Load and Write do
 * nothing without it. Initialise and Load raise m_loading while they fill controls, so that the
 * notifications this causes do not mark the page as changed.
 */
#include "ts_page.h"

#include <cctype>
#include <string>
#include <vector>

#include "velk_comptr.h"
#include "velk_page_controls.h"
#include "velk_resources.h"
#include "winver.h"

namespace vlqtsmux {

namespace {

namespace pc = velk::page;
using velk::res::Item;

constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
const char16_t* const kProgramTitles[kTsPagePrograms] = {u"Prog#1", u"Prog#2", u"Prog#3", u"Prog#4"};

velk::res::Table MakeResources() {
  std::vector<Item> items = {
      {u"Button", u"Program Number", -1, 7, 7, 90, 40, BS_GROUPBOX},
      {u"ComboBox", u"", IDC_TSMUX_PROGRAMS, 14, 22, 60, 60, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
      {u"Button", u"Insert padding packets", IDC_TSMUX_PADDING, 110, 24, 100, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
      {u"Static", u"", IDC_TSMUX_LOGO, 300, 8, 32, 32, SS_BITMAP},
      {u"Static", u"Velkora MPEG2-TS Multiplexer", -1, 340, 12, 150, 8, SS_LEFT},
      {u"Static", u"", IDC_TSMUX_VERSION, 340, 28, 150, 8, SS_LEFT},
  };
  for (int p = 0; p < kTsPagePrograms; ++p) {
    const TsProgramIds& ids = kTsProgramIds[p];
    // Columns are 125 wide at a pitch of 129. The fourth starts at 7 + 3 * 129 = 394 and ends at
    // 519, just inside the page width of 525, so a fifth would not fit.
    const short x = short(7 + p * 129), y = 54;
    items.push_back({u"Button", kProgramTitles[p], -1, x, y, 125, 245, BS_GROUPBOX});
    items.push_back({u"Static", u"Frame Rate", -1, short(x + 7), short(y + 16), 44, 8, SS_LEFT});
    items.push_back({u"ComboBox", u"", ids.frame_rate, short(x + 55), short(y + 14), 60, 120,
                     CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP});
    items.push_back({u"Button", u"Bitrate", -1, short(x + 5), short(y + 34), 115, 80, BS_GROUPBOX});
    const std::pair<const char16_t*, int> rates[] = {
        {u"Video", ids.video_rate}, {u"Audio 1", ids.audio1_rate}, {u"Audio 2", ids.audio2_rate},
        {u"Teletext", ids.teletext_rate}};
    // The last row starts at 54 + 48 + 3 * 16 = 150 and its edit ends at 162, inside the group box
    // that ends at 168. Another row would need a taller box and a lower PID group.
    for (int r = 0; r < 4; ++r) {
      const short ry = short(y + 48 + r * 16);
      items.push_back({u"Static", rates[r].first, -1, short(x + 10), short(ry + 2), 36, 8, SS_LEFT});
      items.push_back({u"Edit", u"", rates[r].second, short(x + 48), ry, 44, 12, kEdit});
      items.push_back({u"Static", u"kbps", -1, short(x + 96), short(ry + 2), 18, 8, SS_LEFT});
    }
    items.push_back({u"Button", u"PID", -1, short(x + 5), short(y + 118), 115, 118, BS_GROUPBOX});
    const std::pair<const char16_t*, int> pids[] = {
        {u"Video", ids.video_pid},       {u"Audio 1", ids.audio1_pid}, {u"Audio 2", ids.audio2_pid},
        {u"Teletext", ids.teletext_pid}, {u"PMT", ids.pmt_pid},        {u"PCR", ids.pcr_pid}};
    for (int r = 0; r < 6; ++r) {
      const short ry = short(y + 132 + r * 16);
      items.push_back({u"Static", pids[r].first, -1, short(x + 10), short(ry + 2), 36, 8, SS_LEFT});
      items.push_back({u"Edit", u"", pids[r].second, short(x + 48), ry, 64, 12, kEdit});
    }
  }
  // The logo: a blue square with a light band.
  std::vector<DWORD> logo(32 * 32);
  // Rows 12 to 19 form the band. It is centred, so the picture is the same whether rows are stored
  // from the top or from the bottom.
  for (int yy = 0; yy < 32; ++yy)
    for (int xx = 0; xx < 32; ++xx) logo[size_t(yy * 32 + xx)] = (yy >= 12 && yy < 20) ? 0x00E0ECFF : 0x001F4E9A;
  return {
      .dialogs = {{IDD_TSMUX_PAGE, LANG_NEUTRAL, {0, 0, 525, 306}, DS_SETFONT | DS_CONTROL | WS_CHILD, 0, u"", 8,
                   u"Microsoft Sans Serif", std::move(items)}},
      .strings = {{IDS_TSMUX_PAGE_TITLE, LANG_NEUTRAL, u"TSMux Property"}},
      .bitmaps = {{IDB_TSMUX_LOGO, LANG_NEUTRAL, 32, 32, std::move(logo)}},
      .version = velk::res::Version{{0, 1, 0, 0}, {0, 1, 0, 0}, LANG_NEUTRAL, 1200,
                                    {{u"FileDescription", u"Velkora MPEG2-TS Multiplexer"}}},
  };
}

const velk::res::Table kPageResources = MakeResources();
VELK_MODULE_RESOURCES(kPageResources);

// A PID edit's value, or -1 when its text is no number.
LONG ReadPid(HWND d, int id) {
  // Leading spaces and an optional 0x are skipped only to find the first digit; the whole text
  // goes to ParseHex. An empty edit or a bare "0x" runs out of characters and gives -1.
  std::u16string t = pc::Text(d, id);
  size_t i = 0;
  while (i < t.size() && t[i] == u' ') ++i;
  if (i + 1 < t.size() && t[i] == u'0' && (t[i + 1] == u'x' || t[i + 1] == u'X')) i += 2;
  // isxdigit is defined only for unsigned char values and EOF, so a character outside ASCII is
  // replaced by 0, which is no hex digit.
  if (i >= t.size() || !std::isxdigit(int(t[i] < 128 ? t[i] : 0))) return -1;
  // A larger value would turn negative as a LONG, so it is capped; the cap is still far above the
  // PID range that Write accepts.
  return LONG(pc::ParseHex(t) > 0x7FFFFFFF ? 0x7FFFFFFF : pc::ParseHex(t));
}

}  // namespace

CUnknown* CALLBACK CVelkTSMuxProp::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVelkTSMuxProp>(pUnk, phr);
}

CVelkTSMuxProp::CVelkTSMuxProp(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Velkora TSMux Property", pUnk, IDD_TSMUX_PAGE, IDS_TSMUX_PAGE_TITLE) {}

CVelkTSMuxProp::~CVelkTSMuxProp() {
  // The page may be destroyed while still connected. OnDisconnect clears the pointer, so running
  // it a second time releases nothing.
  OnDisconnect();
  // The static control does not own a bitmap set with STM_SETIMAGE, so the page deletes it.
  if (m_logo) DeleteObject(m_logo);
}

HRESULT CVelkTSMuxProp::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  // Connecting again would otherwise overwrite the held pointer and leak its reference.
  OnDisconnect();
  return FAILED(pUnk->QueryInterface(IID_PPV_ARGS(&m_pMux))) ? E_NOINTERFACE : S_OK;
}

HRESULT CVelkTSMuxProp::OnDisconnect() {
  if (m_pMux) m_pMux->Release();
  m_pMux = nullptr;
  return S_OK;
}

void CVelkTSMuxProp::Initialise(HWND d) {
  m_loading = true;
  // The item index doubles as the program count in Load and Write.
  pc::FillCombo(d, IDC_TSMUX_PROGRAMS, {u"0", u"1"});
  for (const TsProgramIds& ids : kTsProgramIds) {
    // The order matters: Load uses lFrameRate as an index into this list and Write stores the
    // selected index, so 4 stands for 25 frames per second.
    pc::FillCombo(d, ids.frame_rate,
                  {u"15", u"20", u"23.97", u"24", u"25", u"29.97", u"30", u"50", u"59.94", u"60"});
    pc::SelectCombo(d, ids.frame_rate, 0);
    pc::ShowInt(d, ids.video_rate, 13000);
    for (int id : {ids.audio1_rate, ids.audio2_rate, ids.teletext_rate}) pc::ShowInt(d, id, 500);
    // Load leaves this edit out of the controls it enables, so it stays read-only to the user,
    // while Write still sends its value back.
    pc::Enable(d, ids.teletext_rate, false);
  }
  // Loaded once and kept until the page is destroyed, so initialising the dialog again does not
  // create another bitmap.
  if (!m_logo) m_logo = LoadBitmapW(VelkThisModule(), MAKEINTRESOURCEW(IDB_TSMUX_LOGO));
  SendDlgItemMessageW(d, IDC_TSMUX_LOGO, STM_SETIMAGE, IMAGE_BITMAP, (LPARAM)m_logo);
  // The fixed file version of this module.
  std::u16string text = u"Version: 0.0.0.0";
  WCHAR path[MAX_PATH] = {};
  if (GetModuleFileNameW(VelkThisModule(), path, MAX_PATH)) {
    DWORD handle = 0, size = GetFileVersionInfoSizeW(path, &handle);
    std::vector<BYTE> block(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    // A size of zero means there is no version block; the test stops there and the text stays
    // 0.0.0.0.
    if (size && GetFileVersionInfoW(path, 0, size, block.data()) &&
        VerQueryValueW(block.data(), u"\\", (void**)&info, &len) && info) {
      auto n = [](DWORD v) {
        std::string s = std::to_string(v);
        return std::u16string(s.begin(), s.end());
      };
      // Each DWORD packs two numbers, high word first: 0x00000001 in dwFileVersionMS gives "0.1".
      text = u"Version: " + n(HIWORD(info->dwFileVersionMS)) + u"." + n(LOWORD(info->dwFileVersionMS)) + u"." +
             n(HIWORD(info->dwFileVersionLS)) + u"." + n(LOWORD(info->dwFileVersionLS));
    }
  }
  SetDlgItemTextW(d, IDC_TSMUX_VERSION, text.c_str());
  m_loading = false;
}

void CVelkTSMuxProp::Load() {
  if (!m_pMux) return;
  HWND d = m_Dlg;
  m_loading = true;
  // Cleared first, so a getter that fails without writing leaves zero rather than the value of an
  // earlier load.
  m_programs = 0;
  m_padding = 0;
  m_pMux->GetProgramCount(&m_programs);
  m_pMux->GetPaddingPackets(&m_padding);
  // A count without an item selects nothing, and Write then leaves the filter's count alone.
  pc::SelectCombo(d, IDC_TSMUX_PROGRAMS, m_programs >= 0 && m_programs <= 1 ? m_programs : -1);
  pc::SetCheck(d, IDC_TSMUX_PADDING, m_padding != 0);
  LONG configurable = 0;
  m_pMux->IsConfigurable(&configurable);
  const bool on = configurable == 1;
  pc::Enable(d, IDC_TSMUX_PROGRAMS, on);
  pc::Enable(d, IDC_TSMUX_PADDING, on);
  // Columns past the filter's program count are not touched and keep what they last showed.
  for (LONG p = 0; p < m_programs && p < kTsPagePrograms; ++p) {
    const TsProgramIds& ids = kTsProgramIds[p];
    for (int id : {ids.frame_rate, ids.video_rate, ids.audio1_rate, ids.audio2_rate, ids.video_pid, ids.audio1_pid,
                   ids.audio2_pid, ids.teletext_pid, ids.pmt_pid, ids.pcr_pid})
      pc::Enable(d, id, on);
    TsMuxProgramSettings s{};
    if (SUCCEEDED(m_pMux->GetProgramSettings(p, &s))) {
      // The ten items cover indexes 0 to 9; a rate such as 25000 shows as no selection.
      pc::SelectCombo(d, ids.frame_rate, s.lFrameRate >= 0 && s.lFrameRate < 10 ? int(s.lFrameRate) : -1);
      pc::ShowInt(d, ids.video_rate, s.lVideoBitrate);
      pc::ShowInt(d, ids.audio1_rate, s.lAudio1Bitrate);
      pc::ShowInt(d, ids.audio2_rate, s.lAudio2Bitrate);
      pc::ShowInt(d, ids.teletext_rate, s.lTeletextBitrate);
    }
    TsMuxProgramPids pids{};
    if (SUCCEEDED(m_pMux->GetProgramPids(p, &pids))) {
      pc::ShowHex(d, ids.video_pid, uint32_t(pids.lVideoPid));
      pc::ShowHex(d, ids.audio1_pid, uint32_t(pids.lAudio1Pid));
      pc::ShowHex(d, ids.audio2_pid, uint32_t(pids.lAudio2Pid));
      pc::ShowHex(d, ids.teletext_pid, uint32_t(pids.lTeletextPid));
      pc::ShowHex(d, ids.pmt_pid, uint32_t(pids.lPmtPid));
      pc::ShowHex(d, ids.pcr_pid, uint32_t(pids.lPcrPid));
    }
  }
  m_loading = false;
}

HRESULT CVelkTSMuxProp::OnActivate() {
  Load();
  return S_OK;
}

void CVelkTSMuxProp::Write() {
  if (!m_pMux) return;
  HWND d = m_Dlg;
  const int count = pc::ComboSel(d, IDC_TSMUX_PROGRAMS);
  // The count goes first because the loop below runs over the count read back from the filter, not
  // the one selected here.
  if (count >= 0) m_pMux->SetProgramCount(count);
  m_pMux->SetPaddingPackets(pc::Checked(d, IDC_TSMUX_PADDING) ? 1 : 0);
  LONG programs = 0;
  m_pMux->GetProgramCount(&programs);
  for (LONG p = 0; p < programs && p < kTsPagePrograms; ++p) {
    const TsProgramIds& ids = kTsProgramIds[p];
    // Settings put the filter's PIDs back to their defaults: the PIDs held
    // before are read first.
    TsMuxProgramPids pids{};
    m_pMux->GetProgramPids(p, &pids);
    TsMuxProgramSettings s{};
    // Reading the current settings first keeps each field that is not overwritten below.
    m_pMux->GetProgramSettings(p, &s);
    s.lVideoBitrate = pc::ReadInt(d, ids.video_rate);
    s.lAudio1Bitrate = pc::ReadInt(d, ids.audio1_rate);
    s.lAudio2Bitrate = pc::ReadInt(d, ids.audio2_rate);
    s.lTeletextBitrate = pc::ReadInt(d, ids.teletext_rate);
    // A rate without a combo item (the libraries' thousandths) is kept.
    const int rate = pc::ComboSel(d, ids.frame_rate);
    if (rate >= 0) s.lFrameRate = rate;
    m_pMux->SetProgramSettings(p, &s);
    // An edit without a number or outside the PID range keeps its PID.
    auto read = [&](int id, LONG* pid) {
      LONG v = ReadPid(d, id);
      // In a transport stream PIDs below 0x10 are reserved for tables such as the PAT at 0, and
      // 0x1FFF marks null packets. The test also drops the -1 of ReadPid: typing 1FFF or clearing
      // the edit leaves *pid as the filter reported it.
      if (v >= 0x10 && v <= 0x1FFE) *pid = v;
    };
    read(ids.video_pid, &pids.lVideoPid);
    read(ids.audio1_pid, &pids.lAudio1Pid);
    read(ids.audio2_pid, &pids.lAudio2Pid);
    read(ids.teletext_pid, &pids.lTeletextPid);
    read(ids.pmt_pid, &pids.lPmtPid);
    read(ids.pcr_pid, &pids.lPcrPid);
    m_pMux->SetProgramPids(p, &pids);
  }
}

HRESULT CVelkTSMuxProp::OnApplyChanges() {
  if (!m_bDirty) return S_OK;
  Write();
  // Results of the setters are not checked in Write; reloading shows what the filter actually
  // holds, including the old PID where an edit was rejected.
  Load();
  return S_OK;
}

INT_PTR CVelkTSMuxProp::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_INITDIALOG:
      Initialise(hwnd);
      return TRUE;
    case WM_COMMAND: {
      const int code = HIWORD(wParam);
      // Setting an edit's text from code sends EN_CHANGE before the call returns, so the flag is
      // still up when it arrives and only the user's own changes count.
      if (!m_loading && (code == CBN_SELCHANGE || code == EN_CHANGE || code == BN_CLICKED)) SetDirty();
      return TRUE;
    }
    default:
      return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
  }
}

}  // namespace vlqtsmux

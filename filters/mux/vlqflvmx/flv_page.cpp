/*
 * Builds the settings dialog from a resource table and moves values between its controls and the
 * connected filter. OnConnect obtains two interfaces: one carries the parameters that Load reads
 * and the click handlers write, the other supplies the byte counters that a timer polls. Radio
 * buttons, check boxes and the Set buttons send their value as soon as they are clicked, so
 * applying the page has nothing left to send and just reloads it. While Load fills the controls,
 * m_loading keeps the resulting notifications from being taken for user edits.
 */
#include "flv_page.h"

#include "velk_comptr.h"
#include "velk_page_controls.h"
#include "velk_resources.h"

namespace vlqflvmx {

namespace {

namespace pc = velk::page;

constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kPush = BS_PUSHBUTTON | WS_TABSTOP;

// Controls with id -1 are labels and frames that the code never addresses. WS_GROUP on Auto Detect
// and again on the "Video KiB:" label bounds the four radio buttons, so checking one clears the
// other three and nothing else.
const velk::res::Table kPageResources = {
    .dialogs = {{IDD_FLVMUX_PAGE,
                 LANG_NEUTRAL,
                 {0, 0, 211, 179},
                 DS_SETFONT | DS_CONTROL | WS_CHILD,
                 0,
                 u"",
                 8,
                 u"MS Sans Serif",
                 {
                     {u"Button", u"Output File Name:", -1, 7, 4, 197, 44, BS_GROUPBOX},
                     {u"Edit", u"", IDC_FLVMUX_FILENAME, 14, 16, 150, 12, kEdit},
                     {u"Button", u"Set", IDC_FLVMUX_SET_FILE, 168, 15, 30, 14, kPush},
                     {u"Button", u"Write File", IDC_FLVMUX_WRITE_FILE, 14, 32, 60, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
                     {u"Button", u"Output File Size Limit", -1, 7, 50, 197, 30, BS_GROUPBOX},
                     {u"Edit", u"", IDC_FLVMUX_LIMIT, 14, 62, 60, 12, kEdit},
                     {u"Static", u"MB", -1, 78, 64, 14, 8, SS_LEFT},
                     {u"Button", u"Set", IDC_FLVMUX_SET_LIMIT, 96, 61, 30, 14, kPush},
                     {u"Button", u"Auto Split File", IDC_FLVMUX_AUTO_SPLIT, 134, 63, 66, 10,
                      BS_AUTOCHECKBOX | WS_TABSTOP},
                     {u"Button", u"Input Streams:", -1, 7, 82, 197, 44, BS_GROUPBOX},
                     {u"Button", u"Auto Detect", IDC_FLVMUX_AUTO, 14, 94, 60, 10,
                      BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
                     {u"Button", u"Audio Only", IDC_FLVMUX_AUDIO_ONLY, 76, 94, 60, 10, BS_AUTORADIOBUTTON},
                     {u"Button", u"Video Only", IDC_FLVMUX_VIDEO_ONLY, 14, 108, 60, 10, BS_AUTORADIOBUTTON},
                     {u"Button", u"Both", IDC_FLVMUX_BOTH, 76, 108, 60, 10, BS_AUTORADIOBUTTON},
                     {u"Static", u"Video KiB:", -1, 138, 94, 36, 8, SS_LEFT | WS_GROUP},
                     {u"Static", u"0", IDC_FLVMUX_VIDEO_KIB, 174, 94, 28, 8, SS_LEFT},
                     {u"Static", u"Audio KiB:", -1, 138, 108, 36, 8, SS_LEFT},
                     {u"Static", u"0", IDC_FLVMUX_AUDIO_KIB, 174, 108, 28, 8, SS_LEFT},
                     {u"Button", u"Video GOP Structure:", -1, 7, 130, 197, 40, BS_GROUPBOX},
                     {u"Static", u"Length:", -1, 14, 146, 26, 8, SS_LEFT},
                     {u"Edit", u"", IDC_FLVMUX_GOP, 42, 144, 40, 12, kEdit},
                     {u"Static", u"B-Count:", -1, 88, 146, 30, 8, SS_LEFT},
                     {u"Edit", u"", IDC_FLVMUX_BCOUNT, 120, 144, 40, 12, kEdit},
                     {u"Button", u"Set", IDC_FLVMUX_SET_GOP, 166, 143, 30, 14, kPush},
                 }}},
    .strings = {{IDS_FLVMUX_PAGE_TITLE, LANG_NEUTRAL, u"FLV Multiplexer Filter"}},
};
VELK_MODULE_RESOURCES(kPageResources);

}  // namespace

CUnknown* CALLBACK CFlvMuxProperty::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CFlvMuxProperty>(pUnk, phr);
}

CFlvMuxProperty::CFlvMuxProperty(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Velkora Flv Multiplexer Properties", pUnk, IDD_FLVMUX_PAGE, IDS_FLVMUX_PAGE_TITLE) {}

// Covers a page destroyed while still connected. After an earlier disconnect both pointers are
// null and the call does nothing.
CFlvMuxProperty::~CFlvMuxProperty() { OnDisconnect(); }

// Leaves the page holding both interfaces or neither. Disconnecting first releases what an earlier
// connection held, so connecting twice leaks no reference.
HRESULT CFlvMuxProperty::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  OnDisconnect();
  if (FAILED(pUnk->QueryInterface(IID_PPV_ARGS(&m_pMux)))) return E_NOINTERFACE;
  HRESULT hr = pUnk->QueryInterface(IID_PPV_ARGS(&m_pStats));
  if (FAILED(hr)) {
    // The parameter interface is already held here and has to be given back before failing.
    OnDisconnect();
    return hr;
  }
  VLQ_FLVMUX_FILE_CALLBACK_RECORD cb{&FileCallback, this};
  m_pMux->SetParam(VLQ_FLVMUX_PROPERTY_FILE_CALLBACK, &cb);
  return S_OK;
}

HRESULT CFlvMuxProperty::OnDisconnect() {
  if (m_pMux) {
    // The registered record carries this page as its context, so it is replaced by an empty one
    // while the interface is still held, before the page can go away.
    VLQ_FLVMUX_FILE_CALLBACK_RECORD none{nullptr, nullptr};
    m_pMux->SetParam(VLQ_FLVMUX_PROPERTY_FILE_CALLBACK, &none);
    m_pMux->Release();
  }
  if (m_pStats) m_pStats->Release();
  m_pMux = nullptr;
  m_pStats = nullptr;
  return S_OK;
}

void CFlvMuxProperty::Load(HWND d) {
  if (!m_pMux) return;
  // Setting an edit's text sends EN_CHANGE back to this dialog during the call. Without the flag,
  // merely showing the page would mark it as changed.
  m_loading = true;
  WCHAR name[1025] = {};
  m_pMux->GetParam(VLQ_FLVMUX_PROPERTY_FILENAME_W, name);
  // Guarantees a terminator in the last of the 1025 elements, whatever was written to the buffer.
  name[1024] = 0;
  SetDlgItemTextW(d, IDC_FLVMUX_FILENAME, name);
  DWORD limit = 0, options = 0;
  LONG gop = 0, bcount = 0, streams = 0;
  m_pMux->GetParam(VLQ_FLVMUX_PROPERTY_FILESIZE_LIMIT, &limit);
  m_pMux->GetParam(VLQ_FLVMUX_PROPERTY_GOP_LENGTH, &gop);
  m_pMux->GetParam(VLQ_FLVMUX_PROPERTY_BFRAME_COUNT, &bcount);
  m_pMux->GetParam(VLQ_FLVMUX_PROPERTY_STREAMS, &streams);
  m_pMux->GetParam(VLQ_FLVMUX_PROPERTY_OPTIONS, &options);
  pc::ShowInt(d, IDC_FLVMUX_LIMIT, limit);
  pc::ShowInt(d, IDC_FLVMUX_GOP, gop);
  pc::ShowInt(d, IDC_FLVMUX_BCOUNT, bcount);
  // Relies on the four radio ids being consecutive and in the order of the streams values: streams
  // 2 checks 1020 + 2 = 1022, Video Only.
  for (int i = 0; i < 4; ++i) pc::SetCheck(d, IDC_FLVMUX_AUTO + i, streams == i);
  pc::SetCheck(d, IDC_FLVMUX_AUTO_SPLIT, options & VLQ_FLVMUX_OPTION_AUTO_SPLIT);
  pc::SetCheck(d, IDC_FLVMUX_WRITE_FILE, options & VLQ_FLVMUX_OPTION_WRITE_FILE);
  m_loading = false;
}

void CFlvMuxProperty::ShowCounters(HWND d) {
  VLQ_CODEC_STATS_DATA stats{};
  stats.dwSize = sizeof stats;
  if (m_pStats && SUCCEEDED(m_pStats->GetStatsData(&stats))) {
    // Whole KiB, rounded down: 1023 bytes show as 0 and 1536 as 1.
    pc::ShowInt(d, IDC_FLVMUX_VIDEO_KIB, int(stats.ullVideoBytes / 1024));
    pc::ShowInt(d, IDC_FLVMUX_AUDIO_KIB, int(stats.ullAudioBytes / 1024));
  } else {
    pc::ShowText(d, IDC_FLVMUX_VIDEO_KIB, "0");
    pc::ShowText(d, IDC_FLVMUX_AUDIO_KIB, "0");
  }
}

// Reads the current options, changes the one bit and writes the whole word back. If the read
// returns anything but S_OK nothing is written, since the zero in options would otherwise clear
// the other bits. The caller must have checked m_pMux.
void CFlvMuxProperty::SetOption(DWORD bit, bool on) {
  DWORD options = 0;
  if (m_pMux->GetParam(VLQ_FLVMUX_PROPERTY_OPTIONS, &options) != S_OK) return;
  options = on ? (options | bit) : (options & ~bit);
  m_pMux->SetParam(VLQ_FLVMUX_PROPERTY_OPTIONS, &options);
}

// Text typed into an edit but not confirmed with its Set button is replaced by the filter's
// current value.
HRESULT CFlvMuxProperty::OnApplyChanges() {
  Load(m_Dlg);
  return S_OK;
}

INT_PTR CFlvMuxProperty::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_INITDIALOG:
      Load(hwnd);
      ShowCounters(hwnd);
      // Refreshes the counters about ten times a second until WM_DESTROY stops the timer.
      m_timer = SetTimer(hwnd, kFlvPageTimer, 100, nullptr);
      return TRUE;
    case WM_DESTROY:
      if (m_timer) KillTimer(hwnd, m_timer);
      m_timer = 0;
      return TRUE;
    case WM_TIMER:
      if (wParam == kFlvPageTimer) ShowCounters(hwnd);
      return TRUE;
    case WM_COMMAND:
      // Only commands leave the switch this way and reach the code below; every other message has
      // returned by then.
      break;
    default:
      return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
  }
  const int id = LOWORD(wParam);
  if (m_loading) return TRUE;
  // Past this test the message is a click and m_pMux is set, so the cases below use it without
  // checking again.
  if (HIWORD(wParam) != BN_CLICKED || !m_pMux) {
    // Edits and focus changes only mark the page.
    if (HIWORD(wParam) == EN_CHANGE) SetDirty();
    return TRUE;
  }
  switch (id) {
    case IDC_FLVMUX_AUTO:
    case IDC_FLVMUX_AUDIO_ONLY:
    case IDC_FLVMUX_VIDEO_ONLY:
    case IDC_FLVMUX_BOTH: {
      // The inverse of the mapping in Load: Both is 1023 - 1020 = 3.
      LONG streams = id - IDC_FLVMUX_AUTO;
      m_pMux->SetParam(VLQ_FLVMUX_PROPERTY_STREAMS, &streams);
      SetDirty();
      break;
    }
    case IDC_FLVMUX_SET_FILE: {
      std::u16string name = pc::Text(hwnd, IDC_FLVMUX_FILENAME, MAX_PATH);
      m_pMux->SetParam(VLQ_FLVMUX_PROPERTY_FILENAME_W, name.data());
      break;
    }
    case IDC_FLVMUX_SET_LIMIT: {
      const int64_t v = pc::ReadInt64(hwnd, IDC_FLVMUX_LIMIT);
      DWORD limit = DWORD(uint32_t(v));
      // The range is tested on the 64-bit value, not the narrowed one: 4294967297 would narrow to
      // 1 but is refused here. 0 and 4096 are both accepted, and a refused value leaves the
      // filter's limit as it was.
      if (v >= 0 && v <= 4096) m_pMux->SetParam(VLQ_FLVMUX_PROPERTY_FILESIZE_LIMIT, &limit);
      break;
    }
    case IDC_FLVMUX_AUTO_SPLIT:
      // An automatic check box has already toggled when its click arrives, so this reads the new
      // state.
      SetOption(VLQ_FLVMUX_OPTION_AUTO_SPLIT, pc::Checked(hwnd, id));
      SetDirty();
      break;
    case IDC_FLVMUX_WRITE_FILE:
      SetOption(VLQ_FLVMUX_OPTION_WRITE_FILE, pc::Checked(hwnd, id));
      SetDirty();
      break;
    case IDC_FLVMUX_SET_GOP: {
      LONG gop = pc::ReadInt(hwnd, IDC_FLVMUX_GOP), bcount = pc::ReadInt(hwnd, IDC_FLVMUX_BCOUNT);
      m_pMux->SetParam(VLQ_FLVMUX_PROPERTY_GOP_LENGTH, &gop);
      m_pMux->SetParam(VLQ_FLVMUX_PROPERTY_BFRAME_COUNT, &bcount);
      break;
    }
    default:
      SetDirty();
      break;
  }
  return TRUE;
}

}  // namespace vlqflvmx

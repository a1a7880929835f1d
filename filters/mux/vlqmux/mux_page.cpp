/*
 * Connects the property dialog to the multiplexer filter through two interfaces, one for
 * parameters and one for statistics. Format, stream and run-state clicks reach the filter at once,
 * while pack size and padding wait for Apply. Most values are read back from the filter after a
 * write, so the dialog shows what was accepted. Filling the controls raises the same notifications
 * as the user does, and m_loading keeps those from being taken for edits.
 */
#include "mux_page.h"

#include "velk_comptr.h"
#include "velk_page_controls.h"
#include "velk_resources.h"

namespace vlqmux {

namespace {

namespace pc = velk::page;

constexpr DWORD kRadio = BS_AUTORADIOBUTTON;

// Each radio set needs consecutive ids, because the code below turns an id into a value by
// subtraction. WS_GROUP on the first button opens a set and the next control with WS_GROUP closes
// it; without that, checking a stream would clear the format.
const velk::res::Table kPageResources = {
    .dialogs = {{IDD_MUX_PAGE,
                 LANG_NEUTRAL,
                 {0, 0, 225, 154},
                 DS_SETFONT | DS_CONTROL | WS_CHILD,
                 0,
                 u"",
                 8,
                 u"MS Sans Serif",
                 {
                     {u"Button", u"Format", -1, 7, 7, 100, 62, BS_GROUPBOX},
                     {u"Button", u"MPEG1", IDC_MUX_MPEG1, 14, 19, 60, 10, kRadio | WS_GROUP | WS_TABSTOP},
                     {u"Button", u"MPEG2", IDC_MUX_MPEG1 + 1, 14, 31, 60, 10, kRadio},
                     {u"Button", u"VCD", IDC_MUX_MPEG1 + 2, 14, 43, 60, 10, kRadio},
                     {u"Button", u"DVD", IDC_MUX_DVD, 14, 55, 60, 10, kRadio},
                     {u"Button", u"Pack Options", -1, 113, 7, 105, 62, BS_GROUPBOX},
                     {u"Static", u"Pack Size:", -1, 120, 21, 36, 8, SS_LEFT | WS_GROUP},
                     {u"Edit", u"", IDC_MUX_PACK_SIZE, 158, 19, 52, 12, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
                     {u"Button", u"Add Padding", IDC_MUX_PADDING, 120, 40, 80, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
                     {u"Button", u"State Control", -1, 7, 74, 100, 40, BS_GROUPBOX},
                     {u"Button", u"Pause", IDC_MUX_PAUSE, 14, 90, 40, 14, BS_PUSHBUTTON | WS_TABSTOP},
                     {u"Button", u"Stop", IDC_MUX_STOP, 60, 90, 40, 14, BS_PUSHBUTTON | WS_TABSTOP},
                     {u"Button", u"Streams", -1, 113, 74, 105, 72, BS_GROUPBOX},
                     {u"Button", u"Auto Detect", IDC_MUX_AUTO, 120, 86, 80, 10, kRadio | WS_GROUP | WS_TABSTOP},
                     {u"Button", u"Audio Only", IDC_MUX_AUTO + 1, 120, 98, 80, 10, kRadio},
                     {u"Button", u"Video Only", IDC_MUX_AUTO + 2, 120, 110, 80, 10, kRadio},
                     {u"Button", u"Both", IDC_MUX_BOTH, 120, 122, 80, 10, kRadio},
                     {u"Static", u"", IDC_MUX_VIDEO_KIB, 120, 134, 40, 8, SS_LEFT | WS_DISABLED | WS_GROUP, 0,
                      WS_VISIBLE},
                     {u"Static", u"", IDC_MUX_AUDIO_KIB, 165, 134, 40, 8, SS_LEFT | WS_DISABLED, 0, WS_VISIBLE},
                 }}},
    .strings = {{IDS_MUX_PAGE_TITLE, LANG_NEUTRAL, u"Mux Filter"}},
};
VELK_MODULE_RESOURCES(kPageResources);

}  // namespace

CUnknown* CALLBACK CMuxProperty::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CMuxProperty>(pUnk, phr);
}

CMuxProperty::CMuxProperty(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Velkora MPEG-2 Mux Properties", pUnk, IDD_MUX_PAGE, IDS_MUX_PAGE_TITLE) {}

// Covers a page destroyed while still connected; after an earlier disconnect both pointers are
// null and nothing is released twice.
CMuxProperty::~CMuxProperty() { OnDisconnect(); }

HRESULT CMuxProperty::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  // Releases the pair from an earlier connection before the pointers are overwritten.
  OnDisconnect();
  // Both interfaces are required. If only the second is missing, OnDisconnect gives back the
  // first, so the page never stays half connected.
  if (FAILED(pUnk->QueryInterface(IID_PPV_ARGS(&m_pMux))) || FAILED(pUnk->QueryInterface(IID_PPV_ARGS(&m_pStats)))) {
    OnDisconnect();
    return E_NOINTERFACE;
  }
  return S_OK;
}

HRESULT CMuxProperty::OnDisconnect() {
  if (m_pMux) m_pMux->Release();
  if (m_pStats) m_pStats->Release();
  m_pMux = nullptr;
  m_pStats = nullptr;
  return S_OK;
}

// Yields 0 when no filter is connected, which for the streams property is also the value of auto
// detection.
LONG CMuxProperty::Get(DWORD id) {
  LONG v = 0;
  if (m_pMux) m_pMux->GetParam(id, &v);
  return v;
}

// Formats count from 1 and streams from 0: format 4 checks 1015 + 3 = 1018, DVD, and streams 3
// checks 1020 + 3 = 1023, Both.
void CMuxProperty::ShowChoices(HWND d) {
  const LONG format = Get(VLQ_MUX_PROPERTY_FORMAT), streams = Get(VLQ_MUX_PROPERTY_STREAMS);
  for (int i = 0; i < 4; ++i) {
    pc::SetCheck(d, IDC_MUX_MPEG1 + i, format == i + 1);
    pc::SetCheck(d, IDC_MUX_AUTO + i, streams == i);
  }
}

void CMuxProperty::ShowStats(HWND d) {
  VLQ_CODEC_STATS_DATA stats{};
  stats.dwSize = sizeof stats;
  if (m_pStats && SUCCEEDED(m_pStats->GetStatsData(&stats))) {
    // Whole KiB, rounded down: 1535 bytes show as 1.
    pc::ShowInt(d, IDC_MUX_VIDEO_KIB, int(stats.ullVideoBytes / 1024));
    pc::ShowInt(d, IDC_MUX_AUDIO_KIB, int(stats.ullAudioBytes / 1024));
  } else {
    pc::ShowText(d, IDC_MUX_VIDEO_KIB, "0");
    pc::ShowText(d, IDC_MUX_AUDIO_KIB, "0");
  }
}

HRESULT CMuxProperty::OnApplyChanges() {
  if (!m_pMux) return E_UNEXPECTED;
  HWND d = m_Dlg;
  LONG size = pc::ReadInt(d, IDC_MUX_PACK_SIZE, 7);
  // Rewriting the edit box sends EN_CHANGE while this method is still running, which would mark
  // the page dirty again.
  m_loading = true;
  // A refusal is S_FALSE, which SUCCEEDED would accept, hence the comparison with S_OK. The box
  // then returns to the size in force.
  if (size != Get(VLQ_MUX_PROPERTY_PACK_SIZE) && m_pMux->SetParam(VLQ_MUX_PROPERTY_PACK_SIZE, &size) != S_OK)
    pc::ShowInt(d, IDC_MUX_PACK_SIZE, Get(VLQ_MUX_PROPERTY_PACK_SIZE));
  LONG flags = pc::Checked(d, IDC_MUX_PADDING) ? 1 : 0;
  if (flags != Get(VLQ_MUX_PROPERTY_FLAGS) && m_pMux->SetParam(VLQ_MUX_PROPERTY_FLAGS, &flags) != S_OK)
    pc::SetCheck(d, IDC_MUX_PADDING, Get(VLQ_MUX_PROPERTY_FLAGS) & 1);
  // The radio choices were sent when clicked; reading them back here undoes the display of one
  // that was refused.
  ShowChoices(d);
  m_loading = false;
  return S_OK;
}

INT_PTR CMuxProperty::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_INITDIALOG:
      m_loading = true;
      pc::ShowInt(hwnd, IDC_MUX_PACK_SIZE, Get(VLQ_MUX_PROPERTY_PACK_SIZE));
      pc::SetCheck(hwnd, IDC_MUX_PADDING, Get(VLQ_MUX_PROPERTY_FLAGS) & 1);
      ShowChoices(hwnd);
      SetDlgItemTextW(hwnd, IDC_MUX_PAUSE, Get(VLQ_MUX_PROPERTY_RUN_STATE) == 1 ? u"Pause" : u"Normal");
      ShowStats(hwnd);
      m_loading = false;
      m_timer = SetTimer(hwnd, kMuxPageTimer, 500, nullptr);
      return TRUE;
    case WM_DESTROY:
      if (m_timer) KillTimer(hwnd, m_timer);
      m_timer = 0;
      return TRUE;
    case WM_TIMER:
      if (wParam == kMuxPageTimer) ShowStats(hwnd);
      return TRUE;
    case WM_COMMAND:
      break;
    default:
      return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
  }
  const int id = LOWORD(wParam), code = HIWORD(wParam);
  // Stops notifications caused by the page's own updates, and clicks made with no filter to
  // receive them.
  if (!m_pMux || m_loading) return TRUE;
  if (id == IDC_MUX_PAUSE && code == BN_CLICKED) {
    LONG state = Get(VLQ_MUX_PROPERTY_RUN_STATE);
    // A toggle: normal (1) becomes paused (2), and paused or stopped (4) becomes normal.
    state = state == 1 ? 2 : (state == 2 || state == 4) ? 1 : state;
    m_pMux->SetParam(VLQ_MUX_PROPERTY_RUN_STATE, &state);
    // The caption names the next action and follows the state read back, so a refused change does
    // not mislabel the button.
    SetDlgItemTextW(hwnd, IDC_MUX_PAUSE, Get(VLQ_MUX_PROPERTY_RUN_STATE) == 2 ? u"Normal" : u"Pause");
    return TRUE;
  }
  if (id == IDC_MUX_STOP && code == BN_CLICKED) {
    // From state 4 the toggle above leads to normal, so the button has to offer that after a stop.
    SetDlgItemTextW(hwnd, IDC_MUX_PAUSE, u"Normal");
    LONG state = 4;
    m_pMux->SetParam(VLQ_MUX_PROPERTY_RUN_STATE, &state);
    // Run-state clicks return before SetDirty, since they leave nothing for Apply to do.
    return TRUE;
  }
  if (code == BN_CLICKED && id >= IDC_MUX_AUTO && id <= IDC_MUX_BOTH) {
    LONG streams = id - IDC_MUX_AUTO;
    m_pMux->SetParam(VLQ_MUX_PROPERTY_STREAMS, &streams);
  } else if (code == BN_CLICKED && id >= IDC_MUX_MPEG1 && id <= IDC_MUX_DVD) {
    // Adds 1 because formats start there: DVD gives 1018 - 1015 + 1 = 4.
    LONG format = id - IDC_MUX_MPEG1 + 1;
    m_pMux->SetParam(VLQ_MUX_PROPERTY_FORMAT, &format);
  }
  // Reached by radio clicks too, although already sent, so that Apply becomes available and
  // rereads them.
  if (code == BN_CLICKED || code == EN_CHANGE) SetDirty();
  return TRUE;
}

}  // namespace vlqmux

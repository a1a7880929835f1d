/*
 * Moves values between a dialog and the filter interface held in m_pCfg. OnConnect takes that
 * interface and OnDisconnect releases it; in between, OnActivate fills the edits and starts a
 * timer whose ticks come back through OnReceiveMessage to ShowStatus. OnApplyChanges goes the
 * other way: it reads the edits, hands them to the filter and reloads the page from it. The
 * m_showing flag is raised around the page's own writes so that typing marks the page dirty and a
 * refresh does not.
 */
#include "rtsp_sink_page.h"

#include "velk_page_controls.h"
#include "velk_resources.h"

namespace velkrtspsink {

namespace {

namespace pc = velk::page;

constexpr int kEditChars = 512;
// ES_NUMBER filters typed characters only; it sets no range and does not stop a paste, so
// OnApplyChanges still checks the port.
constexpr DWORD kNumber = ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
// No WS_TABSTOP: the Tab key passes over the status edits.
constexpr DWORD kShown = ES_READONLY | ES_AUTOHSCROLL | WS_BORDER;

const velk::res::Table kPageResources = {
    .dialogs = {{IDD_RTSPSINK_PAGE,
                 LANG_NEUTRAL,
                 {0, 0, 200, 150},
                 DS_SETFONT | DS_CONTROL | WS_CHILD,
                 0,
                 u"",
                 8,
                 u"MS Shell Dlg",
                 {
                     {u"Static", u"Port : ", -1, 14, 12, 70, 8, SS_LEFT},
                     {u"Edit", u"", IDC_RTSPSINK_PORT, 90, 10, 90, 14, kNumber},
                     {u"Static", u"URI : ", -1, 14, 28, 70, 8, SS_LEFT},
                     {u"Edit", u"", IDC_RTSPSINK_NAME, 90, 26, 90, 14, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
                     {u"Static", u"Max Client : ", -1, 14, 44, 70, 8, SS_LEFT},
                     {u"Edit", u"", IDC_RTSPSINK_CLIENTS, 90, 42, 90, 14, kNumber},
                     {u"Static", u"Video Bitrate(KB) : ", -1, 14, 60, 70, 8, SS_LEFT},
                     {u"Edit", u"", IDC_RTSPSINK_VIDEO_RATE, 90, 58, 90, 14, kNumber},
                     {u"Static", u"Audio Bitrate(KB) : ", -1, 14, 76, 70, 8, SS_LEFT},
                     {u"Edit", u"", IDC_RTSPSINK_AUDIO_RATE, 90, 74, 90, 14, kNumber},
                     {u"Static", u"Status :", -1, 14, 96, 70, 8, SS_LEFT},
                     {u"Edit", u"", IDC_RTSPSINK_STATUS, 90, 94, 90, 14, kShown},
                     {u"Static", u"Current Client:", -1, 14, 112, 70, 8, SS_LEFT},
                     {u"Edit", u"", IDC_RTSPSINK_CURRENT, 90, 110, 90, 14, kShown},
                     {u"Static", u"Network Usage :", -1, 14, 128, 70, 8, SS_LEFT},
                     {u"Edit", u"", IDC_RTSPSINK_USAGE, 90, 126, 90, 14, kShown},
                 }}},
    .strings = {{IDS_RTSPSINK_PAGE_TITLE, LANG_NEUTRAL, u"RTSP SINK"}},
};
VELK_MODULE_RESOURCES(kPageResources);

// The 8-bit text of an edit (each character cut to its low byte).
std::string Narrow(const std::u16string& s) {
  std::string out;
  out.reserve(s.size());
  // U+0141 comes out as 0x41, the letter A.
  for (char16_t c : s) out.push_back(char(c & 0xFF));
  return out;
}

}  // namespace

CUnknown* CALLBACK CRtspSinkProp::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CRtspSinkProp>(pUnk, phr);
}

CRtspSinkProp::CRtspSinkProp(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Rtsp Sink Props", pUnk, IDD_RTSPSINK_PAGE, IDS_RTSPSINK_PAGE_TITLE) {}

CRtspSinkProp::~CRtspSinkProp() { OnDisconnect(); }

// Drops an earlier connection first, so connecting twice leaks no reference. The reference taken
// by QueryInterface is held until OnDisconnect.
HRESULT CRtspSinkProp::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  OnDisconnect();
  return pUnk->QueryInterface(IID_PPV_ARGS(&m_pCfg));
}

// Can be called repeatedly: the pointer is cleared after its release, and the destructor relies on
// that.
HRESULT CRtspSinkProp::OnDisconnect() {
  StopTimer();
  if (m_pCfg) m_pCfg->Release();
  m_pCfg = nullptr;
  return S_OK;
}

void CRtspSinkProp::StopTimer() {
  if (m_timer && m_Dlg) KillTimer(m_Dlg, kRtspSinkTimer);
  m_timer = false;
}

// Needs a non-null m_pCfg, which both callers check first.
bool CRtspSinkProp::ShowSettings() {
  HWND d = m_Dlg;
  m_showing = true;
  unsigned short port = 0;
  m_pCfg->GetServerPort(&port);
  pc::ShowInt(d, IDC_RTSPSINK_PORT, port);
  char name[256] = {};
  // Goes in as the buffer's capacity; the last byte is then forced to zero, so at most 255
  // characters are shown.
  int size = sizeof name;
  if (SUCCEEDED(m_pCfg->GetStreamName(name, &size))) {
    name[sizeof name - 1] = 0;
    pc::ShowText(d, IDC_RTSPSINK_NAME, name);
  }
  int v = 0;
  m_pCfg->GetMaxClients(&v);
  pc::ShowInt(d, IDC_RTSPSINK_CLIENTS, v);
  // Reset between reads so that a failed one cannot show the previous field's value.
  v = 0;
  m_pCfg->GetVideoBitrate(&v);
  pc::ShowInt(d, IDC_RTSPSINK_VIDEO_RATE, v);
  v = 0;
  // This result alone decides whether OnActivate starts the timer.
  const bool ok = SUCCEEDED(m_pCfg->GetAudioBitrate(&v));
  pc::ShowInt(d, IDC_RTSPSINK_AUDIO_RATE, v);
  m_showing = false;
  return ok;
}

void CRtspSinkProp::ShowStatus() {
  // A timer message already queued can arrive after the timer was stopped and the filter released.
  if (!m_pCfg) return;
  HWND d = m_Dlg;
  m_showing = true;
  int v = 0;
  if (SUCCEEDED(m_pCfg->GetServerStatus(&v))) pc::ShowInt(d, IDC_RTSPSINK_STATUS, v);
  if (SUCCEEDED(m_pCfg->GetClientCount(&v))) pc::ShowInt(d, IDC_RTSPSINK_CURRENT, v);
  LONGLONG rate = 0;
  if (SUCCEEDED(m_pCfg->GetSendBitrate(&rate))) pc::ShowText(d, IDC_RTSPSINK_USAGE, std::to_string(rate) + " Kbits");
  m_showing = false;
}

HRESULT CRtspSinkProp::OnActivate() {
  if (!m_pCfg) return E_UNEXPECTED;
  if (ShowSettings() && !m_timer) m_timer = SetTimer(m_Dlg, kRtspSinkTimer, 1000, nullptr) != 0;
  return S_OK;
}

HRESULT CRtspSinkProp::OnDeactivate() {
  StopTimer();
  return S_OK;
}

// A port outside 1 to 65535 is not sent: the filter keeps its port. The
// page then shows what the filter holds.
HRESULT CRtspSinkProp::OnApplyChanges() {
  if (!m_pCfg) return E_UNEXPECTED;
  HWND d = m_Dlg;
  // Read as 64 bits so that a large entry is not wrapped into range: 65537 cut to 16 bits would
  // pass as port 1.
  const int64_t port = pc::ReadInt64(d, IDC_RTSPSINK_PORT, kEditChars);
  if (port > 0 && port <= 0xFFFF) m_pCfg->SetServerPort(int(port));
  m_pCfg->SetStreamName(Narrow(pc::Text(d, IDC_RTSPSINK_NAME, kEditChars)).c_str());
  m_pCfg->SetMaxClients(pc::ReadInt(d, IDC_RTSPSINK_CLIENTS, kEditChars));
  m_pCfg->SetVideoBitrate(pc::ReadInt(d, IDC_RTSPSINK_VIDEO_RATE, kEditChars));
  m_pCfg->SetAudioBitrate(pc::ReadInt(d, IDC_RTSPSINK_AUDIO_RATE, kEditChars));
  ShowSettings();
  return S_OK;
}

INT_PTR CRtspSinkProp::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_COMMAND:
      if (HIWORD(wParam) == EN_CHANGE && !m_showing) SetDirty();
      break;
    case WM_TIMER:
      if (wParam == kRtspSinkTimer) ShowStatus();
      return TRUE;
    case WM_DESTROY:
      // Windows removes a window's timers along with it, so just the flag needs clearing.
      m_timer = false;
      break;
    default:
      break;
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

}  // namespace velkrtspsink

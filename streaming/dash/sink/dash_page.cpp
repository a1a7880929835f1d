/*
 * Supplies the property page with which a user views and edits the DASH sink filter's settings.
 * The dialog is declared as a table, and the page talks to the filter through two interfaces, one
 * for settings and one for status, which it holds from OnConnect to OnDisconnect. OnActivate
 * copies the settings into the controls, edits mark the page dirty, and OnApplyChanges writes them
 * back. Writes made by the page itself are bracketed by m_showing, so that the notifications they
 * raise don't count as user edits.
 */
#include "dash_page.h"

#include <string>

#include "velk_page_controls.h"
#include "velk_resources.h"

namespace dashsink {

namespace {

namespace pc = velk::page;

constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

// Positions and sizes are in dialog units, so they scale with the 8-point font. Labels and group
// boxes use id -1 because no code addresses them.
const velk::res::Table kPageResources = {
    .dialogs = {{IDD_DASH_PAGE,
                 LANG_NEUTRAL,
                 {0, 0, 395, 166},
                 DS_SETFONT | DS_CONTROL | WS_CHILD,
                 0,
                 u"",
                 8,
                 u"MS Shell Dlg",
                 {
                     {u"Button", u"Setting", -1, 7, 7, 381, 118, BS_GROUPBOX},
                     {u"Static", u"StreamName:", -1, 16, 22, 60, 8, SS_LEFT},
                     {u"Edit", u"", IDC_DASH_NAME, 80, 19, 120, 14, kEdit},
                     {u"Static", u"Segment Length:", -1, 16, 40, 60, 8, SS_LEFT},
                     {u"Edit", u"", IDC_DASH_SEGMENT, 80, 37, 60, 14, kEdit},
                     {u"Static", u"Playlist Length:", -1, 16, 58, 60, 8, SS_LEFT},
                     {u"Edit", u"", IDC_DASH_PLAYLIST, 80, 55, 60, 14, kEdit},
                     {u"Static", u"Output Path:", -1, 16, 76, 60, 8, SS_LEFT},
                     {u"Edit", u"", IDC_DASH_OUTPUT, 80, 73, 120, 14, kEdit},
                     {u"Button", u"Enable Push", IDC_DASH_PUSH, 212, 21, 60, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
                     {u"Static", u"Server:", -1, 212, 40, 40, 8, SS_LEFT},
                     {u"Edit", u"", IDC_DASH_SERVER, 256, 37, 124, 14, kEdit},
                     {u"Static", u"Username:", -1, 212, 58, 40, 8, SS_LEFT},
                     {u"Edit", u"", IDC_DASH_USER, 256, 55, 124, 14, kEdit},
                     {u"Static", u"Password:", -1, 212, 76, 40, 8, SS_LEFT},
                     {u"Edit", u"", IDC_DASH_PASSWORD, 256, 73, 124, 14, kEdit | ES_PASSWORD},
                     {u"Button", u"Status", -1, 7, 130, 381, 30, BS_GROUPBOX},
                     {u"Static", u"Status", -1, 16, 144, 40, 8, SS_LEFT},
                     {u"Edit", u"", IDC_DASH_STATUS, 80, 141, 120, 14, ES_READONLY | ES_AUTOHSCROLL | WS_BORDER},
                 }}},
    .strings = {{IDS_DASH_PAGE_TITLE, LANG_NEUTRAL, u"Velkora DASH Uploader"}},
};
VELK_MODULE_RESOURCES(kPageResources);

// Up to `chars` characters of an edit as 8-bit text of at most `bytes`.
std::string Ansi(HWND dlg, int id, int chars, size_t bytes) {
  const std::u16string w = pc::Text(dlg, id, chars);
  std::string s;
  // Each UTF-16 unit gives one byte: 0xE9 is kept as that byte, while 0x20AC doesn't fit and
  // becomes '?'.
  for (char16_t c : w) {
    if (s.size() >= bytes) break;
    s.push_back(c < 0x100 ? char(c) : '?');
  }
  return s;
}

// Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead stores;
// clear() alone would only reset the length and leave the characters in memory.
void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

}  // namespace

CUnknown* CALLBACK CMpegDashPropPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CMpegDashPropPage>(pUnk, phr);
}

CMpegDashPropPage::CMpegDashPropPage(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Velkora DASH Uploader Property Page", pUnk, IDD_DASH_PAGE, IDS_DASH_PAGE_TITLE) {}

CMpegDashPropPage::~CMpegDashPropPage() { OnDisconnect(); }

HRESULT CMpegDashPropPage::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  // Releases the pointers of an earlier connection, which the queries below would otherwise
  // overwrite and leak.
  OnDisconnect();
  if (FAILED(pUnk->QueryInterface(IID_PPV_ARGS(&m_pStatus))) ||
      FAILED(pUnk->QueryInterface(IID_PPV_ARGS(&m_pSetting)))) {
    OnDisconnect();
    return E_NOINTERFACE;
  }
  return S_OK;
}

// Can be called repeatedly and after a half-finished OnConnect, since each pointer is tested
// before its release and nulled afterwards.
HRESULT CMpegDashPropPage::OnDisconnect() {
  if (m_timer && m_Dlg) KillTimer(m_Dlg, kDashTimer);
  m_timer = 0;
  if (m_pSetting) m_pSetting->Release();
  if (m_pStatus) m_pStatus->Release();
  m_pSetting = nullptr;
  m_pStatus = nullptr;
  return S_OK;
}

HRESULT CMpegDashPropPage::OnActivate() {
  if (!m_pSetting) return E_UNEXPECTED;
  HWND d = m_Dlg;
  m_showing = true;
  char* text = nullptr;
  if (SUCCEEDED(m_pSetting->GetStreamName(&text)) && text) pc::ShowText(d, IDC_DASH_NAME, text);
  delete[] text;
  int v = 0;
  m_pSetting->GetSegmentLength(&v);
  pc::ShowInt(d, IDC_DASH_SEGMENT, v);
  // Reset so that a failing getter shows 0 instead of the previous setting's number.
  v = 0;
  m_pSetting->GetPlaylistSegmentCount(&v);
  pc::ShowInt(d, IDC_DASH_PLAYLIST, v);
  text = nullptr;
  if (SUCCEEDED(m_pSetting->GetOutputPath(&text)) && text) pc::ShowText(d, IDC_DASH_OUTPUT, text);
  delete[] text;
  v = 0;
  m_pSetting->GetPushMode(&v);
  pc::SetCheck(d, IDC_DASH_PUSH, v != 0);
  m_showing = false;
  m_pushTouched = false;
  // Comes after m_showing is cleared, because ShowStatus sets and clears the same flag and would
  // end the guard early.
  ShowStatus();
  return S_OK;
}

HRESULT CMpegDashPropPage::OnApplyChanges() {
  if (!m_pSetting) return E_UNEXPECTED;
  HWND d = m_Dlg;
  std::string s = Ansi(d, IDC_DASH_NAME, 128, 260);
  m_pSetting->SetStreamName(s.c_str());
  m_pSetting->SetSegmentLength(unsigned(pc::ReadInt(d, IDC_DASH_SEGMENT)));
  m_pSetting->SetPlaylistSegmentCount(unsigned(pc::ReadInt(d, IDC_DASH_PLAYLIST)));
  s = Ansi(d, IDC_DASH_OUTPUT, 128, 260);
  m_pSetting->SetOutputPath(s.c_str());
  // The server, user and password fields aren't filled on activation, so sending them untouched
  // would replace the filter's values with blanks.
  if (m_pushTouched) {
    if (!pc::Checked(d, IDC_DASH_PUSH)) {
      m_pSetting->SetPushMode(0);
    } else {
      m_pSetting->SetPushMode(1);
      // The second limit is the effective one: of a 1500-character URL, 1024 bytes are passed on.
      std::string url = Ansi(d, IDC_DASH_SERVER, 2048, 1024), user = Ansi(d, IDC_DASH_USER, 256, 128),
                  password = Ansi(d, IDC_DASH_PASSWORD, 256, 128);
      m_pSetting->SetPushServer(url.c_str(), user.c_str(), password.c_str());
      Wipe(password);
      // Emptying the field raises a change notification, which would mark the page dirty again
      // without the guard.
      m_showing = true;
      SetDlgItemTextW(d, IDC_DASH_PASSWORD, u"");
      m_showing = false;
    }
    m_pushTouched = false;
  }
  return S_OK;
}

void CMpegDashPropPage::ShowStatus() {
  int state = 0;
  if (!m_pStatus || FAILED(m_pStatus->GetStatus(&state))) return;
  // Setting text notifies even for a read-only edit, so an unguarded refresh would make the page
  // dirty every second.
  m_showing = true;
  SetDlgItemTextW(m_Dlg, IDC_DASH_STATUS, state == 5 ? u"Streaming" : state == 7 ? u"Error" : u"Unknown");
  m_showing = false;
}

INT_PTR CMpegDashPropPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_INITDIALOG:
      m_timer = SetTimer(hwnd, kDashTimer, 1000, nullptr);
      break;
    case WM_COMMAND:
      if (!m_showing) {
        const int id = LOWORD(wParam);
        if (id == IDC_DASH_PUSH || id == IDC_DASH_SERVER || id == IDC_DASH_USER || id == IDC_DASH_PASSWORD)
          m_pushTouched = true;
        SetDirty();
      }
      break;
    case WM_TIMER:
      if (wParam == kDashTimer) ShowStatus();
      break;
    case WM_DESTROY:
      if (m_timer) KillTimer(hwnd, kDashTimer);
      // Zero tells OnDisconnect that there is no timer left to kill.
      m_timer = 0;
      break;
    default:
      break;
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

}  // namespace dashsink

#include "hls_page.h"

#include <cstdio>
#include <string>

#include "oleauto.h"
#include "velk_page_controls.h"
#include "velk_resources.h"

namespace hlstsmuxer {

namespace {

namespace pc = velk::page;

constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP;

const velk::res::Table kPageResources = {
    .dialogs = {{IDD_HLS_PAGE,
                 LANG_NEUTRAL,
                 {0, 0, 314, 271},
                 DS_SETFONT | DS_CONTROL | WS_CHILD,
                 0,
                 u"",
                 8,
                 u"MS Shell Dlg",
                 {
                     {u"Button", u"TS Setting", -1, 7, 7, 300, 54, BS_GROUPBOX},
                     {u"Static", u"PMT PID:", -1, 17, 20, 30, 8, SS_LEFT},
                     {u"Edit", u"", IDC_HLS_PMT_PID, 59, 17, 40, 14, kEdit},
                     {u"Static", u"Video PID:", -1, 17, 39, 34, 8, SS_LEFT},
                     {u"Edit", u"", IDC_HLS_VIDEO_PID, 59, 36, 40, 14, kEdit},
                     {u"Static", u"Audio PID:", -1, 151, 39, 35, 8, SS_LEFT},
                     {u"Edit", u"", IDC_HLS_AUDIO_PID, 194, 36, 40, 14, kEdit},
                     {u"Button", u"HLS Setting", -1, 7, 64, 300, 148, BS_GROUPBOX},
                     {u"Button", u"File Output", IDC_HLS_FILE_OUTPUT, 15, 80, 46, 10, kCheck},
                     {u"Edit", u"", IDC_HLS_FOLDER, 66, 78, 231, 14, kEdit},
                     {u"Button", u"Discontinuity Flag", IDC_HLS_DISCONTINUITY, 15, 97, 72, 10, kCheck},
                     {u"Static", u"Segment Number:", -1, 15, 114, 58, 8, SS_LEFT},
                     {u"Edit", u"", IDC_HLS_WINDOW, 81, 111, 40, 14, kEdit},
                     {u"Static", u"File Duration:", -1, 15, 131, 44, 8, SS_LEFT},
                     {u"Edit", u"", IDC_HLS_DURATION, 81, 128, 40, 14, kEdit},
                     {u"Static", u"ms", -1, 129, 131, 10, 8, SS_LEFT},
                     {u"Button", u"Enable Push Mode", IDC_HLS_PUSH, 16, 146, 74, 10, kCheck},
                     {u"Static", u"Push URL", -1, 17, 165, 31, 8, SS_LEFT},
                     {u"Edit", u"", IDC_HLS_PUSH_URL, 81, 161, 213, 14, kEdit},
                     {u"Static", u"Username", -1, 18, 184, 33, 8, SS_LEFT},
                     {u"Edit", u"", IDC_HLS_USER, 82, 182, 55, 14, kEdit},
                     {u"Static", u"Password", -1, 149, 185, 32, 8, SS_LEFT},
                     {u"Edit", u"", IDC_HLS_PASSWORD, 198, 182, 63, 14, kEdit | ES_PASSWORD},
                     {u"Button", u"Transcoding Mode (longer latency)", IDC_HLS_TRANSCODING, 15, 218, 127, 10, kCheck},
                     {u"Button", u"Other", -1, 7, 236, 300, 28, BS_GROUPBOX},
                 }}},
    .strings = {{IDS_HLS_PAGE_TITLE, LANG_NEUTRAL, u"Velkora Apple HTTP Streaming TS Muxer"}},
};
VELK_MODULE_RESOURCES(kPageResources);

void Wipe(std::u16string& s) {
  volatile char16_t* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

}  // namespace

CUnknown* CALLBACK CHlsTsMuxerPropPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CHlsTsMuxerPropPage>(pUnk, phr);
}

CHlsTsMuxerPropPage::CHlsTsMuxerPropPage(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Velkora Apple HTTP Streaming TS Muxer Prop Page", pUnk, IDD_HLS_PAGE, IDS_HLS_PAGE_TITLE) {}

CHlsTsMuxerPropPage::~CHlsTsMuxerPropPage() { OnDisconnect(); }

HRESULT CHlsTsMuxerPropPage::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  OnDisconnect();
  return pUnk->QueryInterface(IID_PPV_ARGS(&m_pMuxer));
}

HRESULT CHlsTsMuxerPropPage::OnDisconnect() {
  if (m_pMuxer) m_pMuxer->Release();
  m_pMuxer = nullptr;
  return S_OK;
}

HRESULT CHlsTsMuxerPropPage::OnActivate() {
  if (!m_pMuxer) return E_UNEXPECTED;
  HWND d = m_Dlg;
  m_showing = true;
  DWORD pmt = 0, video = 0, audio = 0;
  if (FAILED(m_pMuxer->GetPids(&pmt, &video, &audio))) pmt = video = audio = 0;
  pc::ShowInt(d, IDC_HLS_PMT_PID, pmt);
  pc::ShowInt(d, IDC_HLS_VIDEO_PID, video);
  pc::ShowInt(d, IDC_HLS_AUDIO_PID, audio);
  DWORD flags = 0;
  pc::SetCheck(d, IDC_HLS_FILE_OUTPUT, SUCCEEDED(m_pMuxer->GetFileOutput(&flags)) && (flags & 1));
  BSTR folder = nullptr;
  if (SUCCEEDED(m_pMuxer->GetHlsFilePath(&folder)) && folder) SetDlgItemTextW(d, IDC_HLS_FOLDER, folder);
  SysFreeString(folder);
  VARIANT_BOOL b = VARIANT_FALSE;
  pc::SetCheck(d, IDC_HLS_DISCONTINUITY, FAILED(m_pMuxer->GetDiscontinuityFlag(&b)) || b);
  DWORD n = 0;
  pc::ShowInt(d, IDC_HLS_WINDOW, SUCCEEDED(m_pMuxer->GetSegmentNumber(&n)) ? n : 10);
  pc::ShowInt(d, IDC_HLS_DURATION, SUCCEEDED(m_pMuxer->GetSegmentDuration(&n)) ? n : 1000);
  b = VARIANT_FALSE;
  pc::SetCheck(d, IDC_HLS_TRANSCODING, FAILED(m_pMuxer->GetTranscodingMode(&b)) || b);
  m_showing = false;
  m_pushTouched = false;
  return S_OK;
}

// A failed step shows its box and ends the apply.
bool CHlsTsMuxerPropPage::Failed(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return false;
  char text[128];
  std::snprintf(text, sizeof text, "%s Failed:%x", what, unsigned(hr));
  std::u16string w(text, text + std::char_traits<char>::length(text));
  MessageBoxW(m_Dlg, w.c_str(), u"Velkora", MB_OK);
  return true;
}

HRESULT CHlsTsMuxerPropPage::OnApplyChanges() {
  if (!m_pMuxer) return E_UNEXPECTED;
  HWND d = m_Dlg;
  if (Failed(m_pMuxer->SetPids(pc::ReadInt(d, IDC_HLS_PMT_PID, 128), pc::ReadInt(d, IDC_HLS_VIDEO_PID, 128),
                               pc::ReadInt(d, IDC_HLS_AUDIO_PID, 128)),
             "Set PID"))
    return S_OK;
  m_pMuxer->SetFileOutput(pc::Checked(d, IDC_HLS_FILE_OUTPUT) ? 1 : 0);
  std::u16string folder = pc::Text(d, IDC_HLS_FOLDER, MAX_PATH);
  BSTR path = SysAllocString(folder.c_str());
  const HRESULT hr = m_pMuxer->SetHlsFilePath(path);
  SysFreeString(path);
  if (Failed(hr, "Set HLS File Path")) return S_OK;
  m_pMuxer->SetDiscontinuityFlag(pc::Checked(d, IDC_HLS_DISCONTINUITY) ? VARIANT_TRUE : VARIANT_FALSE);
  if (Failed(m_pMuxer->SetSegmentNumber(pc::ReadInt(d, IDC_HLS_WINDOW, 128)), "Set HLS Segment Number")) return S_OK;
  if (Failed(m_pMuxer->SetSegmentDuration(DWORD(pc::ReadInt(d, IDC_HLS_DURATION, 128))), "Set HLS Segment Duration"))
    return S_OK;
  if (m_pushTouched) {
    if (pc::Checked(d, IDC_HLS_PUSH)) {
      m_pMuxer->SetPushMode(VARIANT_TRUE);
      std::u16string url = pc::Text(d, IDC_HLS_PUSH_URL, 1024), user = pc::Text(d, IDC_HLS_USER, 128),
                     password = pc::Text(d, IDC_HLS_PASSWORD, 128);
      const HRESULT push = m_pMuxer->SetPushConfig(url.c_str(), user.c_str(), password.c_str());
      Wipe(password);
      m_showing = true;
      SetDlgItemTextW(d, IDC_HLS_PASSWORD, u"");
      m_showing = false;
      if (Failed(push, "Set HLS Push Config")) return S_OK;
    } else {
      m_pMuxer->SetPushMode(VARIANT_FALSE);
    }
    m_pushTouched = false;
  }
  m_pMuxer->SetTranscodingMode(pc::Checked(d, IDC_HLS_TRANSCODING) ? VARIANT_TRUE : VARIANT_FALSE);
  return S_OK;
}

INT_PTR CHlsTsMuxerPropPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_COMMAND && !m_showing) {
    const int id = LOWORD(wParam);
    if (id == IDC_HLS_PUSH || id == IDC_HLS_PUSH_URL || id == IDC_HLS_USER || id == IDC_HLS_PASSWORD)
      m_pushTouched = true;
    SetDirty();
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

}  // namespace hlstsmuxer

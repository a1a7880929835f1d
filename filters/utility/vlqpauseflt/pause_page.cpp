/*
 * Shows and edits the pause filter's settings through three interfaces that OnConnect obtains
 * together and OnDisconnect releases. OnActivate copies the filter's state into the controls,
 * OnReceiveMessage reacts to edits and marks the page dirty, and OnApplyChanges reads the controls
 * back and sends them to the filter. The pause button bypasses that path and acts on the filter at
 * once. m_loading is raised while the code itself fills controls, so that the notifications this
 * causes are not taken for the user's edits.
 */
#include "pause_page.h"

#include "velk_comptr.h"
#include "velk_page_controls.h"
#include "velk_resources.h"

namespace vlqpauseflt {

namespace {

namespace pc = velk::page;

constexpr DWORD kEdit = ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
// Read-only and without a tab stop: these boxes show values that the code derives or the filter
// reports.
constexpr DWORD kShown = ES_AUTOHSCROLL | WS_BORDER | ES_READONLY;

const velk::res::Table kPageResources = {
    .dialogs = {{IDD_PAUSE_PAGE,
                 LANG_NEUTRAL,
                 {0, 0, 220, 156},
                 DS_SETFONT | DS_CONTROL | WS_CHILD,
                 0,
                 u"",
                 8,
                 u"MS Shell Dlg",
                 {
                     {u"Button", u"Downscale", -1, 7, 7, 206, 80, BS_GROUPBOX},
                     {u"Button", u"DownScale", IDC_PAUSE_DOWNSCALE, 14, 19, 60, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
                     {u"Button", u"FullImage", IDC_PAUSE_FULLIMAGE, 110, 19, 60, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
                     {u"Static", u"Width:", -1, 14, 36, 44, 8, SS_LEFT},
                     {u"Edit", u"", IDC_PAUSE_WIDTH, 60, 34, 44, 12, kEdit},
                     {u"Static", u"Height:", -1, 110, 36, 44, 8, SS_LEFT},
                     {u"Edit", u"", IDC_PAUSE_HEIGHT, 158, 34, 44, 12, kEdit},
                     {u"Static", u"AspectRatioX:", -1, 14, 52, 46, 8, SS_LEFT},
                     {u"Edit", u"", IDC_PAUSE_ASPECTX, 60, 50, 44, 12, kShown},
                     {u"Static", u"AspectRatioY:", -1, 110, 52, 46, 8, SS_LEFT},
                     {u"Edit", u"", IDC_PAUSE_ASPECTY, 158, 50, 44, 12, kShown},
                     {u"Static", u"Stride:", -1, 14, 68, 44, 8, SS_LEFT},
                     {u"Edit", u"", IDC_PAUSE_STRIDE, 60, 66, 44, 12, kShown},
                     {u"Button", u"Framerate", -1, 7, 92, 206, 30, BS_GROUPBOX},
                     {u"Static", u"Input:", -1, 14, 106, 26, 8, SS_LEFT},
                     {u"Edit", u"", IDC_PAUSE_INPUT, 42, 104, 50, 12, kEdit},
                     {u"Static", u"Output:", -1, 110, 106, 30, 8, SS_LEFT},
                     {u"Edit", u"", IDC_PAUSE_OUTPUT, 142, 104, 50, 12, kEdit},
                     {u"Button", u"Pause", -1, 7, 126, 206, 26, BS_GROUPBOX},
                     {u"Button", u"Pause", IDC_PAUSE_BUTTON, 14, 135, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
                 }}},
    .strings = {{IDS_PAUSE_PAGE_TITLE, LANG_NEUTRAL, u"VelkPause"}},
};
VELK_MODULE_RESOURCES(kPageResources);

// An edit read as an unsigned value: negative text reads as 0, values past
// 32 bits saturate.
uint32_t ReadU32(HWND d, int id) {
  const int64_t v = pc::ReadInt64(d, id);
  // For example, -5 gives 0 and 5000000000 gives 4294967295.
  return v < 0 ? 0u : v > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(v);
}

// The Downscale check box is not in this list: it must stay enabled to switch the others back on.
const int kScalingControls[] = {IDC_PAUSE_WIDTH,   IDC_PAUSE_HEIGHT,    IDC_PAUSE_ASPECTX,
                                IDC_PAUSE_ASPECTY, IDC_PAUSE_STRIDE, IDC_PAUSE_FULLIMAGE};

}  // namespace

CUnknown* CALLBACK CVelkPauseFilterPropPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVelkPauseFilterPropPage>(pUnk, phr);
}

CVelkPauseFilterPropPage::CVelkPauseFilterPropPage(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Velkora Pause Filter Property Page", pUnk, IDD_PAUSE_PAGE, IDS_PAUSE_PAGE_TITLE) {}

// Covers a page destroyed while still connected. After an earlier OnDisconnect the pointers are
// null and this has no effect.
CVelkPauseFilterPropPage::~CVelkPauseFilterPropPage() { OnDisconnect(); }

HRESULT CVelkPauseFilterPropPage::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  OnDisconnect();
  // When one interface is missing, those already obtained are released. The pointers are thus all
  // set or all null after this method, and the others can test m_pRate alone before using
  // m_pProcess.
  if (FAILED(pUnk->QueryInterface(IID_PPV_ARGS(&m_pPause))) || FAILED(pUnk->QueryInterface(IID_PPV_ARGS(&m_pProcess))) ||
      FAILED(pUnk->QueryInterface(IID_PPV_ARGS(&m_pRate)))) {
    OnDisconnect();
    return E_NOINTERFACE;
  }
  m_paused = false;
  return S_OK;
}

HRESULT CVelkPauseFilterPropPage::OnDisconnect() {
  // Resuming has to come before the Release below, while the pointer is still held. A freeze that
  // this page did not start is left alone.
  if (m_pPause && m_paused) m_pPause->SetPause(0);
  m_paused = false;
  if (m_pPause) m_pPause->Release();
  if (m_pProcess) m_pProcess->Release();
  if (m_pRate) m_pRate->Release();
  // Null pointers let this method run again, from OnConnect or the destructor, without a second
  // Release.
  m_pPause = nullptr;
  m_pProcess = nullptr;
  m_pRate = nullptr;
  return S_OK;
}

void CVelkPauseFilterPropPage::EnableScaling(bool on) {
  for (int id : kScalingControls) pc::Enable(m_Dlg, id, on);
}

HRESULT CVelkPauseFilterPropPage::OnActivate() {
  if (!m_pRate) return E_UNEXPECTED;
  HWND d = m_Dlg;
  // Filling an edit raises EN_CHANGE; without the flag, showing the width would recompute the
  // aspect and stride boxes and mark the page dirty.
  m_loading = true;
  uint32_t in = 0, out = 0;
  m_pRate->GetFrameRate(&in, &out);
  pc::ShowInt(d, IDC_PAUSE_INPUT, in);
  pc::ShowInt(d, IDC_PAUSE_OUTPUT, out);
  // Zeroed first, so a call that fills nothing in shows zeros.
  VLQ_VIDEO_PROCESS_INFO info{};
  m_pProcess->GetVideoProcessInfo(&info);
  pc::ShowInt(d, IDC_PAUSE_WIDTH, info.dwWidth);
  pc::ShowInt(d, IDC_PAUSE_HEIGHT, info.dwHeight);
  pc::ShowInt(d, IDC_PAUSE_ASPECTX, info.dwAspectRatioX);
  pc::ShowInt(d, IDC_PAUSE_ASPECTY, info.dwAspectRatioY);
  pc::ShowInt(d, IDC_PAUSE_STRIDE, info.dwStride);
  pc::SetCheck(d, IDC_PAUSE_FULLIMAGE, info.bFullImage != 0);
  // No field serves as an on/off flag, so a single nonzero one counts as scaling, and a record of
  // all zeros shows the Downscale box cleared.
  const bool scaling = info.dwWidth || info.dwHeight || info.dwAspectRatioX || info.dwAspectRatioY || info.dwStride ||
                       info.bFullImage;
  pc::SetCheck(d, IDC_PAUSE_DOWNSCALE, scaling);
  EnableScaling(scaling);
  // The page can be activated again while still connected, so the caption has to follow m_paused.
  SetDlgItemTextW(d, IDC_PAUSE_BUTTON, m_paused ? u"Resume" : u"Pause");
  m_loading = false;
  return S_OK;
}

HRESULT CVelkPauseFilterPropPage::OnApplyChanges() {
  if (!m_pRate) return E_UNEXPECTED;
  HWND d = m_Dlg;
  if (pc::Checked(d, IDC_PAUSE_DOWNSCALE)) {
    VLQ_VIDEO_PROCESS_INFO info{ReadU32(d, IDC_PAUSE_WIDTH),   ReadU32(d, IDC_PAUSE_HEIGHT),
                                ReadU32(d, IDC_PAUSE_ASPECTX), ReadU32(d, IDC_PAUSE_ASPECTY),
                                ReadU32(d, IDC_PAUSE_STRIDE),  pc::Checked(d, IDC_PAUSE_FULLIMAGE) ? 1u : 0u};
    m_pProcess->SetVideoProcessInfo(&info);
  } else {
    // Scaling off is sent as a null record; whatever the disabled boxes still show is not read.
    m_pProcess->SetVideoProcessInfo(nullptr);
  }
  m_pRate->SetFrameRate(ReadU32(d, IDC_PAUSE_INPUT), ReadU32(d, IDC_PAUSE_OUTPUT));
  return S_OK;
}

INT_PTR CVelkPauseFilterPropPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg != WM_COMMAND) return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
  const int id = LOWORD(wParam), code = HIWORD(wParam);
  if (m_loading) return TRUE;
  switch (id) {
    case IDC_PAUSE_BUTTON:
      if (code != BN_CLICKED || !m_pPause) break;
      // Takes effect at once, without SetDirty, so it does not wait for Apply.
      m_paused = !m_paused;
      m_pPause->SetPause(m_paused ? 1 : 0);
      SetDlgItemTextW(hwnd, IDC_PAUSE_BUTTON, m_paused ? u"Resume" : u"Pause");
      break;
    case IDC_PAUSE_DOWNSCALE:
      if (code != BN_CLICKED) break;
      EnableScaling(pc::Checked(hwnd, id));
      SetDirty();
      break;
    case IDC_PAUSE_FULLIMAGE:
      if (code == BN_CLICKED) SetDirty();
      break;
    case IDC_PAUSE_WIDTH:
    case IDC_PAUSE_HEIGHT: {
      if (code != EN_CHANGE) break;
      const uint32_t v = ReadU32(hwnd, id);
      // The width drives aspect X and the stride, the height drives aspect Y, so the first edit
      // replaces the values the filter reported there.
      m_loading = true;
      if (id == IDC_PAUSE_WIDTH) {
        pc::ShowInt(hwnd, IDC_PAUSE_ASPECTX, v);
        // The stride is twice the width: 720 gives 1440. From 2147483648 up the double no longer
        // fits 32 bits and is held at 4294967295; the 64-bit product keeps the test itself from
        // wrapping.
        pc::ShowInt(hwnd, IDC_PAUSE_STRIDE, int64_t(v) * 2 > UINT32_MAX ? UINT32_MAX : int64_t(v) * 2);
      } else {
        pc::ShowInt(hwnd, IDC_PAUSE_ASPECTY, v);
      }
      m_loading = false;
      SetDirty();
      break;
    }
    case IDC_PAUSE_INPUT:
    case IDC_PAUSE_OUTPUT:
      if (code == EN_CHANGE) SetDirty();
      break;
    default:
      break;
  }
  return TRUE;
}

}  // namespace vlqpauseflt

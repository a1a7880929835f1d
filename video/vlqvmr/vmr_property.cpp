/*
 * Carries the user's choices from the dialog to the renderer through one control pointer, held
 * from OnConnect to OnDisconnect. Aspect ratio and pure colour go out as soon as their control
 * sends a command, whereas the resizer waits for OnApplyChanges. A snapshot crosses threads:
 * Snapshot stores the path and registers a callback, and the render thread later writes the file
 * from there. The path and the pending mark are the state both threads share, guarded by m_lock.
 */
#include "vmr_property.h"

#include <cstring>

#include "velk_bmp_file.h"
#include "velk_page_controls.h"
#include "velk_resources.h"

namespace vlqvmr {

namespace {

namespace pc = velk::page;

constexpr DWORD kGroup = BS_GROUPBOX;

// The aspect list is an editable CBS_DROPDOWN, so it can hold text that matches no entry; the
// resizer's CBS_DROPDOWNLIST cannot. The height of 51 covers the opened list, not just the closed
// field. "Version Info" stands only until InitDialog replaces it.
const velk::res::Table kPageResources = {
    .dialogs = {{IDD_VMR_PROPERTY,
                 LANG_NEUTRAL,
                 {0, 0, 218, 177},
                 DS_SETFONT | DS_CONTROL | WS_CHILD,
                 0,
                 u"",
                 8,
                 u"MS Shell Dlg",
                 {
                     {u"Static", u"Version Info", IDC_VMR_VERSION, 7, 152, 204, 8, SS_LEFT},
                     {u"Button", u"Aspect Ratio Mode", -1, 7, 14, 92, 32, kGroup},
                     {u"ComboBox", u"", IDC_VMR_ASPECT, 21, 27, 63, 51,
                      CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP},
                     {u"Edit", u"", IDC_VMR_SNAPSHOT_PATH, 21, 66, 128, 14, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
                     {u"Button", u"Snapshot", IDC_VMR_SNAPSHOT, 156, 66, 38, 14, BS_PUSHBUTTON | WS_TABSTOP},
                     {u"Button", u"Capture Image", -1, 7, 54, 195, 32, kGroup},
                     {u"Button", u"Options", -1, 108, 14, 94, 32, kGroup},
                     {u"Button", u"Input is pure color", IDC_VMR_PURE_COLOR, 123, 29, 74, 10,
                      BS_AUTOCHECKBOX | WS_TABSTOP},
                     {u"Button", u"Resizer Mode:", -1, 7, 94, 195, 32, kGroup},
                     {u"ComboBox", u"", IDC_VMR_RESIZER, 21, 107, 175, 51,
                      CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP},
                 }}},
    .strings = {{IDS_VMR_PROPERTY_TITLE, LANG_NEUTRAL, u"Renderer Properties"}},
};
VELK_MODULE_RESOURCES(kPageResources);

// Closes a file of the platform's file calls.
class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : m_h(h) {}
  ~FileHandle() {
    if (ok()) CloseHandle(m_h);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null; neither value may reach
  // CloseHandle.
  bool ok() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
  // A short write counts as a failure, so a chain of writes stops at the first incomplete part.
  bool Write(const void* data, DWORD bytes) {
    DWORD written = 0;
    return WriteFile(m_h, data, bytes, &written, nullptr) && written == bytes;
  }

 private:
  HANDLE m_h;
};

// Lists filled at fixed positions, so the sorted style keeps their order.
void InsertItems(HWND dlg, int id, std::initializer_list<const char16_t*> items) {
  int at = 0;
  for (const char16_t* s : items) SendDlgItemMessageW(dlg, id, CB_INSERTSTRING, (WPARAM)at++, (LPARAM)s);
}

}  // namespace

CUnknown* CALLBACK CVmrProperty::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVmrProperty>(pUnk, phr);
}

CVmrProperty::CVmrProperty(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Renderer Properties", pUnk, IDD_VMR_PROPERTY, IDS_VMR_PROPERTY_TITLE) {}

// The renderer may still hold this page as a raw callback context, so the request must be
// withdrawn before the members go.
CVmrProperty::~CVmrProperty() { OnDisconnect(); }

HRESULT CVmrProperty::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  // Reconnecting must first give up the earlier control's reference and any request left with it.
  OnDisconnect();
  HRESULT hr = pUnk->QueryInterface(IID_PPV_ARGS(&m_pControl));
  if (FAILED(hr)) m_pControl = nullptr;
  return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

HRESULT CVmrProperty::OnDisconnect() {
  // The cancel goes through m_pControl, so it has to come before the release.
  CancelSnapshot();
  if (m_pControl) m_pControl->Release();
  m_pControl = nullptr;
  return S_OK;
}

// The renderer delivers under its control lock, which SetFrameCallback
// takes too: once it returns, no callback into this page runs or follows.
void CVmrProperty::CancelSnapshot() {
  bool pending;
  {
    CAutoLock lock(&m_lock);
    pending = m_bPending;
    m_bPending = false;
  }
  // m_lock is already released here. SetFrameCallback waits for the control lock, whose holder may
  // be inside SnapshotCallback waiting for m_lock; keeping it across this call could deadlock.
  if (pending && m_pControl) m_pControl->SetFrameCallback(0, nullptr);
}

HRESULT CVmrProperty::OnActivate() {
  int32_t mode = 0;
  // The parameter counts from 1 and the list from 0: mode 2 selects index 1, "Linear". A failed
  // read or a value outside 1 to 3 leaves the selection alone.
  if (m_pControl && SUCCEEDED(m_pControl->GetParameter(VMR_PARAM_RESIZER, &mode)) && mode >= 1 && mode <= 3)
    pc::SelectCombo(m_Dlg, IDC_VMR_RESIZER, mode - 1);
  return S_OK;
}

HRESULT CVmrProperty::OnDeactivate() { return S_OK; }

HRESULT CVmrProperty::OnApplyChanges() {
  if (!m_pControl || !m_Dlg || !GetDlgItem(m_Dlg, IDC_VMR_RESIZER)) return S_OK;
  const int sel = pc::ComboSel(m_Dlg, IDC_VMR_RESIZER);
  // Back to counting from 1: index 2, "Anisotropic", goes out as 3. With nothing selected the
  // renderer keeps its mode.
  if (sel >= 0) m_pControl->SetParameter(VMR_PARAM_RESIZER, sel + 1);
  return S_OK;
}

void CVmrProperty::InitDialog() {
  HWND d = m_Dlg;
  // Setting an edit field's text sends EN_CHANGE from inside the call; without this mark, opening
  // the page would already make it dirty.
  m_bFilling = true;
  SetDlgItemTextW(d, IDC_VMR_VERSION, u"Velkora Video Mixing Renderer v1.2.1.1");
  // The list index is itself the mode given to SetAspectRatioMode, 0 for "Auto" to 3 for "None",
  // so the order matters.
  InsertItems(d, IDC_VMR_ASPECT, {u"Auto", u"4:3", u"16:9", u"None"});
  pc::SelectCombo(d, IDC_VMR_ASPECT, m_nAspect);
  SetDlgItemTextW(d, IDC_VMR_SNAPSHOT_PATH, u"c:\\debuglog\\vmrimage.bmp");
  pc::SetCheck(d, IDC_VMR_PURE_COLOR, (m_dwFlags & VMR_FLAG_PURE_COLOR) != 0);
  InsertItems(d, IDC_VMR_RESIZER, {u"Point", u"Linear", u"Anisotropic"});
  m_bFilling = false;
}

void CVmrProperty::Snapshot() {
  {
    CAutoLock lock(&m_lock);
    // The callback uses this copy, so typing after the click does not redirect a pending snapshot,
    // and the render thread need not message a window whose thread may be waiting for it in
    // CancelSnapshot.
    GetDlgItemTextW(m_Dlg, IDC_VMR_SNAPSHOT_PATH, m_szSnapshotPath, MAX_PATH);
  }
  const VLQ_VMR_FRAME_CALLBACK request{1, &CVmrProperty::SnapshotCallback, this, m_dwCaptureFormat};
  if (FAILED(m_pControl->SetFrameCallback(1, &request))) return;
  // Marked after the call: a delivery clearing the mark in between leaves
  // one cancel too many, never one too few.
  CAutoLock lock(&m_lock);
  m_bPending = true;
}

void CVmrProperty::OnCommand(int id, int code) {
  HWND d = m_Dlg;
  if (!m_pControl) return;
  switch (id) {
    case IDC_VMR_ASPECT: {
      // Text typed into the list's field leaves no entry selected.
      const int sel = pc::ComboSel(d, IDC_VMR_ASPECT);
      if (sel >= 0 && sel <= 3) {
        m_pControl->SetAspectRatioMode(sel);
        m_nAspect = sel;
      }
      break;
    }
    case IDC_VMR_SNAPSHOT:
      if (code == BN_CLICKED) Snapshot();
      break;
    case IDC_VMR_PURE_COLOR: {
      // Other bits of m_dwFlags pass through unchanged. The new value is remembered only on
      // exactly S_OK, so a refused change is not carried into the next one.
      const int32_t flags = (m_dwFlags & ~VMR_FLAG_PURE_COLOR) | (pc::Checked(d, id) ? VMR_FLAG_PURE_COLOR : 0);
      if (m_pControl->SetFlags(flags) == S_OK) m_dwFlags = flags;
      break;
    }
    default:
      break;
  }
}

INT_PTR CVmrProperty::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_INITDIALOG:
      InitDialog();
      break;
    case WM_COMMAND:
      if (m_bFilling) break;
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      SetDirty();
      break;
    default:
      break;
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

// A frame in capture format 3 (rows of width x 4 bytes, top row first)
// becomes the file: its 14-byte header, its 40-byte header, the pixels.
// A file that cannot be made is skipped.
void CALLBACK CVmrProperty::SnapshotCallback(uint8_t* pixels, int32_t width, int32_t height, int32_t stride,
                                             int64_t /*time*/, void* context) {
  auto* page = static_cast<CVmrProperty*>(context);
  if (!page) return;
  WCHAR path[MAX_PATH];
  {
    // Copied out so that m_lock is not held during the disk write.
    CAutoLock lock(&page->m_lock);
    std::memcpy(path, page->m_szSnapshotPath, sizeof path);
  }
  path[MAX_PATH - 1] = 0;
  // The pixels are written as one block, so rows must have no padding: a width of 640 needs a
  // stride of exactly 2560. The 64-bit product keeps a huge width from overflowing.
  if (pixels && width > 0 && height > 0 && int64_t(stride) == int64_t(width) * 4 && path[0]) {
    const velk::bmp::Headers h = velk::bmp::TopDown32(width, height);
    // CREATE_ALWAYS replaces an existing file of that name without asking.
    FileHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.ok() && file.Write(&h.file, sizeof h.file) && file.Write(&h.info, sizeof h.info))
      file.Write(pixels, h.info.biSizeImage);
  }
  CAutoLock lock(&page->m_lock);
  // Cleared even when no file was written: the mark follows the request, not its outcome.
  page->m_bPending = false;
}

}  // namespace vlqvmr

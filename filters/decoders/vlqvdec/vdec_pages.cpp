/*
 * Implements the decoder's two property pages, whose dialogs are built from item tables in code.
 * On the settings page the check boxes and the combo act on the decoder at once through
 * m_pControl, while slider moves collect in m_changed and m_position until they are applied
 * through m_pProcAmp. On the sequence page a callback from the decoder leaves its data in a
 * one-entry mailbox under m_mailLock and posts a message, and the window's own thread shows it.
 * Both pages take their interfaces in OnConnect and release them in OnDisconnect, which the
 * destructors also call.
 */
#include "vdec_pages.h"

#include <cstring>
#include <vector>

#include "commctrl.h"
#include "velk_page_controls.h"
#include "velk_resources.h"
#include "winver.h"

namespace vlqvdec {

namespace {

namespace pc = velk::page;
using Item = velk::res::Item;

constexpr UINT WM_VDEC_SEQUENCE = WM_APP + 2;
constexpr const char16_t* kNoVersion = u"Velkora MPEG Video Decoder version: N/A";

std::vector<Item> SettingsItems() {
  std::vector<Item> items = {
      {u"Button", u"Image Capture", IDC_VDEC_CAPTURE_GROUP, 7, 4, 202, 30, BS_GROUPBOX},
      {u"Edit", u"", IDC_VDEC_FILE, 14, 15, 130, 14, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
      {u"Button", u"Capture", IDC_VDEC_CAPTURE, 150, 15, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
      {u"Button", u"De-interlace Options", -1, 7, 36, 96, 28, BS_GROUPBOX},
      {u"ComboBox", u"", IDC_VDEC_DEINTERLACE, 14, 47, 80, 60, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
      {u"Button", u"Advanced Settings", -1, 107, 36, 102, 44, BS_GROUPBOX},
      {u"Button", u"Enable DXVA", IDC_VDEC_DXVA, 113, 46, 90, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
      {u"Button", u"Half Horizontal", IDC_VDEC_HALF_H, 113, 57, 44, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
      {u"Button", u"Half Vertical", IDC_VDEC_HALF_V, 160, 57, 44, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
      {u"Button", u"Do Postprocess", IDC_VDEC_POSTPROCESS, 113, 68, 90, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
      {u"Button", u"Video Colors", -1, 7, 82, 202, 66, BS_GROUPBOX},
      {u"Static", kNoVersion, IDC_VDEC_VERSION, 7, 150, 202, 8, SS_CENTER},
  };
  // Two columns of four rows. Slider 5 gets x = 12 + 100 = 112 and y = 92 + 2 * 14 = 120, with its
  // bar at x 148 and its number at x 192.
  for (int i = 0; i < 8; ++i) {
    const VdecSlider& s = kVdecSliders[i];
    const short x = short(12 + (i % 2) * 100), y = short(92 + (i / 2) * 14);
    items.push_back({u"Static", s.name, s.label, x, short(y + 2), 36, 8, SS_LEFT});
    items.push_back({TRACKBAR_CLASSW, u"", s.bar, short(x + 36), y, 42, 12, WS_TABSTOP});
    items.push_back({u"Static", u"N/A", s.value, short(x + 80), short(y + 2), 18, 8, SS_LEFT});
  }
  return items;
}

std::vector<Item> SequenceItems() {
  const char16_t* labels[7] = {u"Horzontal Size :", u"Vertical Size :",  u"Aspect Ratio X :", u"Aspect Ratio Y :",
                               u"Time Per Frame :", u"Bit Rate :",       u"Progressive Video :"};
  const char16_t* initial[7] = {u"hs", u"vs", u"arx", u"ary", u"tpf", u"br", u"pv"};
  std::vector<Item> items = {
      {u"Button", u"Sequence Information", IDC_VDEC_CAPTURE_GROUP, 7, 4, 202, 140, BS_GROUPBOX},
      {u"Static", kNoVersion, IDC_VDEC_VERSION, 7, 150, 202, 8, SS_CENTER},
  };
  // The value ids count up from IDC_VDEC_HSIZE in label order, and Show relies on this. The last
  // row, at y = 20 + 17 * 6 = 122, needs IDC_VDEC_PROGRESSIVE to equal IDC_VDEC_HSIZE + 6.
  for (int i = 0; i < 7; ++i) {
    const short y = short(20 + 17 * i);
    items.push_back({u"Static", labels[i], -1, 20, y, 80, 8, SS_LEFT});
    items.push_back({u"Static", initial[i], IDC_VDEC_HSIZE + i, 110, y, 90, 8, SS_LEFT});
  }
  return items;
}

const velk::res::Table kPageResources = {
    .dialogs = {{IDD_VDEC_SETTINGS, LANG_NEUTRAL, {0, 0, 216, 162}, DS_SETFONT | DS_CONTROL | WS_CHILD, 0, u"", 8,
                 u"MS Sans Serif", SettingsItems()},
                {IDD_VDEC_SEQUENCE, LANG_NEUTRAL, {0, 0, 216, 162}, DS_SETFONT | DS_CONTROL | WS_CHILD, 0, u"", 8,
                 u"MS Sans Serif", SequenceItems()}},
    .strings = {{IDS_VDEC_SETTINGS_TITLE, LANG_NEUTRAL, u"Settings"},
                {IDS_VDEC_SEQUENCE_TITLE, LANG_NEUTRAL, u"Properties"}},
};
VELK_MODULE_RESOURCES(kPageResources);

// An empty line means that no version could be read, and the dialog then keeps its kNoVersion
// text.
void ShowVersion(HWND dlg) {
  const std::u16string line = VdecVersionLine();
  if (!line.empty()) SetDlgItemTextW(dlg, IDC_VDEC_VERSION, line.c_str());
}

}  // namespace

std::u16string VdecVersionLine() {
  WCHAR path[MAX_PATH] = {};
  if (!GetModuleFileNameW(g_hInst, path, MAX_PATH)) return u"";
  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &unused);
  if (!size) return u"";
  std::vector<BYTE> block(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  // info points into block and is not a copy, so block must stay alive while info is used.
  if (!GetFileVersionInfoW(path, 0, size, block.data()) ||
      !VerQueryValueW(block.data(), u"\\", reinterpret_cast<void**>(&info), &len) || !info || len < sizeof *info)
    return u"";
  // Each DWORD holds two 16-bit parts, the high one first: 0x00020005 and 0x0001000C give
  // 2.5.1.12. The text is plain ASCII, so widening it char by char below is exact.
  const std::string s = "Velkora MEPG Video Decoder - Version: " + std::to_string(HIWORD(info->dwFileVersionMS)) +
                        "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
                        std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
                        std::to_string(LOWORD(info->dwFileVersionLS));
  return std::u16string(s.begin(), s.end());
}

// ---- settings and capture

CUnknown* CALLBACK CVideoDecoderProperty::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVideoDecoderProperty>(pUnk, phr);
}

CVideoDecoderProperty::CVideoDecoderProperty(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Velkora MPEG Video Decoder Properties", pUnk, IDD_VDEC_SETTINGS, IDS_VDEC_SETTINGS_TITLE) {}

CVideoDecoderProperty::~CVideoDecoderProperty() { OnDisconnect(); }

// Earlier interfaces are released first, so connecting twice leaks no reference. Only the control
// interface is required: without the other two, a capture reports failure and the sliders are
// disabled.
HRESULT CVideoDecoderProperty::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  OnDisconnect();
  pUnk->QueryInterface(IID_IVelkImageCapture, reinterpret_cast<void**>(&m_pCapture));
  pUnk->QueryInterface(IID_IVelkVideoControl2, reinterpret_cast<void**>(&m_pControl));
  pUnk->QueryInterface(IID_PPV_ARGS(&m_pProcAmp));
  m_activated = false;
  return m_pControl ? S_OK : E_NOINTERFACE;
}

HRESULT CVideoDecoderProperty::OnDisconnect() {
  if (m_pCapture) m_pCapture->Release();
  if (m_pControl) m_pControl->Release();
  if (m_pProcAmp) m_pProcAmp->Release();
  m_pCapture = nullptr;
  m_pControl = nullptr;
  m_pProcAmp = nullptr;
  return S_OK;
}

HRESULT CVideoDecoderProperty::OnActivate() {
  m_activated = true;
  return S_OK;
}

// Leaving the page applies pending slider moves, so they do not go unsent when the dialog closes.
HRESULT CVideoDecoderProperty::OnDeactivate() {
  OnApplyChanges();
  m_activated = false;
  return S_OK;
}

// Bit i of m_changed stands for slider i: a mask of 5 sends sliders 0 and 2 and leaves the others
// alone. Clearing it keeps a second apply from sending them again.
HRESULT CVideoDecoderProperty::OnApplyChanges() {
  if (m_pProcAmp)
    for (int i = 0; i < 8; ++i)
      if (m_changed & (1u << i)) m_pProcAmp->Set(kVdecSliders[i].property, m_position[i], VideoProcAmp_Flags_Manual);
  m_changed = 0;
  return S_OK;
}

// Fills a new dialog from the decoder's present state. v is 0 before each getter, so one that
// fails without writing reads as Auto or off.
void CVideoDecoderProperty::Init() {
  HWND d = m_Dlg;
  SetDlgItemTextW(d, IDC_VDEC_FILE, m_file.c_str());
  SetDlgItemTextW(d, IDC_VDEC_CAPTURE_GROUP, u"Image Capture - Status : N/A");
  pc::FillCombo(d, IDC_VDEC_DEINTERLACE, {u"Auto", u"Video", u"Film", u"VMR"});
  int v = 0;
  if (m_pControl) {
    m_pControl->GetDeinterlaceMode(&v);
    pc::SelectCombo(d, IDC_VDEC_DEINTERLACE, v >= 1 && v <= 3 ? v : 0);
    v = 0;
    m_pControl->GetDxvaMode(&v);
    pc::SetCheck(d, IDC_VDEC_DXVA, v != 0);
    v = 0;
    m_pControl->GetPostprocess(&v);
    pc::SetCheck(d, IDC_VDEC_POSTPROCESS, v != 0);
    v = 0;
    m_pControl->GetResolution(&v);
    // Bit 1 is half horizontal and bit 0 half vertical, so 3 ticks both boxes. OnCommand builds
    // the value the same way.
    pc::SetCheck(d, IDC_VDEC_HALF_H, v & 2);
    pc::SetCheck(d, IDC_VDEC_HALF_V, v & 1);
  }
  for (int i = 0; i < 8; ++i) {
    const VdecSlider& s = kVdecSliders[i];
    LONG lo = 0, hi = 0, step = 0, def = 0, caps = 0, value = 0, flags = 0;
    const bool range = m_pProcAmp && SUCCEEDED(m_pProcAmp->GetRange(s.property, &lo, &hi, &step, &def, &caps));
    const bool got = m_pProcAmp && SUCCEEDED(m_pProcAmp->Get(s.property, &value, &flags));
    // Property ids 0 to 2 also need a readable current value; from 3 on, a range is enough even if
    // Get fails.
    const bool usable = range && (got || s.property >= 3);
    if (!usable) {
      for (int id : {s.bar, s.label, s.value}) pc::Enable(d, id, false);
      continue;
    }
    // The range goes in before the position, because a trackbar limits its position to the range
    // it has.
    SendDlgItemMessageW(d, s.bar, TBM_SETRANGEMIN, FALSE, lo);
    SendDlgItemMessageW(d, s.bar, TBM_SETRANGEMAX, FALSE, hi);
    SendDlgItemMessageW(d, s.bar, TBM_SETTICFREQ, (WPARAM)step, 0);
    SendDlgItemMessageW(d, s.bar, TBM_SETPOS, TRUE, value);
    // Stored without setting a bit in m_changed, so merely opening the page sends nothing back.
    m_position[i] = value;
    pc::ShowInt(d, s.value, value);
  }
  ShowVersion(d);
}

// The picture block belongs to this method once CapturePicture returns, and each path frees it
// with CoTaskMemFree, even a failed call that still set the pointer.
void CVideoDecoderProperty::Capture() {
  HWND d = m_Dlg;
  m_file = pc::Text(d, IDC_VDEC_FILE, MAX_PATH);
  const char16_t* failed = u"Image Capture - Status : Failed! :(";
  BYTE* bmp = nullptr;
  if (!m_pCapture || m_pCapture->CapturePicture(&bmp, 2000) != S_OK || !bmp) {
    if (bmp) CoTaskMemFree(bmp);
    SetDlgItemTextW(d, IDC_VDEC_CAPTURE_GROUP, failed);
    return;
  }
  // The block starts with the file header, whose bfSize counts the whole file, so a single write
  // stores it all. A short write is reported as a failure.
  BITMAPFILEHEADER fh;
  std::memcpy(&fh, bmp, sizeof fh);
  HANDLE file = CreateFileW(m_file.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = file != INVALID_HANDLE_VALUE;
  if (ok) {
    DWORD written = 0;
    ok = WriteFile(file, bmp, fh.bfSize, &written, nullptr) && written == fh.bfSize;
    CloseHandle(file);
  }
  CoTaskMemFree(bmp);
  SetDlgItemTextW(d, IDC_VDEC_CAPTURE_GROUP, ok ? u"Image Capture - Status : Done! :)" : failed);
}

// With no control interface nothing is done, not even a capture, although that goes through
// m_pCapture.
void CVideoDecoderProperty::OnCommand(int id, int code) {
  HWND d = m_Dlg;
  if (!m_pControl) return;
  if (id == IDC_VDEC_DEINTERLACE && code == CBN_SELCHANGE) {
    const int sel = pc::ComboSel(d, id);
    // The combo's order matches the mode numbers. No selection gives a negative index and so mode
    // 0, Auto.
    m_pControl->SetDeinterlaceMode(sel >= 1 && sel <= 3 ? sel : 0);
  } else if (code != BN_CLICKED) {
    return;
  } else if (id == IDC_VDEC_CAPTURE) {
    Capture();
  } else if (id == IDC_VDEC_DXVA) {
    const bool on = pc::Checked(d, id);
    if (FAILED(m_pControl->SetDxvaMode(on ? 1 : 0))) {
      pc::SetCheck(d, id, !on);
    } else if (on) {
      // Only the boxes are cleared here; no setter is called for these three options.
      for (int off : {IDC_VDEC_POSTPROCESS, IDC_VDEC_HALF_H, IDC_VDEC_HALF_V}) pc::SetCheck(d, off, false);
    }
  } else if (id == IDC_VDEC_POSTPROCESS) {
    const bool on = pc::Checked(d, id);
    if (FAILED(m_pControl->SetPostprocess(on ? 1 : 0))) pc::SetCheck(d, id, !on);
  } else if (id == IDC_VDEC_HALF_H || id == IDC_VDEC_HALF_V) {
    const int value = (pc::Checked(d, IDC_VDEC_HALF_V) ? 1 : 0) + (pc::Checked(d, IDC_VDEC_HALF_H) ? 2 : 0);
    // The value covers both boxes, so after a refusal the resolution is read back and both are set
    // from it, not just the clicked one.
    if (FAILED(m_pControl->SetResolution(value))) {
      int now = 0;
      m_pControl->GetResolution(&now);
      pc::SetCheck(d, IDC_VDEC_HALF_H, now & 2);
      pc::SetCheck(d, IDC_VDEC_HALF_V, now & 1);
    }
  }
}

// Records the new position and shows it, but the decoder gets it only in OnApplyChanges. The page
// is not marked dirty before OnActivate has run.
void CVideoDecoderProperty::SliderReleased(int index) {
  const VdecSlider& s = kVdecSliders[index];
  m_position[index] = (LONG)SendDlgItemMessageW(m_Dlg, s.bar, TBM_GETPOS, 0, 0);
  pc::ShowInt(m_Dlg, s.value, m_position[index]);
  m_changed |= 1u << index;
  if (m_activated) SetDirty();
}

INT_PTR CVideoDecoderProperty::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_INITDIALOG) {
    Init();
  } else if (uMsg == WM_COMMAND) {
    OnCommand(LOWORD(wParam), HIWORD(wParam));
  } else if (uMsg == WM_NOTIFY && lParam) {
    const NMHDR* n = reinterpret_cast<const NMHDR*>(lParam);
    // This code arrives when the mouse lets go of a slider, so a drag is recorded once and not at
    // each step. The constant is negative and the field unsigned, hence the cast.
    if (n->code == UINT(NM_RELEASEDCAPTURE))
      for (int i = 0; i < 8; ++i)
        if (int(n->idFrom) == kVdecSliders[i].bar) SliderReleased(i);
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

// ---- sequence information

CUnknown* CALLBACK CVideoDecoderProperty2::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVideoDecoderProperty2>(pUnk, phr);
}

CVideoDecoderProperty2::CVideoDecoderProperty2(LPUNKNOWN pUnk)
    : CBasePropertyPage(u"Velkora MPEG Video Decoder Properties Page 2", pUnk, IDD_VDEC_SEQUENCE,
                        IDS_VDEC_SEQUENCE_TITLE) {}

CVideoDecoderProperty2::~CVideoDecoderProperty2() { OnDisconnect(); }

HRESULT CVideoDecoderProperty2::OnConnect(IUnknown* pUnk) {
  CheckPointer(pUnk, E_POINTER);
  OnDisconnect();
  HRESULT hr = pUnk->QueryInterface(IID_IVelkVideoControl2, reinterpret_cast<void**>(&m_pControl));
  if (FAILED(hr)) return hr;
  // The decoder gets a bare pointer to this page with no reference behind it, so OnDisconnect must
  // withdraw it before the page is destroyed.
  m_pControl->SetSequenceCallback(&SequenceCallback, reinterpret_cast<LONG_PTR>(this));
  return S_OK;
}

// Once SetSequenceCallback returns no call of the old callback runs, so the
// page may go.
HRESULT CVideoDecoderProperty2::OnDisconnect() {
  if (!m_pControl) return S_OK;
  // Must run before m_mailLock is taken: it waits for a running callback, which itself needs that
  // lock, so holding the lock here could deadlock.
  m_pControl->SetSequenceCallback(nullptr, 0);
  m_pControl->Release();
  m_pControl = nullptr;
  CAutoLock l(&m_mailLock);
  m_mailFull = false;
  return S_OK;
}

// Touches no controls, since it may run outside the window's thread. It copies the data,
// overwriting an unread entry, and posts without waiting for the window.
void CVideoDecoderProperty2::SequenceCallback(const MPEGSequenceInfo* info, LONG_PTR page) {
  auto* self = reinterpret_cast<CVideoDecoderProperty2*>(page);
  if (!self || !info) return;
  CAutoLock l(&self->m_mailLock);
  self->m_mail = *info;
  self->m_mailFull = true;
  if (self->m_mailWindow) PostMessageW(self->m_mailWindow, WM_VDEC_SEQUENCE, 0, 0);
}

void CVideoDecoderProperty2::Show(const MPEGSequenceInfo& info) {
  HWND d = m_Dlg;
  pc::ShowInt(d, IDC_VDEC_HSIZE, info.lHorizontalSize);
  pc::ShowInt(d, IDC_VDEC_HSIZE + 1, info.lVerticalSize);
  pc::ShowInt(d, IDC_VDEC_HSIZE + 2, info.lAspectX);
  pc::ShowInt(d, IDC_VDEC_HSIZE + 3, info.lAspectY);
  // Only the low 32 bits are shown: 400000 stays 400000, and 4295367296 shows as 400000 too.
  pc::ShowInt(d, IDC_VDEC_HSIZE + 4, int32_t(uint32_t(uint64_t(info.llAvgTimePerFrame) & 0xFFFFFFFFu)));
  pc::ShowInt(d, IDC_VDEC_HSIZE + 5, info.lBitRate);
  SetDlgItemTextW(d, IDC_VDEC_PROGRESSIVE, info.fProgressive ? u"Yes" : u"No");
}

INT_PTR CVideoDecoderProperty2::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_INITDIALOG: {
      MPEGSequenceInfo info{};
      if (m_pControl) m_pControl->GetSequenceInfo(&info);
      Show(info);
      ShowVersion(hwnd);
      CAutoLock l(&m_mailLock);
      // From here on callbacks post to this window; before that they only fill the mailbox.
      m_mailWindow = hwnd;
      m_mailFull = false;
      break;
    }
    case WM_VDEC_SEQUENCE: {
      MPEGSequenceInfo info;
      {
        // The lock covers just the copy, so a callback need not wait while Show updates the
        // controls.
        CAutoLock l(&m_mailLock);
        // Two callbacks may post before the first message is handled. That message then shows the
        // newest data, and the second finds the mailbox empty.
        if (!m_mailFull) return TRUE;
        info = m_mail;
        m_mailFull = false;
      }
      Show(info);
      return TRUE;
    }
    case WM_DESTROY: {
      CAutoLock l(&m_mailLock);
      // SequenceCallback tests the handle and posts under this same lock, so once it is cleared
      // nothing more is posted to the dying window.
      m_mailWindow = nullptr;
      break;
    }
    default:
      break;
  }
  return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

}  // namespace vlqvdec

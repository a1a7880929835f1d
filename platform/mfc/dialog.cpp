// Modal dialogs with data exchange, the one-page property sheet, the file
// dialog and message boxes.
#include <cstdlib>
#include <cwchar>

#include "afxwin.h"
#include "core/text.h"
#include "ui/controls.h"
#include "ui/x11_view.h"

// ----- CDialog
BEGIN_MESSAGE_MAP(CDialog, CWnd)
END_MESSAGE_MAP()

INT_PTR CALLBACK CDialog::DlgProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // DoModal and CPropertyPage::Create pass their `this` as the creation parameter, and it arrives
  // here in lp. Until this message has registered the handle, the lookup below finds no object and
  // earlier messages get FALSE.
  if (msg == WM_INITDIALOG) {
    auto* d = reinterpret_cast<CDialog*>(lp);
    if (!d) return FALSE;
    d->Register(h);
    return d->OnInitDialog();
  }
  auto* d = static_cast<CDialog*>(FromHandlePermanent(h));
  if (!d) return FALSE;
  // This is the last message a window gets, so the map entry goes here; otherwise a later window
  // given the same handle value would find this object.
  if (msg == WM_NCDESTROY) {
    d->Unregister();
    return FALSE;
  }
  LRESULT r = d->WindowProc(msg, wp, lp);
  // Handled unless the handler asked for the dialog's own handling.
  if (d->m_lastDefaulted) return FALSE;
  // The return value only says whether the message was handled; the handler's own result has to
  // travel through DWLP_MSGRESULT.
  SetWindowLongPtrW(h, DWLP_MSGRESULT, r);
  return TRUE;
}

// Does nothing because DlgProc answers FALSE for an unhandled message, and the system then runs
// the dialog's default handling itself.
LRESULT CDialog::DefWindowProc(UINT, WPARAM, LPARAM) { return 0; }

INT_PTR CDialog::DoModal() {
  HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : (AfxGetMainWnd() ? AfxGetMainWnd()->m_hWnd : nullptr);
  INT_PTR r = DialogBoxParamW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(m_nIDTemplate), owner, DlgProc, (LPARAM)this);
  // Normally WM_NCDESTROY has already cleared m_hWnd. If it is still set, it is dropped here so
  // the object can be run again without a stale handle.
  if (m_hWnd) Unregister();
  return r;
}

BOOL CDialog::OnInitDialog() {
  // Fills the controls from the members; returning TRUE then lets the system choose the control
  // that gets the focus.
  UpdateData(FALSE);
  return TRUE;
}

// Fail only records the first error, so DDX calls after a bad field still run. On a FALSE return,
// the fields that parsed have already been stored in their members.
BOOL CDialog::UpdateData(BOOL save) {
  CDataExchange dx(this, save);
  DoDataExchange(&dx);
  return !dx.m_failed;
}

void CDialog::OnOK() {
  // On bad input the dialog stays open; Fail has already shown the message and moved the focus.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnCommand(WPARAM wp, LPARAM lp) {
  // The message map is asked first, so an entry for IDOK or IDCANCEL takes precedence over OnOK
  // and OnCancel.
  if (CWnd::OnCommand(wp, lp)) return TRUE;
  UINT code = HIWORD(wp);
  if (code != BN_CLICKED) return FALSE;
  if (LOWORD(wp) == IDOK) {
    OnOK();
    return TRUE;
  }
  if (LOWORD(wp) == IDCANCEL) {
    OnCancel();
    return TRUE;
  }
  return FALSE;
}

// ----- data exchange
void CDataExchange::Fail(int id, LPCWSTR message) {
  // One exchange reports one error: later failures neither open another box nor move the focus off
  // the first bad field.
  if (m_failed) return;
  m_failed = true;
  ::MessageBoxW(m_pDlgWnd->m_hWnd, message, u"", MB_OK | MB_ICONEXCLAMATION);
  if (HWND c = ::GetDlgItem(m_pDlgWnd->m_hWnd, id)) ::SetFocus(c);
}

void DDX_Control(CDataExchange* dx, int id, CWnd& ctrl) {
  // Runs in both directions of exchange, but only the first call attaches; afterwards ctrl holds a
  // handle and is left alone.
  if (!ctrl.m_hWnd) ctrl.Attach(::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id));
}

namespace {

std::u16string item_text(CDataExchange* dx, int id) { return dx->m_pDlgWnd->GetDlgItemText(id).str(); }

std::u16string trimmed(const std::u16string& s) {
  // Only spaces and tabs are cut: for "  12\t", a is 2 and b is 3, which leaves "12".
  size_t a = s.find_first_not_of(u" \t");
  if (a == std::u16string::npos) return u"";
  size_t b = s.find_last_not_of(u" \t");
  return s.substr(a, b - a + 1);
}

bool parse_long(const std::u16string& text, long long lo, long long hi, long long* out) {
  std::string s = velk::to_utf8(trimmed(text));
  if (s.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would reject
  // good input.
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  // *end rejects trailing characters, as in "12a". A number such as 99999999999 fits long long but
  // fails an int's upper bound. On failure *out is untouched.
  if (errno || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

void DDX_Text(CDataExchange* dx, int id, int& value) {
  if (!dx->m_bSaveAndValidate) {
    ::SetDlgItemInt(dx->m_pDlgWnd->m_hWnd, id, (UINT)value, TRUE);
    return;
  }
  long long v = 0;
  // The early return leaves value as it was when the text does not parse.
  if (!parse_long(item_text(dx, id), INT32_MIN, INT32_MAX, &v)) return dx->Fail(id, u"Please enter an integer.");
  value = (int)v;
}

void DDX_Text(CDataExchange* dx, int id, UINT& value) {
  if (!dx->m_bSaveAndValidate) {
    ::SetDlgItemInt(dx->m_pDlgWnd->m_hWnd, id, value, FALSE);
    return;
  }
  long long v = 0;
  // Parsing into the wider signed type covers 0 to 4294967295 and keeps "-5" negative, so the
  // range check rejects it instead of letting it wrap.
  if (!parse_long(item_text(dx, id), 0, UINT32_MAX, &v)) return dx->Fail(id, u"Please enter a positive integer.");
  value = (UINT)v;
}

void DDX_Text(CDataExchange* dx, int id, float& value) {
  if (!dx->m_bSaveAndValidate) {
    CString s;
    // Six significant digits show 0.1f as 0.1, but 1234567 as 1.23457e+06, which reads back as
    // 1234570.
    s.Format(u"%.*g", 6, (double)value);
    dx->m_pDlgWnd->SetDlgItemText(id, s);
    return;
  }
  std::string s = velk::to_utf8(trimmed(item_text(dx, id)));
  char* end = nullptr;
  float v = s.empty() ? 0.0f : std::strtof(s.c_str(), &end);
  // The empty test must come first: strtof is not called for empty text, so end is still null
  // then.
  if (s.empty() || *end) return dx->Fail(id, u"Please enter a number.");
  value = v;
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
  if (!dx->m_bSaveAndValidate)
    dx->m_pDlgWnd->SetDlgItemText(id, value);
  else
    value = dx->m_pDlgWnd->GetDlgItemText(id);
}

void DDX_Slider(CDataExchange* dx, int id, int& value) {
  HWND c = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (dx->m_bSaveAndValidate)
    value = (int)::SendMessageW(c, TBM_GETPOS, 0, 0);
  else
    ::SendMessageW(c, TBM_SETPOS, TRUE, value);
}

void DDX_Scroll(CDataExchange* dx, int id, int& value) {
  // SBM_SETPOS takes the position in wParam and the redraw flag in lParam, the reverse of
  // TBM_SETPOS in DDX_Slider.
  HWND c = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (dx->m_bSaveAndValidate)
    value = (int)::SendMessageW(c, SBM_GETPOS, 0, 0);
  else
    ::SendMessageW(c, SBM_SETPOS, (WPARAM)value, TRUE);
}

// The radio group starting at `id`: value is the index of the checked one.
void DDX_Radio(CDataExchange* dx, int id, int& value) {
  HWND dlg = dx->m_pDlgWnd->m_hWnd;
  HWND first = ::GetDlgItem(dlg, id);
  int i = 0;
  // With no button checked the value stays -1, and loading -1 in turn leaves every button of the
  // group unchecked.
  if (dx->m_bSaveAndValidate) value = -1;
  // Walks siblings in z-order and counts each one, so the group's buttons must follow one another
  // directly. With the third of three checked, value becomes 2.
  for (HWND b = first; b; b = ::GetWindow(b, GW_HWNDNEXT), ++i) {
    // WS_GROUP marks the start of the next group. The first button usually carries it too, so it
    // is exempt.
    if (b != first && (::GetWindowLongW(b, GWL_STYLE) & WS_GROUP)) break;
    if (dx->m_bSaveAndValidate) {
      if (::SendMessageW(b, BM_GETCHECK, 0, 0) == BST_CHECKED) value = i;
    } else {
      ::SendMessageW(b, BM_SETCHECK, i == value ? BST_CHECKED : BST_UNCHECKED, 0);
    }
  }
}

// ----- property sheet
HWND CPropertyPage::Create(HWND parent) {
  // DlgProc registers the page during WM_INITDIALOG, so m_hWnd is already set when this call
  // returns.
  HWND h = CreateDialogParamW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(m_nIDTemplate), parent, DlgProc, (LPARAM)this);
  if (h) ::ShowWindow(h, SW_SHOW);
  return h;
}

namespace {
// The sheet draws its caption in a strip of its own above the page, in the
// page's font.
constexpr int kSheetCaption = 20;
}  // namespace

BOOL CPropertySheet::OnWndMsg(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
  if (msg == WM_CLOSE) {
    // Only raises the flag; the loop in DoModal sees it and does the teardown, so the owner can be
    // enabled before the sheet disappears.
    m_done = true;
    *result = 0;
    return TRUE;
  }
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    RECT rc{};
    ::GetClientRect(m_hWnd, &rc);
    HBRUSH face = ::CreateSolidBrush(::GetSysColor(COLOR_BTNFACE));
    ::FillRect(dc, &rc, face);
    ::DeleteObject(face);
    RECT band{0, 0, rc.right, kSheetCaption};
    HBRUSH strip = ::CreateSolidBrush(RGB(0x00, 0x00, 0x80));
    ::FillRect(dc, &band, strip);
    ::DeleteObject(strip);
    // Without a page font the device context keeps its default font and there is nothing to
    // restore afterwards.
    HFONT font = m_page && m_page->m_hWnd ? (HFONT)::SendMessageW(m_page->m_hWnd, WM_GETFONT, 0, 0) : nullptr;
    HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, RGB(0xFF, 0xFF, 0xFF));
    band.left = 6;
    ::DrawTextW(dc, m_caption.GetString(), m_caption.GetLength(), &band, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    if (old) ::SelectObject(dc, old);
    ::EndPaint(m_hWnd, &ps);
    *result = 0;
    return TRUE;
  }
  return CWnd::OnWndMsg(msg, wp, lp, result);
}

INT_PTR CPropertySheet::DoModal() {
  if (!m_page) return -1;
  HWND owner = m_parent ? m_parent->m_hWnd : (AfxGetMainWnd() ? AfxGetMainWnd()->m_hWnd : nullptr);
  // Disabling a child window would leave the rest of its top-level window usable, so the root is
  // taken.
  if (owner) owner = GetAncestor(owner, GA_ROOT);
  m_done = false;
  // The 100 by 100 size is provisional, since the page's size is known only once it has been
  // created inside the sheet.
  if (!CreateEx(0, nullptr, m_caption, WS_POPUP | WS_CAPTION | WS_SYSMENU, 40, 40, 100, 100, owner, 0)) return -1;
  HWND page = m_page->Create(m_hWnd);
  if (!page) {
    DestroyWindow();
    return -1;
  }
  RECT r{};
  ::GetWindowRect(page, &r);
  // A page of 300 by 200 sits at 7, 27 and makes the sheet 314 wide and 20 + 200 + 14 = 234 high.
  const int margin = 7;
  ::SetWindowPos(page, nullptr, margin, kSheetCaption + margin, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, r.right - r.left + 2 * margin, kSheetCaption + r.bottom - r.top + 2 * margin,
                 SWP_NOMOVE | SWP_NOZORDER);
  m_page->OnSetActive();
  // An owner that was already disabled, for instance by an outer modal window, must not be enabled
  // when this sheet closes.
  bool owner_enabled = owner && ::IsWindowEnabled(owner);
  if (owner_enabled) ::EnableWindow(owner, FALSE);
  ShowWindow(SW_SHOW);
  ::SetFocus(page);
  // Headless with no test to take it, the sheet closes at once.
  bool hooked = VelkUiCallModalHook(m_hWnd) != FALSE;
  if (!hooked && !velk::ui::x11_active()) m_done = true;
  velk::ui::modal_loop(m_hWnd, [this] { return m_done; });
  // The owner is enabled before the sheet is destroyed; otherwise the system could not activate it
  // and might bring another window forward.
  if (owner_enabled) ::EnableWindow(owner, TRUE);
  if (m_page->m_hWnd) ::DestroyWindow(m_page->m_hWnd);
  if (m_hWnd) ::DestroyWindow(m_hWnd);
  if (m_page->m_hWnd) m_page->Unregister();
  if (m_hWnd) Unregister();
  // IDOK means the sheet was shown and has closed, however that happened; -1 means it could not be
  // created.
  return IDOK;
}

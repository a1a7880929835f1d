// Strings, message maps, command routing and the window object of the
// framework.
#include <cstdarg>
#include <unordered_map>

#include "afxwin.h"

namespace {

// Windows made by the framework on this thread, by handle.
std::unordered_map<HWND, CWnd*>& handle_map() {
  // One map per thread, so no locking is needed; a window registered on another thread is not
  // found here.
  thread_local std::unordered_map<HWND, CWnd*> map;
  return map;
}

// The message being handled, for Default().
struct Current {
  HWND hwnd;
  UINT msg;
  WPARAM wp;
  LPARAM lp;
  // Set by Default and read by WindowProc, which must know whether the handler passed the message
  // on.
  bool defaulted;
};
thread_local Current* t_current = nullptr;
// The object whose window CreateEx is making (attached on its first message).
thread_local CWnd* t_creating = nullptr;

}  // namespace

// ----- CString
void CString::Format(const WCHAR* fmt, ...) {
  va_list a;
  va_start(a, fmt);
  // The arguments are walked twice, once to measure and once to write, and a va_list cannot be
  // reused after the first pass.
  va_list b;
  va_copy(b, a);
  int n = _vscwprintf(fmt, a);
  va_end(a);
  if (n < 0) {
    va_end(b);
    m_s.clear();
    return;
  }
  // One place more than the length, for the terminator that vswprintf writes. Formatting into a
  // separate buffer lets an argument point at this string's own old text.
  std::u16string out((size_t)n + 1, u'\0');
  vswprintf(out.data(), out.size(), fmt, b);
  va_end(b);
  out.resize((size_t)n);
  m_s = std::move(out);
}

CString CString::Right(int n) const {
  if (n <= 0) return CString();
  // "abc" with n = 2 gives "bc", and with n = 5 the whole string.
  size_t k = std::min(m_s.size(), (size_t)n);
  return CString(m_s.substr(m_s.size() - k));
}

CString CString::Mid(int first) const {
  if (first < 0) first = 0;
  if ((size_t)first >= m_s.size()) return CString();
  return CString(m_s.substr((size_t)first));
}

int CString::ReverseFind(WCHAR c) const {
  size_t at = m_s.rfind(c);
  return at == std::u16string::npos ? -1 : (int)at;
}

// ----- message maps
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  // The root of each chain: no entries but the end marker, and a null base function that stops the
  // walk in FindEntry.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, {.vv = nullptr}}};
  static const AFX_MSGMAP map = {nullptr, entries};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP_ENTRY* CCmdTarget::FindEntry(UINT msg, UINT code, UINT id) const {
  // Goes from the most derived class to its bases, so a derived entry hides a base one. The id
  // range includes both ends; plain window messages are looked up with code and id 0.
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nSig != AfxSig_end; ++e)
      if (e->nMessage == msg && e->nCode == code && id >= e->nID && id <= e->nLastID) return e;
  }
  return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, UINT nCode, CCmdUI* pUI) {
  const AFX_MSGMAP_ENTRY* e = FindEntry(WM_COMMAND, nCode, nID);
  if (!e) return FALSE;
  if (nCode == CN_UPDATE_COMMAND_UI) {
    // pfn holds handlers of several types, so the signature must match before it is called as an
    // update handler.
    if (!pUI || e->nSig != AfxSig_vui) return FALSE;
    (this->*e->pfn.vui)(pUI);
    return TRUE;
  }
  if (pUI) {  // asking whether a handler exists
    pUI->m_bHandled = TRUE;
    return TRUE;
  }
  (this->*e->pfn.vv)();
  return TRUE;
}

// ----- CWnd
BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
  // Only the object the map names for this handle destroys the window. Unregistering first keeps
  // the destruction messages from reaching a half-destroyed object.
  if (m_hWnd && handle_map().count(m_hWnd) && handle_map()[m_hWnd] == this) {
    HWND h = m_hWnd;
    Unregister();
    ::DestroyWindow(h);
  }
}

CWnd* CWnd::FromHandlePermanent(HWND h) {
  auto it = handle_map().find(h);
  return it == handle_map().end() ? nullptr : it->second;
}

void CWnd::Register(HWND h) {
  m_hWnd = h;
  handle_map()[h] = this;
}

void CWnd::Unregister() {
  if (m_hWnd) handle_map().erase(m_hWnd);
  m_hWnd = nullptr;
}

LRESULT CALLBACK CWnd::AfxWndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  CWnd* w = FromHandlePermanent(h);
  // The first message comes before CreateWindowExW returns, so the object is bound here.
  // t_creating is cleared at once, or a window made inside a handler would be bound to the same
  // object.
  if (!w && t_creating) {
    w = t_creating;
    t_creating = nullptr;
    w->Register(h);
  }
  if (!w) return ::DefWindowProcW(h, msg, wp, lp);
  LRESULT r = w->WindowProc(msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    w->Unregister();
    // Comes last and w is not used afterwards, so an override may delete the object.
    w->PostNcDestroy();
  }
  return r;
}

BOOL CWnd::CreateEx(DWORD ex, LPCWSTR cls, LPCWSTR name, DWORD style, int x, int y, int w, int h, HWND parent,
                    UINT id) {
  static const WCHAR kClass[] = u"AfxWnd";
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = AfxWndProc;
  wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
  wc.lpszClassName = kClass;
  RegisterClassExW(&wc);  // a second registration fails harmlessly
  t_creating = this;
  HWND made = ::CreateWindowExW(ex, cls ? cls : kClass, name, style, x, y, w, h, parent, (HMENU)(UINT_PTR)id,
                                nullptr, nullptr);
  // Still set if the window has a class with another procedure, whose messages do not pass through
  // AfxWndProc. Such a window is registered by the next line.
  t_creating = nullptr;
  if (made && !m_hWnd) Register(made);
  return made != nullptr;
}

BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  return ::DestroyWindow(m_hWnd);
}

CString CWnd::GetWindowText() const {
  int n = ::GetWindowTextLengthW(m_hWnd);
  std::u16string s((size_t)n + 1, u'\0');
  ::GetWindowTextW(m_hWnd, s.data(), n + 1);
  // The reported length can exceed the text actually copied, so the string is cut at its
  // terminator.
  s.resize(std::char_traits<char16_t>::length(s.c_str()));
  return CString(s);
}

CString CWnd::GetDlgItemText(int id) const {
  HWND c = ::GetDlgItem(m_hWnd, id);
  if (!c) return CString();
  int n = ::GetWindowTextLengthW(c);
  std::u16string s((size_t)n + 1, u'\0');
  ::GetWindowTextW(c, s.data(), n + 1);
  s.resize(std::char_traits<char16_t>::length(s.c_str()));
  return CString(s);
}

int CWnd::GetCheckedRadioButton(int first, int last) const {
  // The ids from first to last must be consecutive; 0 means none is checked.
  for (int id = first; id <= last; ++id)
    if (::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED) return id;
  return 0;
}

int CWnd::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type) {
  return ::MessageBoxW(m_hWnd, text, caption ? caption : u"", type);
}

CWnd* CWnd::GetParentFrameWnd() const {
  // Returns the nearest ancestor that has a registered object, whatever its class.
  for (HWND h = ::GetParent(m_hWnd); h; h = ::GetParent(h))
    if (CWnd* w = FromHandlePermanent(h)) return w;
  return nullptr;
}

LRESULT CWnd::DefWindowProc(UINT msg, WPARAM wp, LPARAM lp) { return ::DefWindowProcW(m_hWnd, msg, wp, lp); }

LRESULT CWnd::Default() {
  if (!t_current) return 0;
  // The default handling uses the message as it arrived, even if the handler has changed its own
  // arguments.
  t_current->defaulted = true;
  if (m_dialog) return 0;  // the dialog procedure answers FALSE: the dialog's own handling
  return DefWindowProc(t_current->msg, t_current->wp, t_current->lp);
}

LRESULT CWnd::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  Current cur{m_hWnd, msg, wp, lp, false};
  // A handler can cause further messages before it returns, so the outer record is saved and put
  // back.
  Current* outer = t_current;
  t_current = &cur;
  LRESULT r = 0;
  BOOL handled = OnWndMsg(msg, wp, lp, &r);
  t_current = outer;
  // Written after the handler, so nested messages to the same object do not leave their value
  // behind; CDialog::DlgProc reads it next. The object must therefore still exist when its handler
  // returns.
  m_lastDefaulted = cur.defaulted || !handled;
  if (!handled) r = DefWindowProc(msg, wp, lp);
  return r;
}

BOOL CWnd::OnCommand(WPARAM wp, LPARAM lp) {
  UINT id = LOWORD(wp);
  UINT code = lp ? HIWORD(wp) : CN_COMMAND;  // menus and accelerators are commands
  return OnCmdMsg(id, code, nullptr);
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

BOOL CWnd::OnWndMsg(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
  if (msg == WM_COMMAND) {
    *result = 0;
    return OnCommand(wp, lp);
  }
  if (msg == WM_NOTIFY) {
    auto* hdr = reinterpret_cast<NMHDR*>(lp);
    if (!hdr) return FALSE;
    // Notifications are matched by their code and the sending control's id, both taken from the
    // header.
    const AFX_MSGMAP_ENTRY* e = FindEntry(WM_NOTIFY, hdr->code, (UINT)hdr->idFrom);
    if (!e) return FALSE;
    *result = 0;
    (this->*e->pfn.notify)(hdr, result);
    return TRUE;
  }
  const AFX_MSGMAP_ENTRY* e = FindEntry(msg, 0, 0);
  if (!e) return FALSE;
  // The signature decides how wp and lp are unpacked for the handler; one not listed here counts
  // as unhandled.
  switch (e->nSig) {
    case AfxSig_vv: (this->*e->pfn.vv)(); break;
    case AfxSig_vtimer: (this->*e->pfn.vtimer)((UINT_PTR)wp); break;
    case AfxSig_vsys: (this->*e->pfn.vsys)((UINT)wp, lp); break;
    // The cast keeps the sign of the wheel movement: a high word of 0xFF88 becomes -120.
    case AfxSig_wheel:
      *result = (this->*e->pfn.wheel)(LOWORD(wp), (short)HIWORD(wp), CPoint(GET_X_LPARAM(lp), GET_Y_LPARAM(lp)));
      break;
    case AfxSig_scroll: {
      // A temporary wrapper for the sending control, detached again so it does not keep the
      // handle. A window's built-in scroll bars send no handle, and the handler gets null.
      CScrollBar bar;
      bar.Attach((HWND)lp);
      (this->*e->pfn.scroll)(LOWORD(wp), (UINT)(short)HIWORD(wp), lp ? &bar : nullptr);
      bar.Detach();
      break;
    }
    case AfxSig_hcursor: *result = (LRESULT)(this->*e->pfn.hcursor)(); break;
    default: return FALSE;
  }
  // A handler that asked for the default has had it already.
  return TRUE;
}

// ----- control wrappers
CString CComboBox::GetLBText(int i) const {
  int n = (int)::SendMessageW(m_hWnd, CB_GETLBTEXTLEN, (WPARAM)i, 0);
  // An invalid index gives CB_ERR, which is negative.
  if (n < 0) return CString();
  std::u16string s((size_t)n + 1, u'\0');
  ::SendMessageW(m_hWnd, CB_GETLBTEXT, (WPARAM)i, (LPARAM)s.data());
  s.resize((size_t)n);
  return CString(s);
}

int CListCtrl::InsertColumn(int i, LPCWSTR heading, int fmt, int width) {
  LVCOLUMNW c{};
  c.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
  c.fmt = fmt;
  c.cx = width;
  c.pszText = const_cast<LPWSTR>(heading);
  c.iSubItem = i;
  return (int)::SendMessageW(m_hWnd, LVM_INSERTCOLUMNW, (WPARAM)i, (LPARAM)&c);
}

int CListCtrl::InsertItem(int i, LPCWSTR text) {
  LVITEMW it{};
  it.mask = LVIF_TEXT;
  it.iItem = i;
  it.pszText = const_cast<LPWSTR>(text);
  return (int)::SendMessageW(m_hWnd, LVM_INSERTITEMW, 0, (LPARAM)&it);
}

BOOL CListCtrl::SetItemText(int item, int sub, LPCWSTR text) {
  LVITEMW it{};
  it.iSubItem = sub;
  it.pszText = const_cast<LPWSTR>(text);
  return (BOOL)::SendMessageW(m_hWnd, LVM_SETITEMTEXTW, (WPARAM)item, (LPARAM)&it);
}

CString CListCtrl::GetItemText(int item, int sub) const {
  // Text longer than 511 characters is cut to fit the buffer with its terminator.
  WCHAR buf[512] = {};
  LVITEMW it{};
  it.iSubItem = sub;
  it.pszText = buf;
  it.cchTextMax = 512;
  ::SendMessageW(m_hWnd, LVM_GETITEMTEXTW, (WPARAM)item, (LPARAM)&it);
  return CString(buf);
}

BOOL CListCtrl::SetItemData(int item, DWORD_PTR data) {
  LVITEMW it{};
  it.mask = LVIF_PARAM;
  // LVM_SETITEMW takes the row from the structure, not from wParam.
  it.iItem = item;
  it.lParam = (LPARAM)data;
  return (BOOL)::SendMessageW(m_hWnd, LVM_SETITEMW, 0, (LPARAM)&it);
}

BOOL CListCtrl::GetSubItemRect(int item, int sub, int, RECT* r) const {
  RECT row{};
  // On input, left selects which rectangle is wanted; the reply overwrites it.
  row.left = LVIR_BOUNDS;
  if (!::SendMessageW(m_hWnd, LVM_GETITEMRECT, (WPARAM)item, (LPARAM)&row)) return FALSE;
  int x = row.left;
  // With the row at 0 and columns 100, 50 and 80 wide, sub 2 runs from 150 to 230. This relies on
  // columns being shown in index order.
  for (int c = 0; c < sub; ++c) x += (int)::SendMessageW(m_hWnd, LVM_GETCOLUMNWIDTH, (WPARAM)c, 0);
  int w = (int)::SendMessageW(m_hWnd, LVM_GETCOLUMNWIDTH, (WPARAM)sub, 0);
  *r = RECT{x, row.top, x + w, row.bottom};
  return TRUE;
}

// ----- device contexts
BOOL CDC::CreateCompatibleDC(CDC* other) {
  m_hDC = ::CreateCompatibleDC(other ? other->m_hDC : nullptr);
  // Only a context created here is deleted by the destructor.
  m_owned = m_hDC != nullptr;
  return m_owned;
}

int CDC::GetTextHeight() const {
  TEXTMETRICW tm{};
  ::GetTextMetricsW(m_hDC, &tm);
  return tm.tmHeight;
}

CDC::~CDC() {
  if (m_owned) ::DeleteDC(m_hDC);
}

// Keeps its own copy of the handle, so EndPaint gets the same window even if the object loses its
// handle while painting.
CPaintDC::CPaintDC(CWnd* w) : m_wnd(w->m_hWnd) { m_hDC = ::BeginPaint(m_wnd, &m_ps); }

CPaintDC::~CPaintDC() { ::EndPaint(m_wnd, &m_ps); }

// The least of the application framework that the demo programs use:
// application object, message maps, command routing with update-UI, a
// single-document template with document, scroll view and frame (menu bar,
// toolbar and status bar reduced to plain child windows), modal dialogs
// with data exchange and validation messages, a one-page property sheet,
// control wrappers, file dialog, message box, CString, device-context and
// bitmap wrappers over GDI. Implemented in platform/mfc (velkmfc).
//
// Choices of this implementation:
// - One application object per thread: AfxGetApp() is the object made on
//   the calling thread, so a test can run a program on a thread of its own.
// - The frame's menu bar and toolbar are rows of push buttons (the toolbar
//   shows the commands' texts); a menu opens as a window of item buttons
//   below its title; accelerators are seen by the view's keys.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commctrl.h"
#include "commdlg.h"
#include "windows.h"

// ----- strings
class CString {
 public:
  CString() = default;
  CString(const WCHAR* s) : m_s(s ? s : u"") {}  // NOLINT: implicit as in the framework
  CString(const WCHAR* s, int n) : m_s(s, (size_t)n) {}
  CString(const std::u16string& s) : m_s(s) {}  // NOLINT
  operator LPCWSTR() const { return m_s.c_str(); }  // NOLINT
  LPCWSTR GetString() const { return m_s.c_str(); }
  int GetLength() const { return (int)m_s.size(); }
  bool IsEmpty() const { return m_s.empty(); }
  void Empty() { m_s.clear(); }
  void Format(const WCHAR* fmt, ...);
  CString Right(int n) const;
  CString Mid(int first) const;
  int ReverseFind(WCHAR c) const;
  int Compare(const WCHAR* s) const { return m_s.compare(s ? s : u""); }
  CString& operator+=(const CString& o) {
    m_s += o.m_s;
    return *this;
  }
  friend CString operator+(const CString& a, const CString& b) { return CString(a.m_s + b.m_s); }
  friend bool operator==(const CString& a, const CString& b) { return a.m_s == b.m_s; }
  friend bool operator==(const CString& a, const WCHAR* b) { return a.m_s == (b ? b : u""); }
  const std::u16string& str() const { return m_s; }

 private:
  std::u16string m_s;
};

class CPoint : public POINT {
 public:
  CPoint() : POINT{0, 0} {}
  CPoint(int px, int py) : POINT{px, py} {}
};

class CRect : public RECT {
 public:
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

class CSize : public SIZE {
 public:
  CSize() : SIZE{0, 0} {}
  CSize(int x, int y) : SIZE{x, y} {}
};

// ----- message maps
class CCmdTarget;
class CCmdUI;
class CScrollBar;

enum AfxSig : int {
  AfxSig_end = 0,
  AfxSig_vv,       // void ()
  AfxSig_vui,      // void (CCmdUI*)
  AfxSig_vtimer,   // void (UINT_PTR)
  AfxSig_vsys,     // void (UINT, LPARAM)
  AfxSig_wheel,    // BOOL (UINT, short, CPoint)
  AfxSig_scroll,   // void (UINT, UINT, CScrollBar*)
  AfxSig_notify,   // void (NMHDR*, LRESULT*)
  AfxSig_hcursor,  // HCURSOR ()
};

union AFX_PMSG_ANY {
  void (CCmdTarget::*vv)();
  void (CCmdTarget::*vui)(CCmdUI*);
  void (CCmdTarget::*vtimer)(UINT_PTR);
  void (CCmdTarget::*vsys)(UINT, LPARAM);
  BOOL (CCmdTarget::*wheel)(UINT, short, CPoint);
  void (CCmdTarget::*scroll)(UINT, UINT, CScrollBar*);
  void (CCmdTarget::*notify)(NMHDR*, LRESULT*);
  HCURSOR (CCmdTarget::*hcursor)();
};

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;
  UINT nCode;
  UINT nID;
  UINT nLastID;
  int nSig;
  AFX_PMSG_ANY pfn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

#define CN_COMMAND 0
#define CN_UPDATE_COMMAND_UI ((UINT)(-1))

#define DECLARE_MESSAGE_MAP()                                 \
 public:                                                      \
  static const AFX_MSGMAP* GetThisMessageMap();               \
                                                              \
 protected:                                                   \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                          \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }    \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                    \
    typedef theClass ThisClass;                                                        \
    typedef baseClass TheBaseClass;                                                    \
    static_assert(sizeof(ThisClass) > 0);                                              \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                        \
  {0, 0, 0, 0, AfxSig_end, {.vv = nullptr}}};                                    \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                            \
  }

#define AFX_MAP_VV(fn) {.vv = static_cast<void (CCmdTarget::*)()>(&ThisClass::fn)}
#define ON_COMMAND(id, fn) {WM_COMMAND, CN_COMMAND, (UINT)(id), (UINT)(id), AfxSig_vv, AFX_MAP_VV(fn)},
#define ON_UPDATE_COMMAND_UI(id, fn)                                 \
  {WM_COMMAND, CN_UPDATE_COMMAND_UI, (UINT)(id), (UINT)(id), AfxSig_vui, \
   {.vui = static_cast<void (CCmdTarget::*)(CCmdUI*)>(&ThisClass::fn)}},
#define ON_CONTROL(code, id, fn) {WM_COMMAND, (UINT)(code), (UINT)(id), (UINT)(id), AfxSig_vv, AFX_MAP_VV(fn)},
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_CBN_SELCHANGE(id, fn) ON_CONTROL(CBN_SELCHANGE, id, fn)
#define ON_EN_KILLFOCUS(id, fn) ON_CONTROL(EN_KILLFOCUS, id, fn)
#define ON_NOTIFY(code, id, fn)                                        \
  {WM_NOTIFY, (UINT)(code), (UINT)(id), (UINT)(id), AfxSig_notify, \
   {.notify = static_cast<void (CCmdTarget::*)(NMHDR*, LRESULT*)>(&ThisClass::fn)}},
#define ON_WM_PAINT() {WM_PAINT, 0, 0, 0, AfxSig_vv, AFX_MAP_VV(OnPaint)},
#define ON_WM_DESTROY() {WM_DESTROY, 0, 0, 0, AfxSig_vv, AFX_MAP_VV(OnDestroy)},
#define ON_WM_TIMER() \
  {WM_TIMER, 0, 0, 0, AfxSig_vtimer, {.vtimer = static_cast<void (CCmdTarget::*)(UINT_PTR)>(&ThisClass::OnTimer)}},
#define ON_WM_SYSCOMMAND()                   \
  {WM_SYSCOMMAND, 0, 0, 0, AfxSig_vsys, \
   {.vsys = static_cast<void (CCmdTarget::*)(UINT, LPARAM)>(&ThisClass::OnSysCommand)}},
#define ON_WM_MOUSEWHEEL()                     \
  {WM_MOUSEWHEEL, 0, 0, 0, AfxSig_wheel, \
   {.wheel = static_cast<BOOL (CCmdTarget::*)(UINT, short, CPoint)>(&ThisClass::OnMouseWheel)}},
#define ON_WM_HSCROLL()                       \
  {WM_HSCROLL, 0, 0, 0, AfxSig_scroll, \
   {.scroll = static_cast<void (CCmdTarget::*)(UINT, UINT, CScrollBar*)>(&ThisClass::OnHScroll)}},
#define ON_WM_QUERYDRAGICON()                     \
  {WM_QUERYDRAGICON, 0, 0, 0, AfxSig_hcursor, \
   {.hcursor = static_cast<HCURSOR (CCmdTarget::*)()>(&ThisClass::OnQueryDragIcon)}},

#ifndef WM_QUERYDRAGICON
#define WM_QUERYDRAGICON 0x0037
#endif

class CCmdUI {
 public:
  UINT m_nID = 0;
  BOOL m_bEnabled = TRUE;
  BOOL m_bHandled = FALSE;
  void Enable(BOOL on = TRUE) {
    m_bEnabled = on;
    m_bHandled = TRUE;
  }
};

class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;
  // Finds and calls the handler of a command (nCode CN_COMMAND, a control
  // notification, or CN_UPDATE_COMMAND_UI with pUI); TRUE when one ran.
  virtual BOOL OnCmdMsg(UINT nID, UINT nCode, CCmdUI* pUI);
  static const AFX_MSGMAP* GetThisMessageMap();

 protected:
  virtual const AFX_MSGMAP* GetMessageMap() const;
  const AFX_MSGMAP_ENTRY* FindEntry(UINT msg, UINT code, UINT id) const;
};

// ----- windows
class CWnd : public CCmdTarget {
  DECLARE_MESSAGE_MAP()
 public:
  CWnd() = default;
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }  // NOLINT
  // The object of a window made by the framework (null for others).
  static CWnd* FromHandlePermanent(HWND h);
  void Attach(HWND h) { m_hWnd = h; }
  HWND Detach() {
    HWND h = m_hWnd;
    m_hWnd = nullptr;
    return h;
  }

  BOOL CreateEx(DWORD ex, LPCWSTR cls, LPCWSTR name, DWORD style, int x, int y, int w, int h, HWND parent,
                UINT id);
  virtual BOOL DestroyWindow();
  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  void SetWindowText(LPCWSTR s) { ::SetWindowTextW(m_hWnd, s); }
  CString GetWindowText() const;
  void GetClientRect(RECT* r) const { ::GetClientRect(m_hWnd, r); }
  void Invalidate() { ::InvalidateRect(m_hWnd, nullptr, TRUE); }
  BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
  BOOL EnableWindow(BOOL on) { return ::EnableWindow(m_hWnd, on); }
  BOOL IsIconic() const { return (::GetWindowLongW(m_hWnd, GWL_STYLE) & WS_MINIMIZE) != 0; }
  UINT_PTR SetTimer(UINT_PTR id, UINT ms) { return ::SetTimer(m_hWnd, id, ms, nullptr); }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
  int MessageBox(LPCWSTR text, LPCWSTR caption = nullptr, UINT type = MB_OK);
  void SetDlgItemText(int id, LPCWSTR s) { ::SetDlgItemTextW(m_hWnd, id, s); }
  CString GetDlgItemText(int id) const;
  LRESULT SendMessage(UINT m, WPARAM w = 0, LPARAM l = 0) { return ::SendMessageW(m_hWnd, m, w, l); }
  int GetCheckedRadioButton(int first, int last) const;
  void CheckRadioButton(int first, int last, int id) { ::CheckRadioButton(m_hWnd, first, last, id); }
  CWnd* GetParentFrameWnd() const;

  // Message handling: the map, then the window's default.
  virtual LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp);
  virtual BOOL OnWndMsg(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result);
  virtual BOOL OnCommand(WPARAM wp, LPARAM lp);
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual void PostNcDestroy() {}
  LRESULT Default();

  // Handlers the framework gives a default for.
  void OnPaint() { Default(); }
  void OnDestroy() { Default(); }
  void OnTimer(UINT_PTR) { Default(); }
  void OnSysCommand(UINT, LPARAM) { Default(); }
  BOOL OnMouseWheel(UINT, short, CPoint) { return (BOOL)Default(); }
  void OnHScroll(UINT, UINT, CScrollBar*) { Default(); }
  HCURSOR OnQueryDragIcon() { return (HCURSOR)Default(); }

  static LRESULT CALLBACK AfxWndProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);

 protected:
  virtual LRESULT DefWindowProc(UINT msg, WPARAM wp, LPARAM lp);
  void Register(HWND h);

 public:
  void Unregister();

 protected:
  bool m_dialog = false;         // handled through a dialog procedure
  bool m_lastDefaulted = false;  // the last message went to the default handling
};

// Control wrappers: a window of the control's class, acted on by messages.
class CButton : public CWnd {
 public:
  int GetCheck() const { return (int)::SendMessageW(m_hWnd, BM_GETCHECK, 0, 0); }
  void SetCheck(int c) { ::SendMessageW(m_hWnd, BM_SETCHECK, (WPARAM)c, 0); }
};
class CEdit : public CWnd {};
class CStatic : public CWnd {};
class CScrollBar : public CWnd {
 public:
  void SetScrollRange(int lo, int hi) { ::SendMessageW(m_hWnd, SBM_SETRANGE, (WPARAM)lo, (LPARAM)hi); }
  void SetScrollPos(int p) { ::SendMessageW(m_hWnd, SBM_SETPOS, (WPARAM)p, TRUE); }
  int GetScrollPos() const { return (int)::SendMessageW(m_hWnd, SBM_GETPOS, 0, 0); }
  void GetScrollRange(int* lo, int* hi) const {
    ::SendMessageW(m_hWnd, SBM_GETRANGE, (WPARAM)lo, (LPARAM)hi);
  }
};
class CSliderCtrl : public CWnd {
 public:
  void SetRange(int lo, int hi) { ::SendMessageW(m_hWnd, TBM_SETRANGE, TRUE, MAKELPARAM(lo, hi)); }
  void SetPos(int p) { ::SendMessageW(m_hWnd, TBM_SETPOS, TRUE, p); }
  int GetPos() const { return (int)::SendMessageW(m_hWnd, TBM_GETPOS, 0, 0); }
  void SetTicFreq(int f) { ::SendMessageW(m_hWnd, TBM_SETTICFREQ, (WPARAM)f, 0); }
  void SetLineSize(int n) { ::SendMessageW(m_hWnd, TBM_SETLINESIZE, 0, n); }
  void SetPageSize(int n) { ::SendMessageW(m_hWnd, TBM_SETPAGESIZE, 0, n); }
};
class CProgressCtrl : public CWnd {
 public:
  void SetRange(short lo, short hi) { ::SendMessageW(m_hWnd, PBM_SETRANGE, 0, MAKELPARAM(lo, hi)); }
  int SetPos(int p) { return (int)::SendMessageW(m_hWnd, PBM_SETPOS, (WPARAM)p, 0); }
  int GetPos() const { return (int)::SendMessageW(m_hWnd, PBM_GETPOS, 0, 0); }
};
class CComboBox : public CWnd {
 public:
  int AddString(LPCWSTR s) { return (int)::SendMessageW(m_hWnd, CB_ADDSTRING, 0, (LPARAM)s); }
  int SetCurSel(int i) { return (int)::SendMessageW(m_hWnd, CB_SETCURSEL, (WPARAM)i, 0); }
  int GetCurSel() const { return (int)::SendMessageW(m_hWnd, CB_GETCURSEL, 0, 0); }
  CString GetLBText(int i) const;
};
class CListCtrl : public CWnd {
 public:
  DWORD SetExtendedStyle(DWORD ex) {
    return (DWORD)::SendMessageW(m_hWnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, (LPARAM)ex);
  }
  int InsertColumn(int i, LPCWSTR heading, int fmt, int width);
  int InsertItem(int i, LPCWSTR text);
  BOOL SetItemText(int item, int sub, LPCWSTR text);
  CString GetItemText(int item, int sub) const;
  BOOL SetItemData(int item, DWORD_PTR data);
  int GetItemCount() const { return (int)::SendMessageW(m_hWnd, LVM_GETITEMCOUNT, 0, 0); }
  BOOL SortItems(PFNLVCOMPARE fn, DWORD_PTR data) {
    return (BOOL)::SendMessageW(m_hWnd, LVM_SORTITEMS, (WPARAM)data, (LPARAM)fn);
  }
  BOOL GetSubItemRect(int item, int sub, int area, RECT* r) const;
};

// ----- device contexts and bitmaps
class CDC {
 public:
  HDC m_hDC = nullptr;
  operator HDC() const { return m_hDC; }  // NOLINT
  BOOL CreateCompatibleDC(CDC* other);
  COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
  int SetBkMode(int m) { return ::SetBkMode(m_hDC, m); }
  BOOL TextOut(int x, int y, const CString& s) { return ::TextOutW(m_hDC, x, y, s, s.GetLength()); }
  BOOL BitBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, DWORD rop) {
    return ::BitBlt(m_hDC, x, y, w, h, src->m_hDC, sx, sy, rop);
  }
  HGDIOBJ SelectObject(HGDIOBJ o) { return ::SelectObject(m_hDC, o); }
  int GetTextHeight() const;
  virtual ~CDC();

 protected:
  bool m_owned = false;
};
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* w);
  ~CPaintDC() override;
  PAINTSTRUCT m_ps{};

 private:
  HWND m_wnd;
};
class CBitmap {
 public:
  HBITMAP m_hObject = nullptr;
  ~CBitmap() {
    if (m_hObject) ::DeleteObject(m_hObject);
  }
  operator HGDIOBJ() const { return m_hObject; }  // NOLINT
};

// ----- application
class CWinApp : public CCmdTarget {
 public:
  CWinApp();
  ~CWinApp() override;
  CWnd* m_pMainWnd = nullptr;
  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance() { return m_exit; }
  // The message loop until WM_QUIT; returns ExitInstance's code.
  virtual int Run();
  virtual BOOL OnIdle(LONG count);
  void SetRegistryKey(LPCWSTR key) { m_registryKey = key; }
  HINSTANCE m_hInstance = nullptr;

 protected:
  int m_exit = 0;
  CString m_registryKey;
};
CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
int AfxMessageBox(LPCWSTR text, UINT type = MB_OK);
BOOL AfxOleInit();
void AfxEnableControlContainer();
HINSTANCE AfxGetInstanceHandle();
BOOL AfxInitCommonControls();

// ----- dialogs and data exchange
class CDataExchange {
 public:
  CDataExchange(CWnd* dlg, BOOL save) : m_pDlgWnd(dlg), m_bSaveAndValidate(save) {}
  CWnd* m_pDlgWnd;
  BOOL m_bSaveAndValidate;
  bool m_failed = false;
  // Shows the framework's message for a control and marks the exchange failed.
  void Fail(int id, LPCWSTR message);
};
void DDX_Control(CDataExchange* dx, int id, CWnd& ctrl);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
void DDX_Text(CDataExchange* dx, int id, float& value);
void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Slider(CDataExchange* dx, int id, int& value);
void DDX_Radio(CDataExchange* dx, int id, int& value);
void DDX_Scroll(CDataExchange* dx, int id, int& value);

class CDialog : public CWnd {
  DECLARE_MESSAGE_MAP()
 public:
  explicit CDialog(UINT id, CWnd* parent = nullptr) : m_nIDTemplate(id), m_pParentWnd(parent) { m_dialog = true; }
  virtual INT_PTR DoModal();
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  virtual void DoDataExchange(CDataExchange*) {}
  BOOL UpdateData(BOOL save = TRUE);
  void EndDialog(int result) { ::EndDialog(m_hWnd, result); }
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  UINT m_nIDTemplate;

 protected:
  LRESULT DefWindowProc(UINT, WPARAM, LPARAM) override;
  CWnd* m_pParentWnd;
  static INT_PTR CALLBACK DlgProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  friend class CPropertySheet;
};
typedef CDialog CDialogEx;

// One-page property sheet: a frame window holding its page as an embedded
// dialog, closed with its close box.
class CPropertyPage : public CDialog {
 public:
  explicit CPropertyPage(UINT id) : CDialog(id) {}
  virtual BOOL OnSetActive() { return TRUE; }
  virtual BOOL OnApply() { return TRUE; }
  HWND Create(HWND parent);
};
class CPropertySheet : public CWnd {
 public:
  explicit CPropertySheet(LPCWSTR caption, CWnd* parent = nullptr) : m_caption(caption), m_parent(parent) {}
  void AddPage(CPropertyPage* page) { m_page = page; }
  INT_PTR DoModal();
  CPropertyPage* GetPage() const { return m_page; }

 protected:
  BOOL OnWndMsg(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) override;
  CString m_caption;
  CWnd* m_parent;
  CPropertyPage* m_page = nullptr;
  bool m_done = false;
};

class CFileDialog {
 public:
  CFileDialog(BOOL open, LPCWSTR defExt = nullptr, LPCWSTR fileName = nullptr, DWORD flags = 0,
              LPCWSTR filter = nullptr, CWnd* parent = nullptr);
  INT_PTR DoModal();
  CString GetPathName() const { return CString(m_file); }
  CString GetFileExt() const;
  OPENFILENAMEW m_ofn{};

 private:
  BOOL m_open;
  std::u16string m_filter;
  std::u16string m_defExt;
  WCHAR m_file[1024] = {};
};

// ----- document, view, frame and template
class CDocument;
class CView;
class CFrameWnd : public CWnd {
  DECLARE_MESSAGE_MAP()
 public:
  struct Accel {
    WORD vk;
    bool ctrl;
    bool alt;
    UINT id;
  };
  struct MenuItem {
    UINT id;
    CString text;
  };
  // A menu of the menu bar: its title and command ids (0 a separator).
  struct Popup {
    CString title;
    std::vector<UINT> ids;
  };
  CView* m_pViewActive = nullptr;
  CDocument* m_pDocument = nullptr;
  std::vector<Accel> m_accels;
  std::vector<MenuItem> m_menu;  // the text of each command
  std::vector<Popup> m_popups;
  std::vector<UINT> m_toolbar;  // command ids; 0 a separator

  // Makes the frame with the menu, accelerators and toolbar of resource id
  // `id` of the program (the tables set in code stay where it has none).
  BOOL LoadFrame(UINT id, LPCWSTR title, int width, int height);
  // Whether the command's update-UI handler (if any) enables it.
  BOOL IsCommandEnabled(UINT id);
  // The toolbar's button of a command.
  HWND ToolbarButton(UINT id) const;
  // The menu bar's button of a menu; the open menu's window (null when
  // none), whose buttons are its items, disabled as update-UI says.
  HWND MenuButton(int index) const;
  HWND OpenMenu() const { return m_popupWnd; }
  // Opens a menu below its title (closing one that is open) or closes it.
  void ShowMenu(int index);
  void CloseMenu();
  // The command of a key (0 for none).
  UINT Accelerator(WORD vk, bool ctrl, bool alt) const;
  // Updates the toolbar buttons' states (run when the loop goes idle).
  void UpdateToolbar();
  BOOL OnCmdMsg(UINT nID, UINT nCode, CCmdUI* pUI) override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  BOOL OnWndMsg(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) override;
  void RecalcLayout();
  ~CFrameWnd() override;

 protected:
  virtual int OnCreateBars() { return 0; }
  int MenuHeight() const { return m_popups.empty() ? 0 : 22; }
  HWND m_menuWnd = nullptr;
  HWND m_popupWnd = nullptr;
  int m_popupIndex = -1;
  HWND m_toolbarWnd = nullptr;
  HWND m_statusWnd = nullptr;
  std::vector<HBITMAP> m_toolbarImages;  // one a button, the frame's own
};

class CDocument : public CCmdTarget {
 public:
  virtual BOOL OnNewDocument() { return TRUE; }
};

class CView : public CWnd {
  DECLARE_MESSAGE_MAP()
 public:
  CDocument* GetDocument() const { return m_pDocument; }
  virtual void OnDraw(CDC* dc) = 0;
  virtual void OnInitialUpdate() {}
  virtual BOOL OnCreateView() { return TRUE; }
  virtual void OnDestroyView() {}
  CFrameWnd* GetParentFrame() const { return m_frame; }
  void OnPaint();
  BOOL OnWndMsg(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) override;
  CDocument* m_pDocument = nullptr;
  CFrameWnd* m_frame = nullptr;
};

#define MM_TEXT 1
class CScrollView : public CView {
 public:
  void SetScrollSizes(int mode, CSize total) {
    m_mapMode = mode;
    m_total = total;
  }
  CSize GetTotalSize() const { return m_total; }

 protected:
  int m_mapMode = MM_TEXT;
  CSize m_total;
};

// Makes the document, frame and view of a single-document program.
class CSingleDocTemplate {
 public:
  using DocMaker = std::unique_ptr<CDocument> (*)();
  using FrameMaker = std::unique_ptr<CFrameWnd> (*)();
  using ViewMaker = std::unique_ptr<CView> (*)();
  CSingleDocTemplate(UINT id, DocMaker d, FrameMaker f, ViewMaker v) : m_id(id), m_doc(d), m_frame(f), m_view(v) {}
  ~CSingleDocTemplate();
  // Makes all three, creates the frame's window with the view in it.
  CFrameWnd* OpenDocumentFile(LPCWSTR title, int width, int height);
  CFrameWnd* Frame() const { return m_frameObj.get(); }
  CView* View() const { return m_viewObj.get(); }
  CDocument* Document() const { return m_docObj.get(); }

 private:
  UINT m_id;
  DocMaker m_doc;
  FrameMaker m_frame;
  ViewMaker m_view;
  std::unique_ptr<CDocument> m_docObj;
  std::unique_ptr<CFrameWnd> m_frameObj;
  std::unique_ptr<CView> m_viewObj;
};

#define ID_FILE_OPEN 57601
#define ID_FILE_SAVE 57603
#define ID_APP_EXIT 57665
#define ID_APP_ABOUT 57664
#define ID_EDIT_UNDO 57643
#define ID_EDIT_REDO 57644
#define ID_HELP 57667

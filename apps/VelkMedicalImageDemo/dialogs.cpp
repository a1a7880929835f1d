/*
 * Collects the parameters of image operations, draws overlays and shows the DICOM header for
 * editing. Each dialog ties its members to its controls in DoDataExchange, which UpdateData runs
 * in both directions: FALSE fills the controls, TRUE reads them back. The overlay dialogs share
 * position, transparency and scroll bar handling through a base class and call the imaging library
 * themselves, closing only when it succeeds. The header page lists a tag table and lays an edit
 * box over the cell being changed.
 */
#include "dialogs.h"

#include <cstdlib>
#include <string>

namespace VelkMedicalImageDemo {

// Pairs of shown text and pattern, each part ended by a bar, with a second bar closing the list.
const WCHAR kImageFilter[] =
    u"Jpeg File(*.jpg)|*.jpg|Png File(*.png)|*.png|Tiff File(*.tiff)|*.tiff|Bitmap(*.bmp)|*.bmp|DICOM "
    u"File(*.dcm)|*.dcm||";

// ----- about box
BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  WCHAR module[1024] = {};
  GetModuleFileNameW(nullptr, module, 1024);
  CString path(module);
  // Takes whichever separator comes last. For "C:\app\demo.exe" that is index 6, so the first 7
  // characters, "C:\app\", are kept. With no separator both searches give -1 and the name stands
  // without a folder.
  int slash = std::max(path.ReverseFind(u'\\'), path.ReverseFind(u'/'));
  CString ini = CString(std::u16string(path.str(), 0, (size_t)(slash + 1))) + CString(u"version.ini");
  // A missing file or key leaves these empty, and longer values are cut at 19 and 9 characters.
  WCHAR product[20] = {}, demo[10] = {}, api[10] = {};
  GetPrivateProfileStringW(u"Product", u"Version", u"", product, 20, ini);
  GetPrivateProfileStringW(u"DemoAP", u"MISDK Version", u"", demo, 10, ini);
  GetPrivateProfileStringW(u"API Dll", u"MISDK Version", u"", api, 10, ini);
  SetDlgItemText(IDC_PRODUCT_VERSION, product);
  SetDlgItemText(IDC_DEMOAP_VERSION, demo);
  SetDlgItemText(IDC_APIDLL_VERSION, api);
  return TRUE;
}

// ----- parameter dialogs
BOOL CAdjustSliderDlg::OnInitDialog() {
  CSliderCtrl s;
  s.Attach(GetDlgItem(m_slider));
  // The range is set before the base class call at the end, which moves the slider to m_value. On
  // the default range of 0 to 100 a negative value would end up at 0.
  s.SetRange(-100, 100);
  s.SetTicFreq(5);
  s.Detach();
  return CDialog::OnInitDialog();
}

void CAdjustSliderDlg::DoDataExchange(CDataExchange* dx) { DDX_Slider(dx, m_slider, m_value); }

BOOL CSetWindowLivingDlg::OnInitDialog() {
  for (int id : {IDC_SLIDER_CENTER, IDC_SLIDER_WIDTH}) {
    CSliderCtrl s;
    s.Attach(GetDlgItem(id));
    // Again ahead of the base class call, so that a centre or width above the default maximum of
    // 100 is not cut down.
    s.SetRange(0, 255);
    s.SetLineSize(1);
    s.SetPageSize(20);
    s.Detach();
  }
  return CDialog::OnInitDialog();
}

void CSetWindowLivingDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Slider(dx, IDC_SLIDER_CENTER, m_centre);
  DDX_Slider(dx, IDC_SLIDER_WIDTH, m_width);
}

void CSetClipAreaDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, IDC_CLIP_LEFT, m_left);
  DDX_Text(dx, IDC_CLIP_TOP, m_top);
  DDX_Text(dx, IDC_CLIP_RIGHT, m_right);
  DDX_Text(dx, IDC_CLIP_BOTTOM, m_bottom);
}

// The dialog stays open until the area fits the image. Right and bottom are edges and may equal
// the image size: on a 512 x 512 image a right of 512 passes and 513 does not. An area of no width
// or height passes too.
void CSetClipAreaDlg::OnOK() {
  // False when a field does not hold a number; the exchange has then already told the user.
  if (!UpdateData(TRUE)) return;
  if (m_left < 0 || m_top < 0 || m_right < m_left || m_bottom < m_top || m_right > m_imageWidth ||
      m_bottom > m_imageHeight) {
    MessageBox(u"The width and height are out of range of clip area!");
    return;
  }
  EndDialog(IDOK);
}

void CImageDownscaleDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, IDC_SCALE_WIDTH, m_width);
  DDX_Text(dx, IDC_SCALE_HEIGHT, m_height);
}

void CGammaCorrectionDlg::DoDataExchange(CDataExchange* dx) { DDX_Text(dx, IDC_GAMMA, m_gamma); }

void CDenoisingDlg::DoDataExchange(CDataExchange* dx) { DDX_Text(dx, IDC_WINDOW_SIZE, m_size); }

// ----- overlay dialogs
BEGIN_MESSAGE_MAP(COverlayDlgBase, CDialog)
ON_WM_HSCROLL()
END_MESSAGE_MAP()

void COverlayDlgBase::ExchangeCommon(CDataExchange* dx) {
  DDX_Text(dx, IDC_POS_X, m_x);
  DDX_Text(dx, IDC_POS_Y, m_y);
  DDX_Scroll(dx, IDC_SCROLL_T, m_t);
  // The number beside the bar is only written. Reading it back as well would overwrite the
  // position just taken from the scroll bar.
  if (!dx->m_bSaveAndValidate) DDX_Text(dx, IDC_VALUE_T, m_t);
}

// Maps a scroll bar to the member behind it, null for an unknown bar. Derived dialogs add their
// own bars and pass the rest on to this one.
int* COverlayDlgBase::ValueOf(int bar) { return bar == IDC_SCROLL_T ? &m_t : nullptr; }

void COverlayDlgBase::OnHScroll(UINT code, UINT pos, CScrollBar* bar) {
  // Reads the controls first; otherwise the UpdateData(FALSE) at the end would put old values over
  // text the user has just typed. A null bar means the window's own scroll bar, which is not
  // handled here.
  if (!bar || !UpdateData(TRUE)) return;
  int id = GetDlgCtrlID(bar->m_hWnd);
  int* value = ValueOf(id);
  if (!value) return;
  int lo = 0, hi = 0;
  bar->GetScrollRange(&lo, &hi);
  int step = 0;
  switch (code) {
    case SB_LINELEFT: step = -1; break;
    case SB_LINERIGHT: step = 1; break;
    case SB_PAGELEFT: step = -10; break;
    case SB_PAGERIGHT: step = 10; break;
    case SB_THUMBTRACK: *value = (int)pos; break;
    default: break;
  }
  // A step that would leave the range is dropped, not shortened: at 95 of 100 a page right stays
  // at 95, while a line right goes to 96.
  if (step && *value + step >= lo && *value + step <= hi) *value += step;
  // A scroll bar does not keep its thumb where the user moved it; the program has to set the
  // position.
  bar->SetScrollPos(*value);
  UpdateData(FALSE);
}

BOOL COverlayTextDlg::OnInitDialog() {
  // Colour parts run from 0 to 255 and transparency from 0 to 100. As with the sliders, the ranges
  // come before the base class call that sets the positions.
  const std::pair<int, int> bars[] = {{IDC_SCROLL_R, 255}, {IDC_SCROLL_G, 255}, {IDC_SCROLL_B, 255}, {IDC_SCROLL_T, 100}};
  for (auto [id, hi] : bars) {
    CScrollBar b;
    b.Attach(GetDlgItem(id));
    b.SetScrollRange(0, hi);
    b.Detach();
  }
  return CDialog::OnInitDialog();
}

int* COverlayTextDlg::ValueOf(int bar) {
  switch (bar) {
    case IDC_SCROLL_R: return &m_r;
    case IDC_SCROLL_G: return &m_g;
    case IDC_SCROLL_B: return &m_b;
    default: return COverlayDlgBase::ValueOf(bar);
  }
}

void COverlayTextDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, IDC_OVERLAY_TEXT, m_text);
  // m_big is the index of the chosen button in the group that starts at IDC_FONT_SMALL, not a
  // control id.
  DDX_Radio(dx, IDC_FONT_SMALL, m_big);
  DDX_Scroll(dx, IDC_SCROLL_R, m_r);
  DDX_Scroll(dx, IDC_SCROLL_G, m_g);
  DDX_Scroll(dx, IDC_SCROLL_B, m_b);
  if (!dx->m_bSaveAndValidate) {
    DDX_Text(dx, IDC_VALUE_R, m_r);
    DDX_Text(dx, IDC_VALUE_G, m_g);
    DDX_Text(dx, IDC_VALUE_B, m_b);
  }
  ExchangeCommon(dx);
}

void COverlayTextDlg::OnOK() {
  if (!UpdateData(TRUE)) return;
  VLQ_MI_OVERLAY_CONTENT c{};
  c.dwVersion = 1;
  c.dwContentType = VLQ_MI_OVERLAY_TEXT;
  c.lpContent = m_text;
  // Index 1 gives the large font; 0, and -1 for no choice, give the small one.
  c.dwFontSize = m_big == 1 ? 18 : 10;
  // A COLORREF has red in its lowest byte: red 255, green 128 and blue 0 make 0x0080FF.
  c.dwColor = (COLORREF)(m_r | m_g << 8 | m_b << 16);
  c.dwTransparency = (DWORD)m_t;
  c.dwPosX = m_x;
  c.dwPosY = m_y;
  // The content points into m_text, which lives as long as this dialog. On failure the dialog
  // stays open with its entries, so the user can change them and try again.
  if (VelkMIOverlayMediaContent(m_handle, &c) != VLQ_MI_EC_SUCCESS) {
    MessageBox(u"Overlay text failed!");
    return;
  }
  EndDialog(IDOK);
}

BEGIN_MESSAGE_MAP(COverlayImageDlg, COverlayDlgBase)
ON_BN_CLICKED(IDC_BROWSE, OnBrowse)
END_MESSAGE_MAP()

BOOL COverlayImageDlg::OnInitDialog() {
  CScrollBar b;
  b.Attach(GetDlgItem(IDC_SCROLL_T));
  b.SetScrollRange(0, 100);
  b.Detach();
  return CDialog::OnInitDialog();
}

void COverlayImageDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, IDC_IMAGE_PATH, m_path);
  ExchangeCommon(dx);
}

void COverlayImageDlg::OnBrowse() {
  CFileDialog dlg(TRUE, u"*.bmp", nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, kImageFilter, this);
  if (dlg.DoModal() != IDOK) return;
  // Changes only the control; m_path follows when OnOK calls UpdateData.
  SetDlgItemText(IDC_IMAGE_PATH, dlg.GetPathName());
}

void COverlayImageDlg::OnOK() {
  if (!UpdateData(TRUE)) return;
  VLQ_MI_OVERLAY_CONTENT c{};
  c.dwVersion = 1;
  c.dwContentType = VLQ_MI_OVERLAY_IMAGE;
  // For an image the content is the path of its file, not its pixels.
  c.lpContent = m_path;
  c.dwTransparency = (DWORD)m_t;
  c.dwPosX = m_x;
  c.dwPosY = m_y;
  if (VelkMIOverlayMediaContent(m_handle, &c) != VLQ_MI_EC_SUCCESS) {
    MessageBox(u"Overlay image failed!");
    return;
  }
  EndDialog(IDOK);
}

// ----- header sheet
namespace {

// Tags whose value may be changed. The element is in the high word and the group in the low one,
// so 0x10400010 is group 0010, element 1040.
constexpr DWORD kEditable[] = {0x00600008, 0x00200008, 0x00100010, 0x00200010, 0x00300010,
                               0x00400010, 0x10400010, 0x00150018, 0x00100020};

// Pads to four hex digits; OnDblClickList later parses this text back into a tag.
CString Hex4(unsigned v) {
  CString s;
  s.Format(u"%04x", v);
  return s;
}

}  // namespace

bool CPropDcmFileHeaderAll::IsEditable(DWORD tag) {
  for (DWORD t : kEditable)
    if (t == tag) return true;
  return false;
}

BEGIN_MESSAGE_MAP(CPropDcmFileHeaderAll, CPropertyPage)
ON_NOTIFY(NM_DBLCLK, IDC_HEADER_LIST, OnDblClickList)
ON_EN_KILLFOCUS(IDC_HEADER_EDIT, OnKillFocusEdit)
END_MESSAGE_MAP()

void CPropDcmFileHeaderAll::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, IDC_HEADER_LIST, m_list);
  DDX_Control(dx, IDC_HEADER_EDIT, m_edit);
}

BOOL CPropDcmFileHeaderAll::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  RECT rc{};
  ::GetClientRect(m_list.m_hWnd, &rc);
  int w = rc.right - rc.left;
  // The columns share the width as 1/6, 1/6, 1/3 and 1/3: a list 600 wide gets 100, 100, 200 and
  // 200.
  m_list.InsertColumn(0, u"Group", LVCFMT_LEFT, w / 6);
  m_list.InsertColumn(1, u"Element", LVCFMT_LEFT, w / 6);
  m_list.InsertColumn(2, u"Tag Description", LVCFMT_LEFT, w / 3);
  m_list.InsertColumn(3, u"Value", LVCFMT_LEFT, w / 3);
  int row = 0;
  m_groups.clear();
  for (const auto& [tag, entry] : m_table) {
    m_list.InsertItem(row, Hex4(tag & 0xFFFF));
    m_list.SetItemText(row, 1, Hex4(tag >> 16));
    m_list.SetItemText(row, 2, entry.first);
    m_list.SetItemText(row, 3, entry.second);
    // Keeps the group of each row in the order of insertion, for CompareGroups to look up by
    // index.
    m_groups.push_back((int)(tag & 0xFFFF));
    ++row;
  }
  return TRUE;
}

// Receives the item data of two rows, which OnSetActive has set to indexes into m_groups. Groups
// are at most 0xFFFF, so the difference cannot overflow: group 0010 against 0008 gives 8, so 0008
// comes first. An index out of range counts as equal.
int CALLBACK CPropDcmFileHeaderAll::CompareGroups(LPARAM a, LPARAM b, LPARAM self) {
  auto* page = reinterpret_cast<CPropDcmFileHeaderAll*>(self);
  size_t n = page->m_groups.size();
  if ((size_t)a >= n || (size_t)b >= n) return 0;
  return page->m_groups[(size_t)a] - page->m_groups[(size_t)b];
}

BOOL CPropDcmFileHeaderAll::OnSetActive() {
  // SortItems passes item data to the compare function, not row numbers, so the data has to be set
  // before sorting.
  for (int i = 0; i < m_list.GetItemCount(); ++i) m_list.SetItemData(i, (DWORD_PTR)i);
  m_list.SortItems(CompareGroups, (DWORD_PTR)this);
  return TRUE;
}

void CPropDcmFileHeaderAll::OnDblClickList(NMHDR* hdr, LRESULT* result) {
  *result = 0;
  auto* act = reinterpret_cast<NMITEMACTIVATE*>(hdr);
  m_row = act->iItem;
  m_column = act->iSubItem;
  // The row is -1 for a click beside the items, and only the value column can be edited.
  if (m_row < 0 || m_column != 3) return;
  // The tag is rebuilt from the shown text because sorting may have moved the row away from its
  // place at insertion. "0010" and "1040" give 0x10400010. Copying the characters to a narrow
  // string is enough, as they are hex digits.
  std::u16string g = m_list.GetItemText(m_row, 0).str(), e = m_list.GetItemText(m_row, 1).str();
  auto group = (unsigned)std::strtoul(std::string(g.begin(), g.end()).c_str(), nullptr, 16);
  auto element = (unsigned)std::strtoul(std::string(e.begin(), e.end()).c_str(), nullptr, 16);
  m_tag = (DWORD)(element << 16 | group);
  if (!IsEditable(m_tag)) return;
  RECT cell{};
  if (!m_list.GetSubItemRect(m_row, m_column, LVIR_BOUNDS, &cell)) return;
  RECT list{};
  ::GetWindowRect(m_list.m_hWnd, &list);
  // The cell is measured from the list's corner, but the edit box is placed relative to the page.
  // With the list at 10, 20 on the page, a cell at 200, 30 puts the edit box at 210, 50.
  POINT origin{list.left, list.top};
  ::ScreenToClient(m_hWnd, &origin);
  ::MoveWindow(m_edit.m_hWnd, origin.x + cell.left, origin.y + cell.top, cell.right - cell.left,
               cell.bottom - cell.top, TRUE);
  CString text = m_list.GetItemText(m_row, m_column);
  m_edit.SetWindowText(text);
  m_edit.ShowWindow(SW_SHOW);
  ::SetFocus(m_edit.m_hWnd);
  // Puts the caret behind the last character with nothing selected.
  m_edit.SendMessage(EM_SETSEL, (WPARAM)text.GetLength(), (LPARAM)text.GetLength());
}

void CPropDcmFileHeaderAll::OnKillFocusEdit() {
  // A hidden edit box has no text waiting to be stored, and m_tag and m_row may be stale.
  if (!::IsWindowVisible(m_edit.m_hWnd)) return;
  CString text = m_edit.GetWindowText();
  auto it = m_table.find(m_tag);
  // The table and the list row get the same text, so the two stay in step. A tag missing from the
  // table is not added.
  if (it != m_table.end()) it->second.second = text;
  if (m_row >= 0) m_list.SetItemText(m_row, m_column, text);
  m_edit.ShowWindow(SW_HIDE);
}

CFileHeaderSheet::CFileHeaderSheet(DicomTable& table)
    : CPropertySheet(GetUserDefaultUILanguage() == 2052 ? u"DICOM信息头" : u"Dcm File Header"), m_page(table) {
  // The page is a member, so it lives as long as the sheet that refers to it.
  AddPage(&m_page);
}

}  // namespace VelkMedicalImageDemo

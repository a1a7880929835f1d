// Dialogs from module templates with every control kind, driven headless as
// a user would: layout in dialog units, the notifications each action
// sends, focus and tab order, modal loops, timers, and input beyond the
// controls' limits.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commctrl.h"
#include "gdiplus.h"
#include "testing.h"
#include "velk_resources.h"
#include "velk_ui_driver.h"
#include "windows.h"

namespace ui = velk::uitest;

namespace {

// A resource table describes three dialogs; the tests create them, act on their controls through
// the ui driver and compare what RecordingProc heard with an expected list. Reports go to
// g_events, while focus changes of edits, combo boxes and list boxes go to g_focus_events. Both
// are globals, so they are cleared after setup and before an action whose reports are checked.
// DialogTest builds a fresh IDD_ALL window for each test, and its action table does so for each
// row. The modal test uses ModalProc, which keeps its state behind DWLP_USER, and timers are fired
// by hand so that nothing waits for the clock.
enum : int {
  IDD_ALL = 200,
  IDD_SMALL = 201,
  IDD_NET = 202,
  IDC_ADDRESS = 150,
  IDC_TABS = 151,
  IDC_FILES = 152,
  IDC_LABEL = 100,
  IDC_CHECK,
  // The three radio ids must stay consecutive: CheckRadioButton takes the first and last id, 102
  // and 104 here, and clears the buttons in between.
  IDC_ONE,
  IDC_TWO,
  IDC_THREE,
  IDC_BOX,
  IDC_DIGITS,
  IDC_SECRET,
  IDC_FIXED,
  IDC_NOTES,
  IDC_LIST_COMBO,
  IDC_EDIT_COMBO,
  IDC_LIST,
  IDC_SCROLL,
  IDC_SLIDER,
  IDC_PROGRESS,
  IDC_DISABLED,
  IDC_HIDDEN,
};

// Positions and sizes are in dialog units. The order of the items is the tab order, so moving one
// or adding a tab stop changes the walk that TabWalksTheTabStopsAndFocusIsReported expects.
// WS_GROUP on One opens the radio group and WS_GROUP on the digits edit closes it, leaving One,
// Two and Three together. The last field of the Hidden button names a style to take away,
// WS_VISIBLE, which the other controls have without asking for it.
const velk::res::Table kResources = {
    .dialogs =
        {
            {IDD_ALL,
             LANG_NEUTRAL,
             {10, 10, 300, 200},
             DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
             0,
             u"Every Control",
             8,
             u"MS Shell Dlg",
             {
                 {u"Static", u"Label:", IDC_LABEL, 7, 7, 40, 8, SS_LEFT},
                 {u"Button", u"Enable", IDC_CHECK, 50, 7, 60, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
                 {u"Button", u"Options", IDC_BOX, 7, 20, 110, 50, BS_GROUPBOX | WS_GROUP},
                 {u"Button", u"One", IDC_ONE, 14, 30, 40, 10, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
                 {u"Button", u"Two", IDC_TWO, 14, 42, 40, 10, BS_AUTORADIOBUTTON},
                 {u"Button", u"Three", IDC_THREE, 14, 54, 40, 10, BS_AUTORADIOBUTTON},
                 {u"Edit", u"", IDC_DIGITS, 125, 7, 60, 12, ES_NUMBER | WS_TABSTOP | WS_GROUP, WS_EX_CLIENTEDGE},
                 {u"Edit", u"", IDC_SECRET, 125, 22, 60, 12, ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP,
                  WS_EX_CLIENTEDGE},
                 {u"Edit", u"fixed", IDC_FIXED, 125, 37, 60, 12, ES_READONLY | WS_TABSTOP, WS_EX_CLIENTEDGE},
                 {u"Edit", u"", IDC_NOTES, 190, 7, 100, 40, ES_MULTILINE | ES_WANTRETURN | WS_TABSTOP,
                  WS_EX_CLIENTEDGE},
                 {u"ComboBox", u"", IDC_LIST_COMBO, 125, 55, 80, 60, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
                 {u"ComboBox", u"", IDC_EDIT_COMBO, 210, 55, 80, 60, CBS_DROPDOWN | CBS_SORT | WS_TABSTOP},
                 {u"ListBox", u"", IDC_LIST, 7, 80, 80, 60, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP},
                 {u"ScrollBar", u"", IDC_SCROLL, 95, 80, 100, 10, SBS_HORZ},
                 {u"msctls_trackbar32", u"", IDC_SLIDER, 95, 95, 150, 20, TBS_AUTOTICKS | WS_TABSTOP},
                 {u"msctls_progress32", u"", IDC_PROGRESS, 95, 120, 150, 10, 0},
                 {u"Button", u"Disabled", IDC_DISABLED, 95, 135, 50, 14, BS_PUSHBUTTON | WS_DISABLED | WS_TABSTOP},
                 {u"Button", u"Hidden", IDC_HIDDEN, 150, 135, 50, 14, BS_PUSHBUTTON | WS_TABSTOP, 0, WS_VISIBLE},
                 {u"Button", u"OK", IDOK, 185, 180, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                 {u"Button", u"Cancel", IDCANCEL, 243, 180, 50, 14, BS_PUSHBUTTON | WS_TABSTOP},
             }},
            {IDD_SMALL,
             LANG_NEUTRAL,
             {0, 0, 100, 40},
             DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION,
             0,
             u"Small",
             8,
             u"MS Shell Dlg",
             {
                 {u"Button", u"OK", IDOK, 25, 20, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
             }},
            {IDD_NET,
             LANG_NEUTRAL,
             {0, 0, 200, 180},
             DS_SETFONT | WS_POPUP,
             0,
             u"Net",
             8,
             u"MS Shell Dlg",
             {
                 {u"SysIPAddress32", u"", IDC_ADDRESS, 7, 7, 100, 12, WS_TABSTOP},
                 {u"SysTabControl32", u"", IDC_TABS, 7, 25, 180, 60, WS_TABSTOP},
                 {u"Button", u"OK", IDOK, 140, 7, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                 {u"SysListView32", u"", IDC_FILES, 7, 90, 180, 80,
                  LVS_REPORT | LVS_SINGLESEL | LVS_EDITLABELS | LVS_SHOWSELALWAYS | WS_TABSTOP, WS_EX_CLIENTEDGE},
             }},
        },
};
// The tests look templates up by VelkThisModule() and id; an id that is not in the table, such as
// 999, makes creation fail.
VELK_MODULE_RESOURCES(kResources);

// What the dialog procedure heard: WM_COMMAND, WM_NOTIFY and scroll reports.
struct Event {
  UINT msg;
  int id;
  // HIWORD(wParam) for WM_COMMAND, the NMHDR code as an int for WM_NOTIFY, and the scroll request
  // for WM_HSCROLL.
  int code;
  // The scroll position for WM_HSCROLL and the row for the list view's notifications, otherwise 0.
  // It takes part in the comparison, so a right code with a wrong position still fails.
  int pos = 0;
  bool operator==(const Event&) const = default;
};

// Lets a failed comparison print readable events: a click on the check box shows as {msg 0x111 id
// 101 code 0 pos 0}. The stream is put back to decimal after msg, or the ids would come out in
// hex.
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{msg 0x" << std::hex << e.msg << std::dec << " id " << e.id << " code " << e.code << " pos " << e.pos
            << "}";
}

Event C(int id, int code) { return Event{WM_COMMAND, id, code}; }
// Notification codes are unsigned and many wrap around from zero, such as NM_CLICK; the cast makes
// them small negative ints. RecordingProc builds its events with the same helper, so both sides of
// a comparison are cast alike.
Event N(int id, UINT code) { return Event{WM_NOTIFY, id, (int)code}; }
Event H(int id, int code, int pos = 0) { return Event{WM_HSCROLL, id, code, pos}; }
// A list view notification with its row in pos, matching what RecordingProc fills in for
// IDC_FILES.
Event L(UINT code, int item) { return Event{WM_NOTIFY, IDC_FILES, (int)code, item}; }

std::vector<Event> g_events;
// The text of the last finished label edit, or "<cancelled>" when the list view reported no text.
std::u16string g_label;
std::vector<Event> g_focus_events;

// Focus reports go aside: each action's table leaves them out.
bool is_focus_report(int id, int code) {
  // The codes must be judged by control, since their numbers overlap between classes: 5 is
  // LBN_KILLFOCUS from a list box but CBN_EDITCHANGE from a combo box.
  switch (id) {
    case IDC_DIGITS:
    case IDC_SECRET:
    case IDC_FIXED:
    case IDC_NOTES: return code == EN_SETFOCUS || code == EN_KILLFOCUS;
    case IDC_LIST_COMBO:
    case IDC_EDIT_COMBO: return code == CBN_SETFOCUS || code == CBN_KILLFOCUS;
    case IDC_LIST: return code == LBN_SETFOCUS || code == LBN_KILLFOCUS;
    default: return false;
  }
}

// Records each report and claims it as handled. It does not act on IDOK or IDCANCEL, so the dialog
// stays open after those clicks and the test can still inspect it.
INT_PTR CALLBACK RecordingProc(HWND, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: return TRUE;
    case WM_COMMAND: {
      Event e = C(LOWORD(wp), HIWORD(wp));
      (is_focus_report(e.id, e.code) ? g_focus_events : g_events).push_back(e);
      return TRUE;
    }
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<NMHDR*>(lp);
      Event e = N((int)nm->idFrom, nm->code);
      // List view reports carry their item.
      if (nm->idFrom == IDC_FILES) e.pos = reinterpret_cast<NMLISTVIEW*>(lp)->iItem;
      // The end of a label edit is also a question to the parent: may the new text stay?
      if (nm->idFrom == IDC_FILES && nm->code == LVN_ENDLABELEDITW) {
        auto* di = reinterpret_cast<NMLVDISPINFOW*>(lp);
        // pszText is null when the edit was given up, for example with Escape.
        g_label = di->item.pszText ? std::u16string(di->item.pszText) : u"<cancelled>";
        // A dialog procedure's return value only says that the message was handled; the real
        // answer travels in DWLP_MSGRESULT. Without this TRUE the list view would drop the new
        // label.
        SetWindowLongPtrW(GetParent(nm->hwndFrom), DWLP_MSGRESULT, TRUE);
      }
      g_events.push_back(e);
      return TRUE;
    }
    case WM_HSCROLL:
      // For scroll messages lParam is the control's window, not an id, so the id is looked up from
      // it. The high word is the position, which only the thumb requests fill in.
      g_events.push_back(H(GetDlgCtrlID((HWND)lp), LOWORD(wp), HIWORD(wp)));
      return TRUE;
    default: return FALSE;
  }
}

// Shows a filled IDD_ALL dialog with empty event lists. The dialog is modeless, so the test body
// runs beside it and no message loop is needed.
class DialogTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    velktest::RootTest::SetUp();
    dlg_ = CreateDialogParamW(VelkThisModule(), MAKEINTRESOURCEW(IDD_ALL), nullptr, RecordingProc, 0);
    ASSERT_NE(dlg_, nullptr);
    ShowWindow(dlg_, SW_SHOW);
    // This combo box keeps the order of adding: Alpha is 0, Beta 1 and Gamma 2. The next one has
    // CBS_SORT and ends up as apple, fig, pear. Neither gets a selection.
    for (const char16_t* s : {u"Alpha", u"Beta", u"Gamma"}) SendMessageW(Item(IDC_LIST_COMBO), CB_ADDSTRING, 0, (LPARAM)s);
    for (const char16_t* s : {u"pear", u"apple", u"fig"}) SendMessageW(Item(IDC_EDIT_COMBO), CB_ADDSTRING, 0, (LPARAM)s);
    // Twenty-six items from "aaa" to "zzz", more than the list box can show at once, so that
    // picking a late one has to scroll.
    for (char16_t c = u'a'; c <= u'z'; ++c) {
      std::u16string s(3, c);
      SendMessageW(Item(IDC_LIST), LB_ADDSTRING, 0, (LPARAM)s.c_str());
    }
    SendMessageW(Item(IDC_SCROLL), SBM_SETRANGE, 0, 100);
    // Cleared last, because creating, showing and filling the dialog may already have sent
    // reports.
    g_events.clear();
    g_focus_events.clear();
  }
  void TearDown() override {
    // The window may be gone already, or was never created if SetUp failed.
    if (IsWindow(dlg_)) DestroyWindow(dlg_);
    velktest::RootTest::TearDown();
  }
  HWND Item(int id) const { return GetDlgItem(dlg_, id); }

  HWND dlg_ = nullptr;
};

TEST_F(DialogTest, ControlsSitWhereTheTemplatePutsThem) {
  // Dialog units through the font's base units: 8 points of DejaVu Sans.
  RECT unit{0, 0, 4, 8};
  // Four by eight dialog units make one base unit, so the mapped right and bottom are the font's
  // average character width and height in pixels. The bounds leave room for small differences in
  // font metrics.
  ASSERT_TRUE(MapDialogRect(dlg_, &unit));
  EXPECT_GE(unit.right, 5);
  EXPECT_LE(unit.right, 8);
  EXPECT_GE(unit.bottom, 11);
  EXPECT_LE(unit.bottom, 16);
  // The template's size is that of the client area; caption and frame come on top.
  RECT client, want{0, 0, 300, 200};
  GetClientRect(dlg_, &client);
  MapDialogRect(dlg_, &want);
  EXPECT_EQ(client.right, want.right);
  EXPECT_EQ(client.bottom, want.bottom);
  EXPECT_EQ(ui::Text(dlg_), u"Every Control");

  const velk::res::Dialog* t = VelkFindDialogTemplate(VelkThisModule(), MAKEINTRESOURCEW(IDD_ALL));
  ASSERT_NE(t, nullptr);
  for (const velk::res::Item& it : t->items) {
    SCOPED_TRACE(it.id);
    HWND h = Item(it.id);
    ASSERT_NE(h, nullptr);
    // The edges are mapped, not the width and height, because rounding x and cx apart could end a
    // pixel away from the rounded edge. With a base width of 6, 40 units become 60 pixels.
    RECT r{it.x, it.y, it.x + it.cx, it.y + it.cy};
    MapDialogRect(dlg_, &r);
    RECT got = ui::Rect(h);
    EXPECT_EQ(got.left, r.left);
    EXPECT_EQ(got.top, r.top);
    EXPECT_EQ(got.right, r.right);
    // A combo box is its selection field; the template's height is the
    // open list's.
    if (ui::ClassOf(h) == u"ComboBox")
      EXPECT_EQ(got.bottom - got.top, SendMessageW(h, CB_GETITEMHEIGHT, (WPARAM)-1, 0));
    else
      EXPECT_EQ(got.bottom, r.bottom);
    // SetUp adds items but selects none, so even the combo boxes still have the template's empty
    // text.
    EXPECT_EQ(ui::Text(h), it.text);
  }
  EXPECT_FALSE(ui::Visible(Item(IDC_HIDDEN)));
  EXPECT_FALSE(ui::Enabled(Item(IDC_DISABLED)));
}

TEST_F(DialogTest, TheTreeRendersIntoAPng) {
  std::string path = root_.path() + "/dialog.png";
  ASSERT_TRUE(VelkUiRenderPng(dlg_, std::u16string(path.begin(), path.end()).c_str()));
  std::string png = velktest::read_file(path);
  // The signature takes 8 bytes, the first chunk's length and type 8 more, and width and height 4
  // each: 24 in all. Stopping here on a shorter file keeps the reads below in range.
  ASSERT_GT(png.size(), 24u);
  // Byte 0 of the signature is not ASCII, so the name is looked for from byte 1.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // PNG stores numbers with the high byte first. The step through uint8_t keeps a byte of 0x80 or
  // more from being sign-extended where char is signed: 00 00 01 C2 gives 450.
  auto be32 = [&](size_t at) {
    return (uint32_t)(uint8_t)png[at] << 24 | (uint32_t)(uint8_t)png[at + 1] << 16 | (uint32_t)(uint8_t)png[at + 2] << 8 |
           (uint32_t)(uint8_t)png[at + 3];
  };
  RECT rc;
  GetClientRect(dlg_, &rc);
  EXPECT_EQ(be32(16), (uint32_t)rc.right);
  EXPECT_EQ(be32(20), (uint32_t)rc.bottom);
  // The same picture twice: painting is deterministic.
  ASSERT_TRUE(VelkUiRenderPng(dlg_, std::u16string(path.begin(), path.end()).c_str()));
  EXPECT_EQ(velktest::read_file(path), png);
  // A null window is refused with FALSE.
  EXPECT_FALSE(VelkUiRenderPng(nullptr, u"x.png"));
}

// The rendered picture of a dialog, read back through GDI+.
class Picture {
 public:
  // Takes the picture at once; later changes to the dialog do not show in it, so each state to be
  // checked needs a new Picture.
  Picture(HWND dlg, const std::string& path) : path_(path.begin(), path.end()) {
    EXPECT_TRUE(VelkUiRenderPng(dlg, path_.c_str()));
    bitmap_ = std::make_unique<Gdiplus::Bitmap>(path_.c_str());
  }
  uint32_t At(POINT at) const {
    Gdiplus::Color c;
    EXPECT_EQ(bitmap_->GetPixel(at.x, at.y, &c), Gdiplus::Ok);
    // Drops the alpha byte, so 0xFF0078D7 compares equal to 0x0078D7.
    return c.GetValue() & 0xFFFFFFu;
  }
  // Counts the pixels of exactly this colour; as usual for a RECT, the right column and bottom row
  // are left out.
  int Count(const RECT& r, uint32_t rgb) const {
    int n = 0;
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) n += At(POINT{x, y}) == rgb;
    return n;
  }

 private:
  std::u16string path_;
  std::unique_ptr<Gdiplus::Bitmap> bitmap_;
};

// The open list of a combo box shows in the picture below the field: a
// black frame, the items, the one under the keyboard highlighted; closed,
// the dialog shows through again.
TEST_F(DialogTest, TheOpenComboListIsInThePicture) {
  HWND combo = Item(IDC_LIST_COMBO);
  std::string path = root_.path() + "/combo.png";
  // Renders afresh on each call. The temporary Picture is gone before the next call writes the
  // same file.
  auto pixel = [&](POINT at) { return Picture(dlg_, path).At(at); };
  RECT field = ui::Rect(combo);  // in the dialog's client area
  int item = (int)SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0);
  ASSERT_GT(item, 0);
  POINT frame{field.left, field.bottom + 1}, row0{field.left + 2, field.bottom + 1 + item / 2},
      row1{field.left + 2, field.bottom + 1 + item + item / 2}, bottom{field.left + 2, field.bottom + 1 + 3 * item};
  // What the dialog shows there while the list is closed, kept to prove at the end that the list
  // is no longer painted.
  uint32_t closed_row1 = pixel(row1);
  EXPECT_NE(closed_row1, 0x0078D7u);

  ASSERT_TRUE(ui::Click(combo));
  ASSERT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  // Nothing is selected yet, so the first Down reaches Alpha and the second Beta.
  ASSERT_TRUE(ui::Key(VK_DOWN));
  ASSERT_TRUE(ui::Key(VK_DOWN));  // Beta under the keyboard
  EXPECT_EQ(pixel(POINT{frame.x, frame.y - 1}), 0x000000u);  // the frame's top line
  EXPECT_EQ(pixel(frame), 0x000000u);                          // its left line
  EXPECT_EQ(pixel(row0), 0xFFFFFFu);                           // Alpha
  EXPECT_EQ(pixel(row1), 0x0078D7u);                           // Beta
  EXPECT_EQ(pixel(bottom), 0x000000u);                         // the bottom line under Gamma
  // A click on Gamma in the picture picks Gamma.
  EXPECT_TRUE(ui::Pick(combo, 2));
  EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  // The same pixel as before opening: the closed list leaves nothing behind.
  EXPECT_EQ(pixel(row1), closed_row1);
}

// Shift with the arrows, Home and End moves one end of an edit's selection;
// the focused edit draws its selection highlighted and its caret.
TEST_F(DialogTest, ShiftArrowsSelectAndTheEditDrawsItsCaret) {
  HWND edit = Item(IDC_DIGITS);
  // EM_GETSEL gives the lower end first, whichever end the caret is on.
  auto sel = [&] {
    DWORD s = 0, e = 0;
    SendMessageW(edit, EM_GETSEL, (WPARAM)&s, (LPARAM)&e);
    return std::make_pair((int)s, (int)e);
  };
  std::string path = root_.path() + "/edit.png";
  RECT r = ui::Rect(edit);
  // One pixel wide, where the caret of an empty edit stands. The two pixels cut off above and
  // below keep the border out of the count.
  RECT caret_column{r.left + 3, r.top + 2, r.left + 4, r.bottom - 2};
  RECT inside{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
  EXPECT_EQ(Picture(dlg_, path).Count(caret_column, 0x000000u), 0);  // not focused
  ASSERT_TRUE(ui::Click(edit));
  EXPECT_GT(Picture(dlg_, path).Count(caret_column, 0x000000u), 0);  // the caret of an empty edit

  ASSERT_TRUE(ui::Type(edit, u"12345"));
  struct Step {
    WPARAM vk;
    bool shift;
    std::pair<int, int> sel;
  };
  // The steps build on each other, starting with the caret after "12345". While Shift is held the
  // anchor stays at 5 and the caret moves to 4, 3, 0, 1 and back to 5, which empties the
  // selection. Right without Shift drops the selection (4, 5) to its right end, and Home without
  // Shift sets a new anchor at 0 for the last two steps.
  for (const Step& st : std::vector<Step>{{VK_LEFT, true, {4, 5}},
                                          {VK_LEFT, true, {3, 5}},
                                          {VK_HOME, true, {0, 5}},
                                          {VK_RIGHT, true, {1, 5}},
                                          {VK_END, true, {5, 5}},
                                          {VK_LEFT, true, {4, 5}},
                                          {VK_RIGHT, false, {5, 5}},
                                          {VK_HOME, false, {0, 0}},
                                          {VK_RIGHT, true, {0, 1}},
                                          {VK_END, true, {0, 5}}}) {
    SCOPED_TRACE(st.vk);
    EXPECT_TRUE(ui::Key(st.vk, st.shift));
    EXPECT_EQ(sel(), st.sel);
  }
  EXPECT_GT(Picture(dlg_, path).Count(inside, 0x0078D7u), 0);
  // The last step left (0, 5) with the caret at 5, so this moves the caret to 4.
  ASSERT_TRUE(ui::Key(VK_LEFT, true));
  ASSERT_TRUE(ui::Type(edit, u"9"));  // the selection (0, 4) gives way
  // The 9 replaced "1234", and the 5 outside the selection stayed.
  EXPECT_EQ(ui::Text(edit), u"95");
  EXPECT_EQ(Picture(dlg_, path).Count(inside, 0x0078D7u), 0);
  // Selects the 9 again, so there is a selection that the unfocused edit must not draw.
  ASSERT_TRUE(ui::Key(VK_LEFT, true));
  ASSERT_TRUE(ui::Click(Item(IDC_LIST)));  // unfocused: no selection or caret drawn
  EXPECT_EQ(Picture(dlg_, path).Count(inside, 0x0078D7u), 0);
}

struct ActionCase {
  const char* name;
  // Performs the action and returns whether it went as the row expects; rows for refused input
  // negate the driver's answer.
  std::function<bool(HWND dlg)> act;
  // The complete list of reports in order, so an extra report fails as much as a missing one.
  std::vector<Event> expect;
  // Looks at the state left behind; null when the events say enough.
  std::function<void(HWND dlg)> check;
};

HWND I(HWND dlg, int id) { return GetDlgItem(dlg, id); }

TEST_F(DialogTest, EachActionSendsWhatWindowsSends) {
  // The table is built once, but each row runs on a new window, so the functions take the dialog
  // as an argument instead of capturing dlg_.
  const ActionCase cases[] = {
      {"click a check box", [](HWND d) { return ui::Click(I(d, IDC_CHECK)); }, {C(IDC_CHECK, BN_CLICKED)},
       [](HWND d) { EXPECT_EQ(ui::Check(I(d, IDC_CHECK)), BST_CHECKED); }},
      {"space on a focused check box",
       [](HWND d) {
         SetFocus(I(d, IDC_CHECK));
         return ui::Key(VK_SPACE);
       },
       {C(IDC_CHECK, BN_CLICKED)}, [](HWND d) { EXPECT_EQ(ui::Check(I(d, IDC_CHECK)), BST_CHECKED); }},
      {"an auto radio button clears its group",
       [](HWND d) { return ui::Click(I(d, IDC_ONE)) && ui::Click(I(d, IDC_THREE)); },
       {C(IDC_ONE, BN_CLICKED), C(IDC_THREE, BN_CLICKED)},
       [](HWND d) {
         // An auto radio button clears the others of its group by itself; the program does
         // nothing.
         EXPECT_EQ(ui::Check(I(d, IDC_ONE)), BST_UNCHECKED);
         EXPECT_EQ(ui::Check(I(d, IDC_THREE)), BST_CHECKED);
         // The tab stop moves with the check mark, so Tab enters the group at the chosen button.
         EXPECT_TRUE(GetWindowLongW(I(d, IDC_THREE), GWL_STYLE) & WS_TABSTOP);
         EXPECT_FALSE(GetWindowLongW(I(d, IDC_ONE), GWL_STYLE) & WS_TABSTOP);
       }},
      {"an arrow key moves through the radio group and chooses",
       [](HWND d) {
         SetFocus(I(d, IDC_ONE));
         return ui::Key(VK_DOWN);
       },
       {C(IDC_TWO, BN_CLICKED)},
       [](HWND d) {
         // The arrow moves the focus and the check mark together, with a single BN_CLICKED.
         EXPECT_EQ(GetFocus(), I(d, IDC_TWO));
         EXPECT_EQ(ui::Check(I(d, IDC_TWO)), BST_CHECKED);
       }},
      {"typing into a digits-only edit", [](HWND d) { return ui::Type(I(d, IDC_DIGITS), u"1a2"); },
       {C(IDC_DIGITS, EN_UPDATE), C(IDC_DIGITS, EN_CHANGE), C(IDC_DIGITS, EN_UPDATE), C(IDC_DIGITS, EN_CHANGE)},
       [](HWND d) { EXPECT_EQ(ui::Text(I(d, IDC_DIGITS)), u"12"); }},
      {"SetWindowTextW on an edit",
       [](HWND d) { return SetWindowTextW(I(d, IDC_DIGITS), u"42") != FALSE; },
       {C(IDC_DIGITS, EN_UPDATE), C(IDC_DIGITS, EN_CHANGE)}, nullptr},
      {"SetWindowTextW on a multi-line edit", [](HWND d) { return SetWindowTextW(I(d, IDC_NOTES), u"a") != FALSE; },
       {}, nullptr},
      {"Enter in a multi-line edit that wants it",
       [](HWND d) { return ui::Type(I(d, IDC_NOTES), u"a") && ui::Key(VK_RETURN) && ui::Type(I(d, IDC_NOTES), u"\r"); },
       {C(IDC_NOTES, EN_UPDATE), C(IDC_NOTES, EN_CHANGE), C(IDC_NOTES, EN_UPDATE), C(IDC_NOTES, EN_CHANGE)},
       [](HWND d) {
         // There is one line break, and the Enter key and the typed "\r" together make it, hence
         // two pairs of update and change: for the "a" and for the break. ES_WANTRETURN keeps
         // Enter from the default button, so no IDOK click is reported.
         EXPECT_EQ(ui::Text(I(d, IDC_NOTES)), u"a\r\n");
         EXPECT_EQ(SendMessageW(I(d, IDC_NOTES), EM_GETLINECOUNT, 0, 0), 2);
       }},
      {"typing into a read-only edit", [](HWND d) { return ui::Type(I(d, IDC_FIXED), u"xy"); }, {},
       [](HWND d) { EXPECT_EQ(ui::Text(I(d, IDC_FIXED)), u"fixed"); }},
      {"a password edit keeps the text", [](HWND d) { return ui::Type(I(d, IDC_SECRET), u"pw"); },
       {C(IDC_SECRET, EN_UPDATE), C(IDC_SECRET, EN_CHANGE), C(IDC_SECRET, EN_UPDATE), C(IDC_SECRET, EN_CHANGE)},
       [](HWND d) {
         // The mask character changes only what is drawn; reading the text gives what was typed.
         EXPECT_EQ(ui::Text(I(d, IDC_SECRET)), u"pw");
         EXPECT_EQ(SendMessageW(I(d, IDC_SECRET), EM_GETPASSWORDCHAR, 0, 0), u'*');
       }},
      {"CB_SETCURSEL", [](HWND d) { return SendMessageW(I(d, IDC_LIST_COMBO), CB_SETCURSEL, 1, 0) == 1; }, {},
       [](HWND d) { EXPECT_EQ(ui::Text(I(d, IDC_LIST_COMBO)), u"Beta"); }},
      {"picking from a drop-down list", [](HWND d) { return ui::Pick(I(d, IDC_LIST_COMBO), 2); },
       {C(IDC_LIST_COMBO, CBN_DROPDOWN), C(IDC_LIST_COMBO, CBN_SELCHANGE), C(IDC_LIST_COMBO, CBN_SELENDOK),
        C(IDC_LIST_COMBO, CBN_CLOSEUP)},
       [](HWND d) {
         EXPECT_EQ(ui::Text(I(d, IDC_LIST_COMBO)), u"Gamma");
         // An open list holds the mouse capture. If it were kept after the pick, later clicks
         // would still go to the combo box.
         EXPECT_EQ(GetCapture(), nullptr);
       }},
      {"an open list closed by a click elsewhere",
       [](HWND d) { return ui::Click(I(d, IDC_LIST_COMBO)) && !ui::Click(I(d, IDC_CHECK)); },
       {C(IDC_LIST_COMBO, CBN_DROPDOWN), C(IDC_LIST_COMBO, CBN_SELENDCANCEL), C(IDC_LIST_COMBO, CBN_CLOSEUP)},
       [](HWND d) {
         EXPECT_EQ(ui::Selection(I(d, IDC_LIST_COMBO)), -1);
         // The click only closed the list and did not reach the check box, which is why the action
         // expects Click to return false.
         EXPECT_EQ(ui::Check(I(d, IDC_CHECK)), BST_UNCHECKED);
       }},
      {"an arrow key on a closed drop-down list",
       [](HWND d) {
         // With the list closed and nothing selected, Down goes from -1 to item 0 and sends
         // CBN_SELCHANGE without any drop-down or close-up.
         SetFocus(I(d, IDC_LIST_COMBO));
         return ui::Key(VK_DOWN);
       },
       {C(IDC_LIST_COMBO, CBN_SELCHANGE)}, [](HWND d) { EXPECT_EQ(ui::Selection(I(d, IDC_LIST_COMBO)), 0); }},
      {"typing into a drop-down combo", [](HWND d) { return ui::Type(I(d, IDC_EDIT_COMBO), u"ki"); },
       {C(IDC_EDIT_COMBO, CBN_EDITUPDATE), C(IDC_EDIT_COMBO, CBN_EDITCHANGE), C(IDC_EDIT_COMBO, CBN_EDITUPDATE),
        C(IDC_EDIT_COMBO, CBN_EDITCHANGE)},
       [](HWND d) {
         EXPECT_EQ(ui::Text(I(d, IDC_EDIT_COMBO)), u"ki");
         // Typing changes only the edit field: the text is not added to the items, and they keep
         // their sorted order.
         EXPECT_EQ(ui::Items(I(d, IDC_EDIT_COMBO)), (std::vector<std::u16string>{u"apple", u"fig", u"pear"}));
       }},
      {"picking a list box item", [](HWND d) { return ui::Pick(I(d, IDC_LIST), 3); }, {C(IDC_LIST, LBN_SELCHANGE)},
       [](HWND d) { EXPECT_EQ(ui::Selection(I(d, IDC_LIST)), 3); }},
      {"picking a list box item below the fold", [](HWND d) { return ui::Pick(I(d, IDC_LIST), 24); },
       {C(IDC_LIST, LBN_SELCHANGE)},
       [](HWND d) {
         EXPECT_EQ(ui::Selection(I(d, IDC_LIST)), 24);
         // Item 24 does not fit below item 0, so the list must have scrolled to make it clickable.
         EXPECT_GT(SendMessageW(I(d, IDC_LIST), LB_GETTOPINDEX, 0, 0), 0);
       }},
      {"double-clicking a list box item", [](HWND d) { return ui::DoubleClick(I(d, IDC_LIST), POINT{5, 3}); },
       {C(IDC_LIST, LBN_SELCHANGE), C(IDC_LIST, LBN_DBLCLK)}, nullptr},
      {"LB_SETCURSEL", [](HWND d) { return SendMessageW(I(d, IDC_LIST), LB_SETCURSEL, 5, 0) == 5; }, {}, nullptr},
      {"dragging the trackbar", [](HWND d) { return ui::DragTrackbar(I(d, IDC_SLIDER), 75, 1); },
       {H(IDC_SLIDER, TB_THUMBTRACK, 75), H(IDC_SLIDER, TB_THUMBPOSITION, 75), H(IDC_SLIDER, TB_ENDTRACK),
        N(IDC_SLIDER, NM_RELEASEDCAPTURE)},
       [](HWND d) { EXPECT_EQ(ui::Position(I(d, IDC_SLIDER)), 75); }},
      {"a click on the trackbar's channel pages",
       [](HWND d) {
         RECT c;
         SendMessageW(I(d, IDC_SLIDER), TBM_GETCHANNELRECT, 0, (LPARAM)&c);
         // Close to the right end of the channel and so past the thumb at 0. One page is a fifth
         // of the range by default, 20 out of 100.
         return ui::Click(I(d, IDC_SLIDER), POINT{c.right - 2, (c.top + c.bottom) / 2});
       },
       {H(IDC_SLIDER, TB_PAGEDOWN), H(IDC_SLIDER, TB_ENDTRACK), N(IDC_SLIDER, NM_RELEASEDCAPTURE)},
       [](HWND d) { EXPECT_EQ(ui::Position(I(d, IDC_SLIDER)), 20); }},
      {"arrow keys on the trackbar",
       [](HWND d) {
         SetFocus(I(d, IDC_SLIDER));
         // Right goes from 0 to 1 and End to 100. Each key ends with its own TB_ENDTRACK; no mouse
         // was captured, so NM_RELEASEDCAPTURE does not follow.
         return ui::Key(VK_RIGHT) && ui::Key(VK_END);
       },
       {H(IDC_SLIDER, TB_LINEDOWN), H(IDC_SLIDER, TB_ENDTRACK), H(IDC_SLIDER, TB_BOTTOM), H(IDC_SLIDER, TB_ENDTRACK)},
       [](HWND d) { EXPECT_EQ(ui::Position(I(d, IDC_SLIDER)), 100); }},
      {"the trackbar's position set by the program",
       [](HWND d) { return SendMessageW(I(d, IDC_SLIDER), TBM_SETPOS, TRUE, 30) == 0; }, {},
       [](HWND d) { EXPECT_EQ(ui::Position(I(d, IDC_SLIDER)), 30); }},
      {"the scroll bar's arrow reports and stays",
       [](HWND d) { return ui::Click(I(d, IDC_SCROLL), POINT{2, 2}); },
       {H(IDC_SCROLL, SB_LINELEFT), H(IDC_SCROLL, SB_ENDSCROLL)},
       [](HWND d) { EXPECT_EQ(ui::Position(I(d, IDC_SCROLL)), 0); }},
      {"a disabled button ignores the user", [](HWND d) { return !ui::Click(I(d, IDC_DISABLED)); }, {}, nullptr},
      {"a click where a disabled button is reaches nothing",
       [](HWND d) {
         RECT r = ui::Rect(I(d, IDC_DISABLED));
         // Sent to the dialog at the button's place: a null result means that no window took the
         // click, so it did not fall through to the dialog either.
         return VelkUiMouse(d, WM_LBUTTONDOWN, r.left + 3, r.top + 3, MK_LBUTTON) == nullptr;
       },
       {}, nullptr},
      {"a hidden button ignores the user", [](HWND d) { return !ui::Click(I(d, IDC_HIDDEN)); }, {}, nullptr},
      {"Enter presses the default button",
       [](HWND d) {
         // A single-line edit does not want Enter, so the key goes to the default button.
         SetFocus(I(d, IDC_DIGITS));
         return ui::Key(VK_RETURN);
       },
       {C(IDOK, BN_CLICKED)}, nullptr},
      {"Escape presses Cancel",
       [](HWND d) {
         // Escape becomes IDCANCEL whichever control has the focus.
         SetFocus(I(d, IDC_CHECK));
         return ui::Key(VK_ESCAPE);
       },
       {C(IDCANCEL, BN_CLICKED)}, nullptr},
      {"a push button pressed and released elsewhere does not click",
       [](HWND d) { return ui::Drag(I(d, IDOK), POINT{5, 5}, POINT{-40, -40}); }, {}, nullptr},
  };
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new dialog for each row keeps check marks, selections and focus from leaking into the next
    // one. The first pass discards the window the framework's own SetUp made, and the framework's
    // TearDown removes the last.
    TearDown();
    SetUp();
    EXPECT_TRUE(c.act(dlg_));
    EXPECT_EQ(g_events, c.expect);
    if (c.check) c.check(dlg_);
  }
}

TEST_F(DialogTest, TabWalksTheTabStopsAndFocusIsReported) {
  SetFocus(Item(IDC_CHECK));
  std::vector<int> order;
  // There are twelve stops, the radio group counting as one, so the thirteenth Tab shows the wrap
  // back to One.
  for (int i = 0; i < 13; ++i) {
    ASSERT_TRUE(ui::Key(VK_TAB));
    order.push_back(GetDlgCtrlID(GetFocus()));
  }
  // Disabled and hidden buttons, the scroll bar and progress bar (no tab
  // stops) are passed over; the walk wraps.
  EXPECT_EQ(order, (std::vector<int>{IDC_ONE, IDC_DIGITS, IDC_SECRET, IDC_FIXED, IDC_NOTES, IDC_LIST_COMBO,
                                     IDC_EDIT_COMBO, IDC_LIST, IDC_SLIDER, IDOK, IDCANCEL, IDC_CHECK, IDC_ONE}));
  ASSERT_TRUE(ui::Key(VK_TAB, true));
  EXPECT_EQ(GetFocus(), Item(IDC_CHECK));
  // Tab into an edit selects its text.
  SetWindowTextW(Item(IDC_DIGITS), u"123");
  SetFocus(Item(IDC_ONE));
  // Drops the reports of the walk above, so the comparison below sees just the two Tabs that
  // follow.
  g_focus_events.clear();
  ui::Key(VK_TAB);
  DWORD s = 0, e = 0;
  SendMessageW(Item(IDC_DIGITS), EM_GETSEL, (WPARAM)&s, (LPARAM)&e);
  // The whole text "123" is selected, from 0 to 3.
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(e, 3u);
  ui::Key(VK_TAB);
  EXPECT_EQ(g_focus_events, (std::vector<Event>{C(IDC_DIGITS, EN_SETFOCUS), C(IDC_DIGITS, EN_KILLFOCUS),
                                                C(IDC_SECRET, EN_SETFOCUS)}));
  // Disabling the focus window takes the focus away.
  EnableWindow(Item(IDC_SECRET), FALSE);
  // The focus goes to no window at all, not to the next control, so there is nothing for a key to
  // reach.
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_FALSE(ui::Key(VK_TAB));
}

TEST_F(DialogTest, DlgItemCalls) {
  EXPECT_TRUE(SetDlgItemInt(dlg_, IDC_DIGITS, 1234, FALSE));
  BOOL ok = FALSE;
  EXPECT_EQ(GetDlgItemInt(dlg_, IDC_DIGITS, &ok, FALSE), 1234u);
  EXPECT_TRUE(ok);
  SetDlgItemTextW(dlg_, IDC_NOTES, u"-17");
  // With TRUE the text is read as signed, but the return type is unsigned, so -17 comes back as
  // 0xFFFFFFEF and needs the cast.
  EXPECT_EQ((int)GetDlgItemInt(dlg_, IDC_NOTES, &ok, TRUE), -17);
  EXPECT_TRUE(ok);
  SetDlgItemTextW(dlg_, IDC_NOTES, u"12x");
  // A failed conversion returns 0, which is also a valid number; only the flag tells them apart.
  EXPECT_EQ(GetDlgItemInt(dlg_, IDC_NOTES, &ok, TRUE), 0u);
  EXPECT_FALSE(ok);
  WCHAR buf[4];
  SetDlgItemTextW(dlg_, IDC_NOTES, u"abcdef");
  // The buffer size counts the terminator and the result does not: four elements hold "abc" and
  // the zero.
  EXPECT_EQ(GetDlgItemTextW(dlg_, IDC_NOTES, buf, 4), 3u);
  EXPECT_EQ(std::u16string(buf), u"abc");
  EXPECT_TRUE(CheckRadioButton(dlg_, IDC_ONE, IDC_THREE, IDC_TWO));
  EXPECT_EQ(IsDlgButtonChecked(dlg_, IDC_TWO), (UINT)BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg_, IDC_ONE), (UINT)BST_UNCHECKED);
  CheckDlgButton(dlg_, IDC_CHECK, BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg_, IDC_CHECK), (UINT)BST_CHECKED);
  EXPECT_EQ(GetDlgItem(dlg_, 9999), nullptr);
  EXPECT_EQ(GetDlgCtrlID(Item(IDC_LIST)), IDC_LIST);
  // None of the program's calls above is a user action.
  EXPECT_TRUE(std::all_of(g_events.begin(), g_events.end(), [](const Event& e) {
    // Setting the text of the single-line edit does send update and change; the multi-line edit,
    // the radio buttons and the check box stay silent.
    return e.id == IDC_DIGITS && (e.code == EN_UPDATE || e.code == EN_CHANGE);
  }));
}

TEST_F(DialogTest, InputBeyondTheLimitsIsKeptWithinThem) {
  HWND digits = Item(IDC_DIGITS);
  SendMessageW(digits, EM_LIMITTEXT, 20, 0);
  std::u16string many(10000, u'7');
  ASSERT_TRUE(ui::Type(digits, many));
  EXPECT_EQ(ui::Text(digits).size(), 20u);
  int maxed = (int)std::count(g_events.begin(), g_events.end(), C(IDC_DIGITS, EN_MAXTEXT));
  // Each character beyond the limit is refused on its own with one EN_MAXTEXT: 9980 of 10000.
  EXPECT_EQ(maxed, 10000 - 20);
  EXPECT_EQ(std::count(g_events.begin(), g_events.end(), C(IDC_DIGITS, EN_CHANGE)), 20);
  // A replacement that only partly fits is cut.
  SendMessageW(digits, EM_SETSEL, 18, -1);
  // The selection from 18 to the end covers two characters. Removing them leaves 18 of at most 20,
  // so only "12" of the new text goes in.
  SendMessageW(digits, EM_REPLACESEL, TRUE, (LPARAM)u"12345");
  EXPECT_EQ(ui::Text(digits), std::u16string(18, u'7') + u"12");
  // The program's text is not limited.
  SetWindowTextW(digits, many.c_str());
  EXPECT_EQ(ui::Text(digits).size(), 10000u);

  HWND list = Item(IDC_LIST), combo = Item(IDC_EDIT_COMBO);
  std::u16string longest(100000, u'z');
  // The list box is not sorted, so these land behind the 26 letters: the empty string at 26, the
  // long one at 27 and the null pointer, which is accepted too, at 28.
  EXPECT_GE(SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)u""), 0);
  EXPECT_GE(SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)longest.c_str()), 0);
  EXPECT_GE(SendMessageW(list, LB_ADDSTRING, 0, 0), 0);
  EXPECT_EQ(SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)u""), 0);  // sorted first
  // The combo box is sorted, so the returned index is used to find the item again instead of
  // assuming the end.
  LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, (LPARAM)longest.c_str());
  EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXTLEN, (WPARAM)at, 0), (LRESULT)longest.size());
  EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXTLEN, 99, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(list, LB_GETTEXTLEN, (WPARAM)-5, 0), LB_ERR);
  EXPECT_EQ(SendMessageW(list, LB_INSERTSTRING, 5000, (LPARAM)u"x"), LB_ERR);
  EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 77, 0), CB_ERR);
  // A selection out of range is an error and also leaves nothing selected.
  EXPECT_EQ(ui::Selection(combo), -1);
  // Item 27 is the string of 100000 characters.
  EXPECT_TRUE(ui::Pick(list, 27));
  // Paints right away, so the extreme items have to get through drawing as well as storage.
  UpdateWindow(list);
  UpdateWindow(combo);

  HWND slider = Item(IDC_SLIDER);
  SendMessageW(slider, TBM_SETPOS, TRUE, 500);
  EXPECT_EQ(ui::Position(slider), 100);
  SendMessageW(slider, TBM_SETPOS, TRUE, -500);
  EXPECT_EQ(ui::Position(slider), 0);
  SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(10, 5));
  // A maximum of 5 below the minimum of 10 is raised to it, which leaves a range of one value.
  EXPECT_EQ(ui::Range(slider), std::make_pair(10, 10));
  // The drags below need the usual range back.
  SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
  g_events.clear();
  EXPECT_TRUE(ui::DragTrackbar(slider, 1000));
  EXPECT_EQ(ui::Position(slider), 100);
  EXPECT_TRUE(ui::DragTrackbar(slider, -1000));
  EXPECT_EQ(ui::Position(slider), 0);

  HWND bar = Item(IDC_SCROLL);
  SendMessageW(bar, SBM_SETPOS, 1000, TRUE);
  EXPECT_EQ(ui::Position(bar), 100);
  // The mask names only page and position, so the zeros given for the range are ignored and 0 to
  // 100 stays.
  SCROLLINFO si{sizeof si, SIF_PAGE | SIF_POS, 0, 0, 1000, -3, 0};
  SetScrollInfo(bar, SB_CTL, &si, TRUE);
  si.fMask = SIF_ALL;
  GetScrollInfo(bar, SB_CTL, &si);
  // A page is at most the whole range, 100 - 0 + 1 = 101. The highest position is then 100 - 101 +
  // 1 = 0, where the -3 ends up too.
  EXPECT_EQ(si.nPage, 101u);
  EXPECT_EQ(si.nPos, 0);
  // The pointer goes far beyond the bar while there is nothing left to scroll.
  EXPECT_TRUE(ui::Drag(bar, POINT{30, 3}, POINT{5000, 3}));
  HWND progress = Item(IDC_PROGRESS);
  SendMessageW(progress, PBM_SETPOS, 1000, 0);
  EXPECT_EQ(ui::Position(progress), 100);
  SendMessageW(progress, PBM_SETPOS, 95, 0);
  SendMessageW(progress, PBM_STEPIT, 0, 0);
  // The default step is 10, and StepIt wraps at the end: 95 + 10 passes 100 by 5 and goes on from
  // 0.
  EXPECT_EQ(ui::Position(progress), 5);
  UpdateWindow(progress);
  UpdateWindow(slider);
  UpdateWindow(bar);
}

// The IP address, tab and list view controls, in a dialog of their own.
TEST(CommonControls, IpAddressTabsAndListView) {
  // This test does not use the fixture, so it has to empty the shared list itself.
  g_events.clear();
  HWND dlg = CreateDialogParamW(VelkThisModule(), MAKEINTRESOURCEW(IDD_NET), nullptr, RecordingProc, 0);
  ASSERT_NE(dlg, nullptr);
  ShowWindow(dlg, SW_SHOW);
  HWND ip = GetDlgItem(dlg, IDC_ADDRESS), tabs = GetDlgItem(dlg, IDC_TABS);
  EXPECT_TRUE(SendMessageW(ip, IPM_ISBLANK, 0, 0));
  g_events.clear();
  // Three digits pass the caret on, a dot too; 300 is kept to 255 as the
  // field is left.
  ASSERT_TRUE(ui::Type(ip, u"192168.1.300"));
  // Leaving the control is what brings the last field, 300, into range.
  ASSERT_TRUE(ui::Key(VK_TAB));
  DWORD a = 0;
  // The result is the number of fields that are not blank.
  EXPECT_EQ(SendMessageW(ip, IPM_GETADDRESS, 0, (LPARAM)&a), 4);
  EXPECT_EQ(a, (DWORD)MAKEIPADDRESS(192, 168, 1, 255));
  EXPECT_EQ(ui::Text(ip), u"192.168.1.255");
  // The edit reports of the same typing are mixed in, so only the notifications are picked out:
  // one for each field that was left.
  std::vector<Event> fields;
  for (const Event& e : g_events)
    if (e.msg == WM_NOTIFY) fields.push_back(e);
  EXPECT_EQ(fields, (std::vector<Event>(4, N(IDC_ADDRESS, IPN_FIELDCHANGED))));
  // One EN_CHANGE per digit, one for the value kept in range.
  EXPECT_EQ(std::count(g_events.begin(), g_events.end(), C(IDC_ADDRESS, EN_CHANGE)), 10 + 1);
  SendMessageW(ip, IPM_SETRANGE, 0, MAKEIPRANGE(10, 20));
  SendMessageW(ip, IPM_SETADDRESS, 0, MAKEIPADDRESS(1, 2, 3, 4));
  SendMessageW(ip, IPM_GETADDRESS, 0, (LPARAM)&a);
  // The first field may be 10 to 20 now, so the 1 that was set is raised to 10.
  EXPECT_EQ(FIRST_IPADDRESS(a), 10u);
  SendMessageW(ip, IPM_CLEARADDRESS, 0, 0);
  EXPECT_TRUE(SendMessageW(ip, IPM_ISBLANK, 0, 0));
  // Far too many digits fill the four fields and stop.
  SendMessageW(ip, IPM_SETRANGE, 0, MAKEIPRANGE(0, 255));
  SendMessageW(ip, IPM_SETFOCUS, 0, 0);
  ASSERT_TRUE(ui::Type(ip, std::u16string(10000, u'9')));
  ASSERT_TRUE(ui::Key(VK_TAB));
  SendMessageW(ip, IPM_GETADDRESS, 0, (LPARAM)&a);
  // Each field took three nines and was cut from 999 to 255.
  EXPECT_EQ(a, 0xFFFFFFFFu);
  EXPECT_EQ(ui::Text(ip), u"255.255.255.255");

  for (const char16_t* t : {u"General", u"Video", u"Audio"}) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<LPWSTR>(t);
    // An index beyond the end appends, so the tabs keep the order General, Video, Audio.
    SendMessageW(tabs, TCM_INSERTITEMW, 99, (LPARAM)&item);
  }
  EXPECT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 3);
  g_events.clear();
  // Returns the earlier selection: the first tab inserted had become the current one. A change by
  // the program sends no notification.
  EXPECT_EQ(SendMessageW(tabs, TCM_SETCURSEL, 1, 0), 0);
  EXPECT_TRUE(g_events.empty());
  RECT r;
  SendMessageW(tabs, TCM_GETITEMRECT, 2, (LPARAM)&r);
  ASSERT_TRUE(ui::Click(tabs, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}));
  EXPECT_EQ(g_events, (std::vector<Event>{N(IDC_TABS, TCN_SELCHANGING), N(IDC_TABS, TCN_SELCHANGE)}));
  EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 2);
  // The click gave the tabs the focus, so Left moves on from tab 2 to tab 1.
  ASSERT_TRUE(ui::Key(VK_LEFT));
  EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 1);
  UpdateWindow(tabs);
  UpdateWindow(ip);

  // The list view: columns, rows, a click, a double-click on a cell,
  // sorting, hit tests and a label edited in place.
  HWND files = GetDlgItem(dlg, IDC_FILES);
  // The first argument is the mask of the bits to change. Full-row selection is needed below,
  // where a click in the Size column has to select the row.
  SendMessageW(files, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT,
               LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  const char16_t* heads[] = {u"Name", u"Size"};
  for (int c = 0; c < 2; ++c) {
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.cx = 120;
    col.pszText = const_cast<LPWSTR>(heads[c]);
    EXPECT_EQ(SendMessageW(files, LVM_INSERTCOLUMNW, c, (LPARAM)&col), c);
  }
  // Deliberately out of order; key goes into lParam and is what the sort compares.
  const struct {
    const char16_t* name;
    const char16_t* size;
    int key;
  } rows[] = {{u"b.avi", u"20", 2}, {u"c.ts", u"30", 3}, {u"a.mp4", u"10", 1}};
  for (int i = 0; i < 3; ++i) {
    LVITEMW it{};
    it.mask = LVIF_TEXT | LVIF_PARAM;
    it.iItem = i;
    it.pszText = const_cast<LPWSTR>(rows[i].name);
    it.lParam = rows[i].key;
    ASSERT_EQ(SendMessageW(files, LVM_INSERTITEMW, 0, (LPARAM)&it), i);
    // The same structure is reused for the second column; LVM_SETITEMTEXTW takes the row from its
    // argument.
    it.iSubItem = 1;
    it.pszText = const_cast<LPWSTR>(rows[i].size);
    SendMessageW(files, LVM_SETITEMTEXTW, i, (LPARAM)&it);
  }
  // The comparison receives the items' lParam values, not their indexes, so keys 2, 3, 1 become
  // a.mp4, b.avi, c.ts. The unary plus turns the lambda into a plain function pointer, which can
  // be cast to LPARAM; it must therefore capture nothing.
  SendMessageW(files, LVM_SORTITEMS, 0, (LPARAM) + [](LPARAM a, LPARAM b, LPARAM) { return (int)(a - b); });
  // Reads one cell, cut to 31 characters and the terminator.
  auto text = [&](int i, int sub) {
    WCHAR buf[32];
    LVITEMW it{};
    it.iSubItem = sub;
    it.pszText = buf;
    it.cchTextMax = 32;
    SendMessageW(files, LVM_GETITEMTEXTW, i, (LPARAM)&it);
    return std::u16string(buf);
  };
  EXPECT_EQ(text(0, 0), u"a.mp4");
  EXPECT_EQ(text(2, 1), u"30");
  g_events.clear();
  // The message reads left as the kind of rectangle wanted and then overwrites it with the result.
  RECT row1{LVIR_BOUNDS, 0, 0, 0};
  ASSERT_TRUE(SendMessageW(files, LVM_GETITEMRECT, 1, (LPARAM)&row1));
  // Both columns are 120 wide, so x = 180 is the middle of the Size column.
  POINT size_cell{180, (row1.top + row1.bottom) / 2};
  ASSERT_TRUE(ui::DoubleClick(files, size_cell));
  // The first press selects the row, which reports changing and changed; the second finds it
  // selected and adds only the double-click.
  EXPECT_EQ(g_events, (std::vector<Event>{L(LVN_ITEMCHANGING, 1), L(LVN_ITEMCHANGED, 1), L(NM_CLICK, 1),
                                          L(NM_DBLCLK, 1)}));
  // Starting at -1 makes the search include row 0.
  EXPECT_EQ(SendMessageW(files, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED), 1);
  LVHITTESTINFO hit{};
  hit.pt = size_cell;
  EXPECT_EQ(SendMessageW(files, LVM_SUBITEMHITTEST, 0, (LPARAM)&hit), 1);
  EXPECT_EQ(hit.iSubItem, 1);
  hit.pt = POINT{400, 400};
  EXPECT_EQ(SendMessageW(files, LVM_HITTEST, 0, (LPARAM)&hit), -1);
  EXPECT_EQ(hit.flags, (UINT)LVHT_NOWHERE);
  // Down a row with the keyboard: the old row loses, the new one gains.
  g_events.clear();
  ASSERT_TRUE(ui::Key(VK_DOWN));
  EXPECT_EQ(g_events, (std::vector<Event>{L(LVN_ITEMCHANGING, 1), L(LVN_ITEMCHANGED, 1), L(LVN_ITEMCHANGING, 2),
                                          L(LVN_ITEMCHANGED, 2)}));
  g_events.clear();
  HWND edit = (HWND)SendMessageW(files, LVM_EDITLABELW, 2, 0);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(ui::Text(edit), u"c.ts");
  // The edit opens with its text selected, so typing replaces "c.ts" instead of adding to it.
  ASSERT_TRUE(ui::Type(edit, u"d.ts"));
  ASSERT_TRUE(ui::Key(VK_RETURN));
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_EQ(g_label, u"d.ts");
  // The new label stays because RecordingProc accepted it.
  EXPECT_EQ(text(2, 0), u"d.ts");
  edit = (HWND)SendMessageW(files, LVM_EDITLABELW, 0, 0);
  ASSERT_TRUE(ui::Type(edit, u"zzz"));
  ASSERT_TRUE(ui::Key(VK_ESCAPE));
  EXPECT_EQ(g_label, u"<cancelled>");
  // After Escape the old label is still there, although the procedure answers TRUE then as well.
  EXPECT_EQ(text(0, 0), u"a.mp4");
  // Items and columns that are not there.
  WCHAR none[8] = u"x";
  LVITEMW bad{};
  bad.iSubItem = 5;
  bad.pszText = none;
  bad.cchTextMax = 8;
  EXPECT_EQ(SendMessageW(files, LVM_GETITEMTEXTW, 0, (LPARAM)&bad), 0);
  bad.iSubItem = 0;
  EXPECT_EQ(SendMessageW(files, LVM_GETITEMTEXTW, 99, (LPARAM)&bad), 0);
  EXPECT_FALSE(SendMessageW(files, LVM_DELETEITEM, (WPARAM)-1, 0));
  EXPECT_FALSE(SendMessageW(files, LVM_SETCOLUMNWIDTH, 7, 50));
  std::u16string huge(50000, u'q');
  bad.mask = LVIF_TEXT;
  bad.iItem = 0;
  bad.pszText = huge.data();
  // The item takes all 50000 characters; the 31 below come from the buffer in text(), not from a
  // limit of the control.
  EXPECT_TRUE(SendMessageW(files, LVM_SETITEMW, 0, (LPARAM)&bad));
  EXPECT_EQ(text(0, 0).size(), 31u);
  UpdateWindow(files);
  EXPECT_TRUE(SendMessageW(files, LVM_DELETEALLITEMS, 0, 0));
  EXPECT_EQ(SendMessageW(files, LVM_GETITEMCOUNT, 0, 0), 0);
  DestroyWindow(dlg);
}

// ----- modal loops and timers

struct ModalState {
  // Counts the firings of timer 7. The test owns the state and passes its address as the dialogs'
  // init parameter.
  int timer_calls = 0;
};

// Ends its dialog with the id of the button pressed, or with 70 when timer 7 fires;
// DialogBoxParamW returns that value.
INT_PTR CALLBACK ModalProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  // Null until WM_INITDIALOG has stored the pointer, hence the check before its use in WM_TIMER.
  auto* st = reinterpret_cast<ModalState*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      // A minute is far longer than the test takes, so the timer fires only when the test asks for
      // it.
      SetTimer(dlg, 7, 60000, nullptr);
      return TRUE;
    case WM_TIMER:
      if (wp == 7 && st) {
        ++st->timer_calls;
        KillTimer(dlg, 7);
        EndDialog(dlg, 70);
      }
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) EndDialog(dlg, LOWORD(wp));
      return TRUE;
    default: return FALSE;
  }
}

TEST_F(DialogTest, ModalDialogsRunUntilEnded) {
  ModalState st;
  HWND seen = nullptr;
  {
    // OK clicked by the user ends the loop with IDOK; the owner is disabled
    // meanwhile.
    ui::ModalHook hook([&](HWND d) {
      // The hook runs while DialogBoxParamW is still in its loop, so all checks on the open dialog
      // must be made here; the call below does not return until the dialog ends.
      seen = d;
      EXPECT_FALSE(IsWindowEnabled(dlg_));
      EXPECT_EQ(ui::Text(d), u"Small");
      EXPECT_TRUE(ui::Click(ui::FindControl(d, IDOK)));
      // If the click did not end the dialog, this does, since the test would otherwise hang. The
      // -2 then fails the comparison with IDOK.
      if (IsWindowVisible(d)) EndDialog(d, -2);
    });
    EXPECT_EQ(DialogBoxParamW(VelkThisModule(), MAKEINTRESOURCEW(IDD_SMALL), dlg_, ModalProc, (LPARAM)&st), IDOK);
    EXPECT_EQ(hook.Calls(), 1);
  }
  // Ending the dialog also destroyed its window.
  EXPECT_FALSE(IsWindow(seen));
  EXPECT_TRUE(IsWindowEnabled(dlg_));
  {
    // The dialog's timer fired by the test, not by the clock.
    ui::ModalHook hook([&](HWND d) {
      // The dialog set no timer 8, so there is nothing to fire.
      EXPECT_FALSE(ui::FireTimer(d, 8));
      EXPECT_TRUE(ui::FireTimer(d, 7));
      if (IsWindowVisible(d)) EndDialog(d, -2);
    });
    EXPECT_EQ(DialogBoxParamW(VelkThisModule(), MAKEINTRESOURCEW(IDD_SMALL), dlg_, ModalProc, (LPARAM)&st), 70);
    EXPECT_EQ(st.timer_calls, 1);
  }
  {
    // Escape answers IDCANCEL; a centred dialog sits in its owner's middle.
    ui::ModalHook hook([&](HWND d) {
      RECT o, r;
      GetWindowRect(dlg_, &o);
      GetWindowRect(d, &r);
      // Halving the sums can round either way, so one pixel of difference is allowed.
      EXPECT_NEAR((r.left + r.right) / 2, (o.left + o.right) / 2, 1);
      EXPECT_TRUE(ui::Key(VK_ESCAPE));
      if (IsWindowVisible(d)) EndDialog(d, -2);  // never left running
    });
    EXPECT_EQ(DialogBoxParamW(VelkThisModule(), MAKEINTRESOURCEW(IDD_SMALL), dlg_, ModalProc, (LPARAM)&st), IDCANCEL);
  }
  // A missing template gives -1 from the modal call and null from the modeless one. No hook is
  // set, as no dialog opens.
  EXPECT_EQ(DialogBoxParamW(VelkThisModule(), MAKEINTRESOURCEW(999), dlg_, ModalProc, 0), -1);
  EXPECT_EQ(CreateDialogParamW(VelkThisModule(), MAKEINTRESOURCEW(999), nullptr, ModalProc, 0), nullptr);
}

// A timer callback has no argument for the caller's data, so the count has to be global.
int g_timer_fired = 0;
void CALLBACK CountTimer(HWND, UINT msg, UINT_PTR, DWORD) {
  if (msg == WM_TIMER) ++g_timer_fired;
}

TEST(Timers, FiredByTheTestAndGoneWithTheirWindow) {
  HWND h = CreateWindowExW(0, u"Static", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  g_timer_fired = 0;
  // With a window given, SetTimer keeps the id that was asked for.
  ASSERT_EQ(SetTimer(h, 3, 60000, CountTimer), 3u);
  EXPECT_TRUE(VelkUiFireTimer(h, 3));
  EXPECT_TRUE(VelkUiFireTimer(h, 3));
  EXPECT_EQ(g_timer_fired, 2);
  // A timer of no window gets an id of its own.
  UINT_PTR a = SetTimer(nullptr, 0, 60000, CountTimer), b = SetTimer(nullptr, 0, 60000, CountTimer);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(VelkUiFireTimer(nullptr, b));
  // Two firings of the window's timer and one of b; a has not fired, though it shares the
  // callback.
  EXPECT_EQ(g_timer_fired, 3);
  EXPECT_TRUE(KillTimer(nullptr, a));
  EXPECT_TRUE(KillTimer(nullptr, b));
  EXPECT_TRUE(KillTimer(h, 3));
  // The timer is already gone, so killing it again reports failure.
  EXPECT_FALSE(KillTimer(h, 3));
  // Not killed here on purpose: destroying the window has to remove it.
  SetTimer(h, 4, 60000, nullptr);
  DestroyWindow(h);
  EXPECT_FALSE(VelkUiFireTimer(h, 4));
  // Not due: nothing waits in the queue.
  MSG m;
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
}

}  // namespace

// Dialog templates and strings of the medical image demo, in English
// (1033) and Chinese (2052); the Chinese set, in a Chinese face, repeats
// the English texts but for the header sheet's caption, chosen in code.
#include "commctrl.h"
#include "afxwin.h"
#include "resource.h"
#include "velk_resources.h"

namespace {

// The frame of the pop-up dialogs. DS_SETFONT goes with the point size and face given in each
// template.
constexpr DWORD kModal = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr LANGID kEnglish = 1033;
constexpr LANGID kChinese = 2052;

using Items = std::vector<velk::res::Item>;

// Cancel starts 56 units right of OK: 50 for the button and a gap of 6. With x = 95, OK covers 95
// to 145 and Cancel 151 to 201, inside a dialog 214 wide. The cast is needed because x + 56 is an
// int, which braces won't narrow to short.
Items OkCancel(short x, short y) {
  return {{u"Button", u"OK", IDOK, x, y, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
          {u"Button", u"Cancel", IDCANCEL, (short)(x + 56), y, 50, 14, BS_PUSHBUTTON | WS_TABSTOP}};
}

// Takes a by value, so the caller's list is untouched, and puts b's items last. Order matters: the
// Tab key walks a dialog's controls in template order, so the buttons joined last are reached
// last.
Items Join(Items a, const Items& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The body the three adjust dialogs share; only the trackbar's id differs. The bar spans 7 to 207
// of a width of 214, and the buttons end at 54 of a height of 62. The template holds no range, so
// that has to be set at run time.
Items Slider(int id) {
  return Join({{u"msctls_trackbar32", u"", id, 7, 10, 200, 20, TBS_AUTOTICKS | WS_TABSTOP}}, OkCancel(95, 40));
}

// One label and edit box per row, 18 units apart, then OK and Cancel where the next row would have
// been. Four rows sit at 7, 25, 43 and 61 with the buttons at 79 to 93, which fits the clip
// dialog's height of 100; one row puts them at 25 to 39, within the 46 of the denoising dialog. A
// new row therefore needs a template 18 units taller. The style is added to every edit box of the
// dialog.
Items Numbers(std::vector<std::pair<const char16_t*, int>> rows, LONG style) {
  Items out;
  short y = 7;
  for (auto& [label, id] : rows) {
    // The label is 8 high and the box 12, so 2 units down centres it. Labels share the id -1, as
    // nothing needs to find them.
    out.push_back({u"Static", label, -1, 7, (short)(y + 2), 50, 8, SS_LEFT});
    out.push_back({u"Edit", u"", id, 60, y, 70, 12, (DWORD)(style | ES_AUTOHSCROLL | WS_TABSTOP), WS_EX_CLIENTEDGE});
    y = (short)(y + 18);
  }
  return Join(out, OkCancel(30, y));
}

// Label, scroll bar and an empty static for the number, which the code must fill through its own
// id. The texts are 8 high against the bar's 10, hence y + 1.
Items ScrollRow(const char16_t* label, int bar, int value, short y) {
  return {{u"Static", label, -1, 7, (short)(y + 1), 14, 8, SS_LEFT},
          {u"ScrollBar", u"", bar, 24, y, 150, 10, SBS_HORZ | WS_TABSTOP},
          {u"Static", u"", value, 180, (short)(y + 1), 20, 8, SS_LEFT}};
}

// Builds every dialog for one language. Only the language tag and the face depend on lang, so
// control ids and positions are the same in both sets and the dialog classes need not know which
// one was loaded.
std::vector<velk::res::Dialog> Dialogs(LANGID lang) {
  const char16_t* face = lang == kChinese ? u"Microsoft YaHei" : u"MS Shell Dlg";
  // The items of the two overlay dialogs are put together first because they are too long to nest
  // in the table below. WS_GROUP on Small alone opens a group that Big then belongs to, which is
  // what makes the two radio buttons exclude each other.
  Items text = {
      {u"Edit", u"", IDC_OVERLAY_TEXT, 7, 7, 200, 40,
       ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE},
      {u"Static", u"X:", -1, 7, 54, 10, 8, SS_LEFT},
      {u"Edit", u"", IDC_POS_X, 20, 52, 40, 12, WS_TABSTOP, WS_EX_CLIENTEDGE},
      {u"Static", u"Y:", -1, 70, 54, 10, 8, SS_LEFT},
      {u"Edit", u"", IDC_POS_Y, 83, 52, 40, 12, WS_TABSTOP, WS_EX_CLIENTEDGE},
      {u"Button", u"Small", IDC_FONT_SMALL, 135, 53, 35, 10, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
      {u"Button", u"Big", IDC_FONT_BIG, 172, 53, 35, 10, BS_AUTORADIOBUTTON},
  };
  // The rows are 14 units apart with bars 10 high, leaving 4 between them; the last ends at 122,
  // above the buttons at 130.
  text = Join(text, ScrollRow(u"R:", IDC_SCROLL_R, IDC_VALUE_R, 70));
  text = Join(text, ScrollRow(u"G:", IDC_SCROLL_G, IDC_VALUE_G, 84));
  text = Join(text, ScrollRow(u"B:", IDC_SCROLL_B, IDC_VALUE_B, 98));
  text = Join(text, ScrollRow(u"T:", IDC_SCROLL_T, IDC_VALUE_T, 112));
  text = Join(text, OkCancel(95, 130));
  // X, Y and the T row have the same ids here as in the text dialog, which lets their common base
  // class serve both. A renamed id must change in both lists.
  Items image = {
      {u"Edit", u"", IDC_IMAGE_PATH, 7, 7, 150, 12, ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE},
      {u"Button", u"Browse...", IDC_BROWSE, 162, 6, 45, 14, BS_PUSHBUTTON | WS_TABSTOP},
      {u"Static", u"X:", -1, 7, 28, 10, 8, SS_LEFT},
      {u"Edit", u"", IDC_POS_X, 20, 26, 40, 12, WS_TABSTOP, WS_EX_CLIENTEDGE},
      {u"Static", u"Y:", -1, 70, 28, 10, 8, SS_LEFT},
      {u"Edit", u"", IDC_POS_Y, 83, 26, 40, 12, WS_TABSTOP, WS_EX_CLIENTEDGE},
  };
  image = Join(image, ScrollRow(u"T:", IDC_SCROLL_T, IDC_VALUE_T, 44));
  image = Join(image, OkCancel(95, 62));
  // The header page takes DS_CONTROL and WS_CHILD in place of kModal, because the property sheet
  // hosts it as a child window and brings the frame and buttons itself. Window Size is the one
  // numeric field with ES_NUMBER, which keeps anything but digits from being typed; the clip,
  // scale and gamma fields pass 0.
  return {
      {IDD_ABOUTBOX, lang, {0, 0, 200, 80}, kModal, 0, u"About Version", 8, face,
       {{u"Static", u"Product Version:", -1, 7, 7, 70, 8, SS_LEFT},
        {u"Static", u"", IDC_PRODUCT_VERSION, 80, 7, 110, 8, SS_LEFT},
        {u"Static", u"DemoAP Version:", -1, 7, 20, 70, 8, SS_LEFT},
        {u"Static", u"", IDC_DEMOAP_VERSION, 80, 20, 110, 8, SS_LEFT},
        {u"Static", u"API Dll Version:", -1, 7, 33, 70, 8, SS_LEFT},
        {u"Static", u"", IDC_APIDLL_VERSION, 80, 33, 110, 8, SS_LEFT},
        {u"Button", u"OK", IDOK, 140, 58, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP}}},
      {IDD_BRIGHTNESS, lang, {0, 0, 214, 62}, kModal, 0, u"Adjust Brightness ", 8, face,
       Slider(IDC_SLIDER_BRIGHTNESS)},
      {IDD_CONTRAST, lang, {0, 0, 214, 62}, kModal, 0, u"Adjust Contrast", 8, face, Slider(IDC_SLIDER_CONTRAST)},
      {IDD_SATURATION, lang, {0, 0, 214, 62}, kModal, 0, u"Adjust Saturation", 8, face,
       Slider(IDC_SLIDER_SATURATION)},
      {IDD_WINDOW_LIVING, lang, {0, 0, 214, 90}, kModal, 0, u"Set Window Living", 8, face,
       Join({{u"Static", u"Window Center:", -1, 7, 7, 60, 8, SS_LEFT},
             {u"msctls_trackbar32", u"", IDC_SLIDER_CENTER, 7, 17, 200, 18, WS_TABSTOP},
             {u"Static", u"Window Width:", -1, 7, 38, 60, 8, SS_LEFT},
             {u"msctls_trackbar32", u"", IDC_SLIDER_WIDTH, 7, 48, 200, 18, WS_TABSTOP}},
            OkCancel(95, 70))},
      {IDD_CLIP, lang, {0, 0, 150, 100}, kModal, 0, u"Clip", 8, face,
       Numbers({{u"Left:", IDC_CLIP_LEFT}, {u"Top:", IDC_CLIP_TOP}, {u"Right:", IDC_CLIP_RIGHT},
                {u"Bottom:", IDC_CLIP_BOTTOM}},
               0)},
      {IDD_SCALE, lang, {0, 0, 150, 64}, kModal, 0, u"Scale", 8, face,
       Numbers({{u"Width:", IDC_SCALE_WIDTH}, {u"Height:", IDC_SCALE_HEIGHT}}, 0)},
      {IDD_GAMMA, lang, {0, 0, 150, 60}, kModal, 0, u"Gamma Correction", 8, face,
       Join(Numbers({{u"Gamma:", IDC_GAMMA}}, 0), {{u"Static", u"[0, 255]", -1, 100, 9, 40, 8, SS_LEFT}})},
      {IDD_DENOISING, lang, {0, 0, 150, 46}, kModal, 0, u"Denoising", 8, face,
       Numbers({{u"Window Size:", IDC_WINDOW_SIZE}}, ES_NUMBER)},
      {IDD_OVERLAY_TEXT, lang, {0, 0, 214, 150}, kModal, 0, u"Overlay Text", 8, face, text},
      {IDD_OVERLAY_IMAGE, lang, {0, 0, 214, 82}, kModal, 0, u"Overlay Image", 8, face, image},
      {IDD_PROP_DCM_ALL, lang, {0, 0, 320, 200}, DS_SETFONT | DS_CONTROL | WS_CHILD, 0, u"All", 8, face,
       {{u"SysListView32", u"", IDC_HEADER_LIST, 0, 0, 320, 200,
         LVS_REPORT | LVS_SINGLESEL | LVS_EDITLABELS | LVS_SHOWSELALWAYS | WS_TABSTOP, WS_EX_CLIENTEDGE},
        {u"Edit", u"", IDC_HEADER_EDIT, 0, 0, 60, 12, ES_AUTOHSCROLL | WS_BORDER, 0, WS_VISIBLE}}},
  };
}

// Each dialog id appears twice in the result, once per language, so the id and the language
// together name a template.
std::vector<velk::res::Dialog> AllDialogs() {
  auto out = Dialogs(kEnglish);
  auto zh = Dialogs(kChinese);
  out.insert(out.end(), zh.begin(), zh.end());
  return out;
}

// Menu 128 (the same in both languages).
velk::res::Menu MainMenu(LANGID lang) {
  // An entry with id 0 and no text is a separator. What follows \t is only shown at the right of
  // the item; the keys themselves work through MainKeys, so a shortcut changed here has to be
  // changed there too.
  return {IDR_MAINFRAME,
          lang,
          {
              {u"&File", {{ID_FILE_OPEN, u"&Open...\tCtrl+O"}, {ID_FILE_SAVE, u"&Save\tCtrl+S"}, {0, u""},
                          {ID_APP_EXIT, u"E&xit"}}},
              {u"&Edit", {{ID_EDIT_UNDO, u"&Undo\tCtrl+Z"}, {ID_EDIT_REDO, u"Redo"}}},
              {u"&Overlay",
               {{ID_OVERLAY_TEXT, u"Overlay Text"}, {ID_OVERLAY_IMAGE, u"Overlay Image"}, {ID_DRAW, u"Draw"}}},
              {u"&DICOM", {{ID_FILE_HEADER, u"File Header"}}},
              {u"&Image",
               {{ID_IMAGE_CLIP, u"Clip"},
                {ID_IMAGE_SCALE, u"Scale"},
                {0, u""},
                {ID_IMAGE_RIGHT90, u"Right 90?"},
                {ID_IMAGE_LEFT90, u"Left 90?"},
                {ID_IMAGE_FLIP_VERTICAL, u"Vertical"},
                {ID_IMAGE_FLIP_HORIZONTAL, u"Horizontal"},
                {0, u""},
                {ID_IMAGE_GAMMA, u"Gamma Correction"},
                {ID_IMAGE_GRAYSCALE, u"Convert to Grayscale"},
                {ID_IMAGE_WINDOW_LIVING, u"Window Living"},
                {ID_IMAGE_NEGATIVE, u"Negative"},
                {ID_IMAGE_PSEUDO_COLOR, u"Pseudo Color"},
                {0, u""},
                {ID_IMAGE_BRIGHTNESS, u"Adjust Brightness"},
                {ID_IMAGE_CONTRAST, u"Adjust Contrast"},
                {ID_IMAGE_SATURATION, u"Adjust Saturation"},
                {0, u""},
                {ID_IMAGE_SHARPEN, u"Sharpen"},
                {ID_IMAGE_SOFTEN, u"Soften"},
                {ID_IMAGE_GAUSSIAN, u"Gaussian noise"},
                {ID_IMAGE_SALT_PEPPER, u"Salt-and-pepper noise"}}},
              {u"&Help", {{ID_APP_ABOUT, u"&About"}}},
          }};
}

velk::res::Accelerators MainKeys(LANGID lang) {
  // Ctrl+Z and Alt+Backspace send the same command, so both end in the same undo handler as the
  // menu item and the button.
  return {IDR_MAINFRAME,
          lang,
          {{'O', FCONTROL, ID_FILE_OPEN}, {'S', FCONTROL, ID_FILE_SAVE}, {'Z', FCONTROL, ID_EDIT_UNDO},
           {VK_BACK, FALT, ID_EDIT_UNDO}}};
}

// The zeros are separators and take no picture: ten entries, eight buttons. The fifth button,
// Right 90, therefore uses the fifth image although it is the seventh entry. A button added or
// moved here needs the same change in ToolbarImages.
velk::res::Toolbar MainToolbar(LANGID lang) {
  return {IDR_MAINFRAME,
          lang,
          {ID_FILE_OPEN, ID_FILE_SAVE, 0, ID_EDIT_UNDO, ID_EDIT_REDO, 0, ID_IMAGE_RIGHT90, ID_IMAGE_LEFT90,
           ID_IMAGE_FLIP_VERTICAL, ID_IMAGE_FLIP_HORIZONTAL}};
}

// The toolbar's images, 16 x 15 each in the order of its buttons: open,
// save, undo, redo, right 90, left 90, vertical and horizontal flip. '.'
// is the see-through grey.
velk::res::Bitmap ToolbarImages() {
  // The eight literals of a line are joined into one string of 8 x 16 = 128 characters, one pixel
  // row across all the images. Each piece must be exactly 16 long: a character too few or too many
  // shifts everything after it.
  static const char* const kRows[15] = {
      // open           save            undo            redo            right 90        left 90         vertical        horizontal
      "................""................""................""................""................""................""................""................",
      "..........kkk...""kkkkkkkkkkkkkk..""................""................""....kkkkk......."".......kkkkk....""......bb........""................",
      ".........k...k.k""kbkwwwwwwwwkbk..""................""................""..kk.....kk.....""......kk.....kk.""....bbbbbb......""..k.........k...",
      "..............kk""kbkwwwwwwwwkbk..""....k...........""...........k....""..k.......k.k...""....k.k.......k.""...bbbbbbbb.....""..kk..k....kk...",
      ".kkk.........kkk""kbkwwwwwwwwkbk..""...kk...........""...........kk...""..k........kk...""....kk........k.""......bb........""..k.k.k...k.k...",
      "kyyyk.......kkkk""kbkwwwwwwwwkbk..""..kkkkkkkk......""......kkkkkkkk..""..k.......kkk...""....kkk.......k.""......bb........""..kbbbk...kbk...",
      "kyyyyykkkkkkk...""kbkwwwwwwwwkbk..""...kk.....kk....""....kk.....kk...""..k.............""..............k.""kkkkkkkkkkkkkk..""..kbbbbk..kbk...",
      "kyyyyyyyyyyk....""kbbbbbbbbbbbbk..""....k......k....""....k......k....""..k.............""..............k.""......bb........""..kbbbbbk.kbk...",
      "kyyykkkkkkkkkkk.""kbbbbbbbbbbbbk..""...........k....""....k...........""..k.............""..............k.""......bb........""..kbbbbk..kbk...",
      "kyyk..........k.""kbbkkkkkkkkbbk..""...........k....""....k...........""..k.............""..............k.""...bbbbbbbb.....""..kbbbk...kbk...",
      "kyk..........k..""kbbkkkkkkwkbbk..""..........k....."".....k..........""..k.............""..............k.""....bbbbbb......""..k.k.k...k.k...",
      "kk..........k...""kbbkkkkkkwkbbk..""........kk......""......kk........""...k...........k""k...........k...""......bb........""..kk..k....kk...",
      "kkkkkkkkkkkk....""kbbkkkkkkwkbbk..""................""................""....kkkkkkkkkk..""..kkkkkkkkkk....""................""..k.........k...",
      "................"".kkkkkkkkkkkkk..""................""................""................""................""................""................",
      "................""................""................""................""................""................""................""................",
  };
  // 128 is eight images of 16. The pictures hold no text, so one language-neutral bitmap serves
  // both toolbars.
  velk::res::Bitmap b{IDR_MAINFRAME, LANG_NEUTRAL, 128, 15, {}};
  for (const char* row : kRows)
    for (const char* c = row; *c; ++c)
      b.pixels.push_back(*c == 'k'   ? 0x000000u
                         : *c == 'w' ? 0xFFFFFFu
                         : *c == 'y' ? 0xFFD040u
                         : *c == 'b' ? 0x0040C0u
                                     : 0xC0C0C0u);
  return b;
}

// Both languages get an entry for every id, so a lookup in either finds a text.
std::vector<velk::res::String> Strings() {
  std::vector<velk::res::String> out;
  for (LANGID lang : {kEnglish, kChinese}) {
    out.push_back({IDS_OLE_INIT_FAILED, lang,
                   u"OLE initialization failed.  Make sure that the OLE libraries are the correct version."});
    out.push_back({IDS_TOOLBAR_STANDARD, lang, u"Standard"});
    out.push_back({IDS_TOOLBAR_CUSTOMIZE, lang, u"Customize..."});
  }
  return out;
}

// Filled in at start-up, as the functions above build vectors. The designated initialisers have to
// follow the order in which the table type declares its members. Everything that is per language
// is listed twice; the bitmap is there once.
const velk::res::Table kResources = {
    .dialogs = AllDialogs(),
    .strings = Strings(),
    .bitmaps = {ToolbarImages()},
    .menus = {MainMenu(kEnglish), MainMenu(kChinese)},
    .accelerators = {MainKeys(kEnglish), MainKeys(kChinese)},
    .toolbars = {MainToolbar(kEnglish), MainToolbar(kChinese)},
};

}  // namespace

// Stands after the table, since it refers to it by name, and outside the unnamed namespace.
VELK_MODULE_RESOURCES(kResources);

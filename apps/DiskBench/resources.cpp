// DiskBench's dialogs, pictures, icon and string.
#include "commctrl.h"
#include "diskbench.h"
#include "resource.h"
#include "velk_resources.h"

namespace {

using Items = std::vector<velk::res::Item>;

// Two groups of five rows: label, "How Fast?" and "Will it Work?".
Items ResultRows() {
  Items out;
  for (int g = 0; g < 2; ++g) {
    // The groups start at 7 and 167; with a width of 152 that leaves a gap of 8 dialog units
    // between them.
    const short x = (short)(7 + g * 160);
    out.push_back({u"Button", u"", -1, x, 118, 152, 96, BS_GROUPBOX});
    out.push_back({u"Static", u"Resolution @ FPS", -1, (short)(x + 5), 126, 60, 8, SS_LEFT});
    out.push_back({u"Static", u"How Fast?\nDisk Write", -1, (short)(x + 68), 126, 40, 16, SS_CENTER});
    out.push_back({u"Static", u"Will it Work?\nDisk Write", -1, (short)(x + 108), 126, 42, 16, SS_CENTER});
    for (int r = 0; r < 5; ++r) {
      // The left group takes rows 0 to 4, the right one rows 5 to 9. This runs during static
      // initialisation, which works because kRows holds only constants and needs no run-time
      // setup.
      const auto& row = DiskBench::kRows[g * 5 + r];
      // Rows at 146, 159, 172, 185 and 198; the last ends at 206, inside the group box that ends
      // at 214.
      const short y = (short)(146 + r * 13);
      out.push_back({u"Static", row.label, -1, (short)(x + 5), y, 60, 8, SS_LEFT});
      // This cell and the next start empty. Their ids are the ones ClearResults and ShowResults
      // write to, while the fixed texts share the id -1.
      out.push_back({u"Static", u"", row.fastId, (short)(x + 68), y, 40, 8, SS_CENTER});
      out.push_back({u"Static", u"", row.worksId, (short)(x + 108), y, 42, 8, SS_CENTER});
    }
  }
  return out;
}

std::vector<velk::res::Dialog> Dialogs() {
  // The order of the items is also the tab order. WS_GROUP on the first radio button opens the
  // radio group and WS_GROUP on the results box closes it, so a control put between them would
  // join that group.
  Items main = {
      {u"Static", u"", IDC_BANNER, 0, 0, 327, 30, SS_BITMAP},
      {u"Static", u"Select Target Disk to Test:", -1, 7, 38, 100, 8, SS_LEFT},
      {u"ComboBox", u"", IDC_DRIVES, 110, 36, 60, 80, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
      {u"Static", u"Select Disk Test Mode:", -1, 7, 56, 100, 8, SS_LEFT},
      {u"Button", u"AVI  (Video Only)", IDC_VIDEO_ONLY, 110, 55, 90, 10, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
      {u"Button", u"AVI  (Video and Audio)", IDC_VIDEO_AUDIO, 205, 55, 110, 10, BS_AUTORADIOBUTTON},
      {u"Button", u"Disk Write Speed Results", -1, 7, 72, 312, 42, BS_GROUPBOX | WS_GROUP},
      {u"Static", u"Data Write Rate in MB/s", -1, 15, 84, 100, 8, SS_LEFT},
      {u"Static", u"", IDC_RATE, 120, 84, 80, 8, SS_CENTER},
      {u"msctls_progress32", u"", IDC_PROGRESS, 15, 97, 230, 10, 0},
      {u"Button", u"Start", IDC_START, 255, 94, 55, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
  };
  Items rows = ResultRows();
  main.insert(main.end(), rows.begin(), rows.end());
  // DS_SETFONT announces the font size and face that each dialog entry below gives.
  constexpr DWORD kStyle = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  return {
      {IDD_DISKBENCH_DIALOG, LANG_NEUTRAL, {0, 0, 327, 220}, kStyle | WS_MINIMIZEBOX, 0, u"Velkora DiskBench", 8,
       u"MS Shell Dlg", main},
      {IDD_ABOUTBOX, LANG_NEUTRAL, {0, 0, 170, 62}, kStyle, 0, u"Velkora DiskBench", 8, u"MS Shell Dlg",
       {{u"Static", u"", IDC_ABOUT_PICTURE, 7, 7, 21, 20, SS_BITMAP},
        {u"Static", u"Velkora DiskBench", -1, 35, 10, 128, 8, SS_CENTER},
        {u"Static", u"Version 1.0.1.7", -1, 35, 24, 128, 8, SS_LEFT},
        {u"Button", u"OK", IDOK, 113, 41, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP}}},
  };
}

// A blue-to-teal banner, a disc picture and the window icon.
velk::res::Bitmap Banner() {
  velk::res::Bitmap b{IDB_BANNER, LANG_NEUTRAL, 572, 52, {}};
  // Green grows from left to right and blue from top to bottom. The middle pixel, x 286 and y 26,
  // is 0x40 + 0x40 and 0xA0 + 0x20, so 0x2080C0. The largest values, 0xBF and 0xDE, fit in a byte
  // and never carry into the next colour.
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      b.pixels.push_back((DWORD)(0x20 << 16 | (0x40 + x * 0x80 / b.width) << 8 | (0xA0 + y * 0x40 / b.height)));
  return b;
}

// Draws a ring by squared distance from the centre, which avoids a square root. For size 32 a
// pixel is part of the disc when the square lies between 16 and 256, so radius 4 to 16. A nonzero
// alpha makes the hole and the corners fully transparent; with alpha 0 they become light grey.
std::vector<DWORD> Disc(int size, DWORD alpha) {
  std::vector<DWORD> px;
  const int c = size / 2;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      int d2 = (x - c) * (x - c) + (y - c) * (y - c);
      bool on = d2 <= c * c && d2 >= (size / 8) * (size / 8);
      px.push_back(on ? (alpha | 0x3060C0u) : (alpha ? 0u : 0xF0F0F0u));
    }
  return px;
}

// Filled before main starts, by calling the builders above.
const velk::res::Table kResources = {
    .dialogs = Dialogs(),
    .strings = {{IDS_ABOUTBOX, LANG_NEUTRAL, u"&About DiskBench..."}},
    .bitmaps = {Banner(), {IDB_ABOUT, LANG_NEUTRAL, 32, 32, Disc(32, 0)}},
    .icons = {{IDR_MAINFRAME, LANG_NEUTRAL, 32, Disc(32, 0xFF000000u)}},
};

}  // namespace

VELK_MODULE_RESOURCES(kResources);

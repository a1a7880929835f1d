// DiskBench in-process, driven as a user would: Start clicked, the window
// timers fired by the driver, the drive list and mode buttons picked; the
// push source reports a fixed rate.
#include "diskbench_fixture.h"

namespace diskbenchtest {
namespace {

// Checks the dialog's results, progress, aborts and clean-up without waiting for real time to
// pass. A test writes its settings first, then Run opens the dialog and calls the lambda, and
// Start has to succeed before there are timers to fire. Timer 0 moves the progress bar, timer 1
// ends the test and shows the results, and timer 2 looks at the free space; a false return from
// FireTimer serves as proof that a timer is stopped. A failed ASSERT leaves only the lambda, so
// Run still closes the dialog.
TEST_F(DiskBenchTest, FixedRatesGiveTheirResults) {
  struct Case {
    uint32_t rate;
    const char16_t* mbps;
    const char16_t* first;
    const char16_t* worksFirst;
    const char16_t* fast720x480;
    const char16_t* p50;
    const char16_t* p60;
  };
  // A 640x480 frame at two bytes a pixel is 614400 bytes, so 30 a second make 30 * 614400 /
  // 1048576 = 17.58. A 720x480 frame is 691200 bytes: 30 * 614400 / 691200 = 26.67, shown as 26
  // because the fraction is dropped, and 150 gives 133 in the same way. The row of 150 is the one
  // that separates p50 from p60.
  const Case cases[] = {
      {0, u"0.00", u"0", u"N", u"0", u"N", u"N"},
      {30, u"17.58", u"30", u"Y", u"26", u"N", u"N"},
      {150, u"87.89", u"150", u"Y", u"133", u"Y", u"N"},
      {7000, u"4101.56", u"7000", u"Y", u"6222", u"Y", u"Y"},
  };
  // The rounds share one root folder, so each must remove its test folder before the next one
  // starts.
  for (const Case& c : cases) {
    Settings("[PushSource]\nFixedRate=" + std::to_string(c.rate) + "\n");
    Run([&](HWND dlg, CDiskBenchDlg& d) {
      EXPECT_EQ(BST_CHECKED, ui::Check(Control(dlg, IDC_VIDEO_ONLY)));
      Start(dlg);
      EXPECT_FALSE(ui::Enabled(Control(dlg, IDC_VIDEO_AUDIO)));
      EXPECT_TRUE(Exists(TestFolder()));
      ASSERT_TRUE(ui::FireTimer(dlg, 1));
      EXPECT_EQ(c.rate, d.Rate());
      EXPECT_EQ(c.mbps, Item(dlg, IDC_RATE));
      EXPECT_EQ(c.first, Item(dlg, IDC_640X480I30));
      EXPECT_EQ(c.worksFirst, Item(dlg, 1024));
      EXPECT_EQ(c.fast720x480, Item(dlg, IDC_720X480I30));
      EXPECT_EQ(c.p50, Item(dlg, 1030));
      EXPECT_EQ(c.p60, Item(dlg, 1031));
      // No progress tick was fired, so it is the end of the test that fills the bar.
      EXPECT_EQ(100, ui::Position(Control(dlg, IDC_PROGRESS)));
      EXPECT_FALSE(Exists(TestFolder()));
      EXPECT_FALSE(ui::FireTimer(dlg, 0));  // all three timers stopped
      for (int id : {IDC_START, IDC_DRIVES, IDC_VIDEO_ONLY, IDC_VIDEO_AUDIO}) EXPECT_TRUE(ui::Enabled(Control(dlg, id)));
    });
  }
}

TEST_F(DiskBenchTest, ProgressMovesHalfAPercentATick) {
  Settings("[PushSource]\nFixedRate=30\n");
  Run([&](HWND dlg, CDiskBenchDlg&) {
    Start(dlg);
    HWND bar = Control(dlg, IDC_PROGRESS);
    EXPECT_EQ(std::make_pair(0, 100), ui::Range(bar));
    ASSERT_TRUE(ui::FireTimer(dlg, 0));
    // One tick is worth 0.5, and the bar shows whole percents rounded down.
    EXPECT_EQ(0, ui::Position(bar));
    // Brings the total to 100 ticks: 100 * 0.5 = 50.
    for (int i = 1; i < 100; ++i) ui::FireTimer(dlg, 0);
    EXPECT_EQ(50, ui::Position(bar));
    ui::FireTimer(dlg, 1);
    EXPECT_EQ(100, ui::Position(bar));
  });
}

TEST_F(DiskBenchTest, TooLittleFreeSpaceAbortsAtTheNextTick) {
  // The limit is inclusive: exactly 1 MiB free aborts, one byte more carries on.
  for (const auto& [freeBytes, abortsHere] : {std::pair{1048576, true}, std::pair{1048577, false}}) {
    // A structured binding cannot be captured by a lambda in C++17, so the flag is copied to an
    // ordinary variable.
    const bool aborts = abortsHere;
    Settings("[PushSource]\nFixedRate=30\n[DiskFree]\nC=" + std::to_string(freeBytes) + "\n");
    // Made anew for each case, so the box counts below do not include the earlier case.
    ui::MessageBoxScript boxes;
    Run([&](HWND dlg, CDiskBenchDlg& d) {
      Start(dlg);
      ui::FireTimer(dlg, 0);
      ui::FireTimer(dlg, 0);
      // Two ticks have put the bar at 1, so a reset to 0 by the abort would be noticed.
      int before = ui::Position(Control(dlg, IDC_PROGRESS));
      // Start went through with either amount of space; the check comes with this timer.
      ASSERT_TRUE(ui::FireTimer(dlg, 2));
      if (aborts) {
        ASSERT_EQ(1u, boxes.Boxes().size());
        EXPECT_EQ(u"Not enough disk space!", boxes.Boxes()[0].text);
        EXPECT_EQ(u"Error", boxes.Boxes()[0].caption);
        EXPECT_FALSE(Exists(TestFolder()));
        EXPECT_EQ(before, ui::Position(Control(dlg, IDC_PROGRESS)));
        EXPECT_EQ(u"", Item(dlg, IDC_RATE));
        EXPECT_EQ(0u, d.Rate());
        // The end timer is stopped too, otherwise it would later show results for an aborted test.
        EXPECT_FALSE(ui::FireTimer(dlg, 1));
        EXPECT_TRUE(ui::Enabled(Control(dlg, IDC_START)));
      } else {
        EXPECT_TRUE(boxes.Boxes().empty());
        EXPECT_TRUE(Exists(TestFolder()));
        EXPECT_TRUE(ui::FireTimer(dlg, 1));
      }
    });
  }
}

TEST_F(DiskBenchTest, ClosingMidTestRemovesFileAndFolder) {
  Settings("[PushSource]\nFixedRate=30\n");
  Run([&](HWND dlg, CDiskBenchDlg& d) {
    Start(dlg);
    EXPECT_TRUE(Exists(TestFolder()));
    // Makes sure there is a live graph for the close to tear down. The message is posted, so it is
    // handled only after the lambda has returned.
    EXPECT_TRUE(d.Graph().control != nullptr);
    ::PostMessageW(dlg, WM_CLOSE, 0, 0);
  });
  EXPECT_FALSE(Exists(TestFolder()));
}

TEST_F(DiskBenchTest, SelectionAndModeRules) {
  // The drive list follows the folders in the test's root: the fixture makes c, and d has to be
  // there before the dialog opens.
  mkdir((root_.path() + "/d").c_str(), 0755);
  Settings("[PushSource]\nFixedRate=150\n");
  Run([&](HWND dlg, CDiskBenchDlg& d) {
    HWND drives = Control(dlg, IDC_DRIVES);
    ASSERT_EQ((std::vector<std::u16string>{u"C:\\", u"D:\\"}), ui::Items(drives));
    EXPECT_EQ(0, ui::Selection(drives));
    EXPECT_EQ(2, d.DriveCount());
    Start(dlg);
    ui::FireTimer(dlg, 1);
    // From here the results belong to C: in video-only mode, and the steps below show them only
    // while both match.
    ASSERT_EQ(u"87.89", Item(dlg, IDC_RATE));
    // Another drive clears; the tested one in the same mode shows them again.
    ASSERT_TRUE(ui::Pick(drives, 1));
    EXPECT_EQ(u"", Item(dlg, IDC_RATE));
    EXPECT_EQ(0, ui::Position(Control(dlg, IDC_PROGRESS)));
    ASSERT_TRUE(ui::Pick(drives, 0));
    EXPECT_EQ(u"87.89", Item(dlg, IDC_RATE));
    EXPECT_EQ(u"Y", Item(dlg, 1030));
    EXPECT_EQ(100, ui::Position(Control(dlg, IDC_PROGRESS)));
    // Another mode clears them; the tested mode brings them back.
    ui::Click(Control(dlg, IDC_VIDEO_AUDIO));
    EXPECT_EQ(u"", Item(dlg, IDC_RATE));
    ui::Click(Control(dlg, IDC_VIDEO_ONLY));
    EXPECT_EQ(u"87.89", Item(dlg, IDC_RATE));
    // A test on D: in video-and-audio mode.
    ui::Pick(drives, 1);
    ui::Click(Control(dlg, IDC_VIDEO_AUDIO));
    Start(dlg);
    EXPECT_FALSE(ui::Enabled(Control(dlg, IDC_VIDEO_ONLY)));
    EXPECT_TRUE(Exists(root_.path() + "/d/TestWriteFile"));
    ui::FireTimer(dlg, 1);
    EXPECT_FALSE(Exists(root_.path() + "/d/TestWriteFile"));
    // The fixed rate does not depend on drive or mode, so the text equals the earlier one; the
    // folder checks above show that D: was the drive tested.
    EXPECT_EQ(u"87.89", Item(dlg, IDC_RATE));
  });
}

TEST_F(DiskBenchTest, AMissingComponentSaysSoAndGivesTheControlsBack) {
  // A push source that is not registered.
  velktest::run_capture("'" + velktest::bin_dir() + "/velk-regsvr' /s /u '" + velktest::bin_dir() +
                        "/velkdiskpush.so' 2>&1");
  ui::MessageBoxScript boxes;
  Run([&](HWND dlg, CDiskBenchDlg& d) {
    // Clicked directly, because the Start helper expects the controls to be disabled afterwards,
    // and here they come back at once.
    ASSERT_TRUE(ui::Click(Control(dlg, IDC_START)));
    ui::Pump();
    ASSERT_EQ(1u, boxes.Boxes().size());
    EXPECT_EQ(u"Some necessary component don't exist,please check again!", boxes.Boxes()[0].text);
    EXPECT_EQ(u"Error", boxes.Boxes()[0].caption);
    for (int id : {IDC_START, IDC_DRIVES, IDC_VIDEO_ONLY, IDC_VIDEO_AUDIO}) EXPECT_TRUE(ui::Enabled(Control(dlg, id)));
    EXPECT_FALSE(ui::FireTimer(dlg, 0));
    EXPECT_TRUE(Exists(TestFolder()));  // the folder made for the test stays
    EXPECT_TRUE(d.Graph().builder == nullptr);
  });
}

// A file where the test folder should be: the graph is built, but the
// writer cannot open its file, so Run fails; the built graph is torn down.
TEST_F(DiskBenchTest, AGraphThatRefusesToRunIsTornDown) {
  Settings("[PushSource]\nFixedRate=30\n");
  // A plain file under the folder's name, so no path below it can be created.
  velktest::write_file(TestFolder(), "in the way");
  ui::MessageBoxScript boxes;
  Run([&](HWND dlg, CDiskBenchDlg& d) {
    ASSERT_TRUE(ui::Click(Control(dlg, IDC_START)));
    ui::Pump();
    ASSERT_EQ(1u, boxes.Boxes().size());
    // The same text as for an unregistered source: the user is not told which step of starting
    // failed.
    EXPECT_EQ(u"Some necessary component don't exist,please check again!", boxes.Boxes()[0].text);
    EXPECT_TRUE(d.Graph().builder == nullptr);
    EXPECT_TRUE(d.Graph().source == nullptr);
    EXPECT_TRUE(ui::Enabled(Control(dlg, IDC_START)));
  });
}

// Minimised, the dialog paints its icon centred and hands it out to drag.
TEST_F(DiskBenchTest, MinimisedItDrawsItsIconCentred) {
  Run([&](HWND dlg, CDiskBenchDlg&) {
    HICON icon = LoadIconW(VelkThisModule(), MAKEINTRESOURCEW(IDR_MAINFRAME));
    // Handles can be compared because LoadIconW returns the same shared handle for repeated loads
    // of one resource.
    EXPECT_EQ((LRESULT)icon, ::SendMessageW(dlg, WM_QUERYDRAGICON, 0, 0));
    ::ShowWindow(dlg, SW_MINIMIZE);
    ::InvalidateRect(dlg, nullptr, TRUE);
    ::UpdateWindow(dlg);
    RECT rc{};
    ::GetClientRect(dlg, &rc);
    // The icon is 32 pixels wide and high. The added 1 rounds an odd remainder up: a width of 101
    // gives (101 - 32 + 1) / 2 = 35.
    const int x0 = (rc.right - 32 + 1) / 2, y0 = (rc.bottom - 32 + 1) / 2;
    HDC dc = ::GetDC(dlg);
    // The icon's middle is at (16, 16). This point lies 10 to the right of it and the next 10
    // above it, so a shift along either axis can show.
    EXPECT_EQ(RGB(0x30, 0x60, 0xC0), ::GetPixel(dc, x0 + 26, y0 + 16));  // on the disc's ring
    EXPECT_EQ(RGB(0x30, 0x60, 0xC0), ::GetPixel(dc, x0 + 16, y0 + 6));
    EXPECT_NE(RGB(0x30, 0x60, 0xC0), ::GetPixel(dc, x0 + 16, y0 + 16));  // its hole
    ::ReleaseDC(dlg, dc);
    ::ShowWindow(dlg, SW_RESTORE);
  });
}

TEST_F(DiskBenchTest, SystemMenuOpensTheAboutBox) {
  std::u16string version;
  Run([&](HWND dlg, CDiskBenchDlg&) {
    HMENU menu = GetSystemMenu(dlg, FALSE);
    int n = GetMenuItemCount(menu);
    ASSERT_GE(n, 2);
    EXPECT_EQ((UINT)IDM_ABOUTBOX, GetMenuItemID(menu, n - 1));
    WCHAR text[64] = {};
    GetMenuStringW(menu, IDM_ABOUTBOX, text, 64, MF_BYCOMMAND);
    EXPECT_EQ(std::u16string(u"&About DiskBench..."), text);
    // Must be in place before the command is sent: SendMessageW returns only when the modal box
    // has closed, and the click on OK in here closes it. The hook in Run ignores this box because
    // its own work is already marked done.
    ui::ModalHook about([&](HWND box) {
      HWND ok = ui::FindControl(box, IDOK);
      // The version label is found by how its text begins, so its control id does not matter. It
      // is read before OK is clicked, while the box still exists.
      for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (ui::Text(c).rfind(u"Version", 0) == 0) version = ui::Text(c);
      ui::Click(ok);
    });
    ::SendMessageW(dlg, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    EXPECT_EQ(1, about.Calls());
  });
  // Stays empty if no label matched, so a missing version line fails here as well.
  EXPECT_EQ(u"Version 1.0.1.7", version);
}

}  // namespace
}  // namespace diskbenchtest

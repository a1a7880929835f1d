// The two window programs on a real X display (an Xvfb of this binary):
// each window in a root screenshot equals the program's headless picture,
// and xdotool's real clicks and keys change what the screen shows as
// predicted (DiskBench's finished test as its in-process headless run).
#include <cstdlib>
#include <string>

// The program's headers first: <fcntl.h> (below) defines LOCK_WRITE.
#include "diskbench.h"
#include "velk_ui_driver.h"

#include "background_process.h"
#include "magick_compare.h"
#include "testing.h"
#include "xvfb_server.h"

// x11_close.cpp (apart: Xlib's macros clash with GoogleTest's names).
bool SendWindowClose(const std::string& display, unsigned long window);

namespace {

namespace ui = velk::uitest;

velktest::XvfbServer& Screen() {
  static velktest::XvfbServer server("1024x768x24");
  return server;
}

class GuiScreenTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "import", "convert", "compare"})
      if (!velktest::have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
    ASSERT_FALSE(Screen().display().empty()) << "Xvfb did not start";
  }
  void TearDown() override { unsetenv("DISPLAY"); }
  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }
  std::string Bin(const std::string& name) const { return velktest::bin_dir() + "/" + name; }

  // The program's own picture of its window, without a display.
  std::string Headless(const std::string& program) {
    const std::string png = Path(program + "_headless.png");
    EXPECT_EQ("", velktest::run_capture("env -u DISPLAY '" + Bin(program) + "' --screenshot '" + png + "' 2>&1"));
    return png;
  }
  // Starts the program on the display.
  std::unique_ptr<velktest::Background> Show(const std::string& program) {
    velktest::write_file(Path("platform.ini"), "[Display]\nX11=1\n[PushSource]\nFixedRate=30\n");
    setenv("DISPLAY", Screen().display().c_str(), 1);
    return std::make_unique<velktest::Background>("'" + Bin(program) + "'", Path(program + ".log"));
  }
  // Until the screen's `w` x `h` at (x, y) equals `want` (`ms` at most).
  bool ScreenShows(const std::string& want, int w, int h, int x, int y, const std::string& name, int ms = 20000) {
    const std::string root = Path(name + "_root.png"), crop = Path(name + ".png");
    return velktest::PollUntil(
        [&] {
          velktest::run_capture("import -window root '" + root + "' 2>&1 && convert '" + root + "' -crop " +
                                std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                                std::to_string(y) + " +repage -alpha off '" + crop + "' 2>&1");
          return velktest::PixelDifferences(crop, want) == 0;
        },
        ms);
  }
  // DiskBench in-process and headless: its picture once a test at the fixed
  // rate of 30 has run to its end (Start clicked, the end timer fired).
  std::string DiskBenchFinished() {
    const std::string png = Path("DiskBench_finished.png");
    velktest::write_file(Path("platform.ini"), "[PushSource]\nFixedRate=30\n");
    DiskBench::CDiskBenchApp app;
    DiskBench::CDiskBenchDlg dlg;
    app.m_pMainWnd = &dlg;
    bool done = false;
    ui::ModalHook hook([&](HWND h) {
      if (done || !ui::FindControl(h, IDC_START)) return;
      done = true;
      EXPECT_TRUE(ui::Click(ui::FindControl(h, IDC_START)));
      ui::Pump();
      EXPECT_TRUE(ui::FireTimer(h, 1));
      EXPECT_TRUE(VelkUiRenderPng(h, std::u16string(png.begin(), png.end()).c_str()));
      ::PostMessageW(h, WM_CLOSE, 0, 0);
    });
    dlg.DoModal();
    app.m_pMainWnd = nullptr;
    EXPECT_TRUE(done);
    return png;
  }
  static std::string Xdotool(const std::string& args) { return velktest::run_capture("xdotool " + args + " 2>&1"); }
  // Asks the window of that title to close, as a window manager's close
  // box does (WM_DELETE_WINDOW).
  static bool Close(const std::string& title) {
    const std::string id = Xdotool("search --onlyvisible --name '^" + title + "$'");
    return !id.empty() && isdigit((unsigned char)id[0]) && SendWindowClose(Screen().display(), std::stoul(id));
  }
};

TEST_F(GuiScreenTest, DemoWindowEqualsItsPictureAndTakesRealInput) {
  const std::string headless = Headless("VelkMedicalImageDemo");
  std::string ppm = "P6\n61 47\n255\n";
  for (int y = 0; y < 47; ++y)
    for (int x = 0; x < 61; ++x) ppm += {char(x * 4), char(y * 5), char((x ^ y) * 3)};
  velktest::write_file(Path("in.ppm"), ppm);
  velktest::run_capture("convert '" + Path("in.ppm") + "' '" + Path("in.png") + "' 2>&1");
  velktest::run_capture("convert '" + Path("in.png") + "' -rotate 90 '" + Path("turned.png") + "' 2>&1");
  auto demo = Show("VelkMedicalImageDemo");
  ASSERT_TRUE(demo->ok());
  EXPECT_TRUE(ScreenShows(headless, 800, 600, 0, 0, "start")) << demo->Output();
  // Ctrl+O over the view, the path typed into the file dialog.
  Xdotool("mousemove 400 300 click 1 key ctrl+o");
  Xdotool("search --sync --onlyvisible --name '^Open$' windowfocus --sync");
  Xdotool("key End shift+Home");  // the field holds the folder: replaced
  Xdotool("type --delay 10 '" + Path("in.png") + "'");
  Xdotool("key Return");
  // The picture centred in the view below the menu bar and toolbar (48
  // pixels) and above the status line.
  EXPECT_TRUE(ScreenShows(Path("in.png"), 61, 47, (800 - 61) / 2, 48 + (532 - 47) / 2, "opened")) << demo->Output();
  // The toolbar's right turn.
  Xdotool("mousemove 129 35 click 1");
  EXPECT_TRUE(ScreenShows(Path("turned.png"), 47, 61, (800 - 47) / 2, 48 + (532 - 61) / 2, "turned"))
      << demo->Output();
  // A three-frame DICOM file: the wheel towards the user shows frame 2. The
  // four text lines cover the top; the rows below them are compared.
  const std::string dcm = Path("three.dcm");
  velktest::run_capture("/usr/bin/python3 '" VELK_TEST_SOURCE_DIR "/medical/make_dicom.py' '" + dcm + "' 2>&1");
  for (int f : {1, 2})
    velktest::run_capture("dcm2pnm --frame " + std::to_string(f) + " '" + dcm + "' '" + Path("f.ppm") +
                          "' && convert '" + Path("f.ppm") + "' -crop 160x40+0+80 +repage '" +
                          Path("frame" + std::to_string(f) + ".png") + "' 2>&1");
  Xdotool("mousemove 400 300 click 1 key ctrl+o");
  Xdotool("search --sync --onlyvisible --name '^Open$' windowfocus --sync");
  Xdotool("key End shift+Home");
  Xdotool("type --delay 10 '" + dcm + "'");
  Xdotool("key Return");
  const int x = (800 - 160) / 2, y = 48 + (532 - 120) / 2 + 80;
  EXPECT_TRUE(ScreenShows(Path("frame1.png"), 160, 40, x, y, "dicom1")) << demo->Output();
  Xdotool("mousemove 400 300 click 5");
  EXPECT_TRUE(ScreenShows(Path("frame2.png"), 160, 40, x, y, "dicom2")) << demo->Output();
  // The close box ends the program with 0 (the X window keeps its first name).
  ASSERT_TRUE(Close("Velkora Medical Image Demo"));
  EXPECT_EQ(0, demo->Wait(20000)) << demo->Output();
}

TEST_F(GuiScreenTest, DiskBenchWindowEqualsItsPictureAndStartsOnAClick) {
  const std::string headless = Headless("DiskBench");
  for (const char* m : {"velkdiskpush", "velkavidest", "velkwriter"}) ASSERT_TRUE(velktest::register_module(m)) << m;
  velktest::run_capture("mkdir -p '" + Path("c") + "'");
  const std::string finished = DiskBenchFinished();
  ASSERT_NE(0, velktest::PixelDifferences(finished, headless));
  const std::string size = velktest::run_capture("identify -format '%w %h' '" + headless + "'");
  int w = 0, h = 0;
  ASSERT_EQ(2, sscanf(size.c_str(), "%d %d", &w, &h)) << size;
  auto bench = Show("DiskBench");
  ASSERT_TRUE(bench->ok());
  EXPECT_TRUE(ScreenShows(headless, w, h, 0, 0, "start")) << bench->Output();
  // Start, its centre from the layout: (282, 101) of 327 x 220 dialog units.
  Xdotool("mousemove " + std::to_string(282 * w / 327) + " " + std::to_string(101 * h / 220) + " click 1");
  EXPECT_TRUE(velktest::PollUntil([&] { return velktest::file_exists(Path("c/TestWriteFile")); }, 20000));
  // After its 20-second end timer the screen shows the results of 30 frames
  // a second and full progress, as the headless run does, and the test's
  // folder is gone.
  EXPECT_TRUE(ScreenShows(finished, w, h, 0, 0, "finished", 120000)) << bench->Output();
  EXPECT_FALSE(velktest::file_exists(Path("c/TestWriteFile")));
  ASSERT_TRUE(Close("Velkora DiskBench"));
  EXPECT_EQ(0, bench->Wait(20000)) << bench->Output();
}

}  // namespace

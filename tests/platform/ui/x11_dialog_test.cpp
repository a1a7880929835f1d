// Dialogs on a real X display (the binary's one Xvfb): real input events
// from xdotool reach a dialog as the user's messages, and velk-proppage
// shows a filter's frame whose screenshot equals its headless picture.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "commdlg.h"
#include "magick_compare.h"
#include "testing.h"
#include "velk_resources.h"
#include "velk_ui_driver.h"
#include "windows.h"
#include "xvfb_server.h"

extern char** environ;

namespace {

enum : int { IDD_INPUT = 300, IDC_BOX = 301, IDC_NAME = 302 };

const velk::res::Table kResources = {
    .dialogs = {{IDD_INPUT,
                 LANG_NEUTRAL,
                 {30, 30, 160, 60},
                 DS_SETFONT | WS_POPUP | WS_VISIBLE,
                 0,
                 u"Input",
                 8,
                 u"MS Shell Dlg",
                 {
                     {u"Button", u"Enable", IDC_BOX, 7, 7, 60, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
                     {u"Edit", u"", IDC_NAME, 7, 24, 100, 12, WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
                 }}},
};
VELK_MODULE_RESOURCES(kResources);

struct Heard {
  bool clicked = false;
  std::vector<std::u16string> changes;  // the edit's text at each EN_CHANGE
};
Heard g_heard;

INT_PTR CALLBACK InputProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg == WM_COMMAND && LOWORD(wp) == IDC_BOX && HIWORD(wp) == BN_CLICKED) g_heard.clicked = true;
  if (msg == WM_COMMAND && LOWORD(wp) == IDC_NAME && HIWORD(wp) == EN_CHANGE)
    g_heard.changes.push_back(velk::uitest::Text(GetDlgItem(dlg, IDC_NAME)));
  return msg == WM_COMMAND;
}

class Spawned {
 public:
  explicit Spawned(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  }
  // A program still running at the end (a failed test) is killed, never
  // waited for without end.
  ~Spawned() {
    if (pid_ > 0 && !Done(nullptr)) kill(pid_, SIGKILL);
    Wait();
  }
  bool Started() const { return pid_ > 0; }
  // True once the program has ended (its status in *status).
  bool Done(int* status) {
    if (pid_ <= 0) return true;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
    pid_ = 0;
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return true;
  }
  void Wait() {
    if (pid_ > 0) {
      int st;
      waitpid(pid_, &st, 0);
      pid_ = 0;
    }
  }

 private:
  pid_t pid_ = 0;
};

// Runs this thread's messages until `done` holds (false after 20 s).
template <class F>
bool PumpUntil(F done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  MSG m;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return true;
}

class X11DialogTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "xwd", "convert", "compare"})
      if (!velktest::have_tool(tool)) GTEST_SKIP() << tool << " is not installed (xvfb, xdotool, x11-apps, imagemagick)";
    ASSERT_FALSE(velktest::SharedXvfb().display().empty()) << "Xvfb did not start";
    display_ = velktest::SharedXvfb().display();
    setenv("DISPLAY", display_.c_str(), 1);
    velktest::write_file(root_.path() + "/platform.ini", "[Display]\nX11=1\n");
  }
  void TearDown() override { unsetenv("DISPLAY"); }

  std::string display_;
};

TEST_F(X11DialogTest, XdotoolClicksAndTypesIntoADialog) {
  g_heard = Heard{};
  HWND dlg = CreateDialogParamW(VelkThisModule(), MAKEINTRESOURCEW(IDD_INPUT), nullptr, InputProc, 0);
  ASSERT_NE(dlg, nullptr);
  velk::uitest::Pump();
  // Screen points of the check box and the edit.
  auto centre = [&](int id) {
    RECT r;
    GetWindowRect(GetDlgItem(dlg, id), &r);
    return std::to_string((r.left + r.right) / 2) + " " + std::to_string((r.top + r.bottom) / 2);
  };
  std::string box = centre(IDC_BOX), name = centre(IDC_NAME);
  auto split = [](const std::string& s) { return std::make_pair(s.substr(0, s.find(' ')), s.substr(s.find(' ') + 1)); };
  Spawned xdotool({"xdotool", "mousemove", split(box).first, split(box).second, "click", "1", "mousemove",
                   split(name).first, split(name).second, "click", "1", "type", "--delay", "20", "abc"});
  ASSERT_TRUE(xdotool.Started());
  EXPECT_TRUE(PumpUntil([&] { return g_heard.clicked && !g_heard.changes.empty() && g_heard.changes.back() == u"abc"; }))
      << "clicked " << g_heard.clicked << ", changes " << g_heard.changes.size();
  EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_BOX), (UINT)BST_CHECKED);
  EXPECT_EQ(g_heard.changes, (std::vector<std::u16string>{u"a", u"ab", u"abc"}));
  xdotool.Wait();
  DestroyWindow(dlg);
}

// With the display on, a message box is a real window until answered.
TEST_F(X11DialogTest, MessageBoxIsARealWindow) {
  std::u16string caption;
  bool centred = false;
  velk::uitest::ModalHook hook([&](HWND box) {
    caption = velk::uitest::Text(box);
    RECT r;
    GetWindowRect(box, &r);
    centred = (r.left + r.right) / 2 == GetSystemMetrics(SM_CXSCREEN) / 2 ||
              std::abs((r.left + r.right) / 2 - GetSystemMetrics(SM_CXSCREEN) / 2) <= 1;
    EXPECT_TRUE(velk::uitest::Click(velk::uitest::FindControl(box, IDNO)));
  });
  EXPECT_EQ(MessageBoxW(nullptr, u"Replace the file?", u"Record", MB_YESNO), IDNO);
  EXPECT_EQ(caption, u"Record");
  EXPECT_TRUE(centred);
  EXPECT_EQ(hook.Calls(), 1);
  EXPECT_EQ(velk::uitest::FindTopLevel(u"Record"), nullptr);
}

// With the display on, the file dialogs are real windows: the folder's
// entries (folders first), a pick puts its path in the field, OK on a folder
// opens it and on a file answers; Cancel answers nothing.
TEST_F(X11DialogTest, FileDialogsAreRealWindows) {
  namespace ui = velk::uitest;
  std::string dir = root_.path() + "/media";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/clips").c_str(), 0755), 0);
  velktest::write_file(dir + "/b.txt", "b");
  velktest::write_file(dir + "/a.mp4", "a");
  velktest::write_file(dir + "/clips/c.ts", "c");
  std::u16string folder(dir.begin(), dir.end());
  std::vector<std::u16string> top, inside;
  std::u16string title;
  ui::ModalHook hook([&](HWND dlg) {
    title = ui::Text(dlg);
    HWND list = ui::FindControl(dlg, 1120), ok = ui::FindControl(dlg, IDOK);
    top = ui::Items(list);
    EXPECT_TRUE(ui::Pick(list, 1));  // clips/
    EXPECT_EQ(ui::Text(ui::FindControl(dlg, 1152)), folder + u"/clips");
    EXPECT_TRUE(ui::Click(ok));
    inside = ui::Items(list);
    EXPECT_TRUE(ui::Pick(list, 1));  // c.ts
    EXPECT_TRUE(ui::Click(ok));
  });
  WCHAR file[260] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 260;
  ofn.lpstrInitialDir = folder.c_str();
  ofn.Flags = OFN_FILEMUSTEXIST;
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(title, u"Open");
  EXPECT_EQ(top, (std::vector<std::u16string>{u"../", u"clips/", u"a.mp4", u"b.txt"}));
  EXPECT_EQ(inside, (std::vector<std::u16string>{u"../", u"c.ts"}));
  EXPECT_EQ(std::u16string(file), folder + u"/clips/c.ts");
  EXPECT_EQ(std::u16string(file + ofn.nFileOffset), u"c.ts");
  EXPECT_EQ(hook.Calls(), 1);

  ui::ModalHook cancel([&](HWND dlg) {
    title = ui::Text(dlg);
    // A missing file for an open dialog that needs one keeps it open.
    EXPECT_TRUE(ui::Type(ui::FindControl(dlg, 1152), u"/nothing.here"));
    EXPECT_TRUE(ui::Click(ui::FindControl(dlg, IDOK)));
    EXPECT_TRUE(IsWindow(dlg));
    EXPECT_TRUE(ui::Click(ui::FindControl(dlg, IDCANCEL)));
  });
  file[0] = 0;
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(cancel.Calls(), 1);
  EXPECT_EQ(ui::FindTopLevel(u"Open"), nullptr);
}

TEST_F(X11DialogTest, ProppageShowsTheFrameAsItsHeadlessPicture) {
  ASSERT_TRUE(velktest::register_module("velkmjpeg"));
  std::string dir = root_.path();
  Spawned tool({velktest::bin_dir() + "/velk-proppage", "{3817780A-7A72-4E30-9258-E184AADE1E72}", "--png", dir,
                "--show"});
  ASSERT_TRUE(tool.Started());
  // The frame is on the screen once xdotool finds it.
  std::string id;
  int status = 0;
  bool ended = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The picture is written once the frame shows; the tool then waits.
  std::string png = dir + "/page0.png";
  while ((id.empty() || !velktest::file_exists(png)) && std::chrono::steady_clock::now() < until &&
         !(ended = tool.Done(&status))) {
    if (id.empty()) id = velktest::run_capture("xdotool search --name 'Filter Properties' 2>/dev/null | head -1");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(ended) << "velk-proppage ended early with " << status;
  ASSERT_FALSE(id.empty()) << "no frame on the display";
  ASSERT_TRUE(velktest::file_exists(png));
  // Written whole: a reader sees the full picture.
  std::string size;
  for (auto by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       size.find('x') == std::string::npos && std::chrono::steady_clock::now() < by;)
    size = velktest::run_capture("identify -format '%wx%h' " + png + " 2>/dev/null");
  std::string geometry = velktest::run_capture("xdotool getwindowgeometry --shell " + id);
  auto field = [&](const char* key) {
    size_t at = geometry.find(std::string(key) + "=");
    return at == std::string::npos ? std::string() : geometry.substr(at + strlen(key) + 1, geometry.find('\n', at) - at - strlen(key) - 1);
  };
  std::string shot = dir + "/screen.png";
  std::string crop = size + "+" + field("X") + "+" + field("Y");
  int w = 0, h = 0;
  std::sscanf(size.c_str(), "%dx%d", &w, &h);
  const int x = std::atoi(field("X").c_str()), y = std::atoi(field("Y").c_str());
  // The frame may still be drawing its first picture: compare until equal.
  long differ = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    ASSERT_TRUE(velktest::ScreenToPng(display_, x, y, w, h, shot));
    differ = velktest::PixelDifferences(shot, png);
  } while (differ != 0 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(differ, 0) << "screenshot " << shot << " (" << crop << ") differs from " << png;
  // Escape on the frame closes it, and the tool ends. The key goes to the
  // frame's window as it is found each time, again until the tool ends (a
  // slow tool may not have taken the first).
  auto end_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto next_key = std::chrono::steady_clock::now();
  while (!(ended = tool.Done(&status)) && std::chrono::steady_clock::now() < end_by) {
    if (std::chrono::steady_clock::now() >= next_key) {
      std::string now_id = velktest::run_capture("xdotool search --name 'Filter Properties' 2>/dev/null | head -1");
      while (!now_id.empty() && (now_id.back() == '\n' || now_id.back() == ' ')) now_id.pop_back();
      if (!now_id.empty()) velktest::run_program("/bin/sh", {"-c", "xdotool key --window " + now_id + " Escape 2>/dev/null"});
      next_key = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(status, 0);
}

}  // namespace

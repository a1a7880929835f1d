// DiskBench run in-process for a test: the modules of its graph registered
// in the test's root, the dialog opened and handed to the test as it shows.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>

#include "diskbench.h"
#include "testing.h"
#include "velk_ui_driver.h"

namespace diskbenchtest {

namespace ui = velk::uitest;
using namespace DiskBench;

class DiskBenchTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    for (const char* m : {"velkdiskpush", "velkavidest", "velkwriter"}) ASSERT_TRUE(velktest::register_module(m)) << m;
    mkdir((root_.path() + "/c").c_str(), 0755);
  }
  void Settings(const std::string& text) { velktest::write_file(root_.path() + "/platform.ini", text); }
  std::string TestFolder() const { return root_.path() + "/c/TestWriteFile"; }
  bool Exists(const std::string& p) const {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }

  // Runs the dialog; `fn` works it while it is open (on this thread).
  void Run(const std::function<void(HWND, CDiskBenchDlg&)>& fn) {
    CDiskBenchApp app;  // the program's module and main window
    CDiskBenchDlg dlg;
    app.m_pMainWnd = &dlg;
    bool done = false;
    ui::ModalHook hook([&](HWND h) {
      if (done || !ui::FindControl(h, IDC_START)) return;  // a box or the about box: left to the test
      done = true;
      fn(h, dlg);
      if (::IsWindow(h)) ::PostMessageW(h, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(IDCANCEL, dlg.DoModal());
    app.m_pMainWnd = nullptr;
    EXPECT_TRUE(done);
  }
  static std::u16string Item(HWND dlg, int id) { return ui::Text(ui::FindControl(dlg, id)); }
  static HWND Control(HWND dlg, int id) { return ui::FindControl(dlg, id); }
  // Clicks Start and checks the testing state.
  void Start(HWND dlg) {
    ASSERT_TRUE(ui::Click(Control(dlg, IDC_START)));
    ui::Pump();
    EXPECT_FALSE(ui::Enabled(Control(dlg, IDC_START)));
    EXPECT_FALSE(ui::Enabled(Control(dlg, IDC_DRIVES)));
  }
};

}  // namespace diskbenchtest

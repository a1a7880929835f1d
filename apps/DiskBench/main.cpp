// DiskBench: writes 640 x 480 video through the AVI Mux onto a chosen drive
// for 20 seconds and rates the drive for ten capture formats.
//
//   DiskBench [--screenshot FILE]
#include <cstdio>
#include <cstring>
#include <string>

#include "core/text.h"
#include "diskbench.h"
#include "velk_dialogs.h"

namespace {

void print_usage(FILE* to) {
  std::fprintf(to,
               "usage: DiskBench [--screenshot FILE]\n"
               "Shows the DiskBench dialog (on $DISPLAY when the platform's X11 view is on) until it is\n"
               "closed. --screenshot writes a PNG of the dialog once it is shown and ends.\n");
}

// Returns exit code 2 for a bad command line, apart from the 1 that main returns for failures at
// run time.
int usage(const std::string& why) {
  std::fprintf(stderr, "DiskBench: %s\n", why.c_str());
  print_usage(stderr);
  return 2;
}

struct Shot {
  std::u16string path;
  // Stays false when the hook never runs, so main also reports a dialog that did not open.
  bool ok = false;
};

void CALLBACK OnDialog(HWND dlg, void* ctx) {
  auto* shot = static_cast<Shot*>(ctx);
  shot->ok = VelkUiRenderPng(dlg, shot->path.c_str()) != FALSE;
  // Posted rather than sent, so the dialog handles the close after this hook has returned.
  PostMessageW(dlg, WM_CLOSE, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  Shot shot;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      print_usage(stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--screenshot")) {
      if (i + 1 >= argc) return usage("--screenshot needs a file name");
      shot.path = velk::to_utf16(argv[++i]);
      continue;
    }
    return usage(std::string("unknown option ") + argv[i]);
  }
  // The hook must be in place before InitInstance, which does not return until the dialog has
  // closed.
  if (!shot.path.empty()) VelkUiSetModalHook(OnDialog, &shot);
  DiskBench::CDiskBenchApp app;
  app.InitInstance();
  if (!shot.path.empty()) {
    // The hook holds a pointer to the local shot, so it is taken out before main returns.
    VelkUiSetModalHook(nullptr, nullptr);
    if (!shot.ok) {
      std::fprintf(stderr, "DiskBench: cannot write %s\n", velk::to_utf8(shot.path).c_str());
      return 1;
    }
  }
  // Reached without --screenshot, or after a picture was written; otherwise a missing dialog has
  // already been reported as a file not written.
  if (app.m_result < 0) {
    std::fprintf(stderr, "DiskBench: the dialog could not be shown\n");
    return 1;
  }
  return 0;
}

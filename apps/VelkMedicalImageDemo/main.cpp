// VelkMedicalImageDemo: opens an image or a DICOM file, applies the
// medical-image library's operations with undo and redo and saves the
// result.
//
//   VelkMedicalImageDemo [--screenshot FILE]
#include <cstdio>
#include <cstring>
#include <string>

#include "core/text.h"
#include "demo.h"

namespace {

// The stream is the caller's choice: stdout when help was asked for, stderr after a wrong command
// line.
void print_usage(FILE* to) {
  std::fprintf(to,
               "usage: VelkMedicalImageDemo [--screenshot FILE]\n"
               "Shows the medical image demo's window (on $DISPLAY when the platform's X11 view is on)\n"
               "until it is closed. --screenshot writes a PNG of the window once it is shown and ends.\n");
}

// Returns the exit code so that main can end with it directly; 2 marks a bad command line, while 1
// is a failed start or picture.
int usage(const std::string& why) {
  std::fprintf(stderr, "VelkMedicalImageDemo: %s\n", why.c_str());
  print_usage(stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string screenshot;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      print_usage(stdout);
      return 0;
    }
    if (!std::strcmp(argv[i], "--screenshot")) {
      // The next argument is checked before ++i steps onto it, so a trailing --screenshot never
      // reads past the list.
      if (i + 1 >= argc) return usage("--screenshot needs a file name");
      screenshot = argv[++i];
      continue;
    }
    return usage(std::string("unknown option ") + argv[i]);
  }
  VelkMedicalImageDemo::CVelkMedicalImageDemoApp app;
  if (!app.InitInstance()) {
    std::fprintf(stderr, "VelkMedicalImageDemo: the program could not start\n");
    app.ExitInstance();
    return 1;
  }
  if (!screenshot.empty()) {
    HWND frame = app.m_pMainWnd->m_hWnd;
    std::u16string path = velk::to_utf16(screenshot);
    // Drawn while the frame still exists; the result is kept so that the window and the app are
    // closed down before success or failure is reported.
    bool ok = VelkUiRenderPng(frame, path.c_str()) != FALSE;
    ::DestroyWindow(frame);
    app.ExitInstance();
    if (!ok) {
      std::fprintf(stderr, "VelkMedicalImageDemo: cannot write %s\n", screenshot.c_str());
      return 1;
    }
    return 0;
  }
  return app.Run();
}

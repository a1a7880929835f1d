// velk-proppage: creates a filter by class id, opens its property frame,
// writes a PNG of the frame with each page showing, and with --show leaves
// the frame on the display for a person.
//
//   velk-proppage CLSID [--png DIR] [--show]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commctrl.h"
#include "core/text.h"
#include "olectl.h"
#include "velk_comptr.h"
#include "windows.h"

namespace {

void print_usage(FILE* to) {
  std::fprintf(to,
               "usage: velk-proppage CLSID [--png DIR] [--show]\n"
               "Creates the filter of CLSID ({XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, registered in the\n"
               "runtime root), opens its property frame and writes DIR/page<N>.png, the frame with\n"
               "page N showing (N from 0). --show puts the frame on $DISPLAY and waits until the\n"
               "user closes it; without it the frame is closed once the pictures are written.\n");
}

// A command-line mistake ends the program with 2 through this return value, while a filter that
// cannot be created or shown ends it with 1.
int usage(const std::string& why = "") {
  if (!why.empty()) std::fprintf(stderr, "velk-proppage: %s\n", why.c_str());
  print_usage(stderr);
  return 2;
}

// Shared by main and OnFrame through the hook's context pointer: main fills dir and show before
// the frame opens, and reads written and failed once the frame call has returned. An empty dir
// means no pictures.
struct Run {
  std::u16string dir;
  bool show = false;
  int written = 0;
  bool failed = false;
};

// Chooses tab i as the user would, with a click on it.
void click_tab(HWND frame, HWND tab, int i) {
  // TCM_GETITEMRECT answers in the tab control's own coordinates, but the mouse calls below go to
  // the frame, so the middle of the tab is mapped through the screen. A click is used because
  // TCM_SETCURSEL would move the selection without telling the parent.
  RECT r{};
  SendMessageW(tab, TCM_GETITEMRECT, (WPARAM)i, (LPARAM)&r);
  POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ClientToScreen(tab, &p);
  ScreenToClient(frame, &p);
  VelkUiMouse(frame, WM_LBUTTONDOWN, p.x, p.y, MK_LBUTTON);
  VelkUiMouse(frame, WM_LBUTTONUP, p.x, p.y, 0);
}

// Runs while OleCreatePropertyFrame is under way, with main's Run as ctx. A picture that fails is
// noted and the loop goes on to the next page. WM_CLOSE is posted, not sent, so this function can
// return before the frame handles it.
void CALLBACK OnFrame(HWND frame, void* ctx) {
  auto* run = static_cast<Run*>(ctx);
  HWND tab = FindWindowExW(frame, nullptr, WC_TABCONTROLW, nullptr);
  // Without a tab control the count is 0: no picture is taken, yet the closing step at the end
  // still applies.
  int pages = tab ? (int)SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0) : 0;
  for (int i = 0; i < pages && !run->dir.empty(); ++i) {
    click_tab(frame, tab, i);
    std::u16string path = run->dir + u"/page" + velk::to_utf16(std::to_string(i)) + u".png";
    if (VelkUiRenderPng(frame, path.c_str())) {
      ++run->written;
    } else {
      std::fprintf(stderr, "velk-proppage: cannot write %s\n", velk::to_utf8(path).c_str());
      run->failed = true;
    }
  }
  if (pages > 0) click_tab(frame, tab, 0);
  // Shown: the frame stays for the person; else it goes.
  if (!run->show) PostMessageW(frame, WM_CLOSE, 0, 0);
}

}  // namespace

// Defined in proppage_display.cpp and declared by hand here, so the two signatures must change
// together.
bool ProppageDisplayOpens();

int main(int argc, char** argv) {
  if (argc < 2) return usage("no class id");
  Run run;
  std::string clsid_text;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      print_usage(stdout);
      return 0;
    }
    if (a == "--png") {
      if (i + 1 >= argc) return usage("--png needs a folder");
      run.dir = velk::to_utf16(argv[++i]);
    } else if (a == "--show") {
      run.show = true;
    } else if (!a.empty() && a[0] == '-') {
      return usage("unknown option " + a);
    } else if (clsid_text.empty()) {
      clsid_text = a;
    } else {
      return usage("more than one class id: " + a);
    }
  }
  CLSID clsid;
  std::u16string wide = velk::to_utf16(clsid_text);
  if (FAILED(CLSIDFromString(wide.c_str(), &clsid))) return usage("not a class id: " + clsid_text);
  if (run.show) {
    if (!getenv("DISPLAY")) return usage("--show needs DISPLAY");
    if (!ProppageDisplayOpens()) {
      std::fprintf(stderr, "velk-proppage: cannot open the display %s\n", getenv("DISPLAY"));
      return 1;
    }
    setenv("VELK_X11", "1", 1);
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int rc = 0;
  {
    // The inner block makes filter and specify release their objects before CoUninitialize runs.
    CComPtr<IUnknown> filter;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&filter);
    if (FAILED(hr)) {
      std::fprintf(stderr, "velk-proppage: %s cannot be created (0x%08X)\n", clsid_text.c_str(), (unsigned)hr);
      rc = 1;
    } else {
      CComPtr<ISpecifyPropertyPages> specify;
      CAUUID pages{};
      if (FAILED(filter->QueryInterface(IID_ISpecifyPropertyPages, (void**)&specify)) ||
          FAILED(specify->GetPages(&pages)) || pages.cElems == 0) {
        std::fprintf(stderr, "velk-proppage: %s has no property pages\n", clsid_text.c_str());
        rc = 1;
      } else {
        // The frame is modal, so the call below returns only after it closes, and the hook is how
        // OnFrame gets to act on it meanwhile. It is cleared afterwards because it holds a pointer
        // to the local run.
        VelkUiSetModalHook(&OnFrame, &run);
        IUnknown* objects[1] = {filter.p};
        hr = OleCreatePropertyFrame(nullptr, 40, 40, u"Filter", 1, objects, pages.cElems, pages.pElems, 0, 0,
                                    nullptr);
        VelkUiSetModalHook(nullptr, nullptr);
        // GetPages allocates the array with the COM task allocator and leaves it to the caller,
        // and the frame call needs it until it returns.
        CoTaskMemFree(pages.pElems);
        if (FAILED(hr) || run.failed) rc = 1;
        if (!run.dir.empty()) std::printf("%d page picture(s) in %s\n", run.written, velk::to_utf8(run.dir).c_str());
      }
    }
  }
  CoUninitialize();
  return rc;
}

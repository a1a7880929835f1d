// Open and save file dialogs: answered by the test's hook; with the display
// on, a window for the user (a path, the folder's entries, OK/Cancel);
// else cancelled.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "commdlg.h"
#include "ui/controls.h"
#include "ui/x11_view.h"
#include "windows.h"

namespace {

enum : int { kPathId = 1152, kEntriesId = 1120 };

bool is_folder(const std::u16string& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::u16string joined(const std::u16string& folder, const std::u16string& name) {
  if (folder.empty()) return name;
  return folder.back() == u'/' || folder.back() == u'\\' ? folder + name : folder + u"/" + name;
}

// The file window's state, in its DWLP_USER.
struct FileRun {
  bool save = false;
  DWORD flags = 0;
  std::u16string folder;
  std::u16string answer;
  bool done = false;
};

// Folders first (with a trailing slash), then files, each in name order.
void list_folder(HWND dlg, FileRun& run) {
  HWND list = GetDlgItem(dlg, kEntriesId);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  std::vector<std::u16string> folders{u"../"}, files;
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW(joined(run.folder, u"*").c_str(), &fd);
  if (f != INVALID_HANDLE_VALUE) {
    do {
      std::u16string n(fd.cFileName);
      if (n == u"." || n == u"..") continue;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        folders.push_back(n + u"/");
      else
        files.push_back(n);
    } while (FindNextFileW(f, &fd));
    FindClose(f);
  }
  std::sort(folders.begin() + 1, folders.end());
  std::sort(files.begin(), files.end());
  for (const auto* v : {&folders, &files})
    for (const std::u16string& n : *v) SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)n.c_str());
}

void enter(HWND dlg, FileRun& run, const std::u16string& folder) {
  run.folder = folder;
  while (run.folder.size() > 1 && (run.folder.back() == u'/' || run.folder.back() == u'\\')) run.folder.pop_back();
  list_folder(dlg, run);
  std::u16string shown = joined(run.folder, u"");
  SetDlgItemTextW(dlg, kPathId, shown.c_str());
}

std::u16string parent_of(const std::u16string& folder) {
  size_t slash = folder.find_last_of(u"\\/");
  if (slash == std::u16string::npos) return u".";
  return slash == 0 ? u"/" : folder.substr(0, slash);
}

// OK with a folder's path opens it; a file's answers, when it exists for
// an open dialog that asks so.
void accept(HWND dlg, FileRun& run) {
  WCHAR buf[4096] = {};
  GetDlgItemTextW(dlg, kPathId, buf, 4096);
  std::u16string path(buf);
  if (path.empty()) return;
  if (is_folder(path)) {
    enter(dlg, run, path);
    return;
  }
  if (!run.save && (run.flags & OFN_FILEMUSTEXIST) && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
    return;
  run.answer = path;
  run.done = true;
}

// The entry under the user: its path goes into the path field; a double
// click enters a folder or answers with a file.
void pick(HWND dlg, FileRun& run, bool twice) {
  HWND list = GetDlgItem(dlg, kEntriesId);
  LRESULT i = SendMessageW(list, LB_GETCURSEL, 0, 0);
  if (i < 0) return;
  std::u16string name((size_t)SendMessageW(list, LB_GETTEXTLEN, (WPARAM)i, 0), u'\0');
  SendMessageW(list, LB_GETTEXT, (WPARAM)i, (LPARAM)name.data());
  bool folder = !name.empty() && name.back() == u'/';
  if (folder) {
    std::u16string to = name == u"../" ? parent_of(run.folder) : joined(run.folder, name.substr(0, name.size() - 1));
    if (twice)
      enter(dlg, run, to);
    else
      SetDlgItemTextW(dlg, kPathId, to.c_str());
    return;
  }
  SetDlgItemTextW(dlg, kPathId, joined(run.folder, name).c_str());
  if (twice) accept(dlg, run);
}

INT_PTR CALLBACK file_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  auto* run = reinterpret_cast<FileRun*>(GetWindowLongPtrW(dlg, DWLP_USER));
  if (msg != WM_COMMAND || !run) return FALSE;
  switch (LOWORD(wp)) {
    case IDOK: accept(dlg, *run); return TRUE;
    case IDCANCEL: run->done = true; return TRUE;
    case kEntriesId:
      if (HIWORD(wp) == LBN_SELCHANGE || HIWORD(wp) == LBN_DBLCLK) pick(dlg, *run, HIWORD(wp) == LBN_DBLCLK);
      return TRUE;
    default: return FALSE;
  }
}

// The window on the display, modal on the owner; the path chosen, or empty.
std::u16string show_file_window(BOOL save, const OPENFILENAMEW* ofn) {
  FileRun run;
  run.save = save != FALSE;
  run.flags = ofn->Flags;
  std::u16string start(ofn->lpstrFile, std::find(ofn->lpstrFile, ofn->lpstrFile + ofn->nMaxFile, u'\0'));
  std::u16string folder = ofn->lpstrInitialDir ? std::u16string(ofn->lpstrInitialDir) : std::u16string();
  if (!start.empty() && is_folder(start)) {
    folder = start;
    start.clear();
  } else if (!start.empty() && start.find_first_of(u"\\/") != std::u16string::npos) {
    folder = parent_of(start);
  }
  if (folder.empty()) {
    WCHAR cwd[4096] = {};
    folder = GetCurrentDirectoryW(4096, cwd) ? std::u16string(cwd) : std::u16string(u".");
  }
  std::u16string title = ofn->lpstrTitle ? std::u16string(ofn->lpstrTitle) : std::u16string(save ? u"Save As" : u"Open");
  const int w = 360, h = 300, margin = 8, bw = 75, bh = 23;
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  HWND owner = ofn->hwndOwner;
  if (owner) GetWindowRect(owner, &area);
  int x = std::max<int>(0, (area.left + area.right - w) / 2), y = std::max<int>(0, (area.top + area.bottom - h) / 2);
  HWND dlg = CreateWindowExW(0, u"#32770", title.c_str(), WS_POPUP | WS_CAPTION, x, y, w, h, owner, nullptr, nullptr,
                             nullptr);
  if (!dlg) return {};
  SetWindowLongPtrW(dlg, DWLP_USER, (LONG_PTR)&run);
  HFONT font = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
  auto make = [&](const char16_t* cls, const char16_t* text, DWORD style, DWORD ex, int id, int cx, int cy, int cw,
                  int ch) {
    HWND c = CreateWindowExW(ex, cls, text, WS_CHILD | WS_VISIBLE | style, cx, cy, cw, ch, dlg,
                             (HMENU)(LONG_PTR)id, nullptr, nullptr);
    SendMessageW(c, WM_SETFONT, (WPARAM)font, 0);
    return c;
  };
  HWND path = make(u"Edit", u"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, kPathId, margin, margin,
                   w - 2 * margin, 22);
  make(u"ListBox", u"", WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY, WS_EX_CLIENTEDGE, kEntriesId, margin, margin + 28,
       w - 2 * margin, h - 3 * margin - 28 - bh);
  make(u"Button", u"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 0, IDOK, w - 2 * (bw + margin), h - margin - bh, bw, bh);
  make(u"Button", u"Cancel", WS_TABSTOP | BS_PUSHBUTTON, 0, IDCANCEL, w - bw - margin, h - margin - bh, bw, bh);
  SendMessageW(dlg, DM_SETDEFID, IDOK, 0);
  SetWindowLongPtrW(dlg, DWLP_DLGPROC, (LONG_PTR)&file_proc);
  enter(dlg, run, folder);
  if (!start.empty())
    SetWindowTextW(path, (start.find_first_of(u"\\/") == std::u16string::npos ? joined(run.folder, start) : start).c_str());
  velk::ui::run_modal_window(dlg, owner, path, [&] { return run.done; });
  return run.answer;
}

struct FileHook {
  std::mutex m;
  VELK_FILEDIALOG_HOOK hook = nullptr;
  void* context = nullptr;
};

FileHook& file_hook() {
  static FileHook h;
  return h;
}

thread_local DWORD t_error = 0;

BOOL run(BOOL save, LPOPENFILENAMEW ofn) {
  t_error = 0;
  if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEW)) {
    t_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
    t_error = CDERR_INITIALIZATION;
    return FALSE;
  }
  VELK_FILEDIALOG_HOOK hook;
  void* ctx;
  {
    auto& h = file_hook();
    std::lock_guard<std::mutex> g(h.m);
    hook = h.hook;
    ctx = h.context;
  }
  std::u16string path;
  if (hook) {
    LPCWSTR answer = hook(save, ofn, ctx);
    if (!answer) return FALSE;
    path = answer;
  } else if (velk::ui::x11_active()) {
    try {
      path = show_file_window(save, ofn);
    } catch (...) {
      return FALSE;
    }
    if (path.empty()) return FALSE;
  } else {
    return FALSE;
  }
  if (path.size() + 1 > ofn->nMaxFile) {
    // The size needed goes in the buffer's first two characters.
    if (ofn->nMaxFile >= 2) {
      ofn->lpstrFile[0] = (WCHAR)(path.size() + 1);
      ofn->lpstrFile[1] = 0;
    }
    t_error = FNERR_BUFFERTOOSMALL;
    return FALSE;
  }
  std::copy(path.begin(), path.end(), ofn->lpstrFile);
  ofn->lpstrFile[path.size()] = 0;
  size_t slash = path.find_last_of(u"\\/");
  size_t name = slash == std::u16string::npos ? 0 : slash + 1;
  size_t dot = path.find_last_of(u'.');
  ofn->nFileOffset = (WORD)name;
  ofn->nFileExtension = (WORD)(dot == std::u16string::npos || dot < name ? 0 : dot + 1);
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle) {
    std::u16string title = path.substr(name).substr(0, ofn->nMaxFileTitle - 1);
    std::copy(title.begin(), title.end(), ofn->lpstrFileTitle);
    ofn->lpstrFileTitle[title.size()] = 0;
  }
  return TRUE;
}

}  // namespace

EXTERN_C BOOL WINAPI GetOpenFileNameW(LPOPENFILENAMEW lpofn) { return run(FALSE, lpofn); }

EXTERN_C BOOL WINAPI GetSaveFileNameW(LPOPENFILENAMEW lpofn) { return run(TRUE, lpofn); }

EXTERN_C DWORD WINAPI CommDlgExtendedError(void) { return t_error; }

EXTERN_C void WINAPI VelkUiSetFileDialogHook(VELK_FILEDIALOG_HOOK hook, void* context) {
  auto& h = file_hook();
  std::lock_guard<std::mutex> g(h.m);
  h.hook = hook;
  h.context = context;
}

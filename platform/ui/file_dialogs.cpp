// Open and save file dialogs: answered by the test's hook, else cancelled.
#include <mutex>
#include <string>

#include "commdlg.h"

namespace {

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
  LPCWSTR answer = hook ? hook(save, ofn, ctx) : nullptr;
  if (!answer) return FALSE;
  std::u16string path(answer);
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

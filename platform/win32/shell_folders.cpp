// Special folders and nested folder creation.
#include <sys/stat.h>

#include <cerrno>

#include "core/lasterror.h"
#include "core/root.h"
#include "core/text.h"
#include "errhandlingapi.h"
#include "shlobj.h"
#include "win32/file_internal.h"
#include "winerror.h"

namespace velk::files {
namespace {

// Answers the shell calls that ask for special folders or create a nested path. A CSIDL is looked
// up in a fixed table of Windows paths, the folder is created on request through its POSIX path,
// and templates copy the result out as narrow or UTF-16 text. Directory creation goes through one
// UTF-16 routine that both the A and the W entry point use. Failures are reported as FALSE, an
// HRESULT or a Win32 code, depending on the call.
const char* folder_of(int csidl) {
  struct Entry {
    int csidl;
    const char* path;
  };
  static const Entry table[] = {
      {CSIDL_DESKTOP, "C:\\Users\\velk\\Desktop"},
      {CSIDL_DESKTOPDIRECTORY, "C:\\Users\\velk\\Desktop"},
      {CSIDL_PROGRAMS, "C:\\Users\\velk\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
      {CSIDL_STARTUP, "C:\\Users\\velk\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
      {CSIDL_PERSONAL, kDocumentsDir},
      {CSIDL_MYMUSIC, "C:\\Users\\velk\\Music"},
      {CSIDL_MYVIDEO, "C:\\Users\\velk\\Videos"},
      {CSIDL_MYPICTURES, "C:\\Users\\velk\\Pictures"},
      {CSIDL_TEMPLATES, "C:\\Users\\velk\\AppData\\Roaming\\Microsoft\\Windows\\Templates"},
      {CSIDL_APPDATA, kAppDataDir},
      {CSIDL_LOCAL_APPDATA, kLocalAppDataDir},
      {CSIDL_PROFILE, kUserProfileDir},
      {CSIDL_COMMON_APPDATA, kProgramDataDir},
      {CSIDL_COMMON_STARTMENU, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu"},
      {CSIDL_COMMON_PROGRAMS, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
      {CSIDL_COMMON_DESKTOPDIRECTORY, "C:\\Users\\Public\\Desktop"},
      {CSIDL_COMMON_DOCUMENTS, "C:\\Users\\Public\\Documents"},
      {CSIDL_COMMON_MUSIC, "C:\\Users\\Public\\Music"},
      {CSIDL_COMMON_PICTURES, "C:\\Users\\Public\\Pictures"},
      {CSIDL_COMMON_VIDEO, "C:\\Users\\Public\\Videos"},
      {CSIDL_WINDOWS, kWindowsDir},
      {CSIDL_FONTS, "C:\\Windows\\Fonts"},
      {CSIDL_SYSTEM, kSystemDir},
      {CSIDL_SYSTEMX86, "C:\\Windows\\SysWOW64"},
      {CSIDL_PROGRAM_FILES, kProgramFilesDir},
      {CSIDL_PROGRAM_FILESX86, "C:\\Program Files (x86)"},
      {CSIDL_PROGRAM_FILES_COMMON, "C:\\Program Files\\Common Files"},
  };
  // The flag bits are masked off first, so CSIDL_APPDATA | CSIDL_FLAG_CREATE finds the same row as
  // CSIDL_APPDATA alone.
  for (const Entry& e : table)
    if (e.csidl == (csidl & ~CSIDL_FLAG_MASK)) return e.path;
  return nullptr;
}

// The folder's path, created when asked; null when unknown or it cannot be
// created.
const char* special_folder(int csidl, bool create, HRESULT& hr) {
  const char* path = folder_of(csidl);
  if (!path) {
    hr = E_INVALIDARG;
    return nullptr;
  }
  // The path is a Windows one and has to be translated before the host file system can use it.
  // Without the create request the folder is not checked, so S_OK does not mean that it exists.
  if (create && !make_dirs(posix_path(path))) {
    // Must directly follow the failed make_dirs, as another call in between could change errno.
    hr = HRESULT_FROM_WIN32(set_last_error_from_errno());
    return nullptr;
  }
  hr = S_OK;
  return path;
}

template <class C>
void put_path(const char* path, C* out) {
  // The character size picks the encoding: char buffers get the table's bytes as they are, wider
  // ones UTF-16. MAX_PATH is the limit passed for both, as the callers give no buffer size.
  if constexpr (sizeof(C) == 1) copy_out(std::string(path), out, MAX_PATH);
  else copy_out(to_utf16(path), out, MAX_PATH);
}

template <class C>
BOOL special_path(C* out, int csidl, BOOL create) {
  if (!out) return FALSE;
  HRESULT hr;
  // Creation can be asked for by the parameter or by the flag inside csidl; either is enough.
  const char* p = special_folder(csidl, create || (csidl & CSIDL_FLAG_CREATE), hr);
  if (!p) return FALSE;
  put_path(p, out);
  return TRUE;
}

template <class C>
HRESULT folder_path(C* out, int csidl) {
  // Unlike special_path, this takes the create request from the flag in csidl only, and a failure
  // leaves an empty string in the buffer.
  if (!out) return E_INVALIDARG;
  HRESULT hr;
  const char* p = special_folder(csidl, csidl & CSIDL_FLAG_CREATE, hr);
  if (p) put_path(p, out);
  else out[0] = 0;
  return hr;
}

bool is_absolute(const std::u16string& p) {
  // A drive needs its separator: "C:\a" and "C:/" pass, while "C:" and "C:a" depend on a current
  // directory and do not. A leading slash of either kind passes below.
  if (p.size() >= 3 && p[1] == u':' && (p[2] == u'\\' || p[2] == u'/')) return true;
  return !p.empty() && (p[0] == u'\\' || p[0] == u'/');
}

// Creates the folder with its missing parents. The code returned is also set as the last error, on
// success too.
int create_nested(const char16_t* path) {
  auto done = [](int code) {
    SetLastError(DWORD(code));
    return code;
  };
  if (!path) return done(ERROR_BAD_PATHNAME);
  std::u16string p = path;
  if (!is_absolute(p)) return done(ERROR_BAD_PATHNAME);
  // The limit counts the terminator, so 259 characters are accepted and 260 are not.
  if (p.size() >= MAX_PATH) return done(ERROR_FILENAME_EXCED_RANGE);
  std::string posix = posix_path(path);
  struct stat st;
  if (stat(posix.c_str(), &st) == 0) return done(S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS);
  if (!make_dirs(posix)) {
    // Saved at once, because errno is needed for several tests. EEXIST or ENOTDIR here means that
    // something in the path is not a usable folder.
    int e = errno;
    return done(e == EEXIST || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : int(win32_error_from_errno(e)));
  }
  return done(ERROR_SUCCESS);
}

}  // namespace
}  // namespace velk::files

using namespace velk;
using namespace velk::files;

EXTERN_C BOOL WINAPI SHGetSpecialFolderPathW(HWND, LPWSTR out, int csidl, BOOL create) {
  return guarded(FALSE, [&] { return special_path(out, csidl, create); });
}

EXTERN_C BOOL WINAPI SHGetSpecialFolderPathA(HWND, LPSTR out, int csidl, BOOL create) {
  return guarded(FALSE, [&] { return special_path(out, csidl, create); });
}

EXTERN_C HRESULT WINAPI SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR out) {
  return guarded(E_OUTOFMEMORY, [&] { return folder_path(out, csidl); });
}

EXTERN_C HRESULT WINAPI SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR out) {
  return guarded(E_OUTOFMEMORY, [&] { return folder_path(out, csidl); });
}

EXTERN_C int WINAPI SHCreateDirectoryExW(HWND, LPCWSTR path, const SECURITY_ATTRIBUTES*) {
  return guarded(int(ERROR_NOT_ENOUGH_MEMORY), [&] { return create_nested(path); });
}

EXTERN_C int WINAPI SHCreateDirectoryExA(HWND, LPCSTR path, const SECURITY_ATTRIBUTES*) {
  return guarded(int(ERROR_NOT_ENOUGH_MEMORY), [&] {
    std::u16string w = to_utf16(path);
    return create_nested(path ? w.c_str() : nullptr);
  });
}

EXTERN_C int WINAPI SHCreateDirectory(HWND hwnd, LPCWSTR path) { return SHCreateDirectoryExW(hwnd, path, nullptr); }

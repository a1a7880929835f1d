// Operations on names: delete, move, copy, folders, attributes, the current
// folder, full names and temporary names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "core/lasterror.h"
#include "core/root.h"
#include "core/text.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "winbase.h"
#include "win32/file_internal.h"
#include "winerror.h"

namespace velk::files {
namespace {

// Carries out the Win32 calls that work on names by means of POSIX system calls. An exported entry
// point runs its helper inside guarded, so a failed allocation ends as an error code instead of an
// exception crossing the C interface. The delete, move, copy and folder helpers take POSIX paths,
// which lets the W and A forms share one body, and set the last error themselves before they
// return FALSE. Full names are instead worked out as UTF-16 text, without asking whether the file
// exists. The current folder is the working directory of the process; no copy of it is held here.
bool is_sep(char16_t c) { return c == u'\\' || c == u'/'; }

// Removes a file or a symbolic link, not a folder. lstat looks at the link itself, so deleting a
// link leaves its target alone.
BOOL delete_file(const std::string& p) {
  struct stat st;
  if (p.empty()) return fail(ERROR_PATH_NOT_FOUND), FALSE;
  if (lstat(p.c_str(), &st) != 0) return fail_errno(errno, p), FALSE;
  // unlink asks for write permission on the folder, not on the file, so without this test a
  // read-only file would be deleted.
  if (S_ISDIR(st.st_mode) || is_readonly(st)) return fail(ERROR_ACCESS_DENIED), FALSE;
  // share_refused has already set the last error when it returns true.
  if (share_refused(p, kShareDelete)) return FALSE;
  if (unlink(p.c_str()) != 0) return fail_errno(errno, p), FALSE;
  return TRUE;
}

// Renames src to dst, or copies and deletes when they lie on different file systems and the flags
// allow it. An existing dst needs MOVEFILE_REPLACE_EXISTING, and even then neither side may be a
// folder.
BOOL move_file(const std::string& src, const std::string& dst, DWORD flags) {
  if (src.empty() || dst.empty()) return fail(dst.empty() ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND), FALSE;
  struct stat s, d;
  if (lstat(src.c_str(), &s) != 0) return fail_errno(errno, src), FALSE;
  if (share_refused(src, kShareDelete)) return FALSE;
  if (lstat(dst.c_str(), &d) == 0) {
    // Moving a name onto itself succeeds even without the replace flag, so this must come before
    // the flag is tested.
    if (d.st_dev == s.st_dev && d.st_ino == s.st_ino && src == dst) return TRUE;
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return fail(ERROR_ALREADY_EXISTS), FALSE;
    if (S_ISDIR(d.st_mode) || S_ISDIR(s.st_mode) || is_readonly(d)) return fail(ERROR_ACCESS_DENIED), FALSE;
    if (share_refused(dst, kShareDelete)) return FALSE;
    if (rename(src.c_str(), dst.c_str()) == 0) return TRUE;
  } else {
    // dst was absent a moment ago, but another process may create it since. RENAME_NOREPLACE lets
    // the kernel refuse with EEXIST instead of overwriting that file.
    if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
    // A file system that does not know the flag answers EINVAL; plain rename then does the work,
    // without the guard against a dst that has just appeared.
    if (errno == EINVAL && rename(src.c_str(), dst.c_str()) == 0) return TRUE;
    if (errno == EEXIST) return fail(ERROR_ALREADY_EXISTS), FALSE;
  }
  // Holds the error of the last rename tried in either branch, before later calls can change
  // errno.
  int e = errno;
  // EXDEV means that src and dst are on different file systems, where rename cannot work. Folders
  // are not copied, so for them the error stands.
  if (e == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && !S_ISDIR(s.st_mode)) {
    if (!copy_file(src, dst, !(flags & MOVEFILE_REPLACE_EXISTING))) return FALSE;
    unlink(src.c_str());
    return TRUE;
  }
  // src was found above, so ENOENT normally points at a missing folder of dst; passing dst lets
  // fail_errno look at the right folder.
  fail_errno(e, e == ENOENT ? dst : src);
  return FALSE;
}

// Checks the share modes of both ends before copy_file touches any data, since an existing dst
// would be truncated.
BOOL copy(const std::string& src, const std::string& dst, BOOL fail_if_exists) {
  if (src.empty() || dst.empty()) return fail(ERROR_PATH_NOT_FOUND), FALSE;
  if (share_refused(src, kShareRead)) return FALSE;
  struct stat d;
  // With fail_if_exists the check on dst is left out, because copy_file is told to refuse an
  // existing file anyway.
  if (!fail_if_exists && stat(dst.c_str(), &d) == 0 && share_refused(dst, kShareWrite)) return FALSE;
  return copy_file(src, dst, fail_if_exists) ? TRUE : FALSE;
}

BOOL create_directory(const std::string& p) {
  if (p.empty()) return fail(ERROR_PATH_NOT_FOUND), FALSE;
  if (mkdir(p.c_str(), 0777) == 0) return TRUE;
  int e = errno;
  // mkdir creates one level, so ENOENT means that a parent folder is missing, which is a path
  // error and not a missing file.
  fail(e == ENOENT ? ERROR_PATH_NOT_FOUND : win32_error_from_errno(e));
  return FALSE;
}

BOOL remove_directory(const std::string& p) {
  if (p.empty()) return fail(ERROR_PATH_NOT_FOUND), FALSE;
  if (rmdir(p.c_str()) == 0) return TRUE;
  int e = errno;
  // POSIX lets rmdir report a folder with entries as either ENOTEMPTY or EEXIST, so both give the
  // same Win32 error.
  if (e == ENOTDIR) fail(ERROR_DIRECTORY);
  else if (e == ENOTEMPTY || e == EEXIST) fail(ERROR_DIR_NOT_EMPTY);
  else fail_errno(e, p);
  return FALSE;
}

// stat follows symbolic links, so a link reports the attributes of its target, unlike in
// delete_file and move_file. The -1 makes attributes ask by path instead of by open file.
DWORD get_attributes(const std::string& p) {
  struct stat st;
  if (p.empty()) return fail(ERROR_PATH_NOT_FOUND), INVALID_FILE_ATTRIBUTES;
  if (stat(p.c_str(), &st) != 0) return fail_errno(errno, p), INVALID_FILE_ATTRIBUTES;
  return attributes(-1, p, st);
}

BOOL set_attributes(const std::string& p, DWORD attrs) {
  struct stat st;
  if (p.empty()) return fail(ERROR_PATH_NOT_FOUND), FALSE;
  if (stat(p.c_str(), &st) != 0) return fail_errno(errno, p), FALSE;
  store_attributes(-1, p, st, attrs);
  return TRUE;
}

// Gives an empty string when getcwd fails. A folder outside the runtime root comes back as a POSIX
// path, which is why full_path has to handle both forms.
std::string current_directory() {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return std::string();
  return windows_name(buf);
}

// chdir acts on the whole process, so the change is seen by its other threads too.
BOOL set_current_directory(const std::string& p) {
  if (p.empty()) return fail(ERROR_PATH_NOT_FOUND), FALSE;
  if (chdir(p.c_str()) == 0) return TRUE;
  int e = errno;
  if (e == ENOTDIR) fail(ERROR_DIRECTORY);
  else fail_errno(e, p);
  return FALSE;
}

// Resolves "." and ".." and doubled separators after `prefix`; the result
// uses `sep` and keeps a trailing separator.
std::u16string normalize(std::u16string prefix, std::u16string_view rest, char16_t sep) {
  // prefix must end with its separator. Its length, keep, is the floor that ".." cannot cut below.
  // With prefix "C:\" and rest "a\.\b\..\c\" the result is "C:\a\c\".
  std::u16string out = prefix;
  size_t keep = prefix.size();
  size_t i = 0;
  bool trailing = !rest.empty() && is_sep(rest.back());
  while (i < rest.size()) {
    size_t j = i;
    while (j < rest.size() && !is_sep(rest[j])) ++j;
    std::u16string_view part = rest.substr(i, j - i);
    // May step one past the end after the last part; the loop test then stops before substr could
    // throw.
    i = j + 1;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      // Drops the last part with the separator before it: "C:\a\b" becomes "C:\a", and "C:\a"
      // becomes "C:\". At the prefix itself ".." changes nothing.
      size_t cut = out.size();
      while (cut > keep && !is_sep(out[cut - 1])) --cut;
      out.resize(cut > keep ? cut - 1 : keep);
      continue;
    }
    if (out.size() > keep) out += sep;
    out += part;
  }
  // The size test keeps a bare root such as "C:\" from ending in two separators.
  if (trailing && out.size() > keep) out += sep;
  return out;
}

// GetFullPathNameW: a drive or UNC name comes back with backslashes, a
// POSIX name with slashes; a relative one is taken from the current folder.
std::u16string full_path(std::u16string in) {
  // Setting bit 0x20 folds ASCII capitals to small letters for the range test; clearing it below
  // gives the capital drive letter, as 'c' 0x63 becomes 'C' 0x43.
  auto has_drive = [](const std::u16string& s) {
    return s.size() >= 2 && s[1] == u':' && ((s[0] | 0x20) >= u'a' && (s[0] | 0x20) <= u'z');
  };
  if (has_drive(in) && !(in.size() >= 3 && is_sep(in[2]))) {
    // "X:name": relative to the current folder when that is on drive X.
    std::u16string cwd = to_utf16(current_directory());
    char16_t drive = char16_t(in[0] & ~0x20);
    std::u16string rest = in.substr(2);
    // With the current folder "C:\rec", "c:a" becomes "C:\rec\a", while "d:a" is taken from the
    // root of its drive, "D:\a". A doubled separator from the join is removed by normalize.
    if (has_drive(cwd) && (cwd[0] & ~0x20) == drive) in = rest.empty() ? cwd : cwd + u"\\" + rest;
    else in = std::u16string(1, drive) + u":\\" + rest;
  } else if (!has_drive(in) && !(in.size() >= 1 && is_sep(in[0]))) {
    std::u16string cwd = to_utf16(current_directory());
    in = cwd + (has_drive(cwd) ? u"\\" : u"/") + in;
  }
  // substr(3) skips the drive, colon and separator, which the prefix puts back with a capital
  // letter.
  if (has_drive(in)) return normalize(std::u16string(1, char16_t(in[0] & ~0x20)) + u":\\", std::u16string_view(in).substr(3), u'\\');
  // Must come before the single-slash case, which would otherwise take "\\srv\x" for a POSIX path.
  if (in.size() >= 2 && is_sep(in[0]) && is_sep(in[1])) return normalize(u"\\\\", std::u16string_view(in).substr(2), u'\\');
  return normalize(u"/", std::u16string_view(in).substr(1), u'/');
}

// Returns the length without the terminator when the name fits, else the size needed with it. Only
// the text is worked out; the file need not exist.
DWORD full_path_name(LPCWSTR name, DWORD size, LPWSTR buf, LPWSTR* file_part) {
  if (!name || !*name) return fail(ERROR_INVALID_NAME), 0;
  std::u16string full = full_path(name);
  DWORD r = copy_out(full, buf, size);
  if (file_part && r < size) {
    // file_part points into the caller's buffer, not into full, which is gone on return. For
    // "C:\a\b.txt" the last separator is at 4, so it is buf + 5; a name ending in a separator has
    // no file part and gives null.
    size_t slash = full.find_last_of(u"\\/");
    *file_part = slash == full.size() - 1 ? nullptr : buf + (slash == std::u16string::npos ? 0 : slash + 1);
  }
  return r;
}

// GetLongPathNameW and GetShortPathNameW: every name is its own long and
// short form; the file must exist.
DWORD same_path_name(LPCWSTR in, LPWSTR out, DWORD size) {
  if (!in) return fail(ERROR_INVALID_PARAMETER), 0;
  std::string p = posix_path(in);
  struct stat st;
  // An empty path never reaches stat, so errno would be stale; ENOENT is supplied instead.
  if (p.empty() || stat(p.c_str(), &st) != 0) return fail_errno(p.empty() ? ENOENT : errno, p), 0;
  // The name is copied before out is written, so in and out may be the same buffer.
  return copy_out(std::u16string(in), out, size);
}

// Creates the folder on the way, so that a caller can put files there at once, even when it asks
// just for the size.
std::string temp_path() {
  make_dirs(posix_path(kTempDir));
  return std::string(kTempDir) + "\\";
}

// Builds dir, up to three characters of prefix, a hex number and ".TMP". A nonzero unique just
// forms the name, with no file created or looked for; zero searches for a free number and creates
// the file. Returns 0 on failure.
UINT temp_file_name(LPCWSTR dir, LPCWSTR prefix, UINT unique, LPWSTR out) {
  if (!dir || !out) return fail(ERROR_INVALID_PARAMETER), 0;
  std::u16string base = dir;
  // The added separator follows the caller's style: a slash if dir contains one, else a backslash.
  if (!base.empty() && !is_sep(base.back())) base += base.find(u'/') != std::u16string::npos ? u'/' : u'\\';
  std::u16string pre = prefix ? std::u16string(prefix).substr(0, 3) : std::u16string();
  // Only the low 16 bits go into the name: dir "C:\t", prefix "abcd" and n 0x12345 give
  // "C:\t\abc2345.TMP".
  auto name_for = [&](UINT n) {
    char hex[16];
    snprintf(hex, sizeof hex, "%X", n & 0xFFFFu);
    return base + pre + to_utf16(hex) + u".TMP";
  };
  auto put = [&](const std::u16string& name) {
    // out is taken to hold MAX_PATH characters with the terminator, so a name of exactly MAX_PATH
    // characters is already too long.
    if (name.size() >= MAX_PATH) return fail(ERROR_BUFFER_OVERFLOW), false;
    copy_out(name, out, MAX_PATH);
    return true;
  };
  if (unique) return put(name_for(unique)) ? unique : 0;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Mixing the clock with the process id makes it less likely that programs starting together try
  // the same numbers.
  UINT start = UINT((ts.tv_nsec / 1000) ^ getpid()) & 0xFFFFu;
  for (UINT i = 0; i < 0x10000u; ++i) {
    UINT n = (start + i) & 0xFFFFu;
    // The search wraps from 0xFFFF to 0, and 0 is skipped because it would read as failure to the
    // caller.
    if (!n) continue;
    std::u16string name = name_for(n);
    // Tested before open, so that a name too long to return does not leave a file behind.
    if (name.size() >= MAX_PATH) return fail(ERROR_BUFFER_OVERFLOW), 0;
    std::string p = posix_path(name.c_str());
    // O_EXCL makes the test and the creation one step, so two processes cannot both get this name.
    // The empty file stays and reserves it.
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      put(name);
      return n;
    }
    // Only a taken name is worth another number; a missing or unwritable folder would fail the
    // same way for the rest.
    if (errno != EEXIST) return fail_errno(errno, p), 0;
  }
  fail(ERROR_FILE_EXISTS);
  return 0;
}

}  // namespace
}  // namespace velk::files

using namespace velk;
using namespace velk::files;

// posix_path runs inside the lambda because it builds a string and may throw; called outside, it
// would escape guarded.
EXTERN_C BOOL WINAPI DeleteFileW(LPCWSTR n) { return guarded(FALSE, [&] { return delete_file(posix_path(n)); }); }
EXTERN_C BOOL WINAPI DeleteFileA(LPCSTR n) { return guarded(FALSE, [&] { return delete_file(posix_path(n)); }); }

EXTERN_C BOOL WINAPI MoveFileW(LPCWSTR a, LPCWSTR b) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target is an error, also when the move falls
  // back to a copy.
  return guarded(FALSE, [&] { return move_file(posix_path(a), posix_path(b), MOVEFILE_COPY_ALLOWED); });
}
EXTERN_C BOOL WINAPI MoveFileA(LPCSTR a, LPCSTR b) {
  return guarded(FALSE, [&] { return move_file(posix_path(a), posix_path(b), MOVEFILE_COPY_ALLOWED); });
}
EXTERN_C BOOL WINAPI MoveFileExW(LPCWSTR a, LPCWSTR b, DWORD flags) {
  if (!b) return fail(ERROR_INVALID_PARAMETER), FALSE;  // no deletion at reboot
  return guarded(FALSE, [&] { return move_file(posix_path(a), posix_path(b), flags); });
}
EXTERN_C BOOL WINAPI MoveFileExA(LPCSTR a, LPCSTR b, DWORD flags) {
  if (!b) return fail(ERROR_INVALID_PARAMETER), FALSE;
  return guarded(FALSE, [&] { return move_file(posix_path(a), posix_path(b), flags); });
}

EXTERN_C BOOL WINAPI CopyFileW(LPCWSTR a, LPCWSTR b, BOOL fail_if_exists) {
  return guarded(FALSE, [&] { return copy(posix_path(a), posix_path(b), fail_if_exists); });
}
EXTERN_C BOOL WINAPI CopyFileA(LPCSTR a, LPCSTR b, BOOL fail_if_exists) {
  return guarded(FALSE, [&] { return copy(posix_path(a), posix_path(b), fail_if_exists); });
}

// The security attributes are ignored; the mode comes from mkdir's 0777 and the umask.
EXTERN_C BOOL WINAPI CreateDirectoryW(LPCWSTR n, LPSECURITY_ATTRIBUTES) {
  return guarded(FALSE, [&] { return create_directory(posix_path(n)); });
}
EXTERN_C BOOL WINAPI CreateDirectoryA(LPCSTR n, LPSECURITY_ATTRIBUTES) {
  return guarded(FALSE, [&] { return create_directory(posix_path(n)); });
}
EXTERN_C BOOL WINAPI RemoveDirectoryW(LPCWSTR n) {
  return guarded(FALSE, [&] { return remove_directory(posix_path(n)); });
}
EXTERN_C BOOL WINAPI RemoveDirectoryA(LPCSTR n) {
  return guarded(FALSE, [&] { return remove_directory(posix_path(n)); });
}

EXTERN_C DWORD WINAPI GetFileAttributesW(LPCWSTR n) {
  return guarded(INVALID_FILE_ATTRIBUTES, [&] { return get_attributes(posix_path(n)); });
}
EXTERN_C DWORD WINAPI GetFileAttributesA(LPCSTR n) {
  return guarded(INVALID_FILE_ATTRIBUTES, [&] { return get_attributes(posix_path(n)); });
}
EXTERN_C BOOL WINAPI SetFileAttributesW(LPCWSTR n, DWORD a) {
  return guarded(FALSE, [&] { return set_attributes(posix_path(n), a); });
}
EXTERN_C BOOL WINAPI SetFileAttributesA(LPCSTR n, DWORD a) {
  return guarded(FALSE, [&] { return set_attributes(posix_path(n), a); });
}

EXTERN_C BOOL WINAPI GetFileAttributesExW(LPCWSTR n, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  if (level != GetFileExInfoStandard || !info) return fail(ERROR_INVALID_PARAMETER), FALSE;
  return guarded(FALSE, [&]() -> BOOL {
    std::string p = posix_path(n);
    struct stat st;
    if (p.empty()) return fail(ERROR_PATH_NOT_FOUND), FALSE;
    if (stat(p.c_str(), &st) != 0) return fail_errno(errno, p), FALSE;
    // info is first written here, so a missing file leaves the caller's structure as it was.
    auto* d = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
    d->dwFileAttributes = attributes(-1, p, st);
    d->ftCreationTime = creation_time(-1, p, st);
    d->ftLastAccessTime = to_filetime(st.st_atim);
    d->ftLastWriteTime = to_filetime(st.st_mtim);
    // A folder reports size 0, not the size of its directory data. A file of 5 GiB, 0x140000000,
    // splits into high 1 and low 0x40000000.
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
    d->nFileSizeHigh = DWORD(size >> 32);
    d->nFileSizeLow = DWORD(size);
    return TRUE;
  });
}

// "C:\rec" has 6 characters: with n 7 or more the call returns 6, with n 6 it copies nothing and
// returns 7.
EXTERN_C DWORD WINAPI GetCurrentDirectoryW(DWORD n, LPWSTR buf) {
  return guarded(DWORD(0), [&] { return copy_out(to_utf16(current_directory()), buf, n); });
}
// Counts UTF-8 bytes, so the result can be larger than that of the W form for the same folder.
EXTERN_C DWORD WINAPI GetCurrentDirectoryA(DWORD n, LPSTR buf) {
  return guarded(DWORD(0), [&] { return copy_out(current_directory(), buf, n); });
}
EXTERN_C BOOL WINAPI SetCurrentDirectoryW(LPCWSTR n) {
  return guarded(FALSE, [&] { return set_current_directory(posix_path(n)); });
}
EXTERN_C BOOL WINAPI SetCurrentDirectoryA(LPCSTR n) {
  return guarded(FALSE, [&] { return set_current_directory(posix_path(n)); });
}

EXTERN_C DWORD WINAPI GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buf, LPWSTR* file_part) {
  return guarded(DWORD(0), [&] { return full_path_name(name, size, buf, file_part); });
}
EXTERN_C DWORD WINAPI GetLongPathNameW(LPCWSTR in, LPWSTR out, DWORD size) {
  return guarded(DWORD(0), [&] { return same_path_name(in, out, size); });
}
EXTERN_C DWORD WINAPI GetShortPathNameW(LPCWSTR in, LPWSTR out, DWORD size) {
  return guarded(DWORD(0), [&] { return same_path_name(in, out, size); });
}

// The path is 33 characters long, so n must be at least 34; a smaller n, or a null buf, gives 34.
EXTERN_C DWORD WINAPI GetTempPathW(DWORD n, LPWSTR buf) {
  return guarded(DWORD(0), [&] { return copy_out(to_utf16(temp_path()), buf, n); });
}
EXTERN_C DWORD WINAPI GetTempPathA(DWORD n, LPSTR buf) {
  return guarded(DWORD(0), [&] { return copy_out(temp_path(), buf, n); });
}
EXTERN_C UINT WINAPI GetTempFileNameW(LPCWSTR dir, LPCWSTR prefix, UINT unique, LPWSTR out) {
  return guarded(UINT(0), [&] { return temp_file_name(dir, prefix, unique, out); });
}

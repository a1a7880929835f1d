// The C runtime's file and path calls over mapped names.
#include "velk_crtio.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "core/root.h"
#include "core/text.h"
#include "win32/file_internal.h"
#include "win32/path_internal.h"

namespace velk::crt {
namespace {

using paths::is_sep;
using paths::length;
// Implements the C runtime's path splitting and joining, file opening, removal, renaming,
// directory and stat calls on top of POSIX. Templates over the character type do the work once,
// and the exported narrow and wide functions are thin wrappers around them. Names go through
// files::posix_path before a system call, and the current folder comes back through
// files::windows_name. Errors are reported through errno, and calls that build strings run inside
// crt_guarded so that no exception crosses the C boundary.
template <class C>
using str = std::basic_string<C>;

// Offsets into one path, with drive <= dir_end <= name_end <= end. Each part runs from one offset
// to the next, so equal neighbours mean an empty part.
struct Parts {
  size_t drive = 0, dir_end = 0, name_end = 0, end = 0;
};

// "C:" | "\dir\" | "name" | ".ext": the last separator ends the folder, the
// last "." after it starts the extension.
template <class C>
Parts split(const C* p) {
  // For "C:\dir\name.ext" the result is drive 2, dir_end 7, name_end 11 and end 15. For ".profile"
  // name_end is 0, so the name is empty and the whole text is the extension.
  Parts s;
  s.end = length(p);
  s.drive = s.end >= 2 && p[1] == C(':') ? 2 : 0;
  s.dir_end = s.drive;
  for (size_t i = s.drive; i < s.end; ++i)
    if (is_sep(p[i])) s.dir_end = i + 1;
  s.name_end = s.end;
  // Searches backwards and stops at dir_end, so a dot inside a folder name, as in "a.b\c", does
  // not start an extension.
  for (size_t i = s.end; i-- > s.dir_end;)
    if (p[i] == C('.')) {
      s.name_end = i;
      break;
    }
  return s;
}

template <class C>
bool put_part(const C* from, size_t n, C* out, size_t size) {
  // A null output means the caller does not want this part, which counts as success.
  if (!out) return true;
  // size includes the terminator: a 3-character part needs a size of at least 4.
  if (n >= size) return false;
  std::copy(from, from + n, out);
  out[n] = 0;
  return true;
}

template <class C>
errno_t split_s(const C* path, C* drive, size_t drive_size, C* dir, size_t dir_size, C* fname, size_t fname_size,
                C* ext, size_t ext_size) {
  // Empties the buffers that were supplied, so no caller reads half a result after an error.
  auto clear = [&] {
    for (auto [b, n] : {std::pair{drive, drive_size}, {dir, dir_size}, {fname, fname_size}, {ext, ext_size}})
      if (b && n) b[0] = 0;
  };
  // A buffer and its size must be given together or both left out; a pointer with size 0, or a
  // size without a pointer, is rejected.
  if (!path || (!drive != !drive_size) || (!dir != !dir_size) || (!fname != !fname_size) || (!ext != !ext_size)) {
    clear();
    return errno = EINVAL;
  }
  Parts s = split(path);
  // The chain stops at the first part that does not fit. Earlier parts are already written by
  // then, which is why the failure path clears all four buffers.
  bool ok = put_part(path, s.drive, drive, drive_size) &&
            put_part(path + s.drive, s.dir_end - s.drive, dir, dir_size) &&
            put_part(path + s.dir_end, s.name_end - s.dir_end, fname, fname_size) &&
            put_part(path + s.name_end, s.end - s.name_end, ext, ext_size);
  if (!ok) {
    clear();
    return errno = ERANGE;
  }
  return 0;
}

// The plain form: each part cut to its _MAX_ size.
template <class C>
void split_plain(const C* path, C* drive, C* dir, C* fname, C* ext) {
  if (!path) return;
  Parts s = split(path);
  // No sizes are passed in, so the caller's buffers must hold the full _MAX_ counts. Limiting n to
  // max - 1 means put_part cannot refuse the copy.
  auto cut = [](const C* from, size_t n, C* out, size_t max) {
    if (out) put_part(from, std::min(n, max - 1), out, max);
  };
  cut(path, s.drive, drive, _MAX_DRIVE);
  cut(path + s.drive, s.dir_end - s.drive, dir, _MAX_DIR);
  cut(path + s.dir_end, s.name_end - s.dir_end, fname, _MAX_FNAME);
  cut(path + s.name_end, s.end - s.name_end, ext, _MAX_EXT);
}

template <class C>
str<C> make(const C* drive, const C* dir, const C* fname, const C* ext) {
  str<C> out;
  if (drive && *drive) {
    // Only the first character counts, so "C" and "C:" give the same drive.
    out += drive[0];
    out += C(':');
  }
  if (dir && *dir) {
    out += dir;
    // Either kind of separator at the end of dir is accepted. "C", "dir", "name" and "ext" join to
    // "C:dir\name.ext"; no separator is added after the drive.
    if (!is_sep(out.back())) out += C('\\');
  }
  if (fname) out += fname;
  if (ext && *ext) {
    if (ext[0] != C('.')) out += C('.');
    out += ext;
  }
  return out;
}

template <class C>
errno_t make_s(C* path, size_t size, const C* drive, const C* dir, const C* fname, const C* ext) {
  if (!path || !size) return errno = EINVAL;
  str<C> s = make(drive, dir, fname, ext);
  // Equality fails too, because the terminator needs one more element.
  if (s.size() >= size) {
    path[0] = 0;
    return errno = ERANGE;
  }
  std::copy(s.begin(), s.end(), path);
  path[s.size()] = 0;
  return 0;
}

template <class C>
void make_plain(C* path, const C* drive, const C* dir, const C* fname, const C* ext) {
  if (!path) return;
  str<C> s = make(drive, dir, fname, ext);
  // Cuts the result so that text and terminator fit in _MAX_PATH elements, the size the caller's
  // buffer must have.
  if (s.size() >= _MAX_PATH) s.resize(_MAX_PATH - 1);
  std::copy(s.begin(), s.end(), path);
  path[s.size()] = 0;
}

// The CRT's mode letters as stdio's: "t", "b", "S", "R", "T", "D", "c",
// "n" and ", ccs=..." mean nothing here, "N" is close-on-exec.
std::string stdio_mode(const std::string& m) {
  std::string out;
  // With no comma, find returns npos and substr keeps the whole mode. "wtN, ccs=UTF-8" becomes
  // "we".
  for (char c : m.substr(0, m.find(','))) {
    if (c == 'r' || c == 'w' || c == 'a' || c == '+' || c == 'x') out += c;
    else if (c == 'N') out += 'e';
  }
  return out;
}

FILE* open_file(const std::string& path, const std::string& mode) {
  std::string m = stdio_mode(mode);
  // After translation the mode has to begin with r, w or a; "+r" or a mode made only of dropped
  // letters is refused.
  if (path.empty() || m.empty() || (m[0] != 'r' && m[0] != 'w' && m[0] != 'a')) {
    errno = EINVAL;
    return nullptr;
  }
  struct stat st;
  // Applies to modes that can write: anything not starting with r, or with a "+". It runs before
  // fopen because "w" would truncate the file while opening it. If stat fails the file may simply
  // be new, so fopen decides.
  if ((m[0] != 'r' || m.find('+') != std::string::npos) && stat(path.c_str(), &st) == 0 && files::is_readonly(st)) {
    errno = EACCES;
    return nullptr;
  }
  return fopen(path.c_str(), m.c_str());
}

// Overloads under one name let open_named convert the mode for either character type.
std::string to_utf8_any(const char* s) { return s; }
std::string to_utf8_any(const char16_t* s) { return to_utf8(s); }

template <class C>
FILE* open_named(const C* name, const C* mode) {
  // Tested first, as building a std::string from a null mode is undefined.
  if (!name || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  return open_file(files::posix_path(name), to_utf8_any(mode));
}

template <class C>
errno_t open_s(FILE** out, const C* name, const C* mode) {
  if (!out) return errno = EINVAL;
  *out = open_named(name, mode);
  // Relies on errno as left by the failed open, so nothing may run in between that could change
  // it.
  return *out ? 0 : errno;
}

// Folds any failure into the CRT's -1 and leaves errno alone.
int result(int r) { return r == 0 ? 0 : -1; }

template <class C>
int unlink_name(const C* name) {
  std::string p = files::posix_path(name);
  struct stat st;
  // lstat looks at a symbolic link itself, matching unlink, which removes the link and not its
  // target.
  if (name && lstat(p.c_str(), &st) == 0 && files::is_readonly(st)) return errno = EACCES, -1;
  return result(unlink(p.c_str()));
}

int rename_no_replace(const std::string& a, const std::string& b) {
  // Plain rename() would silently replace an existing target. RENAME_NOREPLACE makes the kernel
  // check and rename in one step, and EEXIST is then turned into EACCES.
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno == EEXIST) errno = EACCES;
  return -1;
}

template <class C>
int access_name(const C* name, int mode) {
  std::string p = files::posix_path(name);
  // Only bits 2 (write) and 4 (read) are allowed; 0 asks just whether the file exists. These
  // values equal W_OK and R_OK, so mode can go to access() unchanged.
  if (!name || (mode & ~6)) return errno = EINVAL, -1;
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return -1;
  // The read-only test comes first because access() alone may grant writing, for instance to root.
  if ((mode & 2) && files::is_readonly(st)) return errno = EACCES, -1;
  return result(access(p.c_str(), mode));
}

template <class C>
C* getcwd_as(C* buf, int maxlen) {
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return nullptr;
  std::string w = files::windows_name(cwd);
  str<C> s;
  // The branch must be chosen at compile time, since only one of the assignments compiles for a
  // given C.
  if constexpr (sizeof(C) == 1) s = w;
  else s = to_utf16(w);
  size_t need = s.size() + 1;
  if (!buf) {
    // With no buffer, one is allocated with malloc and belongs to the caller. maxlen is then a
    // minimum: a 6-character folder needs 7, so maxlen 260 allocates 260 and maxlen 3 allocates 7.
    size_t n = std::max(need, maxlen > 0 ? size_t(maxlen) : size_t(0));
    buf = static_cast<C*>(malloc(n * sizeof(C)));
    if (!buf) return errno = ENOMEM, nullptr;
  } else if (maxlen <= 0 || size_t(maxlen) < need) {
    return errno = ERANGE, nullptr;
  }
  std::copy(s.begin(), s.end(), buf);
  buf[s.size()] = 0;
  return buf;
}

// r is the result of the stat call that filled st. On failure its errno is kept and out is not
// touched.
int fill_stat(int r, const struct stat& st, struct _stat64* out) {
  if (r != 0) return -1;
  if (!out) return errno = EINVAL, -1;
  out->st_dev = uint32_t(st.st_dev);
  out->st_ino = st.st_ino;
  out->st_mode = static_cast<unsigned short>(st.st_mode);
  out->st_nlink = short(st.st_nlink);
  out->st_uid = short(st.st_uid);
  out->st_gid = short(st.st_gid);
  out->st_rdev = uint32_t(st.st_rdev);
  out->st_size = st.st_size;
#ifdef st_mtime
  // Where st_mtime is a macro for a timespec member, the name cannot be used as a plain field, so
  // whole timespecs are copied and nanoseconds survive.
  out->st_atim = st.st_atim;
  out->st_mtim = st.st_mtim;
  out->st_ctim = st.st_ctim;
#else
  out->st_atime = st.st_atim.tv_sec;
  out->st_mtime = st.st_mtim.tv_sec;
  out->st_ctime = st.st_ctim.tv_sec;
#endif
  return 0;
}

template <class C>
int stat_name(const C* name, struct _stat64* out) {
  if (!name) return errno = EINVAL, -1;
  struct stat st;
  // st is passed by reference and read only inside fill_stat, after stat() has filled it, so the
  // order of the arguments does not matter.
  return fill_stat(stat(files::posix_path(name).c_str(), &st), st, out);
}

// Exceptions (allocation failures) become ENOMEM and `on_error`.
template <class R, class F>
R crt_guarded(R on_error, F&& f) {
  try {
    return f();
  } catch (...) {
    errno = ENOMEM;
    return on_error;
  }
}

}  // namespace
}  // namespace velk::crt

using namespace velk;
using namespace velk::crt;

// Needs no crt_guarded: the split functions copy directly between the caller's buffers and build
// no strings.
EXTERN_C void _wsplitpath(const WCHAR* p, WCHAR* drive, WCHAR* dir, WCHAR* fname, WCHAR* ext) {
  split_plain(p, drive, dir, fname, ext);
}
EXTERN_C void _splitpath(const char* p, char* drive, char* dir, char* fname, char* ext) {
  split_plain(p, drive, dir, fname, ext);
}
EXTERN_C errno_t _wsplitpath_s(const WCHAR* p, WCHAR* drive, size_t ds, WCHAR* dir, size_t dirs, WCHAR* fname,
                               size_t fs, WCHAR* ext, size_t es) {
  return split_s(p, drive, ds, dir, dirs, fname, fs, ext, es);
}
EXTERN_C errno_t _splitpath_s(const char* p, char* drive, size_t ds, char* dir, size_t dirs, char* fname, size_t fs,
                              char* ext, size_t es) {
  return split_s(p, drive, ds, dir, dirs, fname, fs, ext, es);
}
EXTERN_C void _wmakepath(WCHAR* p, const WCHAR* drive, const WCHAR* dir, const WCHAR* fname, const WCHAR* ext) {
  // crt_guarded has to return a value, so the lambda yields a dummy 0. If make() throws, p has not
  // been written yet.
  crt_guarded(0, [&] { return make_plain(p, drive, dir, fname, ext), 0; });
}
EXTERN_C void _makepath(char* p, const char* drive, const char* dir, const char* fname, const char* ext) {
  crt_guarded(0, [&] { return make_plain(p, drive, dir, fname, ext), 0; });
}
EXTERN_C errno_t _wmakepath_s(WCHAR* p, size_t size, const WCHAR* drive, const WCHAR* dir, const WCHAR* fname,
                              const WCHAR* ext) {
  return crt_guarded(ENOMEM, [&] { return make_s(p, size, drive, dir, fname, ext); });
}
EXTERN_C errno_t _makepath_s(char* p, size_t size, const char* drive, const char* dir, const char* fname,
                             const char* ext) {
  return crt_guarded(ENOMEM, [&] { return make_s(p, size, drive, dir, fname, ext); });
}

EXTERN_C FILE* _wfopen(const WCHAR* name, const WCHAR* mode) {
  // The cast gives crt_guarded the return type FILE*; a bare nullptr would deduce nullptr_t.
  return crt_guarded((FILE*)nullptr, [&] { return open_named(name, mode); });
}
EXTERN_C errno_t _wfopen_s(FILE** f, const WCHAR* name, const WCHAR* mode) {
  return crt_guarded(ENOMEM, [&] { return open_s(f, name, mode); });
}
// The sharing argument is ignored, so this opens exactly as _wfopen does.
EXTERN_C FILE* _wfsopen(const WCHAR* name, const WCHAR* mode, int) { return _wfopen(name, mode); }
EXTERN_C errno_t fopen_s(FILE** f, const char* name, const char* mode) {
  return crt_guarded(ENOMEM, [&] { return open_s(f, name, mode); });
}
EXTERN_C FILE* _fsopen(const char* name, const char* mode, int) {
  return crt_guarded((FILE*)nullptr, [&] { return open_named(name, mode); });
}
EXTERN_C int _fseeki64(FILE* f, int64_t off, int origin) {
  if (!f) return errno = EINVAL, -1;
  // fseeko takes an off_t rather than fseek's long, and origin is passed through unchanged.
  return result(fseeko(f, off, origin));
}
EXTERN_C int64_t _ftelli64(FILE* f) {
  if (!f) return errno = EINVAL, -1;
  return ftello(f);
}

// Uses unlink like _wunlink, so it does not remove directories as POSIX remove() would.
EXTERN_C int _wremove(const WCHAR* n) { return crt_guarded(-1, [&] { return unlink_name(n); }); }
EXTERN_C int _wunlink(const WCHAR* n) { return crt_guarded(-1, [&] { return unlink_name(n); }); }
EXTERN_C int _unlink(const char* n) { return crt_guarded(-1, [&] { return unlink_name(n); }); }
EXTERN_C int _wrename(const WCHAR* a, const WCHAR* b) {
  if (!a || !b) return errno = EINVAL, -1;
  return crt_guarded(-1, [&] { return rename_no_replace(files::posix_path(a), files::posix_path(b)); });
}
EXTERN_C int _wmkdir(const WCHAR* n) {
  // 0777 is the upper limit; the process umask takes bits away.
  return crt_guarded(-1, [&] { return result(mkdir(files::posix_path(n).c_str(), 0777)); });
}
EXTERN_C int _mkdir(const char* n) {
  return crt_guarded(-1, [&] { return result(mkdir(files::posix_path(n).c_str(), 0777)); });
}
EXTERN_C int _wrmdir(const WCHAR* n) {
  return crt_guarded(-1, [&] { return result(rmdir(files::posix_path(n).c_str())); });
}
EXTERN_C int _rmdir(const char* n) {
  return crt_guarded(-1, [&] { return result(rmdir(files::posix_path(n).c_str())); });
}
EXTERN_C int _waccess(const WCHAR* n, int mode) { return crt_guarded(-1, [&] { return access_name(n, mode); }); }
EXTERN_C int _access(const char* n, int mode) { return crt_guarded(-1, [&] { return access_name(n, mode); }); }
EXTERN_C int _wchdir(const WCHAR* n) {
  // The current folder belongs to the whole process, so this affects relative paths in other
  // threads too.
  return crt_guarded(-1, [&] { return result(chdir(files::posix_path(n).c_str())); });
}
EXTERN_C int _chdir(const char* n) {
  return crt_guarded(-1, [&] { return result(chdir(files::posix_path(n).c_str())); });
}
EXTERN_C WCHAR* _wgetcwd(WCHAR* buf, int maxlen) {
  return crt_guarded((WCHAR*)nullptr, [&] { return getcwd_as(buf, maxlen); });
}
EXTERN_C char* _getcwd(char* buf, int maxlen) {
  return crt_guarded((char*)nullptr, [&] { return getcwd_as(buf, maxlen); });
}

EXTERN_C int _wstat64(const WCHAR* n, struct _stat64* out) {
  return crt_guarded(-1, [&] { return stat_name(n, out); });
}
EXTERN_C int _stat64(const char* n, struct _stat64* out) {
  return crt_guarded(-1, [&] { return stat_name(n, out); });
}
EXTERN_C int _fstat64(int fd, struct _stat64* out) {
  struct stat st;
  return fill_stat(fstat(fd, &st), st, out);
}

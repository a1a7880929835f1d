// FindFirstFileW / FindNextFileW: a snapshot of the matching names of one
// folder, sorted without regard to case as NTFS lists them.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/kobject.h"
#include "core/root.h"
#include "core/text.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "win32/file_internal.h"
#include "winerror.h"

namespace velk::files {
namespace {

// Turns a folder listing into find handles that hand out one entry per call. find_first splits the
// caller's spec into folder and pattern, reads the whole folder, stores each match as a Found in a
// FindObject, and returns the first entry along with a kernel handle. find_next then walks the
// stored list through that object's cursor, so later changes to the folder do not show. Both
// produce wide data through fill; the A entry points convert it with narrow. The handle keeps the
// list until FindClose.
struct Found {
  std::u16string name;
  std::string path;
  struct stat st;
  bool link = false;  // a symbolic link, described by its target
};

// The state behind a find handle. `next` indexes the entry the following find_next returns; it
// starts at 1 for callers, since find_first has already delivered entry 0.
class FindObject final : public KObject {
 public:
  std::vector<Found> entries;
  size_t next = 0;
};

// "*" matches any run of characters, "?" any one; case does not matter.
bool wild_match(std::u16string_view pat, std::u16string_view name) {
  // Greedy scan that remembers just the latest star. On a mismatch that star swallows one more
  // character and matching resumes after it. "*ab" on "aab": 'a' matches, 'b' fails against the
  // second 'a', so n goes back to 1 and "ab" then matches.
  size_t p = 0, n = 0, star = std::u16string_view::npos, back = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == u'?' || fold(pat[p]) == fold(name[n]))) {
      ++p;
      ++n;
    } else if (p < pat.size() && pat[p] == u'*') {
      star = p++;
      back = n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      n = ++back;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == u'*') ++p;
  // The name is used up, so what remains of the pattern may be stars alone.
  return p == pat.size();
}

// The DOS forms: "name.*" also matches "name", "name." matches only names
// without an extension.
bool name_matches(std::u16string_view pat, std::u16string_view name) {
  if (wild_match(pat, name)) return true;
  bool no_dot = name.find(u'.') == std::u16string_view::npos;
  // "ab*.*" fails on "abc" above for want of a dot; cut to "ab*" it matches.
  if (no_dot && pat.size() >= 2 && pat.substr(pat.size() - 2) == u".*") return wild_match(pat.substr(0, pat.size() - 2), name);
  if (no_dot && pat.size() >= 2 && pat.back() == u'.' && pat != u"..") return wild_match(pat.substr(0, pat.size() - 1), name);
  return false;
}

// Expects f.st to be filled already; the -1 makes the helpers ask by path, as no file is open
// here.
void fill(const Found& f, WIN32_FIND_DATAW& d) {
  d.dwFileAttributes = attributes(-1, f.path, f.st);
  // Links are reparse points, as NTFS lists symbolic links.
  if (f.link) d.dwFileAttributes = (d.dwFileAttributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_REPARSE_POINT;
  d.ftCreationTime = creation_time(-1, f.path, f.st);
  d.ftLastAccessTime = to_filetime(f.st.st_atim);
  d.ftLastWriteTime = to_filetime(f.st.st_mtim);
  // Folders report size 0, not the size Linux gives them. A 5 GiB file splits into high 1 and low
  // 0x40000000.
  uint64_t size = S_ISDIR(f.st.st_mode) ? 0 : uint64_t(f.st.st_size);
  d.nFileSizeHigh = DWORD(size >> 32);
  d.nFileSizeLow = DWORD(size);
  d.dwReserved0 = 0;
  d.dwReserved1 = 0;
  // Longer names are cut to 259 units, leaving room for the terminator.
  size_t n = std::min<size_t>(f.name.size(), MAX_PATH - 1);
  std::copy(f.name.begin(), f.name.begin() + long(n), d.cFileName);
  d.cFileName[n] = 0;
  d.cAlternateFileName[0] = 0;
}

void narrow(const WIN32_FIND_DATAW& w, WIN32_FIND_DATAA& a) {
  a.dwFileAttributes = w.dwFileAttributes;
  a.ftCreationTime = w.ftCreationTime;
  a.ftLastAccessTime = w.ftLastAccessTime;
  a.ftLastWriteTime = w.ftLastWriteTime;
  a.nFileSizeHigh = w.nFileSizeHigh;
  a.nFileSizeLow = w.nFileSizeLow;
  a.dwReserved0 = a.dwReserved1 = 0;
  std::string name = to_utf8(w.cFileName);
  if (name.size() >= MAX_PATH) {
    // Cuts on a UTF-8 character boundary: if a three-byte character starts at byte 258, byte 259
    // is a continuation byte, so cut drops to 258 and the whole character goes.
    size_t cut = MAX_PATH - 1;
    while (cut > 0 && (uint8_t(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  std::copy(name.begin(), name.end(), a.cFileName);
  a.cFileName[name.size()] = 0;
  a.cAlternateFileName[0] = 0;
}

// On failure sets the last error and returns INVALID_HANDLE_VALUE, with `out` untouched.
HANDLE find_first(const std::u16string& spec, WIN32_FIND_DATAW& out) {
  size_t cut = spec.find_last_of(u"\\/");
  std::u16string dir, pat;
  if (cut != std::u16string::npos) {
    dir = spec.substr(0, cut + 1);
    pat = spec.substr(cut + 1);
  } else if (spec.size() >= 2 && spec[1] == u':') {
    // "C:*.txt" has no separator, so the drive prefix alone is the folder.
    dir = spec.substr(0, 2);
    pat = spec.substr(2);
  } else {
    dir = u".";
    pat = spec;
  }
  // A spec ending in a separator, such as "C:\rec\", names no entry and fails even if the folder
  // exists.
  if (pat.empty()) {
    fail(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string folder = posix_path(dir.c_str());
  if (folder.empty()) folder.push_back('/');
  DIR* d = opendir(folder.c_str());
  if (!d) {
    fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  std::string win = windows_name(folder);
  while (win.size() > 1 && (win.back() == '/' || win.back() == '\\')) win.pop_back();
  // A drive's root lists no "." or "..".
  bool root = win == "/" || (win.size() == 2 && win[1] == ':');
  auto obj = std::make_shared<FindObject>();
  std::string prefix = folder.back() == '/' ? folder : folder + "/";
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (root && (n == "." || n == "..")) continue;
    std::u16string wn = to_utf16(n);
    if (!name_matches(pat, wn)) continue;
    Found f;
    f.name = std::move(wn);
    f.path = prefix + n;
    struct stat own{};
    // lstat looks at the entry itself to spot a link; the stat below follows it to describe the
    // target.
    f.link = lstat(f.path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    // A dangling link falls back to its own data. An entry deleted since readdir fails both calls
    // and is skipped.
    if (stat(f.path.c_str(), &f.st) != 0 && lstat(f.path.c_str(), &f.st) != 0) continue;
    obj->entries.push_back(std::move(f));
  }
  closedir(d);
  if (obj->entries.empty()) {
    fail(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::sort(obj->entries.begin(), obj->entries.end(), [](const Found& a, const Found& b) {
    // "." and ".." go ahead of names such as "!a" that would otherwise sort before them.
    bool ad = a.name == u"." || a.name == u"..", bd = b.name == u"." || b.name == u"..";
    if (ad != bd) return ad;
    std::u16string la = lower(a.name), lb = lower(b.name);
    // Names differing just in case can coexist on Linux; comparing them exactly keeps their order
    // fixed.
    return la != lb ? la < lb : a.name < b.name;
  });
  fill(obj->entries[0], out);
  obj->next = 1;
  HANDLE h = kernel_insert(obj);
  fail(ERROR_SUCCESS);
  return h;
}

BOOL find_next(HANDLE h, WIN32_FIND_DATAW& out) {
  // Null for a handle that is not a find handle. The shared pointer keeps the list alive during
  // this call even if the handle is closed meanwhile.
  std::shared_ptr<FindObject> f = kernel_get<FindObject>(h);
  if (!f) return fail(ERROR_INVALID_HANDLE), FALSE;
  // The cursor stays at the end, so repeated calls keep giving ERROR_NO_MORE_FILES.
  if (f->next >= f->entries.size()) return fail(ERROR_NO_MORE_FILES), FALSE;
  fill(f->entries[f->next++], out);
  return TRUE;
}

}  // namespace
}  // namespace velk::files

using namespace velk;
using namespace velk::files;

EXTERN_C HANDLE WINAPI FindFirstFileW(LPCWSTR name, LPWIN32_FIND_DATAW data) {
  if (!name || !data) return fail(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
  return guarded(INVALID_HANDLE_VALUE, [&] { return find_first(name, *data); });
}

EXTERN_C HANDLE WINAPI FindFirstFileA(LPCSTR name, LPWIN32_FIND_DATAA data) {
  if (!name || !data) return fail(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
  return guarded(INVALID_HANDLE_VALUE, [&] {
    WIN32_FIND_DATAW w;
    HANDLE h = find_first(to_utf16(name), w);
    // The caller's structure is written just on success, as `w` holds nothing useful otherwise.
    if (h != INVALID_HANDLE_VALUE) narrow(w, *data);
    return h;
  });
}

EXTERN_C HANDLE WINAPI FindFirstFileExW(LPCWSTR name, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS op,
                                        LPVOID filter, DWORD) {
  // Both information levels fill the same structure. A directories-only search is accepted but
  // still returns files, which Windows allows since that option is advisory. The unnamed last
  // argument, the flags, is ignored.
  if (!name || !data || filter || level >= FindExInfoMaxInfoLevel || op >= FindExSearchLimitToDevices)
    return fail(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
  return guarded(INVALID_HANDLE_VALUE, [&] { return find_first(name, *static_cast<WIN32_FIND_DATAW*>(data)); });
}

EXTERN_C BOOL WINAPI FindNextFileW(HANDLE h, LPWIN32_FIND_DATAW data) {
  if (!data) return fail(ERROR_INVALID_PARAMETER), FALSE;
  return guarded(FALSE, [&] { return find_next(h, *data); });
}

EXTERN_C BOOL WINAPI FindNextFileA(HANDLE h, LPWIN32_FIND_DATAA data) {
  if (!data) return fail(ERROR_INVALID_PARAMETER), FALSE;
  return guarded(FALSE, [&] {
    WIN32_FIND_DATAW w;
    if (!find_next(h, w)) return FALSE;
    narrow(w, *data);
    return TRUE;
  });
}

EXTERN_C BOOL WINAPI FindClose(HANDLE h) {
  // The type check keeps this call from closing some other kind of kernel handle.
  if (!kernel_get<FindObject>(h)) return fail(ERROR_INVALID_HANDLE), FALSE;
  return kernel_close(h) ? TRUE : FALSE;
}

// Path* calls of the shell's light-weight API.
#include <sys/stat.h>

#include <algorithm>

#include "fileapi.h"
#include "shlwapi.h"
#include "win32/file_internal.h"
#include "win32/path_internal.h"

namespace velk::paths {
namespace {

// Characters of the root that no call removes: "C:\" (3), "C:" (2),
// "\\" of a UNC name (2), a leading separator (1).
template <class C>
size_t root_len(const C* s) {
  // Reading s[2] is within the string: s[1] is a colon, so s[2] is at worst the terminator.
  if (has_drive(s)) return is_sep(s[2]) ? 3 : 2;
  if (is_sep(s[0])) return is_sep(s[1]) ? 2 : 1;
  return 0;
}

template <class C>
using str = std::basic_string<C>;

// Drops "." parts and resolves ".." parts after the root; separators stay
// as written.
template <class C>
str<C> canonical(const str<C>& in) {
  // "C:\a\.\b\..\c" keeps the root "C:\", adds "a\", skips ".", adds "b\", takes it off again at
  // "..", and ends as "C:\a\c".
  size_t root = root_len(in.c_str());
  str<C> out = in.substr(0, root);
  size_t keep = out.size();
  size_t depth = 0;  // parts after the root that ".." may remove
  size_t i = root;
  while (i < in.size()) {
    size_t j = i;
    while (j < in.size() && !is_sep(in[j])) ++j;
    str<C> part = in.substr(i, j - i);
    bool has_sep = j < in.size();
    C sep = has_sep ? in[j] : C(0);
    // After a last part without a separator this steps past the end, which ends the loop.
    i = j + 1;
    // An empty part comes from a doubled separator, so "a\\b" becomes "a\b".
    if (part.empty() || part == str<C>(1, C('.'))) continue;
    if (part == str<C>(2, C('.'))) {
      if (depth > 0) {
        // Remove the last part with its separator.
        size_t cut = out.size();
        // First the separator that ends the part, then its characters back to the previous
        // separator or the root. "a\b\.." therefore leaves "a\".
        if (cut > keep && is_sep(out[cut - 1])) --cut;
        while (cut > keep && !is_sep(out[cut - 1])) --cut;
        out.resize(cut);
        --depth;
        continue;
      }
      // Without a root, ".." is kept as text and not counted in `depth`, so a later ".." cannot
      // remove it: "..\..\x" stays whole.
      if (root) continue;  // nothing above the root
    } else {
      ++depth;
    }
    out += part;
    if (has_sep) out += sep;
  }
  return out;
}

// `out` must have room for MAX_PATH characters, terminator included. A longer result leaves it
// empty rather than cut.
template <class C>
bool put(const str<C>& s, C* out) {
  if (s.size() >= MAX_PATH) {
    out[0] = 0;
    return false;
  }
  std::copy(s.begin(), s.end(), out);
  out[s.size()] = 0;
  return true;
}

// True for a drive or a UNC start. One leading separator is not enough, since such a path still
// needs a drive from elsewhere.
template <class C>
bool fully_rooted(const C* s) {
  return has_drive(s) || (is_sep(s[0]) && is_sep(s[1]));
}

template <class C>
C* combine(C* dest, const C* dir, const C* file) {
  if (!dest) return nullptr;
  if (!dir && !file) {
    dest[0] = 0;
    return nullptr;
  }
  // Both inputs are copied before `dest` is written, so `dest` may be the same buffer as either of
  // them.
  str<C> d = dir ? dir : str<C>(), f = file ? file : str<C>();
  str<C> joined;
  if (!f.empty() && fully_rooted(f.c_str())) {
    // A file with its own drive or UNC start replaces the directory altogether.
    joined = f;
  } else if (!f.empty() && is_sep(f[0])) {
    // A single leading separator means the root of the directory's drive: "C:\a" with "\b" gives
    // "C:\b".
    joined = has_drive(d.c_str()) ? d.substr(0, 2) + f : f;
  } else if (d.empty() || f.empty()) {
    joined = d.empty() ? f : d;
  } else {
    joined = d;
    bool d_has_sep = std::any_of(d.begin(), d.end(), [](C c) { return is_sep(c); });
    // The added separator follows the style of the directory, or of the file if the directory has
    // none: "a" with "b/c" gives "a/b/c".
    if (!is_sep(d.back())) joined += sep_of(d_has_sep ? d : f);
    joined += f;
  }
  // Dots are resolved after joining, so "C:\a" with "..\b" gives "C:\b". A result that is too long
  // empties `dest` and returns null.
  return put(canonical(joined), dest) ? dest : nullptr;
}

template <class C>
BOOL append(C* path, const C* more) {
  if (!path || !more) return FALSE;
  // Leading separators are dropped so that "\b" is added below the path instead of restarting at
  // the drive's root. A fully rooted `more` is left as it is and replaces the path.
  if (!fully_rooted(more))
    while (is_sep(*more)) ++more;
  str<C> base = path;
  return combine(path, base.c_str(), more) ? TRUE : FALSE;
}

template <class C>
BOOL remove_file_spec(C* p) {
  if (!p) return FALSE;
  size_t n = length(p), root = root_len(p);
  if (n <= root) return FALSE;
  size_t last = n;
  for (size_t i = 0; i < n; ++i)
    if (is_sep(p[i])) last = i;
  // Cuts at the last separator, but never inside the root: "C:\a\b" becomes "C:\a", "C:\a" becomes
  // "C:\", and "a" becomes empty.
  p[last == n || last < root ? root : last] = 0;
  return TRUE;
}

template <class C>
C* find_file_name(const C* p) {
  if (!p) return nullptr;
  const C* last = p;
  // A separator counts only if a name follows it, so "C:\a\" gives "a\" and not an empty string.
  for (const C* q = p; *q; ++q)
    if ((is_sep(*q) || *q == C(':')) && q[1] && !is_sep(q[1])) last = q + 1;
  return const_cast<C*>(last);
}

// Finds the last dot after the last separator or space. Without one it returns the terminator, so
// callers can write there: renaming then appends, and removing changes nothing.
template <class C>
C* find_extension(const C* p) {
  if (!p) return nullptr;
  const C* dot = nullptr;
  const C* q = p;
  for (; *q; ++q) {
    if (is_sep(*q) || *q == C(' ')) dot = nullptr;
    else if (*q == C('.')) dot = q;
  }
  return const_cast<C*>(dot ? dot : q);
}

// `ext` brings its own dot: "a.txt" with ".md" gives "a.md". The buffer must hold MAX_PATH
// characters, and a result that would not fit leaves it untouched.
template <class C>
BOOL rename_extension(C* p, const C* ext) {
  if (!p || !ext) return FALSE;
  C* e = find_extension(p);
  size_t n = length(ext);
  if (size_t(e - p) + n >= MAX_PATH) return FALSE;
  std::copy(ext, ext + n + 1, e);
  return TRUE;
}

// Returns the position of the terminator, ready for more text, or null if the path has no room. An
// empty path stays empty.
template <class C>
C* add_backslash(C* p) {
  if (!p) return nullptr;
  size_t n = length(p);
  if (n == 0 || is_sep(p[n - 1])) return p + n;
  if (n + 1 >= MAX_PATH) return nullptr;
  p[n] = sep_of(str<C>(p, n));
  p[n + 1] = 0;
  return p + n + 1;
}

// Returns the new terminator if a separator was removed, otherwise the last character. The
// separator of a root such as "C:\" stays.
template <class C>
C* remove_backslash(C* p) {
  if (!p) return nullptr;
  size_t n = length(p);
  if (n == 0) return p;
  if (is_sep(p[n - 1]) && n != root_len(p)) {
    p[n - 1] = 0;
    return p + n - 1;
  }
  return p + n - 1;
}

template <class C>
void strip_path(C* p) {
  if (!p) return;
  C* f = find_file_name(p);
  std::copy(f, f + length(f) + 1, p);
}

// Any leading separator or a colon in second place makes it not relative, so "C:a" gives FALSE.
// Null and empty give TRUE.
template <class C>
BOOL is_relative(const C* p) {
  if (!p || !*p) return TRUE;
  return is_sep(p[0]) || p[1] == C(':') ? FALSE : TRUE;
}

template <class C>
BOOL exists(const C* p, bool want_dir) {
  if (!p) return FALSE;
  return velk::files::guarded(FALSE, [&]() -> BOOL {
    struct stat st;
    if (stat(velk::files::posix_path(p).c_str(), &st) != 0) return FALSE;
    if (!want_dir) return TRUE;
    // A directory yields the attribute bit, not 1, so callers should test for nonzero and not
    // compare with TRUE.
    return S_ISDIR(st.st_mode) ? BOOL(FILE_ATTRIBUTE_DIRECTORY) : FALSE;
  });
}

// The input is copied first, so `out` and `in` may be the same buffer.
template <class C>
BOOL canonicalize(C* out, const C* in) {
  if (!out || !in) return FALSE;
  return velk::files::guarded(FALSE, [&] { return put(canonical(str<C>(in)), out) ? TRUE : FALSE; });
}

}  // namespace
}  // namespace velk::paths

using namespace velk::paths;
using velk::files::guarded;

EXTERN_C BOOL WINAPI PathFileExistsW(LPCWSTR p) { return exists(p, false); }
EXTERN_C BOOL WINAPI PathFileExistsA(LPCSTR p) { return exists(p, false); }
EXTERN_C BOOL WINAPI PathIsDirectoryW(LPCWSTR p) { return exists(p, true); }
EXTERN_C BOOL WINAPI PathIsDirectoryA(LPCSTR p) { return exists(p, true); }
EXTERN_C BOOL WINAPI PathRemoveFileSpecW(LPWSTR p) { return remove_file_spec(p); }
EXTERN_C BOOL WINAPI PathRemoveFileSpecA(LPSTR p) { return remove_file_spec(p); }
EXTERN_C BOOL WINAPI PathAppendW(LPWSTR p, LPCWSTR more) {
  return guarded(FALSE, [&] { return append(p, more); });
}
EXTERN_C BOOL WINAPI PathAppendA(LPSTR p, LPCSTR more) {
  return guarded(FALSE, [&] { return append(p, more); });
}
EXTERN_C LPWSTR WINAPI PathCombineW(LPWSTR d, LPCWSTR dir, LPCWSTR file) {
  return guarded(LPWSTR(nullptr), [&] { return combine(d, dir, file); });
}
EXTERN_C LPSTR WINAPI PathCombineA(LPSTR d, LPCSTR dir, LPCSTR file) {
  return guarded(LPSTR(nullptr), [&] { return combine(d, dir, file); });
}
EXTERN_C BOOL WINAPI PathCanonicalizeW(LPWSTR out, LPCWSTR in) { return canonicalize(out, in); }
EXTERN_C BOOL WINAPI PathCanonicalizeA(LPSTR out, LPCSTR in) { return canonicalize(out, in); }
EXTERN_C LPWSTR WINAPI PathFindFileNameW(LPCWSTR p) { return find_file_name(p); }
EXTERN_C LPSTR WINAPI PathFindFileNameA(LPCSTR p) { return find_file_name(p); }
EXTERN_C LPWSTR WINAPI PathFindExtensionW(LPCWSTR p) { return find_extension(p); }
EXTERN_C LPSTR WINAPI PathFindExtensionA(LPCSTR p) { return find_extension(p); }
EXTERN_C BOOL WINAPI PathRenameExtensionW(LPWSTR p, LPCWSTR ext) { return rename_extension(p, ext); }
EXTERN_C BOOL WINAPI PathRenameExtensionA(LPSTR p, LPCSTR ext) { return rename_extension(p, ext); }
EXTERN_C void WINAPI PathRemoveExtensionW(LPWSTR p) {
  if (p) *find_extension(p) = 0;
}
EXTERN_C void WINAPI PathRemoveExtensionA(LPSTR p) {
  if (p) *find_extension(p) = 0;
}
EXTERN_C LPWSTR WINAPI PathAddBackslashW(LPWSTR p) { return add_backslash(p); }
EXTERN_C LPSTR WINAPI PathAddBackslashA(LPSTR p) { return add_backslash(p); }
EXTERN_C LPWSTR WINAPI PathRemoveBackslashW(LPWSTR p) { return remove_backslash(p); }
EXTERN_C LPSTR WINAPI PathRemoveBackslashA(LPSTR p) { return remove_backslash(p); }
EXTERN_C void WINAPI PathStripPathW(LPWSTR p) { strip_path(p); }
EXTERN_C void WINAPI PathStripPathA(LPSTR p) { strip_path(p); }
EXTERN_C BOOL WINAPI PathIsRelativeW(LPCWSTR p) { return is_relative(p); }
EXTERN_C BOOL WINAPI PathIsRelativeA(LPCSTR p) { return is_relative(p); }

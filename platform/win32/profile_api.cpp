// GetPrivateProfileStringW and friends over win32/profile.h.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/root.h"
#include "core/text.h"
#include "errhandlingapi.h"
#include "win32/file_internal.h"
#include "win32/profile.h"
#include "winbase.h"
#include "winerror.h"

namespace velk::profile {
namespace {

using files::fail;
using files::guarded;

// A name without a folder lives in the Windows folder; null is win.ini.
std::string profile_path(const char16_t* name) {
  // An empty name is treated like null.
  std::u16string n = name && *name ? std::u16string(name) : std::u16string(u"win.ini");
  // A drive prefix also counts as a folder: "app.ini" is bare, "C:app.ini" is not.
  bool bare = n.find_first_of(u"\\/") == std::u16string::npos && !(n.size() >= 2 && n[1] == u':');
  if (!bare) return files::posix_path(n.c_str());
  std::string dir = files::posix_path(files::kWindowsDir);
  // Done for reads as well as writes; update() refuses a path whose folder is missing.
  make_dirs(dir);
  return dir + "/" + to_utf8(n);
}

// The answer of a query: one string, or a list of strings.
struct Answer {
  // Tells put() which layout to write: `value` as one string when false, `items` as a list when
  // true.
  bool list = false;
  std::u16string value;
  std::vector<std::u16string> items;
};

// Converts to the caller's character type before anything is measured, so buffer sizes count UTF-8
// bytes for char and UTF-16 units for char16_t.
template <class C>
std::basic_string<C> encode(const std::u16string& s);
template <>
std::u16string encode<char16_t>(const std::u16string& s) {
  return s;
}
template <>
std::string encode<char>(const std::u16string& s) {
  return to_utf8(s);
}

// Whole characters only: a cut never splits a UTF-8 sequence or a
// surrogate pair.
template <class C>
size_t cut_point(const std::basic_string<C>& s, size_t n) {
  if (n >= s.size()) return s.size();
  // s[n] is the first unit left out. If it is a UTF-8 continuation byte, the cut moves back to the
  // lead byte: for the bytes C3 A9 and n = 1 the result is 0.
  if constexpr (sizeof(C) == 1) {
    while (n > 0 && (uint8_t(s[n]) & 0xC0) == 0x80) --n;
  } else {
    // A low surrogate here means its partner sits at n - 1, so one step back drops the whole pair.
    if (n > 0 && s[n] >= 0xDC00 && s[n] <= 0xDFFF) --n;
  }
  return n;
}

// Copies an answer out: a string is cut to size - 1 characters; a list of
// strings, each ending in a null, with one more null at the end, is cut
// to size - 2 characters when it does not fit.
template <class C>
DWORD put(const Answer& a, C* buf, DWORD size) {
  if (!buf || !size) return 0;
  if (!a.list) {
    std::basic_string<C> v = encode<C>(a.value);
    // One place is kept for the null, which the returned count leaves out.
    size_t n = cut_point(v, size - 1);
    std::copy(v.begin(), v.begin() + long(n), buf);
    buf[n] = 0;
    return DWORD(n);
  }
  // A single character cannot hold the double null that ends a list, so the buffer gets an empty
  // string.
  if (size < 2) {
    buf[0] = 0;
    return 0;
  }
  size_t pos = 0;
  for (const auto& item : a.items) {
    std::basic_string<C> v = encode<C>(item);
    if (pos + v.size() + 1 > size - 1) {
      size_t n = cut_point(v, size - 2 - pos);
      std::copy(v.begin(), v.begin() + long(n), buf + pos);
      pos += n;
      while (pos < size) buf[pos++] = 0;
      return size - 2;
    }
    std::copy(v.begin(), v.end(), buf + pos);
    pos += v.size();
    buf[pos++] = 0;
  }
  // pos counts the null of each string but not this closing one: "ab" and "c" return 5 and fill
  // six characters.
  buf[pos] = 0;
  // An empty list returns 0 but still gets two nulls, for callers that scan for the double null.
  if (pos == 0 && size > 1) buf[1] = 0;
  return DWORD(pos);
}

// Applied to the caller's default only; stored values were already trimmed by the parser.
std::u16string trim_end(const char16_t* s) {
  std::u16string v = s ? s : u"";
  while (!v.empty() && (v.back() == u' ' || v.back() == u'\t')) v.pop_back();
  return v;
}

// A null app asks for the section names, whatever key is, and a null key for the key names of app.
// Otherwise the answer is one value with its quotes stripped.
Answer get_string(const char16_t* app, const char16_t* key, const char16_t* def, const char16_t* file) {
  std::shared_ptr<const IniFile> ini = load(profile_path(file));
  Answer a;
  if (!app || !key) {
    a.list = true;
    if (ini) a.items = app ? ini->keys(app) : ini->sections();
    // A section missing from a readable file gives an empty list with ERROR_SUCCESS; only a file
    // that could not be loaded reports an error.
    fail(ini ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    return a;
  }
  if (ini && ini->find(app, key, a.value)) {
    fail(ERROR_SUCCESS);
    return a;
  }
  a.value = trim_end(def);
  // An unreadable file, a missing section and a missing key all end here with the same code.
  fail(ERROR_FILE_NOT_FOUND);
  return a;
}

// The empty default makes a missing key and an empty value look alike, and both return def. Text
// without leading digits gives 0 instead.
UINT get_int(const char16_t* app, const char16_t* key, INT def, const char16_t* file) {
  if (!app || !key) return UINT(def);
  Answer a = get_string(app, key, u"", file);
  // Only the low 32 bits survive, so "-1" comes back as 4294967295.
  return a.value.empty() ? UINT(def) : UINT(uint64_t(parse_int(a.value)));
}

// Values keep their quotes here, unlike in get_string().
Answer get_section(const char16_t* app, const char16_t* file) {
  Answer a;
  a.list = true;
  std::shared_ptr<const IniFile> ini = load(profile_path(file));
  if (ini && app) a.items = ini->entries(app);
  return a;
}

// Null arguments choose the operation: a null key removes the whole section, a null value removes
// one key, and otherwise the value is set.
BOOL write_string(const char16_t* app, const char16_t* key, const char16_t* value, const char16_t* file) {
  if (!app) {
    // All null flushes the (absent) cache.
    if (!key && !value) return TRUE;
    fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string section = app, k = key ? key : u"", v = value ? value : u"";
  bool ok = update(profile_path(file), [&](IniFile& f) {
    // The remove calls return false when nothing matched. update() then skips the write but still
    // succeeds, so deleting something absent returns TRUE.
    if (!key) return f.remove_section(section);
    if (!value) return f.remove_key(section, k);
    f.set(section, k, v);
    return true;
  });
  return ok ? TRUE : FALSE;
}

// A list of null-terminated strings ending in an empty one.
std::vector<std::u16string> split_list(const char16_t* s) {
  std::vector<std::u16string> out;
  while (s && *s) {
    std::u16string item = s;
    // Steps over the string and its null. The input must end in an empty string, as that is what
    // stops the loop.
    s += item.size() + 1;
    out.push_back(std::move(item));
  }
  return out;
}

BOOL write_section(const char16_t* app, const char16_t* list, const char16_t* file) {
  if (!app) {
    fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string section = app;
  std::vector<std::u16string> lines = split_list(list);
  // A null list deletes the section, while an empty one keeps its header and comments and drops
  // the entries. `lines` is empty in both cases, so the difference has to be recorded here.
  bool remove = !list;
  bool ok = update(profile_path(file), [&](IniFile& f) {
    if (remove) return f.remove_section(section);
    f.replace_entries(section, lines);
    return true;
  });
  return ok ? TRUE : FALSE;
}

// Narrow arguments: UTF-8 in, null kept.
struct Wide {
  std::u16string s;
  // Kept apart from the text because null and "" mean different things to the functions above.
  bool null;
  explicit Wide(const char* a) : s(to_utf16(a)), null(!a) {}
  // The pointer is good only while this object lives, so callers keep the Wide in a local variable
  // during the call.
  const char16_t* p() const { return null ? nullptr : s.c_str(); }
};

std::vector<char16_t> wide_list(const char* s) {
  std::vector<char16_t> out;
  while (s && *s) {
    std::u16string item = to_utf16(s);
    out.insert(out.end(), item.begin(), item.end());
    out.push_back(0);
    // Advances by the narrow length, since the UTF-16 form may have a different number of units.
    s += strlen(s) + 1;
  }
  // Ends the list; an empty or null input yields just this null.
  out.push_back(0);
  return out;
}

}  // namespace
}  // namespace velk::profile

using namespace velk::profile;

EXTERN_C DWORD WINAPI GetPrivateProfileStringW(LPCWSTR app, LPCWSTR key, LPCWSTR def, LPWSTR buf, DWORD size,
                                               LPCWSTR file) {
  return guarded(DWORD(0), [&] { return put(get_string(app, key, def, file), buf, size); });
}

// `size` counts bytes here, and put() writes UTF-8 because buf is a char pointer.
EXTERN_C DWORD WINAPI GetPrivateProfileStringA(LPCSTR app, LPCSTR key, LPCSTR def, LPSTR buf, DWORD size,
                                               LPCSTR file) {
  return guarded(DWORD(0), [&] {
    Wide a(app), k(key), d(def), f(file);
    return put(get_string(a.p(), k.p(), d.p(), f.p()), buf, size);
  });
}

EXTERN_C UINT WINAPI GetPrivateProfileIntW(LPCWSTR app, LPCWSTR key, INT def, LPCWSTR file) {
  return guarded(UINT(def), [&] { return get_int(app, key, def, file); });
}

EXTERN_C UINT WINAPI GetPrivateProfileIntA(LPCSTR app, LPCSTR key, INT def, LPCSTR file) {
  return guarded(UINT(def), [&] {
    Wide a(app), k(key), f(file);
    return get_int(a.p(), k.p(), def, f.p());
  });
}

EXTERN_C BOOL WINAPI WritePrivateProfileStringW(LPCWSTR app, LPCWSTR key, LPCWSTR value, LPCWSTR file) {
  return guarded(FALSE, [&] { return write_string(app, key, value, file); });
}

EXTERN_C BOOL WINAPI WritePrivateProfileStringA(LPCSTR app, LPCSTR key, LPCSTR value, LPCSTR file) {
  return guarded(FALSE, [&] {
    Wide a(app), k(key), v(value), f(file);
    return write_string(a.p(), k.p(), v.p(), f.p());
  });
}

EXTERN_C DWORD WINAPI GetPrivateProfileSectionW(LPCWSTR app, LPWSTR buf, DWORD size, LPCWSTR file) {
  return guarded(DWORD(0), [&] { return put(get_section(app, file), buf, size); });
}

EXTERN_C DWORD WINAPI GetPrivateProfileSectionA(LPCSTR app, LPSTR buf, DWORD size, LPCSTR file) {
  return guarded(DWORD(0), [&] {
    Wide a(app), f(file);
    return put(get_section(a.p(), f.p()), buf, size);
  });
}

EXTERN_C DWORD WINAPI GetPrivateProfileSectionNamesW(LPWSTR buf, DWORD size, LPCWSTR file) {
  // The null app makes get_string() return the list of sections.
  return guarded(DWORD(0), [&] { return put(get_string(nullptr, nullptr, nullptr, file), buf, size); });
}

EXTERN_C DWORD WINAPI GetPrivateProfileSectionNamesA(LPSTR buf, DWORD size, LPCSTR file) {
  return guarded(DWORD(0), [&] {
    Wide f(file);
    return put(get_string(nullptr, nullptr, nullptr, f.p()), buf, size);
  });
}

EXTERN_C BOOL WINAPI WritePrivateProfileSectionW(LPCWSTR app, LPCWSTR list, LPCWSTR file) {
  return guarded(FALSE, [&] { return write_section(app, list, file); });
}

EXTERN_C BOOL WINAPI WritePrivateProfileSectionA(LPCSTR app, LPCSTR list, LPCSTR file) {
  return guarded(FALSE, [&] {
    Wide a(app), f(file);
    std::vector<char16_t> l = wide_list(list);
    // wide_list() turns null into an empty list, so null is passed on separately to keep its
    // meaning of removing the section.
    return write_section(a.p(), list ? l.data() : nullptr, f.p());
  });
}

EXTERN_C DWORD WINAPI GetProfileStringW(LPCWSTR app, LPCWSTR key, LPCWSTR def, LPWSTR buf, DWORD size) {
  // The bare name resolves to the Windows folder in profile_path().
  return GetPrivateProfileStringW(app, key, def, buf, size, u"win.ini");
}

EXTERN_C UINT WINAPI GetProfileIntW(LPCWSTR app, LPCWSTR key, INT def) {
  return GetPrivateProfileIntW(app, key, def, u"win.ini");
}

EXTERN_C BOOL WINAPI WriteProfileStringW(LPCWSTR app, LPCWSTR key, LPCWSTR value) {
  return WritePrivateProfileStringW(app, key, value, u"win.ini");
}

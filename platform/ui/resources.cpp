// Module resources: the tables each module registers for its handle, and
// the calls that read them.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/text.h"
#include "velk_resources.h"
#include "winver.h"

namespace {

// Keeps, per module handle, the list of resource tables registered for it, and answers string,
// bitmap, icon, dialog, menu, accelerator, toolbar and version queries from those lists. A lookup
// copies the module's table pointers under the registry mutex, then searches them without it and
// chooses between entries of one id by the calling thread's UI language. Found entries are handed
// out as pointers into the registered tables, so a table has to outlive their use. Version queries
// instead flatten a record, from a table or from a setting, into a byte block that VerQueryValueW
// reads later without the registry.
struct Registry {
  std::mutex m;
  std::map<HMODULE, std::vector<const velk::res::Table*>> tables;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Starts as neutral in a new thread; only SetThreadUILanguage changes it, and only for its caller.
thread_local LANGID t_ui_language = LANG_NEUTRAL;

HMODULE module_of(HINSTANCE h) { return h ? (HMODULE)h : GetModuleHandleW(nullptr); }

// Returns a copy, so the search that follows needs no lock while other threads register tables. An
// unknown module gives an empty list, which lookups report as not found.
std::vector<const velk::res::Table*> tables_of(HINSTANCE h) {
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.m);
  auto it = r.tables.find(module_of(h));
  return it == r.tables.end() ? std::vector<const velk::res::Table*>{} : it->second;
}

// Of the entries with the id, the one in the thread's language, then its
// primary language, then neutral, then the first.
template <class T, class Get>
const T* pick(const std::vector<const velk::res::Table*>& tables, UINT id, Get get) {
  // Each slot keeps its first match, so tables registered earlier win ties. The low ten bits of a
  // language id are the primary language: with 0x0C07 wanted and entries 0x0409 and 0x0407,
  // `first` is 0x0409 but `primary` is 0x0407 (both give 7), and 0x0407 is returned.
  const T *exact = nullptr, *primary = nullptr, *neutral = nullptr, *first = nullptr;
  LANGID want = t_ui_language;
  for (const velk::res::Table* t : tables)
    for (const T& e : get(*t)) {
      if ((UINT)e.id != id) continue;
      if (!first) first = &e;
      if (e.lang == want && !exact) exact = &e;
      if ((e.lang & 0x3FF) == (want & 0x3FF) && !primary) primary = &e;
      if ((e.lang & 0x3FF) == LANG_NEUTRAL && !neutral) neutral = &e;
    }
  return exact ? exact : primary ? primary : neutral ? neutral : first;
}

// Win32 passes integer ids in the pointer itself, below 0x10000; such a value must not be
// dereferenced. Null passes too, as id 0.
bool is_int_resource(LPCWSTR name) { return (ULONG_PTR)name < 0x10000; }

// The version block: a small header, the fixed record, then the strings as
// name and value pairs with terminators.
constexpr DWORD kBlockMagic = 0x56455253;  // "VERS"

// Copied byte for byte into and out of the block. `lang` and `codepage` must stay adjacent and in
// this order, because the translation query returns both as one value of two words.
struct BlockHeader {
  DWORD magic;
  DWORD size;
  VS_FIXEDFILEINFO fixed;
  WORD lang;
  WORD codepage;
  DWORD count;
};

std::vector<BYTE> version_block(const velk::res::Version& v) {
  BlockHeader h{};
  h.magic = kBlockMagic;
  h.fixed.dwSignature = VS_FFI_SIGNATURE;
  h.fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  h.fixed.dwFileVersionMS = ((DWORD)v.file[0] << 16) | v.file[1];
  h.fixed.dwFileVersionLS = ((DWORD)v.file[2] << 16) | v.file[3];
  h.fixed.dwProductVersionMS = ((DWORD)v.product[0] << 16) | v.product[1];
  h.fixed.dwProductVersionLS = ((DWORD)v.product[2] << 16) | v.product[3];
  h.fixed.dwFileFlagsMask = 0x3F;
  h.fixed.dwFileOS = VOS_NT_WINDOWS32;
  h.fixed.dwFileType = VFT_DLL;
  h.lang = v.lang;
  h.codepage = v.codepage;
  h.count = (DWORD)v.strings.size();
  std::vector<BYTE> out(sizeof h);
  // A null string is stored as a lone terminator, so names and values stay paired for the reader.
  auto put = [&](const char16_t* s) {
    std::u16string t = s ? s : u"";
    size_t at = out.size();
    out.resize(at + (t.size() + 1) * sizeof(WCHAR));
    memcpy(out.data() + at, t.c_str(), (t.size() + 1) * sizeof(WCHAR));
  };
  for (const velk::res::VersionString& s : v.strings) {
    put(s.name);
    put(s.value);
  }
  // The total is known only once the strings are appended, so the header goes last into the space
  // reserved at the front.
  h.size = (DWORD)out.size();
  memcpy(out.data(), &h, sizeof h);
  return out;
}

// The first table with a version wins; language plays no part. The result points into that table,
// not into the temporary list.
const velk::res::Version* version_of(HMODULE m) {
  for (const velk::res::Table* t : tables_of(m))
    if (t->version) return &*t->version;
  return nullptr;
}

// A file installed without a module (the player) by its name:
// [FileVersions] <name>=a.b.c.d in the platform settings, "wmplayer.exe"
// 12.0.0.0 unless set; a value without a major number gives none.
std::optional<velk::res::Version> installed_version(LPCWSTR file) {
  if (!file) return std::nullopt;
  std::u16string path(file);
  const size_t slash = path.find_last_of(u"\\/");
  // Only the last path component counts, in lower case: "C:\Apps\WMPlayer.exe" is looked up as
  // "wmplayer.exe".
  const std::string name = velk::to_utf8(velk::lower(slash == std::u16string::npos ? path : path.substr(slash + 1)));
  const std::string text =
      velk::platform_setting("FileVersions", name.c_str(), name == "wmplayer.exe" ? "12.0.0.0" : "");
  unsigned part[4] = {};
  const int n = sscanf(text.c_str(), "%u.%u.%u.%u", &part[0], &part[1], &part[2], &part[3]);
  if (n < 1) return std::nullopt;
  velk::res::Version v{};
  for (int i = 0; i < 4; ++i) v.file[i] = v.product[i] = WORD(i < n ? part[i] : 0);
  v.lang = 0x0409;
  v.codepage = 1200;
  return v;
}

// The module of a file name: loaded ones first, else loaded for the call.
class ModuleFor {
 public:
  explicit ModuleFor(LPCWSTR file) {
    if (!file) return;
    // The program itself, by its path.
    WCHAR self[1024];
    DWORD n = GetModuleFileNameW(nullptr, self, 1024);
    // A result of 1024 would mean a truncated path, so it is not compared. The comparison is
    // exact, including case.
    if (n > 0 && n < 1024 && std::u16string(self) == file) {
      m_module = GetModuleHandleW(nullptr);
      return;
    }
    m_module = GetModuleHandleW(file);
    if (!m_module) {
      m_loaded = LoadLibraryW(file);
      m_module = m_loaded;
    }
  }
  // Frees only what the constructor loaded itself. A version record may live in that library, so
  // the object has to outlive the use of the record.
  ~ModuleFor() {
    if (m_loaded) FreeLibrary(m_loaded);
  }
  ModuleFor(const ModuleFor&) = delete;
  ModuleFor& operator=(const ModuleFor&) = delete;
  HMODULE get() const { return m_module; }

 private:
  HMODULE m_module = nullptr;
  HMODULE m_loaded = nullptr;
};

// Built-in icons answer for the system ids.
const velk::res::Icon& system_icon() {
  // Static, because its address serves as the icon handle.
  static const velk::res::Icon icon{32512, LANG_NEUTRAL, 1, {0xFF000000}};
  return icon;
}

}  // namespace

EXTERN_C void WINAPI VelkRegisterResources(HMODULE module, const velk::res::Table* table) {
  if (!table) return;
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.m);
  // Stores the pointer, not a copy. The order of registration is the order in which `pick` meets
  // the tables.
  r.tables[module].push_back(table);
}

EXTERN_C void WINAPI VelkUnregisterResources(HMODULE module, const velk::res::Table* table) {
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.m);
  auto it = r.tables.find(module);
  if (it == r.tables.end()) return;
  auto& v = it->second;
  // Removes the table even if it was registered more than once; the module's key goes with its
  // last table.
  v.erase(std::remove(v.begin(), v.end(), table), v.end());
  if (v.empty()) r.tables.erase(it);
}

EXTERN_C const velk::res::Dialog* WINAPI VelkFindDialogTemplate(HINSTANCE module, LPCWSTR name) {
  if (!is_int_resource(name)) return nullptr;
  return pick<velk::res::Dialog>(tables_of(module), (UINT)(ULONG_PTR)name,
                                 [](const velk::res::Table& t) -> const auto& { return t.dialogs; });
}

EXTERN_C const velk::res::Menu* WINAPI VelkFindMenu(HINSTANCE module, UINT id) {
  return pick<velk::res::Menu>(tables_of(module), id, [](const velk::res::Table& t) -> const auto& { return t.menus; });
}

EXTERN_C const velk::res::Accelerators* WINAPI VelkFindAccelerators(HINSTANCE module, UINT id) {
  return pick<velk::res::Accelerators>(tables_of(module), id,
                                       [](const velk::res::Table& t) -> const auto& { return t.accelerators; });
}

EXTERN_C const velk::res::Toolbar* WINAPI VelkFindToolbar(HINSTANCE module, UINT id) {
  return pick<velk::res::Toolbar>(tables_of(module), id,
                                  [](const velk::res::Table& t) -> const auto& { return t.toolbars; });
}

EXTERN_C LANGID WINAPI GetThreadUILanguage(void) { return t_ui_language; }

// The user's UI language: [Locale] UILanguage of the platform settings
// (1033 by default).
EXTERN_C LANGID WINAPI GetUserDefaultUILanguage(void) {
  return (LANGID)velk::platform_setting_int("Locale", "UILanguage", 1033);
}

EXTERN_C LANGID WINAPI SetThreadUILanguage(LANGID LangId) {
  t_ui_language = LangId;
  return LangId;
}

EXTERN_C int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  // Checked before the zero size, since that form writes a pointer through the buffer.
  if (!lpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const velk::res::String* s = pick<velk::res::String>(
      tables_of(hInstance), uID, [](const velk::res::Table& t) -> const auto& { return t.strings; });
  if (cchBufferMax == 0) {
    // The string itself, read-only, without a terminator count.
    *reinterpret_cast<LPCWSTR*>(lpBuffer) = s ? s->text : nullptr;
    if (!s) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return s ? (int)std::char_traits<char16_t>::length(s->text) : 0;
  }
  // Leaves an empty string when the id is not found.
  lpBuffer[0] = 0;
  if (!s) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // One place is kept for the terminator: ten characters into a buffer of five give four and the
  // terminator, and 4 is returned.
  int n = std::min((int)std::char_traits<char16_t>::length(s->text), cchBufferMax - 1);
  std::copy_n(s->text, n, lpBuffer);
  lpBuffer[n] = 0;
  return n;
}

EXTERN_C HBITMAP WINAPI LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName) {
  if (!is_int_resource(lpBitmapName)) return nullptr;
  const velk::res::Bitmap* b = pick<velk::res::Bitmap>(tables_of(hInstance), (UINT)(ULONG_PTR)lpBitmapName,
                                                       [](const velk::res::Table& t) -> const auto& {
                                                         return t.bitmaps;
                                                       });
  // CreateBitmap reads width times height pixels, so a shorter array is refused. The sign checks
  // come first because the casts would turn negative sizes into huge ones.
  if (!b || b->width <= 0 || b->height <= 0 || b->pixels.size() < (size_t)b->width * (size_t)b->height) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return CreateBitmap(b->width, b->height, 1, 32, b->pixels.data());
}

// Icons are shared: the handle names the module's icon record.
EXTERN_C HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
  if (!is_int_resource(lpIconName)) return nullptr;
  UINT id = (UINT)(ULONG_PTR)lpIconName;
  // Only a null instance reaches the built-in icon; with a module the same ids are searched in its
  // tables.
  if (!hInstance && id >= 32512 && id <= 32518) return (HICON)&system_icon();
  const velk::res::Icon* i = pick<velk::res::Icon>(tables_of(hInstance), id,
                                                   [](const velk::res::Table& t) -> const auto& { return t.icons; });
  if (!i) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return (HICON)i;
}

// The handles point at shared records, so there is nothing to free.
EXTERN_C BOOL WINAPI DestroyIcon(HICON) { return TRUE; }

EXTERN_C DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  ModuleFor m(lptstrFilename);
  // Settings are asked only when no module was found; a module without a version record does not
  // fall back to them. The optional stays in scope because `v` may point into it.
  const std::optional<velk::res::Version> installed = m.get() ? std::nullopt : installed_version(lptstrFilename);
  const velk::res::Version* v = m.get() ? version_of(m.get()) : installed ? &*installed : nullptr;
  if (!v) {
    SetLastError(m.get() ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return (DWORD)version_block(*v).size();
}

EXTERN_C BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  if (!lpData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ModuleFor m(lptstrFilename);
  const std::optional<velk::res::Version> installed = m.get() ? std::nullopt : installed_version(lptstrFilename);
  const velk::res::Version* v = m.get() ? version_of(m.get()) : installed ? &*installed : nullptr;
  if (!v) {
    SetLastError(m.get() ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::vector<BYTE> b = version_block(*v);
  // Nothing is copied into a buffer that is too small.
  if (dwLen < b.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(lpData, b.data(), b.size());
  return TRUE;
}

EXTERN_C BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
  if (!pBlock || !lpSubBlock || !lplpBuffer) return FALSE;
  auto* base = static_cast<const BYTE*>(pBlock);
  BlockHeader h;
  // Copied out, so the header can be read at whatever alignment the caller's block has. The
  // answers point into that block and last as long as it does.
  memcpy(&h, base, sizeof h);
  if (h.magic != kBlockMagic || h.size < sizeof h) return FALSE;
  std::u16string q = velk::lower(lpSubBlock);
  std::replace(q.begin(), q.end(), u'/', u'\\');
  auto answer = [&](const void* p, UINT len) {
    *lplpBuffer = const_cast<void*>(p);
    // The length is in bytes for the fixed record and the translation, but in characters with the
    // terminator for strings.
    if (puLen) *puLen = len;
    return TRUE;
  };
  if (q == u"\\" || q.empty()) return answer(base + offsetof(BlockHeader, fixed), sizeof(VS_FIXEDFILEINFO));
  if (q == u"\\varfileinfo\\translation") return answer(base + offsetof(BlockHeader, lang), 2 * sizeof(WORD));
  static const std::u16string prefix = u"\\stringfileinfo\\";
  if (q.compare(0, prefix.size(), prefix) != 0) return FALSE;
  std::u16string rest = q.substr(prefix.size());
  size_t slash = rest.find(u'\\');
  // Eight hex digits must come before the name: language 0x0409 with code page 1200 reads
  // "040904b0". They are printed in lower case because the query was lowered.
  if (slash != 8) return FALSE;
  char lang_cp[9];
  snprintf(lang_cp, sizeof lang_cp, "%04x%04x", h.lang, h.codepage);
  for (int i = 0; i < 8; ++i)
    if (rest[(size_t)i] != (char16_t)lang_cp[i]) return FALSE;
  std::u16string name = rest.substr(9);
  const BYTE* p = base + sizeof h;
  const BYTE* end = base + h.size;
  // Steps over one string and returns its length, or -1 if no terminator comes before `end`.
  auto next = [&](const WCHAR** s) {
    const WCHAR* w = reinterpret_cast<const WCHAR*>(p);
    size_t n = 0;
    while (p + (n + 1) * sizeof(WCHAR) <= end && w[n]) ++n;
    if (p + (n + 1) * sizeof(WCHAR) > end) return (size_t)-1;
    *s = w;
    p += (n + 1) * sizeof(WCHAR);
    return n;
  };
  for (DWORD i = 0; i < h.count; ++i) {
    const WCHAR *key, *value;
    size_t kn = next(&key);
    if (kn == (size_t)-1) return FALSE;
    // The value is read even when the key differs, so that `p` lands on the next key.
    size_t vn = next(&value);
    if (vn == (size_t)-1) return FALSE;
    if (velk::lower(std::u16string(key, kn)) == name) return answer(value, (UINT)vn + 1);
  }
  return FALSE;
}

// LoadLibrary and friends over the dynamic loader. An HMODULE is the
// loader's own handle (its link_map), so the handles from dlopen, from an
// address inside a module and from the program's map compare equal.
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/root.h"
#include "core/settings.h"
#include "core/text.h"
#include "errhandlingapi.h"
#include "libloaderapi.h"
#include "winerror.h"

namespace velk {
namespace {

// Message of this thread's last failure: fail() sets it and load_library clears it on entry. A
// candidate that failed before a later one loaded leaves its text here, so read it only after a
// failed load.
thread_local std::string t_load_error;

// Attach calls of the modules the calling thread's LoadLibrary is loading,
// run once the loader is done with their constructors.
struct PendingAttach {
  HMODULE module;
  VELK_MODULE_ATTACH attach;
};
// Depth of the dlopen calls open_module has running on this thread. It is a counter because a
// module's constructor may load further modules. Above zero, VelkModuleLoaded queues the attach
// instead of calling it.
thread_local int t_loading = 0;
// Used like a stack: each open_module takes only the entries queued above its own starting size.
thread_local std::vector<PendingAttach> t_pending;

// System libraries whose functions this platform library provides.
constexpr const char* kSystemModules[] = {
    "kernel32", "kernelbase", "ntdll",   "advapi32", "user32",  "gdi32",  "ole32", "oleaut32",
    "combase",  "winmm",      "dbghelp", "version",  "shell32", "shlwapi", "psapi",
};

// Folds only A to Z, independent of locale, so the bytes of non-ASCII UTF-8 characters must match
// exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x | 0x20);
    if (y >= 'A' && y <= 'Z') y = char(y | 0x20);
    if (x != y) return false;
  }
  return true;
}

// Works on the text alone: "/a/b/../c.so" becomes "/a/c.so" and symbolic links stay unresolved. A
// relative path is taken from the current directory, and if that fails the input comes back
// unchanged.
std::string normalize(const std::string& p) {
  std::error_code ec;
  std::filesystem::path a = std::filesystem::absolute(p, ec);
  if (ec) return p;
  return a.lexically_normal().string();
}

// Read once and kept. It is empty when the link cannot be read, which load_library checks before
// adding the program's directory.
const std::string& exe_path() {
  static const std::string path = [] {
    char buf[4096];
    // readlink writes no terminator, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
  }();
  return path;
}

// The main program's link_map, which stands for a null module handle throughout. The dlopen handle
// is kept for the life of the process, and the result is null if either loader call fails.
link_map* program_map() {
  static link_map* const map = [] {
    link_map* lm = nullptr;
    if (void* h = dlopen(nullptr, RTLD_NOW)) dlinfo(h, RTLD_DI_LINKMAP, &lm);
    return lm;
  }();
  return map;
}

// Finds the loaded object whose mapped range contains the address; an address outside every object
// gives null.
link_map* map_of_address(const void* addr) {
  Dl_info info;
  void* extra = nullptr;
  if (!addr || !dladdr1(addr, &info, &extra, RTLD_DL_LINKMAP)) return nullptr;
  return static_cast<link_map*>(extra);
}

// The object that contains this code, found through the address of one of its own functions. It
// answers for the names in kSystemModules.
link_map* platform_map() {
  static link_map* const map = map_of_address(reinterpret_cast<const void*>(&program_map));
  return map;
}

// The absolute path of a loaded object; the caller makes sure `m` is live.
std::string module_path(const link_map* m) {
  // The loader gives the main program an empty name, so its path comes from exe_path() instead.
  if (m == program_map() || !m->l_name || !*m->l_name) return exe_path();
  return normalize(m->l_name);
}

std::string_view base_name(std::string_view p) {
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// "/a/x.so" gives "/a", "/x.so" gives "/", and a bare "x.so" gives ".".
std::string dir_name(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// The first loaded object that `pred` accepts, looked at while the loader
// holds its list lock (so no object leaves the list meanwhile). `pred` must
// not call into the loader.
template <class Pred>
link_map* find_map(Pred pred) {
  // Fills the cached path before the lock is taken, as program_map() does for its own value. A
  // predicate that calls module_path then only reads the two caches and makes no loader call under
  // the lock.
  exe_path();
  link_map* head = program_map();
  if (!head) return nullptr;
  while (head->l_prev) head = head->l_prev;
  struct Ctx {
    link_map* head;
    Pred* pred;
    link_map* found;
  } ctx{head, &pred, nullptr};
  // Called only for the lock it holds. The callback ignores the object it is given, walks the
  // link_map list itself, and returns 1 so that it runs just once.
  dl_iterate_phdr(
      [](dl_phdr_info*, size_t, void* data) -> int {
        auto* c = static_cast<Ctx*>(data);
        for (link_map* m = c->head; m; m = m->l_next) {
          if ((*c->pred)(m)) {
            c->found = m;
            break;
          }
        }
        return 1;
      },
      &ctx);
  return ctx.found;
}

// Compares the handle with each list entry and never dereferences it, so a stale or made-up value
// gives null. The result stays valid only while somebody holds a reference to the module.
link_map* live_map(HMODULE h) {
  if (!h) return nullptr;
  auto* want = reinterpret_cast<link_map*>(h);
  return find_map([want](link_map* m) { return m == want; });
}

// A drive prefix is enough: "C:foo" counts as a path even without a separator.
bool has_path(std::string_view n) {
  if (n.find('/') != std::string_view::npos || n.find('\\') != std::string_view::npos) return true;
  return n.size() >= 2 && n[1] == ':' && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z'));
}

// The file names a module name may stand for, most likely first: ".dll"
// becomes ".so", no extension gets ".so", a trailing dot means "exactly
// this name", and any other extension is tried as given, then as ".so".
std::vector<std::string> file_candidates(std::string_view file) {
  // "Foo.DLL" gives "Foo.so", "foo" gives "foo.so", "foo." gives "foo", and "foo.ax" gives
  // "foo.ax" and then "foo.so".
  size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return {std::string(file) + ".so"};
  std::string stem(file.substr(0, dot));
  std::string_view ext = file.substr(dot);
  if (ext == ".") return {stem};
  if (ascii_iequals(ext, ".dll") || ascii_iequals(ext, ".so")) return {stem + ".so"};
  return {std::string(file), stem + ".so"};
}

// Accepts a listed name bare or with ".dll" in any case. "kernel32.so" is not a match, so it can
// only mean a real file.
bool is_system_module(std::string_view file) {
  size_t dot = file.rfind('.');
  std::string_view stem = dot == std::string_view::npos ? file : file.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : file.substr(dot);
  if (!ext.empty() && !ascii_iequals(ext, ".dll")) return false;
  for (const char* s : kSystemModules)
    if (ascii_iequals(stem, s)) return true;
  return false;
}

bool is_regular_file(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// `dir/name`, matching the name without regard to ASCII case when the exact
// name is not there.
std::optional<std::string> find_in_dir(const std::string& dir, const std::string& name) {
  std::string exact = dir == "/" ? "/" + name : dir + "/" + name;
  // stat follows links, so a symbolic link to a regular file is accepted.
  if (is_regular_file(exact)) return exact;
  DIR* d = opendir(dir.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> found;
  // If several entries differ only in case, the first one readdir returns wins. A match that is
  // not a regular file is passed over and the scan goes on.
  while (dirent* e = readdir(d)) {
    if (ascii_iequals(e->d_name, name)) {
      std::string p = dir + "/" + e->d_name;
      if (is_regular_file(p)) {
        found = p;
        break;
      }
    }
  }
  closedir(d);
  return found;
}

// Returns null so that callers can write "return fail(...)". The error code is set last, after the
// string work.
HMODULE fail(DWORD err, std::string why) {
  t_load_error = std::move(why);
  SetLastError(err);
  return nullptr;
}

// dlopen, then the DllMain attach of each module it brought in (the
// dependencies first, as their constructors ran); a refused attach fails
// the load.
HMODULE open_module(const std::string& spec) {
  // Entries below the mark belong to an outer load still in progress on this thread. With two
  // already queued, this call takes index 2 onwards and leaves the first two alone.
  const size_t mark = t_pending.size();
  ++t_loading;
  // Constructors run inside this call, and those that report through VelkModuleLoaded add to
  // t_pending.
  void* h = dlopen(spec.c_str(), RTLD_NOW | RTLD_LOCAL);
  --t_loading;
  // The entries are copied out and the queue is cut back before any attach runs, because an attach
  // may load another module and re-enter this function. If dlopen failed, they are dropped without
  // being called.
  std::vector<PendingAttach> attach(t_pending.begin() + std::ptrdiff_t(mark), t_pending.end());
  t_pending.resize(mark);
  bool init_failed = false;
  if (h) {
    // A refusal does not stop the loop: the remaining modules are still attached before the handle
    // is closed.
    for (const PendingAttach& p : attach)
      if (!p.attach(p.module)) init_failed = true;
  }
  if (!h) {
    const char* e = dlerror();
    std::string why = e ? e : spec + ": cannot load";
    // dlopen reports no error code, so its message text decides. A file that is not a usable ELF
    // image becomes ERROR_BAD_EXE_FORMAT; other failures, an unresolved symbol included, become
    // ERROR_MOD_NOT_FOUND. load_library keeps trying candidates only after the latter.
    DWORD err = why.find("invalid ELF header") != std::string::npos || why.find("file too short") != std::string::npos
                    ? ERROR_BAD_EXE_FORMAT
                    : ERROR_MOD_NOT_FOUND;
    return fail(err, std::move(why));
  }
  if (init_failed) {
    dlclose(h);
    return fail(ERROR_DLL_INIT_FAILED, spec + ": DllMain refused DLL_PROCESS_ATTACH");
  }
  return static_cast<HMODULE>(h);
}

// One more reference to a module already loaded.
HMODULE add_ref(link_map* m, bool pin) {
  // The program is not counted; FreeLibrary matches this by returning TRUE for it without a
  // dlclose.
  if (m == program_map()) return reinterpret_cast<HMODULE>(m);
  // RTLD_NOLOAD makes dlopen return an object only if it is already loaded, so this can raise a
  // count but not bring in a file. RTLD_NODELETE then keeps a pinned module mapped whatever is
  // closed later.
  int flags = RTLD_NOW | RTLD_NOLOAD | (pin ? RTLD_NODELETE : 0);
  return static_cast<HMODULE>(dlopen(module_path(m).c_str(), flags));
}

// A loaded module (other than the program) whose file name is one of
// `cands`, in that order of preference.
link_map* loaded_file(const std::vector<std::string>& cands) {
  // Candidates form the outer loop so that preference beats load order: for "foo.ax", a loaded
  // foo.ax wins even if foo.so comes earlier in the list.
  for (const std::string& cand : cands) {
    link_map* m = find_map([&](link_map* lm) {
      return lm != program_map() && lm->l_name && *lm->l_name && ascii_iequals(base_name(lm->l_name), cand);
    });
    if (m) return m;
  }
  return nullptr;
}

// A loaded module by name, without loading anything.
link_map* loaded_by_name(const std::string& name) {
  if (has_path(name)) {
    // With a path, the directory must match exactly while the file name ignores ASCII case. The
    // program itself can match here too.
    std::string p = normalize(map_path(name));
    std::string dir = dir_name(p);
    for (const std::string& cand : file_candidates(base_name(p))) {
      link_map* m = find_map([&](link_map* lm) {
        std::string mp = module_path(lm);
        return dir_name(mp) == dir && ascii_iequals(base_name(mp), cand);
      });
      if (m) return m;
    }
    return nullptr;
  }
  std::string_view file = name;
  size_t dot = file.rfind('.');
  // The program's file has no ".exe" here, so "Game.exe" means the program when its own file is
  // called "game".
  if (dot != std::string_view::npos && ascii_iequals(file.substr(dot), ".exe") &&
      ascii_iequals(file.substr(0, dot), base_name(exe_path())))
    return program_map();
  // A loaded file goes before the built-in system names, so a real module called version.so
  // answers for "version.dll".
  if (link_map* m = loaded_file(file_candidates(file))) return m;
  if (is_system_module(file)) return platform_map();
  return nullptr;
}

// A module the runtime root's settings mark as not installed
// ([Modules] <file name>=Missing) does not load, wherever it is asked for.
bool marked_missing(const std::string& name) {
  // Uses the file name as the caller wrote it, before any extension is changed: "C:\x\foo.dll"
  // looks up the key "foo.dll".
  size_t sep = name.find_last_of("/\\");
  std::string file = sep == std::string::npos ? name : name.substr(sep + 1);
  return ascii_iequals(platform_setting("Modules", file.c_str(), ""), "missing");
}

// Takes the first source that answers: for a path, only its own directory; for a bare name,
// modules already loaded, the caller's directory, the program's directory, the system names, then
// the loader's own search.
HMODULE load_library(const char* utf8, const void* caller) {
  t_load_error.clear();
  std::string name = utf8;
  if (name.empty()) return fail(ERROR_MOD_NOT_FOUND, "empty module name");
  if (marked_missing(name)) return fail(ERROR_MOD_NOT_FOUND, name + ": not installed (platform settings)");

  if (has_path(name)) {
    std::string p = normalize(map_path(name));
    std::string dir = dir_name(p);
    // The first file found decides the result. If it fails to open, the later candidates are not
    // tried.
    for (const std::string& cand : file_candidates(base_name(p)))
      if (auto f = find_in_dir(dir, cand)) return open_module(*f);
    return fail(ERROR_MOD_NOT_FOUND, p + ": no such module");
  }

  std::vector<std::string> cands = file_candidates(name);
  // A loaded module only gains a reference, and its attach does not run again. If the reference
  // cannot be taken, the search goes on.
  if (link_map* m = loaded_file(cands)) {
    if (HMODULE h = add_ref(m, false)) return h;
  }

  std::vector<std::string> dirs;
  // The calling module's directory comes first, so a module finds the files beside it before those
  // beside the program.
  if (link_map* cm = map_of_address(caller)) dirs.push_back(dir_name(module_path(cm)));
  if (!exe_path().empty()) {
    std::string d = dir_name(exe_path());
    if (dirs.empty() || dirs[0] != d) dirs.push_back(d);
  }
  for (const std::string& dir : dirs)
    for (const std::string& cand : cands)
      if (auto f = find_in_dir(dir, cand)) return open_module(*f);

  // Checked after the directories, so a file shipped next to the caller or program takes the place
  // of a system name.
  if (is_system_module(name)) {
    if (HMODULE h = add_ref(platform_map(), false)) return h;
  }

  std::string why;
  for (const std::string& cand : cands) {
    // The name has no slash, so dlopen applies its own library search path.
    HMODULE h = open_module(cand);
    if (h) return h;
    // Any other error means a file was found but is unusable or refused its attach. The search
    // ends there and keeps that error.
    if (GetLastError() != ERROR_MOD_NOT_FOUND) return nullptr;
    // The first candidate is the most likely name, so its message is the one reported if all of
    // them fail.
    if (why.empty()) why = t_load_error;
  }
  return fail(ERROR_MOD_NOT_FOUND, why.empty() ? name + ": no such module" : why);
}

std::string narrow(const char16_t* s) { return to_utf8(s); }
std::string narrow(const char* s) { return s; }

// Keeps C++ exceptions from leaving through the Windows calls. Whatever is thrown is reported as
// out of memory.
template <class C>
HMODULE load_guarded(const C* name, const void* caller) {
  try {
    if (!name) return fail(ERROR_INVALID_PARAMETER, "no module name");
    return load_library(narrow(name).c_str(), caller);
  } catch (...) {
    return fail(ERROR_NOT_ENOUGH_MEMORY, "out of memory");
  }
}

// A null name means the program. No reference is added, so the caller must not release the handle.
template <class C>
HMODULE handle_guarded(const C* name) {
  if (!name) return reinterpret_cast<HMODULE>(program_map());
  try {
    link_map* m = loaded_by_name(narrow(name));
    if (!m) SetLastError(ERROR_MOD_NOT_FOUND);
    return reinterpret_cast<HMODULE>(m);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

// Exports of `m` itself (not of the objects it depends on). The lookup goes
// through a handle of dlopen's own, since an object the program was linked
// with has no search list until dlopen makes one.
void* own_symbol(link_map* m, const char* name) {
  // RTLD_NOLOAD again limits this to a loaded object. The extra reference is given back right
  // after the lookup.
  void* h = m == program_map() ? dlopen(nullptr, RTLD_NOW) : dlopen(module_path(m).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return nullptr;
  dlerror();
  void* p = dlsym(h, name);
  dlclose(h);
  // dlsym also searches the dependencies, so a symbol counts only if its address lies inside `m`.
  if (!p || map_of_address(p) != m) return nullptr;
  return p;
}

// Returns the length without the terminator if the text fits, else `size` with
// ERROR_INSUFFICIENT_BUFFER. Five characters with size 6 return 5; with size 5, four characters
// and a terminator are written and 5 is returned, so only the error code tells the two apart.
template <class C>
DWORD copy_out(const std::basic_string<C>& s, C* buf, DWORD size) {
  if (!buf && size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (s.size() < size) {
    std::memcpy(buf, s.data(), s.size() * sizeof(C));
    buf[s.size()] = 0;
    return DWORD(s.size());
  }
  std::memcpy(buf, s.data(), (size - 1) * sizeof(C));
  buf[size - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

bool module_file_name(HMODULE h, std::string& out) {
  link_map* m = h ? live_map(h) : program_map();
  if (!m) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return false;
  }
  out = module_path(m);
  return true;
}

}  // namespace
}  // namespace velk

using namespace velk;

// The exports the header's macros stand in for, for callers that bind them
// by name. Never inlined, so the return address is their caller's.
#undef LoadLibraryW
#undef LoadLibraryA
#undef LoadLibraryExW

// `caller` is an address inside the calling module and serves only to choose the first search
// directory. The flags have no effect.
HMODULE WINAPI VelkLoadLibraryExFromW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags, const void* caller) {
  (void)dwFlags;
  if (hFile) return fail(ERROR_INVALID_PARAMETER, "hFile must be null");
  return load_guarded(lpLibFileName, caller);
}

HMODULE WINAPI VelkLoadLibraryFromW(LPCWSTR lpLibFileName, const void* caller) {
  return load_guarded(lpLibFileName, caller);
}

HMODULE WINAPI VelkLoadLibraryFromA(LPCSTR lpLibFileName, const void* caller) {
  return load_guarded(lpLibFileName, caller);
}

__attribute__((noinline)) HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  return VelkLoadLibraryExFromW(lpLibFileName, hFile, dwFlags, __builtin_return_address(0));
}

__attribute__((noinline)) HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
  return load_guarded(lpLibFileName, __builtin_return_address(0));
}

__attribute__((noinline)) HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
  return load_guarded(lpLibFileName, __builtin_return_address(0));
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  link_map* m = hModule ? live_map(hModule) : program_map();
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const char* name = lpProcName;
  // A value below 0x10000 is an ordinal, not a pointer, and must not be read as a string. Ordinal
  // 12 is looked up in the module's VelkOrdinalTable, and the name found there then takes the same
  // route as a name passed in.
  if (reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
    name = nullptr;
    WORD ordinal = WORD(reinterpret_cast<uintptr_t>(lpProcName));
    auto* table = static_cast<const VELK_ORDINAL_ENTRY*>(own_symbol(m, "VelkOrdinalTable"));
    // A null name ends the table, and the index limit stops the scan if there is none. Ordinal 0
    // never matches.
    for (size_t i = 0; table && ordinal && i < 0x10000 && table[i].name; ++i) {
      if (table[i].ordinal == ordinal) {
        name = table[i].name;
        break;
      }
    }
  }
  void* p = name ? own_symbol(m, name) : nullptr;
  // The table is consulted only when no symbol of that name lies in the module, so a real symbol
  // wins. Names that came from an ordinal get this second chance too.
  if (!p && name) {
    auto* named = static_cast<const VELK_NAMED_EXPORT*>(own_symbol(m, "VelkNamedExportTable"));
    for (size_t i = 0; named && i < 0x10000 && named[i].name; ++i) {
      if (std::strcmp(named[i].name, name) == 0) {
        p = reinterpret_cast<void*>(named[i].proc);
        break;
      }
    }
  }
  if (!p) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(p);
}

// A null handle is an error here, unlike in GetProcAddress, where it means the program.
BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  link_map* m = live_map(hLibModule);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (m == program_map()) return TRUE;
  // The link_map is the dlopen handle itself, so it can be closed directly. This drops one
  // reference; the module goes only with the last.
  if (dlclose(m) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  try {
    std::string path;
    if (!module_file_name(hModule, path)) return 0;
    return copy_out(to_utf16(path), lpFilename, nSize);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

// `nSize` counts bytes here, since the path is copied without conversion; the wide call counts
// UTF-16 units.
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  try {
    std::string path;
    if (!module_file_name(hModule, path)) return 0;
    return copy_out(path, lpFilename, nSize);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) { return handle_guarded(lpModuleName); }

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) { return handle_guarded(lpModuleName); }

BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
  if (!phModule) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phModule = nullptr;
  const bool pin = dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN;
  const bool unchanged = dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  // Pinning needs a reference, so it contradicts the flag that leaves the count alone. Unknown
  // flag bits are refused as well.
  if ((pin && unchanged) || (dwFlags & ~DWORD(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                                                GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  try {
    link_map* m = nullptr;
    // With this flag the name argument is an address inside the wanted module and is not read as
    // text.
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)
      m = map_of_address(reinterpret_cast<const void*>(lpModuleName));
    else
      m = lpModuleName ? loaded_by_name(to_utf8(lpModuleName)) : program_map();
    if (!m) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    // Without the unchanged flag the caller owns one reference and releases it with FreeLibrary.
    if (!unchanged && !add_ref(m, pin)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    *phModule = reinterpret_cast<HMODULE>(m);
    return TRUE;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

// Reports success without looking at the handle.
BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule) {
  (void)hLibModule;
  return TRUE;
}

// Returns the full length even when the copy is cut, so a null buffer can be used to ask for the
// size. Ten characters with size 4 copy three and a terminator and return 10.
size_t VelkGetLoadError(char* buf, size_t size) {
  const std::string& e = t_load_error;
  if (buf && size) {
    size_t n = e.size() < size ? e.size() : size - 1;
    std::memcpy(buf, e.data(), n);
    buf[n] = 0;
  }
  return e.size();
}

// Inside open_module the attach waits until dlopen has returned, and its result can fail the load.
// Outside it, or if the queue cannot grow, the attach runs at once and its result is ignored.
void VelkModuleLoaded(HMODULE hModule, VELK_MODULE_ATTACH attach) {
  if (!attach) return;
  if (t_loading > 0) {
    try {
      t_pending.push_back({hModule, attach});
      return;
    } catch (...) {
    }
  }
  attach(hModule);
}

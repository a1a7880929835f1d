// The Win32 registry functions over the hive files.
//
// An HKEY is an id into a process-wide table of (hive, key path, access)
// records; ids are never reused, so a closed or forged HKEY is refused
// rather than dereferenced. Every call brings the hive's cached tree up to
// date with its file; a change takes the hive's exclusive file lock, checks
// itself against the current tree and is recorded as one line in the file,
// so writers in different processes never lose each other's updates.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "core/filelock.h"
#include "core/root.h"
#include "registry/hive.h"
#include "winerror.h"
#include "winreg.h"

// Walked by env_value when a lookup with the exact spelling finds nothing.
extern char** environ;

namespace velk::reg {
namespace {

// Standard and generic access bits that KEY_* masks are built from.
constexpr DWORD kMaximumAllowed = 0x02000000;
constexpr DWORD kGenericAll = 0x10000000;
constexpr DWORD kGenericExecute = 0x20000000;
constexpr DWORD kGenericWrite = 0x40000000;
constexpr DWORD kGenericRead = 0x80000000;

// Folds the generic bits into KEY_* bits and drops what lies outside KEY_ALL_ACCESS. Nothing is
// refused here: the result is stored with the handle, and later calls are checked against it.
DWORD granted_access(REGSAM sam) {
  DWORD a = sam & KEY_ALL_ACCESS;
  if (sam & (kGenericAll | kMaximumAllowed)) a |= KEY_ALL_ACCESS;
  if (sam & (kGenericRead | kGenericExecute)) a |= KEY_READ;
  if (sam & kGenericWrite) a |= KEY_WRITE;
  return a;
}

// Refers to a key by names, not by pointer, because the tree may be rebuilt between two calls. If
// the key is gone when the handle is next used, run reports ERROR_KEY_DELETED.
struct KeyRef {
  int hive = 0;
  Path path;  // names from the hive root
  DWORD access = 0;
};

// Size of hives_. The numbers from predefined_hive index that array, so both must keep the same
// order.
constexpr int kHives = 4;

// Gives -1 for a handle that has to be looked up in the table.
int predefined_hive(HKEY h) {
  if (h == HKEY_CLASSES_ROOT) return 0;
  if (h == HKEY_CURRENT_USER) return 1;
  if (h == HKEY_LOCAL_MACHINE) return 2;
  if (h == HKEY_USERS) return 3;
  return -1;
}

// A null string reads as empty, so a null value name means the default value and a null subkey the
// key itself.
std::u16string_view text_of(const char16_t* s) { return s ? std::u16string_view(s, u16len(s)) : std::u16string_view(); }

// Splits "a\b\c" into names; one trailing '\' is allowed, a leading one or
// an empty name inside is not.
LONG split_path(const char16_t* sub, Path& out) {
  // "a\b\" gives {a, b}; null, "" and "\" give no names, meaning the key itself; "\a" and "a\\b"
  // fail with ERROR_BAD_PATHNAME.
  out.clear();
  std::u16string_view s = text_of(sub);
  if (!s.empty() && s.back() == u'\\') s.remove_suffix(1);
  if (s.empty()) return ERROR_SUCCESS;
  size_t start = 0;
  for (;;) {
    size_t sep = s.find(u'\\', start);
    std::u16string_view name = s.substr(start, sep == std::u16string_view::npos ? sep : sep - start);
    if (name.empty()) return ERROR_BAD_PATHNAME;
    out.emplace_back(name);
    if (sep == std::u16string_view::npos) break;
    start = sep + 1;
  }
  return ERROR_SUCCESS;
}

// As split_path, for a path that may be created: names must fit the limit.
LONG split_new_path(const char16_t* sub, Path& out) {
  // Checks name lengths only. The depth depends on where the handle's key sits, so plan_path tests
  // that.
  LONG r = split_path(sub, out);
  if (r != ERROR_SUCCESS) return r;
  for (auto& n : out)
    if (n.size() > kMaxKeyName) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

// The key at `p` below `from`, or null.
Key* descend(Key& from, const Path& p) {
  // An empty path gives `from` itself.
  Key* k = &from;
  for (size_t i = 0; i < p.size() && k; ++i) k = k->subkeys.find(p[i]);
  return k;
}

// The names of `p` below `base` as they will be once created: stored
// spelling for keys that exist, the given one for the rest. `missing` tells
// whether anything is to be made.
LONG plan_path(Key& base, const KeyRef& ref, const Path& p, Path& names, bool& missing) {
  // Starts with the handle's own path, because change records name keys from the hive root.
  names = ref.path;
  Key* k = &base;
  size_t i = 0;
  // Stops after pushing the first name that is not found; the next loop adds the names behind it.
  // With a stored key Tools, {tools, new, x} becomes Tools, new, x below the handle's path.
  for (; i < p.size() && k; ++i) {
    k = k->subkeys.find(p[i]);
    names.push_back(k ? k->name : p[i]);
  }
  for (; i < p.size(); ++i) names.push_back(p[i]);
  // Set before the error returns below, because open_key reads it even when this function fails.
  missing = !k;
  // The right to create subkeys matters only when something is missing.
  if (missing && !(ref.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
  // Counts the handle's own path as well, so the limit holds for the full depth in the hive.
  if (names.size() > kMaxDepth) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

// The record that sets a value on the key at `path` (`key` when it exists);
// none when the value already holds that.
std::string set_value_op(const Key* key, const Path& path, const char16_t* name, DWORD type, const void* data,
                         DWORD size) {
  // Null data counts as empty, whatever `size` says.
  std::string_view bytes(static_cast<const char*>(data), data ? size : 0);
  const Value* v = key ? key->values.find(text_of(name)) : nullptr;
  // An empty record tells run that there is nothing to commit, so setting the same value again
  // leaves the file and the key's time untouched.
  if (v && v->type == type && v->data == bytes) return std::string();
  return op_set_value(path, text_of(name), type, bytes);
}

// Hands a value's data out the way RegQueryValueEx documents it.
LONG copy_out(DWORD type, std::string_view bytes, LPDWORD out_type, LPBYTE data, LPDWORD size) {
  // `size` holds the buffer's capacity on entry and the value's size on return. Callers must pass
  // `size` whenever they pass `data`, since it is read without a null check.
  if (out_type) *out_type = type;
  DWORD need = DWORD(bytes.size());
  if (data) {
    // A 10-byte value and a 4-byte buffer give *size = 10 and ERROR_MORE_DATA, with the buffer
    // untouched. Without a buffer the size is reported as success.
    if (*size < need) {
      *size = need;
      return ERROR_MORE_DATA;
    }
    if (need) memcpy(data, bytes.data(), need);
  }
  if (size) *size = need;
  return ERROR_SUCCESS;
}

// A name with its terminator into a buffer of *cch characters.
LONG copy_name(const std::u16string& name, LPWSTR buf, LPDWORD cch) {
  // The count includes the terminator on entry but not on return: a three-character name needs
  // *cch of at least 4 and comes back as 3. When it does not fit, neither the buffer nor the count
  // changes.
  if (name.size() + 1 > *cch) return ERROR_MORE_DATA;
  memcpy(buf, name.data(), name.size() * sizeof(char16_t));
  buf[name.size()] = 0;
  *cch = DWORD(name.size());
  return ERROR_SUCCESS;
}

void put_filetime(uint64_t t, FILETIME* ft) {
  if (!ft) return;
  ft->dwLowDateTime = DWORD(t);
  ft->dwHighDateTime = DWORD(t >> 32);
}

// An empty class string, as every key has.
void empty_class(LPWSTR cls, LPDWORD cch) {
  // The terminator is written only if the caller has room for one character; the reported length
  // leaves it out.
  if (cls && cch && *cch) cls[0] = 0;
  if (cch) *cch = 0;
}

// Holds the handle table and the four cached hives under one mutex. Work on a key goes through
// run, which passes pointers into the tree to a callback; those pointers hold only during that
// call. The mutex is not recursive, so a callback must not call run, add_handle, close or flush.
class Registry {
 public:
  // Runs f(root, key, ref, op) on the key behind `h` with an up-to-date
  // tree; `write` takes the hive's file lock and commits the change record
  // f leaves in `op`, if any.
  template <class F>
  LONG run(HKEY h, DWORD need, bool write, F&& f);
  HKEY add_handle(int hive, Path path, DWORD access);
  LONG close(HKEY h);
  LONG flush(HKEY h);

 private:
  // Reads the handle table, so the caller must hold mu_; the same goes for sync_root and the
  // folder it sets.
  bool lookup(HKEY h, KeyRef& out) const;
  void sync_root();

  std::mutex mu_;
  // The root generation for which dir_ was worked out.
  unsigned generation_ = 0;
  std::string dir_;
  HiveFile hives_[kHives] = {HiveFile("HKCR"), HiveFile("HKCU"), HiveFile("HKLM"), HiveFile("HKU")};
  // Opened keys only; the predefined ones are answered by lookup without an entry.
  std::unordered_map<uintptr_t, KeyRef> handles_;
  uintptr_t next_id_ = 0x10000;
};

// Lives for the whole process: modules may close keys while unloading.
Registry& registry() {
  // A function-local static is built once even if several threads make the first call together.
  static Registry* r = new Registry;
  return *r;
}

bool Registry::lookup(HKEY h, KeyRef& out) const {
  int hive = predefined_hive(h);
  if (hive >= 0) {
    // A predefined handle stands for the hive root, with an empty path and full access.
    out = KeyRef{hive, {}, KEY_ALL_ACCESS};
    return true;
  }
  auto it = handles_.find(reinterpret_cast<uintptr_t>(h));
  if (it == handles_.end()) return false;
  // Copies the record, so the caller's reference does not depend on the table entry.
  out = it->second;
  return true;
}

void Registry::sync_root() {
  unsigned g = runtime_root_generation();
  // The test for an empty dir_ covers the first call, when the generation may already equal the
  // initial 0.
  if (g == generation_ && !dir_.empty()) return;
  dir_ = root_subdir("registry");
  // The cached trees came from the previous folder, so each hive must read its file again.
  for (auto& hv : hives_) hv.invalidate();
  // Stored last: if finding the folder throws, the generation still differs or dir_ is still
  // empty, and the next call tries again.
  generation_ = g;
}

// The order matters: the handle and its rights are checked before files are touched, the file lock
// comes before refresh, and refresh before f. For a write, f therefore decides on a tree that
// other lock holders cannot change until the commit is done.
template <class F>
LONG Registry::run(HKEY h, DWORD need, bool write, F&& f) {
  std::lock_guard<std::mutex> g(mu_);
  KeyRef ref;
  if (!lookup(h, ref)) return ERROR_INVALID_HANDLE;
  // Callers whose needs depend on the path pass 0 and make their own checks in f.
  if ((ref.access & need) != need) return ERROR_ACCESS_DENIED;
  // Declared outside the try block so that the handlers can reach it.
  HiveFile* hive = nullptr;
  try {
    sync_root();
    hive = &hives_[ref.hive];
    // Lives to the end of the try block, so the file lock is still held while commit writes.
    std::optional<FileLock> lock;
    if (write) {
      lock.emplace(hive->lock_path(dir_), FileLock::Exclusive);
      if (!lock->held()) {
        // The folder may have been removed under us.
        make_dirs(dir_);
        // Replaces the failed lock object with a second attempt now that the folder exists again.
        lock.emplace(hive->lock_path(dir_), FileLock::Exclusive);
        if (!lock->held()) return ERROR_CANTWRITE;
      }
    }
    hive->refresh(dir_, write);
    Key& root = hive->root();
    // Found by name on every call, because refresh may have replaced the whole tree.
    Key* key = descend(root, ref.path);
    if (!key) return ERROR_KEY_DELETED;
    std::string op;
    LONG r = f(root, *key, ref, op);
    // The record is committed whenever `op` is not empty, even if f returned an error, so f must
    // leave it empty when it refuses. A failed commit overrides f's result.
    if (!op.empty() && !hive->commit(dir_, op)) return ERROR_CANTWRITE;
    return r;
  } catch (const std::bad_alloc&) {
    // The exception may have interrupted a change to the tree, so the cache is dropped and the
    // next call reads the file again.
    if (hive) hive->invalidate();
    return ERROR_OUTOFMEMORY;
  } catch (...) {
    if (hive) hive->invalidate();
    return ERROR_GEN_FAILURE;
  }
}

// Takes the mutex itself, so it must be called after run has returned and not from inside its
// callback.
HKEY Registry::add_handle(int hive, Path path, DWORD access) {
  std::lock_guard<std::mutex> g(mu_);
  uintptr_t id = next_id_;
  next_id_ += 4;
  handles_.emplace(id, KeyRef{hive, std::move(path), access});
  return reinterpret_cast<HKEY>(id);
}

LONG Registry::close(HKEY h) {
  // Predefined handles are not in the table, so closing one does nothing and succeeds. Closing an
  // opened handle twice gives ERROR_INVALID_HANDLE the second time.
  if (predefined_hive(h) >= 0) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> g(mu_);
  return handles_.erase(reinterpret_cast<uintptr_t>(h)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Works on the hive's whole file, whichever of its keys the handle names. The mutex is held just
// long enough to find the path, so a slow fsync does not hold up other registry calls.
LONG Registry::flush(HKEY h) {
  std::string path;
  {
    std::lock_guard<std::mutex> g(mu_);
    KeyRef ref;
    if (!lookup(h, ref)) return ERROR_INVALID_HANDLE;
    sync_root();
    path = hives_[ref.hive].data_path(dir_);
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ERROR_SUCCESS;  // nothing written yet
  int r = ::fsync(fd);
  ::close(fd);
  return r == 0 ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// Nothing throws out of the exported functions.
template <class F>
LONG guarded(F&& f) noexcept {
  // run has handlers of its own; these cover the work around it, such as splitting paths, adding
  // handles and expanding strings.
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  } catch (...) {
    return ERROR_GEN_FAILURE;
  }
}

// Opens `p` below `h`, making what is missing when `create`; the new handle
// goes to *out.
LONG open_key(HKEY h, const Path& p, DWORD access, bool create, PHKEY out, bool& created) {
  Registry& reg = registry();
  int hive = 0;
  Path names;
  // Opening an existing key needs no file lock.
  for (bool write : {false, true}) {
    // The first pass looks without the file lock. If the key is missing and may be created, the
    // second pass plans again under the exclusive lock, since another process may have made the
    // key in between.
    LONG r = reg.run(h, 0, write, [&](Key&, Key& base, const KeyRef& ref, std::string& op) -> LONG {
      // `ref` belongs to run and ends with it, so the hive number is kept for add_handle.
      hive = ref.hive;
      LONG e = plan_path(base, ref, p, names, created);
      // For a missing key the first pass ignores the error from plan_path. An open reports
      // ERROR_FILE_NOT_FOUND; a create goes on to the second pass, which returns the error if it
      // still applies.
      if (!write) return !created ? e : create ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
      // If the key has appeared since the first pass, `created` is false now, nothing is recorded
      // and the caller learns that the key was opened.
      if (e == ERROR_SUCCESS && created) op = op_new_key(names);
      return e;
    });
    if (r != ERROR_SUCCESS) return r;
    // One pass is enough for a key that exists. Otherwise the write pass ends the loop.
    if (!created || write) break;
  }
  *out = reg.add_handle(hive, std::move(names), access);
  return ERROR_SUCCESS;
}

// Environment lookup for REG_EXPAND_SZ data; names match without case.
bool env_value(std::u16string_view name, std::u16string& out) {
  std::string n = to_utf8(name);
  // An exact match wins; the slower scan below runs only when there is none.
  if (const char* v = getenv(n.c_str())) {
    out = to_utf16(v);
    return true;
  }
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=');
    // Entries without '=' are skipped. A reference to %Path% finds PATH here.
    if (eq != std::string_view::npos && iequals(to_utf16(kv.substr(0, eq)), name)) {
      out = to_utf16(kv.substr(eq + 1));
      return true;
    }
  }
  return false;
}

// Replaces each %NAME% that names a variable; the rest stays as written.
std::u16string expand(std::u16string_view s) {
  // Replacement text is appended without being scanned again, so a '%' inside a variable's value
  // stays as it is.
  std::u16string out, v;
  size_t i = 0;
  while (i < s.size()) {
    size_t open = s.find(u'%', i);
    size_t close = open == std::u16string_view::npos ? open : s.find(u'%', open + 1);
    // Without a closing '%' nothing more can be replaced, and the rest is copied.
    if (close == std::u16string_view::npos) {
      out += s.substr(i);
      break;
    }
    out += s.substr(i, open - i);
    std::u16string_view name = s.substr(open + 1, close - open - 1);
    if (!name.empty() && env_value(name, v)) {
      out += v;
      i = close + 1;
    } else {
      // Copies up to the closing '%' but not past it, as that may open the next name. In "100% of
      // %HOME%" the text " of " names no variable, so "% of " is copied and the second '%' then
      // starts %HOME%.
      out += s.substr(open, close - open);
      i = close;
    }
  }
  return out;
}

std::u16string units_of(const std::string& bytes) {
  // Rounds up, so three bytes give two units and the missing last byte stays zero.
  std::u16string u((bytes.size() + 1) / 2, u'\0');
  if (!bytes.empty()) memcpy(u.data(), bytes.data(), bytes.size());
  return u;
}

std::string bytes_of(const std::u16string& u) {
  return std::string(reinterpret_cast<const char*>(u.data()), u.size() * sizeof(char16_t));
}

// String data as RegGetValue hands it out: null-terminated (twice for a
// string list).
std::string terminated(const std::string& bytes, bool list) {
  // Adds only what is missing. The single letter A without a null grows from 2 to 4 bytes, or to 6
  // as a list; empty data becomes 2 bytes, or 4 as a list.
  std::u16string u = units_of(bytes);
  if (u.empty() || u.back() != 0) u += u'\0';
  if (list && (u.size() < 2 || u[u.size() - 2] != 0)) u += u'\0';
  return bytes_of(u);
}

// A type without a flag gives 0, which check_type refuses unless the caller allows all types.
DWORD type_flag(DWORD type) {
  switch (type) {
    case REG_NONE: return RRF_RT_REG_NONE;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD: return RRF_RT_REG_QWORD;
    default: return 0;
  }
}

// RRF_RT_* filtering; binary data asked for as a DWORD or QWORD must have
// that size.
LONG check_type(DWORD type, size_t size, DWORD allowed) {
  if (allowed == RRF_RT_ANY) return ERROR_SUCCESS;
  if (!(type_flag(type) & allowed)) return ERROR_UNSUPPORTED_TYPE;
  // A stored REG_DWORD or REG_QWORD may have been set with another size, so its length is checked
  // as well.
  if ((type == REG_DWORD && size != 4) || (type == REG_QWORD && size != 8)) return ERROR_DATATYPE_MISMATCH;
  if (type == REG_BINARY && (allowed & (RRF_RT_REG_DWORD | RRF_RT_REG_QWORD))) {
    // With binary and DWORD allowed, 4 bytes of binary data pass and 8 bytes give
    // ERROR_DATATYPE_MISMATCH. With binary alone this test is not reached.
    bool fits = ((allowed & RRF_RT_REG_DWORD) && size == 4) || ((allowed & RRF_RT_REG_QWORD) && size == 8);
    if (!fits) return ERROR_DATATYPE_MISMATCH;
  }
  return ERROR_SUCCESS;
}

LONG get_value(HKEY h, const char16_t* sub, const char16_t* name, DWORD flags, LPDWORD out_type, PVOID data,
               LPDWORD size) {
  // Leaves just the type bits; the other flags are tested one by one where they matter.
  DWORD allowed = flags & RRF_RT_ANY;
  if (!allowed || (data && !size)) return ERROR_INVALID_PARAMETER;
  // Expanded data is handed out as REG_SZ, so asking for REG_EXPAND_SZ by name makes sense only
  // together with RRF_NOEXPAND.
  if ((flags & RRF_RT_REG_EXPAND_SZ) && !(flags & RRF_NOEXPAND) && allowed != RRF_RT_ANY)
    return ERROR_INVALID_PARAMETER;
  Path p;
  LONG r = split_path(sub, p);
  if (r != ERROR_SUCCESS) return r;
  DWORD type = 0;
  std::string bytes;
  // KEY_QUERY_VALUE is asked of the handle only when the value sits on its own key. The data is
  // copied out, so the expansion and checks below run without the mutex.
  r = registry().run(h, p.empty() ? KEY_QUERY_VALUE : 0, false, [&](Key&, Key& base, const KeyRef&, std::string&) -> LONG {
    Key* k = descend(base, p);
    if (!k) return ERROR_FILE_NOT_FOUND;
    Value* v = k->values.find(text_of(name));
    if (!v) return ERROR_FILE_NOT_FOUND;
    type = v->type;
    bytes = v->data;
    return ERROR_SUCCESS;
  });
  if (r != ERROR_SUCCESS) return r;
  // Must come before check_type, because expanding turns the type into REG_SZ.
  if (type == REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)) {
    std::u16string u = units_of(bytes);
    // Expansion ends at the first null; what was stored behind it is dropped.
    u = expand(std::u16string_view(u.data(), u16len(u.c_str())));
    bytes = bytes_of(u);
    type = REG_SZ;
  }
  r = check_type(type, bytes.size(), allowed);
  if (r != ERROR_SUCCESS) return r;
  // Done after check_type, which judges the size before terminators are added. The size the caller
  // gets back includes them.
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) bytes = terminated(bytes, type == REG_MULTI_SZ);
  return copy_out(type, bytes, out_type, static_cast<LPBYTE>(data), size);
}

}  // namespace
}  // namespace velk::reg

using namespace velk;
using namespace velk::reg;

// The reserved, class, option and security arguments have no effect. The result handle is nulled
// before the work starts, so a failure does not leave an old value in it.
EXTERN_C LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                                        REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes,
                                        PHKEY phkResult, LPDWORD lpdwDisposition) {
  (void)Reserved;
  (void)lpClass;
  (void)dwOptions;
  (void)lpSecurityAttributes;
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  return guarded([&]() -> LONG {
    Path p;
    LONG r = split_new_path(lpSubKey, p);
    if (r != ERROR_SUCCESS) return r;
    bool created = false;
    r = open_key(hKey, p, granted_access(samDesired), true, phkResult, created);
    // The disposition is written on success only.
    if (r == ERROR_SUCCESS && lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return r;
  });
}

EXTERN_C LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                      PHKEY phkResult) {
  (void)ulOptions;
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  return guarded([&]() -> LONG {
    Path p;
    // No length check is needed, since an overlong name is simply not found.
    LONG r = split_path(lpSubKey, p);
    if (r != ERROR_SUCCESS) return r;
    bool created = false;
    return open_key(hKey, p, granted_access(samDesired), false, phkResult, created);
  });
}

// With no subkey the old calls hand back the key they were given.
static LSTATUS same_key(HKEY hKey, PHKEY phkResult) {
  // The empty callback lets run check that the handle is valid and its key still exists.
  LONG r = registry().run(hKey, 0, false, [](Key&, Key&, const KeyRef&, std::string&) -> LONG { return ERROR_SUCCESS; });
  // This is the same handle and not a second one, so closing the result closes the caller's key as
  // well, unless it is a predefined key.
  if (r == ERROR_SUCCESS) *phkResult = hKey;
  return r;
}

EXTERN_C LSTATUS WINAPI RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  if (!lpSubKey || !*lpSubKey) return guarded([&] { return same_key(hKey, phkResult); });
  // This call has no access argument, so the handle gets full access.
  return RegCreateKeyExW(hKey, lpSubKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, phkResult, nullptr);
}

EXTERN_C LSTATUS WINAPI RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  if (!lpSubKey || !*lpSubKey) return guarded([&] { return same_key(hKey, phkResult); });
  // Full access here too, as in RegCreateKeyW.
  return RegOpenKeyExW(hKey, lpSubKey, 0, KEY_ALL_ACCESS, phkResult);
}

EXTERN_C LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  return guarded([&] { return registry().close(hKey); });
}

EXTERN_C LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                                       const BYTE* lpData, DWORD cbData) {
  (void)Reserved;
  // A null pointer is fine with a size of 0 and stores an empty value.
  if (!lpData && cbData) return ERROR_NOACCESS;
  return guarded([&] {
    return registry().run(hKey, KEY_SET_VALUE, true, [&](Key&, Key& key, const KeyRef& ref, std::string& op) -> LONG {
      op = set_value_op(&key, ref.path, lpValueName, dwType, lpData, cbData);
      return ERROR_SUCCESS;
    });
  });
}

EXTERN_C LSTATUS WINAPI RegSetKeyValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName, DWORD dwType,
                                        LPCVOID lpData, DWORD cbData) {
  if (!lpData && cbData) return ERROR_NOACCESS;
  return guarded([&]() -> LONG {
    Path p;
    LONG r = split_new_path(lpSubKey, p);
    if (r != ERROR_SUCCESS) return r;
    // The right to set values is asked of the handle only when the value goes on its own key. For
    // a path below it, plan_path asks for the right to create subkeys if one is missing.
    return registry().run(hKey, p.empty() ? KEY_SET_VALUE : 0, true,
                          [&](Key&, Key& base, const KeyRef& ref, std::string& op) -> LONG {
                            Path names;
                            bool missing = false;
                            LONG e = plan_path(base, ref, p, names, missing);
                            if (e != ERROR_SUCCESS) return e;
                            Key* k = missing ? nullptr : descend(base, p);
                            // One S record is enough even when keys are missing, because applying
                            // it creates them. A null `k` means there is no old value to compare
                            // with.
                            op = set_value_op(k, names, lpValueName, dwType, lpData, cbData);
                            return ERROR_SUCCESS;
                          });
  });
}

EXTERN_C LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                         LPBYTE lpData, LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  return guarded([&] {
    return registry().run(hKey, KEY_QUERY_VALUE, false, [&](Key&, Key& key, const KeyRef&, std::string&) -> LONG {
      Value* v = key.values.find(text_of(lpValueName));
      if (!v) return ERROR_FILE_NOT_FOUND;
      // Copies into the caller's buffer inside the callback, while the mutex still keeps `v`
      // valid.
      return copy_out(v->type, v->data, lpType, lpData, lpcbData);
    });
  });
}

EXTERN_C LSTATUS WINAPI RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType,
                                     PVOID pvData, LPDWORD pcbData) {
  // Saved up front because get_value may overwrite *pcbData with the size it needs. For a 4-byte
  // buffer and a 10-byte value, clearing 10 bytes would run past the buffer.
  DWORD given = pcbData ? *pcbData : 0;
  LONG r = guarded([&] { return get_value(hkey, lpSubKey, lpValue, dwFlags, pdwType, pvData, pcbData); });
  if (r != ERROR_SUCCESS && (dwFlags & RRF_ZEROONFAILURE) && pvData && given) memset(pvData, 0, given);
  return r;
}

EXTERN_C LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return guarded([&] {
    return registry().run(hKey, KEY_SET_VALUE, true, [&](Key&, Key& key, const KeyRef& ref, std::string& op) -> LONG {
      // Checked under the file lock, so a missing value is reported and no record is written.
      if (!key.values.find(text_of(lpValueName))) return ERROR_FILE_NOT_FOUND;
      op = op_delete_value(ref.path, text_of(lpValueName));
      return ERROR_SUCCESS;
    });
  });
}

// Removes the key at ref.path + p (p may be empty: the key itself); a key
// that still has subkeys is kept unless `tree`.
static LSTATUS delete_key(HKEY hKey, const Path& p, bool tree) {
  // The target is looked up from the hive root by its full path, which is also the path the R
  // record needs.
  return registry().run(hKey, 0, true, [&](Key& root, Key&, const KeyRef& ref, std::string& op) -> LONG {
    Path full = ref.path;
    full.insert(full.end(), p.begin(), p.end());
    if (full.empty()) return ERROR_ACCESS_DENIED;  // a hive root
    Key* target = descend(root, full);
    if (!target) return ERROR_FILE_NOT_FOUND;
    // The lock is held, so no subkey can be added between this test and the commit.
    if (!tree && target->subkeys.size()) return ERROR_ACCESS_DENIED;
    // One R record takes the whole subtree with it. Handles still open on removed keys get
    // ERROR_KEY_DELETED on their next use through run.
    op = op_remove_key(full);
    return ERROR_SUCCESS;
  });
}

EXTERN_C LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  // Null is refused, but an empty string passes and means the handle's own key.
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return guarded([&]() -> LONG {
    Path p;
    LONG r = split_path(lpSubKey, p);
    return r != ERROR_SUCCESS ? r : delete_key(hKey, p, false);
  });
}

EXTERN_C LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  return guarded([&]() -> LONG {
    Path p;
    // Here a null subkey is valid and gives an empty path, which selects the branch that keeps the
    // key.
    LONG r = split_path(lpSubKey, p);
    if (r != ERROR_SUCCESS) return r;
    if (!p.empty()) return delete_key(hKey, p, true);
    // No subkey: empty the key but keep it.
    return registry().run(hKey, 0, true, [&](Key&, Key& key, const KeyRef& ref, std::string& op) -> LONG {
      // A key that is already empty gets no record, so its time does not change.
      if (key.subkeys.size() || key.values.size()) op = op_clear_key(ref.path);
      return ERROR_SUCCESS;
    });
  });
}

EXTERN_C LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                                      LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                                      FILETIME* lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  return guarded([&] {
    return registry().run(hKey, KEY_ENUMERATE_SUB_KEYS, false, [&](Key&, Key& key, const KeyRef&, std::string&) -> LONG {
      // Indexes follow creation order and close up after a removal. A caller that deletes while it
      // enumerates should count down or ask for index 0 again, or it skips keys.
      Key* sub = key.subkeys.at(dwIndex);
      if (!sub) return ERROR_NO_MORE_ITEMS;
      // The name goes first: if it does not fit, the class and time outputs are left alone.
      LONG r = copy_name(sub->name, lpName, lpcchName);
      if (r != ERROR_SUCCESS) return r;
      empty_class(lpClass, lpcchClass);
      put_filetime(sub->written, lpftLastWriteTime);
      return ERROR_SUCCESS;
    });
  });
}

EXTERN_C LSTATUS WINAPI RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName) {
  // `cchName` is this function's own copy, so the returned length does not reach the caller, who
  // relies on the terminator.
  return RegEnumKeyExW(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr, nullptr);
}

EXTERN_C LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  return guarded([&] {
    return registry().run(hKey, KEY_QUERY_VALUE, false, [&](Key&, Key& key, const KeyRef&, std::string&) -> LONG {
      Value* v = key.values.at(dwIndex);
      if (!v) return ERROR_NO_MORE_ITEMS;
      // The name is copied before the data, so when ERROR_MORE_DATA comes from the data the name
      // buffer has already been filled.
      LONG r = copy_name(v->name, lpValueName, lpcchValueName);
      if (r != ERROR_SUCCESS) return r;
      return copy_out(v->type, v->data, lpType, lpData, lpcbData);
    });
  });
}

EXTERN_C LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                         LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                         LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                         LPDWORD lpcbSecurityDescriptor, FILETIME* lpftLastWriteTime) {
  if (lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  return guarded([&] {
    return registry().run(hKey, KEY_QUERY_VALUE, false, [&](Key&, Key& key, const KeyRef&, std::string&) -> LONG {
      // Name lengths count 16-bit units without the terminator, and data sizes count bytes. For
      // subkeys AB and ABCD the longest is 4, so RegEnumKeyExW needs a buffer of 5.
      size_t max_sub = 0, max_name = 0, max_data = 0;
      for (size_t i = 0; i < key.subkeys.size(); ++i) max_sub = std::max(max_sub, key.subkeys.at(i)->name.size());
      for (size_t i = 0; i < key.values.size(); ++i) {
        max_name = std::max(max_name, key.values.at(i)->name.size());
        max_data = std::max(max_data, key.values.at(i)->data.size());
      }
      empty_class(lpClass, lpcchClass);
      if (lpcSubKeys) *lpcSubKeys = DWORD(key.subkeys.size());
      if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = DWORD(max_sub);
      if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
      if (lpcValues) *lpcValues = DWORD(key.values.size());
      if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = DWORD(max_name);
      if (lpcbMaxValueLen) *lpcbMaxValueLen = DWORD(max_data);
      if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
      put_filetime(key.written, lpftLastWriteTime);
      return ERROR_SUCCESS;
    });
  });
}

EXTERN_C LSTATUS WINAPI RegFlushKey(HKEY hKey) {
  return guarded([&] { return registry().flush(hKey); });
}

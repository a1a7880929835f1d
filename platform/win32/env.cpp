// The process environment, the computer and user names and the command
// line.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "core/root.h"
#include "core/settings.h"
#include "core/text.h"
#include "errhandlingapi.h"
#include "win32/file_internal.h"
#include "winbase.h"
#include "winerror.h"

// Answers queries for environment variables, the computer and user names and the command line.
// Variable lookups try the process environment first, ignoring case, and then a table of usual
// Windows values; expansion uses the same lookup. Access to the environment here goes through one
// lock. The exported functions convert between UTF-16 and UTF-8 and leave the work to shared
// helpers.
extern char** environ;

namespace velk::files {
namespace {

// getenv/setenv are not safe against each other across threads.
std::mutex& env_lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

bool iequal_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The uint8_t cast prevents sign extension: byte 0xC3 becomes 0x00C3 and not 0xFFC3.
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(char16_t(uint8_t(a[i]))) != fold(char16_t(uint8_t(b[i])))) return false;
  return true;
}

// The name under which `name` is set, matched without regard to case.
std::optional<std::string> actual_name(const std::string& name) {
  // An exact match wins over one that differs in case. The caller must hold env_lock(), as the
  // scan walks environ directly.
  if (getenv(name.c_str())) return name;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = strchr(*e, '=');
    if (eq && iequal_ascii(std::string_view(*e, size_t(eq - *e)), name)) return std::string(*e, size_t(eq - *e));
  }
  return std::nullopt;
}

std::string computer_name() {
  char host[256] = {};
  // One byte less than the buffer is offered, so the zero at the end survives even if a long name
  // is cut without a terminator.
  gethostname(host, sizeof host - 1);
  std::string n = host;
  // Keeps the first label only: "my-host.lan" becomes "MY-HOST".
  n = n.substr(0, n.find('.'));
  for (auto& c : n) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (n.size() > MAX_COMPUTERNAME_LENGTH) n.resize(MAX_COMPUTERNAME_LENGTH);
  if (n.empty()) n = "VELK";
  return platform_setting("System", "ComputerName", n.c_str());
}

// HOMEPATH in the table below spells out the same name, so the two must change together.
constexpr const char* kUserName = "velk";

// Values of the usual Windows variables when the process has none.
std::optional<std::string> windows_default(const std::string& name) {
  struct Entry {
    const char* name;
    const char* value;
  };
  static const Entry table[] = {
      {"USERPROFILE", kUserProfileDir},   {"APPDATA", kAppDataDir},
      {"LOCALAPPDATA", kLocalAppDataDir}, {"TEMP", kTempDir},
      {"TMP", kTempDir},                  {"SystemRoot", kWindowsDir},
      {"windir", kWindowsDir},            {"SystemDrive", "C:"},
      {"HOMEDRIVE", "C:"},                {"HOMEPATH", "\\Users\\velk"},
      {"ProgramData", kProgramDataDir},   {"ALLUSERSPROFILE", kProgramDataDir},
      {"ProgramFiles", kProgramFilesDir}, {"PUBLIC", "C:\\Users\\Public"},
      {"USERNAME", kUserName},            {"OS", "Windows_NT"},
  };
  // Kept out of the table because it is worked out at run time.
  if (iequal_ascii(name, "COMPUTERNAME")) return computer_name();
  for (const Entry& e : table)
    if (iequal_ascii(name, e.name)) {
      // Compared by address, which matches both TEMP and TMP. Asking for either also requests the
      // folder's creation, so a program can use the path at once.
      if (e.value == kTempDir) make_dirs(posix_path(kTempDir));
      return std::string(e.value);
    }
  return std::nullopt;
}

std::optional<std::string> get_env(const std::string& name) {
  {
    std::lock_guard<std::mutex> g(env_lock());
    // The value is copied while the lock is held, since a later setenv may invalidate getenv's
    // pointer. A variable set to empty text still counts as set and hides the default.
    if (std::optional<std::string> n = actual_name(name)) return std::string(getenv(n->c_str()));
  }
  // Runs after the lock is released, as it may read settings or create folders.
  return windows_default(name);
}

BOOL set_env(const char* name, const char* value) {
  if (!name || !*name || strchr(name, '=')) return fail(ERROR_INVALID_PARAMETER), FALSE;
  std::lock_guard<std::mutex> g(env_lock());
  std::optional<std::string> n = actual_name(name);
  // Reuses the existing spelling, so setting "PATH" when "Path" exists updates that one instead of
  // adding a second. A null value removes the variable, and removing one that is not set succeeds.
  int r = value ? setenv(n ? n->c_str() : name, value, 1) : n ? unsetenv(n->c_str()) : 0;
  // The name was checked above, which leaves lack of memory as the documented reason for setenv to
  // fail.
  if (r != 0) return fail(ERROR_NOT_ENOUGH_MEMORY), FALSE;
  return TRUE;
}

// Replaces each %NAME% that names a variable; others stay as written.
std::string expand(const std::string& src) {
  std::string out;
  size_t i = 0;
  while (i < src.size()) {
    size_t open = src.find('%', i);
    if (open == std::string::npos) {
      out.append(src, i, std::string::npos);
      break;
    }
    out.append(src, i, open - i);
    size_t close = src.find('%', open + 1);
    if (close == std::string::npos) {
      out.append(src, open, std::string::npos);
      break;
    }
    std::string name = src.substr(open + 1, close - open - 1);
    // "%%" encloses an empty name, which is not looked up.
    std::optional<std::string> v = name.empty() ? std::nullopt : get_env(name);
    if (v) {
      // The value goes straight to the output and is not scanned again, so percent signs in it are
      // not expanded.
      out += *v;
      i = close + 1;
    } else {
      // "%" stays, and the closing one may open the next name.
      out.append(src, open, close - open);
      // In "50%%OS%" the first pair is empty, so one "%" is kept and the scan resumes at the
      // second, which opens %OS%. With the default value the result is "50%Windows_NT".
      i = close;
    }
  }
  return out;
}

template <class C>
DWORD expand_out(const std::basic_string<C>& s, C* dst, DWORD size) {
  // Writes only when text and terminator both fit, and otherwise leaves dst alone. The return
  // value is the size needed: "Windows_NT" has 10 characters, so it is 11 either way.
  if (dst && size > s.size()) copy_out(std::basic_string_view<C>(s), dst, size);
  return DWORD(s.size() + 1);
}

// The value of `name`; ERROR_ENVVAR_NOT_FOUND when it has none.
std::optional<std::string> lookup(const std::string& name) {
  std::optional<std::string> v = get_env(name);
  // Also called on success, so a caller that gets length 0 can tell an empty variable from a
  // missing one.
  fail(v ? ERROR_SUCCESS : ERROR_ENVVAR_NOT_FOUND);
  return v;
}

std::string quote_arg(const std::string& a) {
  // Empty arguments are quoted too; otherwise they would vanish from the joined line.
  if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
  std::string q = "\"";
  for (char c : a) {
    if (c == '"') q += '\\';
    q += c;
  }
  return q + "\"";
}

const std::string& command_line() {
  // Built once on first use and never freed, so pointers handed out by GetCommandLineA stay valid
  // until the process ends.
  static const std::string* line = [] {
    std::ifstream f("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string out;
    size_t i = 0;
    while (i < all.size()) {
      size_t end = all.find('\0', i);
      // Arguments in this file are separated by zero bytes; the last one is accepted without one.
      if (end == std::string::npos) end = all.size();
      if (!out.empty()) out += ' ';
      out += quote_arg(all.substr(i, end - i));
      i = end + 1;
    }
    return new std::string(out);
  }();
  return *line;
}

// *size is the capacity on entry. If it is too small it becomes the length needed with the
// terminator: "velk" with *size 4 fails and sets 5. On success the flag decides whether the
// terminator is counted, giving 5 or 4.
template <class C>
BOOL put_name(const std::basic_string<C>& name, C* buf, LPDWORD size, bool count_null_on_success,
              DWORD too_small_error) {
  if (!size) return fail(ERROR_INVALID_PARAMETER), FALSE;
  if (!buf || *size <= name.size()) {
    *size = DWORD(name.size() + 1);
    return fail(too_small_error), FALSE;
  }
  copy_out(std::basic_string_view<C>(name), buf, *size);
  *size = DWORD(name.size() + (count_null_on_success ? 1 : 0));
  return TRUE;
}

}  // namespace
}  // namespace velk::files

using namespace velk;
using namespace velk::files;

EXTERN_C DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buf, DWORD size) {
  if (!name) return fail(ERROR_INVALID_PARAMETER), 0;
  return guarded(DWORD(0), [&] {
    std::optional<std::string> v = lookup(to_utf8(name));
    return v ? copy_out(to_utf16(*v), buf, size) : 0;
  });
}

EXTERN_C DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buf, DWORD size) {
  if (!name) return fail(ERROR_INVALID_PARAMETER), 0;
  return guarded(DWORD(0), [&] {
    std::optional<std::string> v = lookup(name);
    return v ? copy_out(*v, buf, size) : 0;
  });
}

EXTERN_C BOOL WINAPI SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  return guarded(FALSE, [&] {
    std::string n = to_utf8(name), v = to_utf8(value);
    // Null is passed on as null, because a null value deletes the variable while an empty one sets
    // it to empty text.
    return set_env(name ? n.c_str() : nullptr, value ? v.c_str() : nullptr);
  });
}

EXTERN_C BOOL WINAPI SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
  return guarded(FALSE, [&] { return set_env(name, value); });
}

EXTERN_C DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR src, LPWSTR dst, DWORD size) {
  if (!src) return fail(ERROR_INVALID_PARAMETER), 0;
  return guarded(DWORD(0), [&] { return expand_out(to_utf16(expand(to_utf8(src))), dst, size); });
}

EXTERN_C DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR src, LPSTR dst, DWORD size) {
  if (!src) return fail(ERROR_INVALID_PARAMETER), 0;
  return guarded(DWORD(0), [&] { return expand_out(expand(src), dst, size); });
}

EXTERN_C BOOL WINAPI GetComputerNameW(LPWSTR buf, LPDWORD size) {
  // The computer name's length is reported without the terminator, while the user name functions
  // count it and use a different error code.
  return guarded(FALSE, [&] { return put_name(to_utf16(computer_name()), buf, size, false, ERROR_BUFFER_OVERFLOW); });
}

EXTERN_C BOOL WINAPI GetComputerNameA(LPSTR buf, LPDWORD size) {
  return guarded(FALSE, [&] { return put_name(computer_name(), buf, size, false, ERROR_BUFFER_OVERFLOW); });
}

EXTERN_C BOOL WINAPI GetUserNameW(LPWSTR buf, LPDWORD size) {
  return guarded(FALSE, [&] { return put_name(to_utf16(kUserName), buf, size, true, ERROR_INSUFFICIENT_BUFFER); });
}

EXTERN_C BOOL WINAPI GetUserNameA(LPSTR buf, LPDWORD size) {
  return guarded(FALSE, [&] { return put_name(std::string(kUserName), buf, size, true, ERROR_INSUFFICIENT_BUFFER); });
}

EXTERN_C LPWSTR WINAPI GetCommandLineW(void) {
  // The converted line is kept for the life of the process, so repeated calls return the same
  // pointer.
  static std::u16string* line = new std::u16string(to_utf16(command_line()));
  return line->data();
}

EXTERN_C LPSTR WINAPI GetCommandLineA(void) { return const_cast<char*>(command_line().c_str()); }

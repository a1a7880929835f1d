// Helpers shared by the file, folder, volume and profile calls.
#pragma once

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <string_view>

#include "minwindef.h"
#include "winerror.h"

namespace velk::files {

// The POSIX path of a caller's name (velk::map_path); null gives "".
std::string posix_path(LPCWSTR name);
std::string posix_path(LPCSTR utf8_name);

// The Windows name of a POSIX path below the runtime root: "$ROOT/c/x/y"
// is "C:\x\y", "$ROOT/unc/srv/x" is "\\srv\x". Other paths come back as
// they are.
std::string windows_name(const std::string& posix);
// The drive ('A'..'Z') a POSIX path lies on, or 0 when it is not below a
// drive folder of the runtime root.
char drive_letter(const std::string& posix);

// Sets the last error after a failed call on `path`: a missing file is
// ERROR_PATH_NOT_FOUND when its folder is missing too.
void fail_errno(int err, const std::string& path);
// SetLastError(error) for one-line error returns.
void fail(DWORD error);

FILETIME to_filetime(const struct timespec& ts);
struct timespec from_filetime(const FILETIME& ft);
// Birth time where the file system keeps one, else the change time.
// `fd` >= 0 asks about the open file, else about `path`.
FILETIME creation_time(int fd, const std::string& path, const struct stat& st);

// FILE_ATTRIBUTE_* of a file: read-only from the mode, the directory bit,
// and the hidden/system/archive/... bits kept in an extended attribute
// (files default to ARCHIVE). `fd` >= 0 asks the open file.
DWORD attributes(int fd, const std::string& path, const struct stat& st);
// Keeps the stored bits of `attrs`; read-only becomes the mode.
void store_attributes(int fd, const std::string& path, const struct stat& st, DWORD attrs);
inline bool is_readonly(const struct stat& st) { return !S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR); }

// The serial number GetVolumeInformationW reports for a drive.
DWORD volume_serial(char drive);

// Copies `s` out by the Win32 convention: the length without the terminator
// when it fits in `size` characters, else the size needed with it.
template <class C>
DWORD copy_out(std::basic_string_view<C> s, C* buf, DWORD size) {
  if (!buf || size <= s.size()) return DWORD(s.size() + 1);
  std::memmove(buf, s.data(), s.size() * sizeof(C));
  buf[s.size()] = 0;
  return DWORD(s.size());
}
DWORD copy_out(const std::u16string& s, LPWSTR buf, DWORD size);
DWORD copy_out(const std::string& s, LPSTR buf, DWORD size);

// Access a handle takes part in share checks with, and the matching
// FILE_SHARE_* bits.
enum ShareAccess : DWORD { kShareRead = 1, kShareWrite = 2, kShareDelete = 4 };

// Share-mode records of open handles, as open-file-description locks on
// bytes far beyond any data, so every handle of every process sees them.
// Takes the records of a new handle on `fd` (open for reading) holding
// `access` and sharing `share`; false when an open handle refuses it.
bool share_acquire(int fd, DWORD access, DWORD share);
// True (and ERROR_SHARING_VIOLATION) when an open handle on `path` refuses
// `access` to others.
bool share_refused(const std::string& path, DWORD access);

// Runs `f`, turning an exception (only allocation failures are expected)
// into ERROR_NOT_ENOUGH_MEMORY and `on_error`.
template <class R, class F>
R guarded(R on_error, F&& f) {
  try {
    return f();
  } catch (...) {
    fail(ERROR_NOT_ENOUGH_MEMORY);
    return on_error;
  }
}

// Folders of the one simulated user and of the system.
inline constexpr const char* kUserProfileDir = "C:\\Users\\velk";
inline constexpr const char* kAppDataDir = "C:\\Users\\velk\\AppData\\Roaming";
inline constexpr const char* kLocalAppDataDir = "C:\\Users\\velk\\AppData\\Local";
inline constexpr const char* kTempDir = "C:\\Users\\velk\\AppData\\Local\\Temp";
inline constexpr const char* kDocumentsDir = "C:\\Users\\velk\\Documents";
inline constexpr const char* kProgramDataDir = "C:\\ProgramData";
inline constexpr const char* kProgramFilesDir = "C:\\Program Files";
inline constexpr const char* kWindowsDir = "C:\\Windows";
inline constexpr const char* kSystemDir = "C:\\Windows\\System32";

// Copies a file's data, mode and times onto `dst` (created or truncated).
bool copy_file(const std::string& src, const std::string& dst, bool fail_if_exists);

}  // namespace velk::files

// Drives and volumes: each drive letter is a folder of the runtime root on
// the one Linux file system; the platform settings give a drive its own
// file-system name, label, type and free space. A POSIX path outside the
// drives is on the real file system that holds it.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/root.h"
#include "core/settings.h"
#include "core/text.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "win32/file_internal.h"
#include "winerror.h"

namespace velk::files {
namespace {

// The drive a caller's root names: "C:\", "c:", a path below a drive
// folder, or (null) the current folder's.
char drive_of(LPCWSTR root, const std::string& posix) {
  if (root && root[0] && root[1] == u':') {
    char16_t c = char16_t(root[0] & ~0x20);
    if (c >= u'A' && c <= u'Z') return char(c);
  }
  if (char d = drive_letter(posix)) return d;
  char real[PATH_MAX];
  return realpath(posix.c_str(), real) ? drive_letter(real) : 0;
}

bool is_unc(LPCWSTR root) {
  return root && (root[0] == u'\\' || root[0] == u'/') && (root[1] == u'\\' || root[1] == u'/');
}

// The folder that answers for a caller's path, and its drive (0: none). A
// drive path ("C:\", "C:\rec\") or a share stands for itself. Any other
// path, a POSIX one ("/home/u/rec/", relative, or just the first characters
// of one, such as "/tm"), answers for the volume that holds it: the nearest
// folder at or above it that exists.
struct Target {
  std::string path;
  char drive = 0;
  bool posix = false;
};

Target target_of(LPCWSTR root) {
  Target t;
  t.path = root && root[0] ? posix_path(root) : std::string(".");
  if ((root && root[0] && root[1] == u':') || is_unc(root)) {
    t.drive = drive_of(root, t.path);
    return t;
  }
  t.posix = true;
  struct stat st;
  while (stat(t.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    while (t.path.size() > 1 && t.path.back() == '/') t.path.pop_back();
    if (t.path == "/" || t.path == ".") break;  // stat tells what went wrong
    const size_t slash = t.path.find_last_of('/');
    t.path = slash == std::string::npos ? "." : slash == 0 ? "/" : t.path.substr(0, slash);
  }
  // A POSIX path may lead into a drive folder: the drive's settings apply.
  t.drive = drive_of(nullptr, t.path);
  return t;
}

// The file-system name of a volume that is not a drive: the FAT family by
// name (their file size limit matters to callers), any other as NTFS.
std::string posix_fs_name(const std::string& dir) {
  struct statfs f;
  if (statfs(dir.c_str(), &f) != 0) return "NTFS";
  switch (uint32_t(f.f_type)) {
    case 0x4D44:  // msdos / vfat
      return "FAT32";
    case 0x2011BAB0:  // exfat
      return "exFAT";
  }
  return "NTFS";
}

bool posix_remote(const std::string& dir) {
  struct statfs f;
  if (statfs(dir.c_str(), &f) != 0) return false;
  switch (uint32_t(f.f_type)) {
    case 0x6969:      // nfs
    case 0x517B:      // smb
    case 0xFF534D42:  // cifs
    case 0xFE534D42:  // smb2
      return true;
  }
  return false;
}

struct Space {
  uint64_t avail, total, free;
};

bool disk_space(LPCWSTR dir, Space& s) {
  const Target t = target_of(dir);
  const std::string& p = t.path;
  struct statvfs v;
  if (statvfs(p.c_str(), &v) != 0) {
    fail_errno(errno, p);
    return false;
  }
  s.avail = uint64_t(v.f_bavail) * v.f_frsize;
  s.total = uint64_t(v.f_blocks) * v.f_frsize;
  s.free = uint64_t(v.f_bfree) * v.f_frsize;
  if (char d = t.drive) {
    char key[2] = {d, 0};
    int64_t forced = platform_setting_int("DiskFree", key, -1);
    if (forced >= 0) {
      s.avail = s.free = uint64_t(forced);
      s.total = std::max(s.total, s.free);
    }
  }
  return true;
}

BOOL put_text(const std::string& text, LPWSTR buf, DWORD size) {
  if (!buf) return TRUE;
  std::u16string w = to_utf16(text);
  if (size <= w.size()) {
    fail(ERROR_BAD_LENGTH);
    return FALSE;
  }
  copy_out(w, buf, size);
  return TRUE;
}

}  // namespace
}  // namespace velk::files

using namespace velk;
using namespace velk::files;

EXTERN_C BOOL WINAPI GetDiskFreeSpaceExW(LPCWSTR dir, PULARGE_INTEGER avail, PULARGE_INTEGER total,
                                         PULARGE_INTEGER free) {
  return guarded(FALSE, [&] {
    Space s;
    if (!disk_space(dir, s)) return FALSE;
    if (avail) avail->QuadPart = s.avail;
    if (total) total->QuadPart = s.total;
    if (free) free->QuadPart = s.free;
    return TRUE;
  });
}

EXTERN_C BOOL WINAPI GetDiskFreeSpaceExA(LPCSTR dir, PULARGE_INTEGER avail, PULARGE_INTEGER total,
                                         PULARGE_INTEGER free) {
  return guarded(FALSE, [&] {
    std::u16string w = to_utf16(dir);
    return GetDiskFreeSpaceExW(dir ? w.c_str() : nullptr, avail, total, free);
  });
}

EXTERN_C BOOL WINAPI GetDiskFreeSpaceW(LPCWSTR root, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector,
                                       LPDWORD free_clusters, LPDWORD total_clusters) {
  return guarded(FALSE, [&] {
    Space s;
    if (!disk_space(root, s)) return FALSE;
    constexpr uint64_t kCluster = 4096;
    if (sectors_per_cluster) *sectors_per_cluster = kCluster / 512;
    if (bytes_per_sector) *bytes_per_sector = 512;
    if (free_clusters) *free_clusters = DWORD(std::min<uint64_t>(s.avail / kCluster, 0xFFFFFFFFu));
    if (total_clusters) *total_clusters = DWORD(std::min<uint64_t>(s.total / kCluster, 0xFFFFFFFFu));
    return TRUE;
  });
}

EXTERN_C BOOL WINAPI GetVolumeInformationW(LPCWSTR root, LPWSTR volume_name, DWORD volume_name_size,
                                           LPDWORD serial, LPDWORD max_component, LPDWORD fs_flags, LPWSTR fs_name,
                                           DWORD fs_name_size) {
  return guarded(FALSE, [&] {
    const Target t = target_of(root);
    const std::string& p = t.path;
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      fail(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
    const char d = t.drive;
    char key[2] = {d, 0};
    struct statvfs v;
    const bool real = !d && t.posix && statvfs(p.c_str(), &v) == 0;  // the file system itself answers
    std::string fs = d ? platform_setting("Volumes", key, "NTFS") : t.posix ? posix_fs_name(p) : std::string("NTFS");
    std::string label = d ? platform_setting("VolumeLabels", key, "") : std::string();
    if (!put_text(label, volume_name, volume_name_size) || !put_text(fs, fs_name, fs_name_size)) return FALSE;
    if (serial) {
      *serial = d ? DWORD(platform_setting_int("VolumeSerials", key, volume_serial(d)))
                  : real ? DWORD(uint64_t(v.f_fsid) ^ (uint64_t(v.f_fsid) >> 32))
                         : volume_serial(0);
    }
    if (max_component) *max_component = real && v.f_namemax ? DWORD(v.f_namemax) : 255;
    if (fs_flags) {
      DWORD f = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
      if (iequals(to_utf16(fs), u"NTFS"))
        f |= FILE_CASE_SENSITIVE_SEARCH | FILE_PERSISTENT_ACLS | FILE_FILE_COMPRESSION | FILE_VOLUME_QUOTAS |
             FILE_SUPPORTS_SPARSE_FILES | FILE_SUPPORTS_REPARSE_POINTS | FILE_SUPPORTS_OBJECT_IDS |
             FILE_SUPPORTS_ENCRYPTION | FILE_NAMED_STREAMS | FILE_SUPPORTS_HARD_LINKS |
             FILE_SUPPORTS_EXTENDED_ATTRIBUTES;
      *fs_flags = f;
    }
    return TRUE;
  });
}

EXTERN_C UINT WINAPI GetDriveTypeW(LPCWSTR root) {
  return guarded(UINT(DRIVE_UNKNOWN), [&]() -> UINT {
    if (is_unc(root)) return DRIVE_REMOTE;
    const Target t = target_of(root);
    struct stat st;
    if (stat(t.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DRIVE_NO_ROOT_DIR;
    char key[2] = {t.drive, 0};
    if (t.drive) return UINT(platform_setting_int("DriveTypes", key, DRIVE_FIXED));
    return t.posix && posix_remote(t.path) ? UINT(DRIVE_REMOTE) : UINT(DRIVE_FIXED);
  });
}

EXTERN_C DWORD WINAPI GetLogicalDrives(void) {
  return guarded(DWORD(0), [] {
    DWORD mask = 1u << ('C' - 'A');
    std::string root = runtime_root();
    if (DIR* d = opendir(root.c_str())) {
      while (struct dirent* e = readdir(d)) {
        char c = e->d_name[0];
        if (c >= 'a' && c <= 'z' && !e->d_name[1]) {
          struct stat st;
          if (stat((root + "/" + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) mask |= 1u << (c - 'a');
        }
      }
      closedir(d);
    }
    return mask;
  });
}

// "C:\" and every other drive of GetLogicalDrives, each ended by a null,
// the list by an empty string; the length without the last null, or the
// size needed when the buffer is too small.
EXTERN_C DWORD WINAPI GetLogicalDriveStringsW(DWORD nBufferLength, LPWSTR lpBuffer) {
  return guarded(DWORD(0), [&] {
    DWORD mask = GetLogicalDrives();
    std::u16string out;
    for (int i = 0; i < 26; ++i)
      if (mask & (1u << i)) out += {char16_t(u'A' + i), u':', u'\\', u'\0'};
    if (!lpBuffer || nBufferLength < out.size() + 1) return DWORD(out.size() + 1);
    std::copy(out.begin(), out.end(), lpBuffer);
    lpBuffer[out.size()] = u'\0';
    return DWORD(out.size());
  });
}

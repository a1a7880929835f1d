/*
 * Translates between Windows file conventions and Linux ones: names, error codes, timestamps,
 * attributes and share modes. Names become POSIX paths under the runtime root, and turn back into
 * Windows names by finding the part below that root. Attribute bits that Linux lacks live in an
 * extended attribute, while the read-only bit lives in the file mode. Share modes become locks on
 * six bytes far past any real data, tested and taken under flock. The copy routine builds on the
 * error and attribute helpers.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/lasterror.h"
#include "core/root.h"
#include "core/text.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "win32/file_internal.h"
#include "winerror.h"

namespace velk::files {

namespace {

// Drive folders exist as the drives of a Windows machine do: made on first
// use under each runtime root.
template <class C>
void ensure_drive(const C* name) {
  // Setting 0x20 lowers an ASCII letter, so "D:" and "d:" share one folder. An empty name gives
  // 0x20 here and leaves at the range check, before name[1] is read.
  C c = C(name[0] | 0x20);
  if (!(c >= C('a') && c <= C('z') && name[1] == C(':'))) return;
  static std::atomic<uint64_t> made{0};  // generation << 32 | one bit per drive
  // With generation 3 and drive d the bit is 1 << 3, and `made` becomes 3 << 32 | 8. A new
  // generation makes all the old bits stale at once.
  uint64_t gen = runtime_root_generation(), bit = 1u << (c - C('a'));
  uint64_t s = made.load();
  if ((s >> 32) == gen && (s & bit)) return;
  make_dirs(runtime_root() + "/" + char(c));
  // Stored after make_dirs, so a thread that sees the bit does not run ahead of the folder's
  // creation. Two threads racing here can lose a bit, which costs one more make_dirs call later.
  made.store(((s >> 32) == gen ? s : gen << 32) | bit);
}

}  // namespace

std::string posix_path(LPCWSTR name) {
  if (!name) return std::string();
  ensure_drive(name);
  return map_path(name);
}

std::string posix_path(LPCSTR name) {
  if (!name) return std::string();
  ensure_drive(name);
  return map_path(std::string_view(name));
}

namespace {

// The part of `p` after `root` + "/", or null when `p` is not below it.
const char* below(const std::string& p, const std::string& root) {
  // The slash test keeps "/r/rootless" from counting as below "/r/root". The size test also turns
  // away the root itself, with or without its final slash, so a result has at least one character.
  if (root.empty() || p.size() <= root.size() + 1 || p.compare(0, root.size(), root) != 0 || p[root.size()] != '/')
    return nullptr;
  // Points into `p`, so it is valid only as long as the caller's string is alive and unchanged.
  return p.c_str() + root.size() + 1;
}

const char* below_root(const std::string& p) {
  std::string root = runtime_root();
  if (const char* r = below(p, root)) return r;
  char real[PATH_MAX];
  // A path that was resolved through symbolic links does not start with the root as configured, so
  // the root's real path is tried as well.
  if (realpath(root.c_str(), real) && root != real) return below(p, real);
  return nullptr;
}

bool is_drive_folder(const char* rest) { return rest[0] >= 'a' && rest[0] <= 'z' && (rest[1] == '/' || !rest[1]); }

}  // namespace

// Below the root, "c/dir/a" becomes "C:\dir\a", a bare "c" becomes "C:\", and "unc/srv/share"
// becomes "\\srv\share". A path outside these folders comes back unchanged, slashes included.
std::string windows_name(const std::string& posix) {
  const char* rest = below_root(posix);
  if (!rest) return posix;
  std::string out;
  if (is_drive_folder(rest)) {
    out = std::string(1, char(rest[0] - 32)) + ":\\";
    // Skips the letter and its slash, or just the letter when the path ends there.
    rest += rest[1] ? 2 : 1;
  } else if (std::strncmp(rest, "unc/", 4) == 0) {
    out = "\\\\";
    rest += 4;
  } else {
    return posix;
  }
  for (; *rest; ++rest) out += *rest == '/' ? '\\' : *rest;
  return out;
}

// Gives the upper-case letter, or 0 for a path that is in no drive folder.
char drive_letter(const std::string& posix) {
  const char* rest = below_root(posix);
  return rest && is_drive_folder(rest) ? char(rest[0] - 32) : 0;
}

void fail(DWORD error) { SetLastError(error); }

void fail_errno(int err, const std::string& path) {
  // Windows tells a missing file from a missing folder, but ENOENT covers both. The parent is
  // therefore looked up: if it is no directory, the error is ERROR_PATH_NOT_FOUND. `err` is passed
  // by value because this stat may overwrite errno.
  if (err == ENOENT) {
    size_t slash = path.find_last_of('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      fail(ERROR_PATH_NOT_FOUND);
      return;
    }
  }
  set_last_error_from_errno(err);
}

// 100-ns intervals between 1601-01-01 and 1970-01-01.
static constexpr int64_t kEpochDelta = 116444736000000000LL;

FILETIME to_filetime(const struct timespec& ts) {
  int64_t v = int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + kEpochDelta;
  // FILETIME is treated as unsigned, so times before 1601 are clamped to 0 instead of wrapping
  // into the far future.
  if (v < 0) v = 0;
  FILETIME ft;
  ft.dwLowDateTime = DWORD(uint64_t(v));
  ft.dwHighDateTime = DWORD(uint64_t(v) >> 32);
  return ft;
}

struct timespec from_filetime(const FILETIME& ft) {
  int64_t v = int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) - kEpochDelta;
  struct timespec ts;
  ts.tv_sec = v / 10000000;
  ts.tv_nsec = (v % 10000000) * 100;
  // Division rounds toward zero, so times before 1970 leave a negative remainder. One tick before
  // the epoch, v = -1, gives 0 s and -100 ns, which becomes -1 s and 999999900 ns, as timespec
  // requires.
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000;
    ts.tv_sec -= 1;
  }
  return ts;
}

FILETIME creation_time(int fd, const std::string& path, const struct stat& st) {
  struct statx sx;
  int r = fd >= 0 ? statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) : statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx);
  // statx can succeed on a file system that records no birth time, so the mask decides. Without
  // one, the inode change time stands in.
  if (r == 0 && (sx.stx_mask & STATX_BTIME)) {
    struct timespec ts;
    ts.tv_sec = sx.stx_btime.tv_sec;
    ts.tv_nsec = sx.stx_btime.tv_nsec;
    return to_filetime(ts);
  }
  return to_filetime(st.st_ctim);
}

namespace {

constexpr const char* kAttrName = "user.velk.attributes";
constexpr DWORD kStoredBits = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                              FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                              FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The bits a file has when nothing is stored for it. attributes and store_attributes must agree on
// this, since the second removes the stored value when it equals the default.
DWORD default_bits(const struct stat& st) { return S_ISDIR(st.st_mode) ? 0 : FILE_ATTRIBUTE_ARCHIVE; }

}  // namespace

DWORD attributes(int fd, const std::string& path, const struct stat& st) {
  DWORD stored = default_bits(st);
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    uint32_t v = 0;
    ssize_t n = fd >= 0 ? fgetxattr(fd, kAttrName, &v, sizeof v) : getxattr(path.c_str(), kAttrName, &v, sizeof v);
    // A missing value or one of another size leaves the default in place. A stored 0 is different
    // from none: it means the archive bit was cleared.
    if (n == sizeof v) stored = v & kStoredBits;
  }
  DWORD a = stored;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (is_readonly(st)) a |= FILE_ATTRIBUTE_READONLY;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) a |= FILE_ATTRIBUTE_DEVICE;
  // NORMAL is reported just when no other bit is set, as for a writable file whose archive bit was
  // cleared.
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

void store_attributes(int fd, const std::string& path, const struct stat& st, DWORD attrs) {
  uint32_t v = attrs & kStoredBits;
  if (v == default_bits(st)) {
    if (fd >= 0) fremovexattr(fd, kAttrName);
    else removexattr(path.c_str(), kAttrName);
  } else {
    // File systems without user attributes keep only the read-only bit.
    if (fd >= 0) fsetxattr(fd, kAttrName, &v, sizeof v, 0);
    else setxattr(path.c_str(), kAttrName, &v, sizeof v, 0);
  }
  // Directories yield false, so this call takes no write permission from them.
  bool ro = (attrs & FILE_ATTRIBUTE_READONLY) && !S_ISDIR(st.st_mode);
  if (ro != is_readonly(st)) {
    mode_t m = st.st_mode & 07777;
    // Read-only clears write permission for everybody, but clearing it gives back the owner's
    // alone: 0666 becomes 0444 and then 0644.
    m = ro ? m & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH) : m | S_IWUSR;
    if (fd >= 0) fchmod(fd, m);
    else chmod(path.c_str(), m);
  }
}

// A made-up serial that stays the same for a given letter: 'C' (0x43) gives 0x7E1C435A.
DWORD volume_serial(char drive) { return 0x7E1C0000u | (DWORD(uint8_t(drive)) << 8) | 0x5Au; }

DWORD copy_out(const std::u16string& s, LPWSTR buf, DWORD size) {
  return copy_out(std::u16string_view(s), buf, size);
}
DWORD copy_out(const std::string& s, LPSTR buf, DWORD size) { return copy_out(std::string_view(s), buf, size); }

// Share records: for each of read, write and delete, one byte says "a
// handle has this access" and one says "a handle refuses it to others".
// A new handle tests the bytes that would refuse it, then holds shared
// locks on its own. flock on the file keeps the test-and-take atomic
// between processes (flock and these locks do not interact).
namespace {

// Record locks may lie past the end of a file without making it grow. Bytes 0 to 2 from here mean
// "has access", bytes 3 to 5 "denies access". Processes sharing files must agree on this layout.
constexpr off_t kShareBase = 0x7FFF000000000000LL;
constexpr int kHasBase = 0;
constexpr int kDenyBase = 3;

int bit_index(DWORD bit) { return bit == kShareRead ? 0 : bit == kShareWrite ? 1 : 2; }

struct flock share_byte(short type, int index) {
  // Zeroed because open file description locks require l_pid to be 0.
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + index;
  fl.l_len = 1;
  return fl;
}

// Asks about a write lock, since that would clash with the shared locks others hold. Locks of the
// same open file description do not clash, so a handle does not see its own.
bool byte_held(int fd, int index) {
  struct flock fl = share_byte(F_WRLCK, index);
  return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// The lock is shared, so many handles can mark the same byte. It needs a descriptor open for
// reading and lasts until the open file description is closed.
bool hold_byte(int fd, int index) {
  struct flock fl = share_byte(F_RDLCK, index);
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Whether any other handle refuses `access` or holds an access that
// `deny` refuses.
bool conflicts(int fd, DWORD access, DWORD deny) {
  for (DWORD bit : {DWORD(kShareRead), DWORD(kShareWrite), DWORD(kShareDelete)}) {
    if ((access & bit) && byte_held(fd, kDenyBase + bit_index(bit))) return true;
    if ((deny & bit) && byte_held(fd, kHasBase + bit_index(bit))) return true;
  }
  return false;
}

struct FlockGuard {
  int fd;
  explicit FlockGuard(int f) : fd(f) {
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FlockGuard() { flock(fd, LOCK_UN); }
};

}  // namespace

// Returns false on a conflict and leaves the last error to the caller. There is no matching
// release: closing the descriptor drops the locks.
bool share_acquire(int fd, DWORD access, DWORD share) {
  access &= 7;
  // A handle without data or delete rights, such as one for attributes, neither refuses others nor
  // is refused.
  if (!access) return true;
  // Sharing read alone (1) gives 6, refusing write and delete.
  DWORD deny = ~share & 7;
  FlockGuard g(fd);
  if (conflicts(fd, access, deny)) return false;
  for (DWORD bit : {DWORD(kShareRead), DWORD(kShareWrite), DWORD(kShareDelete)}) {
    if (access & bit) hold_byte(fd, kHasBase + bit_index(bit));
    if (deny & bit) hold_byte(fd, kDenyBase + bit_index(bit));
  }
  return true;
}

bool share_refused(const std::string& path, DWORD access) {
  // O_NONBLOCK keeps a FIFO without a writer from hanging this probe.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  bool refused;
  {
    FlockGuard g(fd);
    refused = conflicts(fd, access & 7, 0);
  }
  close(fd);
  if (refused) fail(ERROR_SHARING_VIOLATION);
  return refused;
}

bool copy_file(const std::string& src, const std::string& dst, bool fail_if_exists) {
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    fail_errno(errno, src);
    return false;
  }
  struct stat st;
  if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(in);
    fail(ERROR_ACCESS_DENIED);
    return false;
  }
  struct stat dst_st;
  if (stat(dst.c_str(), &dst_st) == 0) {
    if (fail_if_exists) {
      close(in);
      fail(ERROR_FILE_EXISTS);
      return false;
    }
    // Copying a file onto itself must stop here, because O_TRUNC would empty the source before it
    // was read.
    if (S_ISDIR(dst_st.st_mode) || is_readonly(dst_st) || (dst_st.st_dev == st.st_dev && dst_st.st_ino == st.st_ino)) {
      close(in);
      fail(ERROR_ACCESS_DENIED);
      return false;
    }
  }
  // O_EXCL covers a destination that appears after the stat above.
  int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (fail_if_exists ? O_EXCL : 0), 0666);
  if (out < 0) {
    int e = errno;
    close(in);
    if (e == EEXIST) fail(ERROR_FILE_EXISTS);
    else fail_errno(e, dst);
    return false;
  }
  bool ok = true;
  off_t left = st.st_size;
  while (left > 0) {
    // Null offsets make both calls use and advance the descriptors' own positions, so sendfile
    // carries on where copy_file_range stopped.
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
      n = sendfile(out, in, nullptr, size_t(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) set_last_error_from_errno();
      // Zero means the source became shorter than its size at the start; what was there counts as
      // a full copy.
      ok = n == 0;
      break;
    }
    left -= n;
  }
  if (ok) {
    // Set after the data, since writing would change the modification time again.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
    fchmod(out, st.st_mode & 07777);
    store_attributes(out, dst, st, attributes(in, src, st));
  }
  close(in);
  close(out);
  if (!ok) unlink(dst.c_str());
  return ok;
}

}  // namespace velk::files

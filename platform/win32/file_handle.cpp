// File handles: CreateFileW and the calls on its handles.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/fileobject.h"
#include "core/lasterror.h"
#include "core/text.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "synchapi.h"
#include "win32/file_internal.h"
#include "winerror.h"


namespace velk::files {
namespace {

// NTSTATUS values kept in OVERLAPPED::Internal.
constexpr ULONG_PTR kStatusSuccess = 0;
// Has its own value so that GetOverlappedResult can turn it back into ERROR_HANDLE_EOF.
constexpr ULONG_PTR kStatusEndOfFile = 0xC0000011u;
// Other failures keep their Win32 code under this customer-defined prefix.
constexpr ULONG_PTR kStatusWin32 = 0xE0070000u;

// An open file behind a handle. It owns its descriptors and closes them when the last reference
// goes, so a call that holds a shared_ptr keeps them usable even if the handle is closed
// meanwhile.
class WinFile final : public FileObject {
 public:
  WinFile(int fd, int lock_fd, std::string path, DWORD access, DWORD flags, const struct stat& st)
      : fd_(fd), lock_fd_(lock_fd), path_(std::move(path)), access_(access), flags_(flags), mode_(st.st_mode),
        dev_(st.st_dev), ino_(st.st_ino) {}
  ~WinFile() override {
    // Closing this descriptor also drops the share locks taken on it. It is often the same as fd_,
    // which must not be closed twice.
    if (lock_fd_ >= 0 && lock_fd_ != fd_) close(lock_fd_);
    if (fd_ >= 0) close(fd_);
  }
  int fd() const override { return fd_; }
  const std::string& path() const override { return path_; }
  // Carries out delete-on-close. It runs while the descriptors are still open, which keeps the
  // inode number from being reused and makes the comparison below reliable. A directory goes only
  // if it is empty, since rmdir refuses others.
  void on_handle_closed(bool last) override {
    if (!last || !(flags_ & FILE_FLAG_DELETE_ON_CLOSE)) return;
    // Only the file this handle opened, not one that has replaced it since.
    struct stat st;
    if (lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
      if (S_ISDIR(st.st_mode)) rmdir(path_.c_str());
      else unlink(path_.c_str());
    }
  }

  // These report the rights asked for at open, not what the descriptor permits.
  bool can_read() const { return access_ & kShareRead; }
  bool can_write() const { return access_ & kShareWrite; }
  bool regular() const { return S_ISREG(mode_); }
  mode_t mode() const { return mode_; }

 private:
  int fd_;
  // The descriptor carrying the share locks: fd_ itself when that can be read, a second one for
  // write-only handles, or -1 if that second open failed.
  int lock_fd_;
  // The path used at open; a later rename does not update it.
  std::string path_;
  DWORD access_;
  DWORD flags_;
  // Type and permissions as they were at open. The type cannot change afterwards, but the
  // permissions can.
  mode_t mode_;
  // Device and inode together identify the opened file for delete-on-close.
  dev_t dev_;
  ino_t ino_;
};

// Sets ERROR_INVALID_HANDLE itself, so callers just return their failure value.
std::shared_ptr<WinFile> get_file(HANDLE h) {
  std::shared_ptr<WinFile> f = kernel_get<WinFile>(h);
  if (!f) fail(ERROR_INVALID_HANDLE);
  return f;
}

// Data rights -> kShare* bits.
DWORD access_bits(DWORD desired, DWORD flags) {
  // Append counts as write, execute as read, and delete-on-close as delete even if DELETE was not
  // requested. Rights outside these tests, such as reading attributes, give 0, and the handle then
  // takes no part in sharing.
  DWORD a = 0;
  if (desired & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA | FILE_EXECUTE | 0x02000000u))
    a |= kShareRead;
  if (desired & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA | 0x02000000u)) a |= kShareWrite;
  if ((desired & (DELETE | GENERIC_ALL | 0x02000000u)) || (flags & FILE_FLAG_DELETE_ON_CLOSE)) a |= kShareDelete;
  return a;
}

// Opens `path` without creating it, or creates it exclusively; `existed`
// says which happened.
int open_or_create(const std::string& path, int oflags, mode_t mode, DWORD disposition, bool& existed) {
  // Plain O_CREAT would not tell whether the file was there already, and create_file needs that to
  // decide about truncating, attributes and cleanup. So an open without creation alternates with
  // an exclusive creation. The limit matters: a dangling link gives ENOENT to the first and EEXIST
  // to the second every time.
  for (int tries = 0; tries < 16; ++tries) {
    if (disposition != CREATE_NEW) {
      int fd = open(path.c_str(), oflags, mode);
      // Only ENOENT, under a disposition that may create, goes on to the creation below.
      if (fd >= 0 || errno != ENOENT || disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
        existed = fd >= 0;
        return fd;
      }
    }
    int fd = open(path.c_str(), oflags | O_CREAT | O_EXCL, mode);
    // EEXIST here means the name turned up after the first open, so the loop tries to open it
    // again. For CREATE_NEW it is the final answer.
    if (fd >= 0 || errno != EEXIST || disposition == CREATE_NEW) {
      existed = false;
      return fd;
    }
  }
  // create_file reads errno, and the calls above may have left another value.
  errno = EEXIST;
  return -1;
}

// Records the outcome for GetOverlappedResult. It is called before do_io returns, so a caller
// finds the result in place straight away.
void complete(LPOVERLAPPED ov, ULONG_PTR status, DWORD bytes) {
  ov->Internal = status;
  ov->InternalHigh = bytes;
  // The low bit of hEvent is a Windows flag about completion ports and not part of the handle. The
  // event is signalled on success alone.
  HANDLE ev = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(ov->hEvent) & ~uintptr_t(1));
  if (ev && status == kStatusSuccess) SetEvent(ev);
}

// OffsetHigh 1 with Offset 0x10 gives 0x100000010.
int64_t overlapped_offset(const OVERLAPPED* ov) { return int64_t((uint64_t(ov->OffsetHigh) << 32) | ov->Offset); }

// Reads or writes `n` bytes at `off` (or at the file pointer when `off` is
// negative), looping over short transfers on regular files.
ssize_t transfer(const WinFile& f, void* buf, size_t n, int64_t off, bool write) {
  // Returns the bytes moved, or -1 with errno set if nothing was moved. An error after some
  // progress yields the partial count, so those bytes are not lost to the caller.
  size_t done = 0;
  while (done < n) {
    char* p = static_cast<char*>(buf) + done;
    ssize_t r;
    if (off >= 0)
      r = write ? pwrite(f.fd(), p, n - done, off + int64_t(done)) : pread(f.fd(), p, n - done, off + int64_t(done));
    else
      r = write ? ::write(f.fd(), p, n - done) : ::read(f.fd(), p, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (done) break;
      return -1;
    }
    if (r == 0) break;
    done += size_t(r);
    // Pipes and terminals return what they have. Another read could block although data is already
    // in hand.
    if (!f.regular()) break;
  }
  return ssize_t(done);
}

// Common body of ReadFile and WriteFile. All I/O is done synchronously here, with or without an
// OVERLAPPED; that structure supplies the offset and receives the result.
BOOL do_io(HANDLE h, void* buf, DWORD n, LPDWORD done_out, LPOVERLAPPED ov, bool write) {
  // Cleared first, so each failure below reports zero bytes unless some were moved.
  if (done_out) *done_out = 0;
  std::shared_ptr<WinFile> f = get_file(h);
  if (!f) return FALSE;
  if (!buf && n) {
    fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Checked here because a handle without data rights still has a descriptor opened O_RDONLY, from
  // which the kernel would allow reads.
  if (write ? !f->can_write() : !f->can_read()) {
    fail(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  int64_t off = -1;
  if (ov) {
    off = overlapped_offset(ov);
    // An offset of all ones asks to write at the end of the file. It would otherwise come out as
    // -1, which transfer takes to mean the file pointer.
    if (write && ov->Offset == 0xFFFFFFFFu && ov->OffsetHigh == 0xFFFFFFFFu) {
      struct stat st;
      off = fstat(f->fd(), &st) == 0 ? st.st_size : 0;
    }
  }
  ssize_t r = transfer(*f, buf, n, off, write);
  if (r < 0) {
    // Saved before further calls can change errno.
    int e = errno;
    DWORD err = e == EBADF ? ERROR_ACCESS_DENIED : win32_error_from_errno(e);
    if (ov) complete(ov, kStatusWin32 | err, 0);
    fail(err);
    return FALSE;
  }
  DWORD got = DWORD(r);
  if (done_out) *done_out = got;
  if (ov) {
    // A handle opened without FILE_FLAG_OVERLAPPED moves its pointer too.
    lseek(f->fd(), off + r, SEEK_SET);
    // End of file is an error for a read with an OVERLAPPED, but without one it is success with
    // zero bytes. Reading 100 bytes at offset 50 of a 120-byte file still succeeds with 70. A
    // request for zero bytes is no end of file.
    if (!write && got == 0 && n > 0) {
      complete(ov, kStatusEndOfFile, 0);
      fail(ERROR_HANDLE_EOF);
      return FALSE;
    }
    complete(ov, kStatusSuccess, got);
  }
  // The count already stored in done_out tells the caller how much was written.
  if (write && got < n) {
    fail(ERROR_DISK_FULL);
    return FALSE;
  }
  return TRUE;
}

// Works out an absolute position first, so a bad target is refused before the pointer moves. `pos`
// is written on success only.
bool seek(HANDLE h, int64_t dist, DWORD method, int64_t& pos, bool limit32) {
  std::shared_ptr<WinFile> f = get_file(h);
  if (!f) return false;
  int64_t base;
  if (method == FILE_BEGIN) {
    base = 0;
  } else if (method == FILE_CURRENT) {
    // Fails on pipes and other files without a position, and the -1 is caught below.
    base = lseek(f->fd(), 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    base = fstat(f->fd(), &st) == 0 ? st.st_size : -1;
  } else {
    fail(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (base < 0) {
    set_last_error_from_errno();
    return false;
  }
  int64_t target = base + dist;
  // Moving before the start is an error, while moving past the end is allowed: from FILE_END with
  // size 100, -10 gives 90 and +10 gives 110.
  if (target < 0) {
    fail(ERROR_NEGATIVE_SEEK);
    return false;
  }
  // A caller that gave no high part has nowhere to receive one, so positions above 4 GiB - 1 are
  // refused.
  if (limit32 && target > int64_t(0xFFFFFFFFu)) {
    fail(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (lseek(f->fd(), target, SEEK_SET) < 0) {
    set_last_error_from_errno();
    return false;
  }
  pos = target;
  return true;
}

// The file behind `h` with its status; null (and the last error) when `h`
// is no file handle or the status cannot be read.
std::shared_ptr<WinFile> stat_file(HANDLE h, struct stat& st) {
  std::shared_ptr<WinFile> f = get_file(h);
  // When the handle is bad, get_file has already set the error, and fstat is not reached.
  if (f && fstat(f->fd(), &st) != 0) {
    set_last_error_from_errno();
    return nullptr;
  }
  return f;
}

bool file_size(HANDLE h, int64_t& size) {
  struct stat st;
  if (!stat_file(h, st)) return false;
  size = st.st_size;
  return true;
}

// Checks the request against the file's present state, opens it, claims the share mode, and only
// then changes contents or attributes. Keep that order: an opener refused for sharing must leave
// an existing file as it was.
HANDLE create_file(std::string path, DWORD desired, DWORD share, DWORD disposition, DWORD flags) {
  if (path.empty()) {
    fail(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The comparison takes in the whole path, so just a bare "nul", in any case, reaches the null
  // device.
  if (iequals(to_utf16(path), u"nul")) path = "/dev/null";
  DWORD access = access_bits(desired, flags);
  bool want_read = access & kShareRead;
  bool want_write = access & kShareWrite;
  // Truncating needs a handle that can write, as on Windows.
  if (disposition == TRUNCATE_EXISTING && !want_write) {
    fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }

  struct stat st;
  // An early look that picks the right error code. The file can change before the open, so fstat
  // checks again afterwards.
  bool present = stat(path.c_str(), &st) == 0;
  if (present && S_ISDIR(st.st_mode)) {
    if (disposition == CREATE_NEW) {
      fail(ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
    // A directory can be opened only with backup semantics, and not for writing or truncating.
    if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || want_write || disposition == CREATE_ALWAYS ||
        disposition == TRUNCATE_EXISTING) {
      fail(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
  }
  bool truncating = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  // CREATE_NEW would fail on any present file, so it keeps its own error instead of reporting
  // denied access.
  if (present && is_readonly(st) && (want_write || truncating || (flags & FILE_FLAG_DELETE_ON_CLOSE))) {
    fail(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }

  int oflags = O_CLOEXEC | O_NOCTTY;
  // O_TRUNC is left out on purpose: truncation waits until the share check has passed.
  if (present && S_ISDIR(st.st_mode)) oflags |= O_RDONLY | O_DIRECTORY;
  else if (want_read && want_write) oflags |= O_RDWR;
  else if (want_write) oflags |= O_WRONLY;
  else oflags |= O_RDONLY;
  // With append as the sole write right, O_APPEND sends each write to the end. On Linux this holds
  // for pwrite too, whatever its offset.
  if ((desired & FILE_APPEND_DATA) && !(desired & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL))) oflags |= O_APPEND;
  // The mode affects later opens, so the handle that creates a read-only file can still write to
  // it.
  mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

  bool existed = false;
  int fd = open_or_create(path, oflags, mode, disposition, existed);
  // A caller wanting no data rights may query a file it cannot read. An O_PATH descriptor is
  // enough for fstat.
  if (fd < 0 && errno == EACCES && !access) {
    fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    existed = fd >= 0;
  }
  if (fd < 0) {
    int e = errno;
    if (e == EEXIST) fail(ERROR_FILE_EXISTS);
    else if (e == EISDIR) fail(ERROR_ACCESS_DENIED);
    else fail_errno(e, path);
    return INVALID_HANDLE_VALUE;
  }
  // Checks the file actually opened, which may have replaced the one seen earlier. From here on
  // `st` describes the descriptor.
  if (fstat(fd, &st) != 0 || (S_ISDIR(st.st_mode) && !(flags & FILE_FLAG_BACKUP_SEMANTICS))) {
    close(fd);
    fail(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }

  // Share records need a descriptor open for reading.
  int lock_fd = fd;
  // This second descriptor must stay open as long as the handle, because the locks belong to it.
  if (access && (oflags & O_ACCMODE) == O_WRONLY) lock_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (lock_fd >= 0 && !share_acquire(lock_fd, access, share)) {
    if (lock_fd != fd) close(lock_fd);
    close(fd);
    // A file created by this call is taken away again, so a refused open leaves nothing behind.
    if (!existed) unlink(path.c_str());
    fail(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }

  // Restricted to regular files: CREATE_ALWAYS on the null device has nothing to truncate.
  if (existed && truncating && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    int e = errno;
    if (lock_fd != fd && lock_fd >= 0) close(lock_fd);
    close(fd);
    fail_errno(e, path);
    return INVALID_HANDLE_VALUE;
  }
  // The low 16 bits of `flags` hold attributes and the high ones FILE_FLAG_ values. HIDDEN (0x2)
  // is stored as 0x22 with the archive bit. An existing file opened by OPEN_ALWAYS keeps its
  // attributes.
  if (S_ISREG(st.st_mode) && (!existed || disposition == CREATE_ALWAYS))
    store_attributes(fd, path, st, (flags & 0xFFFFu & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_ARCHIVE);
  if (flags & FILE_FLAG_SEQUENTIAL_SCAN) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (flags & FILE_FLAG_RANDOM_ACCESS) posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);

  // The descriptors now belong to the WinFile, which closes them.
  HANDLE h = kernel_insert(std::make_shared<WinFile>(fd, lock_fd, path, access, flags, st));
  // Set last, because callers read the last error even after success to learn whether the file was
  // already there.
  fail(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                               : ERROR_SUCCESS);
  return h;
}

}  // namespace
}  // namespace velk::files

using namespace velk;
using namespace velk::files;

// Security attributes and template handle are ignored. A null name maps to an empty path and fails
// with ERROR_PATH_NOT_FOUND.
EXTERN_C HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                   LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                                   HANDLE) {
  return guarded(INVALID_HANDLE_VALUE, [&] {
    return create_file(posix_path(lpFileName), dwDesiredAccess, dwShareMode, dwCreationDisposition,
                       dwFlagsAndAttributes);
  });
}

EXTERN_C HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                   LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                                   HANDLE) {
  return guarded(INVALID_HANDLE_VALUE, [&] {
    return create_file(posix_path(lpFileName), dwDesiredAccess, dwShareMode, dwCreationDisposition,
                       dwFlagsAndAttributes);
  });
}

EXTERN_C BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                              LPOVERLAPPED lpOverlapped) {
  return do_io(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped, false);
}

EXTERN_C BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  // The const_cast is for the shared signature; with `write` true, transfer only reads from the
  // buffer.
  return do_io(hFile, const_cast<void*>(lpBuffer), nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped, true);
}

// The wait argument is ignored, as do_io has finished before it returns. The handle is merely
// checked; the result comes from the OVERLAPPED.
EXTERN_C BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                                         BOOL) {
  if (!lpOverlapped || !lpNumberOfBytesTransferred) {
    fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!get_file(hFile)) return FALSE;
  *lpNumberOfBytesTransferred = DWORD(lpOverlapped->InternalHigh);
  ULONG_PTR status = lpOverlapped->Internal;
  // A stored 0xE0070005 gives back error 5. A status that complete does not write, such as one the
  // caller set, is reported as ERROR_IO_INCOMPLETE.
  if (status == kStatusSuccess) return TRUE;
  if (status == kStatusEndOfFile) fail(ERROR_HANDLE_EOF);
  else if ((status & 0xFFFF0000u) == kStatusWin32) fail(DWORD(status & 0xFFFFu));
  else fail(ERROR_IO_INCOMPLETE);
  return FALSE;
}

// Succeeds for any valid file handle, since there is no pending I/O to cancel.
EXTERN_C BOOL WINAPI CancelIo(HANDLE hFile) { return get_file(hFile) ? TRUE : FALSE; }

EXTERN_C BOOL WINAPI CancelIoEx(HANDLE hFile, LPOVERLAPPED) {
  if (!get_file(hFile)) return FALSE;
  // Nothing is ever in flight.
  fail(ERROR_NOT_FOUND);
  return FALSE;
}

// With a high part, the two halves form one signed 64-bit distance: high 1 and low 0 move 4 GiB.
// Without it the low part alone is signed, so -1 moves back one byte.
EXTERN_C DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                                     DWORD dwMoveMethod) {
  int64_t dist = lpDistanceToMoveHigh ? int64_t((uint64_t(uint32_t(*lpDistanceToMoveHigh)) << 32) |
                                                uint32_t(lDistanceToMove))
                                      : int64_t(lDistanceToMove);
  int64_t pos;
  if (!seek(hFile, dist, dwMoveMethod, pos, !lpDistanceToMoveHigh)) return INVALID_SET_FILE_POINTER;
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = LONG(uint64_t(pos) >> 32);
  // A position whose low part is 0xFFFFFFFF is told from a failure by this.
  fail(ERROR_SUCCESS);
  return DWORD(uint64_t(pos));
}

// Has room for the full position, so the 32-bit limit is off. The new position is optional.
EXTERN_C BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                                      DWORD dwMoveMethod) {
  int64_t pos;
  if (!seek(hFile, liDistanceToMove.QuadPart, dwMoveMethod, pos, false)) return FALSE;
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = pos;
  return TRUE;
}

EXTERN_C BOOL WINAPI SetEndOfFile(HANDLE hFile) {
  std::shared_ptr<WinFile> f = get_file(hFile);
  if (!f) return FALSE;
  if (!f->can_write()) {
    fail(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The current pointer becomes the end: data beyond it is cut off, or the file grows with zeros
  // up to it. The pointer itself does not move.
  off_t pos = lseek(f->fd(), 0, SEEK_CUR);
  if (pos < 0 || ftruncate(f->fd(), pos) != 0) {
    set_last_error_from_errno();
    return FALSE;
  }
  return TRUE;
}

EXTERN_C DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  int64_t size;
  if (!file_size(hFile, size)) return INVALID_FILE_SIZE;
  if (lpFileSizeHigh) *lpFileSizeHigh = DWORD(uint64_t(size) >> 32);
  // INVALID_FILE_SIZE is also a valid low part, as for a file of 4 GiB - 1 bytes. A cleared last
  // error tells that size from a failure.
  fail(ERROR_SUCCESS);
  return DWORD(uint64_t(size));
}

EXTERN_C BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  if (!lpFileSize) {
    fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t size;
  if (!file_size(hFile, size)) return FALSE;
  lpFileSize->QuadPart = size;
  return TRUE;
}

EXTERN_C BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
  std::shared_ptr<WinFile> f = get_file(hFile);
  if (!f) return FALSE;
  if (!f->can_write()) {
    fail(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // fsync gives EINVAL for files that cannot be synchronised, such as pipes; there is nothing to
  // flush, so that counts as success.
  if (fsync(f->fd()) != 0 && errno != EINVAL) {
    set_last_error_from_errno();
    return FALSE;
  }
  return TRUE;
}

EXTERN_C DWORD WINAPI GetFileType(HANDLE hFile) {
  std::shared_ptr<WinFile> f = get_file(hFile);
  if (!f) return FILE_TYPE_UNKNOWN;
  // FILE_TYPE_UNKNOWN can be a true answer as well as a failure, and the last error tells them
  // apart.
  fail(ERROR_SUCCESS);
  mode_t m = f->mode();
  if (S_ISREG(m) || S_ISDIR(m) || S_ISBLK(m)) return FILE_TYPE_DISK;
  if (S_ISCHR(m)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(m) || S_ISSOCK(m)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

EXTERN_C BOOL WINAPI GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                                 LPFILETIME lpLastWriteTime) {
  struct stat st;
  std::shared_ptr<WinFile> f = stat_file(hFile, st);
  if (!f) return FALSE;
  // Each output is optional, and null ones are skipped.
  if (lpCreationTime) *lpCreationTime = creation_time(f->fd(), f->path(), st);
  if (lpLastAccessTime) *lpLastAccessTime = to_filetime(st.st_atim);
  if (lpLastWriteTime) *lpLastWriteTime = to_filetime(st.st_mtim);
  return TRUE;
}

EXTERN_C BOOL WINAPI SetFileTime(HANDLE hFile, const FILETIME*, const FILETIME* lpLastAccessTime,
                                 const FILETIME* lpLastWriteTime) {
  std::shared_ptr<WinFile> f = get_file(hFile);
  if (!f) return FALSE;
  // The creation time cannot be set on Linux; it is left as it is.
  auto pick = [](const FILETIME* ft) {
    struct timespec ts = {0, UTIME_OMIT};
    // Null, zero and all ones each leave that time as it is, through UTIME_OMIT.
    bool keep = !ft || (ft->dwLowDateTime == 0 && ft->dwHighDateTime == 0) ||
                (ft->dwLowDateTime == 0xFFFFFFFFu && ft->dwHighDateTime == 0xFFFFFFFFu);
    return keep ? ts : from_filetime(*ft);
  };
  struct timespec times[2] = {pick(lpLastAccessTime), pick(lpLastWriteTime)};
  if (futimens(f->fd(), times) != 0) {
    set_last_error_from_errno();
    return FALSE;
  }
  return TRUE;
}

EXTERN_C BOOL WINAPI GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION info) {
  if (!info) {
    fail(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st;
  std::shared_ptr<WinFile> f = stat_file(hFile, st);
  if (!f) return FALSE;
  info->dwFileAttributes = attributes(f->fd(), f->path(), st);
  info->ftCreationTime = creation_time(f->fd(), f->path(), st);
  info->ftLastAccessTime = to_filetime(st.st_atim);
  info->ftLastWriteTime = to_filetime(st.st_mtim);
  // Files outside the drive folders have drive letter 0 and share one serial, 0x7E1C005A.
  info->dwVolumeSerialNumber = volume_serial(drive_letter(f->path()));
  info->nFileSizeHigh = DWORD(uint64_t(st.st_size) >> 32);
  info->nFileSizeLow = DWORD(uint64_t(st.st_size));
  info->nNumberOfLinks = DWORD(st.st_nlink);
  // The inode number serves as the file index, so hard links to one file report the same value.
  info->nFileIndexHigh = DWORD(uint64_t(st.st_ino) >> 32);
  info->nFileIndexLow = DWORD(uint64_t(st.st_ino));
  return TRUE;
}

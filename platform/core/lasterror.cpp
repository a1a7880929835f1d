/*
 * Keeps the Win32 last error and fills it from errno values. The value is held per thread, so a
 * failure on one thread cannot overwrite what another is about to read. The set functions
 * translate first, then store and return the same number, which lets a caller report and return in
 * one expression.
 */
#include "core/lasterror.h"

#include <cerrno>

#include "errhandlingapi.h"
#include "winerror.h"

namespace {
thread_local DWORD t_last_error = 0;
}

DWORD WINAPI GetLastError(void) { return t_last_error; }
void WINAPI SetLastError(DWORD dwErrCode) { t_last_error = dwErrCode; }

namespace velk {

DWORD win32_error_from_errno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBUSY: return ERROR_BUSY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EIO: return ERROR_GEN_FAILURE;
    // Unlisted values share the general failure code, so an unknown errno never turns into
    // success.
    default: return ERROR_GEN_FAILURE;
  }
}

DWORD set_last_error_from_errno(int err) {
  DWORD e = win32_error_from_errno(err);
  SetLastError(e);
  return e;
}

// Reads errno at the time of the call, so no other library call may come between the failure and
// this one.
DWORD set_last_error_from_errno() { return set_last_error_from_errno(errno); }

}  // namespace velk

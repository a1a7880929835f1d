// BCryptGenRandom over getrandom(2).
#include "bcrypt.h"

#include <sys/random.h>

#include <cerrno>

// Fills the buffer from the kernel's random source, accepting only a null algorithm handle
// together with the system-preferred flag.
NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, PUCHAR pbBuffer, ULONG cbBuffer, ULONG dwFlags) {
  if (hAlgorithm || !(dwFlags & BCRYPT_USE_SYSTEM_PREFERRED_RNG) || (!pbBuffer && cbBuffer))
    return STATUS_INVALID_PARAMETER;
  ULONG done = 0;
  while (done < cbBuffer) {
    const ssize_t n = getrandom(pbBuffer + done, cbBuffer - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return STATUS_UNSUCCESSFUL;
    }
    // A call may deliver fewer bytes than asked, so the loop continues from there.
    done += static_cast<ULONG>(n);
  }
  return STATUS_SUCCESS;
}

// Wake-ups, diagnostics, clocks, random bytes and socket helpers.
#include <bcrypt.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "rtsp_internal.h"

namespace velkrtsp {

Wakeup::~Wakeup() {
  if (event_) CloseHandle(event_);
}

// The event is auto-reset and starts unsignalled: one wait consumes the signal, and several
// signals sent before a wait count as one. A second call keeps the existing handle.
bool Wakeup::Open() {
  if (!event_) event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event_ != nullptr;
}

void Wakeup::Signal() const {
  if (event_) SetEvent(event_);
}

PollWakeup::~PollWakeup() {
  if (fd_ >= 0) close(fd_);
}

// Clear depends on the non-blocking mode: with nothing pending its read fails at once with EAGAIN
// instead of hanging the caller.
bool PollWakeup::Open() {
  if (fd_ < 0) fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd_ >= 0;
}

void PollWakeup::Signal() const {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  // An eventfd adds each 8-byte value written to its counter and stays readable until that is
  // read. Only an interrupted write is retried.
  while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// One read returns the whole counter and sets it back to zero, so three signals need a single
// Clear.
void PollWakeup::Clear() const {
  if (fd_ < 0) return;
  uint64_t count;
  while (read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

bool WaitFor(const CWorkerThread& worker, const Wakeup& work, DWORD ms) {
  if (!work.handle()) {
    // No event to wait on: a short sleep, so work and a stop are still seen.
    if (worker.Running()) ::Sleep(ms > 1 ? 1 : ms);
    return worker.Running();
  }
  return worker.WaitOn(work.handle(), ms);
}

void Print(const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have, so a 3000-character result is cut to
  // the 2047 bytes that fit before the zero. A formatting error prints nothing.
  if (n > 0) fwrite(line, 1, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1), stdout);
}

void Trace(const char*, ...) {}

const char* ErrorText(int error) {
  // The C library's number for a WinSock one.
  static const struct {
    int wsa, c;
  } kErrors[] = {
      {WSAEINTR, EINTR},
      {WSAEBADF, EBADF},
      {WSAEACCES, EACCES},
      {WSAEFAULT, EFAULT},
      {WSAEINVAL, EINVAL},
      {WSAEMFILE, EMFILE},
      {WSAEWOULDBLOCK, EWOULDBLOCK},
      {WSAEINPROGRESS, EINPROGRESS},
      {WSAEALREADY, EALREADY},
      {WSAENOTSOCK, ENOTSOCK},
      {WSAEDESTADDRREQ, EDESTADDRREQ},
      {WSAEMSGSIZE, EMSGSIZE},
      {WSAEPROTOTYPE, EPROTOTYPE},
      {WSAENOPROTOOPT, ENOPROTOOPT},
      {WSAEPROTONOSUPPORT, EPROTONOSUPPORT},
      {WSAEOPNOTSUPP, EOPNOTSUPP},
      {WSAEAFNOSUPPORT, EAFNOSUPPORT},
      {WSAEADDRINUSE, EADDRINUSE},
      {WSAEADDRNOTAVAIL, EADDRNOTAVAIL},
      {WSAENETDOWN, ENETDOWN},
      {WSAENETUNREACH, ENETUNREACH},
      {WSAENETRESET, ENETRESET},
      {WSAECONNABORTED, ECONNABORTED},
      {WSAECONNRESET, ECONNRESET},
      {WSAENOBUFS, ENOBUFS},
      {WSAEISCONN, EISCONN},
      {WSAENOTCONN, ENOTCONN},
      {WSAESHUTDOWN, ESHUTDOWN},
      {WSAETIMEDOUT, ETIMEDOUT},
      {WSAECONNREFUSED, ECONNREFUSED},
      {WSAEHOSTUNREACH, EHOSTUNREACH},
  };
  for (const auto& e : kErrors)
    if (e.wsa == error) return strerror(e.c);
  // Numbers not in the table lose the WinSock base of 10000; those below it are taken as C library
  // errors already.
  return strerror(error >= WSABASEERR ? error - WSABASEERR : error);
}

int64_t NowSeconds() { return static_cast<int64_t>(time(nullptr)); }

int64_t NowMs1601() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  // FILETIME counts 100 ns steps from 1601 in two 32-bit halves, so 10,000,000 steps become 1000
  // ms.
  const uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<int64_t>(t / 10000);
}

void SleepMs(int ms) { Sleep(static_cast<DWORD>(ms)); }

// Monotonic: differences stay right when the system clock is set, but the value cannot be compared
// with NowMs1601 or NowSeconds.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void RandomBytes(void* out, size_t count) {
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(count),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    memset(out, 0, count);
}

bool SetNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

// Resetting the caller's variable makes a second call a no-op, so a socket number reused meanwhile
// is not closed by mistake.
void CloseSocket(SOCKET* s) {
  if (*s != INVALID_SOCKET) closesocket(*s);
  *s = INVALID_SOCKET;
}

}  // namespace velkrtsp

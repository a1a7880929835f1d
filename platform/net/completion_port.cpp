// Completion ports: a queue of packets per port, filled by the overlapped
// machinery (and PostQueuedCompletionStatus) and taken by the port's
// threads.
#include "net/completion_port.h"

#include <chrono>
#include <memory>

#include "errhandlingapi.h"
#include "handleapi.h"
#include "ioapiset.h"
#include "net/winsock_internal.h"
#include "winerror.h"
#include "winsock2.h"

namespace velk {
namespace winsock {

// Hands packets from producers to threads in first-in, first-out order. post appends under lock_
// and take removes from the front under the same lock, sleeping on ready_ while the queue is
// empty. The exported calls resolve a handle to the shared port object, then tie a socket to it or
// post and take packets, turning failures into last-error codes. A tied socket's completions
// arrive through the same post, with the key given when it was tied.
void CompletionPort::post(DWORD bytes, ULONG_PTR key, LPOVERLAPPED ov, DWORD status) {
  bool wake;
  {
    std::lock_guard<std::mutex> g(lock_);
    packets_.push_back(Packet{bytes, key, ov, status});
    // Read under the lock: a taker counts itself in waiting_ before its wait releases the lock, so
    // a post either sees it counted or queues the packet before the taker checks.
    wake = waiting_ > 0;
  }
  if (wake) ready_.notify_one();
}

bool CompletionPort::take(DWORD ms, DWORD& bytes, ULONG_PTR& key, LPOVERLAPPED& ov, DWORD& status) {
  std::unique_lock<std::mutex> g(lock_);
  if (packets_.empty()) {
    if (ms == 0) return false;
    ++waiting_;
    if (ms == INFINITE) {
      ready_.wait(g, [this] { return !packets_.empty(); });
    } else {
      // The predicate is rechecked on each wake, so a spurious wake, or a packet another thread
      // took first, does not end the wait early.
      ready_.wait_for(g, std::chrono::milliseconds(ms), [this] { return !packets_.empty(); });
    }
    --waiting_;
    if (packets_.empty()) return false;
  }
  const Packet p = packets_.front();
  packets_.pop_front();
  bytes = p.bytes;
  key = p.key;
  ov = p.ov;
  status = p.status;
  return true;
}

}  // namespace winsock
}  // namespace velk

using velk::winsock::CompletionPort;

EXTERN_C HANDLE WINAPI CreateIoCompletionPort(HANDLE FileHandle, HANDLE ExistingCompletionPort,
                                              ULONG_PTR CompletionKey, DWORD) {
  if (FileHandle == INVALID_HANDLE_VALUE) {
    if (ExistingCompletionPort) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    try {
      return velk::kernel_insert(std::make_shared<CompletionPort>());
    } catch (...) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  std::shared_ptr<CompletionPort> port = velk::kernel_get<CompletionPort>(ExistingCompletionPort);
  if (!port) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The handle's value is the descriptor number itself: handle 7 is fd 7.
  const int fd = int(reinterpret_cast<uintptr_t>(FileHandle));
  if (int err = velk::winsock::tie_to_port(fd, port, CompletionKey)) {
    SetLastError(DWORD(err));
    return nullptr;
  }
  return ExistingCompletionPort;
}

EXTERN_C BOOL WINAPI GetQueuedCompletionStatus(HANDLE CompletionPort, LPDWORD lpNumberOfBytesTransferred,
                                               PULONG_PTR lpCompletionKey, LPOVERLAPPED* lpOverlapped,
                                               DWORD dwMilliseconds) {
  if (!lpNumberOfBytesTransferred || !lpCompletionKey || !lpOverlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpOverlapped = nullptr;
  std::shared_ptr<velk::winsock::CompletionPort> port = velk::kernel_get<velk::winsock::CompletionPort>(CompletionPort);
  if (!port) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD status = 0;
  if (!port->take(dwMilliseconds, *lpNumberOfBytesTransferred, *lpCompletionKey, *lpOverlapped, status)) {
    SetLastError(WAIT_TIMEOUT);
    return FALSE;
  }
  // The failed operation's packet is already taken and the outputs are filled, so a non-null
  // *lpOverlapped tells this FALSE from a timeout, which leaves it null.
  if (status != 0) {
    SetLastError(status);
    return FALSE;
  }
  return TRUE;
}

EXTERN_C BOOL WINAPI PostQueuedCompletionStatus(HANDLE CompletionPort, DWORD dwNumberOfBytesTransferred,
                                                ULONG_PTR dwCompletionKey, LPOVERLAPPED lpOverlapped) {
  std::shared_ptr<velk::winsock::CompletionPort> port = velk::kernel_get<velk::winsock::CompletionPort>(CompletionPort);
  if (!port) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  try {
    // Status 0 makes the taker's call return TRUE. Growing the queue can throw, which must not
    // cross the C interface.
    port->post(dwNumberOfBytesTransferred, dwCompletionKey, lpOverlapped, 0);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

// What the WinSock calls share: error numbers from errno, socket
// descriptors, the start-up count, and the overlapped machinery's hooks.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <memory>

#include "winsock2.h"

namespace velk {
namespace winsock {

// The WSA error for an errno value.
int error_from_errno(int err);
// The WSA error of a failed send: EPIPE tells a socket shut for sending here
// (WSAESHUTDOWN) from one the peer dropped (WSAECONNRESET).
int send_error(int fd, int err);
// The error of a call that found nothing to do: WSAEWOULDBLOCK on a
// non-blocking socket, WSAETIMEDOUT on a blocking one (its SO_RCVTIMEO or
// SO_SNDTIMEO ran out).
int would_block_error(int fd);
// Sets the thread's WSA error and returns SOCKET_ERROR.
int fail(int error);
// The descriptor of `s`, or -1 with WSAENOTSOCK set when it cannot be one.
int descriptor(SOCKET s);
// Whether WSAStartup is in force.
bool started();

// The length to hand the system for an address of `len` bytes at `a`:
// Windows takes lengths longer than the family's record (a
// SOCKADDR_STORAGE's size for an IPv4 address), so those are cut to the
// record. 0, or WSAEFAULT when `len` is below the record (or negative).
int address_length(const sockaddr* a, int len, socklen_t& out);

// Sends one datagram from `iov` to `to` (`to_len` bytes; null for a
// connected socket): false when the socket would block, else true with the
// WSA error in `status` (0 when sent, the bytes in `done`). Never raises
// SIGPIPE.
bool send_datagram(int fd, const iovec* iov, size_t count, const sockaddr* to, socklen_t to_len, int flags,
                   size_t& done, DWORD& status);

// Sends from `iov` (from buffer `first` on, which it advances, adding to
// `done`) until every byte is written or the socket would block (false) or
// fails (true with the WSA error in `status`; 0 when all is written).
// Never raises SIGPIPE.
bool send_some(int fd, iovec* iov, size_t count, size_t& first, size_t& done, int flags, DWORD& status);

// The descriptor table (socket_table.cpp): what is known of each socket
// WinSock made or accepted, so its calls need no system call to learn it.
// A descriptor without a record (0 bits: a socket made by the system's
// socket(), or no socket) is asked the system as before.
constexpr uint32_t kOwned = 1;        // made or accepted here, open until closesocket
constexpr uint32_t kStream = 2;       // SOCK_STREAM
constexpr uint32_t kNonBlocking = 4;  // O_NONBLOCK, as ioctlsocket(FIONBIO) last set it
constexpr uint32_t kIPv4 = 8;         // AF_INET
constexpr uint32_t kIPv6 = 16;        // AF_INET6
constexpr uint32_t kSelect = 32;      // reports network events (WSAEventSelect)
uint32_t socket_bits(int fd);
void record_socket(int fd, uint32_t bits);
void set_socket_bit(int fd, uint32_t bit, bool on);
// The overlapped record attached to a recorded socket, if any.
struct SocketState;
std::shared_ptr<SocketState> recorded_state(int fd);
// Attaches `state` to the recorded socket on `fd`; false when it is not
// recorded or already has one.
bool attach_state(int fd, const std::shared_ptr<SocketState>& state);
// Forgets the socket on `fd`, handing back its overlapped record.
std::shared_ptr<SocketState> drop_socket(int fd);

// Overlapped operations (overlapped.cpp).
// Aborts the pending operations of the socket on `fd` and forgets it; called
// by closesocket before the descriptor is closed.
void forget_socket(int fd);
// Ties the socket on `fd` to a completion port: 0 or a Win32 error.
class CompletionPort;
int tie_to_port(int fd, const std::shared_ptr<CompletionPort>& port, ULONG_PTR key);
// After a recv or accept on a socket with network events: records and
// signals the readiness that still holds.
void rearm_select(int fd);
// Aborts every pending operation of every socket (the last WSACleanup).
void abort_all();
// Stops the I/O thread and waits for it; `at_exit` keeps it from starting
// again.
void stop_io_thread(bool at_exit);

}  // namespace winsock
}  // namespace velk

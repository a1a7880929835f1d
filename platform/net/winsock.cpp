// WinSock start-up, sockets and their blocking calls, and the event calls,
// over the POSIX sockets. Errors go to the thread's last error, as
// WSAGetLastError reads it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "net/winsock_internal.h"

namespace velk {
namespace winsock {

namespace {

std::mutex& start_lock() {
  static std::mutex* m = new std::mutex;  // lives until exit: WSACleanup may run from atexit code
  return *m;
}
int g_starts = 0;  // under start_lock()
// True while g_starts is above 0, so that started() can answer without the lock. It is written
// only under start_lock(), which keeps the two in step.
std::atomic<bool> g_started{false};

constexpr socklen_t kV4Length = sizeof(sockaddr_in);
constexpr socklen_t kV6Length = sizeof(sockaddr_in6);

// Reads errno, so it has to run straight after the failed call, before another library call can
// overwrite the value.
int fail_errno() { return fail(error_from_errno(errno)); }

// A socket WinSock made is one until closesocket; another descriptor is
// asked the system.
bool is_socket(int fd) {
  // Only an owned descriptor is answered from the table. The rest go through fstat, where a closed
  // descriptor and an open file or pipe both end in WSAENOTSOCK.
  if (socket_bits(fd) & kOwned) return true;
  struct stat sb;
  if (fstat(fd, &sb) != 0 || !S_ISSOCK(sb.st_mode)) {
    fail(WSAENOTSOCK);
    return false;
  }
  return true;
}

uint32_t family_bits(int af) { return af == AF_INET ? kIPv4 : af == AF_INET6 ? kIPv6 : 0; }

// The size of an address of the socket's family (0 when it is neither
// IPv4 nor IPv6).
socklen_t own_address_length(int fd) {
  // The recorded family is used first, and an owned socket without a family bit gives 0 with no
  // system call. A result of 0 makes the size checks in accept and recvfrom let any room through.
  const uint32_t bits = socket_bits(fd);
  if (bits & kIPv4) return kV4Length;
  if (bits & kIPv6) return kV6Length;
  if (bits & kOwned) return 0;
  sockaddr_storage own{};
  socklen_t own_len = sizeof(own);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_len) != 0) return 0;
  return own.ss_family == AF_INET ? kV4Length : own.ss_family == AF_INET6 ? kV6Length : 0;
}

SOCKET make_socket(int af, int type, int protocol, const void* info, DWORD flags) {
  if (!started()) {
    fail(WSANOTINITIALISED);
    return INVALID_SOCKET;
  }
  // The two flags let through change nothing below: the descriptor is close-on-exec whether or not
  // WSA_FLAG_NO_HANDLE_INHERIT is given. A caller's protocol record is refused, not read.
  if (info || (flags & ~DWORD(WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT))) {
    fail(WSAEINVAL);
    return INVALID_SOCKET;
  }
  int fd = ::socket(af, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    fail_errno();
    return INVALID_SOCKET;
  }
  if (af == AF_INET6) {
    // IPv6 only, as Windows makes them: an IPv4 socket may hold the same
    // port beside it.
    int one = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
  }
  // The low four bits of `type` hold the kind of socket and higher bits hold flags, so the mask is
  // needed: SOCK_STREAM | SOCK_NONBLOCK is recorded as both kStream and kNonBlocking.
  record_socket(fd, family_bits(af) | ((type & 0xf) == SOCK_STREAM ? kStream : 0) |
                        ((type & SOCK_NONBLOCK) ? kNonBlocking : 0));
  return SOCKET(fd);
}

bool is_stream(int fd) {
  // Any record settles the question. Without one the system is asked, and a failed query counts as
  // "not a stream": bind then leaves SO_REUSEADDR alone and sendto takes its datagram path.
  if (const uint32_t bits = socket_bits(fd)) return (bits & kStream) != 0;
  int type = 0;
  socklen_t len = sizeof(type);
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

// Options Windows takes as a BOOL or DWORD and Linux as an int that must be
// whole; Windows code often hands them a single byte.
bool is_int_option(int level, int optname) {
  // Option numbers are unique only within a level, so the level is matched first. An option not
  // listed, such as SO_LINGER with its structure, is not widened by setsockopt.
  switch (level) {
    case SOL_SOCKET:
      return optname == SO_REUSEADDR || optname == SO_KEEPALIVE || optname == SO_BROADCAST ||
             optname == SO_SNDBUF || optname == SO_RCVBUF || optname == SO_DONTROUTE || optname == SO_OOBINLINE;
    case IPPROTO_TCP: return optname == TCP_NODELAY;
    case IPPROTO_IP: return optname == IP_TTL || optname == IP_TOS;
    case IPPROTO_IPV6:
      return optname == IPV6_V6ONLY || optname == IPV6_MULTICAST_HOPS || optname == IPV6_MULTICAST_IF ||
             optname == IPV6_MULTICAST_LOOP || optname == IPV6_UNICAST_HOPS;
    default: return false;
  }
}

}  // namespace

// Writes `out` only when it returns 0; after WSAEFAULT the caller's earlier value is still there.
int address_length(const sockaddr* a, int len, socklen_t& out) {
  if (!a || len < 0) return WSAEFAULT;
  socklen_t record = sizeof(sockaddr_storage);
  if (len >= int(sizeof(sa_family_t))) {
    if (a->sa_family == AF_INET) record = kV4Length;
    else if (a->sa_family == AF_INET6) record = kV6Length;
  }
  if ((a->sa_family == AF_INET || a->sa_family == AF_INET6) && len < int(record)) return WSAEFAULT;
  // A 128-byte SOCKADDR_STORAGE holding an IPv4 address gives 16, and 16 stays 16. For any other
  // family the limit is the size of sockaddr_storage, and a shorter length goes through as given.
  out = socklen_t(len) > record ? record : socklen_t(len);
  return 0;
}

// Several errno values share one WSA code, so the mapping cannot be reversed. 0 stays 0, which
// getsockopt needs to report "no error" for SO_ERROR, and a value without a case becomes
// WSASYSCALLFAILURE.
int error_from_errno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    // Both names have one value on Linux, so a second label would not compile. A caller that must
    // tell a timeout from a non-blocking socket has to use would_block_error instead.
    case EAGAIN: return WSAEWOULDBLOCK;  // EWOULDBLOCK too
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSASYSCALLFAILURE;
  }
}

int send_error(int fd, int err) {
  // Only EPIPE is ambiguous; every other value has a fixed translation and needs no look at the
  // connection.
  if (err != EPIPE) return error_from_errno(err);
  tcp_info info{};
  socklen_t len = sizeof(info);
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return WSAESHUTDOWN;
  // A connection enters the listed states after this side has sent its FIN, so there EPIPE comes
  // from a local shutdown. Any other state, such as TCP_CLOSE after a reset, gives WSAECONNRESET.
  switch (info.tcpi_state) {
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSING:
    case TCP_LAST_ACK:
    case TCP_TIME_WAIT: return WSAESHUTDOWN;
    default: return WSAECONNRESET;
  }
}

int would_block_error(int fd) {
  if (const uint32_t bits = socket_bits(fd)) return (bits & kNonBlocking) ? WSAEWOULDBLOCK : WSAETIMEDOUT;
  const int fl = ::fcntl(fd, F_GETFL);
  // Only a successful fcntl that shows blocking mode gives WSAETIMEDOUT; if the flags cannot be
  // read, the answer is WSAEWOULDBLOCK.
  return fl >= 0 && !(fl & O_NONBLOCK) ? WSAETIMEDOUT : WSAEWOULDBLOCK;
}

int fail(int error) {
  WSASetLastError(error);
  return SOCKET_ERROR;
}

int descriptor(SOCKET s) {
  // Compared before narrowing: INVALID_SOCKET has all bits set and is refused here, whereas a bare
  // int(s) could turn a large handle into the number of some unrelated open descriptor.
  if (s > SOCKET(INT_MAX)) {
    fail(WSAENOTSOCK);
    return -1;
  }
  return int(s);
}

bool started() { return g_started.load(std::memory_order_acquire); }

// ---- the Windows forms of the POSIX calls ----

SOCKET accept(SOCKET s, struct sockaddr* addr, int* addrlen) {
  int fd = descriptor(s);
  if (fd < 0) return INVALID_SOCKET;
  if ((addr && !addrlen) || (addrlen && *addrlen < 0)) {
    fail(WSAEFAULT);
    return INVALID_SOCKET;
  }
  socklen_t room = addr ? socklen_t(*addrlen) : 0;
  // Refused before a connection is taken, as a too small record would
  // lose its address.
  if (addr && room < own_address_length(fd)) {
    fail(WSAEFAULT);
    return INVALID_SOCKET;
  }
  const uint32_t bits = socket_bits(fd);
  // For a recorded listener the mode comes from its kNonBlocking bit, so that bit must follow each
  // mode change, as ioctlsocket sees to. Only an unrecorded one costs an fcntl.
  int fl = bits ? ((bits & kNonBlocking) ? O_NONBLOCK : 0) : ::fcntl(fd, F_GETFL);
  if (fl < 0) {
    fail_errno();
    return INVALID_SOCKET;
  }
  // The accepted socket takes the listener's blocking mode, as on Windows.
  const bool nonblocking = (fl & O_NONBLOCK) != 0;
  const int flags = SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0);
  for (;;) {
    // Set afresh on each pass, because accept4 takes it as the room available and may overwrite it
    // with the address size.
    socklen_t len = room;
    int c = ::accept4(fd, addr, addr ? &len : nullptr, flags);
    if (c >= 0) {
      // The system reports the full address size even when it had to cut the copy, so the length
      // handed back is capped at the caller's room.
      if (addr) *addrlen = int(std::min(len, room));
      // The family is copied from the listener's record, sparing a getsockname. Recording also
      // replaces whatever the table still held for this descriptor number, which the system may
      // have reused.
      record_socket(c, kStream | (bits & (kIPv4 | kIPv6)) | (nonblocking ? kNonBlocking : 0));
      // Further connections may still be queued, and their readiness has to be signalled again now
      // that this one has been taken.
      if (bits & kSelect) rearm_select(fd);
      return SOCKET(c);
    }
    if (errno == EINTR) continue;
    fail_errno();
    return INVALID_SOCKET;
  }
}

int bind(SOCKET s, const struct sockaddr* name, int namelen) {
  int fd = descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!name || namelen < 0) return fail(WSAEFAULT);
  socklen_t name_len = socklen_t(namelen);
  // name_len becomes the cut length only on success; otherwise the length goes through as the
  // caller gave it and ::bind chooses the error.
  if (address_length(name, namelen, name_len) != 0) name_len = socklen_t(namelen);  // the system's own error
  // Windows lets a stream socket take a port whose earlier connections
  // still linger in TIME_WAIT (a server restarted right after it closed its
  // clients); Linux does so only with SO_REUSEADDR, which still refuses a
  // port that another socket listens on.
  if (is_stream(fd)) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  }
  return ::bind(fd, name, name_len) == 0 ? 0 : fail_errno();
}

int connect(SOCKET s, const struct sockaddr* name, int namelen) {
  int fd = descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!name || namelen < 0) return fail(WSAEFAULT);
  socklen_t name_len = socklen_t(namelen);
  if (address_length(name, namelen, name_len) != 0) name_len = socklen_t(namelen);  // the system's own error
  if (::connect(fd, name, name_len) == 0) return 0;
  // A non-blocking connect under way reads as "would block" on Windows.
  return fail(errno == EINPROGRESS ? WSAEWOULDBLOCK : error_from_errno(errno));
}

int listen(SOCKET s, int backlog) {
  int fd = descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  return ::listen(fd, backlog) == 0 ? 0 : fail_errno();
}

int recv(SOCKET s, char* buf, int len, int flags) {
  int fd = descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (len < 0) return fail(WSAEINVAL);
  if (len > 0 && !buf) return fail(WSAEFAULT);
  for (;;) {
    ssize_t n = ::recv(fd, static_cast<void*>(buf), size_t(len), flags);
    if (n >= 0) {
      // Runs after a result of 0 too, so a socket with network events is looked at again at end of
      // stream as well as when unread data remains.
      if (socket_bits(fd) & kSelect) rearm_select(fd);
      return int(n);
    }
    // Has to come before the general mapping: error_from_errno turns EAGAIN into WSAEWOULDBLOCK in
    // every case, while a blocking socket whose SO_RCVTIMEO ran out must give WSAETIMEDOUT.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(would_block_error(fd));
    if (errno != EINTR) return fail_errno();
  }
}

int send(SOCKET s, const char* buf, int len, int flags) {
  int fd = descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (len < 0) return fail(WSAEINVAL);
  if (len > 0 && !buf) return fail(WSAEFAULT);
  iovec v{const_cast<char*>(buf), size_t(len)};
  size_t first = 0, done = 0;
  DWORD status = 0;
  // A blocking socket sends everything; a non-blocking one what fits.
  const bool over = send_some(fd, &v, 1, first, done, flags, status);
  // Progress wins over an error: if 300 of 1000 bytes went out before the socket would block or
  // failed, the result is 300 and no error is set. A send of 0 bytes that succeeds has `done` and
  // `status` both 0 and returns 0.
  if (done == 0 && (status != 0 || !over)) return fail(over ? int(status) : would_block_error(fd));
  return int(done);
}

int sendto(SOCKET s, const char* buf, int len, int flags, const struct sockaddr* to, int tolen) {
  int fd = descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (len < 0) return fail(WSAEINVAL);
  if (len > 0 && !buf) return fail(WSAEFAULT);
  // A stream socket goes by its connection, as on Windows.
  if (!to || is_stream(fd)) return send(s, buf, len, flags);
  socklen_t to_len = 0;
  // A short address is refused here with WSAEFAULT, whereas bind and connect pass it on for the
  // system to judge.
  if (int err = address_length(to, tolen, to_len)) return fail(err);
  iovec v{const_cast<char*>(buf), size_t(len)};
  size_t done = 0;
  DWORD status = 0;
  // False means only that the socket would block; any other failure comes back as true with its
  // WSA code in `status`, which is why both are checked.
  if (!send_datagram(fd, &v, 1, to, to_len, flags, done, status)) return fail(would_block_error(fd));
  return status ? fail(int(status)) : int(done);
}

int recvfrom(SOCKET s, char* buf, int len, int flags, struct sockaddr* from, int* fromlen) {
  int fd = descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (len < 0) return fail(WSAEINVAL);
  if (len > 0 && !buf) return fail(WSAEFAULT);
  if (from && (!fromlen || *fromlen < 0)) return fail(WSAEFAULT);
  socklen_t room = from ? socklen_t(*fromlen) : 0;
  // Refused before a datagram is taken, as a too small record would lose
  // its sender.
  if (from && room < own_address_length(fd)) return fail(WSAEFAULT);
  for (;;) {
    // The sender is received into a full-size local record and then cut to the caller's room, so
    // the system never writes to `from` directly. The message header is rebuilt on each pass
    // because recvmsg changes it.
    sockaddr_storage source{};
    iovec v{buf, size_t(len)};
    msghdr m{};
    m.msg_name = &source;
    m.msg_namelen = sizeof(source);
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    ssize_t n = ::recvmsg(fd, &m, flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(would_block_error(fd));
      return fail_errno();
    }
    // A connected stream may give no sender address; `from` and `*fromlen` then keep what the
    // caller put there.
    if (from && m.msg_namelen > 0) {
      const socklen_t got = std::min(m.msg_namelen, room);
      std::memcpy(from, &source, got);
      *fromlen = int(got);
    }
    // A datagram longer than the buffer: its first part is there, the rest
    // is lost.
    if (m.msg_flags & MSG_TRUNC) return fail(WSAEMSGSIZE);
    return int(n);
  }
}

int shutdown(SOCKET s, int how) {
  int fd = descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  // The three accepted values go to the system unchanged, as SD_RECEIVE, SD_SEND and SD_BOTH have
  // the same numbers (0, 1, 2) as SHUT_RD, SHUT_WR and SHUT_RDWR.
  if (how != SD_RECEIVE && how != SD_SEND && how != SD_BOTH) return fail(WSAEINVAL);
  return ::shutdown(fd, how) == 0 ? 0 : fail_errno();
}

namespace {

using NameCall = int (*)(int, sockaddr*, socklen_t*);

// Shared body of getsockname and getpeername, which differ only in the system function passed as
// `call`.
int name_of(SOCKET s, struct sockaddr* name, int* namelen, NameCall call) {
  int fd = descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!name || !namelen || *namelen < 0) return fail(WSAEFAULT);
  socklen_t len = socklen_t(*namelen);
  if (call(fd, name, &len) != 0) return fail_errno();
  // With room for 8 bytes, an IPv4 name sets `len` to 16 and the call fails. `*namelen` stays 8,
  // though the first 8 bytes of `name` have been written.
  if (len > socklen_t(*namelen)) return fail(WSAEFAULT);  // the system cut it short
  *namelen = int(len);
  return 0;
}

bool is_timeout(int level, int optname) { return level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO); }

}  // namespace

int getsockname(SOCKET s, struct sockaddr* name, int* namelen) {
  // The `::` is needed, as the plain name would find this namespace's own function. The lambda
  // captures nothing, which lets it convert to a NameCall pointer.
  return name_of(s, name, namelen, [](int fd, sockaddr* a, socklen_t* l) { return ::getsockname(fd, a, l); });
}

int getpeername(SOCKET s, struct sockaddr* name, int* namelen) {
  return name_of(s, name, namelen, [](int fd, sockaddr* a, socklen_t* l) { return ::getpeername(fd, a, l); });
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
  int fd = descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (!optval || !optlen || *optlen < 0) return fail(WSAEFAULT);
  if (level == SOL_SOCKET && optname == SO_ERROR) {
    if (*optlen < int(sizeof(int))) return fail(WSAEFAULT);
    int err = 0;
    socklen_t len = sizeof(err);
    // Reading SO_ERROR also clears it in the system, so a second call reports 0 unless a new error
    // has arisen.
    if (::getsockopt(fd, level, optname, &err, &len) != 0) return fail_errno();
    // The stored value is an errno number and means nothing to Windows code until translated:
    // ECONNREFUSED has to arrive as WSAECONNREFUSED.
    const int wsa = error_from_errno(err);
    std::memcpy(optval, &wsa, sizeof(wsa));
    *optlen = int(sizeof(wsa));
    return 0;
  }
  if (is_timeout(level, optname)) {
    // Milliseconds in a DWORD.
    if (*optlen < int(sizeof(DWORD))) return fail(WSAEFAULT);
    timeval tv{};
    socklen_t len = sizeof(tv);
    if (::getsockopt(fd, level, optname, &tv, &len) != 0) return fail_errno();
    // 1 second and 500000 microseconds give 1500; a fraction below a millisecond is dropped. The
    // sum is made in 64 bits so that the next line can cap it at the DWORD maximum instead of
    // letting it wrap.
    const unsigned long long ms = (unsigned long long)tv.tv_sec * 1000u + (unsigned long long)tv.tv_usec / 1000u;
    const DWORD value = ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : DWORD(ms);
    std::memcpy(optval, &value, sizeof(value));
    *optlen = int(sizeof(value));
    return 0;
  }
  socklen_t len = socklen_t(*optlen);
  // Every other option is passed through in the system's own form, with no change to its value or
  // its length.
  if (::getsockopt(fd, level, optname, static_cast<void*>(optval), &len) != 0) return fail_errno();
  *optlen = int(len);
  return 0;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  int fd = descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  if (optlen < 0 || (optlen > 0 && !optval)) return fail(WSAEFAULT);
  if (is_timeout(level, optname)) {
    if (optlen < int(sizeof(DWORD))) return fail(WSAEFAULT);
    DWORD ms;
    // Copied bytewise because `optval` is a char pointer and need not be aligned for a DWORD.
    std::memcpy(&ms, optval, sizeof(ms));
    timeval tv{};
    // 1500 ms becomes 1 second and 500000 microseconds, keeping tv_usec below a million as the
    // system requires. 0 becomes a zero timeval, which means no timeout on Linux as it does on
    // Windows.
    tv.tv_sec = time_t(ms / 1000);
    tv.tv_usec = suseconds_t((ms % 1000) * 1000);
    return ::setsockopt(fd, level, optname, &tv, sizeof(tv)) == 0 ? 0 : fail_errno();
  }
  if (optlen > 0 && optlen < int(sizeof(int)) && is_int_option(level, optname)) {
    // A BOOL or value in fewer bytes than Linux's int.
    uint32_t value = 0;
    // The bytes land at the low end on a little-endian machine and the rest stay zero: a single
    // byte 1 becomes the int 1. Starting from zero matters, as leftover bytes would change the
    // value.
    std::memcpy(&value, optval, size_t(optlen));
    const int whole = int(value);
    return ::setsockopt(fd, level, optname, &whole, sizeof(whole)) == 0 ? 0 : fail_errno();
  }
  if (level == IPPROTO_IP && optname == IP_MULTICAST_IF && optlen == int(sizeof(in_addr))) {
    // Windows also takes an interface index written as 0.0.0.index.
    in_addr a;
    std::memcpy(&a, optval, sizeof(a));
    const uint32_t host = ntohl(a.s_addr);
    if (host != 0 && host < 0x01000000u) {
      ip_mreqn r{};
      r.imr_ifindex = int(host);
      return ::setsockopt(fd, level, optname, &r, sizeof(r)) == 0 ? 0 : fail_errno();
    }
  }
  return ::setsockopt(fd, level, optname, static_cast<const void*>(optval), socklen_t(optlen)) == 0 ? 0
                                                                                                   : fail_errno();
}

}  // namespace winsock
}  // namespace velk

using velk::winsock::descriptor;
using velk::winsock::fail;

// ---- start-up ----

EXTERN_C int WINAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
  // The major version is in the low byte and the minor in the high one, so 0x0101 is 1.1.
  const int major = LOBYTE(wVersionRequested), minor = HIBYTE(wVersionRequested);
  // Errors here are returned directly and not through fail(), as Windows does for this call.
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  if (!lpWSAData) return WSAEFAULT;
  std::memset(lpWSAData, 0, sizeof(*lpWSAData));
  // A request for 1.1 or 2.0 is answered with the same version, while 2.2 and anything higher,
  // such as 3.0, gets 2.2.
  lpWSAData->wVersion = (major > 2 || (major == 2 && minor >= 2)) ? MAKEWORD(2, 2) : wVersionRequested;
  lpWSAData->wHighVersion = MAKEWORD(2, 2);
  std::snprintf(lpWSAData->szDescription, sizeof(lpWSAData->szDescription), "WinSock 2.2");
  std::snprintf(lpWSAData->szSystemStatus, sizeof(lpWSAData->szSystemStatus), "Running");
  std::lock_guard<std::mutex> g(velk::winsock::start_lock());
  // Each successful start is counted and needs its own WSACleanup. The refusals above return
  // before this point and leave the count alone.
  ++velk::winsock::g_starts;
  velk::winsock::g_started.store(true, std::memory_order_release);
  return 0;
}

EXTERN_C int WINAPI WSACleanup(void) {
  std::lock_guard<std::mutex> g(velk::winsock::start_lock());
  if (velk::winsock::g_starts == 0) return fail(WSANOTINITIALISED);
  // Only the call that matches the last outstanding start tears anything down; earlier ones just
  // lower the count.
  if (--velk::winsock::g_starts == 0) {
    // Cleared before the abort, so that make_socket already refuses new sockets while the pending
    // operations are being ended. The lock stays held to the end, and a WSAStartup on another
    // thread waits until the I/O thread has stopped.
    velk::winsock::g_started.store(false, std::memory_order_release);
    velk::winsock::abort_all();
    // False leaves the thread able to start again after a later WSAStartup.
    velk::winsock::stop_io_thread(false);
  }
  return 0;
}

// ---- sockets ----

EXTERN_C SOCKET WINAPI WSASocketW(int af, int type, int protocol, LPWSAPROTOCOL_INFOW lpProtocolInfo, GROUP /*g*/,
                                  DWORD dwFlags) {
  // The wide and narrow forms can share make_socket because the protocol record, the one argument
  // whose type differs, is only tested for null.
  return velk::winsock::make_socket(af, type, protocol, lpProtocolInfo, dwFlags);
}

EXTERN_C SOCKET WINAPI WSASocketA(int af, int type, int protocol, LPWSAPROTOCOL_INFOA lpProtocolInfo, GROUP /*g*/,
                                  DWORD dwFlags) {
  return velk::winsock::make_socket(af, type, protocol, lpProtocolInfo, dwFlags);
}

EXTERN_C int WINAPI closesocket(SOCKET s) {
  int fd = descriptor(s);
  if (fd < 0) return SOCKET_ERROR;
  // The socket's own question, asked anyway, tells a descriptor that is no
  // socket (ENOTSOCK, or EBADF when none is open).
  int listening = 0;
  socklen_t len = sizeof(listening);
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0) {
    // The descriptor is no longer a socket, so a record left from an earlier one is stale;
    // dropping it stops later calls from trusting its bits.
    if (errno == ENOTSOCK || errno == EBADF) velk::winsock::drop_socket(fd);
    return fail(velk::winsock::error_from_errno(errno));
  }
  velk::winsock::forget_socket(fd);
  // Must come before the close: once the number is free, another thread may get it for a new
  // socket, and dropping the record then would erase the new one.
  velk::winsock::drop_socket(fd);
  // A thread blocked in accept or recv on it wakes: close alone leaves it
  // sleeping. Shutting the reading side sends nothing to the peer.
  if (listening)
    ::shutdown(fd, SHUT_RDWR);
  else
    ::shutdown(fd, SHUT_RD);
  ::close(fd);
  return 0;
}

EXTERN_C int WINAPI ioctlsocket(SOCKET s, long cmd, u_long* argp) {
  int fd = descriptor(s);
  // FIONBIO and FIONREAD work on pipes and files too: refused as on Windows.
  if (fd < 0 || !velk::winsock::is_socket(fd)) return SOCKET_ERROR;
  if (!argp) return fail(WSAEFAULT);
  if (cmd == long(FIONBIO)) {
    // Read, change and write back, so that only O_NONBLOCK is altered and the other status flags
    // survive.
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0) return fail(velk::winsock::error_from_errno(errno));
    fl = *argp ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, fl) != 0) return fail(velk::winsock::error_from_errno(errno));
    // Done only after the system accepted the mode, so the bit never claims a change that failed.
    // For a descriptor without an owned record this does nothing.
    velk::winsock::set_socket_bit(fd, velk::winsock::kNonBlocking, *argp != 0);
    return 0;
  }
  if (cmd == long(FIONREAD)) {
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0) return fail(velk::winsock::error_from_errno(errno));
    *argp = u_long(n < 0 ? 0 : n);
    return 0;
  }
  return fail(WSAEINVAL);
}

// ---- events ----

EXTERN_C WSAEVENT WINAPI WSACreateEvent(void) {
  // TRUE and FALSE ask for a manual-reset event that starts unsignalled: it stays set until
  // WSAResetEvent, whatever number of waits it satisfies.
  HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return h ? h : WSA_INVALID_EVENT;
}

EXTERN_C BOOL WINAPI WSACloseEvent(WSAEVENT hEvent) { return CloseHandle(hEvent); }

EXTERN_C BOOL WINAPI WSASetEvent(WSAEVENT hEvent) { return SetEvent(hEvent); }

EXTERN_C BOOL WINAPI WSAResetEvent(WSAEVENT hEvent) { return ResetEvent(hEvent); }

EXTERN_C DWORD WINAPI WSAWaitForMultipleEvents(DWORD cEvents, const WSAEVENT* lphEvents, BOOL fWaitAll,
                                               DWORD dwTimeout, BOOL fAlertable) {
  // The arguments are checked first so that a bad count or a null array sets the WSA error;
  // otherwise the wait's result is returned unchanged.
  if (cEvents == 0 || cEvents > WSA_MAXIMUM_WAIT_EVENTS || !lphEvents) {
    WSASetLastError(WSA_INVALID_PARAMETER);
    return WSA_WAIT_FAILED;
  }
  return WaitForMultipleObjectsEx(cEvents, lphEvents, fWaitAll, dwTimeout, fAlertable);
}

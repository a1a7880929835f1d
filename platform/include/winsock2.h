// WinSock 2 over the POSIX sockets. A SOCKET is the socket's descriptor; the
// address records are the system's own (sockaddr, sockaddr_in, sockaddr_in6)
// with the Windows names beside them, and so are the option and flag values
// (SOL_SOCKET, SO_*, TCP_NODELAY, MSG_*, FIONBIO), since the calls below hand
// them straight to the system.
//
// The calls with a POSIX twin of the same name (accept, bind, connect,
// listen, recv, recvfrom, send, sendto, shutdown, getsockname, getpeername,
// getsockopt, setsockopt) take their Windows form in C++ when the first argument is a
// SOCKET: they set the thread's WSA error (WSAGetLastError), never raise
// SIGPIPE and make close-on-exec sockets. A call with an int descriptor is
// the system's own. socket() is always the system's (its error in errno, not
// close-on-exec); WSASocketW is the WinSock form, whose IPv6 sockets are
// IPv6-only (IPV6_V6ONLY 1) as on Windows, so an IPv4 and an IPv6 listener
// can share a port. From C every twin is the system's.
//
// Address lengths longer than the family's record (a SOCKADDR_STORAGE's
// size for an IPv4 address) are taken, as Windows takes them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "windows.h"

typedef struct sockaddr SOCKADDR;
typedef struct sockaddr* PSOCKADDR;
typedef struct sockaddr* LPSOCKADDR;
typedef struct sockaddr_in SOCKADDR_IN;
typedef struct sockaddr_in6 SOCKADDR_IN6;
typedef struct sockaddr_storage SOCKADDR_STORAGE;

// The C library's own type, spelt out for strict C as well.
typedef unsigned long u_long;

typedef UINT_PTR SOCKET;
#define INVALID_SOCKET ((SOCKET)(~0))
#ifndef SOCKET_ERROR
#define SOCKET_ERROR (-1)
#endif

typedef unsigned int GROUP;

// Error numbers (WSAGetLastError).
#define WSA_INVALID_HANDLE 6L
#define WSA_NOT_ENOUGH_MEMORY 8L
#define WSA_INVALID_PARAMETER 87L
#define WSA_OPERATION_ABORTED 995L
#define WSA_IO_INCOMPLETE 996L
#define WSA_IO_PENDING 997L
#define WSABASEERR 10000L
#define WSAEINTR 10004L
#define WSAEBADF 10009L
#define WSAEACCES 10013L
#define WSAEFAULT 10014L
#define WSAEINVAL 10022L
#define WSAEMFILE 10024L
#define WSAEWOULDBLOCK 10035L
#define WSAEINPROGRESS 10036L
#define WSAEALREADY 10037L
#define WSAENOTSOCK 10038L
#define WSAEDESTADDRREQ 10039L
#define WSAEMSGSIZE 10040L
#define WSAEPROTOTYPE 10041L
#define WSAENOPROTOOPT 10042L
#define WSAEPROTONOSUPPORT 10043L
#define WSAESOCKTNOSUPPORT 10044L
#define WSAEOPNOTSUPP 10045L
#define WSAEPFNOSUPPORT 10046L
#define WSAEAFNOSUPPORT 10047L
#define WSAEADDRINUSE 10048L
#define WSAEADDRNOTAVAIL 10049L
#define WSAENETDOWN 10050L
#define WSAENETUNREACH 10051L
#define WSAENETRESET 10052L
#define WSAECONNABORTED 10053L
#define WSAECONNRESET 10054L
#define WSAENOBUFS 10055L
#define WSAEISCONN 10056L
#define WSAENOTCONN 10057L
#define WSAESHUTDOWN 10058L
#define WSAETOOMANYREFS 10059L
#define WSAETIMEDOUT 10060L
#define WSAECONNREFUSED 10061L
#define WSAELOOP 10062L
#define WSAENAMETOOLONG 10063L
#define WSAEHOSTDOWN 10064L
#define WSAEHOSTUNREACH 10065L
#define WSAENOTEMPTY 10066L
#define WSAEPROCLIM 10067L
#define WSASYSNOTREADY 10091L
#define WSAVERNOTSUPPORTED 10092L
#define WSANOTINITIALISED 10093L
#define WSAEDISCON 10101L
#define WSASYSCALLFAILURE 10107L
#define WSATYPE_NOT_FOUND 10109L
#define WSAHOST_NOT_FOUND 11001L
#define WSATRY_AGAIN 11002L
#define WSANO_RECOVERY 11003L
#define WSANO_DATA 11004L

// shutdown's directions (the system's SHUT_RD, SHUT_WR, SHUT_RDWR).
#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2

// Start-up record. Only the versions mean anything here.
#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
typedef struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;

// One buffer of a scatter/gather transfer.
typedef struct _WSABUF {
  ULONG len;
  CHAR* buf;
} WSABUF, *LPWSABUF;

// The overlapped record of an operation in flight. While it is pending,
// Internal holds 0x103 (so HasOverlappedIoCompleted works); once it is done,
// Internal holds its WSA error (0 on success) and InternalHigh the bytes
// moved. hEvent, when set, is reset as the operation starts and set when it
// completes.
typedef OVERLAPPED WSAOVERLAPPED;
typedef OVERLAPPED* LPWSAOVERLAPPED;

// Events are the platform's manual-reset events.
typedef HANDLE WSAEVENT;
typedef HANDLE* LPWSAEVENT;
#define WSA_INVALID_EVENT ((WSAEVENT)NULL)
#define WSA_MAXIMUM_WAIT_EVENTS MAXIMUM_WAIT_OBJECTS
#define WSA_WAIT_EVENT_0 WAIT_OBJECT_0
#define WSA_WAIT_IO_COMPLETION WAIT_IO_COMPLETION
#define WSA_WAIT_TIMEOUT WAIT_TIMEOUT
#define WSA_WAIT_FAILED WAIT_FAILED
#define WSA_INFINITE INFINITE

#define WSA_FLAG_OVERLAPPED 0x01
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80

// The protocol records are never looked at; only null is passed.
typedef void* LPWSAPROTOCOL_INFOA;
typedef void* LPWSAPROTOCOL_INFOW;

// Completion routines are not run: only null is accepted.
typedef void(CALLBACK* LPWSAOVERLAPPED_COMPLETION_ROUTINE)(DWORD dwError, DWORD cbTransferred,
                                                           LPWSAOVERLAPPED lpOverlapped, DWORD dwFlags);

// A place and its length, as the adapter list hands out addresses.
typedef struct _SOCKET_ADDRESS {
  LPSOCKADDR lpSockaddr;
  INT iSockaddrLength;
} SOCKET_ADDRESS, *PSOCKET_ADDRESS, *LPSOCKET_ADDRESS;

// Counted start-up: 0 on success, else the error (WSAVERNOTSUPPORTED for a
// version below 1.1, WSAEFAULT for a null record). Any version from 1.1 up
// is taken; wVersion gets the lower of it and 2.2.
EXTERN_C int WINAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
// Undoes one WSAStartup. The last one aborts every pending overlapped
// operation (WSA_OPERATION_ABORTED) and stops the I/O thread; sockets stay
// open until closesocket.
EXTERN_C int WINAPI WSACleanup(void);

// A stream or datagram socket, close-on-exec; every socket can carry
// overlapped operations, with or without WSA_FLAG_OVERLAPPED. Fails with
// WSANOTINITIALISED before WSAStartup.
EXTERN_C SOCKET WINAPI WSASocketW(int af, int type, int protocol, LPWSAPROTOCOL_INFOW lpProtocolInfo, GROUP g,
                                  DWORD dwFlags);
EXTERN_C SOCKET WINAPI WSASocketA(int af, int type, int protocol, LPWSAPROTOCOL_INFOA lpProtocolInfo, GROUP g,
                                  DWORD dwFlags);
#define WSASocket WSASocketW
// Aborts the socket's pending overlapped operations (their events set,
// WSA_OPERATION_ABORTED in their records; no buffer of theirs is touched once
// this returns), wakes a thread blocked in accept on it, and closes it.
EXTERN_C int WINAPI closesocket(SOCKET s);
// FIONBIO (*argp non-zero: non-blocking) and FIONREAD (bytes waiting).
EXTERN_C int WINAPI ioctlsocket(SOCKET s, long cmd, u_long* argp);

EXTERN_C WSAEVENT WINAPI WSACreateEvent(void);
EXTERN_C BOOL WINAPI WSACloseEvent(WSAEVENT hEvent);
EXTERN_C BOOL WINAPI WSASetEvent(WSAEVENT hEvent);
EXTERN_C BOOL WINAPI WSAResetEvent(WSAEVENT hEvent);
// WaitForMultipleObjectsEx over the events.
EXTERN_C DWORD WINAPI WSAWaitForMultipleEvents(DWORD cEvents, const WSAEVENT* lphEvents, BOOL fWaitAll,
                                               DWORD dwTimeout, BOOL fAlertable);

// Network events a socket reports on an event (WSAEventSelect).
#define FD_READ 0x01
#define FD_WRITE 0x02
#define FD_OOB 0x04
#define FD_ACCEPT 0x08
#define FD_CONNECT 0x10
#define FD_CLOSE 0x20
#define FD_MAX_EVENTS 10

typedef struct _WSANETWORKEVENTS {
  long lNetworkEvents;
  int iErrorCode[FD_MAX_EVENTS];
} WSANETWORKEVENTS, *LPWSANETWORKEVENTS;

// Sets `hEventObject` whenever one of the network events in `lNetworkEvents`
// occurs on the socket, and makes the socket non-blocking; an event that
// holds when the call is made sets it at once. A readable socket reports
// FD_READ (FD_ACCEPT for a listener) again after each recv or accept while
// bytes or connections remain. A null event or an empty mask cancels.
EXTERN_C int WINAPI WSAEventSelect(SOCKET s, WSAEVENT hEventObject, long lNetworkEvents);
// The network events recorded since the last call (then cleared); resets
// `hEventObject` when it is not null.
EXTERN_C int WINAPI WSAEnumNetworkEvents(SOCKET s, WSAEVENT hEventObject, LPWSANETWORKEVENTS lpNetworkEvents);

// Without an overlapped record these block as the socket's mode says. With
// one, an operation that can finish at once does (0, the count written, the
// event set); else the call fails with WSA_IO_PENDING and the I/O thread
// finishes it: a receive when bytes, the end of the stream or an error
// arrive, a send once every byte is written. One receive and one send may be
// pending on a socket at a time (another fails with WSAEINPROGRESS). The
// buffers must live until the operation is done or the socket closed; the
// WSABUF array is copied. Receive flags: MSG_PEEK, MSG_OOB (and MSG_WAITALL
// without a record).
EXTERN_C int WINAPI WSARecv(SOCKET s, LPWSABUF lpBuffers, DWORD dwBufferCount, LPDWORD lpNumberOfBytesRecvd,
                            LPDWORD lpFlags, LPWSAOVERLAPPED lpOverlapped,
                            LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine);
EXTERN_C int WINAPI WSASend(SOCKET s, LPWSABUF lpBuffers, DWORD dwBufferCount, LPDWORD lpNumberOfBytesSent,
                            DWORD dwFlags, LPWSAOVERLAPPED lpOverlapped,
                            LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine);
// WSASend to an address: one datagram per call (the buffers gathered). A
// null lpTo, or a stream socket, sends as WSASend does. iTolen below the
// family's record size fails with WSAEFAULT. With an overlapped record a
// datagram that cannot go at once (the send buffer is full) is finished by
// the I/O thread, as WSASend's sends are; a send pending on the socket makes
// another fail with WSAEINPROGRESS.
EXTERN_C int WINAPI WSASendTo(SOCKET s, LPWSABUF lpBuffers, DWORD dwBufferCount, LPDWORD lpNumberOfBytesSent,
                              DWORD dwFlags, const struct sockaddr* lpTo, int iTolen, LPWSAOVERLAPPED lpOverlapped,
                              LPWSAOVERLAPPED_COMPLETION_ROUTINE lpCompletionRoutine);
// The outcome of an overlapped operation on `s`: TRUE with the bytes moved,
// or FALSE with its error. A pending one fails with WSA_IO_INCOMPLETE unless
// fWait, which waits until it is done.
EXTERN_C BOOL WINAPI WSAGetOverlappedResult(SOCKET s, LPWSAOVERLAPPED lpOverlapped, LPDWORD lpcbTransfer,
                                            BOOL fWait, LPDWORD lpdwFlags);

// Writes an IPv4 or IPv6 address as text: "a.b.c.d", "a.b.c.d:port",
// "x::y", "x::y%scope", "[x::y%scope]:port" (the port only when it is not
// 0). *lpdwAddressStringLength is the buffer size in characters; when the
// text and its terminator do not fit it receives the size needed and the
// call fails with WSAEFAULT. 0 on success, SOCKET_ERROR otherwise (the
// reason in WSAGetLastError).
EXTERN_C INT WINAPI WSAAddressToStringA(LPSOCKADDR lpsaAddress, DWORD dwAddressLength,
                                        LPWSAPROTOCOL_INFOA lpProtocolInfo, LPSTR lpszAddressString,
                                        LPDWORD lpdwAddressStringLength);
// The thread's last error, shared with GetLastError as on Windows.
EXTERN_C int WINAPI WSAGetLastError(void);
EXTERN_C void WINAPI WSASetLastError(int iError);

// This machine's name (the system's call). Looking that name up with
// gethostbyname or getaddrinfo (the system's calls and records, <netdb.h>)
// answers the address of the runtime root's [Network] HostAddress setting
// in platform.ini when it is set (tests keep "this host" on loopback);
// every other name, and every name without the setting, goes to the
// system's resolver.
EXTERN_C int gethostname(char* name, size_t len) __THROW;

#ifdef __cplusplus
#include <climits>
#include <type_traits>

namespace velk {
namespace winsock {

// The Windows forms of the calls with a POSIX twin. Lengths are ints;
// getsockname, getpeername, accept and recvfrom fail with WSAEFAULT when
// the address does not fit. getsockopt's SO_ERROR gives a WSA error;
// SO_RCVTIMEO and SO_SNDTIMEO take a DWORD of milliseconds. setsockopt takes
// the Windows sizes: a BOOL or DWORD option (SO_REUSEADDR, SO_SNDBUF,
// TCP_NODELAY, IP_MULTICAST_TTL, IP_MULTICAST_LOOP, IPV6_V6ONLY,
// IPV6_MULTICAST_HOPS, IPV6_MULTICAST_IF, IPV6_MULTICAST_LOOP...) given
// in a single byte is widened to the int Linux wants, and IP_MULTICAST_IF
// takes an IPv4 address or an interface index written as 0.0.0.index
// (network order). sendto sends one datagram (see WSASendTo); recvfrom
// receives one, cut to the buffer (WSAEMSGSIZE with the buffer filled when
// it was longer).
SOCKET accept(SOCKET s, struct sockaddr* addr, int* addrlen);
int bind(SOCKET s, const struct sockaddr* name, int namelen);
int connect(SOCKET s, const struct sockaddr* name, int namelen);
int listen(SOCKET s, int backlog);
int recv(SOCKET s, char* buf, int len, int flags);
int recvfrom(SOCKET s, char* buf, int len, int flags, struct sockaddr* from, int* fromlen);
int send(SOCKET s, const char* buf, int len, int flags);
int sendto(SOCKET s, const char* buf, int len, int flags, const struct sockaddr* to, int tolen);
int shutdown(SOCKET s, int how);
int getsockname(SOCKET s, struct sockaddr* name, int* namelen);
int getpeername(SOCKET s, struct sockaddr* name, int* namelen);
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);

template <class S>
using IfSocket = typename std::enable_if<std::is_same<S, SOCKET>::value, int>::type;

// A length of any integer type as the int the calls take: a longer one is
// cut to INT_MAX (a send or receive may move fewer bytes anyway), a negative
// one stays negative and is refused.
template <class L>
constexpr int length_of(L len) {
  static_assert(std::is_integral<L>::value, "a WinSock length is an integer");
  if constexpr (std::is_signed<L>::value) {
    if (len < 0) return -1;
  }
  return static_cast<unsigned long long>(len) > static_cast<unsigned long long>(INT_MAX) ? INT_MAX
                                                                                       : static_cast<int>(len);
}

}  // namespace winsock
}  // namespace velk

// Chosen over the POSIX calls only for a SOCKET first argument, so a call
// on an int descriptor keeps meaning the system's own.
template <class S, velk::winsock::IfSocket<S> = 0>
inline SOCKET accept(S s, struct sockaddr* addr, int* addrlen) {
  return velk::winsock::accept(s, addr, addrlen);
}
template <class S, velk::winsock::IfSocket<S> = 0>
inline int bind(S s, const struct sockaddr* name, int namelen) {
  return velk::winsock::bind(s, name, namelen);
}
template <class S, velk::winsock::IfSocket<S> = 0>
inline int connect(S s, const struct sockaddr* name, int namelen) {
  return velk::winsock::connect(s, name, namelen);
}
template <class S, velk::winsock::IfSocket<S> = 0>
inline int listen(S s, int backlog) {
  return velk::winsock::listen(s, backlog);
}
template <class S, class B, class L, velk::winsock::IfSocket<S> = 0>
inline int recv(S s, B* buf, L len, int flags) {
  static_assert(std::is_same<B, char>::value, "recv on a SOCKET takes a char buffer");
  return velk::winsock::recv(s, buf, velk::winsock::length_of(len), flags);
}
template <class S, class B, class L, velk::winsock::IfSocket<S> = 0>
inline int send(S s, const B* buf, L len, int flags) {
  static_assert(std::is_same<B, char>::value, "send on a SOCKET takes a char buffer");
  return velk::winsock::send(s, buf, velk::winsock::length_of(len), flags);
}
template <class S, class B, class L, velk::winsock::IfSocket<S> = 0>
inline int recvfrom(S s, B* buf, L len, int flags, struct sockaddr* from, int* fromlen) {
  static_assert(std::is_same<B, char>::value, "recvfrom on a SOCKET takes a char buffer");
  return velk::winsock::recvfrom(s, buf, velk::winsock::length_of(len), flags, from, fromlen);
}
template <class S, class B, class L, class T, velk::winsock::IfSocket<S> = 0>
inline int sendto(S s, const B* buf, L len, int flags, const struct sockaddr* to, T tolen) {
  static_assert(std::is_same<B, char>::value, "sendto on a SOCKET takes a char buffer");
  return velk::winsock::sendto(s, buf, velk::winsock::length_of(len), flags, to, velk::winsock::length_of(tolen));
}
template <class S, velk::winsock::IfSocket<S> = 0>
inline int shutdown(S s, int how) {
  return velk::winsock::shutdown(s, how);
}
template <class S, velk::winsock::IfSocket<S> = 0>
inline int getsockname(S s, struct sockaddr* name, int* namelen) {
  return velk::winsock::getsockname(s, name, namelen);
}
template <class S, velk::winsock::IfSocket<S> = 0>
inline int getpeername(S s, struct sockaddr* name, int* namelen) {
  return velk::winsock::getpeername(s, name, namelen);
}
template <class S, velk::winsock::IfSocket<S> = 0>
inline int getsockopt(S s, int level, int optname, char* optval, int* optlen) {
  return velk::winsock::getsockopt(s, level, optname, optval, optlen);
}
template <class S, velk::winsock::IfSocket<S> = 0>
inline int setsockopt(S s, int level, int optname, const char* optval, int optlen) {
  return velk::winsock::setsockopt(s, level, optname, optval, optlen);
}
#endif

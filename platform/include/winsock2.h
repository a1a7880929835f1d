// WinSock over the POSIX sockets: the address records are the system's own
// (sockaddr, sockaddr_in, sockaddr_in6), with the Windows names beside them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "windows.h"

typedef struct sockaddr SOCKADDR;
typedef struct sockaddr* PSOCKADDR;
typedef struct sockaddr* LPSOCKADDR;
typedef struct sockaddr_in SOCKADDR_IN;
typedef struct sockaddr_in6 SOCKADDR_IN6;
typedef struct sockaddr_storage SOCKADDR_STORAGE;

#ifndef SOCKET_ERROR
#define SOCKET_ERROR (-1)
#endif

#define WSAEFAULT 10014L
#define WSAEINVAL 10022L
#define WSAEAFNOSUPPORT 10047L

// A place and its length, as the adapter list hands out addresses.
typedef struct _SOCKET_ADDRESS {
  LPSOCKADDR lpSockaddr;
  INT iSockaddrLength;
} SOCKET_ADDRESS, *PSOCKET_ADDRESS, *LPSOCKET_ADDRESS;

// The protocol record is never looked at; only null is passed.
typedef void* LPWSAPROTOCOL_INFOA;

// Writes an IPv4 or IPv6 address as text: "a.b.c.d", "a.b.c.d:port",
// "x::y", "x::y%scope", "[x::y%scope]:port" (the port only when it is not
// 0). *lpdwAddressStringLength is the buffer size in characters; when the
// text and its terminator do not fit it receives the size needed and the
// call fails with WSAEFAULT. 0 on success, SOCKET_ERROR otherwise (the
// reason in WSAGetLastError).
EXTERN_C INT WINAPI WSAAddressToStringA(LPSOCKADDR lpsaAddress, DWORD dwAddressLength,
                                        LPWSAPROTOCOL_INFOA lpProtocolInfo, LPSTR lpszAddressString,
                                        LPDWORD lpdwAddressStringLength);
EXTERN_C int WINAPI WSAGetLastError(void);
EXTERN_C void WINAPI WSASetLastError(int iError);

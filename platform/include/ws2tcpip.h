// Name resolution and address text as WinSock's TCP/IP header gives them:
// getaddrinfo, inet_pton and inet_ntop and their records are the system's
// own; the wide forms below convert to and from UTF-8 around them. The
// multicast and IPv6 option names (IP_MULTICAST_TTL, IP_MULTICAST_IF,
// IP_MULTICAST_LOOP, IP_ADD_MEMBERSHIP, IPV6_V6ONLY, IPV6_MULTICAST_HOPS,
// IPV6_MULTICAST_IF, IPV6_MULTICAST_LOOP) and their records are the
// system's, handed to setsockopt as they are (winsock2.h).
#pragma once

#include <netdb.h>

#include "winsock2.h"

typedef struct addrinfo ADDRINFOA;
typedef struct addrinfo* PADDRINFOA;

// The wide result record, in Windows' field order (the name before the
// address). The flag, family and type values are the system's (AI_PASSIVE,
// AI_CANONNAME, AI_NUMERICHOST, AF_INET, AF_INET6, SOCK_DGRAM...).
typedef struct addrinfoW {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  size_t ai_addrlen;
  PWSTR ai_canonname;
  struct sockaddr* ai_addr;
  struct addrinfoW* ai_next;
} ADDRINFOW, *PADDRINFOW;

// getaddrinfo over the UTF-8 of the texts. 0 on success, else a WSA error
// (also in WSAGetLastError): WSAHOST_NOT_FOUND for a name that resolves to
// nothing, for an empty name and for a text that can only be a numeric
// address but is none ("999.0.0.1", "::g"; such texts never reach the
// resolver), WSATYPE_NOT_FOUND for an unknown service or a port above
// 65535, WSANO_DATA for a name without an address of the family asked,
// WSATRY_AGAIN when the resolver cannot be reached, WSAEINVAL for bad
// flags or texts that are not UTF-16, WSAEAFNOSUPPORT and
// WSAESOCKTNOSUPPORT for a family or type the system lacks,
// WSA_NOT_ENOUGH_MEMORY. The list is freed with FreeAddrInfoW.
EXTERN_C INT WINAPI GetAddrInfoW(PCWSTR pNodeName, PCWSTR pServiceName, const ADDRINFOW* pHints,
                                 PADDRINFOW* ppResult);
EXTERN_C void WINAPI FreeAddrInfoW(PADDRINFOW pAddrInfo);

// Text to address: 1 on success, 0 for a text that is no address of the
// family, -1 (WSAEAFNOSUPPORT) for a family other than AF_INET and AF_INET6
// or (WSAEFAULT) a null pointer.
EXTERN_C INT WINAPI InetPtonW(INT Family, PCWSTR pszAddrString, PVOID pAddrBuf);
// Address to text, as inet_ntop writes it; null with WSAEAFNOSUPPORT for
// another family, WSA_INVALID_PARAMETER when the buffer (StringBufSize in
// characters) is too small or null.
EXTERN_C PCWSTR WINAPI InetNtopW(INT Family, const VOID* pAddr, PWSTR pStringBuf, size_t StringBufSize);
// The narrow forms are the system's.
#define InetPtonA inet_pton
#define InetNtopA inet_ntop

// WinSock's address-to-text conversion and its error slot (the thread's
// last error, as on Windows).
#include <net/if.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "winsock2.h"

// Turns IPv4 and IPv6 socket addresses into text and reports failures through the thread's last
// error, which the two accessors here share with GetLastError and SetLastError. The conversion
// builds the whole text first, then copies it only if the caller's buffer can hold it.
EXTERN_C int WINAPI WSAGetLastError(void) { return int(GetLastError()); }

EXTERN_C void WINAPI WSASetLastError(int iError) { SetLastError(DWORD(iError)); }

EXTERN_C INT WINAPI WSAAddressToStringA(LPSOCKADDR lpsaAddress, DWORD dwAddressLength,
                                        LPWSAPROTOCOL_INFOA /*lpProtocolInfo*/, LPSTR lpszAddressString,
                                        LPDWORD lpdwAddressStringLength) {
  if (!lpsaAddress || !lpdwAddressStringLength) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  char host[INET6_ADDRSTRLEN] = {};
  std::string text;
  if (lpsaAddress->sa_family == AF_INET) {
    if (dwAddressLength < sizeof(sockaddr_in)) {
      WSASetLastError(WSAEFAULT);
      return SOCKET_ERROR;
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(lpsaAddress);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof(host));
    text = host;
    // The port is in network byte order, but zero is the same in either order, so it can be tested
    // unconverted.
    if (in->sin_port) text += ":" + std::to_string(ntohs(in->sin_port));
  } else if (lpsaAddress->sa_family == AF_INET6) {
    if (dwAddressLength < sizeof(sockaddr_in6)) {
      WSASetLastError(WSAEFAULT);
      return SOCKET_ERROR;
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(lpsaAddress);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof(host));
    text = host;
    if (in6->sin6_scope_id) text += "%" + std::to_string(in6->sin6_scope_id);
    // Brackets keep the port's colon apart from those of the address: fe80::1 with scope 2 and
    // port 80 gives [fe80::1%2]:80.
    if (in6->sin6_port) text = "[" + text + "]:" + std::to_string(ntohs(in6->sin6_port));
  } else {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  DWORD needed = DWORD(text.size() + 1);
  if (!lpszAddressString || *lpdwAddressStringLength < needed) {
    *lpdwAddressStringLength = needed;
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  std::memcpy(lpszAddressString, text.c_str(), needed);
  *lpdwAddressStringLength = needed;
  return 0;
}

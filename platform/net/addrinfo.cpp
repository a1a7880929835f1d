// The wide name-resolution calls over getaddrinfo, and the wide address
// text conversions over inet_pton and inet_ntop.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "net/winsock_internal.h"
#include "ws2tcpip.h"

namespace {

// UTF-8 of a wide text; false when it is not valid UTF-16.
bool Narrow(PCWSTR text, std::string& out) {
  out.clear();
  if (!text[0]) return true;
  // A length of -1 makes the count include the terminator: "abc" gives 4, and the final resize
  // drops it back to 3.
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  out.resize(size_t(n));
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out.data(), n, nullptr, nullptr) != n)
    return false;
  out.resize(size_t(n - 1));
  return true;
}

// A wide copy of a UTF-8 text on the heap (free), or null.
PWSTR Widen(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0) return nullptr;
  // Must come from malloc, because FreeAddrInfoW releases canonical names with free.
  auto* out = static_cast<PWSTR>(std::malloc(sizeof(WCHAR) * size_t(n)));
  if (!out) return nullptr;
  if (MultiByteToWideChar(CP_UTF8, 0, text, -1, out, n) != n) {
    std::free(out);
    return nullptr;
  }
  return out;
}

// A name made only of digits and dots, or holding a colon, can only be a
// numeric address: it is never handed to the resolver (which would ask
// the DNS about "999.0.0.1").
bool OnlyNumeric(const std::string& name) {
  // The colon alone decides here, so text such as "::1" or "fe80::1%eth0" counts as numeric
  // despite its letters.
  if (name.find(':') != std::string::npos) return true;
  for (char c : name)
    if (c != '.' && (c < '0' || c > '9')) return false;
  return true;
}

// Judges only services written entirely in digits; names such as "http" return false and are left
// to the resolver. Six or more digits are refused by length alone, while 65536 has five and is
// caught by its value.
bool PortOutOfRange(const std::string& service) {
  if (service.empty()) return false;
  for (char c : service)
    if (c < '0' || c > '9') return false;
  return service.size() > 5 || std::strtoul(service.c_str(), nullptr, 10) > 65535;
}

int ErrorOf(int eai) {
  switch (eai) {
    case 0: return 0;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
    case EAI_BADFLAGS: return WSAEINVAL;
    case EAI_FAMILY: return WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE: return WSAESOCKTNOSUPPORT;
    case EAI_SERVICE: return WSATYPE_NOT_FOUND;
    case EAI_MEMORY: return WSA_NOT_ENOUGH_MEMORY;
    // errno holds the cause only until another call changes it, so this translation must directly
    // follow getaddrinfo.
    case EAI_SYSTEM: return velk::winsock::error_from_errno(errno);
    default: return WSANO_RECOVERY;
  }
}

// One result record with its address in the same block.
struct Node {
  // Must stay the first member: callers hold a pointer to it, and FreeAddrInfoW casts that pointer
  // back to the Node to delete it.
  ADDRINFOW info;
  sockaddr_storage address;
};

// Sets the last error and returns the same code, so a success also resets the thread's last error
// to 0.
int Answer(int error) {
  WSASetLastError(error);
  return error;
}

}  // namespace

EXTERN_C INT WINAPI GetAddrInfoW(PCWSTR pNodeName, PCWSTR pServiceName, const ADDRINFOW* pHints,
                                 PADDRINFOW* ppResult) {
  if (!ppResult) return Answer(WSAEINVAL);
  *ppResult = nullptr;
  if (!pNodeName && !pServiceName) return Answer(WSAHOST_NOT_FOUND);
  std::string node, service;
  if ((pNodeName && !Narrow(pNodeName, node)) || (pServiceName && !Narrow(pServiceName, service)))
    return Answer(WSAEINVAL);
  // A null name is allowed when a service is given, but a name that is present and empty is not.
  if (pNodeName && node.empty()) return Answer(WSAHOST_NOT_FOUND);
  if (PortOutOfRange(service)) return Answer(WSATYPE_NOT_FOUND);

  // Only the four fields below are taken from the caller; the length and pointers stay zero, as
  // getaddrinfo requires of its hints.
  addrinfo hints{};
  if (pHints) {
    hints.ai_flags = pHints->ai_flags;
    hints.ai_family = pHints->ai_family;
    hints.ai_socktype = pHints->ai_socktype;
    hints.ai_protocol = pHints->ai_protocol;
  }
  if (pNodeName && OnlyNumeric(node)) hints.ai_flags |= AI_NUMERICHOST;
  addrinfo* list = nullptr;
  const int eai = getaddrinfo(pNodeName ? node.c_str() : nullptr, pServiceName ? service.c_str() : nullptr,
                              &hints, &list);
  if (eai != 0) return Answer(ErrorOf(eai));

  PADDRINFOW head = nullptr;
  // Points at the link to fill next, first head and then each record's ai_next, so the results
  // keep the resolver's order without a special case for the first.
  PADDRINFOW* tail = &head;
  for (addrinfo* a = list; a; a = a->ai_next) {
    if (!a->ai_addr || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    // The braces zero the node, so the list is properly ended after each append and can be freed
    // at any point.
    auto* n = new (std::nothrow) Node{};
    if (!n) {
      freeaddrinfo(list);
      FreeAddrInfoW(head);
      return Answer(WSA_NOT_ENOUGH_MEMORY);
    }
    n->info.ai_flags = a->ai_flags;
    n->info.ai_family = a->ai_family;
    n->info.ai_socktype = a->ai_socktype;
    n->info.ai_protocol = a->ai_protocol;
    n->info.ai_addrlen = a->ai_addrlen;
    std::memcpy(&n->address, a->ai_addr, a->ai_addrlen);
    n->info.ai_addr = reinterpret_cast<sockaddr*>(&n->address);
    *tail = &n->info;
    tail = &n->info.ai_next;
    // The node is already linked in, so if widening the name fails, freeing from head releases
    // this node too.
    if (a->ai_canonname && !(n->info.ai_canonname = Widen(a->ai_canonname))) {
      freeaddrinfo(list);
      FreeAddrInfoW(head);
      return Answer(WSA_NOT_ENOUGH_MEMORY);
    }
  }
  freeaddrinfo(list);
  // Reached when the resolver succeeded but each of its entries was skipped above.
  if (!head) return Answer(WSANO_DATA);
  *ppResult = head;
  return Answer(0);
}

EXTERN_C void WINAPI FreeAddrInfoW(PADDRINFOW pAddrInfo) {
  while (pAddrInfo) {
    // Read before the delete, which destroys the link. A null list is simply a loop that never
    // runs.
    PADDRINFOW next = pAddrInfo->ai_next;
    std::free(pAddrInfo->ai_canonname);
    // The record is the first member of its node.
    delete reinterpret_cast<Node*>(pAddrInfo);
    pAddrInfo = next;
  }
}

// Returns 1 for a converted address, 0 for text that is not a valid address, and -1 for an
// unsupported family or a null pointer. The last error is set only in the latter two cases.
EXTERN_C INT WINAPI InetPtonW(INT Family, PCWSTR pszAddrString, PVOID pAddrBuf) {
  if (Family != AF_INET && Family != AF_INET6) {
    WSASetLastError(WSAEAFNOSUPPORT);
    return -1;
  }
  if (!pszAddrString || !pAddrBuf) {
    WSASetLastError(WSAEFAULT);
    return -1;
  }
  std::string text;
  if (!Narrow(pszAddrString, text) || inet_pton(Family, text.c_str(), pAddrBuf) != 1) {
    WSASetLastError(WSAEINVAL);
    return 0;
  }
  return 1;
}

EXTERN_C PCWSTR WINAPI InetNtopW(INT Family, const VOID* pAddr, PWSTR pStringBuf, size_t StringBufSize) {
  if (Family != AF_INET && Family != AF_INET6) {
    WSASetLastError(WSAEAFNOSUPPORT);
    return nullptr;
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (!pAddr || !inet_ntop(Family, pAddr, text, sizeof(text))) {
    WSASetLastError(WSA_INVALID_PARAMETER);
    return nullptr;
  }
  const size_t length = std::strlen(text);
  if (!pStringBuf || StringBufSize <= length) {
    WSASetLastError(WSA_INVALID_PARAMETER);
    return nullptr;
  }
  // The text is plain ASCII, so each byte widens directly; running to i == length copies the
  // terminator as well.
  for (size_t i = 0; i <= length; ++i) pStringBuf[i] = WCHAR(static_cast<unsigned char>(text[i]));
  return pStringBuf;
}

// The IP Helper's adapter list over getifaddrs: one record per network
// interface with its physical address and its unicast addresses.
#pragma once

#include "winsock2.h"

#define MAX_ADAPTER_ADDRESS_LENGTH 8

#define GAA_FLAG_SKIP_UNICAST 0x0001
#define GAA_FLAG_SKIP_ANYCAST 0x0002
#define GAA_FLAG_SKIP_MULTICAST 0x0004
#define GAA_FLAG_SKIP_DNS_SERVER 0x0008

#ifndef ERROR_NO_DATA
#define ERROR_NO_DATA 232L
#endif
#ifndef ERROR_BUFFER_OVERFLOW
#define ERROR_BUFFER_OVERFLOW 111L
#endif
#ifndef ERROR_ADDRESS_NOT_ASSOCIATED
#define ERROR_ADDRESS_NOT_ASSOCIATED 1228L
#endif

typedef struct _IP_ADAPTER_UNICAST_ADDRESS {
  ULONG Length;
  DWORD Flags;
  struct _IP_ADAPTER_UNICAST_ADDRESS* Next;
  SOCKET_ADDRESS Address;
  UINT8 OnLinkPrefixLength;
} IP_ADAPTER_UNICAST_ADDRESS, *PIP_ADAPTER_UNICAST_ADDRESS;

typedef enum {
  IfOperStatusUp = 1,
  IfOperStatusDown = 2,
} IF_OPER_STATUS;

#define IF_TYPE_OTHER 1
#define IF_TYPE_ETHERNET_CSMACD 6
#define IF_TYPE_SOFTWARE_LOOPBACK 24

typedef struct _IP_ADAPTER_ADDRESSES {
  ULONG Length;
  DWORD IfIndex;
  struct _IP_ADAPTER_ADDRESSES* Next;
  PCHAR AdapterName;
  PIP_ADAPTER_UNICAST_ADDRESS FirstUnicastAddress;
  BYTE PhysicalAddress[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD PhysicalAddressLength;
  DWORD Flags;
  DWORD Mtu;
  DWORD IfType;
  IF_OPER_STATUS OperStatus;
  DWORD Ipv6IfIndex;  // the interface index IPv6 calls take (IPV6_MULTICAST_IF)
} IP_ADAPTER_ADDRESSES, *PIP_ADAPTER_ADDRESSES;

// Family AF_UNSPEC, AF_INET or AF_INET6 chooses the unicast addresses
// listed. With a null or too small buffer the size needed is written to
// *SizePointer and the answer is ERROR_BUFFER_OVERFLOW; ERROR_NO_DATA when
// there is no adapter; ERROR_INVALID_PARAMETER for another family or a null
// size. Loopback interfaces have no physical address (length 0); the
// unused bytes of PhysicalAddress are 0.
EXTERN_C ULONG WINAPI GetAdaptersAddresses(ULONG Family, ULONG Flags, PVOID Reserved,
                                           PIP_ADAPTER_ADDRESSES AdapterAddresses, PULONG SizePointer);

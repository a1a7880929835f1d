// Name resolution as WinSock's TCP/IP header gives it: getaddrinfo and its
// records are the system's own.
#pragma once

#include <netdb.h>

#include "winsock2.h"

typedef struct addrinfo ADDRINFOA;
typedef struct addrinfo* PADDRINFOA;

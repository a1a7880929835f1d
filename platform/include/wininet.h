// WinINet's connection state, and nothing more of WinINet.
#pragma once

#include "windows.h"

#define INTERNET_CONNECTION_MODEM 0x01
#define INTERNET_CONNECTION_LAN 0x02
#define INTERNET_CONNECTION_PROXY 0x04
#define INTERNET_RAS_INSTALLED 0x10
#define INTERNET_CONNECTION_OFFLINE 0x20
#define INTERNET_CONNECTION_CONFIGURED 0x40

// TRUE (flags INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_CONFIGURED)
// when an interface other than loopback is up and has an address, else
// FALSE (flags 0). The runtime root's [Network] Internet setting in
// platform.ini (0 or 1) answers instead when it is set.
EXTERN_C BOOL WINAPI InternetGetConnectedState(LPDWORD lpdwFlags, DWORD dwReserved);

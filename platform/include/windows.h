// The Win32 surface the system code is written against.
#pragma once

#ifdef __cplusplus
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#else
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#endif

#include "minwindef.h"
#include "winerror.h"
#include "guiddef.h"
#include "basetyps.h"
#include "handleapi.h"
#include "errhandlingapi.h"
#include "synchapi.h"
#include "interlockedapi.h"
#include "processthreadsapi.h"
#include "process.h"
#include "sysinfoapi.h"
#include "profileapi.h"
#include "mmsystem.h"
#include "memoryapi.h"
#include "winglobal.h"
#include "fileapi.h"
#include "ioapiset.h"
#include "winbase.h"
#include "velk_crtio.h"
#include "shlwapi.h"
#include "winstring.h"
#include "stringapiset.h"
#include "debugapi.h"
#include "libloaderapi.h"
#include "winreg.h"
#include "winuser.h"
#include "wingdi.h"
#include "velk_rand.h"

// The calling thread's last-error value.
#pragma once

#include "minwindef.h"

EXTERN_C DWORD WINAPI GetLastError(void);
EXTERN_C void WINAPI SetLastError(DWORD dwErrCode);

// Multimedia timer services.
#pragma once

#include "minwindef.h"

typedef UINT MMRESULT;

#define MMSYSERR_NOERROR 0
#define TIMERR_BASE 96
#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO (TIMERR_BASE + 1)
#define TIMERR_STRUCT (TIMERR_BASE + 33)

typedef struct timecaps_tag {
  UINT wPeriodMin;
  UINT wPeriodMax;
} TIMECAPS, *PTIMECAPS, *LPTIMECAPS;

// Milliseconds since the system started (wraps after 49.7 days).
EXTERN_C DWORD WINAPI timeGetTime(void);
// The timer is always at its finest resolution; these only check the period.
EXTERN_C MMRESULT WINAPI timeBeginPeriod(UINT uPeriod);
EXTERN_C MMRESULT WINAPI timeEndPeriod(UINT uPeriod);
EXTERN_C MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc);

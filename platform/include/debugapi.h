// Debugger output. Silent unless VELK_DEBUG_OUTPUT is "stderr" (UTF-8 lines
// on standard error) or "file:<path>" (UTF-8 appended to the file, its
// folder created; Windows paths map under the runtime root). Each message is written as given, with
// a line break added when it has none. Tests read it through
// velk_debugout.h. No debugger is ever attached.
#pragma once

#include "minwindef.h"

EXTERN_C void WINAPI OutputDebugStringW(LPCWSTR text);
// Narrow text is in the ANSI code page (UTF-8).
EXTERN_C void WINAPI OutputDebugStringA(LPCSTR text);
EXTERN_C BOOL WINAPI IsDebuggerPresent(void);
EXTERN_C void WINAPI DebugBreak(void);

#define OutputDebugString OutputDebugStringW

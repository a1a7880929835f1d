// Test hook on the debugger output: while capture is on, everything written
// through OutputDebugString (by any thread) is kept, exactly as passed.
#pragma once

#include "minwindef.h"

EXTERN_C void WINAPI VelkDebugOutputCapture(BOOL enable);
// Copies what was captured (at most cch - 1 characters and a terminator)
// and clears it; returns the full length in characters. A null buffer only
// returns the length and keeps the text.
EXTERN_C size_t WINAPI VelkDebugOutputTake(LPWSTR buf, size_t cch);

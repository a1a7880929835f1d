// Crash dumps of a guarded place: a fatal exception on a thread inside a
// CCrashDumpGuard runs the guard's filter (a minidump writer) before the
// exception goes on to the process's previous unhandled-exception filter.
#pragma once

#include <windows.h>

#include "errhandlingapi.h"

// Creates `folder` (errors ignored), writes a normal minidump of the
// process to "<folder>\bindll_crash_<address of ptrs>.dmp" (16 upper-case
// hex digits) and returns EXCEPTION_CONTINUE_SEARCH, whatever failed.
LONG WriteCrashDumpTo(const WCHAR* folder, EXCEPTION_POINTERS* ptrs);

// Writes a normal minidump of the process to `path` (created anew, not
// shared); false when the file cannot be created.
bool WriteCrashDumpFile(const WCHAR* path, EXCEPTION_POINTERS* ptrs);

// While alive, the calling thread's fatal exceptions run `filter` first.
// Guards nest; the innermost filter runs.
class CCrashDumpGuard {
 public:
  explicit CCrashDumpGuard(LPTOP_LEVEL_EXCEPTION_FILTER filter);
  ~CCrashDumpGuard();
  CCrashDumpGuard(const CCrashDumpGuard&) = delete;
  CCrashDumpGuard& operator=(const CCrashDumpGuard&) = delete;

 private:
  LPTOP_LEVEL_EXCEPTION_FILTER m_previous;
};

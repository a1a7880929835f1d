/*
 * Writes minidumps and hooks them into the process's unhandled-exception handling. The first guard
 * installs one process-wide filter, which stays installed; each guard then only swaps a per-thread
 * pointer that this filter reads when an exception arrives.
 */
#include "crash_dump.h"

#include <cstdio>
#include <mutex>

#include "dbghelp.h"
#include "fileapi.h"
#include "handleapi.h"
#include "processthreadsapi.h"

namespace {

thread_local LPTOP_LEVEL_EXCEPTION_FILTER t_filter = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER g_next = nullptr;
std::once_flag g_install;

LONG WINAPI ChainFilter(EXCEPTION_POINTERS* ptrs) {
  // The guard filter's result is ignored, so it cannot stop the exception from reaching the
  // earlier filter.
  if (LPTOP_LEVEL_EXCEPTION_FILTER f = t_filter) f(ptrs);
  return g_next ? g_next(ptrs) : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

LONG WriteCrashDumpTo(const WCHAR* folder, EXCEPTION_POINTERS* ptrs) {
  if (!folder) return EXCEPTION_CONTINUE_SEARCH;
  CreateDirectoryW(folder, nullptr);
  char name[40];
  snprintf(name, sizeof name, "\\bindll_crash_%016llX.dmp",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(ptrs)));
  WCHAR path[MAX_PATH];
  size_t n = 0;
  // Both loops leave room for the terminator, so a long folder shortens the path rather than
  // overrunning it.
  for (; folder[n] && n + 1 < MAX_PATH; ++n) path[n] = folder[n];
  for (const char* p = name; *p && n + 1 < MAX_PATH; ++p) path[n++] = WCHAR(*p);
  path[n] = 0;
  WriteCrashDumpFile(path, ptrs);
  return EXCEPTION_CONTINUE_SEARCH;
}

bool WriteCrashDumpFile(const WCHAR* path, EXCEPTION_POINTERS* ptrs) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  MINIDUMP_EXCEPTION_INFORMATION info{};
  info.ThreadId = GetCurrentThreadId();
  info.ExceptionPointers = ptrs;
  info.ClientPointers = TRUE;
  MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &info, nullptr, nullptr);
  CloseHandle(file);
  // True means only that the file could be created.
  return true;
}

CCrashDumpGuard::CCrashDumpGuard(LPTOP_LEVEL_EXCEPTION_FILTER filter) : m_previous(t_filter) {
  std::call_once(g_install, [] { g_next = SetUnhandledExceptionFilter(ChainFilter); });
  t_filter = filter;
}

// Restoring the saved filter is what makes nesting work, so guards must end in reverse order on
// the thread that created them.
CCrashDumpGuard::~CCrashDumpGuard() { t_filter = m_previous; }

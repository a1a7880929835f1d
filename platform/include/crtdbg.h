// The C runtime's debug-heap interface. There is no debug heap here: the
// flags and report settings are kept and returned, checkpoints are empty
// and no leaks are ever reported (the sanitizers do that job), so leak
// reporting code builds and runs unchanged.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#include "minwindef.h"

// Lets code written for the CRT debug heap build and run on the ordinary allocator. The _dbg
// macros and the extra operator new forms drop the block type, file and line and forward to the
// plain allocation calls. With _DEBUG defined, failed assertions and the _RPT macros go through
// _CrtDbgReport, whose routing is set per report type. Without it those macros do not evaluate
// their arguments, so an expression with side effects behaves differently in the two builds.
#define _CRTDBG_ALLOC_MEM_DF 0x01
#define _CRTDBG_DELAY_FREE_MEM_DF 0x02
#define _CRTDBG_CHECK_ALWAYS_DF 0x04
#define _CRTDBG_RESERVED_DF 0x08
#define _CRTDBG_CHECK_CRT_DF 0x10
#define _CRTDBG_LEAK_CHECK_DF 0x20
// In the CRT interface this value is a query: passed as the new flag it asks for the current flags
// without changing them.
#define _CRTDBG_REPORT_FLAG (-1)

#define _CRT_WARN 0
#define _CRT_ERROR 1
#define _CRT_ASSERT 2
// The number of report types, not a type itself: a valid reportType is 0, 1 or 2.
#define _CRT_ERRCNT 3

#define _CRTDBG_MODE_FILE 0x1
#define _CRTDBG_MODE_DEBUG 0x2
#define _CRTDBG_MODE_WNDW 0x4
#define _CRTDBG_REPORT_MODE (-1)

typedef void* _HFILE;
// The cast through intptr_t widens the small negative number to pointer size first. These handles
// are marker values and must not be dereferenced.
#define _CRTDBG_INVALID_HFILE ((_HFILE)(intptr_t)-1)
#define _CRTDBG_HFILE_ERROR ((_HFILE)(intptr_t)-2)
#define _CRTDBG_FILE_STDOUT ((_HFILE)(intptr_t)-4)
#define _CRTDBG_FILE_STDERR ((_HFILE)(intptr_t)-5)
#define _CRTDBG_REPORT_FILE ((_HFILE)(intptr_t)-6)

#define _FREE_BLOCK 0
#define _NORMAL_BLOCK 1
#define _CRT_BLOCK 2
#define _IGNORE_BLOCK 3
#define _CLIENT_BLOCK 4
// Sizes the arrays in _CrtMemState, so it must stay one above the highest block type.
#define _MAX_BLOCKS 5

// The two arrays are indexed by block type: lCounts[_NORMAL_BLOCK] is element 1.
typedef struct _CrtMemState {
  struct _CrtMemBlockHeader* pBlockHeader;
  size_t lCounts[_MAX_BLOCKS];
  size_t lSizes[_MAX_BLOCKS];
  size_t lHighWaterCount;
  size_t lTotalCount;
} _CrtMemState;

typedef int(__cdecl* _CRT_REPORT_HOOK)(int reportType, char* message, int* returnValue);

EXTERN_C int __cdecl _CrtSetDbgFlag(int newFlag);
EXTERN_C int __cdecl _CrtSetReportMode(int reportType, int reportMode);
EXTERN_C _HFILE __cdecl _CrtSetReportFile(int reportType, _HFILE reportFile);
EXTERN_C _CRT_REPORT_HOOK __cdecl _CrtSetReportHook(_CRT_REPORT_HOOK reportHook);
EXTERN_C long __cdecl _CrtSetBreakAlloc(long lBreakAlloc);
EXTERN_C int __cdecl _CrtDumpMemoryLeaks(void);
EXTERN_C int __cdecl _CrtCheckMemory(void);
EXTERN_C void __cdecl _CrtMemCheckpoint(_CrtMemState* state);
EXTERN_C int __cdecl _CrtMemDifference(_CrtMemState* stateDiff, const _CrtMemState* oldState,
                                       const _CrtMemState* newState);
EXTERN_C void __cdecl _CrtMemDumpStatistics(const _CrtMemState* state);
EXTERN_C void __cdecl _CrtMemDumpAllObjectsSince(const _CrtMemState* state);
// Formats a report and sends it where _CrtSetReportMode/_CrtSetReportFile
// say (a file handle, stdout or stderr); returns 0 (never asks to break).
EXTERN_C int __cdecl _CrtDbgReport(int reportType, const char* filename, int linenumber, const char* moduleName,
                                   const char* format, ...) __attribute__((format(printf, 5, 6)));

#define _CrtDbgBreak() __builtin_trap()
#define _malloc_dbg(s, t, f, l) malloc(s)
#define _calloc_dbg(c, s, t, f, l) calloc(c, s)
#define _realloc_dbg(p, s, t, f, l) realloc(p, s)
// Plain free, so it may only be given memory from the malloc family, not from the operator new
// forms below.
#define _free_dbg(p, t) free(p)

#ifdef __cplusplus
// The debug form of new that records the allocating file and line.
inline void* operator new(size_t size, int, const char*, int) { return ::operator new(size); }
inline void* operator new[](size_t size, int, const char*, int) { return ::operator new[](size); }
// The compiler calls this form only when a constructor throws inside the matching new(type, file,
// line) expression. An ordinary delete uses the plain operator, which fits because the memory came
// from ::operator new.
inline void operator delete(void* p, int, const char*, int) noexcept { ::operator delete(p); }
inline void operator delete[](void* p, int, const char*, int) noexcept { ::operator delete[](p); }
#endif

#ifdef _DEBUG
// A true expr stops at the first test. A false one reports, and only a result of 1 goes on to the
// trap: with 0, 1 != 0 is true and execution continues. The comma and 0 give the void trap a value
// that || can use.
#define _ASSERT_EXPR(expr, msg) \
  (void)((!!(expr)) || (1 != _CrtDbgReport(_CRT_ASSERT, __FILE__, __LINE__, NULL, "%s", msg)) || (_CrtDbgBreak(), 0))
#define _ASSERT(expr) _ASSERT_EXPR((expr), "assertion failed")
#define _ASSERTE(expr) _ASSERT_EXPR((expr), #expr)
// The message passes through "%s", so a percent sign in it prints as it is; in the numbered forms
// below fmt is a real format string.
#define _RPT0(rt, msg) (void)_CrtDbgReport(rt, NULL, 0, NULL, "%s", msg)
#define _RPT1(rt, fmt, a1) (void)_CrtDbgReport(rt, NULL, 0, NULL, fmt, a1)
#define _RPT2(rt, fmt, a1, a2) (void)_CrtDbgReport(rt, NULL, 0, NULL, fmt, a1, a2)
#define _RPTF0(rt, msg) (void)_CrtDbgReport(rt, __FILE__, __LINE__, NULL, "%s", msg)
#define _RPTF1(rt, fmt, a1) (void)_CrtDbgReport(rt, __FILE__, __LINE__, NULL, fmt, a1)
#define _RPTF2(rt, fmt, a1, a2) (void)_CrtDbgReport(rt, __FILE__, __LINE__, NULL, fmt, a1, a2)
#else
#define _ASSERT_EXPR(expr, msg) ((void)0)
#define _ASSERT(expr) ((void)0)
#define _ASSERTE(expr) ((void)0)
#define _RPT0(rt, msg) ((void)0)
#define _RPT1(rt, fmt, a1) ((void)0)
#define _RPT2(rt, fmt, a1, a2) ((void)0)
#define _RPTF0(rt, msg) ((void)0)
#define _RPTF1(rt, fmt, a1) ((void)0)
#define _RPTF2(rt, fmt, a1, a2) ((void)0)
#endif

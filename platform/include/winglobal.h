// Global and local memory blocks, and the process heap.
#pragma once

#include "minwindef.h"

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_NOCOMPACT 0x0010
#define GMEM_NODISCARD 0x0020
#define GMEM_ZEROINIT 0x0040
#define GMEM_MODIFY 0x0080
#define GMEM_DISCARDABLE 0x0100
#define GMEM_SHARE 0x2000
#define GMEM_DDESHARE 0x2000
#define GMEM_DISCARDED 0x4000
#define GMEM_INVALID_HANDLE 0x8000
#define GMEM_LOCKCOUNT 0x00FF
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_NOCOMPACT 0x0010
#define LMEM_NODISCARD 0x0020
#define LMEM_ZEROINIT 0x0040
#define LMEM_MODIFY 0x0080
#define LMEM_DISCARDABLE 0x0F00
#define LMEM_DISCARDED 0x4000
#define LMEM_INVALID_HANDLE 0x8000
#define LMEM_LOCKCOUNT 0x00FF
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

// A fixed block's handle is its address; a moveable block has a separate
// handle and an address only while locked. Bad handles fail with
// ERROR_INVALID_HANDLE instead of being dereferenced.
EXTERN_C HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// Fixed blocks and unlocked moveable blocks may move only when uFlags holds
// GMEM_MOVEABLE; otherwise they are resized in place or not at all.
EXTERN_C HGLOBAL WINAPI GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
EXTERN_C LPVOID WINAPI GlobalLock(HGLOBAL hMem);
EXTERN_C BOOL WINAPI GlobalUnlock(HGLOBAL hMem);
// Null on success, the handle on failure.
EXTERN_C HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);
EXTERN_C SIZE_T WINAPI GlobalSize(HGLOBAL hMem);
EXTERN_C UINT WINAPI GlobalFlags(HGLOBAL hMem);
EXTERN_C HGLOBAL WINAPI GlobalHandle(LPCVOID pMem);

EXTERN_C HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
EXTERN_C HLOCAL WINAPI LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags);
EXTERN_C LPVOID WINAPI LocalLock(HLOCAL hMem);
EXTERN_C BOOL WINAPI LocalUnlock(HLOCAL hMem);
EXTERN_C HLOCAL WINAPI LocalFree(HLOCAL hMem);
EXTERN_C SIZE_T WINAPI LocalSize(HLOCAL hMem);
EXTERN_C UINT WINAPI LocalFlags(HLOCAL hMem);
EXTERN_C HLOCAL WINAPI LocalHandle(LPCVOID pMem);

#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_GENERATE_EXCEPTIONS 0x00000004
#define HEAP_ZERO_MEMORY 0x00000008
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010

// One process heap; blocks from it are checked on every call, so a foreign
// pointer fails (ERROR_INVALID_PARAMETER) instead of corrupting memory.
EXTERN_C HANDLE WINAPI GetProcessHeap(void);
EXTERN_C LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
EXTERN_C LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);
EXTERN_C BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
// (SIZE_T)-1 on failure.
EXTERN_C SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);

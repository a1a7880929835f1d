// Crash dumps. MiniDumpWriteDump writes a small text report into a file
// handle: the exception, the calling thread's backtrace and the mapped
// code of the process.
#pragma once

#include "minwindef.h"
#include "errhandlingapi.h"

// Declares what a caller hands to MiniDumpWriteDump to get a crash report about a process. Besides
// an open file handle and the content flags, the call takes optional records for the exception,
// extra user streams and a callback. The stream record points to an array of typed buffers,
// through which a program adds its own comment text. The content flags are single bits; in C++ an
// OR of them is an integer and needs a cast back to MINIDUMP_TYPE.
typedef enum _MINIDUMP_TYPE {
  MiniDumpNormal = 0x00000000,
  MiniDumpWithDataSegs = 0x00000001,
  MiniDumpWithFullMemory = 0x00000002,
  MiniDumpWithHandleData = 0x00000004,
  MiniDumpFilterMemory = 0x00000008,
  MiniDumpScanMemory = 0x00000010,
  MiniDumpWithUnloadedModules = 0x00000020,
  MiniDumpWithIndirectlyReferencedMemory = 0x00000040,
  MiniDumpFilterModulePaths = 0x00000080,
  MiniDumpWithProcessThreadData = 0x00000100,
  MiniDumpWithPrivateReadWriteMemory = 0x00000200,
  MiniDumpWithoutOptionalData = 0x00000400,
  MiniDumpWithFullMemoryInfo = 0x00000800,
  MiniDumpWithThreadInfo = 0x00001000,
  MiniDumpWithCodeSegs = 0x00002000,
  MiniDumpWithoutAuxiliaryState = 0x00004000,
  MiniDumpWithFullAuxiliaryState = 0x00008000,
  MiniDumpWithPrivateWriteCopyMemory = 0x00010000,
  MiniDumpIgnoreInaccessibleMemory = 0x00020000,
  MiniDumpWithTokenInformation = 0x00040000,
  MiniDumpWithModuleHeaders = 0x00080000,
  MiniDumpFilterTriage = 0x00100000,
  // Covers bits 0 to 20, the last being MiniDumpFilterTriage (0x00100000); a new flag above that
  // must widen this mask.
  MiniDumpValidTypeFlags = 0x001fffff,
} MINIDUMP_TYPE;

typedef enum _MINIDUMP_STREAM_TYPE {
  UnusedStream = 0,
  CommentStreamA = 10,
  CommentStreamW = 11,
  LastReservedStream = 0xffff,
} MINIDUMP_STREAM_TYPE;

typedef struct _MINIDUMP_EXCEPTION_INFORMATION {
  DWORD ThreadId;
  PEXCEPTION_POINTERS ExceptionPointers;
  // In the Windows contract, TRUE means ExceptionPointers is an address in the dumped process,
  // FALSE one in the caller's own memory.
  BOOL ClientPointers;
} MINIDUMP_EXCEPTION_INFORMATION, *PMINIDUMP_EXCEPTION_INFORMATION;

typedef struct _MINIDUMP_USER_STREAM {
  // A plain integer instead of the enum, so that a program can use stream types of its own.
  ULONG32 Type;
  // In bytes, not characters, which matters for wide comment text.
  ULONG BufferSize;
  PVOID Buffer;
} MINIDUMP_USER_STREAM, *PMINIDUMP_USER_STREAM;

typedef struct _MINIDUMP_USER_STREAM_INFORMATION {
  ULONG UserStreamCount;
  PMINIDUMP_USER_STREAM UserStreamArray;
} MINIDUMP_USER_STREAM_INFORMATION, *PMINIDUMP_USER_STREAM_INFORMATION;

// Declared only so that the callback type can name pointers to them; their members cannot be used
// through this declaration.
struct _MINIDUMP_CALLBACK_INPUT;
struct _MINIDUMP_CALLBACK_OUTPUT;
typedef BOOL(CALLBACK* MINIDUMP_CALLBACK_ROUTINE)(PVOID CallbackParam, struct _MINIDUMP_CALLBACK_INPUT* CallbackInput,
                                                  struct _MINIDUMP_CALLBACK_OUTPUT* CallbackOutput);

typedef struct _MINIDUMP_CALLBACK_INFORMATION {
  MINIDUMP_CALLBACK_ROUTINE CallbackRoutine;
  PVOID CallbackParam;
} MINIDUMP_CALLBACK_INFORMATION, *PMINIDUMP_CALLBACK_INFORMATION;

// hFile is a file handle from CreateFileW. Comment streams are written as
// text; the callback is not called. On failure GetLastError() gives an
// HRESULT.
EXTERN_C BOOL WINAPI MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                                       PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                                       PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                                       PMINIDUMP_CALLBACK_INFORMATION CallbackParam);

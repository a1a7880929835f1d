// Threads, thread-local storage and the current process.
#pragma once

#include "minwindef.h"

#define STILL_ACTIVE 259
#define CREATE_SUSPENDED 0x00000004
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN (0x7fffffff)
#define THREAD_MODE_BACKGROUND_BEGIN 0x00010000
#define THREAD_MODE_BACKGROUND_END 0x00020000

#define TLS_OUT_OF_INDEXES ((DWORD)0xFFFFFFFF)
#define TLS_MINIMUM_AVAILABLE 64

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

// The new thread's handle is waitable (signalled once the thread has ended)
// and stays valid until closed; closing it does not stop the thread.
EXTERN_C HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                    DWORD dwCreationFlags, LPDWORD lpThreadId);
EXTERN_C DWORD WINAPI ResumeThread(HANDLE hThread);
// Only a thread that has not started yet (created suspended) can be
// suspended; for a running thread this fails with ERROR_NOT_SUPPORTED.
EXTERN_C DWORD WINAPI SuspendThread(HANDLE hThread);
EXTERN_C BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
EXTERN_C __attribute__((noreturn)) void WINAPI ExitThread(DWORD dwExitCode);
EXTERN_C HANDLE WINAPI GetCurrentThread(void);
EXTERN_C DWORD WINAPI GetCurrentThreadId(void);
EXTERN_C DWORD WINAPI GetThreadId(HANDLE Thread);
EXTERN_C BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority);
EXTERN_C int WINAPI GetThreadPriority(HANDLE hThread);
EXTERN_C BOOL WINAPI SwitchToThread(void);

EXTERN_C HANDLE WINAPI GetCurrentProcess(void);
EXTERN_C DWORD WINAPI GetCurrentProcessId(void);

EXTERN_C DWORD WINAPI TlsAlloc(void);
EXTERN_C LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex);
EXTERN_C BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue);
EXTERN_C BOOL WINAPI TlsFree(DWORD dwTlsIndex);

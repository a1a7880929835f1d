// I/O completion ports for sockets: every overlapped receive and send on a
// socket tied to a port, whether it finishes at once or later, also queues
// a completion packet (bytes, the socket's key, the operation's record)
// that GetQueuedCompletionStatus takes, first in first out.
#pragma once

#include "minwindef.h"

// With INVALID_HANDLE_VALUE: a new port (ExistingCompletionPort null). With
// a socket made or accepted by WinSock and a port: ties the socket to the
// port under `CompletionKey` and returns the port. Files cannot be tied.
EXTERN_C HANDLE WINAPI CreateIoCompletionPort(HANDLE FileHandle, HANDLE ExistingCompletionPort,
                                              ULONG_PTR CompletionKey, DWORD NumberOfConcurrentThreads);
// Takes the oldest packet, waiting up to `dwMilliseconds` for one. TRUE for
// a packet of an operation that succeeded (or a posted one). FALSE with
// *lpOverlapped null when none came (WAIT_TIMEOUT); FALSE with it set for
// an operation that failed, its error in GetLastError.
EXTERN_C BOOL WINAPI GetQueuedCompletionStatus(HANDLE CompletionPort, LPDWORD lpNumberOfBytesTransferred,
                                               PULONG_PTR lpCompletionKey, LPOVERLAPPED* lpOverlapped,
                                               DWORD dwMilliseconds);
// Queues a packet of the caller's own.
EXTERN_C BOOL WINAPI PostQueuedCompletionStatus(HANDLE CompletionPort, DWORD dwNumberOfBytesTransferred,
                                                ULONG_PTR dwCompletionKey, LPOVERLAPPED lpOverlapped);

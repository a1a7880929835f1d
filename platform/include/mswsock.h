// TransmitFile: a file sent on a stream socket by the system, its bytes
// never copied through the caller.
#pragma once

#include "winsock2.h"

typedef struct _TRANSMIT_FILE_BUFFERS {
  LPVOID Head;
  DWORD HeadLength;
  LPVOID Tail;
  DWORD TailLength;
} TRANSMIT_FILE_BUFFERS, *PTRANSMIT_FILE_BUFFERS, *LPTRANSMIT_FILE_BUFFERS;

// Sends the head bytes, then `nNumberOfBytesToWrite` bytes of `hFile` from
// its file pointer on (0: to its end; a file that ends early ends the
// send there), then the tail, as one overlapped send: overlapped only
// (lpOverlapped must be set), with its completion as a WSASend's. The file
// pointer moves past those bytes as the send starts; the handle may be
// closed once the call returns. dwReserved must be 0.
EXTERN_C BOOL PASCAL TransmitFile(SOCKET hSocket, HANDLE hFile, DWORD nNumberOfBytesToWrite,
                                  DWORD nNumberOfBytesPerSend, LPOVERLAPPED lpOverlapped,
                                  LPTRANSMIT_FILE_BUFFERS lpTransmitBuffers, DWORD dwReserved);

// The system's cryptographic random source.
#pragma once

#include "windows.h"

typedef LONG NTSTATUS;
typedef void* BCRYPT_ALG_HANDLE;

#ifndef STATUS_SUCCESS
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#endif
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001L)
#define BCRYPT_USE_SYSTEM_PREFERRED_RNG 0x00000002
#define BCRYPT_SUCCESS(status) (((NTSTATUS)(status)) >= 0)

// Fills the buffer from the system's generator. Only the system-preferred
// generator (a null algorithm with BCRYPT_USE_SYSTEM_PREFERRED_RNG) is
// offered.
EXTERN_C NTSTATUS WINAPI BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, PUCHAR pbBuffer, ULONG cbBuffer,
                                         ULONG dwFlags);

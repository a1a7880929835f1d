// Safe string copies and formatting that always terminate the destination
// and report truncation. The destination holds the truncated text on
// STRSAFE_E_INSUFFICIENT_BUFFER and an empty string on
// STRSAFE_E_INVALID_PARAMETER (when it has room). A null source counts as
// an empty string. Formats follow the Windows printf rules of winstring.h.
#pragma once

#include <cstdarg>

#include "minwindef.h"
#include "winerror.h"

#define STRSAFE_MAX_CCH 2147483647
#define STRSAFE_E_INSUFFICIENT_BUFFER ((HRESULT)0x8007007AL)
#define STRSAFE_E_INVALID_PARAMETER ((HRESULT)0x80070057L)
#define STRSAFE_E_END_OF_FILE ((HRESULT)0x80070026L)

typedef WCHAR* STRSAFE_LPWSTR;
typedef const WCHAR* STRSAFE_LPCWSTR;
typedef char* STRSAFE_LPSTR;
typedef const char* STRSAFE_LPCSTR;

EXTERN_C HRESULT WINAPI StringCchPrintfW(LPWSTR dst, size_t cch, LPCWSTR fmt, ...);
EXTERN_C HRESULT WINAPI StringCchVPrintfW(LPWSTR dst, size_t cch, LPCWSTR fmt, va_list args);
EXTERN_C HRESULT WINAPI StringCchCopyW(LPWSTR dst, size_t cch, LPCWSTR src);
EXTERN_C HRESULT WINAPI StringCchCopyNW(LPWSTR dst, size_t cch, LPCWSTR src, size_t cch_to_copy);
EXTERN_C HRESULT WINAPI StringCchCatW(LPWSTR dst, size_t cch, LPCWSTR src);
EXTERN_C HRESULT WINAPI StringCchCatNW(LPWSTR dst, size_t cch, LPCWSTR src, size_t cch_to_append);
// STRSAFE_E_INVALID_PARAMETER (length 0) when no terminator is within cch_max.
EXTERN_C HRESULT WINAPI StringCchLengthW(LPCWSTR s, size_t cch_max, size_t* length);
EXTERN_C HRESULT WINAPI StringCbPrintfW(LPWSTR dst, size_t cb, LPCWSTR fmt, ...);
EXTERN_C HRESULT WINAPI StringCbVPrintfW(LPWSTR dst, size_t cb, LPCWSTR fmt, va_list args);
EXTERN_C HRESULT WINAPI StringCbCopyW(LPWSTR dst, size_t cb, LPCWSTR src);
EXTERN_C HRESULT WINAPI StringCbCatW(LPWSTR dst, size_t cb, LPCWSTR src);
EXTERN_C HRESULT WINAPI StringCbLengthW(LPCWSTR s, size_t cb_max, size_t* length_bytes);

EXTERN_C HRESULT WINAPI StringCchPrintfA(LPSTR dst, size_t cch, LPCSTR fmt, ...);
EXTERN_C HRESULT WINAPI StringCchVPrintfA(LPSTR dst, size_t cch, LPCSTR fmt, va_list args);
EXTERN_C HRESULT WINAPI StringCchCopyA(LPSTR dst, size_t cch, LPCSTR src);
EXTERN_C HRESULT WINAPI StringCchCopyNA(LPSTR dst, size_t cch, LPCSTR src, size_t cch_to_copy);
EXTERN_C HRESULT WINAPI StringCchCatA(LPSTR dst, size_t cch, LPCSTR src);
EXTERN_C HRESULT WINAPI StringCchLengthA(LPCSTR s, size_t cch_max, size_t* length);
EXTERN_C HRESULT WINAPI StringCbPrintfA(LPSTR dst, size_t cb, LPCSTR fmt, ...);
EXTERN_C HRESULT WINAPI StringCbCopyA(LPSTR dst, size_t cb, LPCSTR src);
EXTERN_C HRESULT WINAPI StringCbCatA(LPSTR dst, size_t cb, LPCSTR src);

#define StringCchPrintf StringCchPrintfW
#define StringCchVPrintf StringCchVPrintfW
#define StringCchCopy StringCchCopyW
#define StringCchCopyN StringCchCopyNW
#define StringCchCat StringCchCatW
#define StringCchCatN StringCchCatNW
#define StringCchLength StringCchLengthW
#define StringCbPrintf StringCbPrintfW
#define StringCbVPrintf StringCbVPrintfW
#define StringCbCopy StringCbCopyW
#define StringCbCat StringCbCatW
#define StringCbLength StringCbLengthW

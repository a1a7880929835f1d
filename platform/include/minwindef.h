// Base types with the widths of the original platform, calling-convention
// macros and handle declarations.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
// C sees WCHAR as char16_t too, so records keep their layout.
#include <stddef.h>
#include <stdint.h>
#include <uchar.h>
#endif

#ifdef __cplusplus
// Maps the Windows vocabulary of types, handles, macros and small records onto standard types, so
// the same headers compile as C and as C++ on x86_64 Linux. Constructs that differ between the two
// languages sit behind macros chosen by __cplusplus, and calling conventions expand to nothing.
// The integer typedefs fix the widths that Windows code expects, and the handles and records
// further down are built from them. Changing one typedef therefore changes the layout of the
// records that use it.
#define EXTERN_C extern "C"
#define EXTERN_C_START extern "C" {
#define EXTERN_C_END }
#else
#define EXTERN_C extern
#define EXTERN_C_START
#define EXTERN_C_END
#endif

// Header-defined functions: one definition shared across C++ translation
// units; a private copy in each C one.
#ifdef __cplusplus
#define VELK_INLINE inline
// A constexpr function is implicitly inline in C++, but in C this expands to nothing, so a
// function in a header needs VELK_INLINE as well.
#define VELK_CONSTEXPR constexpr
#else
#define VELK_INLINE static inline
#define VELK_CONSTEXPR
#endif

// Enumerations with a fixed underlying type. C11 has none: its constants
// are ints (every value used fits), and a named one is the integer type
// itself beside the enumeration tag.
#ifdef __cplusplus
#define VELK_ENUM(type) enum : type
#define VELK_ENUM_NAMED(name, type) enum name : type
#else
#define VELK_ENUM(type) enum
// In C the typedef and the tag live in separate name spaces: VELK_ENUM_NAMED(X, WORD) makes X two
// bytes wide, while enum X has the size of an int. Records must use the plain name to keep their
// layout.
#define VELK_ENUM_NAMED(name, type) \
  typedef type name;                \
  enum name
#endif

#if !defined(__cplusplus) && !defined(static_assert)
#define static_assert _Static_assert
#endif

// Calling conventions mean nothing on x86_64 Linux.
#ifndef __stdcall
#define __stdcall
#endif
#ifndef __cdecl
#define __cdecl
#endif
#ifndef __fastcall
#define __fastcall
#endif
#define WINAPI
#define WINAPIV
#define APIENTRY
#define CALLBACK
#define PASCAL
#define STDAPICALLTYPE
#define STDMETHODCALLTYPE
#define STDMETHODVCALLTYPE
#define NTAPI
#define WINBASEAPI
#define WINADVAPI
#define WINUSERAPI
#define NTSYSAPI
#define FAR
#define NEAR
#define CONST const
#define IN
#define OUT
#define OPTIONAL
#define UNALIGNED
#define __forceinline inline __attribute__((always_inline))

// Symbol visibility: modules build with hidden visibility and export what
// is marked.
#define VELK_EXPORT __attribute__((visibility("default")))
#define VELK_DECLSPEC_dllexport VELK_EXPORT
#define VELK_DECLSPEC_dllimport
#define VELK_DECLSPEC_novtable
#define VELK_DECLSPEC_selectany
#define VELK_DECLSPEC_noinline __attribute__((noinline))
#define VELK_DECLSPEC_noreturn __attribute__((noreturn))
#ifdef __cplusplus
#define VELK_DECLSPEC_thread thread_local
#else
#define VELK_DECLSPEC_thread _Thread_local
#endif
#define VELK_DECLSPEC_align(n) __attribute__((aligned(n)))
#define VELK_DECLSPEC_uuid(x)
// Pastes the argument onto a prefix: __declspec(align(16)) becomes VELK_DECLSPEC_align(16) and
// then the aligned(16) attribute. A word with no matching macro above stays an unknown identifier
// and fails to compile.
#define __declspec(x) VELK_DECLSPEC_##x

// Any non-zero value counts as true, so comparing a result with TRUE misses a value such as 2.
typedef int BOOL;
typedef int* PBOOL;
typedef int* LPBOOL;
typedef uint8_t BYTE;
typedef uint8_t BOOLEAN;
typedef uint8_t UCHAR;
typedef uint8_t* PUCHAR;
typedef uint8_t* PBYTE;
typedef uint8_t* LPBYTE;
typedef const uint8_t* LPCBYTE;
typedef uint16_t WORD;
typedef uint16_t USHORT;
typedef uint16_t* PWORD;
typedef uint16_t* LPWORD;
typedef int16_t SHORT;
typedef uint32_t DWORD;
typedef uint32_t* PDWORD;
typedef uint32_t* LPDWORD;
typedef uint32_t ULONG;
typedef uint32_t* PULONG;
// Not long, which has 64 bits on x86_64 Linux and would widen the records below.
typedef int32_t LONG;
typedef int32_t* PLONG;
typedef int32_t* LPLONG;
typedef int INT;
typedef int* PINT;
typedef int* LPINT;
typedef unsigned int UINT;
typedef unsigned int* PUINT;
typedef int32_t INT32;
typedef uint32_t UINT32;
typedef int64_t INT64;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef uint8_t UINT8;
typedef int16_t INT16;
typedef uint16_t UINT16;
typedef int32_t LONG32;
typedef uint32_t ULONG32;
typedef uint32_t DWORD32;
typedef int64_t LONG64;
typedef uint64_t ULONG64;
typedef uint64_t DWORD64;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORDLONG;
typedef int64_t* PLONGLONG;
typedef uint64_t* PULONGLONG;
typedef float FLOAT;
typedef double DOUBLE;
// The _PTR types have pointer width, eight bytes here. A pointer survives a round trip through
// them but loses its upper half in a DWORD.
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef uintptr_t* PDWORD_PTR;
typedef ULONG_PTR* PULONG_PTR;
typedef size_t SIZE_T;
typedef size_t* PSIZE_T;
typedef intptr_t SSIZE_T;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;
typedef DWORD COLORREF;
typedef DWORD LCID;
typedef WORD LANGID;

typedef char CHAR;
typedef char* PCHAR;
typedef char* LPSTR;
typedef char* PSTR;
typedef const char* LPCSTR;
typedef const char* PCSTR;
// Two bytes, whereas wchar_t has four on Linux, so L literals and the wcs functions do not fit
// these strings.
typedef char16_t WCHAR;
typedef WCHAR* PWCHAR;
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
// The SDK is built for Unicode: TCHAR text is UTF-16.
typedef WCHAR TCHAR;
typedef WCHAR* LPTSTR;
typedef const WCHAR* LPCTSTR;
#define __TEXT(s) u##s
// The detour through __TEXT expands a macro argument before the u is pasted on. With NAME defined
// as "abc", TEXT(NAME) gives u"abc", but OLESTR(NAME) pastes first and gives uNAME.
#define TEXT(s) __TEXT(s)
#define OLESTR(s) u##s

typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE* LPHANDLE;
typedef LONG HRESULT;
typedef void* HGLOBAL;
typedef void* HLOCAL;

// Gives each handle a distinct pointer type, so C++ rejects an HWND passed as an HDC. The struct
// exists only to make the types differ.
#define DECLARE_HANDLE(name) \
  struct name##__ {          \
    int unused;              \
  };                         \
  typedef struct name##__* name

DECLARE_HANDLE(HINSTANCE);
typedef HINSTANCE HMODULE;
DECLARE_HANDLE(HKEY);
typedef HKEY* PHKEY;
DECLARE_HANDLE(HWND);
DECLARE_HANDLE(HDC);
DECLARE_HANDLE(HMENU);
DECLARE_HANDLE(HICON);
typedef HICON HCURSOR;
DECLARE_HANDLE(HBITMAP);
DECLARE_HANDLE(HBRUSH);
DECLARE_HANDLE(HPEN);
DECLARE_HANDLE(HFONT);
DECLARE_HANDLE(HRGN);
DECLARE_HANDLE(HPALETTE);
DECLARE_HANDLE(HGDIOBJ__unused);
// An untyped pointer, so pens, brushes and fonts convert to it implicitly; the way back needs a
// cast in C++.
typedef void* HGDIOBJ;
DECLARE_HANDLE(HMONITOR);
DECLARE_HANDLE(HDESK);
DECLARE_HANDLE(HKL);

// Returns nothing so that casting it to the real function type is warning-free.
typedef void(WINAPI* FARPROC)(void);
typedef void(WINAPI* NEARPROC)(void);
typedef void(WINAPI* PROC)(void);

#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif
#ifndef NULL
#ifdef __cplusplus
#define NULL nullptr
#else
#define NULL ((void*)0)
#endif
#endif
#define MAX_PATH 260
#define INFINITE 0xFFFFFFFFu
// All bits set, hence different from NULL: a check for NULL alone does not catch it.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

#define MAKEWORD(a, b) ((WORD)(((BYTE)(((DWORD_PTR)(a)) & 0xff)) | ((WORD)((BYTE)(((DWORD_PTR)(b)) & 0xff))) << 8))
// The first argument is the low half. The result is signed: MAKELONG(1, 0x8000) has the bits
// 0x80000001 and is negative.
#define MAKELONG(a, b) ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xff))
// The first character lands in the lowest byte, so a little-endian machine stores the code in
// reading order: 'R', 'I', 'F', 'F' gives 0x46464952.
#define MAKEFOURCC(ch0, ch1, ch2, ch3) \
  ((DWORD)(BYTE)(ch0) | ((DWORD)(BYTE)(ch1) << 8) | ((DWORD)(BYTE)(ch2) << 16) | ((DWORD)(BYTE)(ch3) << 24))
#define mmioFOURCC(ch0, ch1, ch2, ch3) MAKEFOURCC(ch0, ch1, ch2, ch3)
#define UNREFERENCED_PARAMETER(p) ((void)(p))
// Works on true arrays only. For an LPCWSTR it would divide pointer size by element size, 8 / 2 =
// 4, whatever the text length.
#define ARRAYSIZE(a) (sizeof(a) / sizeof((a)[0]))
#define _countof(a) (sizeof(a) / sizeof((a)[0]))
#define ZeroMemory(p, n) memset((p), 0, (n))
// Takes the length before the value, the reverse of memset.
#define FillMemory(p, n, v) memset((p), (v), (n))
#define CopyMemory(d, s, n) memcpy((d), (s), (n))
#define MoveMemory(d, s, n) memmove((d), (s), (n))
#define SecureZeroMemory(p, n) memset((p), 0, (n))

// Views the same eight bytes as two halves or as one number; LowPart comes first, which suits
// little-endian only. HighPart 1 with LowPart 0 reads as QuadPart 4294967296.
typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  };
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *PRECT, *LPRECT;
typedef const RECT* LPCRECT;

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT, *PPOINT, *LPPOINT;

typedef struct tagSIZE {
  LONG cx;
  LONG cy;
} SIZE, *PSIZE, *LPSIZE;

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

// Counts 100-nanosecond steps since 1601. It is aligned to four bytes only, so join the halves
// through ULARGE_INTEGER instead of casting the pointer to a 64-bit one.
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    // The two halves of a 64-bit file position: 0x100000010 is Offset 0x10 with OffsetHigh 1.
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    PVOID Pointer;
  };
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

// Code pages and locale-aware comparison. The ANSI and OEM code pages of
// this system are UTF-8 (65001); 1252 and ISO 8859-1 (28591) convert too.
// Characters a single-byte code page lacks become its default character
// (no best-fit mapping).
#pragma once

#include "minwindef.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_SYMBOL 42
#define CP_UTF7 65000
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008

#define WC_COMPOSITECHECK 0x00000200
#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_NO_BEST_FIT_CHARS 0x00000400

#define MAX_LEADBYTES 12
#define MAX_DEFAULTCHAR 2

typedef struct _cpinfo {
  UINT MaxCharSize;
  BYTE DefaultChar[MAX_DEFAULTCHAR];
  BYTE LeadByte[MAX_LEADBYTES];
} CPINFO, *LPCPINFO;

// cch -1 means "up to and including the terminator". A zero output size
// returns the size needed. Ill-formed input becomes U+FFFD (or '?' in a
// single-byte code page) unless MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS
// ask for ERROR_NO_UNICODE_TRANSLATION. CP_ACP, CP_OEMCP and CP_THREAD_ACP
// accept the flags written for single-byte code pages and ignore them;
// CP_UTF8 named explicitly takes only the _ERR_INVALID_CHARS flag and no
// default character, as documented.
EXTERN_C int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR src, int cb_src, LPWSTR dst,
                                        int cch_dst);
EXTERN_C int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR src, int cch_src, LPSTR dst,
                                        int cb_dst, LPCSTR default_char, LPBOOL used_default_char);
EXTERN_C UINT WINAPI GetACP(void);
EXTERN_C UINT WINAPI GetOEMCP(void);
EXTERN_C BOOL WINAPI IsValidCodePage(UINT code_page);
EXTERN_C BOOL WINAPI GetCPInfo(UINT code_page, LPCPINFO info);
// UTF-8 has no DBCS lead bytes.
EXTERN_C BOOL WINAPI IsDBCSLeadByte(BYTE b);
EXTERN_C BOOL WINAPI IsDBCSLeadByteEx(UINT code_page, BYTE b);

#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_INVARIANT 0x007f
#define LOCALE_NEUTRAL 0x0000

#define NORM_IGNORECASE 0x00000001
#define NORM_IGNORENONSPACE 0x00000002
#define NORM_IGNORESYMBOLS 0x00000004
#define NORM_IGNOREKANATYPE 0x00010000
#define NORM_IGNOREWIDTH 0x00020000
#define LINGUISTIC_IGNORECASE 0x00000010
#define SORT_STRINGSORT 0x00001000

#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

// Orders as lstrcmpW / lstrcmpiW do (letters without case first, then lower
// before upper; NORM_IGNORECASE or LINGUISTIC_IGNORECASE drop the second
// step). Other flags are accepted and ignored. cch -1 means terminated.
// Returns CSTR_* or 0 with ERROR_INVALID_PARAMETER.
EXTERN_C int WINAPI CompareStringW(LCID locale, DWORD flags, LPCWSTR a, int cch_a, LPCWSTR b, int cch_b);
EXTERN_C int WINAPI CompareStringA(LCID locale, DWORD flags, LPCSTR a, int cch_a, LPCSTR b, int cch_b);
// Code-unit order; `ignore_case` folds with Unicode simple case mapping.
EXTERN_C int WINAPI CompareStringOrdinal(LPCWSTR a, int cch_a, LPCWSTR b, int cch_b, BOOL ignore_case);

#define CompareString CompareStringW

// Path helpers of the shell's light-weight API. Both "\" and "/" are
// separators; a separator added to a path is of the kind the path already
// uses ("\" when it has none). Buffers hold MAX_PATH characters. The A
// forms work on UTF-8.
#pragma once

#include "minwindef.h"

EXTERN_C BOOL WINAPI PathFileExistsW(LPCWSTR pszPath);
EXTERN_C BOOL WINAPI PathFileExistsA(LPCSTR pszPath);
// FILE_ATTRIBUTE_DIRECTORY (16) for a folder, else FALSE.
EXTERN_C BOOL WINAPI PathIsDirectoryW(LPCWSTR pszPath);
EXTERN_C BOOL WINAPI PathIsDirectoryA(LPCSTR pszPath);
EXTERN_C BOOL WINAPI PathRemoveFileSpecW(LPWSTR pszPath);
EXTERN_C BOOL WINAPI PathRemoveFileSpecA(LPSTR pszPath);
EXTERN_C BOOL WINAPI PathAppendW(LPWSTR pszPath, LPCWSTR pszMore);
EXTERN_C BOOL WINAPI PathAppendA(LPSTR pszPath, LPCSTR pszMore);
EXTERN_C LPWSTR WINAPI PathCombineW(LPWSTR pszDest, LPCWSTR pszDir, LPCWSTR pszFile);
EXTERN_C LPSTR WINAPI PathCombineA(LPSTR pszDest, LPCSTR pszDir, LPCSTR pszFile);
EXTERN_C BOOL WINAPI PathCanonicalizeW(LPWSTR pszBuf, LPCWSTR pszPath);
EXTERN_C BOOL WINAPI PathCanonicalizeA(LPSTR pszBuf, LPCSTR pszPath);
EXTERN_C LPWSTR WINAPI PathFindFileNameW(LPCWSTR pszPath);
EXTERN_C LPSTR WINAPI PathFindFileNameA(LPCSTR pszPath);
// The last "." of the file name, or the terminating null.
EXTERN_C LPWSTR WINAPI PathFindExtensionW(LPCWSTR pszPath);
EXTERN_C LPSTR WINAPI PathFindExtensionA(LPCSTR pszPath);
EXTERN_C BOOL WINAPI PathRenameExtensionW(LPWSTR pszPath, LPCWSTR pszExt);
EXTERN_C BOOL WINAPI PathRenameExtensionA(LPSTR pszPath, LPCSTR pszExt);
EXTERN_C void WINAPI PathRemoveExtensionW(LPWSTR pszPath);
EXTERN_C void WINAPI PathRemoveExtensionA(LPSTR pszPath);
// The terminating null after the added separator; null when it would not fit.
EXTERN_C LPWSTR WINAPI PathAddBackslashW(LPWSTR pszPath);
EXTERN_C LPSTR WINAPI PathAddBackslashA(LPSTR pszPath);
// A root ("C:\", "\") keeps its separator.
EXTERN_C LPWSTR WINAPI PathRemoveBackslashW(LPWSTR pszPath);
EXTERN_C LPSTR WINAPI PathRemoveBackslashA(LPSTR pszPath);
EXTERN_C void WINAPI PathStripPathW(LPWSTR pszPath);
EXTERN_C void WINAPI PathStripPathA(LPSTR pszPath);
EXTERN_C BOOL WINAPI PathIsRelativeW(LPCWSTR pszPath);
EXTERN_C BOOL WINAPI PathIsRelativeA(LPCSTR pszPath);

#define PathFileExists PathFileExistsW
#define PathIsDirectory PathIsDirectoryW
#define PathRemoveFileSpec PathRemoveFileSpecW
#define PathAppend PathAppendW
#define PathCombine PathCombineW
#define PathCanonicalize PathCanonicalizeW
#define PathFindFileName PathFindFileNameW
#define PathFindExtension PathFindExtensionW
#define PathRenameExtension PathRenameExtensionW
#define PathRemoveExtension PathRemoveExtensionW
#define PathAddBackslash PathAddBackslashW
#define PathRemoveBackslash PathRemoveBackslashW
#define PathStripPath PathStripPathW
#define PathIsRelative PathIsRelativeW

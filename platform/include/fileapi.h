// Files, folders and volumes. Every path may be a Windows path ("C:\x\y",
// either separator) or a POSIX path; drive letters live under the runtime
// root.
#pragma once

#include "minwindef.h"

// Access rights.
#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
// The first name guards the whole group, so a header that defines GENERIC_READ earlier has to
// supply the other three as well. Generic rights use the top four bits, clear of the file-specific
// rights in the low 16, so one DWORD can carry both kinds.
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#endif
#ifndef DELETE
// A plain macro: after this include, any identifier spelled DELETE, such as an enum member, is
// replaced by the number.
#define DELETE 0x00010000u
#endif
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000u
#endif
#ifndef FILE_READ_DATA
#define FILE_READ_DATA 0x0001u
// Same bit as FILE_READ_DATA: the kind of object opened, file or folder, decides which meaning
// applies. FILE_ADD_FILE pairs with FILE_WRITE_DATA in the same way.
#define FILE_LIST_DIRECTORY 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_ADD_FILE 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_EA 0x0008u
#define FILE_WRITE_EA 0x0010u
#define FILE_EXECUTE 0x0020u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u
// 0x1F0000 (the standard rights, DELETE up to SYNCHRONIZE) plus 0x1FF (the nine file-specific
// bits).
#define FILE_ALL_ACCESS 0x001F01FFu
// 0x120089 = SYNCHRONIZE 0x100000 + read-control 0x20000 + read attributes 0x80 + read EA 0x08 +
// read data 0x01. The write and execute sets share the same 0x120000 base.
#define FILE_GENERIC_READ 0x00120089u
#define FILE_GENERIC_WRITE 0x00120116u
#define FILE_GENERIC_EXECUTE 0x001200A0u
#endif

// Share modes.
#ifndef FILE_SHARE_READ
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#endif

// Creation dispositions.
#define CREATE_NEW 1
// Dispositions are consecutive numbers, not bits, so they must not be combined: CREATE_NEW |
// CREATE_ALWAYS is 3, which is OPEN_EXISTING.
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

// Attributes.
#ifndef FILE_ATTRIBUTE_READONLY
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
// Means that no other attribute is set, so it has a meaning only when used alone.
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_ATTRIBUTE_SPARSE_FILE 0x00000200u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define FILE_ATTRIBUTE_COMPRESSED 0x00000800u
#define FILE_ATTRIBUTE_OFFLINE 0x00001000u
#define FILE_ATTRIBUTE_NOT_CONTENT_INDEXED 0x00002000u
#define FILE_ATTRIBUTE_ENCRYPTED 0x00004000u
#endif
// All bits are set, so a test such as attributes & FILE_ATTRIBUTE_DIRECTORY also succeeds on this
// failure value. Compare with it before testing single bits.
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

// Flags.
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
// Flags start at bit 20 and attributes end at bit 14, so both fit in dwFlagsAndAttributes. This
// value equals GENERIC_WRITE, and the access argument is also a DWORD, so swapping the two
// arguments still compiles.
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_FLAG_POSIX_SEMANTICS 0x01000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u
#define FILE_FLAG_OPEN_NO_RECALL 0x00100000u

// Origins for dwMoveMethod. The distance is signed: -10 from FILE_END lands ten bytes before the
// end.
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
// Also a legitimate low half: a file of 0x1FFFFFFFF bytes has high part 1 and this low part. Only
// GetLastError tells that apart from a failure; GetFileSizeEx reports success separately.
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
// Ambiguous in the same way when the new position's low 32 bits are all ones; SetFilePointerEx
// avoids it.
#define INVALID_SET_FILE_POINTER ((DWORD)-1)

#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003
#define FILE_TYPE_REMOTE 0x8000

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6

// File-system flags of GetVolumeInformationW.
#define FILE_CASE_SENSITIVE_SEARCH 0x00000001u
#define FILE_CASE_PRESERVED_NAMES 0x00000002u
#define FILE_UNICODE_ON_DISK 0x00000004u
#define FILE_PERSISTENT_ACLS 0x00000008u
#define FILE_FILE_COMPRESSION 0x00000010u
#define FILE_VOLUME_QUOTAS 0x00000020u
#define FILE_SUPPORTS_SPARSE_FILES 0x00000040u
#define FILE_SUPPORTS_REPARSE_POINTS 0x00000080u
#define FILE_SUPPORTS_OBJECT_IDS 0x00010000u
#define FILE_SUPPORTS_ENCRYPTION 0x00020000u
#define FILE_NAMED_STREAMS 0x00040000u
#define FILE_SUPPORTS_HARD_LINKS 0x00400000u
#define FILE_SUPPORTS_EXTENDED_ATTRIBUTES 0x00800000u

// All I/O completes before ReadFile/WriteFile return.
#define HasOverlappedIoCompleted(lpOverlapped) (((DWORD)(lpOverlapped)->Internal) != 0x00000103u)

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  // The size is ((ULONGLONG)nFileSizeHigh << 32) | nFileSizeLow, so high 1 and low 0 is 4 GiB. The
  // high half comes first, unlike in ULARGE_INTEGER, so the pair can't be read through a cast.
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  // The bare name without its folder; the caller joins it to the searched path before opening the
  // file. The terminator takes one of the MAX_PATH places.
  WCHAR cFileName[MAX_PATH];
  // Room for an 8.3 name: 8 + dot + 3 + terminator is 13.
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

// Names in UTF-8.
typedef struct _WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  // MAX_PATH counts bytes here, not characters: 259 bytes hold at most 86 characters of three
  // bytes each, so a name that fits the wide record may not fit this one.
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *PWIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

// The bare names are the wide ones whatever UNICODE is set to, matching the function macros at the
// end.
typedef WIN32_FIND_DATAW WIN32_FIND_DATA;
typedef LPWIN32_FIND_DATAW LPWIN32_FIND_DATA;

// The second value only marks the end of the range, leaving one real level, whose output record is
// WIN32_FILE_ATTRIBUTE_DATA.
typedef enum _GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel } GET_FILEEX_INFO_LEVELS;

typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA, *LPWIN32_FILE_ATTRIBUTE_DATA;

typedef struct _BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  // The volume serial and both index halves together identify a file: two open handles refer to
  // the same file when all three match, even if the paths differ.
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *PBY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

typedef enum _FINDEX_INFO_LEVELS { FindExInfoStandard, FindExInfoBasic, FindExInfoMaxInfoLevel } FINDEX_INFO_LEVELS;
typedef enum _FINDEX_SEARCH_OPS {
  FindExSearchNameMatch,
  FindExSearchLimitToDirectories,
  FindExSearchLimitToDevices,
  FindExSearchMaxSearchOp
} FINDEX_SEARCH_OPS;
#define FIND_FIRST_EX_CASE_SENSITIVE 0x00000001
#define FIND_FIRST_EX_LARGE_FETCH 0x00000002

// Handles. Share modes are honoured between all handles of all processes
// (open-file-description locks on the file).
EXTERN_C HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// Failure is INVALID_HANDLE_VALUE, not null, so a plain null test misses it.
EXTERN_C HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// At the end of a disk file the call succeeds with a count of 0, so a read loop must test the
// count as well as the result.
EXTERN_C BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
EXTERN_C BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
EXTERN_C BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                                         LPDWORD lpNumberOfBytesTransferred, BOOL bWait);
EXTERN_C BOOL WINAPI CancelIo(HANDLE hFile);
EXTERN_C BOOL WINAPI CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped);
// The distance is split over two arguments: for 5 GiB (0x140000000) pass low 0x40000000 and high
// 1. The high part is also an output, overwritten with the new position's upper half.
EXTERN_C DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                                     DWORD dwMoveMethod);
EXTERN_C BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                                      DWORD dwMoveMethod);
// Cuts or extends the file at the current file pointer, so seek first.
EXTERN_C BOOL WINAPI SetEndOfFile(HANDLE hFile);
EXTERN_C DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
EXTERN_C BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
EXTERN_C BOOL WINAPI FlushFileBuffers(HANDLE hFile);
EXTERN_C DWORD WINAPI GetFileType(HANDLE hFile);
EXTERN_C BOOL WINAPI GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                                 LPFILETIME lpLastWriteTime);
// The three times share one type, so a wrong order compiles; it is creation, access, write.
EXTERN_C BOOL WINAPI SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                                 const FILETIME* lpLastWriteTime);
EXTERN_C BOOL WINAPI GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);

// Names.
EXTERN_C BOOL WINAPI DeleteFileW(LPCWSTR lpFileName);
EXTERN_C BOOL WINAPI DeleteFileA(LPCSTR lpFileName);
EXTERN_C BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
EXTERN_C BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
EXTERN_C BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName);
EXTERN_C BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName);
EXTERN_C DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName);
EXTERN_C DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName);
EXTERN_C BOOL WINAPI GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                                          LPVOID lpFileInformation);
EXTERN_C BOOL WINAPI SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);
EXTERN_C BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes);
// Returns the length without the terminator on success, but the size needed including it when the
// buffer is too small: "C:\x\y" gives 6 with room for 7, and 7 with less. lpFilePart points into
// lpBuffer and lives only as long as it does.
EXTERN_C DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart);
// Buffer before size here and in GetShortPathNameW, the reverse of GetFullPathNameW and
// GetTempPathW.
EXTERN_C DWORD WINAPI GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer);
EXTERN_C DWORD WINAPI GetShortPathNameW(LPCWSTR lpszLongPath, LPWSTR lpszShortPath, DWORD cchBuffer);
EXTERN_C DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
EXTERN_C DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
// There is no length argument, so lpTempFileName must hold MAX_PATH characters. With uUnique 0 the
// file is also created, and the caller has to delete it.
EXTERN_C UINT WINAPI GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique,
                                      LPWSTR lpTempFileName);

// Searching folders; "*" and "?" match case-insensitively.
EXTERN_C HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
EXTERN_C HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
EXTERN_C HANDLE WINAPI FindFirstFileExW(LPCWSTR lpFileName, FINDEX_INFO_LEVELS fInfoLevelId, LPVOID lpFindFileData,
                                        FINDEX_SEARCH_OPS fSearchOp, LPVOID lpSearchFilter, DWORD dwAdditionalFlags);
// The search call already delivered the first entry, so process it before calling this. FALSE
// means either the end or an error; GetLastError tells which.
EXTERN_C BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
EXTERN_C BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
// Search handles are closed here, not with CloseHandle.
EXTERN_C BOOL WINAPI FindClose(HANDLE hFindFile);

// Volumes. "[DiskFree] C=<bytes>" and "[Volumes] D=FAT32" in the platform
// settings steer the free space and file-system name of a drive.
EXTERN_C DWORD WINAPI GetLogicalDriveStringsW(DWORD nBufferLength, LPWSTR lpBuffer);
EXTERN_C BOOL WINAPI GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                                         PULARGE_INTEGER lpTotalNumberOfBytes,
                                         PULARGE_INTEGER lpTotalNumberOfFreeBytes);
EXTERN_C BOOL WINAPI GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                                         PULARGE_INTEGER lpTotalNumberOfBytes,
                                         PULARGE_INTEGER lpTotalNumberOfFreeBytes);
// Multiply in 64 bits: 8 sectors × 512 bytes × 2,000,000 clusters is 8,192,000,000, which
// overflows a DWORD.
EXTERN_C BOOL WINAPI GetDiskFreeSpaceW(LPCWSTR lpRootPathName, LPDWORD lpSectorsPerCluster, LPDWORD lpBytesPerSector,
                                       LPDWORD lpNumberOfFreeClusters, LPDWORD lpTotalNumberOfClusters);
EXTERN_C BOOL WINAPI GetVolumeInformationW(LPCWSTR lpRootPathName, LPWSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                                           LPDWORD lpFileSystemFlags, LPWSTR lpFileSystemNameBuffer,
                                           DWORD nFileSystemNameSize);
EXTERN_C UINT WINAPI GetDriveTypeW(LPCWSTR lpRootPathName);
// One bit per letter from A at bit 0: a result of 12 means C and D.
EXTERN_C DWORD WINAPI GetLogicalDrives(void);

// These macros replace the bare name everywhere, including a class's own method called CreateFile,
// so such a class and its callers must both see this header or neither.
#define CreateFile CreateFileW
#define DeleteFile DeleteFileW
#define CreateDirectory CreateDirectoryW
#define RemoveDirectory RemoveDirectoryW
#define GetFileAttributes GetFileAttributesW
#define GetFileAttributesEx GetFileAttributesExW
#define SetFileAttributes SetFileAttributesW
#define GetFullPathName GetFullPathNameW
#define GetLongPathName GetLongPathNameW
#define GetShortPathName GetShortPathNameW
#define GetTempPath GetTempPathW
#define GetTempFileName GetTempFileNameW
#define FindFirstFile FindFirstFileW
#define FindFirstFileEx FindFirstFileExW
#define FindNextFile FindNextFileW
#define GetDiskFreeSpaceEx GetDiskFreeSpaceExW
#define GetDiskFreeSpace GetDiskFreeSpaceW
#define GetVolumeInformation GetVolumeInformationW
#define GetDriveType GetDriveTypeW

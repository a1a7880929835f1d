// The Windows C runtime's file and path calls: wide names, the "_s" forms,
// 64-bit seeks. Every name is mapped like the Win32 file calls (Windows or
// POSIX paths). Files are binary: nothing turns "\n" into CRLF.
#pragma once

#include <sys/stat.h>

#ifdef __cplusplus
#include <cstdint>
#include <cstdio>
#else
#include <stdint.h>
#include <stdio.h>
#endif

#include "minwindef.h"

#ifndef _ERRNO_T_DEFINED
#define _ERRNO_T_DEFINED
typedef int errno_t;
#endif

#define _MAX_PATH 260
#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256

// Splits "C:\dir\name.ext" into "C:", "\dir\", "name" and ".ext"; any
// output may be null. The plain forms cut each part to its _MAX_ size.
EXTERN_C void _wsplitpath(const WCHAR* path, WCHAR* drive, WCHAR* dir, WCHAR* fname, WCHAR* ext);
EXTERN_C void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);
// EINVAL for a null path or a null buffer with a size (or the reverse),
// ERANGE when a part does not fit (all outputs are then emptied).
EXTERN_C errno_t _wsplitpath_s(const WCHAR* path, WCHAR* drive, size_t drive_size, WCHAR* dir, size_t dir_size,
                               WCHAR* fname, size_t fname_size, WCHAR* ext, size_t ext_size);
EXTERN_C errno_t _splitpath_s(const char* path, char* drive, size_t drive_size, char* dir, size_t dir_size,
                              char* fname, size_t fname_size, char* ext, size_t ext_size);
// Joins the parts: "C" or "C:" gives "C:", a folder gets a trailing "\"
// when it has none, an extension a leading "." when it has none.
EXTERN_C void _wmakepath(WCHAR* path, const WCHAR* drive, const WCHAR* dir, const WCHAR* fname, const WCHAR* ext);
EXTERN_C void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext);
EXTERN_C errno_t _wmakepath_s(WCHAR* path, size_t size, const WCHAR* drive, const WCHAR* dir, const WCHAR* fname,
                              const WCHAR* ext);
EXTERN_C errno_t _makepath_s(char* path, size_t size, const char* drive, const char* dir, const char* fname,
                             const char* ext);

// Modes as the CRT takes them ("rb", "w+t", "wx", "r, ccs=UTF-8", ...).
EXTERN_C FILE* _wfopen(const WCHAR* name, const WCHAR* mode);
EXTERN_C errno_t _wfopen_s(FILE** file, const WCHAR* name, const WCHAR* mode);
EXTERN_C FILE* _wfsopen(const WCHAR* name, const WCHAR* mode, int shflag);
EXTERN_C errno_t fopen_s(FILE** file, const char* name, const char* mode);
EXTERN_C FILE* _fsopen(const char* name, const char* mode, int shflag);
EXTERN_C int _fseeki64(FILE* file, int64_t offset, int origin);
EXTERN_C int64_t _ftelli64(FILE* file);

#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40

// 0 or -1 with errno, as the CRT returns. _wrename does not replace an
// existing file (EACCES); a read-only file is not writable (EACCES).
EXTERN_C int _wremove(const WCHAR* name);
EXTERN_C int _wunlink(const WCHAR* name);
EXTERN_C int _unlink(const char* name);
EXTERN_C int _wrename(const WCHAR* old_name, const WCHAR* new_name);
EXTERN_C int _wmkdir(const WCHAR* name);
EXTERN_C int _mkdir(const char* name);
EXTERN_C int _wrmdir(const WCHAR* name);
EXTERN_C int _rmdir(const char* name);
// mode 0 (exists), 2 (write), 4 (read) or 6.
EXTERN_C int _waccess(const WCHAR* name, int mode);
EXTERN_C int _access(const char* name, int mode);
EXTERN_C int _wchdir(const WCHAR* name);
EXTERN_C int _chdir(const char* name);
// The current folder by its Windows name; a null buffer is malloc'ed (at
// least `maxlen` characters).
EXTERN_C WCHAR* _wgetcwd(WCHAR* buf, int maxlen);
EXTERN_C char* _getcwd(char* buf, int maxlen);

#define _S_IFMT S_IFMT
#define _S_IFDIR S_IFDIR
#define _S_IFREG S_IFREG
#define _S_IFCHR S_IFCHR
#define _S_IREAD S_IRUSR
#define _S_IWRITE S_IWUSR
#define _S_IEXEC S_IXUSR

// st_atime, st_mtime and st_ctime read as with <sys/stat.h>.
struct _stat64 {
  uint32_t st_dev;
  uint64_t st_ino;
  unsigned short st_mode;
  short st_nlink;
  short st_uid;
  short st_gid;
  uint32_t st_rdev;
  int64_t st_size;
#ifdef st_mtime
  struct timespec st_atim, st_mtim, st_ctim;
#else
  int64_t st_atime, st_mtime, st_ctime;
#endif
};
EXTERN_C int _wstat64(const WCHAR* name, struct _stat64* out);
EXTERN_C int _stat64(const char* name, struct _stat64* out);
EXTERN_C int _fstat64(int fd, struct _stat64* out);

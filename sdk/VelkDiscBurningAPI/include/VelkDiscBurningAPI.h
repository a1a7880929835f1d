// VelkDiscBurningAPI: the machine's optical recorders. An application
// counts them, describes a recorder and the medium in it, opens one
// recorder manager per recorder, ejects the medium or closes the tray,
// erases rewritable media and writes folder trees to a disc on a worker
// thread, with progress, cancellation and the missing space when the
// folders do not fit.
#pragma once

#include <windows.h>

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#ifndef VLQ_BN_API
#define VLQ_BN_API EXTERN_C VELK_EXPORT
#endif

// ---------------------------------------------------------------------------
// Result codes (signed 32-bit).
#define VLQ_BN_EC_SUCCESS 0
#define VLQ_BN_EC_UNKNOWN_ERROR (-1)             // a platform failure without a code of its own
#define VLQ_BN_EC_JOB_FAILED (-2)                // job state: the last job of that kind failed
#define VLQ_BN_EC_JOB_DONE (-3)                  // job state: the last job of that kind succeeded
#define VLQ_BN_EC_NOT_IN_PROGRESS (-4)           // no job of that kind runs
#define VLQ_BN_EC_INVALID_PARAM (-5)             // null or unknown handle, null pointer, bad argument
#define VLQ_BN_EC_OUTOFMEMORY (-6)
#define VLQ_BN_EC_TIMEOUT (-7)                   // the recorder did not answer a command in time
#define VLQ_BN_EC_BUSY (-8)                      // a manager exists, a job runs, the recorder is in use
#define VLQ_BN_EC_MEDIA_UPSIDE_DOWN (-9)
#define VLQ_BN_EC_NO_MEDIA (-10)
#define VLQ_BN_EC_MEDIA_INCOMPATIBLE (-12)
#define VLQ_BN_EC_IMAGE_TOO_BIG (-13)            // the folders do not fit on the medium
#define VLQ_BN_EC_FILE_TREE_ERROR (-14)          // a missing folder, a duplicate or invalid name
#define VLQ_BN_EC_RECORDER_NOT_SUPPORTED (-15)   // the recorder writes no data discs
#define VLQ_BN_EC_ERASE_NOT_SUPPORTED (-16)      // the medium cannot be erased

// Recorder indexes of managers: 0 to VLQ_BN_MAX_RECORDERS - 1.
#define VLQ_BN_MAX_RECORDERS 32
#define VLQ_BN_TEXT_LENGTH 32

// A recorder manager, handed out by VelkBNCreateRecorderManager.
typedef void* VLQ_BN_HANDLE;

typedef struct VLQ_BN_RECORDER_INFO {
  int32_t dwLocked;            // 1: another client holds the recorder exclusively
  int32_t dwMediaUnavailable;  // 1: the medium's type cannot be read (none, tray open)
  WCHAR szVendorId[VLQ_BN_TEXT_LENGTH];
  WCHAR szProductId[VLQ_BN_TEXT_LENGTH];
  WCHAR szVolumePath[VLQ_BN_TEXT_LENGTH];  // the first volume path, or empty
} VLQ_BN_RECORDER_INFO;

typedef struct VLQ_BN_DISC_INFO {
  int32_t dwMediaType;    // IMAPI_MEDIA_PHYSICAL_TYPE
  int32_t dwBlank;        // 1 for a blank medium
  int32_t dwFreeSpaceMB;  // free capacity in MiB, rounded down
} VLQ_BN_DISC_INFO;

// ---------------------------------------------------------------------------
// Every thread that calls the library first calls VelkBNInitialize (it
// joins the multithreaded COM apartment and returns that HRESULT: 0, or 1
// when already joined) and VelkBNUninitialize at its end.
VLQ_BN_API HRESULT WINAPI VelkBNInitialize(void);
VLQ_BN_API void WINAPI VelkBNUninitialize(void);

// The recorders, by their position in the platform's list.
VLQ_BN_API int32_t WINAPI VelkBNGetRecorderCount(int32_t* count);
VLQ_BN_API int32_t WINAPI VelkBNGetRecorderInfo(int32_t index, VLQ_BN_RECORDER_INFO* info);
VLQ_BN_API int32_t WINAPI VelkBNGetDiscInfo(int32_t index, VLQ_BN_DISC_INFO* info);

// One manager per recorder index; a second answers VLQ_BN_EC_BUSY, and so
// does a null `handle`. Release cancels a running write and returns once
// the manager's jobs have ended.
VLQ_BN_API int32_t WINAPI VelkBNCreateRecorderManager(uint32_t index, VLQ_BN_HANDLE* handle);
VLQ_BN_API int32_t WINAPI VelkBNReleaseRecorderManager(VLQ_BN_HANDLE handle);
// Non-zero `eject` ejects, 0 closes the tray; refused while a job runs.
VLQ_BN_API int32_t WINAPI VelkBNEjectDisc(VLQ_BN_HANDLE handle, int32_t eject);

// Jobs. A start while a job of either kind runs answers VLQ_BN_EC_BUSY.
// The progress queries answer 0 with the percentage while the job runs,
// its end (VLQ_BN_EC_JOB_DONE or VLQ_BN_EC_JOB_FAILED) once, and then
// VLQ_BN_EC_NOT_IN_PROGRESS.
//
// `fullErase` 1 erases every block, any other value quickly.
VLQ_BN_API int32_t WINAPI VelkBNEraseDisc(VLQ_BN_HANDLE handle, int32_t fullErase);
VLQ_BN_API int32_t WINAPI VelkBNGetDiscEraseProgress(VLQ_BN_HANDLE handle, int32_t* percent);
// `pathList`: zero-terminated folder paths one after another, ended by an
// empty one; entries that end past `length` characters are not used. Each
// folder becomes a folder of its name under the disc's root. When they do
// not fit, VLQ_BN_EC_IMAGE_TOO_BIG with the missing MiB in *shortfallMB.
VLQ_BN_API int32_t WINAPI VelkBNStartBurning(VLQ_BN_HANDLE handle, const WCHAR* pathList, int32_t length,
                                             int32_t* shortfallMB);
VLQ_BN_API int32_t WINAPI VelkBNStopBurning(VLQ_BN_HANDLE handle);
VLQ_BN_API int32_t WINAPI VelkBNGetBurningProgress(VLQ_BN_HANDLE handle, int32_t* percent);

// The device table shared by every process that has the library loaded
// (the ".VELKSHR" section), the named mutex that guards it, the handle
// mask, reservations and capture handles.
#pragma once

#include <windows.h>

#include <cstdint>

namespace VelkCapAPI {

constexpr int kMaxDeviceRecords = 256;
constexpr int kMaxDevices = 128;
constexpr int kDevicePathChars = 260;
constexpr int kCaptureObjectSlots = 256;

enum : DWORD { CAPTURE_TYPE_PRIMARY = 1, CAPTURE_TYPE_SECONDARY = 2, CAPTURE_TYPE_BOTH = 3 };

struct DeviceRecord {
  int32_t lDeviceType;  // -1: free, and the end of the used records
  int32_t lOrdinal;     // 1-based position in the video-capture enumeration
  int32_t lChannel;     // -1 when the model has none
};

struct DeviceSerial {
  uint8_t bytes[12];
};

struct DeviceTable {
  uint32_t dwReservation[256];  // bits 0-1 primary, 2-3 secondary
  int32_t lDeviceNum;           // -1 until enumerated
  uint32_t dwRandomMask;        // -1 until drawn
  int32_t lDeviceType[kMaxDevices];
  int32_t lRecordIndex[kMaxDevices];
  DeviceRecord records[kMaxDeviceRecords];
  char szDevicePath[kMaxDeviceRecords][kDevicePathChars];
  DeviceSerial serials[kMaxDeviceRecords];
};
static_assert(sizeof(DeviceRecord) == 12 && sizeof(DeviceSerial) == 12);

// The process's view of the shared table (attached by the library's
// start-up); null before or when the section could not be mapped.
DeviceTable* SharedDeviceTable();
bool AttachDeviceTable();
void DetachDeviceTable();

// The named mutex "VelkK07API".
bool CreateDllMutex();
void CloseDllMutex();

// Holds the DLL mutex for a scope. A mutex abandoned by a process that
// died holding it is taken all the same: the table it guards is then
// checked by its users (an unfinished enumeration still shows count -1).
class CDllMutexLock {
 public:
  CDllMutexLock();
  ~CDllMutexLock();
  CDllMutexLock(const CDllMutexLock&) = delete;
  CDllMutexLock& operator=(const CDllMutexLock&) = delete;
  bool IsLocked() const { return m_bLocked; }

 private:
  bool m_bLocked = false;
};

// Draws the handle mask once per table life: a non-zero 15-bit value
// shifted left by 8.
void InitRandomMask();

bool SelectDevice(DWORD deviceIndex, DWORD captureType);
void UnselectDevice(DWORD deviceIndex, DWORD captureType);
DWORD MakeCaptureHandle(DWORD deviceIndex, DWORD captureType, DWORD* handle);
bool DeviceHandleRemapping(DWORD handle, DWORD* slot);

// The per-process table of capture objects behind the handles' slots.
void*& CaptureObjectSlot(DWORD slot);

}  // namespace VelkCapAPI

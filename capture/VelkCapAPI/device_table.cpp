/*
 * Keeps this process's pointer to a table shared between processes, and turns device reservations
 * and capture handles into bits and slots. The table must be attached and the mutex created first;
 * until then reservations are refused and handles do not map. Reservations and the mask draw run
 * under the mutex, while making and checking handles read the table without it. Capture objects
 * sit in a per-process array, so a handle maps just where its slot has been filled.
 */
#include "device_table.h"

#include <velk_shared.h>

#include <cstring>
#include <ctime>

#include "cap_log_file.h"
#include "velk_rand.h"

namespace VelkCapAPI {

namespace {

constexpr char kSectionName[] = "VelkCapAPI.VELKSHR";

HANDLE g_hDllMutex = nullptr;
DeviceTable* g_table = nullptr;
void* g_capture_objects[kCaptureObjectSlots] = {};

const DeviceTable& InitialImage() {
  static const DeviceTable image = [] {
    DeviceTable t;
    std::memset(&t, 0, sizeof t);
    // With -1 devices no handle maps, and the all-ones mask tells InitRandomMask that none has
    // been drawn yet.
    t.lDeviceNum = -1;
    t.dwRandomMask = 0xFFFFFFFFu;
    return t;
  }();
  return image;
}

// Two bits per stream make one AND find overlaps: BOTH (0xF) collides with PRIMARY (0x3) and
// SECONDARY (0xC), which can be held side by side. An unknown type gives 0, which callers refuse.
uint32_t StreamBits(DWORD captureType) {
  switch (captureType) {
    case CAPTURE_TYPE_PRIMARY: return 0x3;
    case CAPTURE_TYPE_SECONDARY: return 0xC;
    case CAPTURE_TYPE_BOTH: return 0xF;
    default: return 0;
  }
}

}  // namespace

DeviceTable* SharedDeviceTable() { return g_table; }

bool AttachDeviceTable() {
  if (!g_table) {
    g_table = static_cast<DeviceTable*>(VelkSharedSectionAttach(kSectionName, &InitialImage(), sizeof(DeviceTable)));
  }
  return g_table != nullptr;
}

void DetachDeviceTable() {
  if (g_table) VelkSharedSectionDetach(g_table);
  g_table = nullptr;
}

bool CreateDllMutex() {
  if (!g_hDllMutex) g_hDllMutex = CreateMutexW(nullptr, FALSE, u"VelkK07API");
  return g_hDllMutex != nullptr;
}

void CloseDllMutex() {
  if (!g_hDllMutex) return;
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [CloseDllMutex] [CALL] CloseHandle");
  CloseHandle(g_hDllMutex);
  g_hDllMutex = nullptr;
}

CDllMutexLock::CDllMutexLock() {
  if (!g_hDllMutex) return;
  DWORD r = WaitForSingleObject(g_hDllMutex, INFINITE);
  m_bLocked = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
}

CDllMutexLock::~CDllMutexLock() {
  if (m_bLocked) ReleaseMutex(g_hDllMutex);
}

void InitRandomMask() {
  CDllMutexLock lock;
  if (!lock.IsLocked() || !g_table) return;
  // Tested under the mutex so that later processes keep the first one's mask; a second draw would
  // invalidate handles already given out.
  if (g_table->dwRandomMask != 0xFFFFFFFFu) return;
  srand(static_cast<unsigned>(time(nullptr)));
  // Handle 0 is always refused, so a mask of 0 would lock device 0's
  // primary stream out: draw again.
  int value = 0;
  while (value == 0) value = rand() & 0x7FFF;
  // The low 8 bits stay clear for the slot: a draw of 0x1234 gives 0x123400, and device 3's
  // secondary stream (slot 7) gets handle 0x123407.
  g_table->dwRandomMask = static_cast<uint32_t>(value) << 8;
}

bool SelectDevice(DWORD deviceIndex, DWORD captureType) {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [SelectDevice] [ENTER] SelectDevice");
  uint32_t bits = StreamBits(captureType);
  if (!bits || deviceIndex >= static_cast<DWORD>(kMaxDevices)) return false;
  CDllMutexLock lock;
  if (!lock.IsLocked() || !g_table) return false;
  if (g_table->dwReservation[deviceIndex] & bits) return false;
  g_table->dwReservation[deviceIndex] |= bits;
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [SelectDevice] [EXIT] SelectDevice");
  return true;
}

void UnselectDevice(DWORD deviceIndex, DWORD captureType) {
  uint32_t bits = StreamBits(captureType);
  if (!bits || deviceIndex >= static_cast<DWORD>(kMaxDevices)) return;
  CDllMutexLock lock;
  if (!lock.IsLocked() || !g_table) return;
  g_table->dwReservation[deviceIndex] &= ~bits;
}

DWORD MakeCaptureHandle(DWORD deviceIndex, DWORD captureType, DWORD* handle) {
  if (!StreamBits(captureType) || !handle) return captureType;
  DWORD slot = (deviceIndex << 1) + (captureType == CAPTURE_TYPE_SECONDARY ? 1 : 0);
  *handle = slot | (g_table ? g_table->dwRandomMask : 0);
  return *handle;
}

bool DeviceHandleRemapping(DWORD handle, DWORD* slot) {
  if (handle == 0 || !g_table || !slot) return false;
  DWORD mask = g_table->dwRandomMask;
  if ((handle & mask) != mask) return false;
  DWORD low = handle & 0xFF;
  // The sign is tested before the cast, since -1 as a DWORD would let every index through.
  if (g_table->lDeviceNum < 0 || (low >> 1) >= static_cast<DWORD>(g_table->lDeviceNum)) return false;
  if (!g_capture_objects[low]) return false;
  *slot = low;
  return true;
}

void*& CaptureObjectSlot(DWORD slot) { return g_capture_objects[slot & 0xFF]; }

}  // namespace VelkCapAPI

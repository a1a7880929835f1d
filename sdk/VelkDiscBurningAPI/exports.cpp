// The exported functions: the handle records and the recorder index set
// under one lock, and the argument checks of every export.
#include <new>

#include "VelkDiscBurningAPI.h"
#include "disc_queries.h"
#include "recorder_manager.h"

namespace VelkDiscBurningAPI {
namespace {

struct HandleRecord {
  uint32_t index = 0;
  CVelkBNRecorderManager* manager = nullptr;
};

// The handle records live here and are handed out in turn, so a released
// handle stays unknown until its record has come round again; a value is
// a handle only when it names a record that holds a manager.
class HandleTable {
 public:
  static constexpr size_t kRecords = 256;

  static HandleTable& Get() {
    static HandleTable table;
    return table;
  }

  // Reserves the index; false when it has a manager (or one is made).
  bool Reserve(uint32_t index) {
    CAutoLock lock(&m_lock);
    if (m_indexes & Bit(index)) return false;
    m_indexes |= Bit(index);
    return true;
  }
  void Unreserve(uint32_t index) {
    CAutoLock lock(&m_lock);
    m_indexes &= ~Bit(index);
  }

  // A record for a reserved index's new manager; null when none is free.
  HandleRecord* Add(uint32_t index, CVelkBNRecorderManager* manager) {
    CAutoLock lock(&m_lock);
    for (size_t i = 0; i < kRecords; ++i) {
      HandleRecord& r = m_records[(m_next + i) % kRecords];
      if (r.manager) continue;
      m_next = (m_next + i + 1) % kRecords;
      r.index = index;
      r.manager = manager;
      return &r;
    }
    return nullptr;
  }

  // The manager of a handle with a reference for the caller, else null.
  CVelkBNRecorderManager* Find(VLQ_BN_HANDLE handle) {
    CAutoLock lock(&m_lock);
    HandleRecord* r = Record(handle);
    if (!r) return nullptr;
    r->manager->AddRef();
    return r->manager;
  }

  // Empties a handle's record: its manager (the table's reference) and
  // index go to the caller, whose index stays reserved.
  CVelkBNRecorderManager* Remove(VLQ_BN_HANDLE handle, uint32_t* index) {
    CAutoLock lock(&m_lock);
    HandleRecord* r = Record(handle);
    if (!r || !(m_indexes & Bit(r->index))) return nullptr;
    CVelkBNRecorderManager* manager = r->manager;
    *index = r->index;
    *r = HandleRecord{};
    return manager;
  }

 private:
  static uint32_t Bit(uint32_t index) { return uint32_t(1) << index; }

  // Compares addresses only: nothing is read through a stranger's value.
  HandleRecord* Record(VLQ_BN_HANDLE handle) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(handle);
    const uintptr_t first = reinterpret_cast<uintptr_t>(&m_records[0]);
    if (at < first || at >= first + sizeof m_records || (at - first) % sizeof(HandleRecord) != 0) return nullptr;
    HandleRecord* r = &m_records[(at - first) / sizeof(HandleRecord)];
    return r->manager ? r : nullptr;
  }

  CCritSec m_lock;
  uint32_t m_indexes = 0;
  HandleRecord m_records[kRecords];
  size_t m_next = 0;
};

// A handle's manager for the length of one call.
class ManagerCall {
 public:
  explicit ManagerCall(VLQ_BN_HANDLE handle) : m_manager(HandleTable::Get().Find(handle)) {}
  ~ManagerCall() {
    if (m_manager) m_manager->Release();
  }
  ManagerCall(const ManagerCall&) = delete;
  ManagerCall& operator=(const ManagerCall&) = delete;
  CVelkBNRecorderManager* operator->() const { return m_manager; }
  explicit operator bool() const { return m_manager != nullptr; }

 private:
  CVelkBNRecorderManager* m_manager;
};

}  // namespace
}  // namespace VelkDiscBurningAPI

using namespace VelkDiscBurningAPI;

VLQ_BN_API HRESULT WINAPI VelkBNInitialize(void) { return CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

VLQ_BN_API void WINAPI VelkBNUninitialize(void) { CoUninitialize(); }

VLQ_BN_API int32_t WINAPI VelkBNGetRecorderCount(int32_t* count) {
  if (!count) return VLQ_BN_EC_INVALID_PARAM;
  IDiscMaster2* master = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_MsftDiscMaster2, nullptr, kClassContext, IID_IDiscMaster2,
                                reinterpret_cast<void**>(&master));
  if (SUCCEEDED(hr)) {
    LONG n = 0;
    hr = master->get_Count(&n);
    if (SUCCEEDED(hr)) *count = n;
    master->Release();
  }
  return MapResult(hr);
}

VLQ_BN_API int32_t WINAPI VelkBNGetRecorderInfo(int32_t index, VLQ_BN_RECORDER_INFO* info) {
  if (!info) return VLQ_BN_EC_INVALID_PARAM;
  return MapResult(QueryRecorderInfo(index, info));
}

VLQ_BN_API int32_t WINAPI VelkBNGetDiscInfo(int32_t index, VLQ_BN_DISC_INFO* info) {
  if (!info) return VLQ_BN_EC_INVALID_PARAM;
  return MapResult(QueryDiscInfo(index, info));
}

VLQ_BN_API int32_t WINAPI VelkBNCreateRecorderManager(uint32_t index, VLQ_BN_HANDLE* handle) {
  if (!handle) return VLQ_BN_EC_BUSY;
  if (index >= VLQ_BN_MAX_RECORDERS) return VLQ_BN_EC_INVALID_PARAM;
  HandleTable& table = HandleTable::Get();
  if (!table.Reserve(index)) return VLQ_BN_EC_BUSY;
  CVelkBNRecorderManager* manager = new (std::nothrow) CVelkBNRecorderManager(index);
  HRESULT hr = manager ? manager->Open() : E_OUTOFMEMORY;
  HandleRecord* record = SUCCEEDED(hr) ? table.Add(index, manager) : nullptr;
  if (SUCCEEDED(hr) && !record) hr = E_OUTOFMEMORY;
  if (FAILED(hr)) {
    if (manager) manager->Release();
    table.Unreserve(index);
    return MapResult(hr);
  }
  *handle = record;
  return VLQ_BN_EC_SUCCESS;
}

VLQ_BN_API int32_t WINAPI VelkBNReleaseRecorderManager(VLQ_BN_HANDLE handle) {
  HandleTable& table = HandleTable::Get();
  uint32_t index = 0;
  CVelkBNRecorderManager* manager = table.Remove(handle, &index);
  if (!manager) return VLQ_BN_EC_INVALID_PARAM;
  manager->Close();
  manager->Release();
  table.Unreserve(index);
  return VLQ_BN_EC_SUCCESS;
}

VLQ_BN_API int32_t WINAPI VelkBNEjectDisc(VLQ_BN_HANDLE handle, int32_t eject) {
  ManagerCall manager(handle);
  return manager ? manager->Eject(eject) : VLQ_BN_EC_INVALID_PARAM;
}

VLQ_BN_API int32_t WINAPI VelkBNEraseDisc(VLQ_BN_HANDLE handle, int32_t fullErase) {
  ManagerCall manager(handle);
  return manager ? manager->StartErase(fullErase) : VLQ_BN_EC_INVALID_PARAM;
}

VLQ_BN_API int32_t WINAPI VelkBNGetDiscEraseProgress(VLQ_BN_HANDLE handle, int32_t* percent) {
  ManagerCall manager(handle);
  if (!manager || !percent) return VLQ_BN_EC_INVALID_PARAM;
  return manager->EraseProgress(percent);
}

VLQ_BN_API int32_t WINAPI VelkBNStartBurning(VLQ_BN_HANDLE handle, const WCHAR* pathList, int32_t length,
                                             int32_t* shortfallMB) {
  ManagerCall manager(handle);
  if (!manager || !pathList || length <= 0 || !shortfallMB) return VLQ_BN_EC_INVALID_PARAM;
  return manager->StartBurning(pathList, length, shortfallMB);
}

VLQ_BN_API int32_t WINAPI VelkBNStopBurning(VLQ_BN_HANDLE handle) {
  ManagerCall manager(handle);
  return manager ? manager->StopBurning() : VLQ_BN_EC_INVALID_PARAM;
}

VLQ_BN_API int32_t WINAPI VelkBNGetBurningProgress(VLQ_BN_HANDLE handle, int32_t* percent) {
  ManagerCall manager(handle);
  if (!manager || !percent) return VLQ_BN_EC_INVALID_PARAM;
  return manager->BurningProgress(percent);
}

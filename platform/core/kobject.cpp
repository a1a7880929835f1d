/*
 * Maps handle numbers to shared objects and keeps a count of open handles per object beside the
 * map. Insert and close change both under the one table lock, so the two agree. Lookups hand out
 * their own shared reference, which stays usable after another thread closes the handle. The Win32
 * calls at the end turn these results into BOOL.
 */
#include "core/kobject.h"

#include <mutex>
#include <unordered_map>

#include "handleapi.h"
#include "errhandlingapi.h"
#include "winerror.h"

namespace velk {
namespace {

struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<KObject>> map;
  std::unordered_map<const KObject*, int> counts;
  uintptr_t next = 0x1000;
};

HandleTable& table() {
  static HandleTable* t = new HandleTable;  // lives until exit; handles may be closed from atexit code
  return *t;
}

}  // namespace

HANDLE kernel_insert(std::shared_ptr<KObject> obj) {
  HandleTable& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  // Values start at 0x1000 and step by 4, so the second handle is 0x1004. A closed number is not
  // put back into use.
  uintptr_t v = t.next;
  t.next += 4;
  t.counts[obj.get()]++;
  t.map.emplace(v, std::move(obj));
  return reinterpret_cast<HANDLE>(v);
}

std::shared_ptr<KObject> kernel_lookup(HANDLE h) {
  HandleTable& t = table();
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.map.find(reinterpret_cast<uintptr_t>(h));
    if (it != t.map.end()) return it->second;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

bool kernel_close(HANDLE h) {
  HandleTable& t = table();
  std::shared_ptr<KObject> obj;
  bool last = false;
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.map.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.map.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    // The local reference keeps the object alive once its entry is gone. The hook can then run
    // after the lock is released, so it may call kernel functions that take the same non-recursive
    // mutex.
    obj = std::move(it->second);
    t.map.erase(it);
    auto c = t.counts.find(obj.get());
    if (--c->second == 0) {
      t.counts.erase(c);
      last = true;
    }
  }
  obj->on_handle_closed(last);
  return true;
}

std::shared_ptr<KObject> (*current_thread_object)() = nullptr;

std::shared_ptr<KObject> kernel_resolve_pseudo(HANDLE h) {
  if (h == VELK_PSEUDO_THREAD && current_thread_object) return current_thread_object();
  return kernel_lookup(h);
}

int kernel_handle_count(const KObject* obj) {
  HandleTable& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.counts.find(obj);
  return it == t.counts.end() ? 0 : it->second;
}

}  // namespace velk

using namespace velk;

BOOL WINAPI CloseHandle(HANDLE h) { return kernel_close(h) ? TRUE : FALSE; }

BOOL WINAPI DuplicateHandle(HANDLE hSourceProcess, HANDLE hSource, HANDLE hTargetProcess, LPHANDLE lpTarget,
                            DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions) {
  (void)hSourceProcess;
  (void)hTargetProcess;
  (void)dwDesiredAccess;
  (void)bInheritHandle;
  if (!lpTarget) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<KObject> obj = kernel_resolve_pseudo(hSource);
  if (!obj) return FALSE;
  *lpTarget = kernel_insert(obj);
  // The new handle is already in the table here, so the object's count cannot reach zero through
  // this close.
  if (dwOptions & DUPLICATE_CLOSE_SOURCE) kernel_close(hSource);
  return TRUE;
}

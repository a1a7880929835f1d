// Kernel objects behind HANDLE values.
//
// Every HANDLE the platform hands out is an index into one process-wide
// table; the table holds a shared reference to the object, so closing one
// handle never invalidates a duplicate, and a stale or forged handle is
// refused with ERROR_INVALID_HANDLE instead of being dereferenced.
#pragma once

#include <memory>

#include "minwindef.h"

namespace velk {

class KObject {
 public:
  virtual ~KObject() = default;
  // Called when a handle to the object is closed (before the table drops
  // its reference); `last` is true when no other handle refers to it.
  virtual void on_handle_closed(bool last) { (void)last; }
};

// Adds a handle for `obj`; never returns null or INVALID_HANDLE_VALUE.
HANDLE kernel_insert(std::shared_ptr<KObject> obj);
// The object behind `h`, or null (and ERROR_INVALID_HANDLE) when `h` is not
// an open handle.
std::shared_ptr<KObject> kernel_lookup(HANDLE h);
template <class T>
std::shared_ptr<T> kernel_get(HANDLE h) {
  return std::dynamic_pointer_cast<T>(kernel_lookup(h));
}
// Removes `h` from the table; false (ERROR_INVALID_HANDLE) when not open.
bool kernel_close(HANDLE h);
// Number of open handles that refer to `obj`.
int kernel_handle_count(const KObject* obj);

// Pseudo-handles: GetCurrentProcess() and GetCurrentThread().
#define VELK_PSEUDO_PROCESS ((HANDLE)(LONG_PTR)-1)
#define VELK_PSEUDO_THREAD ((HANDLE)(LONG_PTR)-2)
// Set by the thread module: the calling thread's own object.
extern std::shared_ptr<KObject> (*current_thread_object)();
// Like kernel_lookup, but resolves the current-thread pseudo-handle.
std::shared_ptr<KObject> kernel_resolve_pseudo(HANDLE h);

}  // namespace velk

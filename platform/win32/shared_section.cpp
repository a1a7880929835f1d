// Data sections shared by every process that attaches them.
#include <cstring>
#include <map>
#include <mutex>

#include "errhandlingapi.h"
#include "velk_shared.h"
#include "win32/shared_segment.h"
#include "win32/sync_internal.h"
#include "winerror.h"

namespace velk {
namespace {

// Gives a process a named block of shared memory and counts how often it was handed out. Attaching
// stores the segment under its data address; a repeated attach in the same process finds that
// address again and raises the count, and the detach that brings it to zero drops the stored
// reference. Both work under one lock.
struct Attachment {
  std::shared_ptr<SharedSegment> segment;
  int count;
};

struct Sections {
  std::mutex lock;
  std::map<void*, Attachment> map;  // by the memory handed out
};

Sections& sections() {
  static Sections* s = new Sections;
  return *s;
}

}  // namespace
}  // namespace velk

using namespace velk;

void* VelkSharedSectionAttach(const char* name, const void* initialImage, size_t size) {
  if (!name || !*name || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return guarded<void*>(nullptr, [&]() -> void* {
    Sections& s = sections();
    std::lock_guard<std::mutex> g(s.lock);
    SharedSegment::Attached a =
        SharedSegment::attach('s', name, size, SharedSegment::OpenOrCreate, [&](void* data) {
          if (initialImage) memcpy(data, initialImage, size);
        });
    if (!a.segment) {
      SetLastError(a.error);
      return nullptr;
    }
    // A segment that already exists keeps its first size, so a different one is refused: 8192
    // bytes asked of a 4096-byte section fail.
    if (a.segment->size() != size) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return nullptr;
    }
    Attachment& at = s.map[a.segment->data()];
    if (!at.segment) at.segment = a.segment;
    ++at.count;
    return a.segment->data();
  });
}

void VelkSharedSectionDetach(void* section) {
  std::shared_ptr<SharedSegment> last;  // detached after the lock
  Sections& s = sections();
  std::lock_guard<std::mutex> g(s.lock);
  auto it = s.map.find(section);
  // Null or an address that is not attached is ignored.
  if (it == s.map.end()) return;
  if (--it->second.count == 0) {
    last = std::move(it->second.segment);
    s.map.erase(it);
  }
}

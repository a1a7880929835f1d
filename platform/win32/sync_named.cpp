// Named mutexes shared across processes: a robust, recursive, process-shared
// pthread mutex in a shared-memory segment. The kernel marks it when its
// owning thread dies, so the next taker learns that it was abandoned.
#include <linux/futex.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/lasterror.h"
#include "core/text.h"
#include "errhandlingapi.h"
#include "synchapi.h"
#include "win32/shared_segment.h"
#include "win32/sync_internal.h"
#include "winerror.h"

namespace velk {
namespace {

struct SharedMutex {
  pthread_mutex_t mutex;
  // Set when a taker that found the mutex abandoned had to give it back
  // untouched (a wait-all that could not complete), so the news is not lost.
  uint32_t abandoned;
};

void init_shared_mutex(void* p) {
  SharedMutex* m = static_cast<SharedMutex*>(p);
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m->mutex, &a);
  pthread_mutexattr_destroy(&a);
  m->abandoned = 0;
}

// Segments whose mutex was still held by a thread of this process when the
// last handle closed. The thread's robust list still points into the
// mapping, so it must stay mapped.
struct KeptSegments {
  std::mutex lock;  // not sync_lock(): a mutex may go away while that is held
  std::vector<std::shared_ptr<SharedSegment>> list;
};

KeptSegments& kept_segments() {
  static auto* k = new KeptSegments;
  return *k;
}

class NamedMutex : public Waitable {
 public:
  explicit NamedMutex(std::shared_ptr<SharedSegment> seg)
      : seg_(std::move(seg)), m_(static_cast<SharedMutex*>(seg_->data())) {}

  ~NamedMutex() override {
    if (held_.load() > 0) {
      KeptSegments& k = kept_segments();
      std::lock_guard<std::mutex> g(k.lock);
      k.list.push_back(seg_);
    }
  }

  bool signalled(DWORD) const override { return false; }
  bool consume(DWORD) override { return false; }
  bool external() const override { return true; }

  Take try_take() override { return taken(pthread_mutex_trylock(&m_->mutex)); }

  void give_back(bool abandoned) override {
    if (abandoned) __atomic_store_n(&m_->abandoned, 1u, __ATOMIC_SEQ_CST);
    unlock();
  }

  // The kernel would mark the mutex only once the thread is gone for good,
  // after its handle is signalled; marking it here keeps the order.
  void abandon(DWORD) override {
    if (!owned_by_caller()) return;
    __atomic_store_n(&m_->abandoned, 1u, __ATOMIC_SEQ_CST);
    unlock();
  }

  DWORD wait_alone(DWORD ms) override {
    int r;
    if (ms == INFINITE) {
      r = pthread_mutex_lock(&m_->mutex);
    } else if (ms == 0) {
      r = pthread_mutex_trylock(&m_->mutex);
    } else {
      // timedlock (wall clock) rather than clocklock: the sanitizers know it.
      timespec ts;
      clock_gettime(CLOCK_REALTIME, &ts);
      ts.tv_sec += ms / 1000;
      ts.tv_nsec += long(ms % 1000) * 1000000L;
      if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
      }
      r = pthread_mutex_timedlock(&m_->mutex, &ts);
    }
    switch (taken(r)) {
      case Take::Acquired: return WAIT_OBJECT_0;
      case Take::Abandoned: return WAIT_ABANDONED;
      case Take::Busy: return WAIT_TIMEOUT;
      case Take::Failed: break;
    }
    return WAIT_FAILED;
  }

  BOOL release_mutex() override {
    if (!owned_by_caller()) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    int r = unlock();
    if (r != 0) {
      SetLastError(r == EPERM ? DWORD(ERROR_NOT_OWNER) : win32_error_from_errno(r));
      return FALSE;
    }
    return TRUE;
  }

  // The creator took the mutex while setting it up.
  void note_initial_owner() {
    held_.fetch_add(1);
    thread_owns(shared_from_this());
  }

 private:
  // The owner's kernel thread id is in the mutex, as the robust-futex
  // protocol requires; checking it keeps a non-owner's release a plain
  // failure.
  bool owned_by_caller() const {
    return (__atomic_load_n(&m_->mutex.__data.__owner, __ATOMIC_RELAXED) & FUTEX_TID_MASK) == gettid();
  }

  int unlock() {
    int r = pthread_mutex_unlock(&m_->mutex);
    if (r == 0) {
      held_.fetch_sub(1);
      thread_disowns(this);
    }
    return r;
  }

  Take taken(int r) {
    if (r == 0) {
      held_.fetch_add(1);
      thread_owns(shared_from_this());
      return __atomic_exchange_n(&m_->abandoned, 0u, __ATOMIC_SEQ_CST) ? Take::Abandoned : Take::Acquired;
    }
    if (r == EOWNERDEAD) {
      pthread_mutex_consistent(&m_->mutex);
      __atomic_store_n(&m_->abandoned, 0u, __ATOMIC_SEQ_CST);
      held_.store(1);  // whatever the dead owner held is gone
      thread_owns(shared_from_this());
      return Take::Abandoned;
    }
    if (r == EBUSY || r == ETIMEDOUT) return Take::Busy;
    SetLastError(win32_error_from_errno(r));
    return Take::Failed;
  }

  std::shared_ptr<SharedSegment> seg_;
  SharedMutex* m_;
  std::atomic<int> held_{0};  // levels held by threads of this process
};

}  // namespace

std::shared_ptr<Waitable> attach_named_mutex(const std::u16string& name, bool create, bool initial_owner,
                                             bool& existed, DWORD& error) {
  // The creator's initial ownership is taken inside the attach, before the
  // segment's lock lets another process in; the object is made there too.
  SharedSegment::Attached a = SharedSegment::attach(
      'm', to_utf8(name), sizeof(SharedMutex), create ? SharedSegment::OpenOrCreate : SharedSegment::OpenExisting,
      [&](void* p) {
        init_shared_mutex(p);
        if (initial_owner) pthread_mutex_trylock(&static_cast<SharedMutex*>(p)->mutex);
      });
  if (!a.segment) {
    error = a.error;
    return nullptr;
  }
  if (a.segment->size() < sizeof(SharedMutex)) {
    error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  auto mutex = std::make_shared<NamedMutex>(a.segment);
  existed = a.existed;
  if (!a.existed && initial_owner) mutex->note_initial_owner();
  return mutex;
}

}  // namespace velk

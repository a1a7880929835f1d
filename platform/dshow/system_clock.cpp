#include "dshow/system_clock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "com/comobj.h"
#include "synchapi.h"
#include "uuids.h"
#include "velk_com.h"

namespace velk::dshow {

REFERENCE_TIME monotonic_now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<REFERENCE_TIME>(ns.count() / 100);
}

namespace {

std::chrono::steady_clock::time_point to_time_point(REFERENCE_TIME t) {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(t) * 100));
}

class SystemClock final : public IReferenceClock, public com::RefCounted {
 public:
  ~SystemClock() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  VELK_COM_IUNKNOWN(IReferenceClock)

  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override {
    if (!pTime) return E_POINTER;
    std::lock_guard<std::mutex> lock(mu_);
    REFERENCE_TIME now = monotonic_now();
    if (now < last_) now = last_;
    HRESULT hr = now == last_ ? S_FALSE : S_OK;
    last_ = now;
    *pTime = now;
    return hr;
  }

  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                          DWORD_PTR* pdwAdviseCookie) override {
    if (!pdwAdviseCookie) return E_POINTER;
    *pdwAdviseCookie = 0;
    if (!hEvent || streamTime < 0 || baseTime + streamTime <= 0) return E_INVALIDARG;
    return add({0, baseTime + streamTime, 0, reinterpret_cast<HANDLE>(hEvent)}, pdwAdviseCookie);
  }

  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                              DWORD_PTR* pdwAdviseCookie) override {
    if (!pdwAdviseCookie) return E_POINTER;
    *pdwAdviseCookie = 0;
    if (!hSemaphore || startTime < 0 || periodTime <= 0) return E_INVALIDARG;
    return add({0, startTime, periodTime, reinterpret_cast<HANDLE>(hSemaphore)}, pdwAdviseCookie);
  }

  STDMETHODIMP Unadvise(DWORD_PTR dwAdviseCookie) override {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = advises_.begin(); it != advises_.end(); ++it) {
      if (it->cookie == dwAdviseCookie) {
        advises_.erase(it);
        cv_.notify_all();
        return S_OK;
      }
    }
    return S_FALSE;
  }

 private:
  struct Advise {
    DWORD_PTR cookie;
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0 for a one-shot event
    HANDLE handle;
  };

  HRESULT add(Advise a, DWORD_PTR* cookie) {
    std::lock_guard<std::mutex> lock(mu_);
    try {
      if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
      a.cookie = next_cookie_++;
      advises_.push_back(a);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    *cookie = a.cookie;
    cv_.notify_all();
    return S_OK;
  }

  // Fires every advise that is due and returns the earliest pending time
  // (0 when none is pending).
  REFERENCE_TIME fire_due_locked() {
    REFERENCE_TIME now = monotonic_now();
    REFERENCE_TIME next = 0;
    for (size_t i = 0; i < advises_.size();) {
      Advise& a = advises_[i];
      if (a.due <= now) {
        if (a.period == 0) {
          SetEvent(a.handle);
          advises_.erase(advises_.begin() + static_cast<std::ptrdiff_t>(i));
          continue;
        }
        ReleaseSemaphore(a.handle, 1, nullptr);
        // Periods missed while the thread was late are not made up.
        REFERENCE_TIME behind = now - a.due;
        a.due += (behind / a.period + 1) * a.period;
      }
      if (next == 0 || a.due < next) next = a.due;
      ++i;
    }
    return next;
  }

  void run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
      REFERENCE_TIME next = fire_due_locked();
      if (next == 0)
        cv_.wait(lock);
      else
        cv_.wait_until(lock, to_time_point(next));
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Advise> advises_;
  DWORD_PTR next_cookie_ = 1;
  REFERENCE_TIME last_ = 0;
  bool stop_ = false;
  std::thread worker_;
};

const VelkPlatformClass registrar(CLSID_SystemClock, &com::create_object<SystemClock>);

}  // namespace

HRESULT create_system_clock(IReferenceClock** clock) {
  return com::create_object<SystemClock>(nullptr, IID_IReferenceClock, reinterpret_cast<void**>(clock));
}

}  // namespace velk::dshow

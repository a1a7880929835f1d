/*
 * Turns bytes handed to a pretend device into a clock, and signals advise requests against that
 * clock. State is brought up to date lazily: public calls and the advise thread take m_mu and run
 * AdvanceLocked, which converts elapsed system time into bytes played and those bytes back into
 * clock time. Changes to rate, playing state or counters then set a new anchor, so that earlier
 * time keeps the result it already had.
 */
#include "audio_clock.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace velkaudio {

namespace {

REFERENCE_TIME monotonic_now() {
  // Nanoseconds divided by 100 give the 100 ns units of REFERENCE_TIME.
  auto d = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 100;
}

// a * b / c without overflowing for the spans a renderer meets.
LONGLONG mul_div(LONGLONG a, LONGLONG b, LONGLONG c) { return (a / c) * b + (a % c) * b / c; }

}  // namespace

AudioDeviceClock::AudioDeviceClock()
    : m_sysLast(monotonic_now()), m_time(m_sysLast), m_anchorSys(m_sysLast), m_anchorTime(m_time) {}

AudioDeviceClock::~AudioDeviceClock() {
  HANDLE h;
  {
    std::lock_guard<std::mutex> lock(m_mu);
    m_exit = true;
    h = m_hThread;
    m_hThread = NULL;
  }
  // The wait must come after m_mu is released, because the advise thread needs the lock to see
  // m_exit and return. Requests still pending are dropped without a signal.
  m_cv.notify_all();
  if (h) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
}

void AudioDeviceClock::AnchorLocked() {
  m_anchorSys = m_sysLast;
  m_anchorTime = m_time;
  m_anchorConsumed = m_consumed;
}

void AudioDeviceClock::AdvanceLocked() {
  REFERENCE_TIME sys = std::max(monotonic_now(), m_sysLast);
  if (!m_playing || m_rate == 0 || m_pending == 0) {
    // Idle time passes one to one, and the anchor moves along so that it is not later counted as
    // playing time.
    m_time += sys - m_sysLast;
    m_sysLast = sys;
    AnchorLocked();
    return;
  }
  // The device has played what the elapsed time allows, up to what it holds.
  LONGLONG due = m_anchorConsumed + mul_div(sys - m_anchorSys, m_rate, UNITS);
  LONGLONG n = std::clamp<LONGLONG>(due - m_consumed, 0, m_pending);
  m_consumed += n;
  m_pending -= n;
  // Time is computed from the anchor, not added up per call, so rounding does not accumulate. At
  // 176400 bytes per second, 100000 units (10 ms) make 1764 bytes due, which convert back to
  // 100000.
  REFERENCE_TIME played = mul_div(m_consumed - m_anchorConsumed, UNITS, m_rate);
  m_time = m_anchorTime + played;
  if (m_pending == 0) {
    // It ran dry in this step: the rest of the step is system time.
    m_time += std::max<REFERENCE_TIME>(0, sys - (m_anchorSys + played));
    m_sysLast = sys;
    AnchorLocked();
    return;
  }
  m_sysLast = sys;
}

REFERENCE_TIME AudioDeviceClock::Now() {
  std::lock_guard<std::mutex> lock(m_mu);
  AdvanceLocked();
  return m_time;
}

void AudioDeviceClock::SetRate(DWORD bytesPerSecond) {
  std::lock_guard<std::mutex> lock(m_mu);
  // Settles the time so far at the old rate before the new one applies.
  AdvanceLocked();
  m_rate = bytesPerSecond;
  AnchorLocked();
}

void AudioDeviceClock::SetPlaying(bool playing) {
  std::lock_guard<std::mutex> lock(m_mu);
  AdvanceLocked();
  m_playing = playing;
  AnchorLocked();
}

void AudioDeviceClock::Queue(LONG bytes) {
  if (bytes <= 0) return;
  std::lock_guard<std::mutex> lock(m_mu);
  AdvanceLocked();
  if (m_pending == 0) AnchorLocked();
  m_pending += bytes;
}

void AudioDeviceClock::Played(LONG bytes) {
  if (bytes <= 0) return;
  std::lock_guard<std::mutex> lock(m_mu);
  AdvanceLocked();
  m_consumed += bytes;
  // Without a new anchor, the next advance would turn these bytes into a jump of the clock.
  AnchorLocked();
}

void AudioDeviceClock::Discard() {
  std::lock_guard<std::mutex> lock(m_mu);
  AdvanceLocked();
  m_pending = 0;
  AnchorLocked();
}

LONGLONG AudioDeviceClock::Consumed() {
  std::lock_guard<std::mutex> lock(m_mu);
  AdvanceLocked();
  return m_consumed;
}

LONGLONG AudioDeviceClock::Pending() {
  std::lock_guard<std::mutex> lock(m_mu);
  AdvanceLocked();
  return m_pending;
}

void AudioDeviceClock::ResetCounters() {
  std::lock_guard<std::mutex> lock(m_mu);
  AdvanceLocked();
  m_consumed = 0;
  m_pending = 0;
  AnchorLocked();
}

HRESULT AudioDeviceClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HANDLE hEvent,
                                     DWORD_PTR* pCookie) {
  CheckPointer(pCookie, E_POINTER);
  *pCookie = 0;
  if (!hEvent) return E_INVALIDARG;
  REFERENCE_TIME due = 0;
  // A due time already past is accepted if positive, and is signalled on the thread's next pass.
  if (__builtin_add_overflow(baseTime, streamTime, &due) || due <= 0) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_mu);
  return AddLocked({due, 0, hEvent}, pCookie);
}

HRESULT AudioDeviceClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HANDLE hSemaphore,
                                         DWORD_PTR* pCookie) {
  CheckPointer(pCookie, E_POINTER);
  *pCookie = 0;
  if (!hSemaphore || startTime < 0 || periodTime <= 0) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_mu);
  return AddLocked({startTime, periodTime, hSemaphore}, pCookie);
}

HRESULT AudioDeviceClock::AddLocked(const Advise& a, DWORD_PTR* pCookie) {
  if (!m_hThread) {
    DWORD tid = 0;
    m_hThread = CreateThread(NULL, 0, AdviseProc, this, 0, &tid);
    if (!m_hThread) return E_OUTOFMEMORY;
  }
  DWORD_PTR cookie = m_nextCookie++;
  m_advises[cookie] = a;
  *pCookie = cookie;
  // Wakes the thread to recompute its wait, as the new request may be due sooner.
  m_cv.notify_all();
  return S_OK;
}

HRESULT AudioDeviceClock::Unadvise(DWORD_PTR cookie) {
  // Handles are signalled under this same lock, so once this returns the request's handle is no
  // longer used.
  std::lock_guard<std::mutex> lock(m_mu);
  return m_advises.erase(cookie) ? S_OK : S_FALSE;
}

DWORD WINAPI AudioDeviceClock::AdviseProc(LPVOID pv) {
  static_cast<AudioDeviceClock*>(pv)->ServeAdvises();
  return 0;
}

void AudioDeviceClock::ServeAdvises() {
  constexpr REFERENCE_TIME kNever = std::numeric_limits<REFERENCE_TIME>::max();
  std::unique_lock<std::mutex> lock(m_mu);
  while (!m_exit) {
    AdvanceLocked();
    REFERENCE_TIME now = m_time;
    REFERENCE_TIME next = kNever;
    for (auto it = m_advises.begin(); it != m_advises.end();) {
      Advise& a = it->second;
      if (a.due <= now) {
        if (a.period == 0) {
          SetEvent(a.handle);
          it = m_advises.erase(it);
          continue;
        }
        ReleaseSemaphore(a.handle, 1, NULL);
        // Periods missed while late are not made up.
        a.due += a.period;
        // Due 100, period 50, now 230: one release, then 150 is still past, so the next is due at
        // 280.
        if (a.due <= now) a.due = now + a.period;
      }
      next = std::min(next, a.due);
      ++it;
    }
    // The clock runs at the system's rate, so the wait is in real time.
    if (next == kNever)
      m_cv.wait(lock);
    else
      m_cv.wait_for(lock, std::chrono::microseconds((next - now + 9) / 10));
  }
}

}  // namespace velkaudio

// The clock of a simulated audio device. The device plays the bytes it is
// given in real time; while it plays, the clock is the time of the audio
// played, and while it has nothing to play (or is paused) the clock runs
// with the system's monotonic clock. Advise requests are served by a
// thread started with the first of them.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>

#include "streams.h"

namespace velkaudio {

class AudioDeviceClock {
 public:
  AudioDeviceClock();
  ~AudioDeviceClock();
  AudioDeviceClock(const AudioDeviceClock&) = delete;
  AudioDeviceClock& operator=(const AudioDeviceClock&) = delete;

  REFERENCE_TIME Now();

  // The device: its byte rate, playing or paused, and what it holds.
  void SetRate(DWORD bytesPerSecond);
  void SetPlaying(bool playing);
  void Queue(LONG bytes);
  // Counts bytes as played at once (nothing is held).
  void Played(LONG bytes);
  void Discard();
  // Bytes played since the last ResetCounters, and bytes still to play.
  LONGLONG Consumed();
  LONGLONG Pending();
  void ResetCounters();

  HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HANDLE hEvent, DWORD_PTR* pCookie);
  HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HANDLE hSemaphore,
                         DWORD_PTR* pCookie);
  HRESULT Unadvise(DWORD_PTR cookie);

 private:
  struct Advise {
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0: one shot, the handle is an event
    HANDLE handle;
  };
  void AdvanceLocked();
  void AnchorLocked();
  HRESULT AddLocked(const Advise& a, DWORD_PTR* pCookie);
  static DWORD WINAPI AdviseProc(LPVOID pv);
  void ServeAdvises();

  std::mutex m_mu;
  std::condition_variable m_cv;
  // The time base: system time and clock time at the last update.
  REFERENCE_TIME m_sysLast;
  REFERENCE_TIME m_time;
  // Where the current stretch of playing started.
  REFERENCE_TIME m_anchorSys;
  REFERENCE_TIME m_anchorTime;
  LONGLONG m_anchorConsumed = 0;
  LONGLONG m_consumed = 0;
  LONGLONG m_pending = 0;
  DWORD m_rate = 0;
  bool m_playing = false;

  std::map<DWORD_PTR, Advise> m_advises;
  DWORD_PTR m_nextCookie = 1;
  bool m_exit = false;
  HANDLE m_hThread = NULL;
};

}  // namespace velkaudio

// Picture times of a recording at 29.97 or 59.94 frames a second. The
// capture pin runs such a signal at 30 or 60, so the pictures come 1/30
// (1/60) s apart; the grid puts each on the nearest slot of the recording's
// own rate (1001/30000 or 1001/60000 s), counted from the first picture,
// and leaves out a picture whose slot is taken (one in a thousand at the
// pin's rate). The pictures then lie on the rate the file declares, and
// last as long as the audio beside them.
#pragma once

#include <windows.h>

#include <cstdint>

namespace VelkCapAPI {

class CFrameTimeGrid {
 public:
  // The recording's rate in hundredths of a frame a second; any other
  // than 2997 and 5994 (0 included) leaves the times as they come.
  void Reset(DWORD dwFrameRate);
  bool Active() const { return m_llSlotDen != 0; }
  // The picture's time (100 ns units) moved onto the grid; false when the
  // picture is to be left out.
  bool Place(int64_t* pllTime);
  // Where the last picture placed ends: the next slot's time.
  int64_t EndTime() const { return SlotTime(m_llLastSlot + 1); }

 private:
  int64_t SlotTime(int64_t llSlot) const {
    return m_llFirstTime + (llSlot * 2 * m_llSlotNum + m_llSlotDen) / (2 * m_llSlotDen);
  }
  // A slot lasts m_llSlotNum / m_llSlotDen in 100 ns units.
  int64_t m_llSlotNum = 0;
  int64_t m_llSlotDen = 0;
  bool m_bStarted = false;
  int64_t m_llFirstTime = 0;
  int64_t m_llLastSlot = 0;
};

}  // namespace VelkCapAPI

#include "frame_time_grid.h"

namespace VelkCapAPI {

namespace {

// Past this span from its first picture (about eleven days) the grid starts
// again from the picture at hand, so that its sums stay in range.
constexpr int64_t kMaxSpan = 10000000000000LL;

}  // namespace

void CFrameTimeGrid::Reset(DWORD dwFrameRate) {
  *this = CFrameTimeGrid();
  if (dwFrameRate != 2997 && dwFrameRate != 5994) return;
  m_llSlotNum = 1001LL * 10000000;
  m_llSlotDen = dwFrameRate == 2997 ? 30000 : 60000;
}

bool CFrameTimeGrid::Place(int64_t* pllTime) {
  if (!Active()) return true;
  const int64_t since = *pllTime - m_llFirstTime;
  if (!m_bStarted || since > kMaxSpan) {
    m_bStarted = true;
    m_llFirstTime = *pllTime;
    m_llLastSlot = 0;
    return true;
  }
  // A time at or before the first picture's has no slot of its own.
  if (since <= 0) return false;
  const int64_t slot = (since * 2 * m_llSlotDen + m_llSlotNum) / (2 * m_llSlotNum);
  if (slot <= m_llLastSlot) return false;
  m_llLastSlot = slot;
  *pllTime = SlotTime(slot);
  return true;
}

}  // namespace VelkCapAPI

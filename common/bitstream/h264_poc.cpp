/*
 * Works out the picture order count of one picture after another from slice headers and the SPS,
 * by whichever of the three count types the SPS names. Pictures must be passed in decoding order,
 * because each call reads the state left by the one before and then replaces it. Type 0 relies on
 * the msb and lsb of the last reference picture; the other types rely on the last frame_num and
 * its offset.
 */
#include "h264_poc.h"

#include <algorithm>

namespace velkbits {

namespace {

// Adds in unsigned arithmetic, so that extreme stream values wrap instead of being signed
// overflow, which is undefined.
int64_t Add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }

}  // namespace

void CH264PocCounter::Reset() { *this = CH264PocCounter{}; }

int64_t CH264PocCounter::Next(const H264Sps& sps, const H264SliceHeader& h, bool mmco5) {
  const bool idr = h.Idr();
  const bool ref = h.nal_ref_idc != 0;
  const int64_t frame_num = h.frame_num;
  int64_t top = 0, bottom = 0, offset = 0;
  if (sps.poc_type == 0) {
    if (idr) m_prevMsb = m_prevLsb = 0;
    const int64_t max_lsb = int64_t(1) << sps.log2_max_poc_lsb;
    const int64_t lsb = h.poc_lsb;
    int64_t msb = m_prevMsb;
    // A jump of about half the lsb range counts as a wrap. With max_lsb 16, previous msb 0 and lsb
    // 14, an lsb of 2 drops by 12, so msb becomes 16 and top 18.
    if (lsb < m_prevLsb && m_prevLsb - lsb >= max_lsb / 2)
      msb = m_prevMsb + max_lsb;
    else if (lsb > m_prevLsb && lsb - m_prevLsb > max_lsb / 2)
      msb = m_prevMsb - max_lsb;
    top = msb + lsb;
    bottom = h.field ? msb + lsb : Add(top, h.delta_poc_bottom);
    if (ref) {
      m_prevMsb = msb;
      m_prevLsb = lsb;
    }
  } else {
    const int64_t max_frame_num = int64_t(1) << sps.log2_max_frame_num;
    // A frame_num below the previous one has wrapped: from 15 to 0 with max_frame_num 16, the
    // offset grows by 16.
    if (!idr) offset = m_prevFrameNum > frame_num ? m_prevFrameNumOffset + max_frame_num : m_prevFrameNumOffset;
    if (sps.poc_type == 1) {
      const int64_t cycle = int64_t(sps.offset_for_ref_frame.size());
      int64_t abs = cycle ? offset + frame_num : 0;
      if (!ref && abs > 0) --abs;
      int64_t expected = 0;
      if (abs > 0) {
        int64_t per_cycle = 0;
        for (int o : sps.offset_for_ref_frame) per_cycle = Add(per_cycle, o);
        // With a cycle of 2 and abs 5, count is 2 and in_cycle 0: two whole cycles plus the first
        // offset.
        const int64_t count = (abs - 1) / cycle, in_cycle = (abs - 1) % cycle;
        expected = int64_t(uint64_t(count) * uint64_t(per_cycle));
        for (int64_t i = 0; i <= in_cycle; ++i) expected = Add(expected, sps.offset_for_ref_frame[size_t(i)]);
      }
      if (!ref) expected = Add(expected, sps.offset_for_non_ref_pic);
      if (!h.field) {
        top = Add(expected, h.delta_poc[0]);
        bottom = Add(Add(top, sps.offset_for_top_to_bottom), h.delta_poc[1]);
      } else if (!h.bottom) {
        top = bottom = Add(expected, h.delta_poc[0]);
      } else {
        top = bottom = Add(Add(expected, sps.offset_for_top_to_bottom), h.delta_poc[0]);
      }
    } else if (!idr) {
      top = bottom = ref ? 2 * (offset + frame_num) : 2 * (offset + frame_num) - 1;
    }
  }
  m_prevFrameNumOffset = offset;
  m_prevFrameNum = frame_num;
  const int64_t poc = h.field ? (h.bottom ? bottom : top) : std::min(top, bottom);
  if (mmco5) {
    // The picture's counts less its own count: what a top field or frame
    // leaves as the last lsb; frame_num and its offset start again at 0.
    m_prevMsb = 0;
    m_prevLsb = h.field && h.bottom ? 0 : top - poc;
    m_prevFrameNumOffset = 0;
    m_prevFrameNum = 0;
  }
  return poc;
}

}  // namespace velkbits

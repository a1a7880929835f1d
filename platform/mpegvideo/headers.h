// Start-code units and the MPEG-1/2 headers the engine reads itself:
// sequence header and extension, GOP header, picture header and picture
// coding extension. Every read is bounded by the unit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mpeg_video_engine.h"

namespace mpegvideo {

// A bounded big-endian bit reader; reads past the end give zeros and set
// the overrun flag.
class BitReader {
 public:
  BitReader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
  uint32_t Get(int bits);
  void Skip(size_t bits);
  bool Overrun() const { return m_overrun; }

 private:
  const uint8_t* m_p;
  size_t m_n;
  size_t m_pos = 0;
  bool m_overrun = false;
};

// First 00 00 01 prefix in [p, end) with its value byte before end; null
// when none.
const uint8_t* FindStartCode(const uint8_t* p, const uint8_t* end);
// First 00 00 01 prefix in [p, end) (the value byte may be missing).
const uint8_t* FindPrefix(const uint8_t* p, const uint8_t* end);
// End of the unit whose start code is at s: the next prefix not starting
// an extension or user data (B5, B2), or end.
const uint8_t* UnitEnd(const uint8_t* s, const uint8_t* end);

// Calls fn(code, pointer to its 00 00 01, length) for each B5 or B2 part
// inside the unit [s, e).
template <class F>
void ForEachPart(const uint8_t* s, const uint8_t* e, F fn) {
  const uint8_t* q = FindStartCode(s + 4, e);
  while (q) {
    const uint8_t* next = FindPrefix(q + 4, e);
    const uint8_t* stop = next ? next : e;
    fn(q[3], q, static_cast<size_t>(stop - q));
    q = next ? FindStartCode(next, e) : nullptr;
  }
}

enum class HeaderResult { Ok, Malformed, TooLarge };

// Reads a sequence header unit (00 00 01 B3 ... with its extensions).
HeaderResult ReadSequence(const uint8_t* s, size_t n, EMPEGSequenceValues* v);

struct GopInfo {
  bool closed = false;
  bool brokenLink = false;
};
GopInfo ReadGop(const uint8_t* s, size_t n);

struct PictureInfo {
  int type = 0;             // picture_coding_type
  int structure = 3;        // 1 top field, 2 bottom field, 3 frame
  bool topFieldFirst = false;
  bool repeatFirstField = false;
  bool progressiveFrame = true;
  bool extension = false;   // a picture coding extension was present
  bool concealmentVectors = false;
  int fCode[2][2] = {{15, 15}, {15, 15}};  // [forward, backward][horizontal, vertical]
};
// False when the picture header is cut short.
bool ReadPicture(const uint8_t* s, size_t n, PictureInfo* info);
// True when the motion-vector codes the picture uses are in range (1 to 9;
// MPEG-1 1 to 7): libmpeg2 reads out of bounds on others.
bool MotionCodesValid(const PictureInfo& info, bool mpeg1);

// Bytes of each of the five slots for a coded size (64-bit arithmetic).
uint64_t FrameSlotBytes(uint32_t width, uint32_t height);

}  // namespace mpegvideo

/*
 * Joins consecutive audio samples into larger packets, queued in order of arrival. Coalesce adds a
 * sample to the open packet at the back, or closes that packet and starts another; GetPacket hands
 * out closed packets from the front. Only the last packet can be open, and it stays queued until a
 * later sample or EndOfStream closes it. The AC-3 variant reads stream parameters from the first
 * sample it accepts before joining anything.
 */
#include <new>

#include "audio_parsers.h"

namespace hlstsmuxer {

CElementaryStreamPacketBuffer::~CElementaryStreamPacketBuffer() { Reset(); }

bool CElementaryStreamPacketBuffer::AddSample(int64_t arrivalClock, int64_t start, int64_t stop, int32_t length,
                                              const uint8_t* bytes) {
  CAutoLock lock(&lock_);
  return Coalesce(arrivalClock, start, stop, length, bytes);
}

// Takes no lock itself, so the caller must hold lock_. A length of zero or below brings no bytes
// but its times still count: it can move stop or close the open packet.
bool CElementaryStreamPacketBuffer::Coalesce(int64_t arrivalClock, int64_t start, int64_t stop, int32_t length,
                                             const uint8_t* bytes) {
  if (length > 0 && !bytes) return false;
  const uint32_t n = length > 0 ? uint32_t(length) : 0;
  if (!packets_.empty() && !packets_.back()->complete) {
    CElementaryStreamPacket& open = *packets_.back();
    // Measured from the packet's first sample, not the previous one, so the span limits the packet
    // as a whole.
    const int64_t d = start - open.start;
    // Samples whose times do not advance would merge without end: the size
    // bound closes the packet as a later time would.
    if (d <= kCoalesceSpan && uint64_t(open.size) + n <= kMaxCoalescedBytes) {
      open.Append(bytes, n);  // a failed grow loses the sample
      open.stop = stop;
      return true;
    }
    // Closed by the size bound, times may stand still or run back.
    open.duration = d > 0 ? d : 0;
    open.complete = 1;
  }
  if (n == 0) return true;
  CElementaryStreamPacket* packet = new (std::nothrow) CElementaryStreamPacket;
  if (!packet) return false;
  if (!packet->Assign(bytes, n)) {
    delete packet;
    return false;
  }
  packet->parsed = 0;
  packet->keyFrame = 1;
  packet->arrivalClock = arrivalClock;
  packet->start = start;
  packet->stop = stop;
  packet->complete = 0;
  packet->frameType = kFrameUnknown;
  packet->duration = 0;
  try {
    packets_.emplace_back(packet);
  } catch (const std::bad_alloc&) {
    return false;  // emplace_back deleted nothing: the unique_ptr was never made
  }
  return true;
}

CElementaryStreamPacket* CElementaryStreamPacketBuffer::GetPacket(int64_t) {
  CAutoLock lock(&lock_);
  if (packets_.empty() || !packets_.front()->complete) return nullptr;
  CElementaryStreamPacket* packet = packets_.front().release();
  packets_.pop_front();
  return packet;
}

void CElementaryStreamPacketBuffer::Reset() {
  CAutoLock lock(&lock_);
  packets_.clear();
}

void CElementaryStreamPacketBuffer::EndOfStream() {
  CAutoLock lock(&lock_);
  if (packets_.empty() || packets_.back()->complete) return;
  CElementaryStreamPacket& open = *packets_.back();
  // There is no next start to measure to, so the last sample's stop serves: 9000 to 11880 gives
  // 2880.
  open.duration = open.stop > open.start ? open.stop - open.start : 0;
  open.complete = 1;
}

bool CAc3AudioElementaryStreamPacketBuffer::AddSample(int64_t arrivalClock, int64_t start, int64_t stop,
                                                      int32_t length, const uint8_t* bytes) {
  CAutoLock lock(&lock_);
  if (mode_ == kModeUnknown) {
    // Seven bytes are needed because bytes[6] is read below. Samples are refused until one begins
    // with the sync word 0B 77.
    if (length < 7 || !bytes || bytes[0] != 0x0B || bytes[1] != 0x77) return false;
    // A sixth byte of 0x40 gives bsid 8 and mode 0; 0x80 gives 16 and mode 1, where acmod comes
    // from byte 4 instead of byte 6. Above 16 mode_ stays unknown, so the next sample is examined
    // afresh.
    bsid_ = bytes[5] >> 3;
    if (bsid_ < 9) {
      mode_ = 0;
      bsmod_ = bytes[5] & 7;
      acmod_ = bytes[6] >> 5;
    } else if (bsid_ <= 16) {
      mode_ = 1;
      bsmod_ = bytes[2] >> 6;
      acmod_ = (bytes[4] >> 1) & 7;
    } else {
      return false;
    }
  }
  return Coalesce(arrivalClock, start, stop, length, bytes);
}

void CAc3AudioElementaryStreamPacketBuffer::GetAc3Info(uint32_t* mode, uint8_t* bsid, uint8_t* bsmod,
                                                       uint8_t* acmod) {
  CAutoLock lock(&lock_);
  if (mode) *mode = mode_;
  if (bsid) *bsid = bsid_;
  if (bsmod) *bsmod = bsmod_;
  if (acmod) *acmod = acmod_;
}

}  // namespace hlstsmuxer

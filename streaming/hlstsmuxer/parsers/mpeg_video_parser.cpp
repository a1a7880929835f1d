// MPEG-1/MPEG-2 video access-unit parser: header objects in stream order,
// picture times rewritten from the frame rate so that B pictures get their
// display times, units released in decoding order.
#include <new>

#include "video_parsers.h"

namespace hlstsmuxer {

namespace {

// Start codes are followed across sample borders, and a known one opens an object that parses its
// own bytes and then joins a queue. AddSample fills that queue. GetPacket has FixTimes settle the
// front picture's time, then Assemble joins the objects up to the next unit into one packet. With
// a known frame rate an anchor picture waits for the next anchor or for EndOfStream, because its
// time depends on how many B pictures follow it. The public methods take lock_; the private
// helpers rely on it being held.
int32_t FramePeriodOf(uint32_t rateX100) {
  // Values are 90 kHz ticks per frame: 25.00 frames per second arrive as 2500 and give 90000 / 25
  // = 3600.
  switch (rateX100) {
    case 2397: return 3755;
    case 2400: return 3750;
    case 2500: return 3600;
    case 2997: return 3003;
    case 3000: return 3000;
    case 5000: return 1800;
    case 5994: return 1502;
    case 6000: return 1500;
    default: return -1;
  }
}

bool EndsUnit(const CMpegData& d) { return d.kind != CMpegData::kSlice; }

}  // namespace

CMpegVideoElementaryStreamPacketBuffer::~CMpegVideoElementaryStreamPacketBuffer() { Reset(); }

uint64_t CMpegVideoElementaryStreamPacketBuffer::HeldBytes() {
  CAutoLock lock(&lock_);
  return entryBytes_ + (pending_ ? pending_->StoredBytes() : 0);
}

int32_t CMpegVideoElementaryStreamPacketBuffer::FramePeriod() {
  CAutoLock lock(&lock_);
  return framePeriod_;
}

// Leaves the frame period and the anchor time alone, so after a Reset the pictures go on from the
// last anchor's time. Only Forget drops those.
void CMpegVideoElementaryStreamPacketBuffer::ResetLocked() {
  entries_.clear();
  pending_.reset();
  entryBytes_ = 0;
  scanState_ = 0;
  sequenceSeen_ = false;
  ended_ = false;
}

void CMpegVideoElementaryStreamPacketBuffer::Forget() {
  framePeriod_ = -1;
  anchorKnown_ = false;
  lastAnchorTime_ = -1;
}

void CMpegVideoElementaryStreamPacketBuffer::Reset() {
  CAutoLock lock(&lock_);
  ResetLocked();
}

void CMpegVideoElementaryStreamPacketBuffer::Take(std::unique_ptr<CMpegData> object) {
  if (object->kind == CMpegData::kSequence) {
    const auto& seq = static_cast<const CVideoSequenceMpegData&>(*object);
    isMpeg2 = seq.isMpeg2;
    verticalSize = seq.verticalSize;
    dataPartitioning = seq.dataPartitioning;
    const int32_t period = FramePeriodOf(seq.frameRateX100);
    // A rate outside the table leaves the period of an earlier sequence header in force.
    if (period > 0) framePeriod_ = period;
    sequenceSeen_ = true;
  } else if (!sequenceSeen_) {
    // Without a sequence header the object is freed here, so the queue always begins at or after
    // one.
    return;
  }
  entryBytes_ += object->StoredBytes();
  entries_.push_back(std::move(object));
}

bool CMpegVideoElementaryStreamPacketBuffer::RunPending(const uint8_t* p, int32_t* pos, int32_t n) {
  if (pending_->Parse(p, pos, n)) {
    static const uint8_t kStates[4] = {0, 1, 2, 4};
    // The object may already have consumed up to three bytes of the next start code. With 00 00 01
    // borrowed the state becomes 4, and the next byte is read as the code value. This must be read
    // before Take, as the move empties pending_.
    scanState_ = kStates[pending_->borrowed & 3];
    Take(std::move(pending_));
    return true;
  }
  if (pending_->failed) {
    // Rescanned from the failing byte.
    scanState_ = 0;
    pending_.reset();
    return true;
  }
  return false;
}

bool CMpegVideoElementaryStreamPacketBuffer::AddSample(int64_t, int64_t start, int64_t, int32_t length,
                                                       const uint8_t* bytes) {
  CAutoLock lock(&lock_);
  if (entries_.size() > kMaxEntries || entryBytes_ > kMaxHeldVideoBytes) {
    // A stream that never completes a unit: start again, timing forgotten.
    ResetLocked();
    Forget();
  }
  // Data after an end of stream reopens it: the last unit must again wait for the header that
  // closes it.
  ended_ = false;
  if (length <= 0 || !bytes) return true;
  int32_t pos = 0;
  if (pending_ && !RunPending(bytes, &pos, length)) return true;
  while (pos < length) {
    const uint8_t b = bytes[pos];
    switch (scanState_) {
      case 0:
        if (b == 0) scanState_ = 1;
        break;
      case 1:
        scanState_ = b == 0 ? 2 : 0;
        break;
      case 2:
        // Further zeros keep state 2, so 00 00 00 01 B3 runs through states 1, 2, 2, 4 and B3 is
        // taken as the code.
        if (b == 1) {
          scanState_ = 4;
        } else if (b != 0) {
          scanState_ = 0;
        }
        break;
      default: {
        scanState_ = 0;
        CMpegData* object = nullptr;
        if (b == 0xB3) {
          object = new (std::nothrow) CVideoSequenceMpegData;
        } else if (b == 0xB8) {
          object = new (std::nothrow) CGopMpegData;
        } else if (b == 0x00) {
          object = new (std::nothrow) CPictureMpegData;
        } else if (b <= 0xAF) {
          if (isMpeg2 != 0) {
            object = new (std::nothrow) CSliceMpeg2Data(verticalSize, dataPartitioning);
          } else {
            object = new (std::nothrow) CSliceMpegData;
          }
        }
        if (!object) break;  // a code outside any header: passed over
        // The time is that of the sample holding the code byte, even if the zeros before it came
        // in an earlier one.
        object->timeStamp = start;
        pending_.reset(object);
        if (!RunPending(bytes, &pos, length)) return true;
        // RunPending starts on the code byte itself and moves pos, so the increment below must be
        // skipped.
        continue;
      }
    }
    ++pos;
  }
  return true;
}

void CMpegVideoElementaryStreamPacketBuffer::EndOfStream() {
  CAutoLock lock(&lock_);
  // A slice runs to the end of the stream; any other header cut short
  // there is of no use.
  if (pending_ && pending_->kind == CMpegData::kSlice) Take(std::move(pending_));
  pending_.reset();
  scanState_ = 0;
  ended_ = true;
}

bool CMpegVideoElementaryStreamPacketBuffer::FixTimes() {
  std::deque<std::unique_ptr<CMpegData>>::iterator first = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if ((*it)->kind == CMpegData::kPicture) {
      first = it;
      break;
    }
  }
  if (first == entries_.end()) return false;
  CMpegData& p0 = **first;
  // B pictures were timed along with their anchor. Without this exit, one reaching the front would
  // be taken for an anchor itself.
  if (p0.timeFixed) return true;
  if (framePeriod_ <= 0) {
    // No frame rate known: the pictures keep the times they came with.
    p0.timeFixed = 1;
    return true;
  }
  // P[0] and the B pictures that follow it up to the next anchor.
  std::deque<CMpegData*> pictures;
  bool anchorFollows = false;
  for (auto it = first; it != entries_.end(); ++it) {
    if ((*it)->kind != CMpegData::kPicture) continue;
    if (pictures.empty() || static_cast<CPictureMpegData&>(**it).pictureCodingType == 3) {
      pictures.push_back(it->get());
    } else {
      anchorFollows = true;
      break;
    }
  }
  // Until the next anchor is queued, more B pictures may still come and k is not final.
  if (!anchorFollows && !ended_) return false;
  const int64_t k = int64_t(pictures.size());
  const int64_t period = framePeriod_;
  if (!anchorKnown_) {
    // The first group is placed by the arrival time of its last picture; an anchor without B
    // pictures thus keeps its own time.
    lastAnchorTime_ = pictures.back()->timeStamp - period;
    anchorKnown_ = true;
  }
  const auto& anchor = static_cast<const CPictureMpegData&>(p0);
  if (anchor.pictureCodingType == 1 && p0.timeStamp != lastAnchorTime_ + k * period &&
      p0.timeStamp - k * period > lastAnchorTime_) {
    lastAnchorTime_ = p0.timeStamp - k * period;
  }
  // B pictures are shown before the anchor they follow in the stream. From base 90000 with period
  // 3600 and two of them, they get 93600 and 97200, and the anchor gets 100800.
  for (int64_t i = 1; i < k; ++i) {
    pictures[size_t(i)]->timeStamp = lastAnchorTime_ + i * period;
    pictures[size_t(i)]->timeFixed = 1;
  }
  p0.timeStamp = lastAnchorTime_ + k * period;
  p0.timeFixed = 1;
  lastAnchorTime_ = p0.timeStamp;
  return true;
}

CElementaryStreamPacket* CMpegVideoElementaryStreamPacketBuffer::Assemble(int64_t arrivalClock) {
  // The unit: from the front up to the first sequence, GOP or picture
  // header after one of its pictures.
  size_t count = 0;
  const CPictureMpegData* picture = nullptr;
  bool closed = false;
  for (; count < entries_.size(); ++count) {
    const CMpegData& d = *entries_[count];
    // Sequence and GOP headers ahead of the picture stay in its unit; once a picture is found,
    // anything but a slice belongs to the next.
    if (picture && EndsUnit(d)) {
      closed = true;
      break;
    }
    if (!picture && d.kind == CMpegData::kPicture) picture = static_cast<const CPictureMpegData*>(&d);
  }
  if (!picture || (!closed && !ended_)) return nullptr;
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) total += entries_[i]->OutputLength();
  CElementaryStreamPacket* packet = nullptr;
  if (total <= UINT32_MAX) {
    packet = new (std::nothrow) CElementaryStreamPacket;
    if (packet && packet->Allocate(uint32_t(total))) {
      uint8_t* dst = packet->data;
      for (size_t i = 0; i < count; ++i) {
        entries_[i]->CopyOutput(dst);
        dst += entries_[i]->OutputLength();
      }
      packet->parsed = 0;
      packet->arrivalClock = arrivalClock;
      packet->start = picture->timeStamp;
      packet->stop = picture->timeStamp + 1;
      packet->frameType = picture->pictureCodingType;
      packet->keyFrame = packet->frameType == kFrameI ? 1 : 0;
      packet->complete = 0;
      packet->duration = 0;
    } else {
      delete packet;
      packet = nullptr;  // out of memory: the unit is lost
    }
  }
  // The objects leave the queue even when no packet was made, so a lost unit cannot block those
  // behind it. picture points into the queue and is invalid from here on.
  for (size_t i = 0; i < count; ++i) {
    entryBytes_ -= entries_.front()->StoredBytes();
    entries_.pop_front();
  }
  return packet;
}

CElementaryStreamPacket* CMpegVideoElementaryStreamPacketBuffer::GetPacket(int64_t arrivalClock) {
  CAutoLock lock(&lock_);
  // Times come first, because Assemble copies the picture's time into the packet. After the end of
  // the stream each pass removes at least one object, so the loop terminates. The caller owns the
  // packet returned.
  while (FixTimes()) {
    CElementaryStreamPacket* packet = Assemble(arrivalClock);
    if (packet) return packet;
    if (!ended_) return nullptr;
    // Unfinished at the end of the stream, or lost: try what follows.
    if (entries_.empty()) return nullptr;
  }
  return nullptr;
}

}  // namespace hlstsmuxer

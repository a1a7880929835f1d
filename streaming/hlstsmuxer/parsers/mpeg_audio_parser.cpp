/*
 * Cuts an MPEG audio byte stream into frames and groups the frames into packets. AddSample first
 * completes a frame left unfinished by earlier samples, then Scan looks for headers, computes the
 * frame length and skips to the frame's end. Both may straddle samples: syncState_, hdr1_ and
 * headerTime_ carry a split header, partial_ and bytesMissing_ a split frame. Finished frames wait
 * in frames_ until GetPacket finds one beyond the time span, enough bytes held, or the end of the
 * stream; TakeFrames then joins them.
 */
#include <new>
#include <vector>

#include "audio_headers.h"
#include "audio_parsers.h"

namespace hlstsmuxer {

namespace {

// Version field of the second header byte: 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5,
// -1 reserved.
int VersionOf(uint8_t b1) {
  switch ((b1 >> 3) & 3) {
    case 3: return 0;
    case 2: return 1;
    case 0: return 2;
    default: return -1;
  }
}

// Layer field: 0 Layer I, 1 Layer II, 2 Layer III, -1 reserved.
int LayerOf(uint8_t b1) {
  const int code = (b1 >> 1) & 3;
  // Second byte 0xFB has code 1, which gives 2, Layer III.
  return code == 0 ? -1 : 3 - code;
}

bool SecondByteOk(uint8_t b1) { return (b1 & 0xE0) == 0xE0 && VersionOf(b1) >= 0 && LayerOf(b1) >= 0; }

}  // namespace

bool ReadMpegAudioFrameInfo(const uint8_t* h, MpegAudioFrameInfo* info) {
  if (h[0] != 0xFF || !SecondByteOk(h[1])) return false;
  const int version = VersionOf(h[1]);
  const int layer = LayerOf(h[1]);
  const int bitrateIndex = h[2] >> 4;
  const int samplingIndex = (h[2] >> 2) & 3;
  const uint32_t padding = (h[2] >> 1) & 1;
  const uint32_t fs = velkbits::MpegAudioSampleRate(version + 1, samplingIndex);
  const uint32_t br = uint32_t(velkbits::MpegAudioKbps(version + 1, 3 - layer, bitrateIndex)) * 1000;
  // Without both rates no frame length can be computed, and fs is a divisor below.
  if (fs == 0 || br == 0) return false;
  info->version = uint32_t(version);
  info->layer = uint32_t(layer);
  if (layer == 0) {
    info->length = (12 * br / fs + padding) * 4;
    info->duration = 34560000 / fs;
  } else if (layer == 1 || fs >= 32000) {
    // Frames of 1152 samples: 128 kbit/s at 44.1 kHz gives 417 bytes, 418 with padding, lasting
    // 2351 ticks.
    info->length = 144 * br / fs + padding;
    info->duration = 103680000 / fs;
  } else {
    // Layer III below 32 kHz has 576 samples a frame, hence half the factors: 64 kbit/s at 22.05
    // kHz gives 208 bytes.
    info->length = 72 * br / fs + padding;
    info->duration = 51840000 / fs;
  }
  return true;
}

CMpegAudioElementaryStreamPacketBuffer::~CMpegAudioElementaryStreamPacketBuffer() { Reset(); }

bool CMpegAudioElementaryStreamPacketBuffer::AddSample(int64_t, int64_t start, int64_t, int32_t length,
                                                       const uint8_t* bytes) {
  CAutoLock lock(&lock_);
  if (length < 0 || (length > 0 && !bytes)) return false;
  // Data after an end of stream makes GetPacket hold frames back again.
  ended_ = false;
  const uint32_t n = uint32_t(length);
  try {
    uint32_t from = 0;
    if (partial_) {
      const uint32_t take = bytesMissing_ < n ? bytesMissing_ : n;
      partial_->AddChunk(bytes, take);
      bytesMissing_ -= take;
      // The whole sample went into the frame, so nothing is left to scan.
      if (bytesMissing_ > 0) return true;
      frames_.push_back(std::move(partial_));
      heldBytes_ += frames_.back()->Length();
      from = take;
    }
    Scan(start, bytes, n, from);
  } catch (const std::bad_alloc&) {
    partial_.reset();  // the frame being built is lost
    bytesMissing_ = 0;
    syncState_ = 0;
  }
  return true;
}

void CMpegAudioElementaryStreamPacketBuffer::Scan(int64_t start, const uint8_t* bytes, uint32_t length,
                                                  uint32_t from) {
  // A header begun at the end of the last sample starts before this one:
  // its first bytes are 0xFF and hdr1_, its time that sample's.
  int64_t frameStart = -int64_t(syncState_);
  for (uint32_t p = from; p < length; ++p) {
    const uint8_t b = bytes[p];
    if (syncState_ == 0) {
      if (b == 0xFF) {
        syncState_ = 1;
        frameStart = p;
        headerTime_ = start;
      }
      continue;
    }
    if (syncState_ == 1) {
      if (SecondByteOk(b)) {
        hdr1_ = b;
        syncState_ = 2;
      } else {
        syncState_ = 0;
      }
      continue;
    }
    const uint8_t header[3] = {0xFF, hdr1_, b};
    MpegAudioFrameInfo info;
    // Cleared before the check, so that the search starts over both after a refused header and
    // after a frame that was cut out.
    syncState_ = 0;
    if (!ReadMpegAudioFrameInfo(header, &info)) continue;
    mpegVersion = info.version;
    layer = info.layer;
    frameDuration = info.duration;
    auto frame = std::make_unique<CEsData>(headerTime_);
    uint32_t inSample = 0;  // first byte of the frame inside this sample
    if (frameStart < 0) {
      // Header bytes that lie in the earlier sample, 1 or 2. If that sample ended in FF FB, both
      // are restored from header and a 417-byte frame takes its other 415 bytes from offset 0
      // here.
      const uint32_t carried = uint32_t(-frameStart);
      frame->AddChunk(header, carried);
      info.length -= carried;
    } else {
      inSample = uint32_t(frameStart);
    }
    const uint64_t end = uint64_t(inSample) + info.length;
    if (end <= length) {
      frame->AddChunk(bytes + inSample, info.length);
      heldBytes_ += frame->Length();
      frames_.push_back(std::move(frame));
      p = uint32_t(end) - 1;  // the loop steps to the frame's end
      continue;
    }
    frame->AddChunk(bytes + inSample, length - inSample);
    // A 417-byte frame at offset 800 of a 1000-byte sample stores 200 bytes now and waits for 217.
    bytesMissing_ = uint32_t(end - length);
    partial_ = std::move(frame);
    return;
  }
}

CElementaryStreamPacket* CMpegAudioElementaryStreamPacketBuffer::GetPacket(int64_t arrivalClock) {
  CAutoLock lock(&lock_);
  if (frames_.empty()) return nullptr;
  // The front frame's time opens the window. A frame beyond it proves that the group is finished
  // and itself stays queued for the next packet.
  const int64_t t0 = frames_.front()->timeStamp;
  size_t count = 0;
  while (count < frames_.size() && frames_[count]->timeStamp - t0 <= kCoalesceSpan) ++count;
  // Frames whose times never advance would be held without end: the size
  // bound lets them go, as the end of the stream does.
  if (count == frames_.size() && !ended_ && heldBytes_ < kMaxCoalescedBytes) return nullptr;
  return TakeFrames(arrivalClock, count);
}

CElementaryStreamPacket* CMpegAudioElementaryStreamPacketBuffer::TakeFrames(int64_t arrivalClock, size_t count) {
  std::vector<const CEsData*> units;
  try {
    // Reserving first keeps the push_back calls from allocating; a failure here leaves the frames
    // queued for another call.
    units.reserve(count);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (size_t i = 0; i < count; ++i) units.push_back(frames_[i].get());
  // units only borrows the frames, so the packet must be built before they are popped.
  CElementaryStreamPacket* packet = PacketFromChunks(units.data(), count);
  const int64_t t0 = frames_.front()->timeStamp;
  for (size_t i = 0; i < count; ++i) {
    heldBytes_ -= frames_.front()->Length();
    frames_.pop_front();
  }
  if (!packet) return nullptr;  // out of memory: the frames are lost
  packet->start = t0;
  packet->stop = t0 + 1;
  // The most recently parsed header's duration stands for each frame taken: four frames at 2351
  // give 9404.
  packet->duration = int64_t(frameDuration == kUnknown ? 0 : frameDuration) * int64_t(count);
  packet->arrivalClock = arrivalClock;
  packet->frameType = kFrameUnknown;
  packet->keyFrame = 0;
  packet->parsed = 0;
  packet->complete = 0;
  return packet;
}

void CMpegAudioElementaryStreamPacketBuffer::Reset() {
  CAutoLock lock(&lock_);
  frames_.clear();
  partial_.reset();
  heldBytes_ = 0;
  bytesMissing_ = 0;
  // A header half read before the reset must not be joined to bytes that follow it.
  syncState_ = 0;
  ended_ = false;
  layer = kUnknown;
}

void CMpegAudioElementaryStreamPacketBuffer::EndOfStream() {
  CAutoLock lock(&lock_);
  // A frame still missing bytes is not a frame: it is dropped.
  partial_.reset();
  bytesMissing_ = 0;
  syncState_ = 0;
  // Lets GetPacket hand out the frames already queued without waiting for a later one.
  ended_ = true;
}

}  // namespace hlstsmuxer

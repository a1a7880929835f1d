// Video frame list of the FLV multiplexer: H.264 samples (one access unit
// per sample with 4-byte start codes, or an Annex B byte stream cut
// anywhere) to a queue of access units with their NAL units, kinds and a
// time line, plus the parameter sets and picture format of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "frame_lists.h"

namespace vlqflvmx {

class CVideoFrameList {
 public:
  CVideoFrameList();
  ~CVideoFrameList();
  CVideoFrameList(const CVideoFrameList&) = delete;
  CVideoFrameList& operator=(const CVideoFrameList&) = delete;

  // Drops every record and forgets the stream (parameter sets, format,
  // time line); the mode and header set by SetMode stay.
  void Reset();
  // Per-sample mode and, when given, a stored sequence header.
  void SetMode(bool per_sample, const uint8_t* header, size_t length);
  // 0 when the data was refused for lack of room, else 1.
  int Add(const uint8_t* data, size_t length, bool time_valid, int64_t time);
  // End of stream: the access unit being assembled (and the bytes held for
  // the next sample) are queued when they form one.
  void Drain();

  size_t Count() const;
  const VideoAccessUnit* Head() const;
  const VideoAccessUnit* At(size_t i) const;
  // After writing the head; at_start also moves the reference time and the
  // first frame's units (the writer's start alignment).
  void RemoveHead(bool at_start = false);
  // Drops every queued record, keeping the stream's format.
  void Clear();
  void ResetAccountingBase();

  VideoListStats Stats() const;
  VideoListFormat Format() const;

 private:
  struct State;
  std::unique_ptr<State> m;
};

}  // namespace vlqflvmx

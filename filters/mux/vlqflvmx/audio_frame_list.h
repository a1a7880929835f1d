// Audio frame list of the FLV multiplexer: raw AAC frames, one ADTS frame
// per sample, or a stream recognised from its bytes (MPEG audio, AC-3 and
// E-AC-3, AAC in ADTS or LATM) to a queue of frames with their times, plus
// the stream's kind, rate, frame duration and configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "frame_lists.h"

namespace vlqflvmx {

class CAudioFrameList {
 public:
  CAudioFrameList();
  ~CAudioFrameList();
  CAudioFrameList(const CAudioFrameList&) = delete;
  CAudioFrameList& operator=(const CAudioFrameList&) = delete;

  // Drops every record and forgets the stream; mode and configuration stay.
  void Reset();
  // Mode 0 and 2 stream path, 1 raw AAC frames, 3 one ADTS frame per sample.
  void SetMode(int mode, const uint8_t* config, size_t length);
  // 0 when the data was dropped, else 1.
  int Add(const uint8_t* data, size_t length, bool time_valid, int64_t time);
  // End of stream: the last frame of the stream path, whose header gives
  // its length, is queued when all of it has arrived.
  void Drain();

  size_t Count() const;
  const AudioFrameRecord* Head() const;
  const AudioFrameRecord* At(size_t i) const;
  void RemoveHead(bool at_start = false);
  void Clear();
  void ResetAccountingBase();

  AudioListStats Stats() const;
  AudioListFormat Format() const;

 private:
  struct State;
  std::unique_ptr<State> m;
};

}  // namespace vlqflvmx

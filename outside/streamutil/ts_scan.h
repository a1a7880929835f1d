// Finds, in an MPEG-2 transport stream, the packets that begin a video key
// frame: the program's video PID and codec come from the PAT and PMT, and a
// PES of that PID whose first packet holds a parameter set or a key
// picture begins a key frame. Packets may be cut across calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nal_scan.h"

namespace velksplit {

class TsKeyScanner {
 public:
  // Offsets in `data` of the packets that begin a key frame (a packet that
  // began in an earlier call is not reported).
  void Scan(const uint8_t* data, size_t size, std::vector<size_t>* keyOffsets);
  // True once the PMT named an H.264 or H.265 video stream.
  bool HasVideo() const { return m_videoPid >= 0; }
  void Reset();

 private:
  void Packet(const uint8_t* p, size_t offset, bool reportable, std::vector<size_t>* keyOffsets);
  void ReadPat(const uint8_t* payload, size_t n);
  void ReadPmt(const uint8_t* payload, size_t n);

  uint8_t m_carry[188] = {};
  size_t m_carryLen = 0;
  int m_pmtPid = -1;
  int m_videoPid = -1;
  VideoCodec m_codec = VideoCodec::H264;
};

}  // namespace velksplit

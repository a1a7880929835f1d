// Finds, in an MPEG-2 transport stream, the packets that begin a video key
// frame: the program's video PID and codec come from the PAT and PMT, and a
// PES of that PID whose first packet holds a parameter set or a key
// picture begins a key frame. Packets may be cut across calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "mpeg_ts.h"
#include "nal_scan.h"

namespace velksplit {

class TsKeyScanner {
 public:
  // Offsets in `data` of the packets that begin a key frame (a packet that
  // began in an earlier call is not reported).
  void Scan(const uint8_t* data, size_t size, std::vector<size_t>* keyOffsets);
  // True once the PMT named an H.264 or H.265 video stream.
  bool HasVideo() const { return m_videoPid >= 0; }
  // Offset of the first whole packet that began in the last call; SIZE_MAX
  // when none did.
  size_t FirstPacket() const { return m_first; }
  void Reset();

 private:
  void Packet(const uint8_t* p, size_t offset, bool reportable, std::vector<size_t>* keyOffsets);
  void ReadPat(const uint8_t* payload, size_t n);
  void ReadPmt(const uint8_t* payload, size_t n);

  uint8_t m_carry[velkbits::kTsPacketSize] = {};
  size_t m_carryLen = 0;
  size_t m_first = SIZE_MAX;
  int m_pmtPid = -1;
  int m_videoPid = -1;
  VideoCodec m_codec = VideoCodec::H264;
};

// Keeps every unit whole when a transport stream is cut into the next file:
// after Cut(), the packets that go on with a PES or section begun before the
// cut still go to the earlier file, until that unit ends or its PID begins
// the next one; all else goes to the next file. Bytes come out in stream
// order for each file; packets may be cut across calls.
class TsCutRouter {
 public:
  // Takes a run of bytes for the earlier file (`earlier`) or the next one;
  // false stops the feed. Without a cut everything is "next".
  using Sink = std::function<bool(const uint8_t* data, size_t size, bool earlier)>;

  // Passes `data` on to `out`; false when `out` refused a run.
  bool Feed(const uint8_t* data, size_t size, const Sink& out);
  // The stream is cut before the next packet (the rest of a packet under
  // way goes to the earlier file).
  void Cut();
  // True from a cut until every unit it left under way has ended.
  bool Holding() const { return m_cut; }
  // Gives up the units still under way: the held-back part of the packet in
  // progress and all that follows go to the next file.
  bool Release(const Sink& out);
  // Forgets every unit, as after a gap in the stream.
  void Reset();

 private:
  void Track(const uint8_t* p);
  bool Route(const uint8_t* p);
  void Hold();
  void Unhold(int pid);

  uint8_t m_carry[velkbits::kTsPacketSize] = {};
  size_t m_carryLen = 0;
  bool m_carryDeferred = false;  // its bytes wait until the packet is whole
  bool m_carryEarlier = false;   // else where they go as they come
  bool m_cut = false;
  bool m_holdPending = false;  // the held units are taken at the next packet
  int32_t m_left[velkbits::kTsPidCount] = {};  // bytes still to come of each PID's unit; -1: until its next start
  bool m_held[velkbits::kTsPidCount] = {};
  unsigned m_heldCount = 0;
};

}  // namespace velksplit

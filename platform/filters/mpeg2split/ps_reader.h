// Reading a program stream from a byte source: a cursor that walks its
// PES packets, the scan that finds the streams and their formats, the
// file's first and last time stamps, and the seek points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ps_format.h"

namespace velkmpeg2split {

// Where the bytes come from (the async reader, or memory in tests).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual int64_t Length() = 0;
  // Up to `n` bytes at `offset`; the count read, -1 on an error.
  virtual int64_t Read(int64_t offset, size_t n, uint8_t* out) = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  int64_t Length() override { return int64_t(n_); }
  int64_t Read(int64_t offset, size_t n, uint8_t* out) override;

 private:
  const uint8_t* p_;
  size_t n_;
};

// One PES packet of a stream a pin may carry.
struct Packet {
  int key = 0;
  int64_t offset = 0;  // of the packet's start code in the file
  bool has_pts = false;
  int64_t pts = 0;  // 90 kHz
  const uint8_t* data = nullptr;  // the payload, private headers removed
  size_t size = 0;
  const uint8_t* priv = nullptr;  // LPCM: its three header bytes
  size_t priv_size = 0;
};

// Walks the packets from a file offset, resynchronising on damage. The
// payload bytes stay valid until the next call.
class PsCursor {
 public:
  explicit PsCursor(ByteSource* src);
  void Seek(int64_t offset);
  // The next packet; false at the end of the bytes (or of `limit`, when
  // set, a file offset past which no packet starts).
  bool Next(Packet* out);
  void SetLimit(int64_t limit) { limit_ = limit; }
  int64_t Position() const { return base_ + int64_t(begin_); }
  // A pack header in the MPEG-2 form was seen.
  bool SawMpeg2Pack() const { return mpeg2_; }
  bool SawPack() const { return pack_; }

 private:
  // Makes at least `need` bytes available from begin_; false when the
  // source has fewer.
  bool Fill(size_t need);

  ByteSource* src_;
  std::vector<uint8_t> buf_;
  size_t begin_ = 0;
  size_t end_ = 0;
  int64_t base_ = 0;  // file offset of buf_[0]
  bool eof_ = false;
  int64_t limit_ = -1;
  bool mpeg2_ = false;
  bool pack_ = false;
};

struct StreamInfo {
  int key = 0;
  StreamKind kind = StreamKind::kNone;
  bool has_format = false;
  VideoHeader video;
  MpegAudioHeader mpeg_audio;
  Ac3Header ac3;
  LpcmHeader lpcm;
  bool has_pts = false;
  int64_t first_pts = 0;
  int64_t last_pts = 0;  // the largest seen near the end
  std::vector<uint8_t> head;  // the first payload bytes, while looking for a header
};

struct ProgramInfo {
  bool mpeg2 = false;
  std::vector<StreamInfo> streams;  // in the order they first appear
  bool has_start = false;
  int64_t start_pts = 0;  // the smallest first time stamp
  int64_t duration = 0;  // 100 ns
  int64_t length = 0;  // bytes
  StreamInfo* Find(int key);
};

// Scans the start (for the streams and their formats) and the end (for
// the last time stamps). False when no pack, packet or stream with a
// format is found.
bool ScanProgram(ByteSource* src, ProgramInfo* out);

// Where to start reading for a seek to `target` (100 ns from the file's
// start) on video stream `key`: the packet of the last sequence or GOP
// header whose picture time is at or before the target. Its offset and
// its time (100 ns from the file's start). For an audio stream any packet
// with a time stamp is a seek point.
bool FindSeekPoint(ByteSource* src, const ProgramInfo& info, int key, bool video, int64_t target, int64_t* offset,
                   int64_t* time);

// 90 kHz ticks to 100 ns units.
inline int64_t TicksTo100ns(int64_t ticks) { return ticks * 1000 / 9; }

// The offset of the first sequence (B3) or GOP (B8) start code in a video
// payload; `n` when none.
size_t FindVideoKey(const uint8_t* p, size_t n);

}  // namespace velkmpeg2split

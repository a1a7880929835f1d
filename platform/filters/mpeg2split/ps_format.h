// The program-stream wire format in one place: pack and system headers,
// PES packets, and the elementary-stream headers the pins' media types are
// built from (MPEG video sequence headers, MPEG audio, AC-3 and LPCM
// headers). Every read is checked against the bytes present; nothing here
// allocates from a count read out of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkmpeg2split {

constexpr uint8_t kPackCode = 0xBA;
constexpr uint8_t kSystemCode = 0xBB;
constexpr uint8_t kEndCode = 0xB9;
constexpr uint8_t kPrivateStream1 = 0xBD;
constexpr int64_t kPtsWrap = int64_t(1) << 33;

// The first start code (00 00 01) at or after `from`; `n` when none. A
// code cut at the end of the bytes is not found.
size_t FindStartCode(const uint8_t* p, size_t n, size_t from);

// A 33-bit time stamp of five bytes (4-bit prefix, markers).
int64_t ReadTimeStamp(const uint8_t* p);

enum class UnitKind { kPack, kSystem, kPes, kEnd, kOther };
enum class ReadResult { kOk, kNeedMore, kBad };

// One system-level unit at a start code: a pack header, a system header,
// a PES packet, the end code, or another packet with a length field.
struct Unit {
  UnitKind kind = UnitKind::kOther;
  uint8_t code = 0;
  size_t size = 0;  // bytes of the whole unit
  bool mpeg2 = false;  // pack headers: the MPEG-2 form
  int64_t scr = 0;  // pack headers: 90 kHz part of the clock reference
  // PES packets
  uint8_t sub_id = 0;  // private stream 1: its sub-stream byte
  bool has_pts = false;
  bool has_dts = false;
  int64_t pts = 0;  // 90 kHz
  int64_t dts = 0;
  size_t payload = 0;  // offset of the payload in the unit
  size_t payload_size = 0;
};

// Reads the unit whose start code is at p[0..3]. kNeedMore: the unit is
// longer than the `n` bytes present (`need` gives its length when known,
// else 0); kBad: the header contradicts itself.
ReadResult ReadUnit(const uint8_t* p, size_t n, Unit* out, size_t* need);

// What a PES stream carries.
enum class StreamKind { kNone, kMpeg1Video, kMpeg2Video, kMpegAudio, kAc3, kLpcm };
// A stream's key: its stream id, or 0x100 plus the sub-stream byte for
// private stream 1. kNone for the ones no pin carries.
int StreamKey(const Unit& u);
// The kind by key before any header is seen (video is MPEG-1 until a
// sequence extension says otherwise).
StreamKind KindOfKey(int key);

// An MPEG video sequence header with the extensions that follow it.
struct VideoHeader {
  bool mpeg2 = false;
  int width = 0;
  int height = 0;
  int aspect_code = 0;
  int frame_rate_code = 0;
  uint32_t bit_rate = 0;  // bits per second
  int profile_level = 0;  // the sequence extension's byte
  bool progressive = true;
  int64_t frame_duration = 0;  // 100 ns
  int aspect_x = 0;
  int aspect_y = 0;
  std::vector<uint8_t> bytes;  // from 00 00 01 B3 through the extensions
};
// Reads the sequence header that starts at p (00 00 01 B3). False when it
// is cut, damaged or out of range.
bool ParseSequenceHeader(const uint8_t* p, size_t n, VideoHeader* out);

// An MPEG audio (layer I, II or III) frame header.
struct MpegAudioHeader {
  int version = 1;  // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
  int layer = 2;
  int sample_rate = 0;
  int channels = 0;
  int bit_rate = 0;  // bits per second
  int mode = 0;  // 0 stereo, 1 joint, 2 dual, 3 single
  int mode_ext = 0;
  int emphasis = 0;
  bool crc = false;
  bool priv = false;
  bool copyright = false;
  bool original = false;
  int frame_bytes = 0;
  int samples = 0;  // per frame
};
bool ParseMpegAudioHeader(const uint8_t* p, size_t n, MpegAudioHeader* out);
// The first header in the bytes that a second frame confirms (or that ends
// exactly where the bytes end); false when none.
bool FindMpegAudio(const uint8_t* p, size_t n, MpegAudioHeader* out);

struct Ac3Header {
  int sample_rate = 0;
  int channels = 0;
  int bit_rate = 0;
  int frame_bytes = 0;
};
bool ParseAc3Header(const uint8_t* p, size_t n, Ac3Header* out);
bool FindAc3(const uint8_t* p, size_t n, Ac3Header* out);

// The three bytes that open each DVD LPCM payload.
struct LpcmHeader {
  int bits = 16;
  int sample_rate = 48000;
  int channels = 2;
};
bool ParseLpcmHeader(const uint8_t* p, size_t n, LpcmHeader* out);

// Private stream 1 payloads open with a header of their own: the
// sub-stream byte, a frame count and a pointer (and three LPCM bytes).
size_t PrivateHeaderBytes(int key);

// The signed distance from `from` to `pts` on the 33-bit clock.
int64_t PtsDelta(int64_t pts, int64_t from);

}  // namespace velkmpeg2split

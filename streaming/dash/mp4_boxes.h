// Fragmented-MP4 boxes of the DASH track writers: the initialisation
// segment, the header run of a media segment (styp, sidx, moof, mdat
// header), the codec configuration records and the ADTS walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dash_codec.h"

namespace dash {

// Appends big-endian fields and boxes to a byte vector.
class Mp4Writer {
 public:
  explicit Mp4Writer(std::vector<uint8_t>* out) : m_out(out) {}
  void U8(uint32_t v) { m_out->push_back(uint8_t(v)); }
  void U16(uint32_t v);
  void U24(uint32_t v);
  void U32(uint32_t v);
  void Tag(const char* four);
  void Zeros(size_t n) { m_out->insert(m_out->end(), n, 0); }
  void Bytes(const uint8_t* p, size_t n);
  // Starts a box (size patched by Close) and returns its start.
  size_t Open(const char* type);
  // The same with version and 24-bit flags.
  size_t OpenFull(const char* type, uint8_t version, uint32_t flags);
  void Close(size_t start);
  size_t Size() const { return m_out->size(); }

 private:
  std::vector<uint8_t>* m_out;
};

// What the initialisation segment describes.
struct Mp4TrackInfo {
  int kind = 0;                    // 1 H.264, 2 AAC, 3 H.265
  const uint8_t* config = nullptr; // avcC or hvcC record (video)
  size_t config_length = 0;
  uint32_t width = 0;              // coded size (video)
  uint32_t height = 0;
  uint32_t sample_rate = 0;        // audio
  uint32_t channels = 0;
  uint8_t asc[2] = {0, 0};         // AudioSpecificConfig
};

// The whole "init.mp4": ftyp, then moov with one track (ID 1, timescale
// 1000, no samples) and mvex/trex.
std::vector<uint8_t> BuildInitSegment(const Mp4TrackInfo& track);

// One sample of a media segment as the trun lists it.
struct Mp4Sample {
  uint32_t duration = 0;
  uint32_t size = 0;
  bool sync = false;
  int32_t composition_offset = 0;
};

// Header run of a media segment, from styp up to the mdat header; the
// samples' bytes follow it in order. Video trun entries carry duration,
// size, flags and composition offset (version 1 when any offset is
// negative), audio ones duration and size. The sidx subsegment lasts the sum
// of the sample durations.
void BuildSegmentHeader(bool video, uint32_t sequence, uint32_t decode_time, uint32_t earliest_presentation_time,
                        const std::vector<Mp4Sample>& samples, std::vector<uint8_t>* out);

// AVCDecoderConfigurationRecord of one SPS and one PPS (whole NAL units);
// empty when the SPS is shorter than 4 bytes or a unit exceeds 65535 bytes.
std::vector<uint8_t> BuildAvcConfig(const uint8_t* sps, size_t sps_length, const uint8_t* pps, size_t pps_length);

// HEVCDecoderConfigurationRecord with one VPS, SPS and PPS; empty when a
// unit exceeds 65535 bytes.
std::vector<uint8_t> BuildHevcConfig(const HevcConfigValues& v, const uint8_t* vps, size_t vps_length,
                                     const uint8_t* sps, size_t sps_length, const uint8_t* pps, size_t pps_length);

// One ADTS frame found by WalkAdts.
struct AdtsFrame {
  size_t payload = 0;       // offset of the raw data after the header
  size_t payload_size = 0;
  int object_type = 0;      // profile + 1
  int sampling_index = 0;
  uint32_t sample_rate = 0; // 0 for indexes 13 to 15
  int channels = 0;         // channel configuration
  int samples = 0;          // 1024 per raw data block
};

// The whole ADTS frames of a buffer, in order. A header with a CRC is 9
// bytes; a frame_length shorter than its header resyncs at the next byte; a
// frame reaching past the end ends the walk.
std::vector<AdtsFrame> WalkAdts(const uint8_t* data, size_t length);

// AudioSpecificConfig: object type (5 bits), sampling-frequency index (4),
// channel configuration (4), three zero bits.
uint16_t MakeAudioSpecificConfig(int object_type, int sampling_index, int channels);

}  // namespace dash

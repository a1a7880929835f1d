// The MP4 demultiplexer's parser, apart from the COM filter: the box walk
// over a byte source (plain or scrambled headers), the tracks it keeps with
// their samples, the media facts track set-up needs, and the rewrite of
// length-prefixed NAL units into start-code form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "velk_byte_source.h"

namespace vlqmp4dmx {

constexpr uint32_t Fourcc(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

constexpr int kMaxTracks = 5;
// Pictures larger than this count as this large when buffers are sized.
constexpr uint32_t kMaxPictureSide = 8192;
// Parameter sets kept per kind from a configuration record.
constexpr uint32_t kMaxParamSets = 32;

enum class HeaderMode { kPlain, kScrambled };

using velk::ByteSource;
using velk::MemorySource;

// One sample, times in the track's timescale.
struct Sample {
  int64_t offset = 0;
  uint32_t size = 0;
  uint32_t duration = 0;
  int64_t dts = 0;
  int64_t cts = 0;
  bool sync = false;
};

struct VideoFormatInfo {
  uint32_t frame_duration = 0;  // 100 ns
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  uint32_t aspect_x = 0, aspect_y = 0;
  uint32_t pels_x = 0, pels_y = 0;
};

struct Ac3Info {
  uint16_t channels = 0;
  uint32_t channel_mask = 0;
  uint32_t rate = 0;  // bit/s
  uint32_t bsmod = 0;
};

// Framing of an HEVC track's samples, decided at its first sample.
enum class HevcFraming { kUndecided, kLengths, kStartCodes };

struct DemuxTrack {
  uint32_t entry_type = 0;  // four-character code of the first sample entry
  uint32_t handler_type = 0;
  uint32_t timescale = 0;
  uint64_t duration = 0;  // media timescale
  uint16_t language = 0;
  uint32_t track_id = 0;
  uint32_t audio_object_type = 0;
  uint32_t nal_length_size_minus1 = 3;
  // Visual entry.
  uint16_t entry_width = 0, entry_height = 0;
  // avcC: the sets with their 16-bit lengths, as stored.
  std::vector<uint8_t> avc_sps, avc_pps;
  // hvcC arrays (16-bit lengths kept) and their unit counts.
  std::vector<uint8_t> hevc_vps, hevc_sps, hevc_pps;
  uint32_t hevc_vps_count = 0, hevc_sps_count = 0, hevc_pps_count = 0;
  // Audio entry.
  uint16_t channels = 0, sample_bits = 0;
  uint32_t sample_rate = 0;
  std::vector<uint8_t> decoder_config;  // AudioSpecificConfig for AAC
  Ac3Info ac3;
  // Edit list: time added to every sample (100 ns).
  int64_t edit_shift = 0;
  std::vector<Sample> samples;
  VideoFormatInfo video;
  HevcFraming hevc_framing = HevcFraming::kUndecided;

  bool IsAvc() const;
  bool IsHevc() const;
  bool IsVideo() const { return IsAvc() || IsHevc(); }
  bool IsAudio() const { return entry_type == Fourcc("mp4a") || entry_type == Fourcc("ac-3"); }
  // Sample times in 100 ns, the edit applied.
  int64_t ToTime(int64_t t) const;
  int64_t Start(const Sample& s) const { return ToTime(s.cts) + edit_shift; }
  int64_t Stop(const Sample& s) const { return ToTime(s.cts + s.duration) + edit_shift; }
  int64_t Decode(const Sample& s) const { return ToTime(s.dts) + edit_shift; }
  // In 100 ns: the mdhd duration, or in a fragmented file the samples'
  // span.
  int64_t Duration100(bool fragmented) const;
};

struct Mp4Movie {
  HeaderMode mode = HeaderMode::kPlain;
  bool fragmented = false;
  bool minor_version_2 = false;
  uint32_t movie_timescale = 0;
  std::vector<DemuxTrack> tracks;  // supported tracks, in file order, at most kMaxTracks
};

using LogFn = std::function<void(const std::string&)>;

// Walks the whole file, keeps its supported tracks with every sample and
// their media facts. False when the file does not start with 'ftyp' in
// either header mode or cannot be read; true with no tracks when there is
// nothing to play.
bool BuildBoxTree(ByteSource& source, Mp4Movie* movie, const LogFn& log = nullptr);
// The same with the header mode given rather than read from the first box.
bool BuildBoxTreeMode(ByteSource& source, Mp4Movie* movie, const LogFn& log, const HeaderMode* force);

// Fills each video track's VideoFormatInfo from its parameter sets.
void SetupVideoFormats(Mp4Movie* movie);

// Seconds * 10^7 / timescale in 64 bits, saturated; 0 for a zero timescale.
int64_t ScaleTime(int64_t t, uint32_t timescale);

// Annex-B parameter-set prefix of an AVC track: 00 00 00 01 before each SPS,
// then each PPS.
std::vector<uint8_t> AvcParamSetPrefix(const DemuxTrack& track);

// Decides how an HEVC track's samples are framed from its first sample.
HevcFraming DecideHevcFraming(const uint8_t* data, size_t size, int length_size);

// Rewrites a sample of `size` bytes at `data` (room for `capacity`) from
// NAL units behind `length_size`-byte lengths into start-code form. The
// new size, or -1 when a length runs past the sample or the result does not
// fit. `scratch` serves the 1- to 3-byte lengths.
int64_t RewriteToAnnexB(uint8_t* data, size_t size, size_t capacity, int length_size,
                        std::vector<uint8_t>* scratch);

// The walk in both header modes, set-up and the preparation and rewrite of
// every sample read from `data` itself: the entry point of the fuzz
// harness. Returns the number of samples prepared.
size_t ParseAndPrepareAll(const uint8_t* data, size_t size);

}  // namespace vlqmp4dmx

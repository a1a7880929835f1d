// Edits of MP4 files for the demultiplexer's tests: the box tree read in
// plain or scrambled headers, the scrambled variant written and undone,
// layout changes (64-bit chunk offsets and mdat size, minor version), NAL
// length repacking and filler units in the video samples, cuts, and a
// table of hostile files.
//
// The layout edits rebuild ordinary (unfragmented) files: every sample is
// read through its track's tables, the media data written again in file
// order and the tables pointed at the new places. The NAL edits rebuild
// fragmented files too when their fragments count from their moof
// (default-base-is-moof): runs with per-sample sizes and new data offsets.
//
// Depends on the standard library, nal_writer.h and the scrambled-header
// constants only, so fuzz/corpus/make.sh can compile it with its
// command-line wrapper.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velktest::mp4 {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t Fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}
std::string FourccText(uint32_t type);

enum class Headers { Plain, Scrambled };

// A box where the file holds it.
struct Box {
  uint32_t type = 0;
  uint64_t offset = 0;  // first header byte
  uint64_t size = 0;    // whole box, header included (size 0: to the end of its parent)
  uint32_t header = 8;  // 8, 16 with a 64-bit size, 16 more for a uuid
  bool large = false;   // stored with size 1 and a 64-bit size
  bool to_end = false;  // stored with size 0
  std::vector<Box> children;
  uint64_t Body() const { return offset + header; }
  uint64_t End() const { return offset + size; }
};

// The box tree: containers, the meta box, the entries of stsd and dref
// and the boxes inside sample entries are descended into. A level whose
// boxes do not tile their parent is kept as a leaf; at the top level the
// walk stops at the first box that does not fit (`complete` false).
std::vector<Box> ReadTree(const Bytes& file, Headers mode = Headers::Plain, bool* complete = nullptr);
// Every box of `type` at any depth, in file order.
std::vector<const Box*> FindAll(const std::vector<Box>& tree, uint32_t type);
// Header mode of a file by its first box ('ftyp' read scrambled wins);
// false when neither reads as 'ftyp'.
bool DetectHeaders(const Bytes& file, Headers* mode);

// Big-endian words at a file position.
uint32_t Get32(const Bytes& b, uint64_t at);
void Put32(Bytes& b, uint64_t at, uint32_t v);
uint64_t Get64(const Bytes& b, uint64_t at);

// Every box header rewritten in the other mode (sizes keep their place, so
// nothing else moves); empty when the file's first box is not 'ftyp' in
// the expected mode.
Bytes Scramble(const Bytes& plain);
Bytes Unscramble(const Bytes& scrambled);

// The ftyp minor version set, in place (either header mode).
Bytes SetMinorVersion(const Bytes& file, uint32_t version);
// The first `fraction` (0..1) of the bytes.
Bytes Cut(const Bytes& file, double fraction);

// A sample as the tables place it.
struct Sample {
  uint64_t offset = 0;
  uint32_t size = 0;
  uint32_t chunk = 0;  // chunk index, from 0
};
struct Track {
  uint32_t id = 0;
  uint32_t handler = 0;       // 'vide', 'soun', ...
  uint32_t entry = 0;         // type of the first sample entry
  int length_size = 0;        // NAL length size of avc1/hvc1/hev1 tracks, else 0
  std::vector<Sample> samples;
};
// The tracks of a plain file, with the samples of an ordinary one (a
// fragmented file's tables hold none); empty when a table is missing or
// does not add up.
std::vector<Track> ReadTracks(const Bytes& file);
// The NAL units of one length-prefixed sample; false when the lengths do
// not tile it.
bool SplitNals(const uint8_t* data, size_t size, int length_size, std::vector<std::pair<size_t, size_t>>* units);

// The first SPS NAL unit (as stored) of the first avcC or hvcC record;
// empty when there is none.
Bytes FirstSps(const Bytes& file);

// Chunk offsets as co64 and the media data with a 64-bit size.
Bytes Widen(const Bytes& plain, std::string* why = nullptr);
// Every AVC and HEVC sample's NAL lengths stored in `length_size` (1 or 2)
// bytes, and the configuration record's lengthSizeMinusOne to match; fails
// when a unit is too long for the new size. Ordinary or fragmented.
Bytes RepackNalLengths(const Bytes& plain, int length_size, std::string* why = nullptr);
// A filler NAL unit of `unit_size` bytes (its length prefix not counted)
// put first in the first AVC/HEVC sample or in every one. Ordinary or
// fragmented.
enum class FillerAt { FirstSample, EverySample };
Bytes InsertFillers(const Bytes& plain, uint32_t unit_size, FillerAt where, std::string* why = nullptr);
// The track list grown to `count` by copies of the existing tracks (new
// track IDs, the same samples).
Bytes CopyTracks(const Bytes& plain, int count, std::string* why = nullptr);

// A damaged or hostile file made from a plain one: what it is and its bytes.
struct Case {
  std::string name;
  Bytes bytes;
};
// The cases that apply to the file (AVC or HEVC, ordinary or fragmented):
// table counts of 2^32-1, timescales of 0, six tracks, mdat size 0, huge
// picture sizes in the SPS, truncated, overlapping and overwritten boxes,
// chunk offsets past the end, huge NAL lengths and descriptor sizes, and
// hostile fragment runs.
std::vector<Case> HostileCases(const Bytes& plain);

}  // namespace velktest::mp4

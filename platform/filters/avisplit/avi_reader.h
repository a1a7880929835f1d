// Reads the structure of an AVI file: the header list, the stream headers
// and formats, and each stream's chunk index from the OpenDML indexes
// (super and standard, across RIFF AVIX segments), the AVI 1.0 idx1, or a
// walk of the movi lists when neither holds. Every read is bounded by its
// parent chunk and by the file; the counts are capped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "windows.h"

namespace velkavisplit {

// Positioned reads of the file.
class AviSource {
 public:
  virtual ~AviSource() = default;
  // The file's length in bytes, or -1 when unknown.
  virtual int64_t Length() = 0;
  // Exactly `size` bytes at `offset`; false on any shortfall.
  virtual bool Read(uint64_t offset, uint32_t size, uint8_t* out) = 0;
};

// One chunk of a stream.
struct AviEntry {
  uint64_t offset = 0;  // of the data, from the start of the file
  uint32_t size = 0;    // of the data
  bool key = false;
  uint64_t units = 0;  // stream time at its start, in dwScale/dwRate units
};

struct AviStreamInfo {
  uint32_t type = 0;  // fccType: 'vids', 'auds', ...
  uint32_t handler = 0;
  uint32_t flags = 0;
  uint32_t scale = 0;
  uint32_t rate = 0;
  uint32_t start = 0;
  uint32_t length = 0;
  uint32_t sample_size = 0;
  uint32_t suggested_buffer = 0;
  int16_t frame[4] = {0, 0, 0, 0};
  std::vector<uint8_t> format;  // the strf payload
  std::vector<AviEntry> index;
  uint32_t max_size = 0;  // of the chunks indexed

  bool IsVideo() const;
  bool IsAudio() const;
  // Units a chunk of `size` bytes lasts.
  uint64_t UnitsOf(uint32_t size) const;
  // 100-ns time of a stream position in units (dwStart included).
  int64_t Time(uint64_t units) const;
  // Stream time just past the last chunk.
  int64_t EndTime() const;
};

struct AviMainInfo {
  uint32_t usec_per_frame = 0;
  uint32_t flags = 0;
  uint32_t total_frames = 0;
  uint32_t streams = 0;
  uint32_t width = 0, height = 0;
};

struct AviFile {
  AviMainInfo main;
  std::vector<AviStreamInfo> streams;
  int64_t file_size = 0;
  // Which index the chunks came from: "indx", "idx1" or "scan".
  std::string index_source;
};

// Limits on what a file may make us hold.
constexpr size_t kMaxAviStreams = 100;          // two-digit chunk ids
constexpr uint32_t kMaxAviFormat = 1u << 20;    // a strf payload
constexpr size_t kMaxAviEntries = 1u << 24;     // chunks of one stream
constexpr uint32_t kMaxAviRiffSegments = 4096;  // RIFF segments walked

// Reads `src` into `out`: S_OK, VFW_E_INVALID_FILE_FORMAT (not an AVI, or
// a header without a stream whose format holds) or VFW_E_FILE_TOO_SHORT
// (the header list is cut); `out` is left alone on failure and `why`
// names the fault for the log. Streams whose format does not hold are
// kept with type 0 and no chunks, so the others keep their numbers.
HRESULT ReadAvi(AviSource& src, AviFile* out, std::string* why);

// Chunk id of a stream's chunks: "00db", "01wb"... the two digits and
// the type; -1 when `ckid` is not a stream chunk.
int StreamOfChunk(uint32_t ckid);

}  // namespace velkavisplit

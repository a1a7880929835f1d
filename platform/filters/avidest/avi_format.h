// The AVI 1.0 file layout: RIFF 'AVI ' with the header list, a padding
// chunk, the 'movi' list of stream chunks and the 'idx1' index. Builds the
// bytes; writing them is the multiplexer's job.
#pragma once

#include <string>
#include <vector>

#include "windows.h"

namespace velkavidest {

// AVIMAINHEADER::dwFlags
constexpr DWORD kAvifHasIndex = 0x00000010;
constexpr DWORD kAvifIsInterleaved = 0x00000100;
// idx1 entry flags
constexpr DWORD kAviifKeyFrame = 0x00000010;

// One stream as its 'strl' list describes it.
struct AviStream {
  bool video = true;
  DWORD handler = 0;           // strh fccHandler
  DWORD scale = 1;             // strh dwScale
  DWORD rate = 1;              // strh dwRate
  DWORD sample_size = 0;       // strh dwSampleSize (0: one frame per chunk)
  DWORD length = 0;            // strh dwLength in dwScale units
  DWORD suggested_buffer = 0;  // biggest chunk
  LONG width = 0, height = 0;  // rcFrame of a video stream
  std::vector<BYTE> format;    // the 'strf' payload
};

struct AviMain {
  DWORD usec_per_frame = 0;
  DWORD max_bytes_per_sec = 0;
  DWORD flags = kAvifHasIndex;
  DWORD total_frames = 0;
  DWORD suggested_buffer = 0;
  LONG width = 0, height = 0;
};

struct AviIndexEntry {
  DWORD ckid;
  DWORD flags;
  DWORD offset;  // of the chunk header, from the 'movi' list type
  DWORD size;    // of the chunk data
};

// Bytes from the start of the file to the first chunk of 'movi' (the
// header is padded so this is a multiple of 2048).
DWORD HeaderLength(const std::vector<AviStream>& streams);

// The file's first HeaderLength() bytes. movi_end is the file position
// just past the last 'movi' chunk; file_end the size of the whole file.
std::vector<BYTE> BuildHeader(const AviMain& main, const std::vector<AviStream>& streams, DWORD movi_end,
                              DWORD file_end);

// The 'idx1' chunk.
std::vector<BYTE> BuildIndex(const std::vector<AviIndexEntry>& entries);

// "00dc", "01wb"...: the chunk id of stream n with a two-letter type.
DWORD ChunkId(int stream, const char type[2]);

// The chunk header, the data and a pad byte when the size is odd.
std::vector<BYTE> BuildChunk(DWORD ckid, const BYTE* data, DWORD size);

}  // namespace velkavidest

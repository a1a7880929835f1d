// AVI 2.0 (OpenDML) file writer: the header with its super indexes, one
// chunk per sample, RIFF-AVIX segments before 1 GiB, standard indexes in
// the movi lists and the legacy idx1 of the first segment.
#pragma once

#include <windows.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "amvideo.h"
#include "avi_output.h"
#include "mmreg.h"

namespace vlqavimux {

constexpr int32_t kAviStdIndexEntries = 4028;
constexpr int32_t kAviSuperIndexEntries = 2014;
constexpr int32_t kAviIndexChunkData = 32248;
constexpr int32_t kAviIndexCluster = 16384;
constexpr int64_t kAviSegmentLimit = 0x40000000;
constexpr int32_t kAviMaxIndexedRiffs = 256;

// Kinds of sample and of stream; as bits, the streams a file holds.
enum : uint32_t { kAviNoStream = 0, kAviAudio = 1, kAviVideo = 2, kAviAudioAndVideo = kAviAudio | kAviVideo };

// What the engine knows of the video coding: every frame a key frame,
// H.264, or another compression.
enum : uint32_t { kAviVideoIntra = 0, kAviVideoH264 = 1, kAviVideoCompressed = 4 };
// What it knows of the audio coding, from the format tag.
enum : uint32_t { kAviAudioPcm = 5, kAviAudioMpeg = 6, kAviAudioMp3 = 7, kAviAudioOther = 8 };

// One sample as the pins hand it over and the engine passes it on.
struct AviMuxSample {
  uint32_t flags;  // 0x1000001 key frame
  uint32_t type;   // kAviAudio or kAviVideo
  uint32_t length;
  const uint8_t* data;
  int64_t start;  // 100-ns units
  int64_t previousStart;
};
constexpr uint32_t kAviSampleKey = 0x1000001;

struct AviIndexEntry {
  uint32_t flags;     // 0x10 key frame
  uint32_t position;  // chunk header position, low 32 bits
  uint32_t size;      // payload bytes
};

// Entries in clusters of 16384 that never move once written.
struct AviIndexList {
  AviIndexList() = default;
  AviIndexList(const AviIndexList&) = delete;
  AviIndexList& operator=(const AviIndexList&) = delete;
  AviIndexList(AviIndexList&& o) noexcept { *this = std::move(o); }
  AviIndexList& operator=(AviIndexList&& o) noexcept {
    if (this != &o) {
      Free();
      count = o.count;
      capacity = o.capacity;
      clusters = std::move(o.clusters);
      o.clusters.clear();
      o.count = o.capacity = 0;
    }
    return *this;
  }
  int32_t count = 0;
  int32_t capacity = 0;
  std::vector<AviIndexEntry*> clusters;

  bool Append(const AviIndexEntry& e);
  const AviIndexEntry& At(int32_t i) const { return clusters[size_t(i / kAviIndexCluster)][i % kAviIndexCluster]; }
  void Clear() { count = 0; }
  void Free();
  ~AviIndexList() { Free(); }
};

struct AviStreamState {
  uint64_t dwLengthPos = 0;
  int64_t audioBytes = 0;
  uint64_t dmlhPos = 0;
  int64_t spanStartAudioBytes = 0;
  uint64_t reservedPos = 0;  // 0: no standard index chunk reserved
  uint64_t suggestedBufferPos = 0;
  uint32_t largestChunk = 0;
  uint32_t chunkCount = 0;
  int32_t idx1Cursor = 0;
  uint32_t superEntries = 0;
  uint64_t superStart = 0;
  AviIndexList list;
  AviIndexList legacy;  // every chunk of the first RIFF segment, for idx1
  uint64_t baseOffset = 0;
  uint64_t strhPos = 0;  // start of the strh data
  uint64_t strfPos = 0;  // start of the strf data
  uint32_t strfSize = 0;
};

struct AviStream {
  uint32_t type = kAviNoStream;  // kAviAudio or kAviVideo
  uint32_t handler = 0;  // video FOURCC
  AviStreamState state;
};

struct AviFileState {
  uint64_t riffStart = 0;
  uint64_t moviStart = 0;
  uint64_t odmlStart = 0;
  uint64_t maxBytesPerSecPos = 0;
  uint64_t totalFramesPos = 0;
  uint64_t microSecPerFramePos = 0;
  uint64_t videoScalePos = 0;
  uint64_t videoChunkIdPos = 0;
  uint64_t suggestedBufferPos = 0;
  int32_t riffCount = 0;
};

struct AviWriter {
  AviByteIO* output = nullptr;
  AviFileState* fileState = nullptr;
  uint32_t dataRate = 0;
  uint32_t framePeriod = 0;  // microseconds per frame
  int32_t streamCount = 0;
  uint32_t streamKinds = kAviNoStream;  // bits kAviAudio and kAviVideo
  uint32_t videoKind = kAviVideoIntra;
  uint32_t audioKind = 0;
  BITMAPINFOHEADER video{};
  WAVEFORMATEX* audio = nullptr;
  std::vector<AviStream> streams;
  uint8_t stdIndexReserved = 0;
  // Bytes a RIFF segment stays below; lowered only by tests.
  int64_t segmentLimit = kAviSegmentLimit;
};

int32_t AviWriteHeader(AviWriter* w);
int32_t AviWritePacket(AviWriter* w, const AviMuxSample* sample);
int32_t AviWriteTrailer(AviWriter* w);
int32_t AviUpdateFramePeriod(AviWriter* w, uint32_t microSecPerFrame);
int32_t AviRewriteHeader(AviWriter* w);
int32_t AviSetVideoIndexChunkId(AviWriter* w, uint8_t useDc, int32_t streamIndex);
int64_t AviEstimateIndexSize(AviWriter* w);

// Index layer.
int32_t AviWriteSuperIndex(AviWriter* w, int32_t stream);
int32_t AviReserveStandardIndexes(AviWriter* w);
int32_t AviReserveStandardIndex(AviWriter* w, uint8_t stream);
int32_t AviWriteStandardIndexes(AviWriter* w, uint8_t force);
int32_t AviWriteStandardIndex(AviWriter* w, int32_t stream);
int32_t AviWriteIdx1(AviWriter* w);
int32_t AviWriteCounters(AviWriter* w);

// Zeroes every stream's per-file state (lists freed).
void AviResetStreamStates(AviWriter* w);

}  // namespace vlqavimux

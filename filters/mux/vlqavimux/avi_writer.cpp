/*
 * Writes an AVI file with OpenDML indexes, so that it can grow past a single RIFF. AviWriteHeader
 * lays down the headers and reserves empty index chunks, AviWritePacket appends chunks and opens a
 * further RIFF when segmentLimit is reached, and AviWriteTrailer fills in what became known later.
 * They must run in that order, because the first records the positions that the others patch.
 * Chunks are noted in a list per stream for the standard indexes and, in the first RIFF, also in a
 * legacy list for idx1. Patches share the output position with the packets, so it has to return to
 * the end before the next packet.
 */
#include "avi_writer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vlqavimux {

namespace {

constexpr uint32_t kKeyFlag = 0x10;

// Writes exactly four characters without a terminator: stream 12 with "dc" gives 12dc. Two digits
// hold streams 0 to 99.
void ChunkId(char out[4], int32_t stream, const char* suffix) {
  out[0] = char('0' + stream / 10);
  out[1] = char('0' + stream % 10);
  out[2] = suffix[0];
  out[3] = suffix[1];
}

// The stream's chunk identifier in the index chunks: "##db" or "##wb".
void StreamChunkId(const AviWriter* w, int32_t i, char out[4]) {
  ChunkId(out, i, w->streams[size_t(i)].type == kAviVideo ? "db" : "wb");
}

void PutZeros(AviByteIO* io, int32_t words) {
  for (int32_t i = 0; i < words; ++i) AviByteIOPutLE32(io, 0);
}

void PutAt32(AviByteIO* io, uint64_t pos, uint32_t v) {
  // A position of 0 means the field was not written for this stream, so nothing is patched.
  // Otherwise the output is left just after the field and callers must seek back.
  if (pos == 0) return;
  AviByteIOSeek(io, int64_t(pos));
  AviByteIOPutLE32(io, v);
}

uint16_t BlockAlign(const AviWriter* w) { return w->audio ? w->audio->nBlockAlign : 0; }

uint32_t SuggestedVideo(const AviWriter* w) { return w->video.biSizeImage + 8; }
uint32_t SuggestedAudio(const AviWriter* w) { return w->audio ? w->audio->nAvgBytesPerSec + 8 : 0; }

// The size is 0 for now. The returned position lies just after the size field and is what
// AviByteIOEndChunk needs later to close the list; the four type bytes count as its content.
int64_t StartList(AviByteIO* io, const char* id, const char* type) {
  AviByteIOPutFourCC(io, id);
  AviByteIOPutLE32(io, 0);
  const int64_t start = AviByteIOTell(io);
  AviByteIOPutFourCC(io, type);
  return start;
}

int64_t StartChunk(AviByteIO* io, const char* id) {
  AviByteIOPutFourCC(io, id);
  AviByteIOPutLE32(io, 0);
  return AviByteIOTell(io);
}

// The 56 bytes of avih from dwTotalFrames on (offset 16).
void PutMainHeaderTail(AviWriter* w, uint32_t suggested) {
  // Ten dwords, 40 bytes, complete the header. The frame total is set to 0 here, also when
  // AviRewriteHeader calls this, and stays so until AviWriteCounters patches it.
  AviByteIO* io = w->output;
  AviByteIOPutLE32(io, 0);  // dwTotalFrames
  AviByteIOPutLE32(io, 0);  // dwInitialFrames
  AviByteIOPutLE32(io, uint32_t(w->streamCount));
  if (AviFileState* fs = w->fileState) fs->suggestedBufferPos = uint64_t(AviByteIOTell(io));
  AviByteIOPutLE32(io, suggested);
  AviByteIOPutLE32(io, w->video.biSize ? uint32_t(w->video.biWidth) : 0);
  AviByteIOPutLE32(io, w->video.biSize ? uint32_t(w->video.biHeight) : 0);
  PutZeros(io, 4);
}

// Changes the caller's format in place: 16 bits and 2 channels give a block of 4. An alignment
// already set is kept.
void FixBlockAlign(AviWriter* w) {
  WAVEFORMATEX* a = w->audio;
  if (a && a->nBlockAlign == 0 && a->wBitsPerSample * a->nChannels != 0)
    a->nBlockAlign = uint16_t((a->wBitsPerSample * a->nChannels) / 8);
}

// strh data of stream i (56 bytes), recording its patch positions.
void PutStreamHeader(AviWriter* w, int32_t i) {
  AviByteIO* io = w->output;
  AviStream& s = w->streams[size_t(i)];
  AviFileState* fs = w->fileState;
  // AviRewriteHeader seeks here again; both branches write 56 bytes, so the rewrite fits over the
  // old header.
  s.state.strhPos = uint64_t(AviByteIOTell(io));
  if (s.type == kAviVideo) {
    AviByteIOPutFourCC(io, "vids");
    AviByteIOPutLE32(io, s.handler);
    AviByteIOPutLE32(io, 0);
    AviByteIOPutLE16(io, 0);
    AviByteIOPutLE16(io, 0);
    AviByteIOPutLE32(io, 0);
    fs->videoScalePos = uint64_t(AviByteIOTell(io));
    // Scale over rate gives the frame period in seconds: 40000 over 1000000 is 25 frames per
    // second.
    AviByteIOPutLE32(io, w->framePeriod);
    AviByteIOPutLE32(io, 1000000);
    AviByteIOPutLE32(io, 0);
    s.state.dwLengthPos = uint64_t(AviByteIOTell(io));
    AviByteIOPutLE32(io, 0);
    s.state.suggestedBufferPos = uint64_t(AviByteIOTell(io));
    AviByteIOPutLE32(io, SuggestedVideo(w));
    AviByteIOPutLE32(io, 0);
    AviByteIOPutLE32(io, 0);
    AviByteIOPutLE16(io, 0);
    AviByteIOPutLE16(io, 0);
    AviByteIOPutLE16(io, uint16_t(w->video.biWidth));
    AviByteIOPutLE16(io, uint16_t(w->video.biHeight));
  } else {
    FixBlockAlign(w);
    const WAVEFORMATEX* a = w->audio;
    const uint32_t align = a ? a->nBlockAlign : 0;
    uint32_t rate = a ? a->nAvgBytesPerSec : 0;
    // 16 bits, 2 channels and 44100 Hz give 1411200 bits, shifted to 176400 bytes per second.
    if (a && rate == 0) rate = (uint32_t(a->wBitsPerSample) * a->nChannels * a->nSamplesPerSec) >> 3;
    AviByteIOPutFourCC(io, "auds");
    AviByteIOPutLE32(io, 0);
    AviByteIOPutLE32(io, 0);
    AviByteIOPutLE16(io, 0);
    AviByteIOPutLE16(io, 0);
    AviByteIOPutLE32(io, 0);
    // With the block as scale and bytes per second as rate, the stream's unit is one block, which
    // is why AviWriteCounters divides the bytes by the block size.
    AviByteIOPutLE32(io, align);
    AviByteIOPutLE32(io, rate);
    AviByteIOPutLE32(io, 0);
    s.state.dwLengthPos = uint64_t(AviByteIOTell(io));
    AviByteIOPutLE32(io, 0);
    s.state.suggestedBufferPos = uint64_t(AviByteIOTell(io));
    AviByteIOPutLE32(io, SuggestedAudio(w));
    AviByteIOPutLE32(io, 0);
    AviByteIOPutLE32(io, align);
    PutZeros(io, 2);
  }
}

uint32_t StreamFormatSize(const AviWriter* w, const AviStream& s) {
  if (s.type == kAviVideo) return 40;
  return w->audio ? 18u + w->audio->cbSize : 18u;
}

void PutStreamFormat(AviWriter* w, AviStream& s) {
  AviByteIO* io = w->output;
  s.state.strfPos = uint64_t(AviByteIOTell(io));
  s.state.strfSize = StreamFormatSize(w, s);
  if (s.type == kAviVideo) {
    const BITMAPINFOHEADER& b = w->video;
    AviByteIOPutLE32(io, b.biSize);
    AviByteIOPutLE32(io, uint32_t(b.biWidth));
    AviByteIOPutLE32(io, uint32_t(b.biHeight));
    AviByteIOPutLE16(io, b.biPlanes);
    AviByteIOPutLE16(io, b.biBitCount);
    AviByteIOPutLE32(io, b.biCompression);
    AviByteIOPutLE32(io, b.biSizeImage);
    AviByteIOPutLE32(io, uint32_t(b.biXPelsPerMeter));
    AviByteIOPutLE32(io, uint32_t(b.biYPelsPerMeter));
    AviByteIOPutLE32(io, b.biClrUsed);
    AviByteIOPutLE32(io, b.biClrImportant);
  } else {
    WAVEFORMATEX zero{};
    const WAVEFORMATEX* a = w->audio ? w->audio : &zero;
    AviByteIOPutLE16(io, a->wFormatTag);
    AviByteIOPutLE16(io, a->nChannels);
    AviByteIOPutLE32(io, a->nSamplesPerSec);
    AviByteIOPutLE32(io, a->nAvgBytesPerSec);
    AviByteIOPutLE16(io, a->nBlockAlign);
    AviByteIOPutLE16(io, a->wBitsPerSample);
    AviByteIOPutLE16(io, a->cbSize);
    if (w->audio && a->cbSize) AviByteIOWrite(io, reinterpret_cast<const uint8_t*>(a) + 18, a->cbSize);
  }
}

// Rewrites super index entry n - 1 of stream i.
void PutSuperEntry(AviWriter* w, int32_t i, uint64_t offset, uint32_t size, uint32_t duration) {
  AviByteIO* io = w->output;
  AviStreamState& st = w->streams[size_t(i)].state;
  const uint32_t n = st.superEntries;
  if (n == 0) return;
  // Entries follow a 24-byte header, 16 bytes each: the third starts at superStart + 56. The
  // output is left after the entry, so callers seek back.
  AviByteIOSeek(io, int64_t(st.superStart) + 4);
  AviByteIOPutLE32(io, n);
  AviByteIOSeek(io, int64_t(st.superStart) + 24 + 16 * int64_t(n - 1));
  AviByteIOPutLE32(io, uint32_t(offset));
  AviByteIOPutLE32(io, uint32_t(offset >> 32));
  AviByteIOPutLE32(io, size);
  AviByteIOPutLE32(io, duration);
}

// Reserves one standard index chunk for stream i at the current position;
// false when its super index is full.
bool ReserveOne(AviWriter* w, int32_t i) {
  AviByteIO* io = w->output;
  AviStreamState& st = w->streams[size_t(i)].state;
  // Without room in the super index, reservedPos 0 tells AviWriteStandardIndex to write nothing
  // for this stream.
  if (st.superEntries >= uint32_t(kAviSuperIndexEntries)) {
    st.reservedPos = 0;
    return false;
  }
  // Counted first, because PutSuperEntry writes the count and entry n - 1. The duration stays 0
  // until AviWriteStandardIndex rewrites the same entry.
  st.superEntries++;
  const int64_t q = AviByteIOTell(io);
  char id[4] = {'i', 'x', '0', char('0' + i % 10)};
  AviByteIOPutFourCC(io, id);
  AviByteIOPutLE32(io, uint32_t(kAviIndexChunkData));
  PutZeros(io, kAviIndexChunkData / 4);
  st.reservedPos = uint64_t(q);
  AviByteIOFlush(io);
  const int64_t r = AviByteIOTell(io);
  PutSuperEntry(w, i, uint64_t(q), uint32_t(r - q), 0);
  AviByteIOSeek(io, r);
  return true;
}

// The merge order of idx1: the next entry by position over all streams.
template <typename F>
void MergeLegacy(AviWriter* w, F&& visit) {
  // Each list is in file order, as entries are appended while packets are written, so taking the
  // lowest head gives the order of the whole movi: video at 100 and 900 and audio at 500 come out
  // as 100, 500, 900.
  for (AviStream& s : w->streams) s.state.idx1Cursor = 0;
  for (;;) {
    int32_t best = -1;
    uint32_t bestPos = 0;
    for (size_t i = 0; i < w->streams.size(); ++i) {
      const AviStreamState& st = w->streams[i].state;
      if (st.idx1Cursor >= st.legacy.count) continue;
      const uint32_t pos = st.legacy.At(st.idx1Cursor).position;
      if (best < 0 || pos < bestPos) {
        best = int32_t(i);
        bestPos = pos;
      }
    }
    if (best < 0) break;
    AviStreamState& st = w->streams[size_t(best)].state;
    visit(best, st.legacy.At(st.idx1Cursor));
    st.idx1Cursor++;
  }
}

uint32_t LargestVideoChunks(const AviWriter* w) {
  uint32_t n = 0;
  for (const AviStream& s : w->streams)
    if (s.type == kAviVideo) n = std::max(n, s.state.chunkCount);
  return n;
}

uint32_t TotalFrames(const AviWriter* w) {
  const uint32_t n = LargestVideoChunks(w);
  if (n) return n;
  return w->audio ? w->audio->nAvgBytesPerSec : 0;
}

int64_t AviStartRiff(AviWriter* w, AviByteIO* io, const char* form, const char* list) {
  AviFileState* fs = w->fileState;
  fs->riffCount++;
  // Four RIFFs share one set of standard indexes, so the lists start afresh at RIFF 5, 9 and so
  // on. AviWritePacket must have filled the reserved chunks before this clears the lists.
  if (fs->riffCount % 4 == 1) {
    for (AviStream& s : w->streams) {
      s.state.list.Clear();
      s.state.spanStartAudioBytes = s.state.audioBytes;
    }
  }
  fs->riffStart = uint64_t(StartList(io, "RIFF", form));
  fs->moviStart = uint64_t(StartList(io, "LIST", list));
  AviByteIOFlush(io);
  return int64_t(fs->moviStart);
}

}  // namespace

// Grows by whole clusters, so entries stored earlier do not move. When count reaches capacity,
// need is the number of clusters that takes in the new entry; a cluster already allocated is used
// again. A failed allocation returns false with count unchanged, and a later call can retry.
bool AviIndexList::Append(const AviIndexEntry& e) {
  if (count >= capacity) {
    const size_t need = size_t(count / kAviIndexCluster) + 1;
    try {
      if (clusters.size() < need) clusters.resize(need, nullptr);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!clusters[need - 1]) {
      clusters[need - 1] = new (std::nothrow) AviIndexEntry[kAviIndexCluster];
      if (!clusters[need - 1]) return false;
    }
    capacity = int32_t(need) * kAviIndexCluster;
  }
  clusters[size_t(count / kAviIndexCluster)][count % kAviIndexCluster] = e;
  count++;
  return true;
}

void AviIndexList::Free() {
  for (AviIndexEntry* c : clusters) delete[] c;
  clusters.clear();
  count = 0;
  capacity = 0;
}

void AviResetStreamStates(AviWriter* w) {
  for (AviStream& s : w->streams) {
    // Freed before the state is overwritten, which would lose the pointers to the clusters.
    s.state.list.Free();
    s.state.legacy.Free();
    s.state = AviStreamState{};
  }
}

int32_t AviWriteSuperIndex(AviWriter* w, int32_t i) {
  if (!w || !w->output || i < 0 || size_t(i) >= w->streams.size()) return -1;
  AviByteIO* io = w->output;
  AviStreamState& st = w->streams[size_t(i)].state;
  st.list.Free();
  const int64_t start = StartChunk(io, "indx");
  st.superStart = uint64_t(start);
  AviByteIOPutLE16(io, 4);
  AviByteIOPutByte(io, 0);
  AviByteIOPutByte(io, 0);
  AviByteIOPutLE32(io, 0);
  if (w->streams[size_t(i)].type == kAviVideo && w->fileState)
    w->fileState->videoChunkIdPos = uint64_t(AviByteIOTell(io));
  char id[4];
  StreamChunkId(w, i, id);
  AviByteIOPutFourCC(io, id);
  PutZeros(io, 2);
  // These 32228 bytes hold the last 4 of the 24 header bytes and room for 2014 entries of 16
  // bytes, so kAviSuperIndexEntries must not be larger.
  PutZeros(io, 8057);
  AviByteIOEndChunk(io, start);
  return 0;
}

int32_t AviReserveStandardIndexes(AviWriter* w) {
  if (!w || !w->output || !w->fileState) return -1;
  if (w->stdIndexReserved) return -1;
  if (w->fileState->riffCount > kAviMaxIndexedRiffs) return -22;
  for (int32_t i = 0; i < w->streamCount; ++i) ReserveOne(w, i);
  // Taken after all the reserved chunks, so the base lies at or before the chunks to be listed and
  // their offsets do not go negative.
  const uint64_t base = uint64_t(AviByteIOTell(w->output));
  for (AviStream& s : w->streams) s.state.baseOffset = base;
  w->stdIndexReserved = 1;
  return 0;
}

// Replaces the index of a single stream whose list is full. The others keep their base, since
// their lists may still hold chunks from before this point.
int32_t AviReserveStandardIndex(AviWriter* w, uint8_t i) {
  if (!w || !w->output || !w->fileState || i >= w->streams.size()) return -1;
  if (w->stdIndexReserved) return -1;
  if (w->fileState->riffCount > kAviMaxIndexedRiffs) return -22;
  ReserveOne(w, i);
  w->streams[i].state.baseOffset = uint64_t(AviByteIOTell(w->output));
  w->stdIndexReserved = 1;
  return 0;
}

// Fills the chunk reserved earlier and then goes back to where the output stood. It must run
// before the next ReserveOne for the stream, since PutSuperEntry rewrites the newest super index
// entry.
int32_t AviWriteStandardIndex(AviWriter* w, int32_t i) {
  if (!w || !w->output || !w->fileState || i < 0 || size_t(i) >= w->streams.size()) return -1;
  if (w->fileState->riffCount > kAviMaxIndexedRiffs) return -22;
  AviByteIO* io = w->output;
  AviStream& s = w->streams[size_t(i)];
  AviStreamState& st = s.state;
  if (st.reservedPos == 0) return 0;  // no chunk to fill (super index full)
  const int64_t saved = AviByteIOTell(io);
  const int32_t n = std::min(st.list.count, kAviStdIndexEntries);
  AviByteIOSeek(io, int64_t(st.reservedPos) + 8);
  AviByteIOPutLE16(io, 2);
  AviByteIOPutByte(io, 0);
  AviByteIOPutByte(io, 1);
  AviByteIOPutLE32(io, uint32_t(n));
  char id[4];
  StreamChunkId(w, i, id);
  AviByteIOPutFourCC(io, id);
  AviByteIOPutLE32(io, uint32_t(st.baseOffset));
  AviByteIOPutLE32(io, uint32_t(st.baseOffset >> 32));
  AviByteIOPutLE32(io, 0);
  const uint32_t base = uint32_t(st.baseOffset);
  for (int32_t k = 0; k < n; ++k) {
    const AviIndexEntry& e = st.list.At(k);
    // Points at the data, 8 bytes past the chunk header. Positions are cut to 32 bits and the
    // subtraction wraps: base 0xFFFFFF00 and a chunk at 0x100000100, kept as 0x100, give 0x208.
    AviByteIOPutLE32(io, e.position - base + 8);
    // The top bit marks a frame that is not key: 1000 bytes become 0x800003E8.
    AviByteIOPutLE32(io, (e.size & 0x7FFFFFFF) | ((e.flags & kKeyFlag) ? 0 : 0x80000000u));
  }
  AviByteIOFlush(io);
  uint32_t duration = uint32_t(n);
  if (s.type == kAviAudio) {
    // Audio duration is counted in blocks since the index began, video in chunks.
    const uint16_t align = BlockAlign(w);
    duration = align ? uint32_t((st.audioBytes - st.spanStartAudioBytes) / align) : 0;
  }
  PutSuperEntry(w, i, st.reservedPos, uint32_t(kAviIndexChunkData + 8), duration);
  AviByteIOSeek(io, saved);
  return 0;
}

int32_t AviWriteStandardIndexes(AviWriter* w, uint8_t force) {
  if (!w || !w->fileState) return -1;
  if (w->fileState->riffCount > kAviMaxIndexedRiffs) return -22;
  // Unforced, the indexes are written at the end of each fourth RIFF; the trailer forces a partly
  // filled set out.
  if (!force && w->fileState->riffCount % 4 != 0) return 0;
  for (int32_t i = 0; i < w->streamCount; ++i) AviWriteStandardIndex(w, i);
  return 0;
}

int32_t AviWriteCounters(AviWriter* w) {
  if (!w || !w->output || !w->fileState) return -1;
  AviByteIO* io = w->output;
  const int64_t saved = AviByteIOTell(io);
  for (AviStream& s : w->streams) {
    if (s.type == kAviVideo) {
      PutAt32(io, s.state.dwLengthPos, s.state.chunkCount);
      PutAt32(io, s.state.dmlhPos, s.state.chunkCount);
    } else {
      const uint16_t align = BlockAlign(w);
      PutAt32(io, s.state.dwLengthPos, align ? uint32_t(s.state.audioBytes / align) : 0);
    }
  }
  PutAt32(io, w->fileState->totalFramesPos, TotalFrames(w));
  AviByteIOSeek(io, saved);
  return 0;
}

int32_t AviWriteIdx1(AviWriter* w) {
  if (!w || !w->output || !w->fileState) return -1;
  AviByteIO* io = w->output;
  const int64_t start = StartChunk(io, "idx1");
  MergeLegacy(w, [&](int32_t i, const AviIndexEntry& e) {
    char id[4];
    if (w->streams[size_t(i)].type == kAviVideo)
      ChunkId(id, i, (e.flags & kKeyFlag) ? "db" : "dc");
    else
      ChunkId(id, i, "wb");
    AviByteIOPutFourCC(io, id);
    AviByteIOPutLE32(io, e.flags);
    AviByteIOPutLE32(io, e.position);
    AviByteIOPutLE32(io, e.size);
  });
  AviByteIOFlush(io);
  AviByteIOEndChunk(io, start);
  for (AviStream& s : w->streams) s.state.legacy.Free();
  AviWriteCounters(w);
  return 0;
}

// 8 bytes of chunk header, 16 per entry and a pad byte at an odd position: 3 entries at an even
// one give 56.
int64_t AviEstimateIndexSize(AviWriter* w) {
  if (!w || !w->output) return 0;
  int64_t entries = 0;
  const bool first = !w->fileState || w->fileState->riffCount <= 1;
  for (AviStream& s : w->streams) {
    s.state.idx1Cursor = 0;
    entries += first ? s.state.legacy.count : s.state.list.count;
  }
  return 8 + 16 * entries + (AviByteIOTell(w->output) & 1);
}

int32_t AviWriteHeader(AviWriter* w) {
  if (!w || !w->output || !w->fileState) return -1;
  // The cast turns a negative count into a huge one, so it is refused too.
  if (uint32_t(w->streamCount) > 100 || size_t(w->streamCount) != w->streams.size()) return -1;
  AviByteIO* io = w->output;
  AviFileState* fs = w->fileState;
  bool hasVideo = false;
  for (const AviStream& s : w->streams) hasVideo |= s.type == kAviVideo;
  fs->riffCount = 1;
  fs->riffStart = uint64_t(StartList(io, "RIFF", "AVI "));
  const int64_t hdrl = StartList(io, "LIST", "hdrl");

  AviByteIOPutFourCC(io, "avih");
  AviByteIOPutLE32(io, 56);
  if (hasVideo) fs->microSecPerFramePos = uint64_t(AviByteIOTell(io));
  AviByteIOPutLE32(io, hasVideo ? w->framePeriod : 20);
  fs->maxBytesPerSecPos = uint64_t(AviByteIOTell(io));
  AviByteIOPutLE32(io, 0);
  AviByteIOPutLE32(io, 0);
  AviByteIOPutLE32(io, 0x910);
  fs->totalFramesPos = uint64_t(AviByteIOTell(io));
  PutMainHeaderTail(w, std::max(SuggestedVideo(w), w->audio ? SuggestedAudio(w) : 0u));

  for (int32_t i = 0; i < w->streamCount; ++i) {
    AviStream& s = w->streams[size_t(i)];
    const int64_t strl = StartList(io, "LIST", "strl");
    const int64_t strh = StartChunk(io, "strh");
    PutStreamHeader(w, i);
    AviByteIOEndChunk(io, strh);
    const int64_t strf = StartChunk(io, "strf");
    PutStreamFormat(w, s);
    AviByteIOEndChunk(io, strf);
    AviWriteSuperIndex(w, i);
    AviByteIOEndChunk(io, strl);
  }

  fs->odmlStart = uint64_t(StartList(io, "LIST", "odml"));
  AviByteIOPutFourCC(io, "dmlh");
  AviByteIOPutLE32(io, 248);
  if (!w->streams.empty()) w->streams[0].state.dmlhPos = uint64_t(AviByteIOTell(io));
  PutZeros(io, 62);
  AviByteIOEndChunk(io, int64_t(fs->odmlStart));
  AviByteIOEndChunk(io, hdrl);
  fs->moviStart = uint64_t(StartList(io, "LIST", "movi"));
  // Cleared so that the call below does not refuse. The reserved chunks lie at the head of movi,
  // ahead of the first packet, and movi stays open.
  w->stdIndexReserved = 0;
  AviReserveStandardIndexes(w);
  return 0;
}

int32_t AviWritePacket(AviWriter* w, const AviMuxSample* sample) {
  if (!w || !w->output || !w->fileState || !sample || w->streams.empty()) return -1;
  if (sample->type != kAviAudio && sample->type != kAviVideo) return -1;
  // Video is expected as the first stream and audio as the last; the type test refuses a sample
  // when the streams are laid out otherwise.
  const int32_t si = sample->type == kAviVideo ? 0 : w->streamCount - 1;
  if (si < 0 || w->streams[size_t(si)].type != sample->type) return -1;
  if (sample->length && !sample->data) return -1;
  AviByteIO* io = w->output;
  AviFileState* fs = w->fileState;
  AviStream& s = w->streams[size_t(si)];
  s.state.chunkCount++;
  const bool key = sample->type == kAviAudio || (sample->flags & kAviSampleKey) != 0;
  const uint32_t flag = key ? kKeyFlag : 0;

  int64_t e = 0;
  for (const AviStream& t : w->streams) e += 8 * int64_t(t.state.list.count) + 24;
  for (int32_t i = 0; i < w->streamCount; ++i) {
    AviStreamState& st = w->streams[size_t(i)].state;
    // A full list is written out and emptied at once, and a new index chunk is reserved at the
    // current position. Clearing the flag lets AviReserveStandardIndex run.
    if (st.list.count < kAviStdIndexEntries) continue;
    AviWriteStandardIndex(w, i);
    st.list.Clear();
    st.spanStartAudioBytes = st.audioBytes;
    w->stdIndexReserved = 0;
    AviReserveStandardIndex(w, uint8_t(i));
  }
  const int64_t p = AviByteIOTell(io);
  // A new RIFF begins when this packet and the index bytes estimated in e would bring the current
  // one to segmentLimit or beyond.
  if (e + int64_t(sample->length) + (p - int64_t(fs->riffStart)) >= w->segmentLimit) {
    // The order counts: indexes are filled while their lists still stand, movi closes before idx1
    // follows it, and the RIFF closes last. AviStartRiff may then clear the lists for a new group.
    if (fs->riffCount % 4 == 0) AviWriteStandardIndexes(w, 0);
    AviByteIOFlush(io);
    AviByteIOEndChunk(io, int64_t(fs->moviStart));
    if (fs->riffCount == 1) AviWriteIdx1(w);
    AviByteIOEndChunk(io, int64_t(fs->riffStart));
    AviByteIOFlush(io);
    AviStartRiff(w, io, "AVIX", "movi");
    if (fs->riffCount % 4 == 1) {
      w->stdIndexReserved = 0;
      AviReserveStandardIndexes(w);
    }
  }
  // Added after the index work above, so that the duration written there does not include this
  // sample.
  if (sample->type == kAviAudio) s.state.audioBytes += sample->length;
  char id[4];
  ChunkId(id, si, sample->type == kAviVideo ? (key ? "db" : "dc") : "wb");
  // Read here because index chunks or a new RIFF may have moved the output.
  const int64_t pos = AviByteIOTell(io);
  const AviIndexEntry entry{flag, uint32_t(pos), sample->length};
  if (fs->riffCount <= kAviMaxIndexedRiffs && !s.state.list.Append(entry)) return -12;
  if (fs->riffCount == 1 && !s.state.legacy.Append(entry)) return -12;
  AviByteIOPutFourCC(io, id);
  AviByteIOPutLE32(io, sample->length);
  AviByteIOWritePayload(io, sample->data, int32_t(sample->length));
  for (AviStream& t : w->streams)
    if (t.type == sample->type) t.state.largestChunk = std::max(t.state.largestChunk, sample->length);
  // RIFF chunks start at even offsets: 1001 bytes take 8 + 1001 + 1 = 1010, while the size field
  // keeps 1001.
  if (sample->length & 1) AviByteIOPutByte(io, 0);
  return 0;
}

int32_t AviWriteTrailer(AviWriter* w) {
  if (!w || !w->output || !w->fileState) return -1;
  AviByteIO* io = w->output;
  AviFileState* fs = w->fileState;
  AviByteIOFlush(io);
  AviWriteStandardIndexes(w, 1);
  // With a single RIFF, idx1 is still to be written. With more, AviWritePacket wrote it as the
  // first RIFF closed, and the totals are patched instead.
  if (fs->riffCount == 1) {
    AviByteIOEndChunk(io, int64_t(fs->moviStart));
    AviWriteIdx1(w);
    const int64_t saved = AviByteIOTell(io);
    uint32_t largest = 0;
    for (AviStream& s : w->streams) {
      PutAt32(io, s.state.suggestedBufferPos, s.state.largestChunk + 8);
      largest = std::max(largest, s.state.largestChunk);
    }
    PutAt32(io, fs->suggestedBufferPos, largest + 8);
    const AviStream* ref = nullptr;
    for (const AviStream& s : w->streams)
      if (s.type == kAviVideo && !ref) ref = &s;
    if (!ref && !w->streams.empty()) ref = &w->streams[0];
    uint32_t maxBytes = 0;
    if ((w->streamKinds & kAviVideo) && ref) {
      // Whole numbers: a period of 33366 gives 29, 300 chunks then make 10 seconds, and an output
      // of 5000000 bytes so far gets 500000.
      const uint32_t fps = w->framePeriod ? 1000000u / w->framePeriod : 0;
      const int64_t seconds = fps ? int64_t(double(ref->state.chunkCount) / fps) : 0;
      if (uint32_t(seconds)) maxBytes = uint32_t(saved / int64_t(uint32_t(seconds)));
    } else if (w->streamKinds == kAviAudio && ref && w->audio && w->audio->nAvgBytesPerSec) {
      const double seconds = double(ref->state.audioBytes) / w->audio->nAvgBytesPerSec;
      if (seconds > 0) maxBytes = uint32_t(double(ref->state.audioBytes) / seconds);
    }
    PutAt32(io, fs->maxBytesPerSecPos, maxBytes);
    AviByteIOSeek(io, saved);
    AviByteIOEndChunk(io, int64_t(fs->riffStart));
  } else {
    AviByteIOEndChunk(io, int64_t(fs->moviStart));
    AviByteIOEndChunk(io, int64_t(fs->riffStart));
    const int64_t saved = AviByteIOTell(io);
    const uint32_t frames = TotalFrames(w);
    if (!w->streams.empty()) PutAt32(io, w->streams[0].state.dmlhPos, LargestVideoChunks(w));
    PutAt32(io, fs->totalFramesPos, frames);
    AviByteIOSeek(io, saved);
    AviWriteCounters(w);
  }
  for (AviStream& s : w->streams) {
    s.state.list.Free();
    s.state.legacy.Free();
  }
  return 0;
}

// Patches the period in avih and in the video strh. w->framePeriod is not changed here, and a
// later AviRewriteHeader writes strh from that value again.
int32_t AviUpdateFramePeriod(AviWriter* w, uint32_t period) {
  if (!w || !w->output || !w->fileState) return -1;
  AviByteIO* io = w->output;
  AviByteIOFlush(io);
  const int64_t saved = AviByteIOTell(io);
  PutAt32(io, w->fileState->videoScalePos, period);
  PutAt32(io, w->fileState->microSecPerFramePos, period);
  AviByteIOSeek(io, saved);
  return 0;
}

int32_t AviRewriteHeader(AviWriter* w) {
  if (!w || !w->output || !w->fileState) return -1;
  AviByteIO* io = w->output;
  AviByteIOFlush(io);
  const int64_t saved = AviByteIOTell(io);
  uint32_t largest = 0;
  for (const AviStream& s : w->streams) largest = std::max(largest, s.state.largestChunk);
  // Starts at the frame total, so the avih fields before it keep their values. The total and the
  // stream lengths become 0 until AviWriteCounters patches them.
  AviByteIOSeek(io, int64_t(w->fileState->totalFramesPos));
  PutMainHeaderTail(w, largest);
  // The stream headers and formats in place; the indx chunks keep what
  // they list, and a format whose size changed is left as it was.
  for (int32_t i = 0; i < w->streamCount; ++i) {
    AviStream& s = w->streams[size_t(i)];
    if (!s.state.strhPos) continue;
    AviByteIOSeek(io, int64_t(s.state.strhPos));
    PutStreamHeader(w, i);
    if (StreamFormatSize(w, s) == s.state.strfSize) {
      AviByteIOSeek(io, int64_t(s.state.strfPos));
      PutStreamFormat(w, s);
    }
  }
  AviByteIOFlush(io);
  AviByteIOSeek(io, saved);
  return 0;
}

// Changes the identifier in the super index header alone. Returns -1 when no super index has been
// written for a video stream.
int32_t AviSetVideoIndexChunkId(AviWriter* w, uint8_t useDc, int32_t stream) {
  if (!w || !w->output || !w->fileState || !w->fileState->videoChunkIdPos) return -1;
  char id[4];
  ChunkId(id, stream, useDc ? "dc" : "db");
  AviByteIOSeek(w->output, int64_t(w->fileState->videoChunkIdPos));
  AviByteIOPutFourCC(w->output, id);
  return 0;
}

}  // namespace vlqavimux

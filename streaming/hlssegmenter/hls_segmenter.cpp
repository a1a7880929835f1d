// The segmenter's exports: the handle record, the cut at IDR or IRAP
// pictures (audio PES starts without video), the playlist and cache rings
// and the playlist file.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "VelkHlsSegmenter.h"
#include "mpeg_stream_types.h"
#include "ts_analyzer.h"
#include "velk_crtio.h"

using namespace VelkHlsSegmenter;

namespace VelkHlsSegmenter {
namespace {

constexpr int64_t kTimeMask = (int64_t(1) << 33) - 1;
// A forward distance of half the 33-bit range or more is a step back.
constexpr int64_t kTimeHalf = int64_t(1) << 32;

struct RingEntry {
  int32_t number = 0;
  int32_t duration = 0;  // milliseconds
  uint64_t in_use = 0;   // cache: when it entered (0 = free); playlist: 0
};

}  // namespace
}  // namespace VelkHlsSegmenter

struct HlsSegmenterState {
  int32_t playlist_count = 0;
  int32_t cached_count = 0;
  int32_t target_duration = 0;
  bool has_prefix = false;
  std::string prefix;
  bool has_folder = false;
  std::string folder;
  std::unique_ptr<CTsAnalyzer> analyzer;
  std::shared_ptr<TsProgram> program;  // selected: its streams are cut
  const uint8_t* block = nullptr;
  int32_t written = 0;  // of the block: written to the file or skipped
  FILE* file = nullptr;
  int64_t segment_start = 0;
  int32_t video_pid = 0;
  int32_t audio_pid = 0;
  int32_t first_listed = 0;
  int32_t next_number = 0;
  std::vector<RingEntry> playlist_ring;
  std::vector<RingEntry> cache_ring;
  int32_t longest_duration = 0;
  int32_t cache_removals = 0;
  int32_t cache_insertions = 0;
  // Set at the first finished segment: the counts are fixed from then on.
  bool rings_made = false;
  // Latest time stamp of the cut stream in the open segment, as a forward
  // distance from its start.
  int64_t segment_reach = 0;
  // While the class of a video PES is read from its later packets, the
  // bytes from its first packet on wait here.
  bool holding = false;
  std::vector<uint8_t> hold;
};

namespace VelkHlsSegmenter {
namespace {

std::string SegmentName(const HlsSegmenterState& s, int32_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "vlq%d.ts", number);
  return s.folder + name;
}
std::string PlaylistName(const HlsSegmenterState& s) { return s.folder + "index.m3u8"; }
std::string PlaylistTempName(const HlsSegmenterState& s) { return s.folder + "index.m3u8.tmp"; }

void RemoveFile(const std::string& name) { _unlink(name.c_str()); }

void DropSegmentFile(HlsSegmenterState& s) {
  if (!s.file) return;
  std::fclose(s.file);
  s.file = nullptr;
  RemoveFile(SegmentName(s, s.next_number));
}

// A segment that cannot be written whole is dropped: the next cut point
// tries the same number again.
void WriteOut(HlsSegmenterState& s, const uint8_t* p, size_t n) {
  if (!s.file || !n) return;
  if (std::fwrite(p, 1, n, s.file) != n) DropSegmentFile(s);
}

// The block's bytes from the written offset up to `upto` go to the open
// file, or to the hold while one is open.
void Emit(HlsSegmenterState& s, int32_t upto) {
  if (upto <= s.written) return;
  const uint8_t* p = s.block + s.written;
  const size_t n = size_t(upto - s.written);
  s.written = upto;
  if (s.holding)
    s.hold.insert(s.hold.end(), p, p + n);
  else
    WriteOut(s, p, n);
}

void Skip(HlsSegmenterState& s, int32_t offset) {
  Emit(s, offset);
  if (offset + kTsPacketSize > s.written) s.written = offset + kTsPacketSize;
}

int WritePlaylist(HlsSegmenterState& s) {
  std::string text = "#EXTM3U\r\n";
  char line[64];
  // Every listed EXTINF rounded to the nearest second fits the target.
  std::snprintf(line, sizeof line, "#EXT-X-TARGETDURATION:%d\r\n#EXT-X-MEDIA-SEQUENCE:%d\r\n",
                (s.longest_duration + 500) / 1000, s.first_listed);
  text += line;
  const int32_t count = s.playlist_count;
  for (int32_t n = s.first_listed; n < s.next_number; ++n) {
    const RingEntry& e = s.playlist_ring[size_t(n % count)];
    std::snprintf(line, sizeof line, "#EXTINF:%d,\r\n", e.duration / 1000);
    text += line;
    if (s.has_prefix) text += s.prefix;
    std::snprintf(line, sizeof line, "vlq%d.ts\r\n", e.number);
    text += line;
  }
  // Written beside and renamed over the playlist, so a reader never sees
  // half of one.
  const std::string temp = PlaylistTempName(s);
  FILE* f = nullptr;
  if (fopen_s(&f, temp.c_str(), "wb") != 0 || !f) return HLS_SEGMENTER_FILE_ERROR;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !written ||
      !MoveFileExA(temp.c_str(), PlaylistName(s).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    RemoveFile(temp);
    return HLS_SEGMENTER_FILE_ERROR;
  }
  return HLS_SEGMENTER_OK;
}

uint64_t CacheTime() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const uint64_t t = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  return t ? t : 1;
}

int FinishSegment(HlsSegmenterState& s, int32_t duration) {
  if (!s.rings_made) {
    try {
      s.playlist_ring.assign(size_t(s.playlist_count), RingEntry{});
      if (s.cached_count > 0) s.cache_ring.assign(size_t(s.cached_count), RingEntry{});
    } catch (const std::bad_alloc&) {
      s.playlist_ring.clear();
      s.cache_ring.clear();
      return HLS_SEGMENTER_OUT_OF_MEMORY;
    }
    s.cache_removals = s.cache_insertions = 0;
    s.rings_made = true;
  }
  const int32_t count = s.playlist_count;
  RingEntry& slot = s.playlist_ring[size_t(s.next_number % count)];
  if (s.next_number - s.first_listed >= count) {
    // The oldest listed segment leaves the playlist.
    if (s.cached_count <= 0) {
      RemoveFile(SegmentName(s, slot.number));
    } else {
      const int32_t cached = s.cached_count;
      RingEntry& c = s.cache_ring[size_t(s.cache_insertions % cached)];
      if (s.cache_insertions % cached == s.cache_removals % cached && c.in_use) {
        RemoveFile(SegmentName(s, c.number));
        c.in_use = 0;
        ++s.cache_removals;
      }
      c.number = slot.number;
      c.duration = slot.duration;
      c.in_use = CacheTime();
      ++s.cache_insertions;
    }
    ++s.first_listed;
  }
  slot.number = s.next_number;
  slot.duration = duration;
  slot.in_use = 0;
  if (duration > s.longest_duration) s.longest_duration = duration;
  ++s.next_number;
  return WritePlaylist(s);
}

void OpenSegment(HlsSegmenterState& s, int64_t pts) {
  s.segment_start = pts;
  s.segment_reach = 0;
  FILE* f = nullptr;
  if (fopen_s(&f, SegmentName(s, s.next_number).c_str(), "wb") != 0 || !f) return;
  s.file = f;
  uint8_t tables[2 * kTsPacketSize];
  int pat = kTsPacketSize, pmt = kTsPacketSize;
  if (s.analyzer->GeneratePmt(*s.program, tables + kTsPacketSize, &pmt) == 0 &&
      s.analyzer->GeneratePat(*s.program, tables, &pat) == 0)
    WriteOut(s, tables, sizeof tables);
}

// Records how far the cut stream's time stamps reach in the open segment.
void Reach(HlsSegmenterState& s, int64_t pts) {
  if (!s.file || pts < 0) return;
  const int64_t forward = (pts - s.segment_start) & kTimeMask;
  if (forward < kTimeHalf && forward > s.segment_reach) s.segment_reach = forward;
}

// A cut point of the cut stream at `offset`; while a hold is open the cut
// lies at its start, and the held bytes follow.
void CutPoint(HlsSegmenterState& s, int32_t offset, int64_t pts) {
  Emit(s, offset);
  if (s.file) {
    const int64_t forward = (pts - s.segment_start) & kTimeMask;
    // A step back ends the segment at the latest time it reached.
    const int64_t reach = forward < kTimeHalf ? forward : s.segment_reach;
    if (forward >= kTimeHalf || reach / 90 >= s.target_duration) {
      FILE* f = s.file;
      s.file = nullptr;
      // A segment whose last bytes did not reach the disk is not listed:
      // its number is taken again by the next one.
      if (std::fclose(f) == 0)
        FinishSegment(s, int32_t(reach / 90));
      else
        RemoveFile(SegmentName(s, s.next_number));
    }
  }
  if (!s.file) OpenSegment(s, pts);
}

void ReleaseHold(HlsSegmenterState& s) {
  if (!s.holding) return;
  s.holding = false;
  WriteOut(s, s.hold.data(), s.hold.size());
  s.hold.clear();
}

void OnPat(int offset, int, bool, void* context) {
  auto& s = *static_cast<HlsSegmenterState*>(context);
  if (s.program) Skip(s, offset);
}

void OnPmt(int offset, int pmt_pid, TsProgram* program, bool, void* context) {
  auto& s = *static_cast<HlsSegmenterState*>(context);
  if (!s.program && program && program->parsed) {
    s.video_pid = s.audio_pid = 0;
    for (const AnalyzedTsStream& stream : program->streams) {
      switch (stream.stream_type) {
        case velkbits::kStreamTypeH264:
        case velkbits::kStreamTypeHevc:
          s.video_pid = stream.pid;
          break;
        case velkbits::kStreamTypeMpeg1Audio:
        case velkbits::kStreamTypeMpeg2Audio:
        case velkbits::kStreamTypeAacAdts:
        case velkbits::kStreamTypeAacLatm:
          s.audio_pid = stream.pid;
          break;
        default:
          break;
      }
    }
    if (s.video_pid || s.audio_pid) s.program = s.analyzer->FindProgram(pmt_pid);
  }
  if (s.program) Skip(s, offset);
}

void OnVideo(int offset, TsProgram* program, int pid, int picture_class, int64_t pts, int64_t, void* context) {
  auto& s = *static_cast<HlsSegmenterState*>(context);
  if (!s.program || program != s.program.get() || pid != s.video_pid) return;
  if (picture_class == kPictureIdr) {
    CutPoint(s, offset, pts);
  } else {
    Emit(s, offset);
  }
  Reach(s, pts);
  ReleaseHold(s);
}

void OnAudio(int offset, TsProgram* program, int pid, int64_t pts, void* context) {
  auto& s = *static_cast<HlsSegmenterState*>(context);
  if (!s.program || s.video_pid || program != s.program.get() || pid != s.audio_pid) return;
  CutPoint(s, offset, pts);
  Reach(s, pts);
}

void OnHold(int offset, bool open, void* context) {
  auto& s = *static_cast<HlsSegmenterState*>(context);
  if (open) {
    if (!s.program || s.holding) return;
    Emit(s, offset);
    s.holding = true;
  } else if (s.holding) {
    Emit(s, offset);
    ReleaseHold(s);
  }
}

bool Fixed(const HlsSegmenterState& s, int32_t now, int32_t wanted) { return s.rings_made && now != wanted; }

}  // namespace
}  // namespace VelkHlsSegmenter

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

VLQ_HLS_API int32_t InitHlsSegmenter(HlsSegmenterHandle* handle) {
  if (!handle) return HLS_SEGMENTER_BAD_ARGUMENT;
  *handle = nullptr;
  try {
    auto s = std::make_unique<HlsSegmenterState>();
    s->analyzer = std::make_unique<CTsAnalyzer>(OnPat, true, OnPmt, OnVideo, OnAudio, s.get());
    s->analyzer->SetHoldCallback(OnHold);
    *handle = s.release();
  } catch (const std::bad_alloc&) {
    return HLS_SEGMENTER_OUT_OF_MEMORY;
  }
  return HLS_SEGMENTER_OK;
}

VLQ_HLS_API int32_t SetSegmentFileNumer(HlsSegmenterHandle s, int32_t count) {
  // Slots are taken modulo the count, and the rings keep their size.
  if (!s || count < 1 || Fixed(*s, s->playlist_count, count)) return HLS_SEGMENTER_BAD_ARGUMENT;
  s->playlist_count = count;
  if (s->cached_count == 0) s->cached_count = count;
  return HLS_SEGMENTER_OK;
}

VLQ_HLS_API int32_t SetSegmentCachedFileNumer(HlsSegmenterHandle s, int32_t count) {
  if (!s || Fixed(*s, s->cached_count, count)) return HLS_SEGMENTER_BAD_ARGUMENT;
  s->cached_count = count;
  return HLS_SEGMENTER_OK;
}

VLQ_HLS_API int32_t SetSegmentDuration(HlsSegmenterHandle s, int32_t milliseconds) {
  if (!s) return HLS_SEGMENTER_BAD_ARGUMENT;
  s->target_duration = milliseconds;
  return HLS_SEGMENTER_OK;
}

VLQ_HLS_API int32_t SetSegmentIndexPrefixString(HlsSegmenterHandle s, const char* prefix) {
  if (!s) return HLS_SEGMENTER_BAD_ARGUMENT;
  s->has_prefix = false;
  s->prefix.clear();
  if (!prefix) return HLS_SEGMENTER_OK;
  try {
    s->prefix = prefix;
  } catch (const std::bad_alloc&) {
    return HLS_SEGMENTER_OUT_OF_MEMORY;
  }
  s->has_prefix = true;
  return HLS_SEGMENTER_OK;
}

VLQ_HLS_API int32_t SetSegmentOutputFolder(HlsSegmenterHandle s, const char* folder) {
  if (!s || !folder) return HLS_SEGMENTER_BAD_ARGUMENT;
  s->has_folder = false;
  try {
    s->folder = folder;
  } catch (const std::bad_alloc&) {
    s->folder.clear();
    return HLS_SEGMENTER_OUT_OF_MEMORY;
  }
  s->has_folder = true;
  return HLS_SEGMENTER_OK;
}

VLQ_HLS_API int32_t PushSegmentData(HlsSegmenterHandle s, const uint8_t* data, int32_t count, int64_t) {
  if (!s || count < 0 || (!data && count > 0) || !s->has_folder || s->playlist_count < 1)
    return HLS_SEGMENTER_BAD_ARGUMENT;
  if (!count) return HLS_SEGMENTER_OK;
  s->block = data;
  s->written = 0;
  try {
    s->analyzer->Push(data, count);
    Emit(*s, count);
  } catch (const std::bad_alloc&) {
    // What could not be kept is lost; the next cut point starts afresh.
    s->holding = false;
    s->hold.clear();
    DropSegmentFile(*s);
  }
  s->block = nullptr;
  return HLS_SEGMENTER_OK;
}

VLQ_HLS_API void FreeHlsSegmenter(HlsSegmenterHandle s) {
  if (!s) return;
  DropSegmentFile(*s);
  if (s->has_folder) {
    for (const RingEntry& c : s->cache_ring)
      if (c.in_use) RemoveFile(SegmentName(*s, c.number));
    for (int32_t n = s->first_listed; n < s->next_number; ++n) RemoveFile(SegmentName(*s, n));
    RemoveFile(PlaylistName(*s));
    RemoveFile(PlaylistTempName(*s));
  }
  delete s;
}

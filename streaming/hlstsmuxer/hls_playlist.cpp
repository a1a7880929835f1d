// HLS output of the muxer: the TS cut into numbered segment files at blocks
// the packetiser began by force, and a sliding playlist of the latest
// finished segments beside them. Every playlist change is composed whole
// from the in-memory window and renamed over the old file, so a reader
// never sees half of one.
#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "hls_ts_muxer.h"
#include "mpeg_ts.h"
#include "velk_crtio.h"

namespace hlstsmuxer {
namespace {

constexpr int64_t kTicksPerMs = 27000;
// Local files are kept this many segments past the window.
constexpr uint64_t kKeepBehind = 40;
constexpr int32_t kTsPacket = int32_t(velkbits::kTsPacketSize);

bool HasPayload(const uint8_t* p) { return (velkbits::TsAdaptationControl(p) & velkbits::kTsPayloadOnly) != 0; }
// How long a cut waits at most for the PES packets the old segment began.
constexpr int64_t kCarryTicks = 27000000;
constexpr size_t kCarryBytes = 4 << 20;

// Failures logged once until the operation succeeds again.
enum : uint32_t {
  kLogPlaylist = 1,
  kLogSegmentOpen = 2,
  kLogSegmentWrite = 4,
  kLogKeyWait = 8,
  kLogNoKeyLine = 16,
};

std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// UTF-8 of a text that goes into the playlist; control characters would
// break its lines and are left out.
std::string PlaylistText(const std::u16string& s) {
  if (s.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), int(s.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.c_str(), int(s.size()), out.data(), n, nullptr, nullptr);
  out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return uint8_t(c) < 0x20 || c == 0x7F; }),
            out.end());
  return out;
}

std::u16string JoinPath(const std::u16string& folder, const std::u16string& name) {
  if (folder.empty()) return name;
  const char16_t last = folder.back();
  return last == u'/' || last == u'\\' ? folder + name : folder + u'/' + name;
}

// The whole text to "<path>.tmp", then renamed over the path.
bool ReplaceFile(const std::u16string& path, const std::string& text) {
  const std::u16string temp = path + u".tmp";
  FILE* f = _wfopen(temp.c_str(), u"wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  ok = ok && MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

void RemovePlaylistFile(const std::u16string& path) {
  if (path.empty()) return;
  DeleteFileW(path.c_str());
  DeleteFileW((path + u".tmp").c_str());
}

uint32_t DefaultTarget(uint32_t segmentMs) { return segmentMs >= 1000 ? segmentMs / 1000 : 1; }

void AppendKeyLine(std::string* text, const char* uri) {
  *text += "#EXT-X-KEY:METHOD=AES-128,URI=\"";
  *text += uri;
  *text += "\"\r\n";
}

}  // namespace

std::u16string CHlsTsMuxer::SegmentPath(uint64_t number) {
  return JoinPath(outputFolder,
                  Ascii("vlqts" + std::to_string(sessionNumber) + "_" + std::to_string(number) + ".ts"));
}

std::u16string CHlsTsMuxer::PlaylistPath() { return JoinPath(outputFolder, playlistName); }

void CHlsTsMuxer::HlsLog(uint32_t bit, const char16_t* what, const std::u16string& path) {
  if (hlsLogged & bit) return;
  hlsLogged |= bit;
  DebugLog(u"HLS: %s %s\n", what, path.c_str());
}

void CHlsTsMuxer::ResetHlsRun() {
  segmentFile.reset();
  hlsStarted = false;
  hlsFinished = false;
  segmentBegun = false;
  segmentCounter = 0;
  hlsListedEnd = 0;
  hlsOldestKept = 0;
  segmentStartTime = 0;
  lastBlockTime = 0;
  carrying = false;
  carryPids.clear();
  pesPids.clear();
  carryBuffer.clear();
}

void CHlsTsMuxer::WriteProvisionalPlaylist() {
  CAutoLock lock(&playlistLock);
  ResetHlsRun();
  hlsLogged = 0;
  if (!HlsFilesOn()) return;
  SHCreateDirectoryExW(nullptr, outputFolder.c_str(), nullptr);
  playlistPath = PlaylistPath();
  const std::string text = "#EXTM3U\r\n#EXT-X-TARGETDURATION:" + std::to_string(DefaultTarget(segmentDuration)) +
                           "\r\n#EXT-X-MEDIA-SEQUENCE:0\r\n";
  if (!ReplaceFile(playlistPath, text)) HlsLog(kLogPlaylist, u"cannot write the playlist", playlistPath);
}

const HlsKeyServer* CHlsTsMuxer::SegmentKeyRecord(uint64_t number) const {
  for (const auto& h : keyHistory)
    if (h && h->firstSegment <= number && number < h->endSegment) return h.get();
  return keyServer && keyServer->flag ? keyServer.get() : nullptr;
}

std::string CHlsTsMuxer::ComposePlaylist() {
  const uint64_t end = hlsListedEnd;
  uint64_t first = end > windowSize ? end - windowSize : 0;
  const uint32_t target = targetDuration ? targetDuration : DefaultTarget(segmentDuration);

  // Encrypted segments are listed only behind their key line.
  const char* internalUri = nullptr;
  if (keyMode == kHlsKeyInternal) {
    internalUri = keyServer ? KeyLineUri(keyServer.get()) : nullptr;
    if (!internalUri || !*internalUri) {
      if (end) HlsLog(kLogNoKeyLine, u"no key URI: encrypted segments not listed in", playlistPath);
      first = end;
    }
  } else if (keyMode == kHlsKeyExternal) {
    while (first < end && !SegmentKeyRecord(first)) ++first;
  }

  const std::string prefix = PlaylistText(uriPrefix), suffix = PlaylistText(uriSuffix);
  std::string text = "#EXTM3U\r\n#EXT-X-VERSION:2\r\n#EXT-X-TARGETDURATION:" + std::to_string(target) +
                     "\r\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\r\n";
  if (internalUri && *internalUri) AppendKeyLine(&text, internalUri);
  const HlsKeyServer* lastRecord = nullptr;
  for (uint64_t s = first; s < end; ++s) {
    if (keyMode == kHlsKeyExternal) {
      const HlsKeyServer* record = SegmentKeyRecord(s);
      const char* uri = record ? KeyLineUri(record) : nullptr;
      if (!uri || !*uri) break;
      if (record != lastRecord) AppendKeyLine(&text, uri);
      lastRecord = record;
    }
    uint32_t seconds = windowSize && segmentDurations ? segmentDurations[s % windowSize] : 0;
    if (!seconds) seconds = segmentDuration / 1000;
    text += "#EXTINF:" + std::to_string(seconds) + ",\r\n" + prefix + "vlqts" + std::to_string(sessionNumber) + "_" +
            std::to_string(s) + ".ts" + suffix + "\r\n";
  }
  if (hlsFinished) text += "#EXT-X-ENDLIST\r\n";
  return text;
}

bool CHlsTsMuxer::SavePlaylist() {
  if (playlistPath.empty()) playlistPath = PlaylistPath();
  if (!ReplaceFile(playlistPath, ComposePlaylist())) {
    HlsLog(kLogPlaylist, u"cannot write the playlist", playlistPath);
    return false;
  }
  hlsLogged &= ~kLogPlaylist;
  return true;
}

HRESULT CHlsTsMuxer::WritePlaylist() {
  CAutoLock lock(&playlistLock);
  if (!HlsFilesOn() || !hlsStarted) return 0;
  return SavePlaylist() ? 1 : E_FAIL;
}

bool CHlsTsMuxer::OpenSegmentFile() {
  segmentFile.reset();
  segmentBegun = false;
  const uint64_t number = segmentCounter - 1;
  std::unique_ptr<CHlsTsOutFile> file;
  if (keyMode != kHlsKeyNone) {
    uint8_t iv[16];
    CHlsAesTsOutFile::SegmentIv(number, iv);
    file.reset(new (std::nothrow) CHlsAesTsOutFile(segmentKey, 16, iv, 16));
  } else {
    file.reset(new (std::nothrow) CHlsTsOutFile());
  }
  const std::u16string path = SegmentPath(number);
  if (!file || FAILED(file->Open(path.c_str()))) {
    HlsLog(kLogSegmentOpen, u"cannot open the segment", path);
    return false;
  }
  hlsLogged &= ~kLogSegmentOpen;
  segmentFile = std::move(file);
  return true;
}

bool CHlsTsMuxer::OpenNextSegment() {
  // A number keeps the key it was given, also when its file is opened again.
  std::memcpy(segmentKey, key, sizeof segmentKey);
  ++segmentCounter;
  return OpenSegmentFile();
}

HRESULT CHlsTsMuxer::OpenFirstSegment() {
  CAutoLock lock(&playlistLock);
  ResetHlsRun();
  if (!HlsFilesOn()) return S_OK;
  SHCreateDirectoryExW(nullptr, outputFolder.c_str(), nullptr);
  playlistPath = PlaylistPath();
  // Numbers start again at 0: earlier keys name none of this run's segments.
  if (keyMode == kHlsKeyExternal) {
    keyHistory.clear();
    if (keyServer) keyServer->firstSegment = 0;
  }
  if (!SavePlaylist()) return S_OK;  // the next batch tries again
  hlsStarted = true;
  return OpenNextSegment() ? S_OK : E_FAIL;
}

void CHlsTsMuxer::DeleteSegmentFiles(uint64_t from, uint64_t to, bool server) {
  for (uint64_t n = from; n < to; ++n) {
    DeleteFileW(SegmentPath(n).c_str());
    if (server && pushMode) DeleteServerSegment(sessionNumber, n);
  }
}

void CHlsTsMuxer::ListSegment(uint64_t number, uint32_t durationMs) {
  const uint32_t seconds = std::max<uint32_t>(1, durationMs / 1000);
  const uint32_t rounded = std::max<uint32_t>(1, uint32_t((uint64_t(durationMs) + 500) / 1000));
  if (windowSize && segmentDurations) segmentDurations[number % windowSize] = seconds;
  // The target covers every listed duration, rounded as players round it.
  targetDuration = std::max(targetDuration, rounded);
  hlsListedEnd = number + 1;
  SavePlaylist();
  if (pushMode) {
    uploadList.push_back(number);
    if (uploadEvent) SetEvent(uploadEvent);
  }
  // Local files far behind the window go; the open segment counts.
  const uint64_t opened = number + 1;
  if (opened >= uint64_t(windowSize) + kKeepBehind) {
    const uint64_t upto = opened - windowSize - kKeepBehind + 1;
    if (upto > hlsOldestKept) {
      DeleteSegmentFiles(hlsOldestKept, upto, true);
      hlsOldestKept = upto;
    }
  }
  if (segmentCallback) segmentCallback(DWORD(number), segmentContext);
}

// Closes the open segment and lists it; a segment that did not reach the
// disk whole is deleted and its number written again.
bool CHlsTsMuxer::FinishSegment(uint32_t durationMs) {
  if (!segmentFile) return false;
  const uint64_t number = segmentCounter - 1;
  const HRESULT closed = segmentFile->Close();
  segmentFile.reset();
  const bool begun = segmentBegun;
  segmentBegun = false;
  if (!begun) {
    DeleteFileW(SegmentPath(number).c_str());
    return false;
  }
  if (FAILED(closed)) {
    const std::u16string path = SegmentPath(number);
    HlsLog(kLogSegmentWrite, u"segment not written whole, dropped:", path);
    DeleteFileW(path.c_str());
    return false;
  }
  hlsLogged &= ~kLogSegmentWrite;
  ListSegment(number, durationMs);
  return true;
}

// A cut: the open segment keeps the rest of the PES packets it began (an
// audio frame often goes on after the forced block), so that every
// segment holds whole frames; the new segment's bytes wait in memory
// meanwhile. Once each of those streams has begun its next PES the old
// segment is closed and listed and the new one written out.
HRESULT CHlsTsMuxer::CutSegment(uint32_t durationMs) {
  CAutoLock lock(&playlistLock);
  if (!HlsFilesOn()) return S_OK;
  if (carrying) ResolveCut();
  carryMs = durationMs;
  carryPids.clear();
  if (segmentFile && segmentBegun) carryPids.swap(pesPids);
  pesPids.clear();
  carryBuffer.clear();
  carrying = true;
  return carryPids.empty() ? ResolveCut() : S_OK;
}

HRESULT CHlsTsMuxer::ResolveCut() {
  carrying = false;
  carryPids.clear();
  const bool listed = FinishSegment(carryMs);
  const bool opened = listed ? OpenNextSegment() : OpenSegmentFile();
  if (opened && !carryBuffer.empty())
    segmentFile->Write(reinterpret_cast<const uint8_t*>(carryBuffer.data()), int32_t(carryBuffer.size()));
  carryBuffer.clear();
  // The new segment began at the forced block of the cut.
  segmentBegun = opened;
  return opened ? S_OK : E_FAIL;
}

void CHlsTsMuxer::NotePesPids(const uint8_t* data, int32_t size) {
  uint16_t noted = velkbits::kTsNullPid;  // the last PID known to be listed
  for (int32_t at = 0; at + kTsPacket <= size; at += kTsPacket) {
    const uint8_t* p = data + at;
    const uint16_t pid = velkbits::TsPid(p);
    if (pid == noted || p[0] != velkbits::kTsSyncByte || !HasPayload(p) || pid == velkbits::kTsNullPid) continue;
    if (std::find(pesPids.begin(), pesPids.end(), pid) == pesPids.end()) pesPids.push_back(pid);
    noted = pid;
  }
}

void CHlsTsMuxer::WriteBlock(const PooledBlock& block) {
  if (!carrying) {
    if (!segmentFile || !segmentBegun) return;
    segmentFile->Write(block.buffer, block.size);
    NotePesPids(block.buffer, block.size);
    lastBlockTime = block.time;
    return;
  }
  // Packets that go on with a PES of the old segment go there, the rest
  // waits for the new one.
  const uint8_t* data = block.buffer;
  int32_t at = 0;
  while (at < block.size) {
    int32_t next = std::min(block.size, at + kTsPacket);
    bool old = false;
    if (next - at == kTsPacket && data[at] == velkbits::kTsSyncByte) {
      const uint8_t* p = data + at;
      const uint16_t pid = velkbits::TsPid(p);
      auto it = std::find(carryPids.begin(), carryPids.end(), pid);
      if (it != carryPids.end()) {
        if (velkbits::TsUnitStart(p))
          carryPids.erase(it);  // its next PES begins
        else
          old = HasPayload(p);
      }
    }
    if (old && segmentFile) {
      segmentFile->Write(data + at, next - at);
    } else {
      carryBuffer.append(reinterpret_cast<const char*>(data + at), size_t(next - at));
      NotePesPids(data + at, next - at);
    }
    at = next;
  }
  lastBlockTime = block.time;
  // A stream that never goes on does not hold the cut for long.
  if (carryPids.empty() || int64_t(block.time - segmentStartTime) > kCarryTicks ||
      carryBuffer.size() > kCarryBytes)
    ResolveCut();
}

void CHlsTsMuxer::WriteHlsBlocks(const BlockQueue& blocks) {
  CAutoLock lock(&playlistLock);
  if (!HlsFilesOn() || hlsFinished) return;
  if (!hlsStarted) {
    // External keys: no segment is written before the first key arrived.
    if (keyMode == kHlsKeyExternal && !(keyServer && keyServer->flag)) {
      HlsLog(kLogKeyWait, u"no key yet, blocks dropped for", PlaylistPath());
      return;
    }
    hlsLogged &= ~kLogKeyWait;
    OpenFirstSegment();
    if (!hlsStarted) return;
  }
  for (PooledBlock* block : blocks) {
    if (!block || !block->buffer || block->size <= 0) continue;
    if (block->kind == 1) {
      if (carrying) ResolveCut();
      if (segmentFile && segmentBegun) {
        const int64_t ticks = int64_t(block->time - segmentStartTime);
        if (ticks < 0) {
          // The packetiser's clock started again: measure from here.
          segmentStartTime = block->time;
        } else {
          const uint32_t elapsed = uint32_t((ticks + 45000) / kTicksPerMs);
          if (elapsed >= segmentDuration) {
            CutSegment(elapsed);
            segmentStartTime = block->time;
          }
        }
      } else if (!segmentFile) {
        // The file of this number could not be opened: try again here.
        OpenSegmentFile();
      }
      if (segmentFile && !segmentBegun) {
        segmentBegun = true;
        segmentStartTime = block->time;
      }
    }
    // A segment begins with a forced block (tables and a key frame).
    WriteBlock(*block);
  }
}

void CHlsTsMuxer::FinishHls() {
  // The frame duration, read while no flush can replace the packetiser.
  int64_t frameTicks = 0;
  {
    CAutoLock m(&muxLock);
    if (tsMaker && tsMaker->frameDuration > 0) frameTicks = int64_t(tsMaker->frameDuration) * 300;
  }
  CAutoLock lock(&playlistLock);
  if (!HlsFilesOn() || !hlsStarted || hlsFinished) return;
  if (carrying) ResolveCut();
  hlsFinished = true;
  uint32_t durationMs = 0;
  if (segmentFile && segmentBegun) {
    // The last block's time is where it began: one frame more ends it.
    const int64_t ticks = int64_t(lastBlockTime - segmentStartTime) + frameTicks;
    durationMs = uint32_t(std::max<int64_t>(0, (ticks + 45000) / kTicksPerMs));
  }
  if (!FinishSegment(durationMs)) SavePlaylist();
}

void CHlsTsMuxer::RemoveHlsFiles() {
  CAutoLock lock(&playlistLock);
  segmentFile.reset();
  hlsStarted = false;
  RemovePlaylistFile(playlistPath.empty() ? PlaylistPath() : playlistPath);
  if (pushMode) DeleteServerPlaylist();
  if (segmentCounter >= 1) {
    const uint64_t last = segmentCounter - 1;
    DeleteSegmentFiles(hlsOldestKept, last, true);
    // The server keeps its copy of the last one.
    DeleteFileW(SegmentPath(last).c_str());
  }
  hlsOldestKept = segmentCounter;
}

void CHlsTsMuxer::RemoveRunFiles() {
  CAutoLock lock(&playlistLock);
  if (!hlsStarted) return;
  segmentFile.reset();
  if (pushMode) DeleteServerPlaylist();
  RemovePlaylistFile(playlistPath);
  DeleteSegmentFiles(hlsOldestKept, segmentCounter, true);
  // The numbers start again at 0: nothing of this run is sent any more.
  uploadList.clear();
  ClearUploadRetries();
  ResetHlsRun();
}

}  // namespace hlstsmuxer

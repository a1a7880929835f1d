// The bodies of the server's responses: a file (HLS playlist or segment)
// or a live stream fed with shared blocks, one queue per client.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "graph_data.h"
#include "media_status.h"
#include "protocol.h"
#include "wxutil.h"
#include "windows.h"

namespace velkhttpsink {

class CDataCenter;
class CGraphStream;

// A file sent whole, at most 1400 bytes a fill, read from the file in
// large pieces.
class CFilePacker : public CMediaDataPacker {
 public:
  static constexpr uint32_t kFillBytes = 1400;
  static constexpr uint32_t kReadBytes = 65536;
  // A file of more than this is handed over whole (TakeFile); a smaller
  // one goes out through the fills with its head, in one write.
  static constexpr uint32_t kHandOverBytes = 32768;
  CFilePacker() = default;
  ~CFilePacker() override;
  // Opens the file for reading; the content length becomes its size (low 32
  // bits). False when it cannot be opened.
  bool Open(const std::u16string& path);
  uint32_t Fill(uint8_t* buffer, uint32_t capacity, bool* complete) override;
  bool TakeFile(void** file, uint32_t* length) override;

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::unique_ptr<uint8_t[]> readAhead_;
  uint32_t readAheadCapacity_ = 0;
  uint32_t readAheadSize_ = 0;
  uint32_t readAheadUsed_ = 0;
};

// A live body: the blocks its stream queues, sent at the client's pace.
class CLiveTvPacker : public CMediaDataPacker {
 public:
  static constexpr uint32_t kFillBytes = 1500;
  // A client more than this behind (100-ns units) loses its backlog.
  static constexpr int64_t kMaxSpan = 139999999;

  CLiveTvPacker();
  ~CLiveTvPacker() override;
  uint32_t Fill(uint8_t* buffer, uint32_t capacity, bool* complete) override;

  // Used by the stream, each under the packer's lock. Once bound to a
  // connection, the packer wakes it whenever bytes come to an empty body.
  void Bind(CGraphStream* stream, CDataCenter* centre, CNetworkInfo* connection = nullptr);
  void SetHeader(CFlashGraphData* header);
  void Push(CGraphData* block);
  void SetNoWait(bool noWait);

  std::u16string requestPath;
  // The connection the body goes to (set by the first bind to one).
  CNetworkInfo* connection = nullptr;

  // For tests: blocks queued now.
  size_t QueuedBlocks();

 protected:
  // The live fill, under the lock.
  uint32_t FillLocked(uint8_t* buffer, uint32_t capacity);

  CCritSec lock_;
  CFlashGraphData* header_ = nullptr;
  bool noWait_ = false;
  std::deque<CGraphData*> queue_;
  uint32_t readPosition_ = 0;
  CGraphStream* stream_ = nullptr;
  // Set at the first bind; outlives every packer (connections end first).
  CDataCenter* centre_ = nullptr;
};

class CHttpTsPacker : public CLiveTvPacker {
 public:
  CHttpTsPacker() { kind = PACKER_HTTP_TS; }
};

// Sends the stream's FLV header block first, then tags from the first key
// frame on (at once when the stream has no video).
class CHttpFlvPacker : public CLiveTvPacker {
 public:
  CHttpFlvPacker() { kind = PACKER_HTTP_FLV; }
  uint32_t Fill(uint8_t* buffer, uint32_t capacity, bool* complete) override;

 private:
  bool headerPending_ = true;
  bool started_ = false;
};

}  // namespace velkhttpsink

/*
 * Produces response bodies from two sources: a file read in large pieces and handed out in small
 * fills, or a live queue of reference-counted blocks. For live bodies the stream pushes blocks
 * while the connection pulls them through Fill, with lock_ guarding the queue, header and read
 * position they share. The FLV variant puts a header and a wait for a key frame in front of the
 * common live fill. A live fill that returns 0 without completing means nothing is ready yet.
 */
#include "packers.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "data_center.h"

namespace velkhttpsink {

// ---- CFilePacker ----

CFilePacker::~CFilePacker() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

bool CFilePacker::Open(const std::u16string& path) {
  // The sharing flags let others write, rename or delete the file while it is being sent.
  file_ = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE |
                      FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  const DWORD low = GetFileSize(file_, &high);
  contentLength = static_cast<int32_t>(low);
  // A low size word of 0x80000000 or more turns negative in the cast, which would mean an
  // open-ended body, so it is capped at the largest positive length.
  if (contentLength < 0) contentLength = 0x7fffffff;
  return true;
}

uint32_t CFilePacker::Fill(uint8_t* buffer, uint32_t capacity, bool* complete) {
  *complete = false;
  if (file_ == INVALID_HANDLE_VALUE || contentLength <= 0) {
    *complete = true;
    return 0;
  }
  // A 3000-byte file with ample capacity goes out as 1400, 1400 and 200 bytes, and the third fill
  // reports completion.
  const uint32_t want = std::min({capacity, kFillBytes, static_cast<uint32_t>(contentLength)});
  uint32_t got = 0;
  while (got < want) {
    if (readAheadUsed_ == readAheadSize_) {
      // The next piece of the file, as much of it as is still to be sent.
      if (!readAhead_) {
        readAheadCapacity_ = std::min(kReadBytes, static_cast<uint32_t>(contentLength) - got);
        readAhead_.reset(new (std::nothrow) uint8_t[readAheadCapacity_]);
      }
      readAheadUsed_ = readAheadSize_ = 0;
      DWORD read = 0;
      // contentLength drops only after the loop, so the bytes already copied in this fill are
      // subtracted here.
      const uint32_t ask = std::min(readAheadCapacity_, static_cast<uint32_t>(contentLength) - got);
      // A failed or empty read keeps what was copied so far; the next fill then gets nothing and
      // completes the body.
      if (!readAhead_ || !ReadFile(file_, readAhead_.get(), ask, &read, nullptr) || read == 0) break;
      readAheadSize_ = read;
    }
    const uint32_t n = std::min(want - got, readAheadSize_ - readAheadUsed_);
    std::memcpy(buffer + got, readAhead_.get() + readAheadUsed_, n);
    readAheadUsed_ += n;
    got += n;
  }
  contentLength -= static_cast<int32_t>(got);
  // A file that ended early completes at its end.
  if (got == 0 || contentLength == 0) *complete = true;
  return got;
}

bool CFilePacker::TakeFile(void** file, uint32_t* length) {
  // Once a read-ahead has happened, the file position is beyond the bytes sent, so the handle can
  // no longer stand for the rest of the body. A file of exactly 32768 bytes is refused too.
  if (file_ == INVALID_HANDLE_VALUE || contentLength <= static_cast<int32_t>(kHandOverBytes) || readAheadSize_ != 0)
    return false;
  *file = file_;
  *length = static_cast<uint32_t>(contentLength);
  // Makes a later Fill complete at once with no bytes. The destructor still closes the handle.
  contentLength = 0;
  return true;
}

// ---- CLiveTvPacker ----

CLiveTvPacker::CLiveTvPacker() {
  kind = PACKER_LIVE;
  contentLength = -1;
}

CLiveTvPacker::~CLiveTvPacker() {
  // The stream-group lock keeps a teardown of the stream away while this
  // packer leaves it.
  if (centre_) {
    CAutoLock g(centre_->GroupSection());
    CGraphStream* stream;
    {
      // Held just long enough to copy the pointer, so RemoveClient runs with the group lock but
      // without the packer's own lock.
      CAutoLock l(&lock_);
      stream = stream_;
    }
    if (stream) stream->RemoveClient(this);
  }
  CAutoLock l(&lock_);
  if (header_) header_->Release();
  for (CGraphData* b : queue_) b->Release();
}

// Moves the packer to another stream, or detaches it when stream is null. A null centre or
// connection keeps the earlier one, while queued blocks are always dropped.
void CLiveTvPacker::Bind(CGraphStream* stream, CDataCenter* centre, CNetworkInfo* to) {
  CAutoLock l(&lock_);
  stream_ = stream;
  if (to) connection = to;
  if (centre) centre_ = centre;
  for (CGraphData* b : queue_) b->Release();
  queue_.clear();
  readPosition_ = 0;
}

void CLiveTvPacker::SetHeader(CFlashGraphData* header) {
  CAutoLock l(&lock_);
  // Taking the new reference before releasing the old one keeps the block alive when the same
  // header is set again.
  if (header) header->AddRef();
  if (header_) header_->Release();
  header_ = header;
  if (header && connection) connection->WakeBody();
}

void CLiveTvPacker::SetNoWait(bool noWait) {
  CAutoLock l(&lock_);
  noWait_ = noWait;
}

// Takes over the caller's reference to the block: it is released here when dropped, otherwise
// after sending or when the queue is cleared.
void CLiveTvPacker::Push(CGraphData* block) {
  CAutoLock l(&lock_);
  // Measured between the oldest and newest queued blocks, before the new one joins. A span of
  // 140000000, or 14 seconds, is the first to exceed the limit.
  const int64_t span = queue_.size() < 2 ? 0 : queue_.back()->CreationTime() - queue_.front()->CreationTime();
  if (span > kMaxSpan) {
    // Too far behind: keep the block being sent, drop the backlog and this.
    block->Release();
    // The front block stays because readPosition_ may point into the middle of it.
    while (queue_.size() > 1) {
      queue_.back()->Release();
      queue_.pop_back();
    }
    return;
  }
  queue_.push_back(block);
  // Wakes the connection only when the queue was empty before; with older blocks waiting, the body
  // already had bytes to send.
  if (queue_.size() == 1 && connection) connection->WakeBody();
}

size_t CLiveTvPacker::QueuedBlocks() {
  CAutoLock l(&lock_);
  return queue_.size();
}

// Joins blocks freely within one fill. With a limit of 1500 and blocks of 1000 and 800 bytes, it
// copies 1000 and 500, leaving readPosition_ at 500 in the second block.
uint32_t CLiveTvPacker::FillLocked(uint8_t* buffer, uint32_t capacity) {
  const uint32_t limit = std::min(capacity, kFillBytes);
  uint32_t copied = 0;
  while (copied < limit && !queue_.empty()) {
    CGraphData* b = queue_.front();
    const uint32_t n = b->CopyOut(readPosition_, buffer + copied, limit - copied);
    copied += n;
    readPosition_ += n;
    if (readPosition_ >= b->Size()) {
      b->Release();
      queue_.pop_front();
      readPosition_ = 0;
    }
  }
  return copied;
}

uint32_t CLiveTvPacker::Fill(uint8_t* buffer, uint32_t capacity, bool* complete) {
  *complete = false;
  CAutoLock l(&lock_);
  return FillLocked(buffer, capacity);
}

// ---- CHttpFlvPacker ----

uint32_t CHttpFlvPacker::Fill(uint8_t* buffer, uint32_t capacity, bool* complete) {
  *complete = false;
  CAutoLock l(&lock_);
  if (headerPending_ && header_ && header_->Type() == FLV_CHUNK_HEADER) {
    // readPosition_ counts header bytes during this phase, so a small buffer can take the header
    // over several fills. It must return to 0 before the first tag is read.
    const uint32_t n = header_->CopyOut(readPosition_, buffer, capacity);
    readPosition_ += n;
    if (readPosition_ >= header_->Size()) {
      readPosition_ = 0;
      header_->Release();
      header_ = nullptr;
      headerPending_ = false;
    }
    return n;
  }
  if (!started_ && !noWait_) {
    // A client waits for the start of a key-frame video tag.
    while (!queue_.empty() && static_cast<CFlashGraphData*>(queue_.front())->Type() != FLV_CHUNK_KEY_VIDEO) {
      queue_.front()->Release();
      queue_.pop_front();
      readPosition_ = 0;
    }
    if (queue_.empty()) return 0;
    // Set once, so later fills send tags of every kind without looking for another key frame.
    started_ = true;
  }
  return FillLocked(buffer, capacity);
}

}  // namespace velkhttpsink

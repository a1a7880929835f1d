// CTransportStreamParser: whole-packet datagram payloads from plain TS bytes.
#include "ts_chunker.h"

#include <cstring>
#include <new>

namespace vlqnetsink {

CTransportStreamParser::CTransportStreamParser() = default;

CTransportStreamParser::~CTransportStreamParser() { Reset(); }

void CTransportStreamParser::Reset() {
  m_keptLength = 0;
  m_anchored = true;
  m_chunks.clear();
}

HRESULT CTransportStreamParser::Push(const BYTE* data, int length) {
  if (!data) return E_POINTER;
  if (length < 0) return E_INVALIDARG;
  const size_t kept = size_t(m_keptLength);
  const size_t len = kept + size_t(length);
  if (len == 0) return E_FAIL;

  // The kept bytes and the new ones, read as one run without joining them.
  auto at = [&](size_t i) -> BYTE { return i < kept ? m_kept[i] : data[i - kept]; };
  auto copy = [&](size_t from, size_t n, BYTE* out) {
    if (from < kept) {
      const size_t head = n < kept - from ? n : kept - from;
      std::memcpy(out, m_kept + from, head);
      out += head;
      n -= head;
      from = kept;
    }
    if (n) std::memcpy(out, data + (from - kept), n);
  };
  // The first sync byte at or after i (len when none is left).
  auto next_sync = [&](size_t i) -> size_t {
    if (i < kept) {
      const size_t k = velkbits::FindTsSyncByte(m_kept, kept, i);
      if (k < kept) return k;
      i = kept;
    }
    return kept + velkbits::FindTsSyncByte(data, size_t(length), i - kept);
  };

  const size_t P = size_t(kPacketSize);
  constexpr size_t kNone = ~size_t(0);
  size_t due = m_anchored ? 0 : kNone;  // where a packet is due: right after the last one
  size_t runStart = 0;
  int runPackets = 0;
  bool cut = false;
  bool failed = false;
  // Ends the current run of packets as a chunk.
  auto close_run = [&]() {
    if (runPackets == 0 || failed) return;
    const int size = runPackets * kPacketSize;
    runPackets = 0;
    std::unique_ptr<BYTE[]> bytes(new (std::nothrow) BYTE[size_t(size)]);
    if (!bytes) {
      failed = true;
      return;
    }
    copy(runStart, size_t(size), bytes.get());
    try {
      m_chunks.push_back(Chunk{std::move(bytes), size});
    } catch (const std::bad_alloc&) {
      failed = true;
      return;
    }
    cut = true;
  };

  size_t keepFrom = kNone;
  size_t i = 0;
  while (i < len && !failed) {
    const size_t sync = next_sync(i);
    if (sync > i) {
      close_run();  // bytes that are no start break the run
      i = sync;
      continue;
    }
    bool start = false;
    if (i + P < len) {
      start = at(i + P) == kSyncByte;
    } else if (i + P == len && i == due) {
      start = true;  // a packet ending the bytes, where one is due
    } else {
      keepFrom = i;  // cannot be decided before more bytes come
      break;
    }
    if (!start) {
      close_run();  // a byte that is no start breaks the run
      ++i;
      continue;
    }
    if (runPackets == 0) runStart = i;
    ++runPackets;
    if (runPackets == kPacketsPerChunk) close_run();
    i += P;
    due = i;
  }
  close_run();
  if (failed) {
    m_keptLength = 0;
    m_anchored = false;
    return E_OUTOFMEMORY;
  }

  if (keepFrom != kNone) {
    // At most one packet's worth: every earlier 0x47 was decided.
    BYTE tail[kPacketSize];
    const size_t n = len - keepFrom;
    copy(keepFrom, n, tail);
    std::memcpy(m_kept, tail, n);
    m_keptLength = int(n);
    m_anchored = keepFrom == due;
  } else {
    m_keptLength = 0;
    m_anchored = due == len;
  }
  if (cut) return S_OK;
  return m_keptLength > 0 ? S_FALSE : E_FAIL;
}

HRESULT CTransportStreamParser::Pop(BYTE** chunk, int* length) {
  if (!chunk) return E_FAIL;
  if (!length) return E_POINTER;
  *chunk = nullptr;
  *length = 0;
  if (m_chunks.empty()) return S_OK;
  Chunk& front = m_chunks.front();
  *length = front.length;
  *chunk = front.bytes.release();
  m_chunks.pop_front();
  return S_OK;
}

}  // namespace vlqnetsink

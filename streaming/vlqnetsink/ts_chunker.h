// CTransportStreamParser: cuts plain transport-stream bytes into datagram
// payloads of whole TS packets, at most 7 (1316 bytes) each.
//
// A packet start is a sync byte 0x47 confirmed by another one a packet on.
// A packet that ends exactly at the end of the bytes has nothing to confirm
// it; it counts only where a packet is due: right after an accepted packet,
// at the start of the stream, or where the bytes kept from the last push
// began right after one. A chunk holds only a contiguous run of packet
// starts: a byte that is no start ends the chunk, so no chunk carries
// garbage or a cut packet. Bytes that may still begin a packet (from the
// first 0x47 that cannot be decided yet, at most one packet) are kept and put
// in front of the next push; nothing else is kept. The chunker does not look
// inside the packets.
#pragma once

#include <windows.h>

#include <cstddef>
#include <deque>
#include <memory>

#include "mpeg_ts.h"

namespace vlqnetsink {

class CTransportStreamParser {
 public:
  static constexpr int kPacketSize = int(velkbits::kTsPacketSize);
  static constexpr BYTE kSyncByte = velkbits::kTsSyncByte;
  static constexpr int kPacketsPerChunk = 7;
  static constexpr int kMaxChunkSize = kPacketSize * kPacketsPerChunk;  // 1316

  CTransportStreamParser();
  virtual ~CTransportStreamParser();

  CTransportStreamParser(const CTransportStreamParser&) = delete;
  CTransportStreamParser& operator=(const CTransportStreamParser&) = delete;

  // Cuts what the kept bytes and `data` hold. S_OK when at least one chunk
  // was cut; S_FALSE when none was but bytes are kept for the next push;
  // E_FAIL when none was and nothing could begin a packet (the bytes are
  // dropped); E_POINTER for null data; E_INVALIDARG for a negative length;
  // E_OUTOFMEMORY (the chunks cut before stay, the kept bytes are dropped).
  HRESULT Push(const BYTE* data, int length);
  // Hands out the oldest chunk as an array of *length bytes that the caller
  // frees with delete[]; with no chunk waiting *chunk is null, *length 0 and
  // the answer S_OK. E_FAIL for a null chunk pointer, E_POINTER for a null
  // length.
  HRESULT Pop(BYTE** chunk, int* length);
  // Drops the kept bytes and every waiting chunk; the next push starts a
  // stream.
  void Reset();

  int GetKeptLength() const { return m_keptLength; }
  size_t GetChunkCount() const { return m_chunks.size(); }

 private:
  struct Chunk {
    std::unique_ptr<BYTE[]> bytes;
    int length = 0;
  };

  BYTE m_kept[kPacketSize] = {};
  int m_keptLength = 0;
  // The kept bytes (or, with none, the next push) begin where a packet is
  // due: right after an accepted packet or at the start of the stream.
  bool m_anchored = true;
  std::deque<Chunk> m_chunks;
};

}  // namespace vlqnetsink

// The FLV tag splitter of an HTTP-FLV stream. The multiplexer's output
// arrives as a plain byte stream: the 13-byte FLV file header (9 bytes and
// PreviousTagSize0), then tags (11-byte tag header, DataSize bytes of data,
// 4-byte PreviousTagSize). The splitter collects the file header, the first
// script tag, the first video tag (the AVC sequence header) and the first
// audio tag (the AAC sequence header) into one header block, queues every
// later audio and video tag, and hands both out as typed chunks.
//
// Feeding: the bytes may be cut anywhere, also inside the file header or a
// tag header. An incomplete file header or tag is kept and completed by the
// next Feed; a tag is queued only once it is whole, so the chunks handed
// out are the same whatever the cuts. A tag being carried over holds at
// most its own declared size (at most kFlvMaxTagSize bytes), and only the
// bytes that actually arrived are stored; tags that are dropped (types
// other than 8, 9 and 18, script tags once the header is complete, a second
// part of a kind already collected) are skipped without being stored.
//
// Header block: grows as its parts arrive, up to kFlvMaxHeaderBlock bytes
// in all. A part that would take it past that bound is refused: its bytes
// are skipped, its part counts as present (the block completes without
// it), and that Feed returns false.
//
// Reading: Read never writes past the capacity. The header block comes
// whole in one Read when the capacity holds it (a buffer of
// kFlvMaxHeaderBlock bytes always does). With a smaller capacity it comes
// in consecutive chunks that all have type FLV_CHUNK_HEADER; the header is
// handed out only once, so the block is exactly the concatenation of the
// type-0 chunks, and no tag chunk comes before its last piece. A tag larger
// than the capacity comes as a first chunk of its own type followed by
// continuation chunks of type FLV_CHUNK_CONTINUATION.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace velkhttpsink {

// Chunk types.
constexpr int32_t FLV_CHUNK_HEADER = 0;     // the header block
constexpr int32_t FLV_CHUNK_KEY_VIDEO = 1;  // first chunk of a video tag whose first data byte is 0x17
constexpr int32_t FLV_CHUNK_VIDEO = 2;      // first chunk of any other video tag
constexpr int32_t FLV_CHUNK_AUDIO = 3;      // first chunk of an audio tag ...
constexpr int32_t FLV_CHUNK_CONTINUATION = 3;  // ... and every continuation chunk

// The one profile number that makes a splitter.
constexpr int32_t FLV_PROFILE_H264 = 98;

constexpr uint32_t kFlvFileHeaderSize = 13;
// Tag header and PreviousTagSize around the data.
constexpr uint32_t kFlvTagOverhead = 15;
constexpr uint32_t kFlvMaxTagSize = 0xFFFFFFu + kFlvTagOverhead;
// Largest header block (file header and the three parts).
constexpr uint32_t kFlvMaxHeaderBlock = 64 * 1024;

class CFlvProfile {
 public:
  virtual ~CFlvProfile() = default;
  // Splits the bytes. False when part of them was refused (a header part
  // over the bound, a null pointer with a count, memory running out).
  virtual bool Feed(const uint8_t* data, uint32_t count) = 0;
  // Makes the oldest queued tag the current one when nothing is being
  // handed out. Always true.
  virtual bool Next() = 0;
  // Copies the next chunk (at most capacity bytes) and its type; 0 when
  // there is nothing to hand out.
  virtual uint32_t Read(int32_t* type, uint8_t* buffer, uint32_t capacity) = 0;
  virtual void Reserved(int32_t /*value*/) {}
  // A value of 1 marks the video part present.
  virtual void SetVideoKind(uint8_t value) = 0;
  virtual void SetStateByte(uint8_t value) = 0;
  // Marks the audio part present unless the value is 100; true when it did.
  virtual bool SetAudioKind(uint8_t value) = 0;
  // The flags of the FLV file header (false until it has arrived).
  virtual bool HasVideo() const = 0;
  virtual bool HasAudio() const = 0;
};

// One tag waiting to be handed out.
struct FlvTagRecord {
  std::vector<uint8_t> bytes;  // tag header, data and PreviousTagSize
  int32_t chunkType = FLV_CHUNK_AUDIO;
};

class CFlvH264Profile : public CFlvProfile {
 public:
  CFlvH264Profile();
  ~CFlvH264Profile() override;
  CFlvH264Profile(const CFlvH264Profile&) = delete;
  CFlvH264Profile& operator=(const CFlvH264Profile&) = delete;

  bool Feed(const uint8_t* data, uint32_t count) override;
  bool Next() override;
  uint32_t Read(int32_t* type, uint8_t* buffer, uint32_t capacity) override;
  void SetVideoKind(uint8_t value) override;
  void SetStateByte(uint8_t value) override;
  bool SetAudioKind(uint8_t value) override;
  bool HasVideo() const override { return m_hasVideo; }
  bool HasAudio() const override { return m_hasAudio; }

  uint8_t ProfileNumber() const { return m_profileNumber; }
  uint8_t AudioKind() const { return m_audioKind; }
  uint8_t StateByte() const { return m_stateByte; }
  uint8_t VideoKind() const { return m_videoKind; }
  // Bytes of the header block collected so far (0 once handed out).
  uint32_t HeaderBytesUsed() const { return static_cast<uint32_t>(m_headerBuffer.size()); }
  bool HeaderPending() const { return m_headerPending; }
  size_t QueuedTags() const { return m_queue.size(); }

 private:
  // What becomes of the tag whose bytes are arriving.
  enum class Fate { Queue, HeaderPart, Skip };

  bool PartsPresent() const { return m_audioPart && m_videoPart && m_scriptPart; }
  bool HeaderReady() const;
  void ParseFileHeader();
  Fate Decide(uint8_t tagType, uint32_t total, bool* refused);
  void MarkPart(uint8_t tagType);
  bool CompleteTag();
  void DropIncoming(uint32_t taken);

  uint8_t m_profileNumber = FLV_PROFILE_H264;
  uint8_t m_audioKind = 0;
  uint8_t m_stateByte = 0;
  uint8_t m_videoKind = 0;
  // File header, then each collected part whole; its size is the header
  // bytes used.
  std::vector<uint8_t> m_headerBuffer;
  bool m_audioPart = false;
  bool m_videoPart = false;
  bool m_hasVideo = false;
  bool m_hasAudio = false;
  bool m_scriptPart = false;
  bool m_headerParsed = false;
  bool m_headerPending = true;
  std::unique_ptr<FlvTagRecord> m_current;
  uint32_t m_headerSent = 0;  // header bytes handed out so far
  uint32_t m_sent = 0;
  int32_t m_remaining = 0;
  bool m_partial = false;
  std::deque<std::unique_ptr<FlvTagRecord>> m_queue;

  // The tag being carried over: its first four bytes (type and size), then
  // once its fate is known and it is kept, all its bytes so far; its total
  // size and fate; or the bytes of a dropped tag still to be skipped.
  uint8_t m_head[4] = {};
  uint32_t m_headHave = 0;
  std::vector<uint8_t> m_incoming;
  uint32_t m_incomingTotal = 0;
  Fate m_incomingFate = Fate::Skip;
  uint32_t m_skipLeft = 0;
};

// The owning holder: a splitter for profile number 98, null for any other
// number (or when memory runs out).
std::unique_ptr<CFlvProfile> CreateFlvProfile(int32_t number);

}  // namespace velkhttpsink

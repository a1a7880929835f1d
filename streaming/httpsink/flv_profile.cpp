/*
 * Cuts an FLV byte stream into whole tags and hands them out as typed chunks. Feed works as a
 * state machine that takes as many bytes as its current step needs: the file header, the four-byte
 * start of a tag, then either a kept body or a skip count. CompleteTag moves a whole tag into the
 * header block or the queue. On the reading side, Next makes a queued tag current and Read drains
 * it, but not before the header block has gone out in full. Nothing here locks, so calls on one
 * object must not overlap.
 */
#include "flv_profile.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace velkhttpsink {

namespace {

constexpr uint8_t kTagAudio = 8;
constexpr uint8_t kTagVideo = 9;
constexpr uint8_t kTagScript = 18;
// Tag type and the 24-bit big-endian DataSize.
constexpr uint32_t kTagSizeFieldEnd = 4;
constexpr uint32_t kFirstDataByte = 11;
constexpr uint8_t kAvcKeyFrame = 0x17;
constexpr uint8_t kFlagVideo = 0x01;
constexpr uint8_t kFlagAudio = 0x04;
constexpr uint32_t kFlagsOffset = 4;
constexpr uint8_t kAudioKindNone = 100;

// Whole length of a tag from its first four bytes: size bytes 00 01 2C mean 300, and the overhead
// of 15 makes 315.
uint32_t TagTotal(const uint8_t* head) {
  return ((uint32_t(head[1]) << 16) | (uint32_t(head[2]) << 8) | uint32_t(head[3])) + kFlvTagOverhead;
}

}  // namespace

CFlvH264Profile::CFlvH264Profile() { m_headerBuffer.reserve(1024); }

CFlvH264Profile::~CFlvH264Profile() = default;

bool CFlvH264Profile::HeaderReady() const {
  // A part still arriving belongs in the block even if a setter has marked
  // its kind present meanwhile.
  return m_headerParsed && PartsPresent() && m_incomingFate != Fate::HeaderPart;
}

void CFlvH264Profile::ParseFileHeader() {
  m_headerParsed = true;
  uint8_t flags = m_headerBuffer[kFlagsOffset];
  m_hasVideo = (flags & kFlagVideo) != 0;
  m_hasAudio = (flags & kFlagAudio) != 0;
  // A kind that the flags rule out counts as collected, or the header block would wait forever for
  // a tag that does not come.
  if (!m_hasVideo) m_videoPart = true;
  if (!m_hasAudio) m_audioPart = true;
}

void CFlvH264Profile::MarkPart(uint8_t tagType) {
  if (tagType == kTagVideo) m_videoPart = true;
  if (tagType == kTagAudio) m_audioPart = true;
  if (tagType == kTagScript) m_scriptPart = true;
}

// Only a script tag can set the script part, as no setter does, so nothing is queued until one has
// arrived or been dropped. Until the block is complete, a second tag of a collected kind is lost,
// such as video frames that come ahead of the first audio tag.
CFlvH264Profile::Fate CFlvH264Profile::Decide(uint8_t tagType, uint32_t total, bool* refused) {
  if (PartsPresent()) return (tagType == kTagVideo || tagType == kTagAudio) ? Fate::Queue : Fate::Skip;
  bool present;
  switch (tagType) {
    case kTagVideo: present = m_videoPart; break;
    case kTagAudio: present = m_audioPart; break;
    case kTagScript: present = m_scriptPart; break;
    default: return Fate::Skip;
  }
  if (present) return Fate::Skip;
  if (m_headerBuffer.size() + total > kFlvMaxHeaderBlock) {
    // Refused: the block completes without this part.
    MarkPart(tagType);
    *refused = true;
    return Fate::Skip;
  }
  return Fate::HeaderPart;
}

// Ends the incoming tag: the bytes of it still to come are skipped. A
// header part dropped this way counts as present.
void CFlvH264Profile::DropIncoming(uint32_t taken) {
  if (m_incomingFate == Fate::HeaderPart) MarkPart(m_head[0]);
  // With a total of 315 and 4 bytes taken, 311 are left to skip. CompleteTag passes the whole
  // total, which leaves none and just resets the state for the next tag.
  m_skipLeft = m_incomingTotal > taken ? m_incomingTotal - taken : 0;
  // The swap frees the memory, where clear() would keep the capacity of a large tag.
  std::vector<uint8_t>().swap(m_incoming);
  m_incomingTotal = 0;
  m_incomingFate = Fate::Skip;
  m_headHave = 0;
}

// The incoming tag is whole: into the header block or the queue. False
// when memory ran out and the tag was dropped.
bool CFlvH264Profile::CompleteTag() {
  uint8_t tagType = m_incoming[0];
  bool ok = true;
  try {
    if (m_incomingFate == Fate::HeaderPart) {
      m_headerBuffer.insert(m_headerBuffer.end(), m_incoming.begin(), m_incoming.end());
      MarkPart(tagType);
    } else {
      auto record = std::make_unique<FlvTagRecord>();
      if (tagType == kTagVideo) {
        // A tag without data is 15 bytes long and index 11 would fall in its PreviousTagSize, so
        // the length is tested first.
        bool key = m_incomingTotal > kFlvTagOverhead && m_incoming[kFirstDataByte] == kAvcKeyFrame;
        record->chunkType = key ? FLV_CHUNK_KEY_VIDEO : FLV_CHUNK_VIDEO;
      } else {
        record->chunkType = FLV_CHUNK_AUDIO;
      }
      record->bytes = std::move(m_incoming);
      m_queue.push_back(std::move(record));
    }
    // Reached only on success. After a failed insert the fate is still HeaderPart, so DropIncoming
    // marks the part and the block can complete without it.
    m_incomingFate = Fate::Skip;
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  DropIncoming(m_incomingTotal);
  return ok;
}

bool CFlvH264Profile::Feed(const uint8_t* data, uint32_t count) {
  if (count == 0) return true;
  if (!data) return false;
  bool ok = true;
  uint32_t pos = 0;
  if (!m_headerParsed) {
    // The buffer was reserved for more than the file header: no allocation.
    uint32_t take = std::min<uint32_t>(count, kFlvFileHeaderSize - static_cast<uint32_t>(m_headerBuffer.size()));
    m_headerBuffer.insert(m_headerBuffer.end(), data, data + take);
    pos = take;
    if (m_headerBuffer.size() < kFlvFileHeaderSize) return true;
    ParseFileHeader();
  }
  while (pos < count) {
    uint32_t avail = count - pos;
    if (m_skipLeft > 0) {
      uint32_t n = std::min(avail, m_skipLeft);
      m_skipLeft -= n;
      pos += n;
      continue;
    }
    // m_headHave stays at four while a kept tag fills up, so this branch runs only at the start of
    // a tag. DropIncoming sets it back to zero.
    if (m_headHave < kTagSizeFieldEnd) {
      uint32_t n = std::min(avail, kTagSizeFieldEnd - m_headHave);
      std::memcpy(m_head + m_headHave, data + pos, n);
      m_headHave += n;
      pos += n;
      if (m_headHave < kTagSizeFieldEnd) break;
      m_incomingTotal = TagTotal(m_head);
      bool refused = false;
      m_incomingFate = Decide(m_head[0], m_incomingTotal, &refused);
      if (refused) ok = false;
      if (m_incomingFate == Fate::Skip) {
        DropIncoming(kTagSizeFieldEnd);
        continue;
      }
      try {
        // Room for as much of the tag as this call holds, never more than
        // the tag declares.
        m_incoming.reserve(std::min<uint64_t>(m_incomingTotal, uint64_t(kTagSizeFieldEnd) + (count - pos)));
        // Copied from m_head and not from data, because some of these four bytes may have come
        // with an earlier call.
        m_incoming.assign(m_head, m_head + kTagSizeFieldEnd);
      } catch (const std::bad_alloc&) {
        DropIncoming(kTagSizeFieldEnd);
        ok = false;
      }
      continue;
    }
    uint32_t have = static_cast<uint32_t>(m_incoming.size());
    // Stops at the end of this tag; bytes beyond it are the start of the next one and are handled
    // on the next pass.
    uint32_t n = std::min(avail, m_incomingTotal - have);
    try {
      m_incoming.insert(m_incoming.end(), data + pos, data + pos + n);
    } catch (const std::bad_alloc&) {
      // The rest of the tag, these bytes too, is skipped.
      DropIncoming(have);
      ok = false;
      continue;
    }
    pos += n;
    if (m_incoming.size() == m_incomingTotal && !CompleteTag()) ok = false;
  }
  return ok;
}

bool CFlvH264Profile::Next() {
  // Tags stay queued while the header is pending, and a half-read tag is not replaced. The result
  // is true even with an empty queue; the caller learns of that when Read returns 0.
  if (m_headerPending || m_current) return true;
  if (!m_queue.empty()) {
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
  }
  return true;
}

uint32_t CFlvH264Profile::Read(int32_t* type, uint8_t* buffer, uint32_t capacity) {
  if (!buffer || capacity == 0) return 0;
  if (m_headerPending) {
    if (!HeaderReady()) return 0;
    // Part flags are never cleared, and once all are set Decide admits no further header parts, so
    // this size cannot change between partial reads.
    uint32_t size = static_cast<uint32_t>(m_headerBuffer.size());
    uint32_t n = std::min(capacity, size - m_headerSent);
    std::memcpy(buffer, m_headerBuffer.data() + m_headerSent, n);
    m_headerSent += n;
    if (type) *type = FLV_CHUNK_HEADER;
    if (m_headerSent == size) {
      // Handed out once; the stream keeps the block from here on.
      m_headerPending = false;
      std::vector<uint8_t>().swap(m_headerBuffer);
      m_headerSent = 0;
    }
    return n;
  }
  if (!m_current) return 0;
  const std::vector<uint8_t>& bytes = m_current->bytes;
  uint32_t size = static_cast<uint32_t>(bytes.size());
  if (m_partial) {
    uint32_t n = std::min(capacity, size - m_sent);
    std::memcpy(buffer, bytes.data() + m_sent, n);
    m_sent += n;
    m_remaining -= static_cast<int32_t>(n);
    if (type) *type = FLV_CHUNK_CONTINUATION;
    if (m_remaining <= 0) {
      m_current.reset();
      m_partial = false;
      m_sent = 0;
      m_remaining = 0;
    }
    return n;
  }
  if (type) *type = m_current->chunkType;
  if (size <= capacity) {
    std::memcpy(buffer, bytes.data(), size);
    m_current.reset();
    return size;
  }
  // A 315-byte tag read with a capacity of 100 comes as 100, 100, 100 and 15 bytes, while
  // m_remaining goes from 215 to 115, 15 and 0.
  m_partial = true;
  std::memcpy(buffer, bytes.data(), capacity);
  m_sent = capacity;
  m_remaining = static_cast<int32_t>(size - capacity);
  return capacity;
}

void CFlvH264Profile::SetVideoKind(uint8_t value) {
  m_videoKind = value;
  if (value == 1) m_videoPart = true;
}

void CFlvH264Profile::SetStateByte(uint8_t value) { m_stateByte = value; }

bool CFlvH264Profile::SetAudioKind(uint8_t value) {
  m_audioKind = value;
  // The value 100 leaves the part flag as it was, so audio announced by the file header is still
  // waited for.
  if (value == kAudioKindNone) return false;
  m_audioPart = true;
  return true;
}

std::unique_ptr<CFlvProfile> CreateFlvProfile(int32_t number) {
  if (number != FLV_PROFILE_H264) return nullptr;
  try {
    return std::make_unique<CFlvH264Profile>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace velkhttpsink

/*
 * Turns a byte stream cut at arbitrary points into whole FLV tags. Push appends the new bytes to
 * one buffer, passes over the file header once, then calls back for each complete tag and erases
 * what it has used. A partial tag therefore waits for the next call. A bad header or tag type
 * stops the reader until Reset.
 */
#include "flv_tags.h"

namespace velkrtmpsink {

namespace {

uint32_t Be24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | Be24(p + 1); }

constexpr size_t kTagHeader = 11;
constexpr size_t kTrailer = 4;  // previous tag size
constexpr uint32_t kMaxHeader = 1024;

}  // namespace

void FlvTagReader::Reset() {
  m_buf.clear();
  m_headerDone = false;
  m_bad = false;
}

bool FlvTagReader::Push(const uint8_t* data, size_t size, const std::function<void(const FlvTag&)>& fn) {
  if (m_bad) return false;
  if (size) m_buf.insert(m_buf.end(), data, data + size);
  size_t pos = 0;
  const size_t n = m_buf.size();
  const uint8_t* b = m_buf.data();
  if (!m_headerDone) {
    if (n < 3) return true;
    if (b[0] == 'F' && b[1] == 'L' && b[2] == 'V') {
      if (n < 9) return true;
      const uint32_t headerSize = Be32(b + 5);
      if (headerSize < 9 || headerSize > kMaxHeader) {
        m_bad = true;
        return false;
      }
      if (n < headerSize + kTrailer) return true;
      pos = headerSize + kTrailer;
    }
    m_headerDone = true;  // a stream may also start with its first tag
  }
  while (n - pos >= kTagHeader) {
    const uint8_t* t = b + pos;
    const uint8_t type = t[0];
    if (type != kFlvAudio && type != kFlvVideo && type != kFlvScript) {
      m_bad = true;
      m_buf.clear();
      return false;
    }
    const uint32_t bodySize = Be24(t + 1);
    // A tag with a 100-byte body needs 11 + 100 + 4 = 115 bytes; with fewer it stays in the
    // buffer.
    if (n - pos < kTagHeader + bodySize + kTrailer) break;
    FlvTag tag;
    tag.type = type;
    // The fourth byte holds the top eight bits: 00 00 10 followed by 01 gives 0x01000010.
    tag.timestamp = Be24(t + 4) | (uint32_t(t[7]) << 24);
    // Points into m_buf, so the body is valid during the callback only, and the callback must not
    // call Push or Reset.
    tag.body = t + kTagHeader;
    tag.size = bodySize;
    fn(tag);
    pos += kTagHeader + bodySize + kTrailer;
  }
  m_buf.erase(m_buf.begin(), m_buf.begin() + long(pos));
  return true;
}

}  // namespace velkrtmpsink

// FLV byte stream to whole tags: the file header is skipped, each tag is
// handed on once all of it (and its previous-tag-size field) has arrived,
// however the stream was cut into samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace velkrtmpsink {

enum FlvTagType : uint8_t { kFlvAudio = 8, kFlvVideo = 9, kFlvScript = 18 };

struct FlvTag {
  uint8_t type = 0;
  uint32_t timestamp = 0;  // milliseconds
  const uint8_t* body = nullptr;
  uint32_t size = 0;
};

class FlvTagReader {
 public:
  // Takes the next bytes of the stream and calls fn for each complete tag.
  // False when the bytes are not FLV (an unknown or encrypted tag type, or
  // a bad header); the reader then takes nothing more until Reset.
  bool Push(const uint8_t* data, size_t size, const std::function<void(const FlvTag&)>& fn);
  void Reset();
  size_t Pending() const { return m_buf.size(); }

 private:
  std::vector<uint8_t> m_buf;
  bool m_headerDone = false;
  bool m_bad = false;
};

}  // namespace velkrtmpsink

// A small FLV reader for the multiplexer's tests: the file header, the
// tags with their fields and the onMetaData entries, each length checked.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace flvtest {

inline uint32_t Be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

struct Tag {
  int type = 0;
  uint32_t data_size = 0;
  uint32_t timestamp = 0;       // the 24 bits and the extended byte
  uint32_t stream_id = 0;
  uint32_t prev_size = 0;       // the PreviousTagSize that follows
  size_t offset = 0;            // of the tag header in the stream
  std::vector<uint8_t> data;
  // Video: frame type, AVC packet type, composition time.
  int frame_type() const { return data.empty() ? -1 : data[0] >> 4; }
  int packet_type() const { return data.size() < 2 ? -1 : data[1]; }
  int32_t composition() const {
    if (data.size() < 5) return 0;
    int32_t v = int32_t(Be(&data[2], 3));
    return v & 0x800000 ? v - 0x1000000 : v;
  }
};

struct Stream {
  bool ok = false;
  int flags = -1;
  std::vector<Tag> tags;
  std::string error;
};

// Every file header found starts a new part; `parts` gets their offsets.
inline Stream Parse(const std::vector<uint8_t>& b) {
  Stream s;
  if (b.size() < 13 || std::memcmp(b.data(), "FLV\x01", 4) != 0 || Be(&b[5], 4) != 9 || Be(&b[9], 4) != 0) {
    s.error = "bad file header";
    return s;
  }
  s.flags = b[4];
  size_t p = 13;
  while (p < b.size()) {
    if (b.size() - p < 11) {
      s.error = "truncated tag header";
      return s;
    }
    Tag t;
    t.offset = p;
    t.type = b[p];
    t.data_size = Be(&b[p + 1], 3);
    t.timestamp = Be(&b[p + 4], 3) | (uint32_t(b[p + 7]) << 24);
    t.stream_id = Be(&b[p + 8], 3);
    if (b.size() - p - 11 < size_t(t.data_size) + 4) {
      s.error = "truncated tag";
      return s;
    }
    t.data.assign(b.begin() + long(p + 11), b.begin() + long(p + 11 + t.data_size));
    t.prev_size = Be(&b[p + 11 + t.data_size], 4);
    s.tags.push_back(std::move(t));
    p += 11 + size_t(s.tags.back().data_size) + 4;
  }
  s.ok = true;
  return s;
}

// onMetaData as key -> value (numbers and booleans as doubles, strings as
// their length); the keys in order in `order`.
struct Metadata {
  bool ok = false;
  uint32_t count = 0;
  std::map<std::string, double> values;
  std::vector<std::string> order;
};

inline Metadata ParseMetadata(const std::vector<uint8_t>& d) {
  Metadata m;
  size_t p = 0;
  auto need = [&](size_t n) { return d.size() - p >= n; };
  if (!need(13) || d[0] != 2 || Be(&d[1], 2) != 10 || std::memcmp(&d[3], "onMetaData", 10) != 0) return m;
  p = 13;
  if (!need(5) || d[p] != 8) return m;
  m.count = Be(&d[p + 1], 4);
  p += 5;
  for (;;) {
    if (!need(3)) return m;
    const uint32_t klen = Be(&d[p], 2);
    if (klen == 0 && d[p + 2] == 9) {
      p += 3;
      break;
    }
    p += 2;
    if (!need(klen + 1)) return m;
    std::string key(reinterpret_cast<const char*>(&d[p]), klen);
    p += klen;
    const int marker = d[p++];
    double v = 0;
    if (marker == 0) {
      if (!need(8)) return m;
      uint64_t bits = (uint64_t(Be(&d[p], 4)) << 32) | Be(&d[p + 4], 4);
      std::memcpy(&v, &bits, 8);
      p += 8;
    } else if (marker == 1) {
      if (!need(1)) return m;
      v = d[p++];
    } else if (marker == 2) {
      if (!need(2)) return m;
      v = Be(&d[p], 2);
      p += 2;
      if (!need(size_t(v))) return m;
      p += size_t(v);
    } else {
      return m;
    }
    m.values[key] = v;
    m.order.push_back(key);
  }
  m.ok = p == d.size();
  return m;
}

}  // namespace flvtest

#include "nal_scan.h"

namespace velksplit {

namespace {

// Offset of the next 00 00 01 at or after `from`, or size.
size_t FindStartCode(const uint8_t* d, size_t size, size_t from) {
  for (size_t i = from; i + 2 < size; ++i) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return i;
  }
  return size;
}

}  // namespace

bool ForEachNal(const uint8_t* data, size_t size, const std::function<void(const uint8_t*, size_t)>& fn) {
  if (!data) return false;
  size_t sc = FindStartCode(data, size, 0);
  // Only zero bytes may come before the first start code.
  for (size_t i = 0; i < sc && i < size; ++i)
    if (data[i] != 0) return false;
  if (sc >= size) return false;
  size_t pos = sc + 3;
  while (pos <= size) {
    size_t next = FindStartCode(data, size, pos);
    size_t end = next;
    // Trailing zeros belong to the next start code (00 00 00 01).
    while (end > pos && data[end - 1] == 0 && next < size) end--;
    if (end > pos) fn(data + pos, end - pos);
    if (next >= size) break;
    pos = next + 3;
  }
  return true;
}

int NalType(VideoCodec codec, const uint8_t* nal, size_t size) {
  if (size < 1) return -1;
  return codec == VideoCodec::H264 ? (nal[0] & 0x1F) : ((nal[0] >> 1) & 0x3F);
}

bool HasKeyPicture(VideoCodec codec, const uint8_t* data, size_t size) {
  bool key = false;
  ForEachNal(data, size, [&](const uint8_t* nal, size_t n) {
    int t = NalType(codec, nal, n);
    if (codec == VideoCodec::H264 ? t == 5 : (t >= 16 && t <= 23)) key = true;
  });
  return key;
}

std::vector<uint8_t> ParameterSets(VideoCodec codec, const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  bool vps = codec == VideoCodec::H264, sps = false, pps = false;
  ForEachNal(data, size, [&](const uint8_t* nal, size_t n) {
    int t = NalType(codec, nal, n);
    bool isVps = codec == VideoCodec::HEVC && t == 32;
    bool isSps = codec == VideoCodec::H264 ? t == 7 : t == 33;
    bool isPps = codec == VideoCodec::H264 ? t == 8 : t == 34;
    if (!isVps && !isSps && !isPps) return;
    vps |= isVps;
    sps |= isSps;
    pps |= isPps;
    static const uint8_t sc[4] = {0, 0, 0, 1};
    out.insert(out.end(), sc, sc + 4);
    out.insert(out.end(), nal, nal + n);
  });
  if (!vps || !sps || !pps) out.clear();
  return out;
}

std::vector<uint8_t> LengthPrefixedToAnnexB(const uint8_t* data, size_t size, int lengthSize) {
  std::vector<uint8_t> out;
  if (!data || (lengthSize != 1 && lengthSize != 2 && lengthSize != 4)) return out;
  size_t pos = 0;
  while (pos < size) {
    if (size - pos < size_t(lengthSize)) return {};
    size_t len = 0;
    for (int i = 0; i < lengthSize; ++i) len = (len << 8) | data[pos + i];
    pos += size_t(lengthSize);
    if (len > size - pos) return {};
    static const uint8_t sc[4] = {0, 0, 0, 1};
    out.insert(out.end(), sc, sc + 4);
    out.insert(out.end(), data + pos, data + pos + len);
    pos += len;
  }
  return out;
}

}  // namespace velksplit

/*
 * Builds its stream queries on one walk: ForEachNal hands NAL units to a callback, and
 * HasKeyPicture and ParameterSets classify them with NalType. The callback cannot stop the walk,
 * so both go through the whole buffer. LengthPrefixedToAnnexB stands apart and leaves the
 * conversion to velkbits.
 */
#include "nal_scan.h"

#include "nal_units.h"

namespace velksplit {

bool ForEachNal(const uint8_t* data, size_t size, const std::function<void(const uint8_t*, size_t)>& fn) {
  if (!data) return false;
  const size_t sc = velkbits::FindStartCode(data, size, 0);
  // Only zero bytes may come before the first start code.
  for (size_t i = 0; i < sc && i < size; ++i)
    if (data[i] != 0) return false;
  if (sc >= size) return false;
  velkbits::CNalScanner scan(data, size);
  velkbits::NalUnit nal;
  while (scan.Next(&nal)) {
    // An empty unit, as between adjacent start codes, is not passed on.
    if (nal.end > nal.begin) fn(data + nal.begin, nal.end - nal.begin);
  }
  return true;
}

int NalType(VideoCodec codec, const uint8_t* nal, size_t size) {
  // -1 matches none of the type tests below.
  if (size < 1) return -1;
  return codec == VideoCodec::H264 ? velkbits::H264NalType(nal[0]) : velkbits::HevcNalType(nal[0]);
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
  // H.264 has no VPS, so that flag starts out met.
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
  // A partial set is dropped: an SPS without a PPS gives an empty result.
  if (!vps || !sps || !pps) out.clear();
  return out;
}

std::vector<uint8_t> LengthPrefixedToAnnexB(const uint8_t* data, size_t size, int lengthSize) {
  std::vector<uint8_t> out;
  if (!data || (lengthSize != 1 && lengthSize != 2 && lengthSize != 4)) return out;
  // Units appended before a bad length are discarded too.
  if (!velkbits::AppendLengthPrefixedAsAnnexB(data, size, lengthSize, false, &out)) return {};
  return out;
}

}  // namespace velksplit

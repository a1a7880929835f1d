// The RTSP server library's ADTS parser and packet building over arbitrary
// bytes. The first byte chooses how the rest is cut into units and the
// time stamps they get. Every packet must be at most 1400 bytes with a
// valid RTP header and an AU-header section (length 16) whose size is the
// whole access unit's; fragments must add up to that size with the marker
// on the last; RTP time stamps of successive access units must go forward.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rtsp_internal.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned cuts = data[0] & 3;
  const unsigned steps = data[0] >> 2;
  ++data;
  --size;
  velkrtsp::MediaDescription description("fuzz");
  description.AddTrack(VLQ_RTSP_MEDIA_AUDIO, 97, VLQ_RTSP_PAYLOAD_INFO{64, 44100, 2});
  auto p = velkrtsp::MakeAacPacketizer(97, 7, [&](int payload, int what, const uint8_t* d, size_t n) {
    Check(payload == 97 && n > 0);
    description.Update(payload, what, d, n);
  });
  uint16_t sequence = 0;
  bool have_previous = false;
  uint32_t previous_rtp = 0;
  size_t at = 0;
  uint32_t ms = 0;
  for (unsigned k = 0; k <= cuts && at <= size; ++k) {
    const size_t end = k == cuts ? size : at + (size - at) / 2;
    const std::vector<uint8_t> unit(data + at, data + end);
    at = end;
    ms = (steps & (1u << k)) ? ms + 21 : (ms > 10 ? ms - 10 : ms);
    if (!p->Packetize(unit.data(), unit.size(), ms)) {
      Check(p->Next() == nullptr);
      continue;
    }
    size_t au_size = 0, carried = 0;
    uint32_t au_rtp = 0;
    while (velkrtsp::RtpPacket* r = p->Next()) {
      const std::vector<uint8_t> d = r->data;
      r->Release();
      Check(d.size() >= 16 && d.size() <= 1400);
      Check(d[0] == 0x80 && (d[1] & 0x7F) == 97);
      Check(uint16_t(d[2] << 8 | d[3]) == sequence++);
      Check(d[12] == 0 && d[13] == 16);
      const size_t size_field = size_t(d[14] << 8 | d[15]) >> 3;
      Check((d[15] & 7) == 0);
      const uint32_t rtp = uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7];
      if (carried == 0) {
        au_size = size_field;
        au_rtp = rtp;
        Check(au_size > 0 && au_size <= unit.size());
        if (have_previous) Check(int32_t(rtp - previous_rtp) > 0);
        have_previous = true;
        previous_rtp = rtp;
      } else {
        Check(size_field == au_size && rtp == au_rtp);
      }
      carried += d.size() - 16;
      Check(carried <= au_size);
      const bool marker = d[1] & 0x80;
      Check(marker == (carried == au_size));
      if (marker) carried = 0;
    }
    Check(carried == 0);
  }
  (void)description.Ready();
  (void)description.BuildSdp("", 0);
  return 0;
}

// The RTSP server library's H.264 splitter and packet building over
// arbitrary bytes. The first byte chooses how the rest is cut into access
// units. Every packet must be at most 1413 bytes with a valid RTP header,
// the sequence numbers must count up, the marker must sit on the last
// packet of a unit only, FU-A fragments must start, continue and end in
// order, and every NAL unit the packets carry must be found, in order, in
// the unit it came from.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rtsp_internal.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The NAL unit must occur in the unit at or after *from.
void Find(const std::vector<uint8_t>& unit, const std::vector<uint8_t>& nal, size_t* from) {
  Check(!nal.empty());
  for (size_t i = *from; i + nal.size() <= unit.size(); ++i) {
    if (memcmp(&unit[i], nal.data(), nal.size()) == 0) {
      *from = i + nal.size();
      return;
    }
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned cuts = data[0] & 3;
  ++data;
  --size;
  velkrtsp::MediaDescription description("fuzz");
  description.AddTrack(VLQ_RTSP_MEDIA_VIDEO, 96, VLQ_RTSP_PAYLOAD_INFO{100, 0, 0});
  auto p = velkrtsp::MakeH264Packetizer(96, 0x01020304, [&](int payload, int what, const uint8_t* d, size_t n) {
    Check(payload == 96 && (what == velkrtsp::kParamSps || what == velkrtsp::kParamPps) && n > 0);
    description.Update(payload, what, d, n);
  });
  uint16_t sequence = 0;
  size_t at = 0;
  for (unsigned k = 0; k <= cuts && at <= size; ++k) {
    const size_t end = k == cuts ? size : at + (size - at) / 2;
    const std::vector<uint8_t> unit(data + at, data + end);
    const uint32_t ms = k * 40;
    at = end;
    if (!p->Packetize(unit.data(), unit.size(), ms)) {
      Check(p->Next() == nullptr);
      continue;
    }
    std::vector<std::vector<uint8_t>> packets;
    while (velkrtsp::RtpPacket* r = p->Next()) {
      Check(packets.size() < unit.size() + 1);
      packets.push_back(r->data);
      Check(r->timestamp_ms == ms);
      r->Release();
    }
    size_t from = 0;
    std::vector<uint8_t> fragment;
    bool fragmenting = false;
    for (size_t i = 0; i < packets.size(); ++i) {
      const auto& d = packets[i];
      Check(d.size() > 12 && d.size() <= 1413);
      Check(d[0] == 0x80 && (d[1] & 0x7F) == 96);
      Check(((d[1] & 0x80) != 0) == (i + 1 == packets.size()));
      Check(uint16_t(d[2] << 8 | d[3]) == sequence++);
      Check((uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7]) == ms * 90);
      const int type = d[12] & 0x1F;
      if (type == 28) {
        Check(d.size() >= 14);
        const bool start = d[13] & 0x80, stop = d[13] & 0x40;
        Check(!(start && stop));
        Check(start != fragmenting);
        if (start) fragment.assign(1, uint8_t((d[12] & 0xE0) | (d[13] & 0x1F)));
        fragment.insert(fragment.end(), d.begin() + 14, d.end());
        fragmenting = !stop;
        if (stop) Find(unit, fragment, &from);
      } else {
        Check(!fragmenting);
        if (type == 24) {
          for (size_t q = 13; q < d.size();) {
            Check(q + 2 <= d.size());
            const size_t n = size_t(d[q]) << 8 | d[q + 1];
            Check(q + 2 + n <= d.size());
            Find(unit, std::vector<uint8_t>(d.begin() + q + 2, d.begin() + q + 2 + n), &from);
            q += 2 + n;
          }
        } else {
          Find(unit, std::vector<uint8_t>(d.begin() + 12, d.end()), &from);
        }
      }
    }
    Check(!fragmenting);
  }
  (void)description.Ready();
  (void)description.BuildSdp("127.0.0.1", 554);
  return 0;
}

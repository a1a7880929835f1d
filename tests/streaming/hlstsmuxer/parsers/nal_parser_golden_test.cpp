// The H.264 and HEVC access-unit parsers' output pinned on awkward byte
// streams: start codes of three and four bytes, zero runs before them,
// codes inside payloads, short slices, a stream cut in a code, all fed in
// pieces of several sizes so that codes straddle samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "digest.h"
#include "video_parsers.h"

namespace {

using hlstsmuxer::CElementaryStreamPacket;
using hlstsmuxer::CEsParser;
using Bytes = std::vector<uint8_t>;

struct Lcg {
  uint32_t s;
  uint32_t Next() {
    s = s * 1103515245u + 12345u;
    return s >> 16;
  }
};

// Access units of `count` NAL units each behind a delimiter (when `aud`),
// headers drawn from `headers`, payloads of 0 to 40 bytes rich in zeros
// and ones.
Bytes AwkwardStream(uint32_t seed, const Bytes& aud, const Bytes& headers, int units, bool aud_first,
                    bool cut_end) {
  Lcg r{seed};
  Bytes s;
  auto code = [&] {
    for (uint32_t z = r.Next() % 4; z; --z) s.push_back(0);  // zeros before the code
    if (r.Next() % 2) s.push_back(0);
    s.insert(s.end(), {0, 0, 1});
  };
  for (int u = 0; u < units; ++u) {
    if (aud_first || u > 0) {
      code();
      s.insert(s.end(), aud.begin(), aud.end());
    }
    for (uint32_t n = 1 + r.Next() % 4; n; --n) {
      code();
      s.push_back(headers[r.Next() % headers.size()]);
      if (headers.size() > 4) s.push_back(1);  // HEVC: the second header byte
      for (uint32_t len = r.Next() % 41; len; --len) {
        const uint32_t k = r.Next() % 8;
        s.push_back(k < 3 ? 0 : k == 3 ? 1 : k == 4 ? 3 : uint8_t(r.Next()));
      }
    }
  }
  if (cut_end) s.insert(s.end(), {0, 0, 0, 1});
  return s;
}

void PutU64(Bytes* out, uint64_t v) {
  for (int s = 0; s < 64; s += 8) out->push_back(uint8_t(v >> s));
}

// The stream in pieces of 1 to maxPiece bytes, each packet recorded.
void Record(CEsParser* parser, const Bytes& stream, size_t maxPiece, Bytes* record) {
  auto drain = [&] {
    while (CElementaryStreamPacket* p = parser->GetPacket(7)) {
      PutU64(record, uint64_t(p->start));
      PutU64(record, uint64_t(p->stop));
      record->push_back(uint8_t(p->frameType));
      record->push_back(p->keyFrame);
      record->push_back(p->parsed);
      PutU64(record, p->size);
      record->insert(record->end(), p->data, p->data + p->size);
      delete p;
    }
  };
  Lcg r{uint32_t(maxPiece)};
  size_t at = 0;
  for (int64_t i = 0; at < stream.size(); ++i) {
    const size_t n = std::min(stream.size() - at, size_t(1 + r.Next() % maxPiece));
    parser->AddSample(0, 1000 + i * 90, 1000 + i * 90 + 1, int32_t(n), stream.data() + at);
    at += n;
    drain();
  }
  parser->EndOfStream();
  drain();
}

struct Case {
  const char* name;
  bool hevc;
  bool aud_first;
  bool cut_end;
  const char* md5;
};

}  // namespace

TEST(NalParserOutput, BytesAreUnchanged) {
  // H.264: slices (1, 5), parameter sets, SEI; HEVC: slice segments of
  // several types, a picture parameter set, VPS and SPS.
  const Bytes h264Aud = {0x09, 0xF0}, h264Headers = {0x41, 0x65, 0x67, 0x68, 0x06, 0x21};
  const Bytes hevcAud = {0x46, 0x01, 0x50}, hevcHeaders = {0x02, 0x26, 0x28, 0x44, 0x40, 0x42, 0x12, 0x2A};
  const Case cases[] = {
      {"h264", false, true, false, "2ecaebc491b15149040f289c0972e540"},
      {"h264_cut", false, true, true, "48a8ae06e7676014502ea504c41edd79"},
      {"h264_late_aud", false, false, false, "f60f145b3ee034143c67f7c3ad9de86f"},
      {"hevc", true, true, false, "e1a5f93a694d5e1be20116bc4d440606"},
      {"hevc_cut", true, true, true, "1bb6825bb931e34de6ceca3d3c57261f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes record;
    for (uint32_t seed : {1u, 2u, 3u}) {
      const Bytes stream = c.hevc ? AwkwardStream(seed, hevcAud, hevcHeaders, 60, c.aud_first, c.cut_end)
                                  : AwkwardStream(seed, h264Aud, h264Headers, 60, c.aud_first, c.cut_end);
      for (size_t maxPiece : {size_t(1), size_t(2), size_t(5), size_t(37), size_t(100000)}) {
        std::unique_ptr<CEsParser> parser;
        if (c.hevc)
          parser = std::make_unique<hlstsmuxer::CH265ElementaryStreamPacketBuffer>();
        else
          parser = std::make_unique<hlstsmuxer::CH264ElementaryStreamPacketBuffer>();
        Record(parser.get(), stream, maxPiece, &record);
      }
    }
    EXPECT_EQ(c.md5, velktest::md5_hex(record)) << record.size() << " bytes";
  }
}

// The video cutter's pushed units pinned by their MD5: delimited and bare
// streams with both start-code lengths, junk and zero runs, cut into
// pieces of many sizes, each unit with its time stamp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "digest.h"
#include "rtspsink_media.h"
#include "stream_scanners.h"

namespace {

using namespace velkrtspsink;
using rtspsinktest::Bytes;
using rtspsinktest::Cat;
using rtspsinktest::Nal;

void PutU32(Bytes* out, uint32_t v) {
  for (int s = 0; s < 32; s += 8) out->push_back(uint8_t(v >> s));
}

// Each pushed unit as its time, its length and its bytes, then what stays
// carried over, for every cut of the stream.
Bytes CutRecord(const Bytes& stream) {
  Bytes record;
  for (size_t chunk : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(4), size_t(5), size_t(7), size_t(64)}) {
    VideoAccessUnitCutter cutter;
    const PushUnit push = [&record](const uint8_t* data, size_t length, uint32_t ms) {
      PutU32(&record, ms);
      PutU32(&record, uint32_t(length));
      record.insert(record.end(), data, data + length);
    };
    const size_t step = chunk ? chunk : stream.size();
    for (size_t at = 0, i = 0; at < stream.size(); at += step, ++i) {
      const Bytes piece(stream.begin() + long(at), stream.begin() + long(std::min(stream.size(), at + step)));
      SampleBytes s;
      s.data = piece.data();
      s.length = piece.size();
      s.hasTimes = i % 5 != 4;
      s.start = int64_t(i) * 400000;
      s.stop = s.start + 400000;
      EXPECT_TRUE(cutter.Receive(s, push));
    }
    PutU32(&record, uint32_t(cutter.carried()));
    PutU32(&record, uint32_t(cutter.unitTime()));
  }
  return record;
}

}  // namespace

TEST(RtspCutterOutput, BytesAreUnchanged) {
  const Bytes aud = {0, 0, 0, 1, 0x09, 0xf0};
  const Bytes aud3 = {0, 0, 1, 0x09, 0x10};
  const Bytes zeros = {0, 0, 0, 0, 0, 0};
  const Bytes junk = {0x12, 0, 0, 2, 0, 0, 0, 0x34, 0, 1, 0};
  const Bytes sps = Nal(0x67, 12), pps = Nal(0x68, 6, 0xce, false), sei = Nal(0x06, 9);
  const Bytes idr = Nal(0x65, 700, 0x88), idrLater = Nal(0x65, 90, 0x20, false);
  const Bytes slice = Nal(0x41, 60, 0x88), sliceLater = Nal(0x41, 40, 0x20);
  const Bytes delimited = Cat({junk, aud, sps, pps, sei, idr, idrLater, zeros, aud, slice, sliceLater, aud3, slice,
                               zeros, aud, Nal(0x41, 30, 0x88, false), Nal(0x0c, 20), aud});
  const Bytes bare = Cat({junk, sps, pps, sei, idr, idrLater, slice, zeros, sei, slice, Nal(0x6e, 8), slice,
                          Nal(0x41, 30, 0x88, false), sliceLater, Nal(0x09 | 0x60, 2), slice, zeros});
  const struct {
    const char* name;
    const Bytes* stream;
    const char* md5;
  } cases[] = {
      {"delimited", &delimited, "337188a2fed00dd7914551f6e3057f62"},
      {"bare", &bare, "5dc004e4eaccf828a9b33c42018003d3"},
  };
  for (const auto& c : cases) {
    const Bytes record = CutRecord(*c.stream);
    EXPECT_EQ(c.md5, velktest::md5_hex(record)) << c.name << " (" << record.size() << " bytes)";
  }
}

// The FLV multiplexer's written bytes pinned by their MD5, with the video
// list's records (kind, picture order, composition, times) beside them:
// x264 streams with B pictures (picture order type 0, pyramids, MBAFF),
// without (type 2), a hand-made type 1 stream, as byte streams cut at access
// units and at random points and as one access unit per sample.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "access_units.h"
#include "digest.h"
#include "flv_multiplexer.h"
#include "nal_units.h"
#include "nal_writer.h"
#include "probe.h"
#include "testing.h"
#include "ts_test_streams.h"

using namespace vlqflvmx;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kFrame = 400000;  // 25 fps, 100 ns

class Collector : public IFlvSink {
 public:
  bool Connected() override { return true; }
  bool Deliver(const uint8_t* data, size_t length) override {
    bytes.insert(bytes.end(), data, data + length);
    return true;
  }
  Bytes bytes;
};

Bytes Encode(const std::string& dir, const std::string& name, const std::string& args) {
  const std::string path = dir + "/" + name;
  velktest::Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -t 1.6 -threads 1 " + args + " '" +
                  path + "'");
  return tstest::ReadBytes(path);
}

// An Annex B stream cut into access units (each with its parameter sets,
// SEI and AUD), as an encoder delivers them.
std::vector<Bytes> AccessUnits(const Bytes& es) {
  return velktest::SplitAccessUnits(std::string(es.begin(), es.end()));
}

// Picture order type 1: a cycle of two reference frames (offsets 4 and 6),
// non-reference pictures 2 earlier, one frame-numbered IDR every 9 frames.
Bytes PocType1Stream() {
  Bytes es;
  auto add = [&es](const Bytes& u) { es.insert(es.end(), u.begin(), u.end()); };
  {
    velktest::NalWriter w;
    w.Bits(0x67, 8);
    w.Bits(77, 8);
    w.Bits(0, 8);
    w.Bits(30, 8);
    w.Ue(0);    // sps id
    w.Ue(0);    // log2_max_frame_num - 4
    w.Ue(1);    // poc type
    w.Bits(0, 1);  // delta_pic_order_always_zero
    w.Se(-2);   // offset_for_non_ref_pic
    w.Se(1);    // offset_for_top_to_bottom
    w.Ue(2);
    w.Se(4);
    w.Se(6);
    w.Ue(2);    // max_num_ref_frames
    w.Bits(0, 1);
    w.Ue(10);   // 176 wide
    w.Ue(8);    // 144 high
    w.Bits(1, 1);  // frame_mbs_only
    w.Bits(1, 1);  // direct_8x8
    w.Bits(0, 1);  // cropping
    w.Bits(1, 1);  // vui
    w.Bits(0, 4);
    w.Bits(1, 1);  // timing
    w.Bits(1, 32);
    w.Bits(50, 32);
    w.Bits(1, 1);
    w.Bits(0, 4);  // no HRD, no pic_struct, no restriction
    add(w.Unit());
  }
  {
    velktest::NalWriter w;
    w.Bits(0x68, 8);
    w.Ue(0);
    w.Ue(0);
    w.Bits(0, 1);
    w.Bits(1, 1);  // bottom_field_pic_order_in_frame_present
    w.Ue(0);
    add(w.Unit());
  }
  // Decoding order I P b P b ..., frame_num counting reference frames.
  uint32_t frame_num = 0;
  for (int i = 0; i < 36; ++i) {
    const bool idr = i % 9 == 0;
    const bool ref = idr || i % 2 == 1;
    if (idr) frame_num = 0;
    velktest::NalWriter w;
    w.Bits(idr ? 0x65 : ref ? 0x41 : 0x01, 8);
    w.Ue(0);
    w.Ue(idr ? 7 : ref ? 5 : 6);
    w.Ue(0);
    w.Bits(frame_num & 15, 4);
    if (idr) w.Ue(uint64_t(i / 9));
    w.Se(i % 3 - 1);  // delta_pic_order_cnt[0]
    w.Se(1);          // delta_pic_order_cnt[1]
    w.Bits(0x5A5A, 16);
    add(w.Unit());
    if (ref) ++frame_num;
  }
  return es;
}

void LogRecords(CVideoFrameList& list, std::ostream& log) {
  for (size_t i = 0; i < list.Count(); ++i) {
    const VideoAccessUnit* v = list.At(i);
    log << ' ' << v->kind << '/' << v->poc << '/' << v->composition << '/' << v->line_time << '/' << v->units << '/'
        << v->nal_ref_idc << '/' << v->size;
  }
  log << '\n';
}

// Each NAL unit of an access unit behind a four-byte start code, as the
// list takes one access unit per sample.
Bytes FourByteCodes(const Bytes& au) {
  Bytes out;
  velkbits::CNalScanner scan(au.data(), au.size());
  velkbits::NalUnit nal;
  while (scan.Next(&nal)) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), au.begin() + long(nal.begin), au.begin() + long(nal.end));
  }
  return out;
}

// Byte stream cut at the access units (or at random points), or one
// access unit per sample.
enum class Feed { kUnits, kRandom, kSamples };

Bytes Mux(const Bytes& es, Feed feed, std::ostream& log) {
  const std::vector<Bytes> units = AccessUnits(es);
  Collector out;
  CMultiplexer mux(&out);
  FlvSettings s;
  s.streams = 2;
  mux.Configure(s);
  if (feed == Feed::kSamples) mux.SetVideoMode(true, nullptr, 0);
  if (feed == Feed::kRandom) {
    uint64_t seed = 12345;
    size_t at = 0;
    int64_t t = 0;
    while (at < es.size()) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      const size_t n = std::min<size_t>(es.size() - at, 1 + (seed >> 33) % 3000);
      mux.AddVideo(es.data() + at, n, true, t);
      mux.WriteStep();
      at += n;
      t += kFrame / 2;
    }
  } else {
    for (size_t i = 0; i < units.size(); ++i) {
      const Bytes u = feed == Feed::kSamples ? FourByteCodes(units[i]) : units[i];
      mux.AddVideo(u.data(), u.size(), true, int64_t(i) * kFrame);
      mux.WriteStep();
    }
  }
  mux.DrainVideo();
  LogRecords(mux.VideoList(), log);
  mux.Finish();
  return out.bytes;
}

}  // namespace

TEST(FlvMuxOutput, BytesAreUnchanged) {
  if (!velktest::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
  velktest::TempRoot root;
  struct Stream {
    const char* name;
    const char* args;  // empty: the hand-made stream
  };
  const Stream streams[] = {
      {"b.h264", "-c:v libx264 -preset ultrafast -bf 3 -x264-params b-adapt=0:b-pyramid=normal:keyint=12 -f h264"},
      {"b2.h264", "-c:v libx264 -preset medium -bf 2 -x264-params aud=1:keyint=20:scenecut=0 -f h264"},
      {"p.h264", "-c:v libx264 -preset ultrafast -bf 0 -x264-params keyint=10 -f h264"},
      {"i.h264", "-c:v libx264 -preset ultrafast -bf 2 -x264-params b-adapt=0:interlaced=1:keyint=8 -f h264"},
      {"poc1.h264", ""},
  };
  std::ostringstream log;
  for (const Stream& st : streams) {
    const Bytes es = *st.args ? Encode(root.path(), st.name, st.args) : PocType1Stream();
    ASSERT_FALSE(es.empty()) << st.name;
    for (Feed feed : {Feed::kUnits, Feed::kRandom, Feed::kSamples}) {
      log << st.name << ' ' << int(feed);
      const Bytes flv = Mux(es, feed, log);
      log << ' ' << flv.size() << ' ' << velktest::md5_hex(flv) << '\n';
    }
  }
  EXPECT_EQ("04c01be34d6d55d39f53ace55c463ded", velktest::md5_hex(log.str())) << log.str();
}

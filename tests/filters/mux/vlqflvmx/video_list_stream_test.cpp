// The video frame list on H.264 byte streams and per-sample input made by
// ffmpeg/libx264: access units, kinds, NAL units, composition times
// against ffmpeg's own FLV, and the time line.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "video_frame_list.h"
#include "video_list_fixture.h"

using flvvidtest::Clip;
using flvvidtest::GetClip;
using flvvidtest::RecordNals;
using vlqflvmx::CVideoFrameList;
using vlqflvmx::VideoAccessUnit;

namespace {

const Clip* Need(const std::string& name) {
  const Clip* c = GetClip(name);
  if (!c) ADD_FAILURE() << "fixture " << name << " not made (ffmpeg with libx264 needed)";
  return c;
}

// Where each reference frame's data begins in the byte stream: the start
// code of the first unit after the previous frame's slice (frames are one
// slice each here).
std::vector<size_t> FrameOffsets(const Clip& c) {
  std::vector<size_t> out = {0};
  const auto& s = c.annexb;
  bool after_slice = false;
  for (size_t i = 0; i + 4 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      const int t = s[i + 3] & 0x1F;
      if (after_slice) out.push_back(i);
      after_slice = t == 1 || t == 5;
    }
  return out;
}

// What a whole pass of the clip leaves in the list after Drain.
std::vector<VideoAccessUnit> Drained(CVideoFrameList& list) {
  list.Drain();
  std::vector<VideoAccessUnit> out;
  for (size_t i = 0; i < list.Count(); ++i) out.push_back(*list.At(i));
  return out;
}

enum class Cut { kPerFrame, kOneByte, kSeven, kRandom, kWhole };

// Feeds the byte stream cut as asked. Per frame, each piece carries its
// frame's decoding time; otherwise only the first piece has a time.
void Feed(CVideoFrameList& list, const Clip& c, Cut cut, int64_t time_base = 0) {
  const auto& s = c.annexb;
  if (cut == Cut::kPerFrame) {
    const std::vector<size_t> at = FrameOffsets(c);
    ASSERT_EQ(at.size(), c.frames.size());
    for (size_t i = 0; i < at.size(); ++i) {
      const size_t end = i + 1 < at.size() ? at[i + 1] : s.size();
      ASSERT_EQ(list.Add(s.data() + at[i], end - at[i], true, time_base + c.frames[i].dts_ms * 10000), 1);
    }
    return;
  }
  flvvidtest::Lcg rng{42};
  size_t pos = 0;
  bool first = true;
  while (pos < s.size()) {
    size_t n = s.size() - pos;
    if (cut == Cut::kOneByte) n = 1;
    if (cut == Cut::kSeven) n = std::min<size_t>(n, 7);
    if (cut == Cut::kRandom) n = std::min<size_t>(n, 1 + rng.Next() % 3000);
    ASSERT_EQ(list.Add(s.data() + pos, n, first, first ? time_base + 1 : 0), 1);
    first = false;
    pos += n;
  }
}

struct StreamCase {
  const char* clip;
  Cut cut;
};

class ByteStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ByteStream, EveryFrameQueuedWithItsNalUnitsKindAndComposition) {
  const Clip* c = Need(GetParam().clip);
  if (!c) return;
  CVideoFrameList list;
  Feed(list, *c, GetParam().cut);
  // The last access unit waits for the next one's first unit until Drain.
  EXPECT_EQ(list.Count(), c->frames.size() - 1);
  const std::vector<VideoAccessUnit> got = Drained(list);
  ASSERT_EQ(got.size(), c->frames.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const VideoAccessUnit& v = got[i];
    EXPECT_EQ(v.kind == vlqflvmx::kVideoKey, c->frames[i].key);
    EXPECT_NE(v.kind, vlqflvmx::kVideoUndecided);
    EXPECT_EQ(v.units, 2);
    // Composition as ffmpeg writes it for the same pictures.
    EXPECT_EQ((v.composition + 5000) / 10000, c->frames[i].cts_ms);
    EXPECT_GE(v.composition, 0);
    // Byte size: each NAL unit with a 4-byte length.
    uint64_t size = 0;
    for (int k = 0; k < v.nal_count; ++k) size += v.nals[k].length + 4;
    EXPECT_EQ(size, v.size);
    // The NAL units are ffmpeg's (the parameter sets ffmpeg keeps in its
    // sequence header; the first frame's units before the SPS are dropped).
    std::vector<std::vector<uint8_t>> want;
    for (const auto& n : c->frames[i].nals) {
      const int t = n[0] & 0x1F;
      if (t == 7 || t == 8 || (i == 0 && t != 1 && t != 5)) continue;
      want.push_back(n);
    }
    std::vector<std::vector<uint8_t>> have = RecordNals(v, true);
    if (i == 0) {
      EXPECT_EQ(v.data[0] & 0x1F, 7) << "the first record starts at the SPS";
      have.erase(std::remove_if(have.begin(), have.end(),
                                [](const std::vector<uint8_t>& n) { return (n[0] & 0x1F) != 1 && (n[0] & 0x1F) != 5; }),
                 have.end());
    }
    EXPECT_EQ(have, want);
  }
  // The stored parameter sets and the picture format.
  const vlqflvmx::VideoListFormat f = list.Format();
  ASSERT_EQ(f.sps_count, 1);
  ASSERT_EQ(f.pps_count, 1);
  std::vector<uint8_t> sets = {uint8_t(c->sps.size() >> 8), uint8_t(c->sps.size())};
  sets.insert(sets.end(), c->sps.begin(), c->sps.end());
  sets.push_back(uint8_t(c->pps.size() >> 8));
  sets.push_back(uint8_t(c->pps.size()));
  sets.insert(sets.end(), c->pps.begin(), c->pps.end());
  EXPECT_EQ(std::vector<uint8_t>(f.param_sets, f.param_sets + f.param_sets_length), sets);
  EXPECT_EQ(f.sps_bytes, c->sps.size() + 2);
  EXPECT_EQ(f.width, c->width);
  EXPECT_EQ(f.height, c->height);
  EXPECT_EQ(f.profile_idc, c->sps[1]);
  EXPECT_EQ(f.compatibility, c->sps[2]);
  EXPECT_EQ(f.level_idc, c->sps[3]);
  EXPECT_TRUE(f.byte_stream);
}

std::string CaseName(const ::testing::TestParamInfo<StreamCase>& i) {
  static const char* cuts[] = {"PerFrame", "OneByte", "Seven", "Random", "Whole"};
  return std::string(i.param.clip) + "_" + cuts[int(i.param.cut)];
}

INSTANTIATE_TEST_SUITE_P(Clips, ByteStream,
                         ::testing::Values(StreamCase{"plain", Cut::kPerFrame}, StreamCase{"plain", Cut::kOneByte},
                                           StreamCase{"plain", Cut::kRandom}, StreamCase{"plain", Cut::kWhole},
                                           StreamCase{"bframes", Cut::kPerFrame},
                                           StreamCase{"bframes", Cut::kSeven},
                                           StreamCase{"bframes", Cut::kRandom}, StreamCase{"mbaff", Cut::kPerFrame},
                                           StreamCase{"mbaff", Cut::kRandom}),
                         CaseName);

// With one piece per frame carrying its decoding time, the time line is
// those times, the field duration is found from them (the VUI's tick is a
// field, which the list first takes for half of one), and the statistics
// follow the queue.
TEST(VideoListTimeLine, FollowsFrameTimesAndFindsTheFieldDuration) {
  for (const char* name : {"plain", "bframes"}) {
    SCOPED_TRACE(name);
    const Clip* c = Need(name);
    if (!c) return;
    CVideoFrameList list;
    const int64_t base = 50000000;
    Feed(list, *c, Cut::kPerFrame, base);
    const std::vector<VideoAccessUnit> got = Drained(list);
    ASSERT_EQ(got.size(), c->frames.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].time, base + c->frames[i].dts_ms * 10000) << i;
      EXPECT_EQ(got[i].line_time, got[i].time) << i;
    }
    EXPECT_EQ(list.Format().field_duration, 166666);
    const vlqflvmx::VideoListStats st = list.Stats();
    EXPECT_EQ(st.count, int64_t(got.size()));
    EXPECT_EQ(st.units, 2 * int64_t(got.size()));
    EXPECT_EQ(st.head_kind, vlqflvmx::kVideoKey);
    EXPECT_EQ(st.head_time, base);
    EXPECT_EQ(st.duration, got.back().line_time + 2 * 166666 - base);
    int64_t bytes = 0;
    for (const auto& v : got) bytes += v.size;
    EXPECT_EQ(st.bytes, bytes);
    // Removing the head moves the head time and the counts.
    list.RemoveHead();
    EXPECT_EQ(list.Stats().head_time, got[1].line_time);
    EXPECT_EQ(list.Stats().count, int64_t(got.size()) - 1);
    EXPECT_EQ(list.Stats().bytes, bytes - got[0].size);
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Stats().duration, 0);
    EXPECT_EQ(list.Stats().head_kind, 0);
  }
}

// Pieces stamped with presentation times (out of order around B
// pictures, as a DirectShow encoder stamps them): once a picture shows the
// order, the decoding times are the stamps less the composition offsets,
// for the records queued before it too. Stamps from 0 would decode before
// 0: the line then starts at 0.
TEST(VideoListTimeLine, PresentationTimesGiveTheDecodingLine) {
  const Clip* c = Need("bframes");
  if (!c) return;
  const std::vector<size_t> at = FrameOffsets(*c);
  ASSERT_EQ(at.size(), c->frames.size());
  ASSERT_GT(c->frames[0].cts_ms, 0);
  // The first picture stamped 1 s, and 0.
  for (const int64_t base : {10000000 - c->frames[0].cts_ms * 10000, -c->frames[0].cts_ms * 10000}) {
    SCOPED_TRACE(base);
    CVideoFrameList list;
    for (size_t i = 0; i < at.size(); ++i) {
      const size_t end = i + 1 < at.size() ? at[i + 1] : c->annexb.size();
      const int64_t pts = (c->frames[i].dts_ms + c->frames[i].cts_ms) * 10000;
      ASSERT_EQ(list.Add(c->annexb.data() + at[i], end - at[i], true, base + pts), 1);
    }
    const std::vector<VideoAccessUnit> got = Drained(list);
    ASSERT_EQ(got.size(), c->frames.size());
    const int64_t line0 = std::max<int64_t>(base, 0);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].line_time, line0 + c->frames[i].dts_ms * 10000) << i;
      EXPECT_EQ(got[i].composition, c->frames[i].cts_ms * 10000) << i;
      EXPECT_EQ(got[i].time, base + (c->frames[i].dts_ms + c->frames[i].cts_ms) * 10000) << i;
    }
    EXPECT_EQ(list.Stats().head_time, line0);
  }
}

// Times the list does not take: 0 once it holds data, and more than 10 s
// before its end; frames without a time continue the line by the field
// duration.
TEST(VideoListTimeLine, ZeroAndStaleTimesAreNoTimes) {
  const Clip* c = Need("plain");
  if (!c) return;
  CVideoFrameList list;
  const std::vector<size_t> at = FrameOffsets(*c);
  const int64_t base = 200000000;
  for (size_t i = 0; i < at.size(); ++i) {
    const size_t end = i + 1 < at.size() ? at[i + 1] : c->annexb.size();
    int64_t t = base + int64_t(i) * 333333;
    if (i >= 20 && i < 25) t = 0;
    if (i >= 25 && i < 30) t = base - 150000000;
    ASSERT_EQ(list.Add(c->annexb.data() + at[i], end - at[i], true, t), 1);
  }
  const std::vector<VideoAccessUnit> got = Drained(list);
  ASSERT_EQ(got.size(), at.size());
  for (size_t i = 20; i < 30; ++i) {
    EXPECT_EQ(got[i].time, vlqflvmx::kNoTime) << i;
    EXPECT_EQ(got[i].line_time, got[i - 1].line_time + 333332) << i;
  }
  EXPECT_EQ(got[30].line_time, base + 30 * 333333);
}

// A stream joined in the middle of a group of pictures files nothing until
// the next SPS, PPS and I slice; the first record then starts at the SPS.
TEST(VideoListByteStream, JoinedMidGopStartsAtTheNextKeyFrame) {
  const Clip* c = Need("plain");
  if (!c) return;
  const std::vector<size_t> auds = flvvidtest::AudOffsets(c->annexb);
  ASSERT_GE(auds.size(), 20u);
  CVideoFrameList list;
  const size_t from = auds[5];
  ASSERT_EQ(list.Add(c->annexb.data() + from, c->annexb.size() - from, true, 10000000), 1);
  const std::vector<VideoAccessUnit> got = Drained(list);
  ASSERT_EQ(got.size(), c->frames.size() - 15);
  EXPECT_EQ(got[0].kind, vlqflvmx::kVideoKey);
  EXPECT_EQ(got[0].data[0] & 0x1F, 7);
  EXPECT_EQ(got[0].composition, 0);
}

// Without a time the list does not start.
TEST(VideoListByteStream, NoStartWithoutATime) {
  const Clip* c = Need("plain");
  if (!c) return;
  CVideoFrameList list;
  ASSERT_EQ(list.Add(c->annexb.data(), c->annexb.size(), false, 0), 1);
  list.Drain();
  EXPECT_EQ(list.Count(), 0u);
  // A later piece with a time starts it at the next key frame.
  ASSERT_EQ(list.Add(c->annexb.data(), c->annexb.size(), true, 40000000), 1);
  list.Drain();
  EXPECT_EQ(list.Count(), c->frames.size());
}

// Per-sample mode: one access unit per sample with 4-byte start codes; the
// record holds length-prefixed NAL units in place of the start codes.
TEST(VideoListPerSample, EachSampleIsOneLengthPrefixedAccessUnit) {
  for (const char* name : {"plain", "bframes"}) {
    SCOPED_TRACE(name);
    const Clip* c = Need(name);
    if (!c) return;
    CVideoFrameList list;
    list.SetMode(true, nullptr, 0);
    std::vector<std::vector<uint8_t>> samples;
    for (const auto& f : c->frames) {
      std::vector<uint8_t> s;
      auto put = [&](const std::vector<uint8_t>& n) {
        s.insert(s.end(), {0, 0, 0, 1});
        s.insert(s.end(), n.begin(), n.end());
      };
      if (f.key) {
        put(c->sps);
        put(c->pps);
      }
      for (const auto& n : f.nals) put(n);
      samples.push_back(s);
    }
    // A sample before the first key frame, and one without a time, are
    // dropped until the list starts.
    ASSERT_EQ(list.Add(samples[1].data(), samples[1].size(), true, 1000), 1);
    ASSERT_EQ(list.Add(samples[0].data(), samples[0].size(), false, 0), 1);
    EXPECT_EQ(list.Count(), 0u);
    for (size_t i = 0; i < samples.size(); ++i)
      ASSERT_EQ(list.Add(samples[i].data(), samples[i].size(), true, 10000000 + c->frames[i].dts_ms * 10000), 1);
    ASSERT_EQ(list.Count(), c->frames.size());
    for (size_t i = 0; i < list.Count(); ++i) {
      SCOPED_TRACE(i);
      const VideoAccessUnit& v = *list.At(i);
      EXPECT_EQ(v.nals, nullptr);
      EXPECT_EQ(v.kind == vlqflvmx::kVideoKey, c->frames[i].key);
      // Leading delimiters and parameter sets are left out, the rest is
      // as sent.
      std::vector<std::vector<uint8_t>> want = c->frames[i].nals;
      while (!want.empty() && (want[0][0] & 0x1F) == 9) want.erase(want.begin());
      EXPECT_EQ(RecordNals(v, false), want);
      EXPECT_EQ((v.composition + 5000) / 10000, c->frames[i].cts_ms);
      EXPECT_EQ(v.time, 10000000 + c->frames[i].dts_ms * 10000);
    }
    const vlqflvmx::VideoListFormat f = list.Format();
    EXPECT_FALSE(f.byte_stream);
    EXPECT_EQ(f.sps_count, 1);
    EXPECT_EQ(f.pps_count, 1);
    EXPECT_EQ(f.width, 160);
    EXPECT_EQ(f.height, 128) << "per-sample mode applies no cropping";
  }
}

}  // namespace

namespace {

// Per-sample input whose key frames carry no parameter sets starts on
// those of the header handed over (16-bit lengths or start codes).
TEST(VideoListPerSample, StartsOnTheGivenHeaderWhenSamplesCarryNoParameterSets) {
  const Clip* c = Need("plain");
  if (!c) return;
  auto be16 = [](const std::vector<uint8_t>& n) {
    std::vector<uint8_t> v = {uint8_t(n.size() >> 8), uint8_t(n.size())};
    v.insert(v.end(), n.begin(), n.end());
    return v;
  };
  auto coded = [](const std::vector<uint8_t>& n) {
    std::vector<uint8_t> v = {0, 0, 0, 1};
    v.insert(v.end(), n.begin(), n.end());
    return v;
  };
  for (bool lengths : {true, false}) {
    SCOPED_TRACE(lengths ? "16-bit lengths" : "start codes");
    std::vector<uint8_t> header = lengths ? be16(c->sps) : coded(c->sps);
    const std::vector<uint8_t> pps = lengths ? be16(c->pps) : coded(c->pps);
    header.insert(header.end(), pps.begin(), pps.end());
    CVideoFrameList list;
    // Without a header nothing starts.
    list.SetMode(true, nullptr, 0);
    std::vector<std::vector<uint8_t>> samples;
    for (const auto& f : c->frames) {
      std::vector<uint8_t> s;
      for (const auto& n : f.nals) {
        const std::vector<uint8_t> u = coded(n);
        s.insert(s.end(), u.begin(), u.end());
      }
      samples.push_back(s);
    }
    ASSERT_EQ(list.Add(samples[0].data(), samples[0].size(), true, 1000), 1);
    EXPECT_EQ(list.Count(), 0u);
    list.SetMode(true, header.data(), header.size());
    for (size_t i = 0; i < samples.size(); ++i)
      ASSERT_EQ(list.Add(samples[i].data(), samples[i].size(), true, 2000 + c->frames[i].dts_ms * 10000), 1);
    EXPECT_EQ(list.Count(), c->frames.size());
    const vlqflvmx::VideoListFormat f = list.Format();
    EXPECT_EQ(f.sps_count, 1);
    EXPECT_EQ(f.pps_count, 1);
    std::vector<uint8_t> sets = be16(c->sps);
    const std::vector<uint8_t> p = be16(c->pps);
    sets.insert(sets.end(), p.begin(), p.end());
    EXPECT_EQ(std::vector<uint8_t>(f.param_sets, f.param_sets + f.param_sets_length), sets);
    EXPECT_EQ(f.width, 160);
  }
}

}  // namespace

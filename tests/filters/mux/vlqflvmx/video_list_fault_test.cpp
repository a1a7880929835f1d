// The video frame list under hostile input and full buffers: bad parameter
// sets, garbage, truncated units, oversized samples and NAL floods leave it
// sound, refusals are reported, and good data that follows is queued.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "video_frame_list.h"
#include "video_list_fixture.h"

using flvvidtest::Clip;
using flvvidtest::GetClip;
using flvvidtest::RecordNals;
using vlqflvmx::CVideoFrameList;
using vlqflvmx::VideoAccessUnit;
using flvvidtest::MakePps;
using flvvidtest::MakeSlice;
using flvvidtest::MakeSps;
using flvvidtest::MakeStream;
using flvvidtest::SpsFields;

namespace {

size_t QueuedAfter(const std::vector<uint8_t>& s) {
  CVideoFrameList list;
  EXPECT_EQ(list.Add(s.data(), s.size(), true, 1000), 1);
  list.Drain();
  return list.Count();
}

// A set with a value out of range, a zero timing value or no picture size
// is refused, so the list never starts on it; the sound set starts it.
TEST(VideoListFaults, BadSequenceParameterSetsAreRefused) {
  struct Case {
    const char* name;
    std::function<void(SpsFields&)> set;
    bool starts;
  };
  const Case cases[] = {
      {"sound", [](SpsFields&) {}, true},
      {"width of one macroblock", [](SpsFields& f) { f.width_mbs_minus1 = 0; }, false},
      {"height of one map unit", [](SpsFields& f) { f.height_mbs_minus1 = 0; }, false},
      {"log2_max_frame_num over 16", [](SpsFields& f) { f.log2_frame_num_minus4 = 13; }, false},
      {"picture order type 3", [](SpsFields& f) { f.poc_type = 3; }, false},
      {"time_scale 0", [](SpsFields& f) { f.time_scale = 0; }, false},
      {"num_units_in_tick 0", [](SpsFields& f) { f.units_in_tick = 0; }, false},
      {"cropping past the width", [](SpsFields& f) { f.crop_right = 100; }, false},
      {"huge width", [](SpsFields& f) { f.width_mbs_minus1 = 0xFFFFFF; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpsFields f;
    c.set(f);
    const size_t n = QueuedAfter(MakeStream(f, 6));
    EXPECT_EQ(n, c.starts ? 6u : 0u);
  }
  // A set cut inside its VUI is refused too.
  std::vector<uint8_t> cut = MakeSps(SpsFields{});
  cut.resize(cut.size() - 6);
  const std::vector<uint8_t> rest = MakeStream(SpsFields{}, 3);
  std::vector<uint8_t> s = cut;
  const std::vector<uint8_t> pps = MakePps(), idr = MakeSlice(true, 0);
  s.insert(s.end(), pps.begin(), pps.end());
  s.insert(s.end(), idr.begin(), idr.end());
  EXPECT_EQ(QueuedAfter(s), 0u);
}

// Hostile bytes, then a good clip: no crash or out-of-bounds access (the
// sanitizers watch), and the clip's frames are queued.
TEST(VideoListFaults, GoodDataAfterHostileBytesIsQueued) {
  const Clip* c = GetClip("plain");
  ASSERT_TRUE(c) << "ffmpeg with libx264 needed";
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
  };
  const Case cases[] = {
      {"random bytes",
       [] {
         flvvidtest::Lcg r{7};
         std::vector<uint8_t> v(200000);
         for (auto& b : v) b = uint8_t(r.Next());
         return v;
       }},
      {"start codes with random units",
       [] {
         flvvidtest::Lcg r{9};
         std::vector<uint8_t> v;
         static const uint8_t kHeaders[] = {0x67, 0x68, 0x65, 0x41, 0x01, 0x06, 0x09, 0x27, 0x28, 0x21, 0x25};
         for (int i = 0; i < 3000; ++i) {
           v.insert(v.end(), {0, 0, 1, kHeaders[r.Next() % sizeof(kHeaders)]});
           const size_t n = r.Next() % 40;
           for (size_t k = 0; k < n; ++k) v.push_back(uint8_t(r.Next()));
         }
         return v;
       }},
      {"truncated units of the clip",
       [c] {
         flvvidtest::Lcg r{11};
         std::vector<uint8_t> v;
         const auto& s = c->annexb;
         size_t i = 0;
         while (i + 3 < s.size()) {
           size_t j = i + 3;
           while (j + 3 < s.size() && !(s[j] == 0 && s[j + 1] == 0 && s[j + 2] == 1)) ++j;
           const size_t keep = 4 + r.Next() % std::max<size_t>(1, (j - i) / 2);
           v.insert(v.end(), s.begin() + long(i), s.begin() + long(std::min(j, i + keep)));
           i = j;
         }
         return v;
       }},
      {"SEI with sizes past its end",
       [] {
         std::vector<uint8_t> v = MakeStream(SpsFields{}, 2);
         for (int i = 0; i < 50; ++i) v.insert(v.end(), {0, 0, 1, 0x06, 0x01, 0xFF, 0xFF, 0xFF, 0x40, 0x11, 0x80});
         return v;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CVideoFrameList list;
    const std::vector<uint8_t> bad = k.make();
    // Cut into odd pieces, with times.
    for (size_t i = 0, t = 1; i < bad.size(); i += 977, ++t)
      ASSERT_EQ(list.Add(bad.data() + i, std::min<size_t>(977, bad.size() - i), true, int64_t(t) * 10000), 1);
    const size_t before = list.Count();
    // Good data from a later time, starting with a full unit.
    const int64_t t0 = 100000000;
    for (size_t i = 0; i < c->annexb.size(); i += 1500)
      ASSERT_EQ(list.Add(c->annexb.data() + i, std::min<size_t>(1500, c->annexb.size() - i), true, t0 + int64_t(i)), 1);
    list.Drain();
    ASSERT_GE(list.Count(), before + c->frames.size() - 1);
    // The clip's last frames, whole and in order.
    for (size_t i = 1; i <= c->frames.size() - 1; ++i) {
      const VideoAccessUnit& v = *list.At(list.Count() - i);
      const auto& want = c->frames[c->frames.size() - i];
      EXPECT_EQ(RecordNals(v, true), want.nals) << "frame from the end " << i;
    }
  }
}

// A sample larger than the buffers can take is refused with 0 and the
// list goes on; in per-sample mode too.
TEST(VideoListFaults, OversizedSamplesAreRefused) {
  const Clip* c = GetClip("plain");
  ASSERT_TRUE(c);
  for (bool per_sample : {false, true}) {
    SCOPED_TRACE(per_sample ? "per sample" : "byte stream");
    CVideoFrameList list;
    list.SetMode(per_sample, nullptr, 0);
    std::vector<uint8_t> huge(25 << 20, 0xFF);
    huge[0] = huge[1] = huge[2] = 0;
    huge[3] = 1;
    EXPECT_EQ(list.Add(huge.data(), huge.size(), true, 1000), 0);
    EXPECT_EQ(list.Count(), 0u);
    if (per_sample) continue;
    ASSERT_EQ(list.Add(c->annexb.data(), c->annexb.size(), true, 2000), 1);
    list.Drain();
    EXPECT_EQ(list.Count(), c->frames.size());
  }
}

// Frames made large with filler units: fed over and over with the writer
// taking each head, the data wraps around the buffer many times and every
// record still holds its own bytes; with nobody taking them, the buffer
// fills, the data is refused (never written over), and room returns once
// the records go.
TEST(VideoListFaults, BufferWrapsAndRefusesWhenFull) {
  SpsFields f;
  std::vector<std::vector<uint8_t>> frames;
  flvvidtest::Lcg r{3};
  for (int i = 0; i < 8; ++i) {
    std::vector<uint8_t> fr = i == 0 ? MakeSps(f) : std::vector<uint8_t>{};
    if (i == 0) {
      const std::vector<uint8_t> pps = MakePps();
      fr.insert(fr.end(), pps.begin(), pps.end());
    }
    const std::vector<uint8_t> sl = MakeSlice(i == 0, uint32_t(i));
    fr.insert(fr.end(), sl.begin(), sl.end());
    // Filler data (type 12) belongs to the frame before it.
    fr.insert(fr.end(), {0, 0, 0, 1, 0x0C});
    const size_t n = 700000 + r.Next() % 300000;
    for (size_t k = 0; k < n; ++k) fr.push_back(uint8_t(0x10 + r.Next() % 0xE0));
    frames.push_back(fr);
  }
  // Whether a record's last unit is the filler of one of the frames.
  auto holds_filler = [&](const VideoAccessUnit& v) {
    const std::vector<std::vector<uint8_t>> nals = RecordNals(v, false);
    if (nals.size() < 2) return false;
    const std::vector<uint8_t>& e = nals.back();
    for (const auto& fr : frames)
      if (e.size() > 1 && e.size() <= fr.size() && std::equal(e.begin(), e.end(), fr.end() - long(e.size())))
        return true;
    return false;
  };

  for (bool per_sample : {false, true}) {
    SCOPED_TRACE(per_sample ? "per sample" : "byte stream");
    CVideoFrameList list;
    list.SetMode(per_sample, nullptr, 0);
    int64_t t = 10000000;
    size_t queued = 0;
    // About 100 MB through the 21 MB buffer.
    for (int pass = 0; pass < 14; ++pass) {
      for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(list.Add(frames[i].data(), frames[i].size(), true, t), 1) << pass << " " << i;
        t += 400000;
        while (list.Count() > 0) {
          EXPECT_TRUE(holds_filler(*list.Head())) << "record " << queued << " holds bytes of no frame";
          list.RemoveHead();
          ++queued;
        }
      }
    }
    EXPECT_GE(queued, 14 * frames.size() - 2);

    // Nobody takes the records now.
    size_t refused = 0, before = 0;
    for (int i = 0; i < 40 && refused == 0; ++i) {
      before = list.Count();
      const auto& fr = frames[1 + size_t(i) % 7];
      if (list.Add(fr.data(), fr.size(), true, t) == 0) ++refused;
      t += 400000;
    }
    ASSERT_EQ(refused, 1u) << "the buffer never filled";
    EXPECT_EQ(list.Count(), before);
    EXPECT_GT(before, 10u);
    for (size_t i = 0; i < list.Count(); ++i)
      EXPECT_TRUE(holds_filler(*list.At(i))) << "record " << i << " was written over";
    while (list.Count()) list.RemoveHead();
    EXPECT_EQ(list.Add(frames[1].data(), frames[1].size(), true, t), 1);
  }
}

// An access unit of more NAL units than the index holds is dropped whole;
// the frames after it are queued.
TEST(VideoListFaults, NalFloodIsDropped) {
  std::vector<uint8_t> s = MakeStream(SpsFields{}, 3);
  const std::vector<uint8_t> p = MakeSlice(false, 3);
  s.insert(s.end(), p.begin(), p.end());
  for (int i = 0; i < 80000; ++i) s.insert(s.end(), {0, 0, 1, 0x0C, 0xFF});
  for (int i = 4; i < 8; ++i) {
    const std::vector<uint8_t> sl = MakeSlice(false, uint32_t(i));
    s.insert(s.end(), sl.begin(), sl.end());
  }
  CVideoFrameList list;
  ASSERT_EQ(list.Add(s.data(), s.size(), true, 1000), 1);
  list.Drain();
  ASSERT_EQ(list.Count(), 7u);
  for (size_t i = 0; i < list.Count(); ++i) EXPECT_LE(list.At(i)->nal_count, 4);
}

}  // namespace

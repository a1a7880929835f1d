// The MPEG video decoder in graphs: pictures against mpeg2dec and ffmpeg,
// their times, output types, size changes, quality and rate, the end of
// the stream and damaged input.
#include <gtest/gtest.h>

#include <dvdmedia.h>
#include <oleauto.h>
#include <uuids.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <random>

#include "mpeg2_video.h"
#include "probe.h"
#include "testing.h"
#include "vdec_fixture.h"

namespace vdectest {
namespace {

using vlqvdec::CMpegVideoDecoder;

// The trailing static_assert takes the caller's semicolon, so the macro reads like one statement.
// GTEST_SKIP returns from the enclosing function, so the macro belongs directly in a test body; in
// a helper it would leave only the helper. The argument is evaluated again for the message.
#define REQUIRE_CLIP(c)                                        \
  if ((c).units.empty()) GTEST_SKIP() << "ffmpeg made no " << (c).name; \
  static_assert(true)

TEST(MpegVideoDecoderPictures, Mpeg1EqualsMpeg2decAndFfmpeg) {
  REQUIRE_CLIP(Mpeg1Cif());
  ExpectSameAsReferences(Mpeg1Cif());
}

TEST(MpegVideoDecoderPictures, InterlacedMpeg2EqualsMpeg2decAndFfmpeg) {
  REQUIRE_CLIP(Mpeg2Sd());
  ExpectSameAsReferences(Mpeg2Sd());
}

TEST(MpegVideoDecoderPictures, FourTwoTwoAsYuy2EqualsMpeg2decAndFfmpeg) {
  REQUIRE_CLIP(Mpeg2Yuv422());
  ExpectSameAsReferences(Mpeg2Yuv422());
}

// 16-bit pixels widened to 24 (bit replication), BGR order.
Bytes Widen16(const Bytes& in, bool green6) {
  Bytes out;
  out.reserve(in.size() / 2 * 3);
  // The bound i + 1 < size means that an odd last byte is dropped and never read as half a pixel.
  for (size_t i = 0; i + 1 < in.size(); i += 2) {
    // The low byte comes first in memory.
    const unsigned v = in[i] | (in[i + 1] << 8);
    // Blue is in the low five bits of both layouts. In 565 red starts at bit 11 and needs no mask,
    // because v has only 16 bits; in 555 it starts at bit 10, and the mask removes the unused top
    // bit.
    const unsigned b = v & 31, g = green6 ? (v >> 5) & 63 : (v >> 5) & 31, r = green6 ? v >> 11 : (v >> 10) & 31;
    // Repeating the high bits in the low ones stretches the range to its ends: 31 becomes 248 | 7
    // = 255, 16 becomes 128 | 4 = 132, and 0 stays 0. A plain shift would stop at 248 and lower
    // the PSNR of bright areas.
    out.push_back(uint8_t((b << 3) | (b >> 2)));
    out.push_back(uint8_t(green6 ? (g << 2) | (g >> 4) : (g << 3) | (g >> 2)));
    out.push_back(uint8_t((r << 3) | (r >> 2)));
  }
  return out;
}

TEST(MpegVideoDecoderPictures, RgbOutputsAreBottomUpNearFfmpeg) {
  const Clip& c = Mpeg1Cif();
  REQUIRE_CLIP(c);
  struct Case {
    const GUID* subtype;
    const char* name;
    int bytes_per_pixel;
  };
  const size_t pixels = size_t(c.width) * c.height;
  // ffmpeg's conversion, flipped to bottom-up rows.
  const std::vector<Bytes> bgra = FfmpegPictures(c, "bgra", pixels * 4, "vflip");
  const std::vector<Bytes> bgr = FfmpegPictures(c, "bgr24", pixels * 3, "vflip");
  // The two 16-bit types have no reference of their own. They are widened to 24 bits and compared
  // with the bgr24 pictures, so their lost low bits count as error against the same 40 dB limit.
  for (const Case& k : {Case{&MEDIASUBTYPE_RGB32, "RGB32", 4}, Case{&MEDIASUBTYPE_RGB24, "RGB24", 3},
                        Case{&MEDIASUBTYPE_RGB565, "RGB565", 2}, Case{&MEDIASUBTYPE_RGB555, "RGB555", 2}}) {
    SCOPED_TRACE(k.name);
    const std::vector<vt::ReceivedSample> got = Decode(c, *k.subtype);
    ASSERT_EQ(int(got.size()), c.frames);
    ASSERT_EQ(bgra.size(), got.size());
    ASSERT_EQ(bgr.size(), got.size());
    // This only has to lie above the limit checked below; the loop lowers it to the poorest
    // picture compared.
    double worst = 99;
    // Every tenth picture is compared, which keeps four passes over the clip short. The counts
    // checked above keep the index inside both reference lists.
    for (size_t i = 0; i < got.size(); i += 10) {
      ASSERT_EQ(got[i].data.size(), pixels * k.bytes_per_pixel);
      // Both are copies, so clearing the fourth byte below leaves the shared reference pictures
      // intact for the next type.
      Bytes a = got[i].data, b = k.bytes_per_pixel == 4 ? bgra[i] : bgr[i];
      if (k.bytes_per_pixel == 4)
        for (size_t p = 3; p < a.size(); p += 4) a[p] = b[p] = 0;  // the unused byte
      if (k.bytes_per_pixel == 2) a = Widen16(a, *k.subtype == MEDIASUBTYPE_RGB565);
      // By now both sides have the same length: four bytes a pixel for RGB32, and three for the
      // others once the 16-bit ones are widened.
      worst = std::min(worst, Psnr(a.data(), b.data(), b.size()));
    }
    // The limit holds for the worst picture, not for the mean, so one bad picture cannot hide
    // among good ones.
    EXPECT_GE(worst, 40.0);
  }
}

// ---------------------------------------------------------------------------

TEST(MpegVideoDecoderTimes, StartIsThePtsAndStopAddsTheFrameDuration) {
  const Clip& c = Mpeg2Sd();
  REQUIRE_CLIP(c);
  const std::vector<vt::ReceivedSample> got = Decode(c, MEDIASUBTYPE_YV12);
  ASSERT_EQ(got.size(), c.units.size());
  // Display order at 25 frames/s from the first time the stream gives
  // (the pictures without a time in between are placed d apart).
  REFERENCE_TIME first = INT64_MAX;
  // The units are in coded order, where a P picture precedes the B pictures shown before it. The
  // first timed unit therefore need not have the earliest time, and the minimum over all timed
  // units is taken.
  for (const Unit& u : c.units)
    if (u.timed) first = std::min(first, u.pts);
  for (size_t i = 0; i < got.size(); ++i) {
    // Times count 100 ns steps, so 400000 is 40 ms, one frame at 25 frames/s. Sample 3 must start
    // at first + 1200000, whether or not its unit had a time of its own.
    EXPECT_EQ(got[i].start, first + REFERENCE_TIME(i) * 400000) << i;
    EXPECT_EQ(got[i].stop, got[i].start + 400000) << i;
    EXPECT_TRUE(got[i].flags & AM_SAMPLE_TIMEVALID);
    EXPECT_TRUE(got[i].flags & AM_SAMPLE_STOPVALID);
  }
  // The first carries the type, the picture flags say interlaced top field
  // first and the picture type.
  ASSERT_TRUE(got[0].media_type.has_value());
  EXPECT_EQ(got[0].type_specific_flags & (AM_VIDEO_FLAG_WEAVE | AM_VIDEO_FLAG_IPB_MASK), 0u);
  EXPECT_TRUE(got[0].type_specific_flags & AM_VIDEO_FLAG_FIELD1FIRST);
  // At least one B picture has to come out; without any, coded and display order would be the same
  // and the start times above would show nothing about reordering.
  EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const vt::ReceivedSample& s) {
    return (s.type_specific_flags & AM_VIDEO_FLAG_IPB_MASK) == AM_VIDEO_FLAG_B_SAMPLE;
  }));
}

TEST(MpegVideoDecoderTimes, PicturesWithoutTimesFollowTheLastTimedOneDApart) {
  const Clip& c = Mpeg2Film();  // no B pictures: coded order is display order
  REQUIRE_CLIP(c);
  GraphOptions o;
  DecoderGraph g(o, c);
  ASSERT_TRUE(g.ok());
  // Only every fourth unit carries a time, each a whole number of frames
  // from the first.
  const REFERENCE_TIME d = 416666, first = c.units[0].pts;
  g.Script(c, SIZE_MAX, [&](size_t i, vt::ScriptItem& it) {
    // Units 0, 4, 8 and so on keep a time. Sample 6 then has to be placed from unit 4: first + 4d,
    // plus two durations, which equals the first + 6d expected below.
    it.has_time = it.sync_point = i % 4 == 0;
    it.start = first + REFERENCE_TIME(i) * d;
  });
  ASSERT_EQ(g.RunToEnd(), S_OK);
  const std::vector<vt::ReceivedSample> got = g.Samples();
  ASSERT_EQ(got.size(), c.units.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].start, first + REFERENCE_TIME(i) * d) << i;
    EXPECT_EQ(got[i].stop, got[i].start + d) << i;
  }
}

TEST(MpegVideoDecoderTimes, RepeatFirstFieldLengthensPictures) {
  struct Case {
    const char* what;
    Clip clip;
    REFERENCE_TIME d, length;
  };
  // The table below is built from both clips, so both are checked before it; an empty one would
  // leave cases without pictures.
  if (Mpeg2Film().units.empty() || Mpeg2Sd().units.empty()) GTEST_SKIP() << "no fixtures";
  // With d = 416666 the film cases last 1249998 and 833332. The interlaced case lasts 600000,
  // which is three fields of 200000, so its pictures no longer start on multiples of the frame
  // duration.
  const Case cases[] = {
      {"progressive, top field first: three frames", WithRepeatFirstField(Mpeg2Film(), true), 416666, 3 * 416666},
      {"progressive, bottom first: two frames", WithRepeatFirstField(Mpeg2Film(), false), 416666, 2 * 416666},
      {"interlaced: a field and a half", WithRepeatFirstField(Mpeg2Sd(), true), 400000, 3 * 400000 / 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    GraphOptions o;
    DecoderGraph g(o, k.clip);
    ASSERT_TRUE(g.ok());
    // Untimed after the first: each picture starts where the last stopped.
    g.Script(k.clip, 24, [](size_t i, vt::ScriptItem& it) { it.has_time = it.sync_point = i == 0; });
    ASSERT_EQ(g.RunToEnd(), S_OK);
    const std::vector<vt::ReceivedSample> got = g.Samples();
    // A lower bound is enough here, but it is fatal: with few or no samples the loop below would
    // pass without having checked much.
    ASSERT_GE(got.size(), 20u);
    // The last sample is left out because each step also looks at the one after it.
    for (size_t i = 0; i + 1 < got.size(); ++i) {
      EXPECT_EQ(got[i].stop - got[i].start, k.length) << i;
      // Only the first unit has a time, so the lengthened duration must be carried into the
      // following start. Adding a plain d would let pictures overlap.
      EXPECT_EQ(got[i + 1].start, got[i].stop) << i;
      EXPECT_TRUE(got[i].type_specific_flags & AM_VIDEO_FLAG_REPEAT_FIELD);
    }
  }
}

TEST(MpegVideoDecoderTimes, DoubleRateSplitsEachInterlacedPictureAtItsMiddle) {
  const Clip& c = Mpeg2Sd();
  REQUIRE_CLIP(c);
  GraphOptions o;
  DecoderGraph g(o, c);
  ASSERT_TRUE(g.ok());
  // The setting is made while the graph is connected but not yet running.
  ASSERT_EQ(g.SetSetting(vlqvdec::CLSID_MPEG2Param_DoubleRate, 1), S_OK);
  g.Script(c, 30);
  ASSERT_EQ(g.RunToEnd(), S_OK);
  const std::vector<vt::ReceivedSample> got = g.Samples();
  ASSERT_GE(got.size(), 40u);
  // Both halves of every picture must arrive. An odd count would mean a half was lost, and the
  // pairs compared below would be shifted.
  ASSERT_EQ(got.size() % 2, 0u);
  // Samples 0 and 1 are one picture, 2 and 3 the next. A picture starting at 1000000 gives 1000000
  // to 1200000 and then 1200000 to 1400000, together the 40 ms of the whole frame.
  for (size_t i = 0; i + 1 < got.size(); i += 2) {
    EXPECT_EQ(got[i].stop, got[i].start + 200000) << i;
    EXPECT_EQ(got[i + 1].start, got[i].stop) << i;
    EXPECT_EQ(got[i + 1].stop, got[i].start + 400000) << i;
  }
}

TEST(MpegVideoDecoderTimes, FirstStartsBelowZeroBecomeZero) {
  const Clip& c = Mpeg2Film();
  REQUIRE_CLIP(c);
  struct Case {
    REFERENCE_TIME first_pts, start, stop;
  };
  // The first picture lasts 416666. From -200000 it stops at 216666, and only its start is raised
  // to 0. From -416666 it would stop at 0, the same as the raised start, so the stop must become 1
  // to keep the sample from being empty.
  for (const Case k : {Case{-200000, 0, 216666}, Case{-416666, 0, 1}}) {
    SCOPED_TRACE(k.first_pts);
    GraphOptions o;
    DecoderGraph g(o, c);
    ASSERT_TRUE(g.ok());
    g.Script(c, 4, [&](size_t i, vt::ScriptItem& it) {
      it.start = k.first_pts + REFERENCE_TIME(i) * 416666;
    });
    ASSERT_EQ(g.RunToEnd(), S_OK);
    const std::vector<vt::ReceivedSample> got = g.Samples();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].start, k.start);
    EXPECT_EQ(got[0].stop, k.stop);
  }
}

// ---------------------------------------------------------------------------

TEST(MpegVideoDecoderTypes, OutputTypesOfTheConnectedFilter) {
  const Clip& c = Mpeg2Sd();
  REQUIRE_CLIP(c);
  GraphOptions o;
  o.subtype = MEDIASUBTYPE_YUY2;
  DecoderGraph g(o, c);
  ASSERT_TRUE(g.ok());
  // The list of types differs when the decoder uses an overlay, so the positions asked for below
  // have this meaning only without one.
  ASSERT_FALSE(g.decoder()->Overlay());
  CMediaType t0, t1;
  ASSERT_EQ(g.decoder()->GetMediaType(0, &t0), S_OK);
  ASSERT_EQ(g.decoder()->GetMediaType(1, &t1), S_OK);
  EXPECT_EQ(t0.subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(t0.formattype, FORMAT_VideoInfo2);
  EXPECT_EQ(t1.subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(t1.formattype, FORMAT_VideoInfo);
  // The sink took the first: YUY2 in VIDEOINFOHEADER2.
  AM_MEDIA_TYPE mt = {};
  ASSERT_EQ(g.sink_pin()->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.formattype, FORMAT_VideoInfo2);
  // ConnectionMediaType returns a copy, and its format block belongs to the caller.
  FreeMediaType(mt);
  EXPECT_EQ(g.decoder()->Geometry().code, vlqvdec::kFormatYuy2);
  // YUY2 takes two bytes a pixel, so a row of 720 is 1440 bytes.
  EXPECT_EQ(g.decoder()->Geometry().stride, 1440);
}

TEST(MpegVideoDecoderTypes, InputTypesOfTheFilter) {
  HRESULT hr = S_OK;
  CUnknown* u = CMpegVideoDecoder::CreateInstance(nullptr, &hr);
  ASSERT_TRUE(u);
  CComPtr<IBaseFilter> f;
  // This query gives f the reference that keeps the filter alive; u and d are plain pointers and
  // are valid only as long as f holds it.
  ASSERT_EQ(u->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&f)), S_OK);
  auto* d = static_cast<CMpegVideoDecoder*>(u);
  CMediaType stream = vt::MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Video);
  EXPECT_EQ(d->CheckInputType(&stream), S_OK);
  CMediaType level4;
  level4.SetType(&MEDIATYPE_Video);
  level4.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  level4.SetFormatType(&FORMAT_MPEG2Video);
  MPEG2VIDEOINFO info = {};
  info.dwLevel = 4;
  // The block ends where the sequence header would begin, so the type carries no picture size of
  // its own. The level is what the decoder has to go by, and level 4 must give the 1920 x 1152
  // checked below.
  level4.SetFormat(reinterpret_cast<BYTE*>(&info), offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
  EXPECT_EQ(d->CheckInputType(&level4), S_OK);
  ASSERT_EQ(d->SetInputType(&level4), S_OK);
  EXPECT_EQ(d->Sequence().coded_width, 1920);
  EXPECT_EQ(d->Sequence().coded_height, 1152);
  EXPECT_EQ(d->Sequence().frame_slot_size, 2251200);
  // Pins: four of five enumerated; the subpicture output is not found.
  EXPECT_EQ(d->GetPinCount(), 4);
  CComPtr<IPin> pin;
  EXPECT_EQ(f->FindPin(u"Subpicture Out", &pin), VFW_E_NOT_FOUND);
  EXPECT_EQ(f->FindPin(u"CC Out", &pin), S_OK);
  CComQIPtr<IAMDecoderCaps> caps(f);
  ASSERT_TRUE(caps);
  // The starting value is neither 0 nor 1, so the 0 expected next shows that the call really wrote
  // its answer.
  DWORD cap = 9;
  EXPECT_EQ(caps->GetDecoderCaps(6, &cap), S_OK);
  EXPECT_EQ(cap, 0u);
  EXPECT_EQ(caps->GetDecoderCaps(3, &cap), S_OK);
  EXPECT_EQ(cap, 1u);
  EXPECT_EQ(caps->GetDecoderCaps(1, nullptr), E_INVALIDARG);
  // Nothing is connected here, and the end of a stream is refused instead of being accepted
  // silently.
  EXPECT_EQ(d->EndOfStream(), VFW_E_WRONG_STATE);
}

// ---------------------------------------------------------------------------

TEST(MpegVideoDecoderChange, SmallerPicturesReconnectAnAcceptingSink) {
  const Clip& c = SizeChange();
  REQUIRE_CLIP(c);
  GraphOptions o;
  DecoderGraph g(o, c);
  ASSERT_TRUE(g.ok());
  g.Script(c);
  ASSERT_EQ(g.RunToEnd(), S_OK);
  EXPECT_EQ(g.EventCount(vlqvdec::kStreamErrorEvent), 0);
  const std::vector<vt::ReceivedSample> got = g.Samples();
  ASSERT_EQ(int(got.size()), c.frames);
  size_t changed = 0;
  // The search starts at 1 because the first sample may carry a type too; a result of 0 therefore
  // means that no change was announced.
  for (size_t i = 1; i < got.size(); ++i)
    if (got[i].media_type) changed = i;
  ASSERT_GT(changed, 0u);
  EXPECT_EQ(SizeOf(*got[changed].media_type), std::make_pair(LONG(720), LONG(480)));
  EXPECT_TRUE(got[changed].flags & AM_SAMPLE_TYPECHANGED);
  // The sizes are those of 12 bits a pixel: 518400 bytes after the change and 622080 just before
  // it, so the new type arrives together with the first smaller picture and not one sample off.
  EXPECT_EQ(got[changed].data.size(), size_t(720 * 480 * 3 / 2));
  EXPECT_EQ(got[changed - 1].data.size(), size_t(720 * 576 * 3 / 2));
  EXPECT_EQ(g.decoder()->Sequence().coded_height, 480);
  EXPECT_EQ(g.decoder()->LastChangeFlags() & 0x06, 0x02u);
}

TEST(MpegVideoDecoderChange, ARefusingSinkGetsAStreamErrorAndNothingOverruns) {
  // Small then large: the old buffers cannot hold the new pictures.
  const Clip& c = SizeChange();
  REQUIRE_CLIP(c);
  // The clip function returns a reference to a const clip, so the order is changed in a copy.
  Clip reversed = c;
  reversed.units.clear();
  const size_t half = c.units.size() / 2;
  for (size_t i = 0; i < c.units.size(); ++i) {
    // This rotates the clip by half its length. With 48 units, i = 0 takes unit 24 and i = 30
    // takes 54 % 48 = 6, so the second half plays first. The times are then written anew, since
    // the old ones would jump backwards at the seam.
    Unit u = c.units[(i + half) % c.units.size()];
    u.pts = REFERENCE_TIME(i) * 400000 + 1000000;
    reversed.units.push_back(u);
  }
  GraphOptions o;
  // The sink will refuse the larger type, so the decoder has to keep to the buffers agreed for 720
  // x 480.
  o.accept_reconnect = false;
  DecoderGraph g(o, reversed);
  ASSERT_TRUE(g.ok());
  g.Script(reversed, SIZE_MAX, [](size_t, vt::ScriptItem& it) { it.has_time = it.sync_point = false; });
  ASSERT_EQ(g.RunToEnd(), S_OK);
  EXPECT_GE(g.EventCount(vlqvdec::kStreamErrorEvent), 1);
  // Pictures go on in the old type; the larger ones are not rendered.
  const std::vector<vt::ReceivedSample> got = g.Samples();
  // The units of the smaller half should come out, with two pictures allowed to be missing around
  // the change.
  EXPECT_GE(got.size(), c.units.size() - half - 2);
  EXPECT_LT(got.size(), c.units.size());
  // Every sample keeps the old size of 518400 bytes; a larger one would mean that a 576-line
  // picture was written into a buffer made for 480 lines.
  for (const vt::ReceivedSample& s : got) EXPECT_EQ(s.data.size(), size_t(720 * 480 * 3 / 2));
  // The pictures that do not fit must be counted as skipped, whatever their type, so the sum over
  // the three types is what matters.
  EXPECT_GT(g.decoder()->Skipped(1) + g.decoder()->Skipped(2) + g.decoder()->Skipped(3), 0);
}

TEST(MpegVideoDecoderChange, AnInBandTypeRenegotiatesBeforeItsPictures) {
  const Clip& c = SizeChange();
  REQUIRE_CLIP(c);
  // The first 480-line unit carries its own MPEG2VIDEOINFO.
  size_t first480 = 0;
  // Zero doubles as "not found" and ends the loop once an index is set. A match in unit 0 could
  // not be told apart, which is why a value above 0 is demanded afterwards.
  for (size_t i = 0; i < c.units.size() && !first480; ++i) {
    // After the start code 00 00 01 B3 come 12 bits of width and 12 of height, so the middle byte
    // is shared: 2D 01 E0 is 0x2D0 = 720 and 0x1E0 = 480. A 576-line header has 02 40 in the last
    // two places and does not match.
    const Bytes& d = c.units[i].data;
    // 720 x 480 in the sequence header: 2D 01 E0.
    for (size_t k = 0; k + 7 < d.size(); ++k)
      if (d[k] == 0 && d[k + 1] == 0 && d[k + 2] == 1 && d[k + 3] == 0xB3 && d[k + 5] == 0x01 && d[k + 6] == 0xE0)
        first480 = i;
  }
  ASSERT_GT(first480, 0u);
  Clip tail = c;
  // Without the earlier units the clip begins with the 480-line sequence header, so the type asked
  // of it belongs to the new size and not to the 576 lines of the whole clip.
  tail.units.assign(c.units.begin() + long(first480), c.units.end());
  const CMediaType changed = tail.Type();
  GraphOptions o;
  DecoderGraph g(o, c);
  ASSERT_TRUE(g.ok());
  g.Script(c, SIZE_MAX, [&](size_t i, vt::ScriptItem& it) {
    if (i == first480) it.media_type = changed;
  });
  ASSERT_EQ(g.RunToEnd(), S_OK);
  EXPECT_EQ(g.EventCount(vlqvdec::kStreamErrorEvent), 0);
  const std::vector<vt::ReceivedSample> got = g.Samples();
  // No picture may be lost at the change: those of the old size still held for reordering have to
  // come out as well.
  ASSERT_EQ(int(got.size()), c.frames);
  EXPECT_EQ(got.back().data.size(), size_t(720 * 480 * 3 / 2));
  EXPECT_EQ(g.decoder()->Sequence().coded_height, 480);
}

TEST(MpegVideoDecoderChange, ResolutionSettingReconnectsAtHalfSize) {
  const Clip& c = Mpeg2Sd();
  REQUIRE_CLIP(c);
  GraphOptions o;
  DecoderGraph g(o, c);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g.SetSetting(vlqvdec::CLSID_MPEG2Param_Resolution, 3), S_OK);
  AM_MEDIA_TYPE mt = {};
  ASSERT_EQ(g.sink_pin()->ConnectionMediaType(&mt), S_OK);
  // Half of 720 is 360, which is not a multiple of 16; the expected width is the next one, 368.
  // Half of 576 is 288, already a multiple, and stays.
  EXPECT_EQ(SizeOf(mt), std::make_pair(LONG(368), LONG(288)));
  FreeMediaType(mt);
  g.Script(c, 24);
  ASSERT_EQ(g.RunToEnd(), S_OK);
  const std::vector<vt::ReceivedSample> got = g.Samples();
  ASSERT_EQ(got.size(), 24u);
  EXPECT_EQ(got[0].data.size(), size_t(368 * 288 * 3 / 2));
  // Not while running.
  ASSERT_EQ(g.runner().Run(), S_OK);
  EXPECT_EQ(g.SetSetting(vlqvdec::CLSID_MPEG2Param_Resolution, 0), VFW_E_NOT_STOPPED);
  // The refused call must leave the earlier setting in force, not just return an error.
  EXPECT_EQ(g.decoder()->Config()->Value(vlqvdec::kResolution), 3u);
  g.runner().Stop();
}

// ---------------------------------------------------------------------------

TEST(MpegVideoDecoderQuality, LatenessChoosesThePictureTypes) {
  HRESULT hr = S_OK;
  CUnknown* u = CMpegVideoDecoder::CreateInstance(nullptr, &hr);
  ASSERT_TRUE(u);
  CComPtr<IBaseFilter> f;
  ASSERT_EQ(u->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&f)), S_OK);
  auto* d = static_cast<CMpegVideoDecoder*>(u);
  // The cases run in this order on one decoder, and each result depends on the messages before it,
  // so they cannot be reordered or tried alone.
  struct Case {
    REFERENCE_TIME late;
    DWORD mask;
  };
  // Falling behind between 200 and 330 ms keeps I and P; more keeps I only;
  // on time steps back up (I only to I and P, then all).
  for (const Case k : {Case{2400000, 3}, Case{2500000, 3}, Case{2400000, 7}, Case{3500000, 1}, Case{0, 3},
                       Case{0, 7}, Case{1000000, 7}}) {
    Quality q = {Famine, 1000, k.late, 0};
    EXPECT_EQ(d->AlterQuality(q), S_OK);
    EXPECT_EQ(d->WorkingMask(), k.mask) << k.late;
  }
}

TEST(MpegVideoDecoderQuality, LateMessagesDropBThenPPictures) {
  const Clip& c = Mpeg2Sd();
  REQUIRE_CLIP(c);
  struct Case {
    std::vector<REFERENCE_TIME> lates;
    bool b_skipped, p_skipped;
  };
  const Case cases[] = {
      {{2400000, 2500000}, true, false},
      {{3500000}, true, true},
      {{0}, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.lates.back());
    GraphOptions o;
    o.manual_clock = true;
    o.on_sample = [&](IPin* upstream, int n) {
      // The messages go out once, during the first sample, so the rest of the clip is decoded
      // under the mask they leave behind.
      if (n != 0) return;
      CComQIPtr<IQualityControl> qc(upstream);
      for (REFERENCE_TIME late : k.lates) qc->Notify(nullptr, Quality{Famine, 1000, late, 0});
    };
    DecoderGraph g(o, c);
    ASSERT_TRUE(g.ok());
    g.Script(c, 60);
    ASSERT_EQ(g.RunToEnd(), S_OK);
    CMpegVideoDecoder* d = g.decoder();
    EXPECT_EQ(d->Skipped(vlqvdec::kPictureB) > 0, k.b_skipped);
    EXPECT_EQ(d->Skipped(vlqvdec::kPictureP) > 0, k.p_skipped);
    EXPECT_EQ(d->Skipped(vlqvdec::kPictureI), 0);
    // Every decoded picture is delivered and a skipped one leaves no sample, so the two counts
    // must agree in each case.
    EXPECT_EQ(int(g.Samples().size()), d->Decoded(1) + d->Decoded(2) + d->Decoded(3));
  }
}

// I pictures among the first `n` units (picture_coding_type 1).
int IPictures(const Clip& c, size_t n) {
  int count = 0;
  // Both bounds are needed: n may be larger than the clip.
  for (size_t i = 0; i < n && i < c.units.size(); ++i) {
    const Bytes& d = c.units[i].data;
    for (size_t k = 0; k + 5 < d.size(); ++k)
      if (d[k] == 0 && d[k + 1] == 0 && d[k + 2] == 1 && d[k + 3] == 0) {
        count += ((d[k + 5] >> 3) & 7) == 1;
        // Only the first picture header of a unit counts, so a frame coded as two field pictures
        // in one unit is not counted twice.
        break;
      }
  }
  return count;
}

TEST(MpegVideoDecoderQuality, ForcedQualityDecodesIPicturesOnly) {
  const Clip& c = Mpeg2Sd();
  REQUIRE_CLIP(c);
  GraphOptions o;
  DecoderGraph g(o, c);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g.SetSetting(vlqvdec::CLSID_MPEG2Param_Quality, 1), S_OK);
  g.Script(c, 48);
  ASSERT_EQ(g.RunToEnd(), S_OK);
  const std::vector<vt::ReceivedSample> got = g.Samples();
  ASSERT_EQ(int(got.size()), IPictures(c, 48));
  for (const vt::ReceivedSample& s : got) EXPECT_EQ(s.type_specific_flags & AM_VIDEO_FLAG_IPB_MASK, 0u);
}

TEST(MpegVideoDecoderRate, RateChangesGiveSegmentsAndIPicturesBackwards) {
  const Clip& c = Mpeg2Sd();
  REQUIRE_CLIP(c);
  struct Case {
    LONG rate;
    double segment_rate;
    bool i_only;
  };
  for (const Case k : {Case{20000, 0.5, false}, Case{-10000, 1.0, true}}) {
    SCOPED_TRACE(k.rate);
    GraphOptions o;
    // The hook has to be in the options before the graph exists, but the pin exists only
    // afterwards. The hook captures this variable by reference, and it is filled in before the
    // graph runs.
    IPin* decoder_input = nullptr;
    o.on_sample = [&](IPin*, int n) {
      if (n != 0) return;
      CComQIPtr<IKsPropertySet> ks(decoder_input);
      vlqvdec::AM_SimpleRateChange change = {0, k.rate};
      EXPECT_EQ(ks->Set(vlqvdec::AM_KSPROPSETID_TSRateChange, vlqvdec::AM_RATE_SimpleRateChange, nullptr, 0, &change,
                        sizeof change),
                S_OK);
    };
    DecoderGraph g(o, c);
    ASSERT_TRUE(g.ok());
    decoder_input = g.decoder()->GetPin(0);
    g.Script(c, 48);
    ASSERT_EQ(g.RunToEnd(), S_OK);
    EXPECT_DOUBLE_EQ(g.SinkRate(), k.segment_rate);
    const std::vector<vt::ReceivedSample> got = g.Samples();
    ASSERT_GT(got.size(), 1u);
    bool only_i = true;
    // The first sample is left out: it was already on its way when the hook changed the rate.
    for (size_t i = 1; i < got.size(); ++i) only_i &= (got[i].type_specific_flags & AM_VIDEO_FLAG_IPB_MASK) == 0;
    EXPECT_EQ(only_i, k.i_only);
  }
  // The other operations of the property set.
  GraphOptions o;
  DecoderGraph g(o, c);
  ASSERT_TRUE(g.ok());
  CComQIPtr<IKsPropertySet> ks(g.decoder()->GetPin(0));
  ASSERT_TRUE(ks);
  LONG v = 0;
  DWORD n = 0;
  EXPECT_EQ(ks->Get(vlqvdec::AM_KSPROPSETID_TSRateChange, vlqvdec::AM_RATE_MaxFullDataRate, nullptr, 0, &v, sizeof v, &n),
            S_OK);
  // In the same units this is three times normal speed.
  EXPECT_EQ(v, 30000);
  // The two errors differ: a known set with an id that cannot be set, and then a set that is not
  // known at all.
  EXPECT_EQ(ks->Set(vlqvdec::AM_KSPROPSETID_TSRateChange, 2, nullptr, 0, &v, sizeof v), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(ks->Set(GUID_NULL, 1, nullptr, 0, &v, sizeof v), E_PROP_SET_UNSUPPORTED);
  DWORD support = 0;
  EXPECT_EQ(ks->QuerySupported(vlqvdec::AM_KSPROPSETID_TSRateChange, 1, &support), E_PROP_SET_UNSUPPORTED);
}

TEST(MpegVideoDecoderStream, EveryDiscontinuityResetsWhileOneIsPendingLossMarkedOrNot) {
  const Clip& c = Mpeg2Sd();
  REQUIRE_CLIP(c);
  // Unit 17 is a picture inside the second GOP: after a reset the decoder
  // waits for the third GOP's I picture.
  struct Case {
    const char* what;
    bool discontinuity;
    DWORD type_flags;
  };
  const Case cases[] = {
      {"no discontinuity", false, 0},
      {"discontinuity", true, 0},
      {"loss-marked discontinuity", true, vlqvdec::kLossMark},
  };
  // The undisturbed case fills this in and the other two are compared with it, so it has to stay
  // first in the table.
  size_t all = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    GraphOptions o;
    int n = 0;
    o.upstream_hook = [&](IMediaSample* s) {
      // The counter starts at 0, so this picks the eighteenth sample; the others pass through
      // unchanged.
      if (n++ != 17) return S_OK;
      CComQIPtr<IMediaSample2> s2(s);
      AM_SAMPLE2_PROPERTIES p = {};
      if (!s2 || FAILED(s2->GetProperties(sizeof p, reinterpret_cast<BYTE*>(&p)))) return E_FAIL;
      p.dwTypeSpecificFlags = k.type_flags;
      if (k.discontinuity) p.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
      // The size stops short of the buffer pointer, so writing the properties back changes the
      // flags and leaves the sample's buffer alone.
      p.cbData = offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer);
      return s2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer), reinterpret_cast<BYTE*>(&p));
    };
    DecoderGraph g(o, c);
    ASSERT_TRUE(g.ok());
    g.Script(c, 48);
    ASSERT_EQ(g.RunToEnd(), S_OK);
    const size_t got = g.Samples().size();
    if (!k.discontinuity) {
      all = got;
      EXPECT_EQ(got, 48u);
    } else {
      EXPECT_LT(got, all);
      // The loss is bounded too: at most 14 pictures may be missing, so a reset that threw away
      // the rest of the stream would fail here.
      EXPECT_GE(got, all - 14);
    }
  }
}

TEST(MpegVideoDecoderStream, AFileReaderUpstreamIsFoundAndArbitraryChunksDecode) {
  const Clip& c = Mpeg1Cif();
  REQUIRE_CLIP(c);
  vt::GraphRunner graph;
  ASSERT_TRUE(graph.ok());
  const std::string bytes = velktest::read_file(c.es);
  CComPtr<IBaseFilter> reader(vt::MemoryReader::Create(Bytes(bytes.begin(), bytes.end()), MEDIASUBTYPE_MPEG1Video));
  const CMediaType type = c.Type();
  CComPtr<IBaseFilter> parser(vt::PullParser::Create(type));
  HRESULT hr = S_OK;
  CUnknown* u = CMpegVideoDecoder::CreateInstance(nullptr, &hr);
  ASSERT_TRUE(u);
  CComPtr<IBaseFilter> decoder;
  ASSERT_EQ(u->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&decoder)), S_OK);
  auto* d = static_cast<CMpegVideoDecoder*>(u);
  // The sink is used through this pointer later on, while sink_ref holds the reference that keeps
  // it alive.
  vt::CollectingSink* sink = vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YV12));
  CComPtr<IBaseFilter> sink_ref(sink);
  ASSERT_EQ(graph.Add(reader, u"reader"), S_OK);
  ASSERT_EQ(graph.Add(parser, u"parser"), S_OK);
  ASSERT_EQ(graph.Add(decoder, u"decoder"), S_OK);
  ASSERT_EQ(graph.Add(sink_ref, u"sink"), S_OK);
  ASSERT_EQ(graph.graph()->ConnectDirect(vt::FindFreePin(reader, PINDIR_OUTPUT), vt::FindFreePin(parser, PINDIR_INPUT),
                                         nullptr),
            S_OK);
  ASSERT_EQ(graph.graph()->ConnectDirect(vt::FindFreePin(parser, PINDIR_OUTPUT), d->GetPin(0), &type), S_OK);
  // The reader is not the direct neighbour: the decoder must find it through the parser in
  // between.
  EXPECT_TRUE(d->SourceIsFileReader());
  ASSERT_EQ(graph.graph()->ConnectDirect(d->GetPin(1), sink->InputPin(), nullptr), S_OK);
  CComQIPtr<IMediaFilter> mf(graph.graph());
  // Without a clock nothing waits for presentation times, so the clip runs as fast as it decodes.
  ASSERT_EQ(mf->SetSyncSource(nullptr), S_OK);
  ASSERT_EQ(graph.RunToEnd(60000), S_OK);
  // The chunks do not respect picture boundaries, so a full count shows that pictures cut in two
  // were joined again.
  EXPECT_EQ(sink->SampleCount(), c.frames);
}

// ---------------------------------------------------------------------------

TEST(MpegVideoDecoderEnd, TheLastPictureComesBeforeTheEndOfStream) {
  const Clip& c = Mpeg1Cif();
  REQUIRE_CLIP(c);
  GraphOptions o;
  DecoderGraph g(o, c);
  ASSERT_TRUE(g.ok());
  g.Script(c);
  ASSERT_EQ(g.RunToEnd(), S_OK);
  EXPECT_EQ(g.EndOfStreams(), 1);
  EXPECT_EQ(g.SamplesAtEndOfStream(), c.frames);
}

TEST(MpegVideoDecoderEnd, StopReturnsWhileDownstreamHoldsEveryBuffer) {
  const Clip& c = Mpeg2Sd();
  REQUIRE_CLIP(c);
  GraphOptions o;
  // This is more than the 60 units sent, so the sink never gives a buffer back on its own.
  o.hold = 1000;
  DecoderGraph g(o, c);
  ASSERT_TRUE(g.ok());
  g.Script(c, 60);
  ASSERT_EQ(g.runner().Run(), S_OK);
  // The decoder waits for a buffer once the sink holds all there are.
  CComQIPtr<IMemInputPin> mem(g.sink_pin());
  CComPtr<IMemAllocator> alloc;
  ASSERT_EQ(mem->GetAllocator(&alloc), S_OK);
  ALLOCATOR_PROPERTIES props = {};
  ASSERT_EQ(alloc->GetProperties(&props), S_OK);
  // Once the source has filled its fourth unit, the decoder's streaming
  // thread is inside that unit's Receive and waits there for a buffer.
  ASSERT_TRUE(vt::WaitUntil([&] { return g.collecting()->HeldCount() >= props.cBuffers; }, 20000));
  ASSERT_TRUE(vt::WaitUntil([&] { return g.source()->Delivered() >= 4; }, 20000));
  // The decoder alone, before the sink lets anything go (the graph would
  // stop the sink first); on another thread, so a hang shows as a failure.
  std::future<HRESULT> stopped = std::async(std::launch::async, [&] { return g.decoder()->Stop(); });
  const bool returned = stopped.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "Stop waits for the streaming thread";
  // Letting the buffers go frees the blocked thread. Otherwise get() below, like the destructor of
  // a future from std::async, would wait without limit and the failure would turn into a hang.
  if (!returned) {
    g.collecting()->SetHold(0);
    g.collecting()->ReleaseHeld(1000);
  }
  EXPECT_EQ(stopped.get(), S_OK);
  EXPECT_EQ(g.runner().Stop(), S_OK);
  // Fewer than all 60 shows that the stream was really held up and had not simply run to its end.
  EXPECT_LT(g.collecting()->SampleCount(), 60);
  g.collecting()->ReleaseHeld(1000);
}

// ---------------------------------------------------------------------------

Clip Damaged(const Clip& c, const std::string& how) {
  // The work is done on a copy, and a name that matches no branch returns it undamaged.
  Clip out = c;
  // The fixed seed gives the same damage on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  if (how == "random") {
    for (Unit& u : out.units)
      for (uint8_t& b : u.data) b = uint8_t(rng());
  } else if (how == "truncated") {
    // Each unit keeps its first third, so start codes and headers at the front mostly survive
    // while the picture data breaks off.
    for (Unit& u : out.units) u.data.resize(u.data.size() / 3);
  } else if (how == "bit-flipped") {
    for (Unit& u : out.units)
      for (int k = 0; k < 8 && !u.data.empty(); ++k) u.data[rng() % u.data.size()] ^= uint8_t(1u << (rng() % 8));
  } else if (how == "huge headers") {
    // 16383 x 16383 (with its MPEG-2 extension) and a GOP in front of the stream.
    velkbits::Mpeg2SequenceHeader h;
    h.width = h.height = 0xFFF;
    h.aspect = 2;
    h.frame_rate_code = 3;
    h.bit_rate = 0x3FFFF;
    h.vbv_buffer_size = 112;
    velkbits::Mpeg2SequenceExtension e;
    e.profile_level = 0x48;
    e.chroma_format = 1;
    // The extension supplies the two highest bits of each size: 3 << 12 | 0xFFF = 16383.
    e.width_ext = e.height_ext = 3;
    Unit u;
    u.data.resize(64);
    size_t n = velkbits::WriteMpeg2SequenceHeader(h, nullptr, nullptr, u.data.data(), u.data.size());
    n += velkbits::WriteMpeg2SequenceExtension(e, u.data.data() + n, u.data.size() - n);
    // The buffer was only a generous guess; it is cut to the bytes written before the rest is
    // appended.
    u.data.resize(n);
    u.data.insert(u.data.end(), {0, 0, 1, 0xB8, 0, 8, 0, 0, 0, 0, 1, 0x00, 0, 0x0F, 0xFF, 0xF8, 0, 0, 1, 0x01, 0x22});
    // One frame earlier than the old first unit, so the times still rise.
    u.pts = c.units.front().pts - 400000;
    out.units.insert(out.units.begin(), u);
  }
  return out;
}

TEST(MpegVideoDecoderBadInput, DamagedStreamsEndWithoutCrashOrHang) {
  const Clip& c = Mpeg2Sd();
  REQUIRE_CLIP(c);
  Clip base = c;
  base.units.resize(36);
  for (const char* how : {"random", "truncated", "bit-flipped", "huge headers"}) {
    SCOPED_TRACE(how);
    const Clip d = Damaged(base, how);
    GraphOptions o;
    o.input = base.Type();  // the stream's own type; the samples are damaged
    DecoderGraph g(o, d);
    ASSERT_TRUE(g.ok());
    g.Script(d);
    EXPECT_EQ(g.RunToEnd(60000), S_OK);
    // The other kinds of damage have no predictable picture count, so a normal end of the run is
    // all that is asked of them.
    if (std::string(how) == "huge headers") {
      EXPECT_GE(g.EventCount(vlqvdec::kStreamErrorEvent), 1);
      // Decoding resumes at the next sequence that fits.
      EXPECT_EQ(g.Samples().size(), 36u);
    }
  }
}

TEST(MpegVideoDecoderBadInput, HostilePesSamplesAreRefusedAndStopTheSource) {
  const Clip& c = Mpeg2Sd();
  REQUIRE_CLIP(c);
  CMediaType pes = c.Type();
  pes.SetType(&MEDIATYPE_MPEG2_PES);
  GraphOptions o;
  o.input = pes;
  std::vector<Unit> units;
  for (size_t i = 0; i < 24; ++i) {
    Unit u;
    const Bytes& es = c.units[i].data;
    // A video PES header of length 0 (no limit) with a PTS.
    u.data = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1};
    u.data.insert(u.data.end(), es.begin(), es.end());
    u.pts = c.units[i].pts;
    // The assignment replaces the whole unit, picture data included. The header claims 200 more
    // bytes in a sample of nine, so trusting the length would read past its end.
    if (i == 5) u.data = {0, 0, 1, 0xE0, 0, 9, 0x80, 0x80, 200};  // header length past the sample
    if (i == 9) u.data = {0, 0, 1, 0xE0, 0, 3, 0x1F, 0, 0};       // MPEG-1 flags 0x1F
    if (i == 13) u.data = {0, 0, 1, 0xBA, 0x44};                  // cut pack header
    units.push_back(std::move(u));
  }
  Clip p = c;
  p.units = units;
  DecoderGraph g(o, p);
  ASSERT_TRUE(g.ok());
  g.Script(p);
  // The refusal ends delivery, so the test waits for that result instead of for the end of the
  // stream.
  ASSERT_EQ(g.runner().Run(), S_OK);
  // The first refusal stops the source; the pictures before it came out.
  ASSERT_TRUE(vt::WaitUntil([&] { return g.source()->LastDeliverResult() == E_INVALIDARG; }, 30000));
  EXPECT_EQ(g.runner().Stop(), S_OK);
  EXPECT_GE(g.Samples().size(), 3u);
  // Units 0 to 4 are whole, so five pictures are the most there can be; two may still be held
  // inside the decoder. The damaged units 9 and 13 are not reached, since the source has stopped
  // at unit 5.
  EXPECT_LE(g.Samples().size(), 5u);
}

}  // namespace
}  // namespace vdectest

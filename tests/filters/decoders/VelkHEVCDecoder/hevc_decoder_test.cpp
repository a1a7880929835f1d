// The HEVC decoder filter between a scripted source and a sink, in the
// platform's graph manager: output order and times, the four layouts
// against libde265-dec265 and the conversion model, renegotiation,
// back-pressure, state changes and damaged input.
#include <dvdmedia.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <random>
#include <thread>

#include "hevc_filter.h"
#include "hevc_fixture.h"
#include "testing.h"
#include "velk_hevc_decoder.h"

using namespace hevctest;
using velk::dstest::CollectingSink;
using velk::dstest::GraphRunner;
using velk::dstest::MakeType;
using velk::dstest::ScriptedSource;
using velk::dstest::WaitUntil;

namespace {

// One limit for every wait on a graph or a sink here. The tests wait for a condition rather than
// sleep, so a fast run doesn't pay for the limit. A wait that runs out fails its test, or ends the
// child process of the damage tests with exit code 2.
constexpr DWORD kWait = 300000;

CMediaType HevcType() { return MakeType(MEDIATYPE_Video, MEDIASUBTYPE_HEVC); }

// Units go in in decode order but pictures come out in display order, so the sorted start times of
// the input are the expected output times. Each item counts, even one without data.
std::vector<REFERENCE_TIME> SortedPts(const std::vector<velk::dstest::ScriptItem>& items) {
  std::vector<REFERENCE_TIME> pts;
  for (const auto& it : items) pts.push_back(it.start);
  std::sort(pts.begin(), pts.end());
  return pts;
}

// Source, decoder and sink in one graph.
struct Rig {
  // The source's buffers must hold the largest unit of the whole script, so clip has to cover
  // every item; a script joined from two clips needs a clip joined the same way. The 4096 is a
  // floor for clips with only tiny units.
  explicit Rig(IBaseFilter* sink_filter, const Clip& clip, std::vector<velk::dstest::ScriptItem> items) {
    src = ScriptedSource::Create(HevcType(), 4, (LONG)std::max<size_t>(clip.MaxUnit(), 4096));
    srcRef = src;
    src->SetScript(std::move(items));
    dec = MakeDecoder();
    // The rig takes its own reference to the sink, so the raw pointer a test keeps stays usable as
    // long as the rig lives.
    sink = sink_filter;
  }
  HRESULT Build() { return graph.Chain({srcRef, dec, sink}); }
  // The result of the query is dropped, so a refusal shows up only as a null pointer in the
  // caller's hands.
  CComPtr<IVelkVideoControl_HEVC> Control() {
    CComPtr<IVelkVideoControl_HEVC> c;
    dec->QueryInterface(IID_IVelkVideoControl_HEVC, (void**)&c);
    return c;
  }
  // Declared first and so destroyed last, after the rig has let go of its own references to the
  // three filters.
  GraphRunner graph;
  ScriptedSource* src = nullptr;
  CComPtr<IBaseFilter> srcRef, dec, sink;
};

// Each picture's digest against the model of libde265-dec265's picture of
// the same output index.
void ExpectModel(const std::vector<Got>& got, const std::vector<DecodedPicture>& ref, int layout,
                 size_t first_ref = 0) {
  // Guards the index into ref below. It doesn't notice missing pictures, so callers compare the
  // counts themselves first. A failure here leaves only this helper; the calling test goes on.
  ASSERT_LE(first_ref + got.size(), ref.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const std::vector<uint8_t> want = Model(ref[first_ref + i], layout);
    EXPECT_EQ(got[i].digest, Digest(want.data(), want.size())) << "layout " << layout << " picture " << i;
  }
}

// Peak signal-to-noise ratio in dB over the length both buffers share. Equal buffers would divide
// by zero and get 99 instead, which still compares as a very good match. If every byte differs by
// 1, se equals n and the result is 10 * log10(65025), about 48.1.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) se += double(a[i] - b[i]) * (a[i] - b[i]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255 * n / se);
}

}  // namespace

// ---------------------------------------------------------------------------
// Types, output positions and the control interface, without a stream.

TEST(HevcDecoderTypes, InputTypesPositionsAndVideoInfo) {
  CComPtr<IBaseFilter> dec = MakeDecoder();
  ASSERT_TRUE(dec);
  CComPtr<IEnumPins> pins;
  ASSERT_EQ(dec->EnumPins(&pins), S_OK);
  IPin* in = nullptr;
  ASSERT_EQ(pins->Next(1, &in, nullptr), S_OK);
  CComPtr<IPin> inRef;
  // Next has already added a reference for the caller. Setting p directly hands it to the smart
  // pointer without adding a second one, which would leak the pin.
  inRef.p = in;
  PIN_INFO info{};
  in->QueryPinInfo(&info);
  // QueryPinInfo returns the owning filter with a reference added, which has to be given back.
  if (info.pFilter) info.pFilter->Release();
  EXPECT_EQ(std::u16string(info.achName), u"XForm In");

  struct {
    GUID major, sub;
    HRESULT hr;
  } inputs[] = {
      {MEDIATYPE_Video, MEDIASUBTYPE_HEVC, S_OK},
      {MEDIATYPE_Video, MEDIASUBTYPE_H264, (HRESULT)0x8004022A},
      {MEDIATYPE_Audio, MEDIASUBTYPE_HEVC, (HRESULT)0x8004022A},
  };
  // The concrete class gives access to methods that aren't on a COM interface. This pointer holds
  // no reference; dec keeps the filter alive.
  auto* f = static_cast<VelkHEVCDecoder::CVelkHEVCDec*>(static_cast<CBaseFilter*>(dec.p));
  for (const auto& c : inputs) {
    CMediaType mt = MakeType(c.major, c.sub);
    EXPECT_HR(c.hr, f->CheckInputType(&mt));
    // The filter's own check returns a specific error, while the pin answers every refusal with
    // plain S_FALSE.
    EXPECT_HR(c.hr == S_OK ? S_OK : S_FALSE, in->QueryAccept(&mt));
  }
  CMediaType mt;
  EXPECT_HR(E_INVALIDARG, f->GetMediaType(-1, &mt));
  // Positions 0 to 3 exist. One past the end gives a success code, so a caller that enumerates
  // types has to compare with S_OK and can't rely on SUCCEEDED.
  EXPECT_HR(VFW_S_NO_MORE_ITEMS, f->GetMediaType(4, &mt));
  struct {
    const GUID* sub;
    DWORD compression;
    WORD bits;
  } positions[] = {{&MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
                   {&MEDIASUBTYPE_NV12, MAKEFOURCC('N', 'V', '1', '2'), 12},
                   {&MEDIASUBTYPE_YV12, MAKEFOURCC('Y', 'V', '1', '2'), 12},
                   {&MEDIASUBTYPE_RGB32, BI_RGB, 32}};
  for (int i = 0; i < 4; ++i) {
    ASSERT_HR(S_OK, f->GetMediaType(i, &mt));
    EXPECT_EQ(*mt.Subtype(), *positions[i].sub);
    // 112 bytes is exactly a VIDEOINFOHEADER2: 72 bytes up to the bitmap header and 40 for the
    // header itself, with no palette or colour masks behind it.
    EXPECT_EQ(mt.FormatLength(), 112u);
    const VIDEOINFOHEADER2* v = Vih2(mt);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->bmiHeader.biCompression, positions[i].compression);
    EXPECT_EQ(v->bmiHeader.biBitCount, positions[i].bits);
    EXPECT_EQ(v->bmiHeader.biWidth, 3840);
    EXPECT_EQ(v->bmiHeader.biHeight, 2160);
    // Rows are rounded up to whole 32-bit words. For NV12, 3840 * 12 bits are 1440 words or 5760
    // bytes, times 2160 rows makes 12441600. Until a stream has been seen, the offered size is
    // 3840x2160.
    EXPECT_EQ(v->bmiHeader.biSizeImage, (DWORD)((3840 * positions[i].bits + 31) / 32 * 4 * 2160));
    EXPECT_EQ(v->dwPictAspectRatioX, 16u);
    EXPECT_EQ(v->dwPictAspectRatioY, 9u);
    // In units of 100 ns: 40 ms a picture, or 25 pictures a second.
    EXPECT_EQ(v->AvgTimePerFrame, 400000);
    EXPECT_TRUE(mt.IsFixedSize());
    EXPECT_FALSE(mt.IsTemporalCompressed());
  }

  CComPtr<IVelkVideoControl_HEVC> ctl;
  ASSERT_EQ(dec->QueryInterface(IID_IVelkVideoControl_HEVC, (void**)&ctl), S_OK);
  EXPECT_HR(E_POINTER, ctl->GetVideoInfo(nullptr));
  HevcVideoInfo vi;
  // A marker to show that the call leaves this field as the caller set it, whereas llReserved has
  // to come back as 0.
  vi.nReserved = 77;
  ASSERT_HR(S_OK, ctl->GetVideoInfo(&vi));
  EXPECT_EQ(vi.nWidth, 3840);
  EXPECT_EQ(vi.nAspectX, 16);
  EXPECT_EQ(vi.nAspectY, 9);
  EXPECT_EQ(vi.llFrameDuration, 400000);
  EXPECT_EQ(vi.nReserved, 77);
  EXPECT_EQ(vi.llReserved, 0);
  // Filter and callers share this struct by its bytes, so the offsets are part of the interface. A
  // member added or moved in front, or another packing, would shift them.
  EXPECT_EQ(offsetof(HevcVideoInfo, llFrameDuration), 16u);
  EXPECT_EQ(offsetof(HevcVideoInfo, llReserved), 36u);
  // The base class's call for one output sample per input sample is refused, so pictures can't be
  // fetched through it.
  EXPECT_HR(E_NOINTERFACE, f->Transform(nullptr, nullptr));
}

class HevcDecoderModule : public velktest::RootTest {};

TEST_F(HevcDecoderModule, RegistersAndCreatesByClassId) {
  // Has to come before CoCreateInstance, which finds the class through its registration.
  ASSERT_TRUE(velktest::register_module("VelkHEVCDecoder"));
  CComPtr<IBaseFilter> f;
  ASSERT_EQ(CoCreateInstance(CLSID_VelkHEVCDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f),
            S_OK);
  CComPtr<IVelkVideoControl_HEVC> ctl;
  EXPECT_EQ(f->QueryInterface(IID_IVelkVideoControl_HEVC, (void**)&ctl), S_OK);
}

// ---------------------------------------------------------------------------
// The 720p clip in each layout.

class HevcDecoder720p : public velktest::RootTest, public ::testing::WithParamInterface<int> {};

// Decodes the whole clip into one layout and checks order, times and content, the type attached to
// the first sample, and what the control interface reports afterwards. Running it once per layout
// keeps a failure tied to the layout that broke.
TEST_P(HevcDecoder720p, PicturesInOutputOrderWithTheirTimes) {
  const int layout = GetParam();
  const Clip& clip = Clip720p();
  ASSERT_EQ(clip.units.size(), 300u);
  // Only NV12 keeps picture bytes, for the comparison with ffmpeg at the end. The Y plane comes
  // first in that layout, so a quarter of 1280 * 720, 230400 bytes, is the luma of the top 180
  // rows. Keeping whole pictures would take six times the memory over 300 of them.
  const size_t keep = layout == 1 ? (size_t)clip.width * clip.height / 4 : 0;
  DigestSink* sink = DigestSink::Create(LayoutSubtype(layout), keep);
  const auto items = Script(clip);
  Rig rig(sink, clip, items);
  ASSERT_EQ(rig.Build(), S_OK);
  ASSERT_EQ(rig.graph.RunToEnd(kWait), S_OK);
  EXPECT_EQ(sink->Ends(), 1);
  const std::vector<Got> got = sink->Samples();
  ASSERT_EQ(got.size(), 300u);

  // Display order, each picture with its unit's time.
  const std::vector<REFERENCE_TIME> pts = SortedPts(items);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].start, pts[i]) << i;
    // The stop lies one 100 ns unit after the start and not one picture later. The base classes'
    // media sample reports just that when only a start time was set.
    EXPECT_EQ(got[i].stop, pts[i] + 1) << i;
    // A decoded picture depends on no other sample, so each one is a valid point to start from.
    EXPECT_TRUE(got[i].flags & AM_SAMPLE_SPLICEPOINT);
  }
  ExpectModel(got, Dec265Pictures(clip), layout);

  // The first picture renegotiates to its size, in band.
  ASSERT_TRUE(got[0].has_type);
  EXPECT_EQ(*got[0].type.Subtype(), LayoutSubtype(layout));
  const VIDEOINFOHEADER2* v = Vih2(got[0].type);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->rcSource.right, 1280);
  EXPECT_EQ(v->rcSource.bottom, 720);
  EXPECT_EQ(v->rcTarget.right, 1280);
  EXPECT_EQ(v->bmiHeader.biWidth, 1280);
  EXPECT_EQ(v->bmiHeader.biHeight, 720);
  EXPECT_EQ(v->dwPictAspectRatioX, 16u);
  EXPECT_EQ(v->dwPictAspectRatioY, 9u);
  EXPECT_EQ(v->AvgTimePerFrame, 400000);
  // A type on a sample announces a change of format. With the size constant, only the first
  // picture may carry one; further ones would make the sink renegotiate for nothing.
  for (size_t i = 1; i < got.size(); ++i) EXPECT_FALSE(got[i].has_type) << i;

  HevcVideoInfo vi{};
  ASSERT_HR(S_OK, rig.Control()->GetVideoInfo(&vi));
  EXPECT_EQ(vi.nWidth, 1280);
  EXPECT_EQ(vi.nHeight, 720);
  EXPECT_EQ(vi.nAspectX, 16);
  EXPECT_EQ(vi.nAspectY, 9);
  // After a run the reported duration has to match the gap between the last two pictures in
  // display order.
  EXPECT_EQ(vi.llFrameDuration, pts[299] - pts[298]);

  if (layout == 1) {
    // Each picture is nearer ffmpeg's picture of the same index than its
    // neighbours (deblocking and SAO are off here, on there).
    const std::vector<std::vector<uint8_t>> ff = FfmpegLuma(clip, keep);
    ASSERT_EQ(ff.size(), 300u);
    for (size_t i = 0; i < got.size(); ++i) {
      // A fixed PSNR limit would be arbitrary, as the two decoders filter differently. Beating
      // both neighbours is enough to catch a picture that is off by one. It needs motion
      // throughout the clip: two equal neighbours would tie and fail the strict comparison.
      const double same = Psnr(got[i].data, ff[i]);
      if (i > 0) {
        EXPECT_GT(same, Psnr(got[i].data, ff[i - 1])) << i;
      }
      if (i + 1 < ff.size()) {
        EXPECT_GT(same, Psnr(got[i].data, ff[i + 1])) << i;
      }
    }
  }
}

// The parameter is the index, so the names must stay in the order of the layout numbers, which is
// also the order of the decoder's output positions. The test framework needs the names unique and
// made of letters, digits or underscores.
std::string LayoutName(const ::testing::TestParamInfo<int>& p) {
  static const char* const names[] = {"YUY2", "NV12", "YV12", "RGB32"};
  return names[p.param];
}

INSTANTIATE_TEST_SUITE_P(Layouts, HevcDecoder720p, ::testing::Values(0, 1, 2, 3), LayoutName);

// ---------------------------------------------------------------------------
// Sample sizes and chroma layouts against the model.

class HevcDecoderFormats : public velktest::RootTest {};

TEST_F(HevcDecoderFormats, EveryFormatInEveryLayoutEqualsTheModel) {
  for (const Clip* clip : {&ClipMain10(), &Clip422(), &Clip444(), &ClipGray()}) {
    ASSERT_FALSE(clip->units.empty()) << clip->name;
    const std::vector<DecodedPicture> ref = Dec265Pictures(*clip);
    // The comparison relies on one picture per unit, so this is checked before the decoder under
    // test is run at all.
    ASSERT_EQ(ref.size(), clip->units.size()) << clip->name;
    // The reference is decoded once per clip and serves all four layouts; each layout gets a new
    // graph and sink, so no state carries over from the one before.
    for (int layout = 0; layout < 4; ++layout) {
      SCOPED_TRACE(clip->name + " layout " + std::to_string(layout));
      DigestSink* sink = DigestSink::Create(LayoutSubtype(layout));
      Rig rig(sink, *clip, Script(*clip));
      ASSERT_EQ(rig.Build(), S_OK);
      ASSERT_EQ(rig.graph.RunToEnd(kWait), S_OK);
      const std::vector<Got> got = sink->Samples();
      ASSERT_EQ(got.size(), ref.size());
      ExpectModel(got, ref, layout);
    }
  }
}

TEST(HevcDecoderModel, RgbOfOnePixelClampsAndRowsGoBottomUp) {
  // Y 76, Cb 85, Cr 255: blue and green fall below 0.
  uint8_t px[4];
  // The bytes come out as blue, green, red, alpha. Red fits the full-range formula Y + 1.402 * (Cr
  // - 128): 76 + 1.402 * 127 is 254.05, stored as 254, just short of the upper limit.
  VelkHEVCDecoder::YuvToBgra(76, 85, 255, px);
  EXPECT_EQ(std::vector<uint8_t>(px, px + 4), (std::vector<uint8_t>{0, 0, 254, 255}));

  // A 2x2 picture with a bright top row: the buffer starts at the bottom.
  DecodedPicture pic;
  pic.chroma = VelkHEVCDecoder::kChroma420;
  // Both chroma samples are the neutral 128, so each RGB byte equals its pixel's Y and the rows
  // can be told apart by 16 and 200.
  pic.plane[0] = {{200, 200, 16, 16}, 2, 2, 8};
  pic.plane[1] = {{128}, 1, 1, 8};
  pic.plane[2] = {{128}, 1, 1, 8};
  std::vector<uint8_t> out(VelkHEVCDecoder::LayoutSize(3, 2, 2));
  VelkHEVCDecoder::ConvertPicture(pic, 3, out.data());
  EXPECT_EQ(out[0], 16);
  // A row takes 2 pixels * 4 bytes, so byte 8 starts the second row in memory, which is the top
  // row of the picture.
  EXPECT_EQ(out[8], 200);
  EXPECT_EQ(out, Model(pic, 3));
}

TEST(HevcDecoderModel, OddSizesAndWideSamplesMatchTheModel) {
  // Odd sizes of every chroma format and sample size, from a fixed seed.
  std::mt19937 rng(7);
  // 4 chroma formats, 3 sample sizes and 3 picture sizes give 36 pictures, each converted to four
  // layouts. All draw from one generator, so adding a case changes the samples of every later one.
  for (int chroma = 0; chroma < 4; ++chroma)
    for (int bits : {8, 10, 12})
      for (auto [w, h] : {std::pair{5, 3}, std::pair{1, 1}, std::pair{6, 7}}) {
        DecodedPicture pic;
        pic.chroma = chroma;
        // Subsampled sizes round up so that the last odd column or row still has chroma. A 5x3
        // picture has chroma planes of 3x2 for format 1, 3x3 for format 2 and 5x3 for format 3.
        // Format 0 has only the luma plane.
        const int cw = chroma == 3 ? w : (w + 1) / 2, ch = chroma == 1 ? (h + 1) / 2 : h;
        for (int c = 0; c < (chroma == 0 ? 1 : 3); ++c) {
          auto& p = pic.plane[c];
          p.width = c ? cw : w;
          p.height = c ? ch : h;
          p.bits = bits;
          p.data.resize((size_t)p.width * p.height * p.BytesPerSample());
          for (size_t i = 0; i < p.data.size(); i += p.BytesPerSample()) {
            // Values stay below 2 to the power of bits, as in a real stream: 0 to 1023 for 10
            // bits.
            const int v = (int)(rng() % (1u << bits));
            p.data[i] = (uint8_t)v;
            // Wide samples are stored low byte first: 0x2A5 becomes A5, 02.
            if (bits > 8) p.data[i + 1] = (uint8_t)(v >> 8);
          }
        }
        ASSERT_TRUE(VelkHEVCDecoder::PictureIsConvertible(pic));
        for (int layout = 0; layout < 4; ++layout) {
          std::vector<uint8_t> out(VelkHEVCDecoder::LayoutSize(layout, w, h));
          VelkHEVCDecoder::ConvertPicture(pic, layout, out.data());
          EXPECT_EQ(out, Model(pic, layout)) << chroma << " " << bits << " " << w << "x" << h << " " << layout;
        }
      }
}

// ---------------------------------------------------------------------------
// Renegotiation, zero-length samples, back-pressure, state changes.

class HevcDecoderStream : public velktest::RootTest {};

TEST_F(HevcDecoderStream, MidStreamSizeAndFormatChangeRenegotiates) {
  const Clip& a = ClipMain10();
  const Clip& b = Clip422();
  auto items = Script(a);
  // The second clip starts after the first one on the time line. back() is the last unit in decode
  // order and need not have the latest time, so one extra second (10000000 units) leaves room for
  // reordering.
  const REFERENCE_TIME shift = a.units.back().pts + 10000000;
  for (auto& it : Script(b, 0, SIZE_MAX, shift)) items.push_back(std::move(it));
  // Serves only to size the source's buffers: the joined clip's largest unit covers both scripts.
  Clip both = a;
  for (const Unit& u : b.units) both.units.push_back(u);
  DigestSink* sink = DigestSink::Create(MEDIASUBTYPE_NV12);
  Rig rig(sink, both, items);
  ASSERT_EQ(rig.Build(), S_OK);
  ASSERT_EQ(rig.graph.RunToEnd(kWait), S_OK);
  const std::vector<Got> got = sink->Samples();
  ASSERT_EQ(got.size(), a.units.size() + b.units.size());
  ASSERT_TRUE(got[0].has_type);
  EXPECT_EQ(Vih2(got[0].type)->bmiHeader.biWidth, 320);
  // Index of the first picture from the second clip. Only this one and picture 0 may carry a type.
  const size_t n = a.units.size();
  ASSERT_TRUE(got[n].has_type);
  const VIDEOINFOHEADER2* v = Vih2(got[n].type);
  EXPECT_EQ(*got[n].type.Subtype(), MEDIASUBTYPE_NV12);
  EXPECT_EQ(v->bmiHeader.biWidth, 256);
  EXPECT_EQ(v->bmiHeader.biHeight, 144);
  EXPECT_EQ(v->rcSource.right, 256);
  for (size_t i = 1; i < got.size(); ++i)
    if (i != n) {
      EXPECT_FALSE(got[i].has_type) << i;
    }
  // The reference decodes each clip on its own, starting from index 0, so the output is split the
  // same way before it is compared.
  const std::vector<Got> first(got.begin(), got.begin() + n), second(got.begin() + n, got.end());
  ExpectModel(first, Dec265Pictures(a), 1);
  ExpectModel(second, Dec265Pictures(b), 1);
}

TEST_F(HevcDecoderStream, ZeroLengthSamplesOnlyDrain) {
  const Clip& clip = ClipKeyed();
  std::vector<velk::dstest::ScriptItem> items;
  // Every unit is preceded by an empty sample with the same start time. These may neither produce
  // a picture nor lose or reorder one.
  for (auto& it : Script(clip)) {
    velk::dstest::ScriptItem empty;
    empty.start = it.start;
    items.push_back(empty);
    items.push_back(std::move(it));
  }
  DigestSink* sink = DigestSink::Create(MEDIASUBTYPE_NV12);
  Rig rig(sink, clip, items);
  ASSERT_EQ(rig.Build(), S_OK);
  ASSERT_EQ(rig.graph.RunToEnd(kWait), S_OK);
  const std::vector<Got> got = sink->Samples();
  ASSERT_EQ(got.size(), clip.units.size());
  // Taken from the clean script, since items lists every time twice.
  const std::vector<REFERENCE_TIME> pts = SortedPts(Script(clip));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].start, pts[i]);
  ExpectModel(got, Dec265Pictures(clip), 1);
}

TEST_F(HevcDecoderStream, SinkHoldingEveryBufferBlocksTheSourceThenAllArrive) {
  const Clip& clip = ClipKeyed();
  CollectingSink* sink = CollectingSink::Create(MakeType(MEDIATYPE_Video, MEDIASUBTYPE_NV12));
  // The sink keeps the samples it receives instead of releasing them, so their buffers can't go
  // back to the decoder's output.
  sink->SetHold(4);
  const auto items = Script(clip);
  Rig rig(sink, clip, items);
  ASSERT_EQ(rig.Build(), S_OK);
  ASSERT_EQ(rig.graph.Run(), S_OK);
  // The four buffers stay downstream: the queues fill and the source waits.
  ASSERT_TRUE(WaitUntil([&] { return sink->HeldCount() == 4; }, kWait));
  EXPECT_EQ(sink->SampleCount(), 4);
  // The source must still have units left, otherwise nothing was held back. This needs a clip
  // longer than what the decoder's queues can take in.
  EXPECT_LT(rig.src->Delivered(), (int)clip.units.size());
  // Holding is switched off before the release. The other way round, new samples could be held
  // again and the graph would stall.
  sink->SetHold(0);
  sink->ReleaseHeld(4);
  ASSERT_TRUE(sink->WaitForEndOfStream(kWait));
  const auto got = sink->Samples();
  ASSERT_EQ(got.size(), clip.units.size());
  const std::vector<REFERENCE_TIME> pts = SortedPts(items);
  const std::vector<DecodedPicture> ref = Dec265Pictures(clip);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].start, pts[i]) << i;
    const std::vector<uint8_t> want = Model(ref[i], 1);
    // This sink stores whole pictures and not digests, so both sides are digested here.
    EXPECT_EQ(Digest(got[i].data.data(), got[i].data.size()), Digest(want.data(), want.size())) << i;
  }
  EXPECT_EQ(rig.graph.Stop(), S_OK);
}

TEST_F(HevcDecoderStream, StopMidStreamThenRunStartsFromTheInputAgain) {
  const Clip& clip = ClipKeyed();
  CollectingSink* sink = CollectingSink::Create(MakeType(MEDIATYPE_Video, MEDIASUBTYPE_NV12));
  // The sink's Receive doesn't return, so the decoder's delivery is stuck inside it when Stop is
  // called. Stop has to get through without a deadlock.
  sink->SetBlockReceive(true);
  Rig rig(sink, clip, Script(clip));
  ASSERT_EQ(rig.Build(), S_OK);
  ASSERT_EQ(rig.graph.Run(), S_OK);
  // One picture stuck in the sink, the rest of the pipeline full behind it.
  ASSERT_TRUE(WaitUntil([&] { return sink->SampleCount() == 1; }, kWait));
  EXPECT_EQ(rig.graph.Stop(), S_OK);

  sink->Reset();
  sink->SetBlockReceive(false);
  // 1000 seconds in 100 ns units. Any picture left over from the first run would keep its old time
  // and fail the comparison below.
  const REFERENCE_TIME shift = 1000LL * 10000000;
  const auto items = Script(clip, 0, SIZE_MAX, shift);
  rig.src->SetScript(items);
  ASSERT_EQ(rig.graph.RunToEnd(kWait), S_OK);
  const auto got = sink->Samples();
  ASSERT_EQ(got.size(), clip.units.size());
  const std::vector<REFERENCE_TIME> pts = SortedPts(items);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].start, pts[i]) << i;
  // The second run has to announce the type again on its first picture. Reset cleared what the
  // sink had from the first run, so this can't be a leftover.
  ASSERT_TRUE(got[0].media_type.has_value());
  EXPECT_EQ(Vih2(*got[0].media_type)->bmiHeader.biWidth, 320);
}

TEST_F(HevcDecoderStream, TwoFiltersDecodeTwoStreamsAtOnce) {
  const Clip& a = ClipMain10();
  const Clip& b = Clip422();
  DigestSink* sa = DigestSink::Create(MEDIASUBTYPE_NV12);
  DigestSink* sb = DigestSink::Create(MEDIASUBTYPE_YUY2);
  Rig ra(sa, a, Script(a)), rb(sb, b, Script(b));
  ASSERT_EQ(ra.Build(), S_OK);
  ASSERT_EQ(rb.Build(), S_OK);
  // Both graphs are running before either is waited for, so the decoders overlap. State shared
  // between two instances would show up as wrong pictures in one of them.
  ASSERT_EQ(ra.graph.Run(), S_OK);
  ASSERT_EQ(rb.graph.Run(), S_OK);
  EXPECT_EQ(ra.graph.WaitForEnd(kWait), EC_COMPLETE);
  EXPECT_EQ(rb.graph.WaitForEnd(kWait), EC_COMPLETE);
  const auto ga = sa->Samples(), gb = sb->Samples();
  ASSERT_EQ(ga.size(), a.units.size());
  ASSERT_EQ(gb.size(), b.units.size());
  ExpectModel(ga, Dec265Pictures(a), 1);
  ExpectModel(gb, Dec265Pictures(b), 0);
}

// ---------------------------------------------------------------------------
// Damaged input: run in a child process, so that a crash inside libde265
// fails the test with the damaged stream's file named, instead of taking
// the whole binary down unexplained.

struct Damage {
  const char* name;
  // Selects how the units are altered; the random numbers for it come from seed, so each case is
  // repeatable.
  int kind;  // 0 truncated, 1 bit flips, 2 garbage
  unsigned seed;
};

class HevcDecoderDamage : public velktest::RootTest, public ::testing::WithParamInterface<Damage> {};

// Exit codes: 0 clean, 2 no end of stream, 3 wrong pictures after the IRAP.
[[noreturn]] void FeedDamaged(const Clip& clip, const std::vector<velk::dstest::ScriptItem>& items,
                              REFERENCE_TIME resume_pts) {
  DigestSink* sink = DigestSink::Create(MEDIASUBTYPE_NV12);
  Rig rig(sink, clip, items);
  if (rig.Build() != S_OK || rig.graph.RunToEnd(kWait) != S_OK) std::_Exit(2);
  // From the first IRAP picture after the damage on, every picture equals
  // the clean decode's of the same time.
  const std::vector<REFERENCE_TIME> pts = SortedPts(Script(clip));
  const std::vector<DecodedPicture> ref = Dec265Pictures(clip);
  // Keyed by time and not by index, because damage may change how many pictures come out before
  // the resume point.
  std::map<REFERENCE_TIME, uint64_t> want;
  for (size_t i = 0; i < pts.size() && i < ref.size(); ++i)
    if (pts[i] >= resume_pts) {
      const auto m = Model(ref[i], 1);
      want[pts[i]] = Digest(m.data(), m.size());
    }
  size_t matched = 0;
  for (const Got& g : sink->Samples()) {
    auto it = want.find(g.start);
    // Pictures from before the resume point may be wrong or missing, so they aren't judged.
    if (it == want.end()) continue;
    if (it->second != g.digest) std::_Exit(3);
    ++matched;
  }
  // 4 means that the number of matching pictures differs from the number expected. _Exit runs no
  // destructors, so tearing the graph down can't change the result.
  std::_Exit(matched == want.size() ? 0 : 4);
}

TEST_P(HevcDecoderDamage, NeitherCrashesNorHangsAndResumesAtTheNextIrap) {
  // In this style the child starts the test binary anew and repeats this test up to the
  // EXPECT_EXIT, rather than forking a process with threads. The fixed seed makes it rebuild
  // exactly the same damage.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Damage d = GetParam();
  const Clip& clip = ClipKeyed();
  auto items = Script(clip);
  std::mt19937 rng(d.seed);
  // Units 14 to 21 are damaged; last is the first intact one.
  const size_t first = 14, last = 22;
  for (size_t i = first; i < last && i < items.size(); ++i) {
    std::vector<BYTE>& data = items[i].data;
    // Cuts a unit to a half, a third or a quarter: 9000 bytes become 4500, 3000 or 2250.
    if (d.kind == 0) data.resize(data.size() / (2 + rng() % 3));
    if (d.kind == 1)
      for (int k = 0; k < 8; ++k) data[rng() % data.size()] ^= (BYTE)(1u << (rng() % 8));
    if (d.kind == 2)
      for (BYTE& b : data) b = (BYTE)rng();
  }
  // Intact units alone aren't enough, since they may refer to damaged pictures. Decoding is clean
  // again only from an IRAP picture on, so the search starts at the first intact unit.
  size_t resume = last;
  while (resume < clip.units.size() && !clip.units[resume].irap) ++resume;
  ASSERT_LT(resume, clip.units.size());
  // The damaged stream on disk, for the report.
  std::string bytes;
  for (const auto& it : items) bytes.append(it.data.begin(), it.data.end());
  const std::string path = FixtureFolder() + "/damaged_" + d.name + ".hevc";
  velktest::write_file(path, bytes);
  EXPECT_EXIT(FeedDamaged(clip, items, clip.units[resume].pts), ::testing::ExitedWithCode(0), "")
      << "damaged input: " << path;
}

// The name becomes part of both the test's name and the file's name, so it has to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Seeds, HevcDecoderDamage,
                         ::testing::Values(Damage{"truncated", 0, 11}, Damage{"bitflip", 1, 23},
                                           Damage{"garbage", 2, 37}),
                         [](const ::testing::TestParamInfo<Damage>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// A flush mid-stream, with the test as the upstream filter: samples from an
// allocator of its own straight into the input pin, from a thread that the
// full queues hold back.

TEST_F(HevcDecoderStream, NothingFromBeforeAFlushArrivesAfterIt) {
  const Clip& clip = ClipKeyed();
  ASSERT_GE(clip.units.size(), 36u);
  // The units after the flush start here, and only an IRAP unit can be decoded without the ones
  // before it.
  ASSERT_TRUE(clip.units[24].irap);
  CollectingSink* sink = CollectingSink::Create(MakeType(MEDIATYPE_Video, MEDIASUBTYPE_NV12));
  Rig rig(sink, clip, {});
  ASSERT_EQ(rig.Build(), S_OK);
  // The decoder and the sink stream; the source stays stopped.
  for (IBaseFilter* f : {rig.sink.p, rig.dec.p}) ASSERT_EQ(f->Pause(), S_OK);
  // A separate loop, so that both filters are paused before either runs. The sink goes first each
  // time, ready before the decoder can deliver to it.
  for (IBaseFilter* f : {rig.sink.p, rig.dec.p}) ASSERT_EQ(f->Run(0), S_OK);
  CComPtr<IPin> connected;
  {
    CComPtr<IEnumPins> pins;
    rig.dec->EnumPins(&pins);
    pins->Next(1, &connected, nullptr);
  }
  CComQIPtr<IMemInputPin> mem(connected);
  ASSERT_TRUE(mem);
  HRESULT hr = S_OK;
  auto* a = new CMemAllocator(NAME("test input"), nullptr, &hr);
  CComPtr<IMemAllocator> alloc;
  // A base class object starts with a count of zero. This query adds the first reference, so alloc
  // becomes the owner and the last release deletes the allocator.
  a->NonDelegatingQueryInterface(IID_IMemAllocator, (void**)&alloc);
  ALLOCATOR_PROPERTIES want{2, (LONG)clip.MaxUnit(), 1, 0}, got{};
  ASSERT_EQ(alloc->SetProperties(&want, &got), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  auto push = [&](size_t i) {
    IMediaSample* s = nullptr;
    if (FAILED(alloc->GetBuffer(&s, nullptr, nullptr, 0))) return E_FAIL;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::copy(clip.units[i].data.begin(), clip.units[i].data.end(), p);
    // The buffer is as large as the clip's biggest unit, so the real length has to be set or the
    // decoder would read stale bytes behind the unit.
    s->SetActualDataLength((LONG)clip.units[i].data.size());
    REFERENCE_TIME t = clip.units[i].pts;
    s->SetTime(&t, nullptr);
    // May block while the decoder's queues are full. The sample is released only afterwards, which
    // returns its buffer for the next GetBuffer.
    const HRESULT r = mem->Receive(s);
    s->Release();
    return r;
  };

  // The sink keeps the first picture; the queues fill behind it and the
  // feeding thread waits in Receive.
  sink->SetBlockReceive(true);
  // Counts units whose Receive has returned, so it lags behind the one still waiting.
  std::atomic<int> fed{0};
  std::atomic<bool> flushed{false};
  std::thread feeder([&] {
    for (size_t i = 0; i < 24 && !flushed; ++i) {
      // The result is ignored: a unit caught by the flush may be refused, and that is no failure
      // here.
      push(i);
      fed = (int)i + 1;
    }
  });
  // One picture stuck in the sink and eight units taken in mean that the decoder has old work
  // pending, which the flush must discard.
  ASSERT_TRUE(WaitUntil([&] { return sink->SampleCount() == 1 && fed >= 8; }, kWait));
  // Set before BeginFlush, because the flush frees the feeder from Receive and it must then find
  // the flag and stop pushing.
  flushed = true;
  ASSERT_EQ(connected->BeginFlush(), S_OK);
  // The feeder has to be finished before EndFlush, or an old unit could enter the decoder as part
  // of the new stream.
  feeder.join();
  const int before = sink->SampleCount();
  ASSERT_EQ(connected->EndFlush(), S_OK);
  EXPECT_EQ(sink->BeginFlushCount(), 1);
  // The units below are pushed from the test's own thread, so a sink still blocking would hang the
  // test once the queues are full.
  sink->SetBlockReceive(false);

  for (size_t i = 24; i < clip.units.size(); ++i) ASSERT_EQ(push(i), S_OK) << i;
  ASSERT_EQ(connected->EndOfStream(), S_OK);
  ASSERT_TRUE(sink->WaitForEndOfStream(kWait));
  const auto samples = sink->Samples();
  // Exactly one picture per unit pushed after the flush. An old picture that slipped through would
  // make the count too high.
  ASSERT_EQ(samples.size(), before + (clip.units.size() - 24));
  // Every picture after the flush comes from the units pushed after it,
  // and equals the clean decode's picture of its time.
  const std::vector<REFERENCE_TIME> pts = SortedPts(Script(clip));
  const std::vector<DecodedPicture> ref = Dec265Pictures(clip);
  for (size_t i = before; i < samples.size(); ++i) {
    // Finds the picture's place in display order by its time. An unknown time gives pts.size(),
    // which the next check stops before it can index ref.
    const size_t k = std::find(pts.begin(), pts.end(), samples[i].start) - pts.begin();
    ASSERT_LT(k, pts.size());
    EXPECT_GE(samples[i].start, clip.units[24].pts) << i;
    const auto m = Model(ref[k], 1);
    EXPECT_EQ(Digest(samples[i].data.data(), samples[i].data.size()), Digest(m.data(), m.size())) << i;
  }
  // These two filters were started by hand and not through the graph, so they are stopped by hand
  // too, before the allocator that fed them is decommitted.
  for (IBaseFilter* f : {rig.sink.p, rig.dec.p}) f->Stop();
  alloc->Decommit();
}

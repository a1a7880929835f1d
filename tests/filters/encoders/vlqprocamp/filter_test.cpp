// The filter's configuration, its page, the frame-rate table, the input
// types it takes and the types it offers.
#include <gtest/gtest.h>

#include "dvdmedia.h"
#include "input_format.h"
#include "mf_fixture.h"
#include "registered_filters.h"

namespace mftest {
namespace {

using MfFilter = MfEncTest;

TEST_F(MfFilter, FreshFilterFindsTheMicrosoftEncoderOfTheDefaultList) {
  CComPtr<IBaseFilter> f = Create();
  ASSERT_TRUE(f);
  auto c = Config(f);
  ASSERT_TRUE(c);
  // Starts at a value the call is not expected to give, so a call that succeeds without writing
  // the mask is noticed.
  int32_t mask = -1;
  EXPECT_EQ(S_OK, c->GetEncoderCaps(&mask));
  EXPECT_EQ(1, mask);
  EXPECT_EQ(E_POINTER, c->GetEncoderCaps(nullptr));
  const MFEncoderSetting s = Setting(f);
  EXPECT_EQ(1, s.version);
  EXPECT_EQ(1, s.encoderType);
  EXPECT_EQ(2000, s.bitRate);
  EXPECT_EQ(2, s.bFrames);
  // The calls answer a null pointer differently: E_POINTER for the caps, E_FAIL for reading or
  // setting the record. Callers may tell them apart, so keep both.
  EXPECT_EQ(E_FAIL, c->GetEncoderSetting(nullptr));

  CComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(S_OK, f->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)));
  CAUUID ids{};
  ASSERT_EQ(S_OK, pages->GetPages(&ids));
  ASSERT_EQ(1u, ids.cElems);
  EXPECT_EQ(CLSID_VelkH264MFEncoderPage, ids.pElems[0]);
  // GetPages hands the array over to the caller, who must free it with the COM allocator.
  CoTaskMemFree(ids.pElems);

  // Registered at merit 0x200000 by its name.
  auto listed = [](DWORD merit) {
    for (const auto& [id, name] : velktest::RegisteredFilters(merit))
      if (id == CLSID_VelkH264MFEncoder) return name == u"Velkora H.264 MF Encoder";
    return false;
  };
  // The two lookups fix the merit exactly: the filter is found when 0x200000 is asked for and no
  // longer at one more.
  EXPECT_TRUE(listed(0x200000));
  EXPECT_FALSE(listed(0x200001));
}

TEST_F(MfFilter, WithoutTheTransformTypeZeroRunsAndDeliversNothing) {
  List("; no transform installed\n");
  CComPtr<IBaseFilter> f = Create();
  int32_t mask = -1;
  Config(f)->GetEncoderCaps(&mask);
  EXPECT_EQ(0, mask);
  // The starting type depends on what was found: 1 with a transform, 0 without. Type 0 can't be
  // set by a caller, as the next test shows, but a filter that starts with it must still run to
  // the end of the stream.
  EXPECT_EQ(0, Setting(f).encoderType);
  RunResult r = RunGraph(f, Source(MEDIASUBTYPE_NV12, 64, 48, 333667,
                              enctest::Script(MEDIASUBTYPE_NV12, 64, 48, 5, 333667)));
  EXPECT_EQ(S_OK, r.run);
  EXPECT_TRUE(r.ended);
  EXPECT_TRUE(r.samples.empty());
}

TEST_F(MfFilter, SetEncoderSettingTakesOnlySoundRecords) {
  CComPtr<IBaseFilter> f = Create();
  auto c = Config(f);
  struct Case {
    const char* name;
    // The values stand in the order version, type, bit rate, B frames. The B frame limit depends
    // on the type: 3 is refused for type 1 and taken for type 2.
    MFEncoderSetting s;
    HRESULT want;
  } cases[] = {
      {"version 2", {2, 1, 3000, 1}, E_FAIL},
      {"type 0", {1, 0, 3000, 1}, E_FAIL},
      {"type 1 with 3 B frames", {1, 1, 3000, 3}, E_FAIL},
      {"type 2 with 3 B frames", {1, 2, 3000, 3}, S_OK},
      {"type 1 with 0 B frames", {1, 1, 8000, 0}, S_OK},
  };
  // Holds the last accepted record. After a refusal the filter must still return it byte for byte,
  // so no field of a bad record may be stored before the whole record has been checked.
  MFEncoderSetting held = Setting(f);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.want, c->SetEncoderSetting(&k.s));
    if (k.want == S_OK) held = k.s;
    const MFEncoderSetting now = Setting(f);
    EXPECT_EQ(0, std::memcmp(&held, &now, sizeof now));
  }
  EXPECT_EQ(E_FAIL, c->SetEncoderSetting(nullptr));
}

TEST(MfFrameRate, DurationsMapToTheirRates) {
  // Durations are in 100 ns units. Both neighbours of an uneven value map to one rate: 333666 and
  // 333667 surround 333666.67 and give 30000/1001. Durations without a named rate agree with
  // whole-number division: 10000000 / 333000 gives 30, and 10000000 / 20000000 gives 0, so a rate
  // of 0 is possible.
  struct Row {
    int64_t t;
    int32_t num, den;
  } rows[] = {
      {166666, 60, 1},    {166667, 60, 1},   {166833, 60000, 1001}, {200000, 50, 1},       {333333, 30, 1},
      {333666, 30000, 1001}, {333667, 30000, 1001}, {400000, 25, 1}, {416666, 24, 1},     {416667, 24, 1},
      {417083, 24000, 1001}, {666666, 15, 1}, {666667, 15, 1},       {800000, 25, 2},      {1000000, 10, 1},
      {333000, 30, 1},    {1, 10000000, 1},  {20000000, 0, 1},
  };
  for (const Row& r : rows) {
    const vlqprocamp::FrameRate f = vlqprocamp::FrameRateOf(r.t);
    EXPECT_EQ(r.num, f.num) << r.t;
    EXPECT_EQ(r.den, f.den) << r.t;
  }
}

TEST(MfInputTypes, OnlyYuy2AndNv12WithAVideoHeaderAndAFrameDuration) {
  struct Case {
    const char* name;
    CMediaType mt;
    HRESULT want;
    vlqprocamp::InputFormat f;
  };
  CMediaType none = enctest::VideoType(MEDIASUBTYPE_YUY2, 320, 240, 333667);
  none.SetFormatType(&FORMAT_None);
  CMediaType narrow = enctest::VideoType(MEDIASUBTYPE_YUY2, 320, 240, 333667);
  // The source rectangle is 384 wide over a 320 wide picture, so the expected line width is 384
  // while the width stays 320.
  reinterpret_cast<VIDEOINFOHEADER*>(narrow.pbFormat)->rcSource = RECT{0, 0, 384, 240};
  CMediaType tiny = enctest::VideoType(MEDIASUBTYPE_YUY2, 320, 240, 333667);
  // Only the length is shortened, to less than a VIDEOINFOHEADER. The reader must check it before
  // touching any header field.
  tiny.cbFormat = 8;
  // The expected format lists width, height, line width, rate and kind, where kind is 1 for YUY2
  // and 0 for NV12. A negative height keeps its sign.
  Case cases[] = {
      {"YUY2 VideoInfo", enctest::VideoType(MEDIASUBTYPE_YUY2, 320, 240, 333667), S_OK,
       {320, 240, 320, {30000, 1001}, 1}},
      {"NV12 VideoInfo2", enctest::VideoType(MEDIASUBTYPE_NV12, 320, -240, 400000, 4, 3), S_OK,
       {320, -240, 320, {25, 1}, 0}},
      {"a line wider than the picture", narrow, S_OK, {320, 240, 384, {30000, 1001}, 1}},
      {"RGB24", enctest::VideoType(MEDIASUBTYPE_RGB24, 320, 240, 333667), VFW_E_TYPE_NOT_ACCEPTED, {}},
      {"AvgTimePerFrame 0", enctest::VideoType(MEDIASUBTYPE_NV12, 320, 240, 0), VFW_E_TYPE_NOT_ACCEPTED, {}},
      {"no video header", none, VFW_E_TYPE_NOT_ACCEPTED, {}},
      {"a header cut short", tiny, VFW_E_TYPE_NOT_ACCEPTED, {}},
      {"width 0", enctest::VideoType(MEDIASUBTYPE_NV12, 0, 240, 333667), VFW_E_TYPE_NOT_ACCEPTED, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vlqprocamp::InputFormat f;
    EXPECT_EQ(c.want, vlqprocamp::ReadInputFormat(&c.mt, &f));
    // For a refused type only the result is checked; the contents of `f` are not part of the
    // contract.
    if (c.want != S_OK) continue;
    EXPECT_EQ(c.f.width, f.width);
    EXPECT_EQ(c.f.height, f.height);
    EXPECT_EQ(c.f.lineWidth, f.lineWidth);
    EXPECT_EQ(c.f.rate.num, f.rate.num);
    EXPECT_EQ(c.f.rate.den, f.rate.den);
    EXPECT_EQ(c.f.kind, f.kind);
  }
}

TEST_F(MfFilter, OffersOneH264TypeOnceConnected) {
  CComPtr<IBaseFilter> f = Create();
  CComPtr<IPin> out;
  ASSERT_EQ(S_OK, f->FindPin(u"Out", &out));
  CComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(S_OK, out->EnumMediaTypes(&types));
  AM_MEDIA_TYPE* mt = nullptr;
  EXPECT_NE(S_OK, types->Next(1, &mt, nullptr));  // not connected: nothing

  vt::GraphRunner runner;
  // The script is empty because the graph is only connected and never run; the offered type
  // depends on the input connection alone.
  CComPtr<vt::ScriptedSource> src(Source(MEDIASUBTYPE_YUY2, 1920, 1080, 333667, {}));
  ASSERT_EQ(S_OK, runner.Add(src, u"source"));
  ASSERT_EQ(S_OK, runner.Add(f, u"encoder"));
  ASSERT_EQ(S_OK, runner.Connect(src, f));
  // The first enumerator is released before its pointer is written again, otherwise its reference
  // would be lost.
  types.Release();
  ASSERT_EQ(S_OK, out->EnumMediaTypes(&types));
  ASSERT_EQ(S_OK, types->Next(1, &mt, nullptr));
  // A copy is taken first, since the type returned by Next belongs to the caller and is freed on
  // the next line.
  CMediaType got(*mt);
  DeleteMediaType(mt);
  EXPECT_EQ(MEDIATYPE_Video, got.majortype);
  EXPECT_EQ(MAKEFOURCC('H', '2', '6', '4'), got.subtype.Data1);
  EXPECT_EQ(FORMAT_VideoInfo, got.formattype);
  EXPECT_TRUE(got.bTemporalCompression);
  EXPECT_FALSE(got.bFixedSizeSamples);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(got.pbFormat);
  // One less than the source's 333667: the value fits 10000000 * 1001 / 30000 cut to a whole
  // number, not a copy of the input duration.
  EXPECT_EQ(333666, vih->AvgTimePerFrame);
  EXPECT_EQ(1920, vih->bmiHeader.biWidth);
  EXPECT_EQ(1080, vih->bmiHeader.biHeight);
  EXPECT_EQ(24, vih->bmiHeader.biBitCount);
  // The size is that of an uncompressed 24-bit picture: 1920 * 3 = 5760 bytes a line, already a
  // multiple of four, times 1080 lines.
  EXPECT_EQ(DWORD(5760 * 1080), vih->bmiHeader.biSizeImage);
  EXPECT_NE(S_OK, types->Next(1, &mt, nullptr));
}

}  // namespace
}  // namespace mftest

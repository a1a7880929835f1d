// The VMR connector in graphs: a scripted YUY2, RGB24 or YV12 source, the
// filter, and the platform's VMR-9 or a collecting sink.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "dvdmedia.h"
#include "graph_runner.h"
#include "libyuv.h"
#include "streams.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "velk_renderprobe.h"
#include "vlqvmrcnt.h"
#include "vmr_kernels.h"

namespace {

using velk::dstest::CollectingSink;
using velk::dstest::ScriptedSource;
using velk::dstest::ScriptItem;

// Builds the uncompressed video type used for sources and for sinks. The headers start zeroed, so
// rcSource, rcTarget, the bit rate and the copy-protect flags stay 0 in the input type, and a
// nonzero value seen downstream was filled in by the filter.
CMediaType VideoType(const GUID& subtype, WORD bits, LONG w, LONG h, bool v2 = false) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = w;
  bih.biHeight = h;
  bih.biPlanes = 1;
  bih.biBitCount = bits;
  // The YUY2 and YV12 subtype GUIDs carry their FOURCC in Data1, which is what biCompression
  // needs. RGB24's GUID has no FOURCC there, so it takes BI_RGB.
  bih.biCompression = subtype == MEDIASUBTYPE_RGB24 ? BI_RGB : subtype.Data1;
  bih.biSizeImage = GetBitmapSize(&bih);
  if (v2) {
    VIDEOINFOHEADER2 v{};
    v.bmiHeader = bih;
    // In 100 ns units: 400000 is 40 ms a frame, or 25 frames a second. The bit rate expected in
    // the proposed-types test is derived from this value.
    v.AvgTimePerFrame = 400000;
    v.dwPictAspectRatioX = 16;
    v.dwPictAspectRatioY = 9;
    mt.SetFormatType(&FORMAT_VideoInfo2);
    mt.SetFormat(reinterpret_cast<BYTE*>(&v), sizeof v);
  } else {
    VIDEOINFOHEADER v{};
    v.bmiHeader = bih;
    v.AvgTimePerFrame = 400000;
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetFormat(reinterpret_cast<BYTE*>(&v), sizeof v);
  }
  mt.SetSampleSize(bih.biSizeImage);
  return mt;
}

// The format block must be one of the two video headers: whatever is not VideoInfo2 is read as
// VIDEOINFOHEADER. The reference points into mt.pbFormat and dies with it, so use it before the
// type is freed.
const BITMAPINFOHEADER& Header(const AM_MEDIA_TYPE& mt) {
  return mt.formattype == FORMAT_VideoInfo2 ? reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader
                                            : reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
}

// The seed fixes the bytes, so a failing picture comes out the same on the next run. Different
// seeds give the pictures that have to be told apart.
std::vector<BYTE> Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<BYTE> v(n);
  for (auto& b : v) b = BYTE(rng());
  return v;
}

// Makes one script item per picture, in order and without time stamps.
std::vector<ScriptItem> Frames(const std::vector<std::vector<BYTE>>& pictures) {
  std::vector<ScriptItem> items;
  for (const auto& p : pictures) {
    ScriptItem it;
    it.data = p;
    it.has_time = false;
    items.push_back(std::move(it));
  }
  return items;
}

// The planes libyuv makes from a YUY2 picture: Y, then V and U (YV12).
std::vector<BYTE> LibyuvYv12(const std::vector<BYTE>& yuy2, int w, int h) {
  // w and h must be even, as 4:2:0 planes of exactly w * h / 4 bytes are assumed. At 32x16 the
  // luma takes 512 bytes, V starts at 512, U at 640, and the whole is 768.
  std::vector<BYTE> out(size_t(w) * h * 3 / 2);
  BYTE* y = out.data();
  BYTE* v = y + w * h;
  BYTE* u = v + w * h / 4;
  // YUY2ToI420 takes the U destination before the V one. Handing it pointers with u placed behind
  // v is what turns its I420 result into YV12 order.
  EXPECT_EQ(libyuv::YUY2ToI420(yuy2.data(), 2 * w, y, w, u, w / 2, v, w / 2, w, h), 0);
  return out;
}

// Counts the callbacks. Its address also serves as the context pointer, so OnEvent can check that
// the filter hands back what SetCallback was given.
int32_t g_events = 0;
void CALLBACK OnEvent(int32_t event, void* context) {
  EXPECT_EQ(event, 1);
  EXPECT_EQ(context, &g_events);
  ++g_events;
}

// Gives each test a registered module, a graph runner and one connector with its control
// interface. AddSource comes first and ConnectSink after it, since the output types depend on the
// connected input. Tests that need several connectors or graphs make their own locally.
class VmrConnectorTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    // Registration has to come before CoCreateInstance, which looks the class up by its CLSID.
    ASSERT_TRUE(velktest::register_module("vlqvmrcnt"));
    ASSERT_TRUE(runner.ok());
    ASSERT_EQ(CoCreateInstance(CLSID_VelkVmrConnector, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               (void**)&filter),
              S_OK);
    // CComQIPtr queries for the interface and stays null if the filter lacks it, hence the check
    // that follows.
    control = CComQIPtr<IVelkCodecControl>(filter);
    ASSERT_TRUE(control);
  }
  // Source of `mt` (buffers of cb bytes) -> filter.
  void AddSource(const CMediaType& mt, LONG cb) {
    source = ScriptedSource::Create(mt, 2, cb);
    sourceRef = source;
    ASSERT_EQ(runner.Chain({source, filter}), S_OK);
  }
  // The filter's output straight into a sink with the type given.
  HRESULT ConnectSink(const CMediaType* mt) {
    sink = CollectingSink::Create();
    sinkRef = sink;
    // EXPECT and not ASSERT, because gtest's fatal assertions can only be used in functions that
    // return void.
    EXPECT_EQ(runner.Add(sink, u"sink"), S_OK);
    // ConnectDirect puts no other filter in between, so the HRESULT tells whether these two pins
    // agree. A null mt leaves the choice to their negotiation, while a given type is the one they
    // must accept.
    return runner.graph()->ConnectDirect(velk::dstest::FindFreePin(filter, PINDIR_OUTPUT),
                                         velk::dstest::FindFreePin(sink, PINDIR_INPUT), mt);
  }
  void SetIndex(int32_t index) { ASSERT_EQ(control->SetParameter(VLQ_VMRCNT_PARAM_OUTPUT_FORMAT, &index), 0); }

  velk::dstest::GraphRunner runner;
  CComPtr<IBaseFilter> filter;
  CComQIPtr<IVelkCodecControl> control;
  // Raw pointers for calling the test classes' own methods. The references that keep the objects
  // alive are sourceRef and sinkRef.
  ScriptedSource* source = nullptr;
  CollectingSink* sink = nullptr;
  CComPtr<IBaseFilter> sourceRef, sinkRef;
};

// No index is set, so the connector's default of 2, YV12, applies. The picture passes through the
// whole graph and is read back from the renderer through its probe interface.
TEST_F(VmrConnectorTest, Yuy2At1080pReachesTheVmr9AsLibyuvsYv12) {
  ASSERT_TRUE(velktest::register_module("velkvideo"));
  CComPtr<IBaseFilter> vmr;
  ASSERT_EQ(CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             (void**)&vmr),
            S_OK);
  const int w = 1920, h = 1080;
  AddSource(VideoType(MEDIASUBTYPE_YUY2, 16, w, h), 2 * w * h);
  ASSERT_EQ(runner.Chain({filter, vmr}), S_OK);
  const auto picture = Random(size_t(2 * w) * h, 1);
  source->SetScript(Frames({picture}));
  ASSERT_EQ(runner.RunToEnd(20000), S_OK);
  CComQIPtr<IVelkVideoRendererProbe> probe(vmr);
  ASSERT_TRUE(probe);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(probe->GetLastFrameType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YV12);
  EXPECT_EQ(Header(mt).biBitCount, 12);
  EXPECT_EQ(Header(mt).biSizeImage, DWORD(w * h * 3 / 2));
  FreeMediaType(mt);
  // Larger than a YV12 frame needs (4,147,200 bytes against 3,110,400). Cutting it to the reported
  // size afterwards makes the comparison check the frame's length as well as its bytes.
  std::vector<BYTE> got(size_t(w) * h * 2);
  LONG size = 0;
  ASSERT_EQ(probe->GetLastFrame(got.data(), LONG(got.size()), &size, nullptr, nullptr), S_OK);
  got.resize(size_t(size));
  EXPECT_EQ(got, LibyuvYv12(picture, w, h));
}

// Asks the output pin for its first type after connecting an input, with a new graph and filter
// for each case, so that no index or connection carries over.
TEST_F(VmrConnectorTest, ProposedTypesFollowTheIndexAndInput) {
  struct Case {
    GUID input;
    WORD inBits;
    int32_t index;
    GUID want;  // GUID_NULL: no type
    WORD bits;
  };
  // YUY2 input follows the index, and an index outside the table, such as 10 or -1, yields no
  // type. RGB24 cannot become YV12, so index 2 falls back to RGB24 itself. YV12 input goes out as
  // YV12 even when the index asks for YUY2.
  const Case cases[] = {
      {MEDIASUBTYPE_YUY2, 16, 2, MEDIASUBTYPE_YV12, 12},   {MEDIASUBTYPE_YUY2, 16, 1, MEDIASUBTYPE_NV12, 12},
      {MEDIASUBTYPE_YUY2, 16, 6, MEDIASUBTYPE_RGB32, 32},  {MEDIASUBTYPE_YUY2, 16, 9, MEDIASUBTYPE_Y410, 32},
      {MEDIASUBTYPE_YUY2, 16, 10, GUID_NULL, 0},           {MEDIASUBTYPE_YUY2, 16, -1, GUID_NULL, 0},
      {MEDIASUBTYPE_RGB24, 24, 2, MEDIASUBTYPE_RGB24, 24}, {MEDIASUBTYPE_RGB24, 24, 0, MEDIASUBTYPE_YUY2, 16},
      {MEDIASUBTYPE_YV12, 12, 0, MEDIASUBTYPE_YV12, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << " " << c.inBits);
    velk::dstest::GraphRunner g;
    CComPtr<IBaseFilter> f;
    ASSERT_EQ(CoCreateInstance(CLSID_VelkVmrConnector, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f),
              S_OK);
    CComQIPtr<IVelkCodecControl> ctl(f);
    int32_t index = c.index;
    ASSERT_EQ(ctl->SetParameter(0, &index), 0);
    // The input uses VIDEOINFOHEADER2, so the output is expected in that form too, with the 16:9
    // aspect ratio carried over. The 12,288-byte buffers hold a 64x48 picture of each input format
    // listed.
    ScriptedSource* src = ScriptedSource::Create(VideoType(c.input, c.inBits, 64, 48, true), 2, 64 * 48 * 4);
    CComPtr<IBaseFilter> srcRef(src);
    ASSERT_EQ(g.Chain({src, f}), S_OK);
    CComPtr<IPin> out = velk::dstest::FindFreePin(f, PINDIR_OUTPUT);
    CComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(out->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    // Next returns S_OK only when it delivers the full count asked for, so an empty list shows as
    // another result.
    const HRESULT hr = types->Next(1, &mt, &got);
    if (c.want == GUID_NULL) {
      EXPECT_NE(hr, S_OK);
      // Nor does the filter connect to a sink that would take anything.
      CollectingSink* s = CollectingSink::Create();
      CComPtr<IBaseFilter> sRef(s);
      ASSERT_EQ(g.Add(s, u"sink"), S_OK);
      EXPECT_TRUE(FAILED(g.graph()->ConnectDirect(out, velk::dstest::FindFreePin(s, PINDIR_INPUT), nullptr)));
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(mt->subtype, c.want);
    EXPECT_EQ(mt->formattype, FORMAT_VideoInfo2);
    // The size of VIDEOINFOHEADER2: 72 bytes of its own fields and 40 of BITMAPINFOHEADER, with
    // nothing appended.
    EXPECT_EQ(mt->cbFormat, 112u);
    const auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat);
    EXPECT_EQ(v->bmiHeader.biBitCount, c.bits);
    EXPECT_EQ(v->bmiHeader.biSizeImage, DWORD(64 * 48 * c.bits / 8));
    EXPECT_EQ(mt->lSampleSize, v->bmiHeader.biSizeImage);
    EXPECT_EQ(v->rcTarget.right, 64);
    EXPECT_EQ(v->rcTarget.bottom, 48);
    EXPECT_EQ(v->AvgTimePerFrame, 400000);
    // Bytes times 8 bits times 10,000,000 units a second, divided by the frame time. For YV12 at
    // 64x48 that is 4608 * 200 = 921,600 bits a second. The product before the division exceeds 32
    // bits, hence uint64_t.
    EXPECT_EQ(v->dwBitRate, DWORD(uint64_t(v->bmiHeader.biSizeImage) * 80000000 / 400000));
    EXPECT_EQ(v->dwCopyProtectFlags, 1u);
    EXPECT_EQ(v->dwPictAspectRatioX, 16u);
    // Next allocated the structure as well as its format block, so DeleteMediaType is needed here;
    // FreeMediaType would release the block alone.
    DeleteMediaType(mt);
  }
}

// The sink's type is 2048 pixels wide for a 1920-pixel picture. The connector must take its row
// pitch from the sink's width and report the part that holds picture in rcTarget.
TEST_F(VmrConnectorTest, AWiderSurfaceGetsTheValidAreaAndRowsAtItsPitch) {
  const int w = 1920, h = 1080, pitchPixels = 2048;
  AddSource(VideoType(MEDIASUBTYPE_YUY2, 16, w, h), 2 * w * h);
  const CMediaType wide = VideoType(MEDIASUBTYPE_YV12, 12, pitchPixels, h);
  ASSERT_EQ(ConnectSink(&wide), S_OK);
  // Two different pictures, so that a first frame delivered twice would fail the comparison.
  const auto a = Random(size_t(2 * w) * h, 2), b = Random(size_t(2 * w) * h, 3);
  source->SetScript(Frames({a, b}));
  ASSERT_EQ(runner.RunToEnd(20000), S_OK);
  const auto got = sink->Samples();
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got[0].media_type.has_value());
  // The sink's type was built without v2, so the type attached to the sample is read as a plain
  // VIDEOINFOHEADER.
  const auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(got[0].media_type->pbFormat);
  EXPECT_EQ(v->rcTarget.left, 0);
  EXPECT_EQ(v->rcTarget.right, w);
  EXPECT_EQ(v->rcTarget.bottom, h);
  EXPECT_FALSE(got[1].media_type.has_value());  // said once
  for (int i = 0; i < 2; ++i) {
    const auto want = LibyuvYv12(i ? b : a, w, h);
    const auto& d = got[size_t(i)].data;
    // Checked before the row comparisons, which would otherwise read past the end of a short
    // sample. Bytes beyond column 1920 of a row are not compared.
    ASSERT_GE(d.size(), size_t(pitchPixels) * h * 3 / 2);
    for (int r = 0; r < h; ++r)
      ASSERT_EQ(0, std::memcmp(&d[size_t(r) * pitchPixels], &want[size_t(r) * w], size_t(w))) << r;
    // One loop over h rows covers both chroma planes because they lie back to back at the same
    // pitch. V starts at 2048 * 1080 = 2,211,840 with rows 1024 bytes apart; row 540 lands at
    // 2,764,800, where U begins.
    const size_t chroma = size_t(pitchPixels) * h, wantChroma = size_t(w) * h;
    for (int r = 0; r < h; ++r)  // V then U, each h / 2 rows at half the pitch
      ASSERT_EQ(0, std::memcmp(&d[chroma + size_t(r) * pitchPixels / 2], &want[wantChroma + size_t(r) * w / 2],
                               size_t(w / 2)))
          << r;
  }
}

TEST_F(VmrConnectorTest, OnlyFillableCombinationsConnectAndTheIndexAppliesAtTheNextConnection) {
  // RGB24 input cannot go out as YV12: the renderer gets nothing unwritten.
  {
    AddSource(VideoType(MEDIASUBTYPE_RGB24, 24, 32, 16), 32 * 16 * 3);
    const CMediaType yv12 = VideoType(MEDIASUBTYPE_YV12, 12, 32, 16);
    EXPECT_TRUE(FAILED(ConnectSink(&yv12)));
  }
  velk::dstest::GraphRunner g;
  CComPtr<IBaseFilter> f;
  ASSERT_EQ(CoCreateInstance(CLSID_VelkVmrConnector, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f),
            S_OK);
  CComQIPtr<IVelkCodecControl> ctl(f);
  const int w = 32, h = 16;
  ScriptedSource* src = ScriptedSource::Create(VideoType(MEDIASUBTYPE_YUY2, 16, w, h), 2, 2 * w * h);
  CComPtr<IBaseFilter> srcRef(src);
  CollectingSink* s = CollectingSink::Create();
  CComPtr<IBaseFilter> sRef(s);
  ASSERT_EQ(g.Chain({src, f, s}), S_OK);  // index 2: YV12
  int32_t index = VLQ_VMRCNT_FORMAT_UYVY;
  // Set while the pins are connected, so the first run must still deliver the YV12 agreed in
  // Chain.
  ASSERT_EQ(ctl->SetParameter(0, &index), 0);
  const auto picture = Random(size_t(2 * w) * h, 4);
  src->SetScript(Frames({picture}));
  ASSERT_EQ(g.RunToEnd(10000), S_OK);
  ASSERT_EQ(s->SampleCount(), 1);
  EXPECT_EQ(s->Samples()[0].data, LibyuvYv12(picture, w, h));
  // Reconnected, the new index holds.
  CComPtr<IPin> out = velk::dstest::FindFreePin(f, PINDIR_OUTPUT);
  // The output pin is connected, so FindFreePin has none to give. The pins are enumerated instead,
  // and the second one is taken as the output.
  ASSERT_FALSE(out);
  CComPtr<IEnumPins> pins;
  ASSERT_EQ(f->EnumPins(&pins), S_OK);
  CComPtr<IPin> p0, p1;
  ASSERT_EQ(pins->Next(1, &p0, nullptr), S_OK);
  ASSERT_EQ(pins->Next(1, &p1, nullptr), S_OK);
  // The graph's Disconnect breaks only the pin it is given, so both ends of the connection need
  // their own call before Connect can join them again.
  ASSERT_EQ(g.graph()->Disconnect(p1), S_OK);
  ASSERT_EQ(g.graph()->Disconnect(s->InputPin()), S_OK);
  ASSERT_EQ(g.Connect(f, s), S_OK);
  // Drops the YV12 sample of the first run, so that the count and index 0 below refer to the
  // second.
  s->Reset();
  ASSERT_EQ(g.RunToEnd(10000), S_OK);
  ASSERT_EQ(s->SampleCount(), 1);
  std::vector<BYTE> uyvy(picture.size());
  // UYVY is YUY2 with the bytes of each pair swapped: Y0 U Y1 V becomes U Y0 V Y1.
  for (size_t i = 0; i < picture.size(); i += 2) {
    uyvy[i] = picture[i + 1];
    uyvy[i + 1] = picture[i];
  }
  EXPECT_EQ(s->Samples()[0].data, uyvy);
}

TEST_F(VmrConnectorTest, ShortAndEmptySamplesAreNotConverted) {
  const int w = 64, h = 32;
  AddSource(VideoType(MEDIASUBTYPE_YUY2, 16, w, h), 2 * w * h);
  ASSERT_EQ(ConnectSink(nullptr), S_OK);
  const auto whole = Random(size_t(2 * w) * h, 5);
  // One row short: 3968 of the 4096 bytes a 64x32 YUY2 picture needs.
  std::vector<BYTE> shortOne(whole.begin(), whole.begin() + 2 * w * (h - 1));
  ScriptItem empty;
  empty.has_time = false;
  auto items = Frames({shortOne, whole});
  // The order is empty, short, whole. With the good picture last, its arrival also shows that the
  // two skipped samples did not stop the stream.
  items.insert(items.begin(), empty);
  source->SetScript(items);
  ASSERT_EQ(runner.RunToEnd(10000), S_OK);
  const auto got = sink->Samples();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, LibyuvYv12(whole, w, h));
}

TEST_F(VmrConnectorTest, EventFiresFromTheSecondStartOnAndParametersAreChecked) {
  EXPECT_EQ(control->SetParameter(0, nullptr), E_INVALIDARG);
  // Starts at 3, away from the default, so the 2 read back below must have been written by
  // GetParameter.
  int32_t v = 3;
  EXPECT_EQ(control->SetParameter(1, &v), E_NOTIMPL);
  EXPECT_EQ(control->GetParameter(1, &v), E_NOTIMPL);
  EXPECT_EQ(control->GetParameter(0, nullptr), E_INVALIDARG);
  ASSERT_EQ(control->GetParameter(0, &v), 0);
  EXPECT_EQ(v, 2);

  g_events = 0;
  ASSERT_EQ(control->SetCallback(0, (void*)&OnEvent, &g_events), 0);
  AddSource(VideoType(MEDIASUBTYPE_YUY2, 16, 16, 8), 256);
  ASSERT_EQ(ConnectSink(nullptr), S_OK);
  for (int run = 0; run < 3; ++run) {
    source->SetScript(Frames({Random(256, 6)}));
    ASSERT_EQ(runner.RunToEnd(10000), S_OK);
    // The first start is silent and each later one adds a single event, so after the runs numbered
    // 0, 1 and 2 the count is 0, 1 and 2.
    EXPECT_EQ(g_events, run);
  }
}

// A connector takes YV12 from an ordinary source, as other tests here show, so the format alone
// does not explain the refusal expected between two connectors.
TEST_F(VmrConnectorTest, ASecondConnectorCannotConnectToTheInput) {
  CComPtr<IBaseFilter> second;
  ASSERT_EQ(CoCreateInstance(CLSID_VelkVmrConnector, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             (void**)&second),
            S_OK);
  AddSource(VideoType(MEDIASUBTYPE_YUY2, 16, 16, 8), 256);
  ASSERT_EQ(runner.Add(second, u"second"), S_OK);
  EXPECT_TRUE(FAILED(runner.graph()->ConnectDirect(velk::dstest::FindFreePin(filter, PINDIR_OUTPUT),
                                              velk::dstest::FindFreePin(second, PINDIR_INPUT), nullptr)));
}

TEST_F(VmrConnectorTest, RegistersUnderItsFriendlyName) {
  EXPECT_TRUE(velk::dstest::FindInCategory(CLSID_LegacyAmFilterCategory, VLQ_VMRCNT_FILTER_NAME));
}

TEST_F(VmrConnectorTest, Rgb24AndYv12InputsGoOutConvertedOrCopied) {
  // A width of 24 makes an RGB24 row 72 bytes, a multiple of 4. DIB rows then need no padding, and
  // 3 * w is the true pitch.
  const int w = 24, h = 6;
  const auto rgb = Random(size_t(3 * w) * h, 8);
  // The expected pictures come from the module's own kernels, whose arithmetic kernels_test.cpp
  // checks. What is tested here is that the filter picks the right kernel and row order.
  std::vector<BYTE> yuy2(size_t(2 * w) * h), rgb32(size_t(4 * w) * h);
  vlqvmrcnt::Rgb24ToYuy2(rgb.data(), yuy2.data(), w, h, 3 * w, 2 * w);  // bottom-up RGB to top-down YUY2
  vlqvmrcnt::Rgb24ToRgb32(rgb.data(), rgb32.data(), w, -h, 3 * w, 4 * w);  // both bottom-up: rows in order
  const auto yv12 = Random(size_t(w) * h * 3 / 2, 9);
  struct Case {
    GUID in;
    WORD inBits;
    int32_t index;
    GUID out;
    const std::vector<BYTE>* picture;
    const std::vector<BYTE>* want;
  };
  const Case cases[] = {
      {MEDIASUBTYPE_RGB24, 24, VLQ_VMRCNT_FORMAT_YUY2, MEDIASUBTYPE_YUY2, &rgb, &yuy2},
      {MEDIASUBTYPE_RGB24, 24, VLQ_VMRCNT_FORMAT_RGB32, MEDIASUBTYPE_RGB32, &rgb, &rgb32},
      {MEDIASUBTYPE_RGB24, 24, VLQ_VMRCNT_FORMAT_RGB24, MEDIASUBTYPE_RGB24, &rgb, &rgb},
      {MEDIASUBTYPE_YV12, 12, VLQ_VMRCNT_FORMAT_YV12, MEDIASUBTYPE_YV12, &yv12, &yv12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    velk::dstest::GraphRunner g;
    CComPtr<IBaseFilter> f;
    ASSERT_EQ(CoCreateInstance(CLSID_VelkVmrConnector, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f),
              S_OK);
    int32_t index = c.index;
    // The index must be set before Chain, because it is applied when the output connects.
    ASSERT_EQ(CComQIPtr<IVelkCodecControl>(f)->SetParameter(0, &index), 0);
    ScriptedSource* src = ScriptedSource::Create(VideoType(c.in, c.inBits, w, h), 2, LONG(c.picture->size()));
    CComPtr<IBaseFilter> srcRef(src);
    CollectingSink* s = CollectingSink::Create();
    CComPtr<IBaseFilter> sRef(s);
    ASSERT_EQ(g.Chain({src, f, s}), S_OK);
    src->SetScript(Frames({*c.picture}));
    ASSERT_EQ(g.RunToEnd(10000), S_OK);
    const auto got = s->Samples();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].data == *c.want);
  }
}

}  // namespace

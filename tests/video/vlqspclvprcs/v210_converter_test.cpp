// The v210 converter filter in graphs: the types it takes and offers, its
// output against ffmpeg's v210 decoder, output buffers sized for the output
// format, short input samples, and its registration.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "dvdmedia.h"
#include "graph_runner.h"
#include "streams.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "vlqspclvprcs.h"

namespace {

using velk::dstest::CollectingSink;
using velk::dstest::ReceivedSample;
using velk::dstest::ScriptedSource;
using velk::dstest::ScriptItem;

// 48 pixels take 128 bytes and a started block counts in full. 1280 pixels need 27 blocks, or 3456
// bytes, and 1920 need 40, or 5120.
int V210Stride(int w) { return (w + 47) / 48 * 128; }

// Builds a type around the same bitmap header in either of the two format blocks. The subtype
// parameter changes nothing but the subtype: the compression code stays v210, so a type made with
// another subtype is wrong in that one respect.
CMediaType V210Type(int w, int h, bool info2, const GUID& subtype = MEDIASUBTYPE_v210) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetSampleSize(ULONG(V210Stride(w) * h));
  BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = w;
  bih.biHeight = h;
  bih.biPlanes = 1;
  bih.biBitCount = 20;
  bih.biCompression = MAKEFOURCC('v', '2', '1', '0');
  bih.biSizeImage = DWORD(V210Stride(w) * h);
  if (info2) {
    VIDEOINFOHEADER2 vih{};
    // In units of 100 ns, so 40 ms or 25 frames a second. Frame() stamps its samples with the same
    // duration.
    vih.AvgTimePerFrame = 400000;
    vih.bmiHeader = bih;
    mt.SetFormatType(&FORMAT_VideoInfo2);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
  } else {
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = 400000;
    vih.bmiHeader = bih;
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
  }
  return mt;
}

// A file that can't be opened gives an empty vector, not an error.
std::vector<BYTE> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// ffmpeg's test pattern as v210 and ffmpeg's decode of it to 4:2:2 10-bit.
struct Reference {
  std::vector<BYTE> v210, i210;
};
// VELK_ROOT must be set, because a std::string can't be built from a null pointer. The file names
// are fixed and -y overwrites them, so each call replaces the frame of the one before.
Reference FfmpegFrame(int w, int h) {
  const std::string dir = std::string(getenv("VELK_ROOT"));
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string v = dir + "/f.v210", p = dir + "/f.i210";
  // Error output is merged into the captured text, so an ffmpeg error shows up as a non-empty
  // string.
  EXPECT_EQ("", velktest::run_capture("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                                      ":rate=1 -frames:v 1 -pix_fmt yuv422p10le -c:v v210 -f rawvideo '" + v + "' 2>&1"));
  EXPECT_EQ("", velktest::run_capture("ffmpeg -nostdin -v error -y -f v210 -s " + size + " -i '" + v +
                                      "' -f rawvideo -pix_fmt yuv422p10le '" + p + "' 2>&1"));
  return {ReadAll(v), ReadAll(p)};
}

// The index counts samples, not bytes. This differs from the byte offsets that plane arithmetic on
// a BYTE vector would suggest.
uint16_t Sample(const std::vector<BYTE>& planes, size_t index) {
  uint16_t s;
  std::memcpy(&s, &planes[2 * index], 2);
  return s;
}

// Holds a graph with the converter already in it. A test then calls AddSource, usually AddSink,
// connects the output pin itself, and calls RunScript. AddSource comes first because the offered
// output types are sized from the connected input.
class V210ConverterTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    // Registration has to come before the converter is created, since CoCreateInstance finds the
    // class through it.
    ASSERT_TRUE(velktest::register_module("vlqspclvprcs"));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_VelkV210Converter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     (void**)&filter));
    ASSERT_EQ(S_OK, graph->AddFilter(filter, u"v210"));
  }
  void TearDown() override {
    // Runs even when SetUp failed, so graph may be null. It also stops a graph that RunScript left
    // running after a failed wait.
    if (graph) CComQIPtr<IMediaControl>(graph)->Stop();
  }

  CComPtr<IPin> Pin(PIN_DIRECTION dir) { return velk::dstest::FindFreePin(filter, dir); }
  // Returns the first pin of that direction whether or not it is connected, or null if there is
  // none.
  CComPtr<IPin> PinOf(PIN_DIRECTION dir) {
    CComPtr<IEnumPins> e;
    filter->EnumPins(&e);
    IPin* p = nullptr;
    while (e && e->Next(1, &p, nullptr) == S_OK) {
      CComPtr<IPin> held;
      // Next hands over a reference with the pin. Attach takes it without adding another, so it is
      // released on each pass of the loop and on return.
      held.Attach(p);
      PIN_DIRECTION d;
      p->QueryDirection(&d);
      if (d == dir) return held;
    }
    return nullptr;
  }

  // An ASSERT here leaves just this helper, not the test that called it. Connecting directly with
  // &mt fixes the type and keeps the graph from putting another filter in between.
  void AddSource(const CMediaType& mt, LONG cbBuffer) {
    source = ScriptedSource::Create(mt, 2, cbBuffer);
    sourceRef = source;
    ASSERT_EQ(S_OK, graph->AddFilter(source, u"Source"));
    ASSERT_EQ(S_OK, graph->ConnectDirect(source->OutputPin(), PinOf(PINDIR_INPUT), &mt));
  }
  // Adds the sink without connecting it, so that each test can choose between Connect and
  // ConnectDirect with a type of its own.
  void AddSink(const GUID& subtype) {
    sink = CollectingSink::Create(velk::dstest::MakeType(MEDIATYPE_Video, subtype));
    sinkRef = sink;
    ASSERT_EQ(S_OK, graph->AddFilter(sink, u"Sink"));
  }
  // The script must be in place before Run starts the source. Waiting for the end of the stream
  // before Stop makes sure the samples have reached the sink when the test reads them.
  void RunScript(std::vector<ScriptItem> items) {
    source->SetScript(std::move(items));
    CComQIPtr<IMediaControl> control(graph);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(sink->WaitForEndOfStream(10000));
    control->Stop();
  }
  static ScriptItem Frame(std::vector<BYTE> data) {
    ScriptItem item;
    item.data = std::move(data);
    item.start = 1000000;
    item.stop = 1400000;
    item.sync_point = true;
    return item;
  }

  CComPtr<IGraphBuilder> graph;
  CComPtr<IBaseFilter> filter;
  // A plain pointer for the test-only methods; sourceRef beside it holds the reference that keeps
  // the object alive. The sink is held in the same way.
  ScriptedSource* source = nullptr;
  CComPtr<IBaseFilter> sourceRef;
  CollectingSink* sink = nullptr;
  CComPtr<IBaseFilter> sinkRef;
};

TEST_F(V210ConverterTest, TakesV210InEitherVideoInfoAndRefusesOtherTypes) {
  CComPtr<IPin> in = PinOf(PINDIR_INPUT);
  ASSERT_TRUE(in);
  const CMediaType info = V210Type(64, 4, false), info2 = V210Type(64, 4, true);
  CMediaType uyvy = V210Type(64, 4, false, MEDIASUBTYPE_UYVY);
  EXPECT_EQ(S_OK, in->QueryAccept(&info));
  EXPECT_EQ(S_OK, in->QueryAccept(&info2));
  EXPECT_NE(S_OK, in->QueryAccept(&uyvy));
  CMediaType other = V210Type(64, 4, false);
  // Changes the format type alone. The subtype is still v210, so the refusal must come from the
  // format check.
  other.SetFormatType(&FORMAT_WaveFormatEx);
  EXPECT_NE(S_OK, in->QueryAccept(&other));

  // A direct connection with a refused type names the refusal.
  ScriptedSource* src = ScriptedSource::Create(uyvy, 1, 4096);
  CComPtr<IBaseFilter> ref(src);
  ASSERT_EQ(S_OK, graph->AddFilter(src, u"UYVY"));
  // Calls the pin itself and not the graph, so the pin's own return code is what gets compared.
  EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, in->ReceiveConnection(src->OutputPin(), &uyvy));
}

TEST_F(V210ConverterTest, OffersY210ThenYuy2SizedFromTheInput) {
  AddSource(V210Type(1920, 1080, true), V210Stride(1920) * 1080);
  CComPtr<IEnumMediaTypes> e;
  ASSERT_EQ(S_OK, PinOf(PINDIR_OUTPUT)->EnumMediaTypes(&e));
  struct Want {
    GUID subtype;
    DWORD size;
    WORD bits;
  };
  // The sizes follow from the output format: 1920 * 1080 * 4 = 8294400 for Y210 and 1920 * 1080 *
  // 2 = 4147200 for YUY2. The v210 input has 5120 * 1080 = 5529600, so a copied size would fail.
  for (const Want& w : {Want{MEDIASUBTYPE_Y210, 8294400, 20}, Want{MEDIASUBTYPE_YUY2, 4147200, 16}}) {
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(S_OK, e->Next(1, &mt, nullptr));
    EXPECT_TRUE(mt->subtype == w.subtype);
    // The input used VIDEOINFOHEADER2 and the offered types keep it. The casts below depend on
    // this check.
    ASSERT_TRUE(mt->formattype == FORMAT_VideoInfo2);
    const BITMAPINFOHEADER& bih = reinterpret_cast<VIDEOINFOHEADER2*>(mt->pbFormat)->bmiHeader;
    EXPECT_EQ(w.size, bih.biSizeImage);
    EXPECT_EQ(w.bits, bih.biBitCount);
    EXPECT_EQ(1920, bih.biWidth);
    EXPECT_EQ(400000, reinterpret_cast<VIDEOINFOHEADER2*>(mt->pbFormat)->AvgTimePerFrame);
    // The caller owns each type that Next returns, including its format block.
    DeleteMediaType(mt);
  }
  AM_MEDIA_TYPE* mt = nullptr;
  // S_FALSE means nothing was left to return, so the list ends after these two types.
  EXPECT_EQ(S_FALSE, e->Next(1, &mt, nullptr));
}

TEST_F(V210ConverterTest, Yuy2OutputMatchesFfmpegAt1280) {
  const int w = 1280, h = 4;
  const Reference ref = FfmpegFrame(w, h);
  // At this width the rows end in padding, so the converter has to step by the stride to find the
  // second row.
  ASSERT_EQ(size_t(3456) * h, ref.v210.size());
  AddSource(V210Type(w, h, false), LONG(ref.v210.size()));
  AddSink(MEDIASUBTYPE_YUY2);
  ASSERT_EQ(S_OK, graph->Connect(PinOf(PINDIR_OUTPUT), sink->InputPin()));
  RunScript({Frame(ref.v210)});
  const auto got = sink->Samples();
  ASSERT_EQ(1u, got.size());
  ASSERT_EQ(size_t(2560) * h, got[0].data.size());
  EXPECT_EQ(1000000, got[0].start);
  EXPECT_EQ(1400000, got[0].stop);
  EXPECT_TRUE(got[0].flags & AM_SAMPLE_SPLICEPOINT);
  // Counted in samples here, to match Sample().
  const size_t luma = size_t(w) * h;
  bool same = true;
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; x += 2) {
      const BYTE* o = &got[0].data[size_t(r) * 2 * w + 2 * x];
      // For row 1, x = 2: Y is sample 1282 and U is 5120 + 640 + 1 = 5761. V lies luma / 2 = 2560
      // samples further, at 8321.
      const size_t yi = size_t(r) * w + x, ci = luma + size_t(r) * w / 2 + x / 2;
      same = same && o[0] == Sample(ref.i210, yi) >> 2 && o[1] == Sample(ref.i210, ci) >> 2 &&
             o[2] == Sample(ref.i210, yi + 1) >> 2 && o[3] == Sample(ref.i210, ci + luma / 2) >> 2;
    }
  EXPECT_TRUE(same);
}

TEST_F(V210ConverterTest, Y210OutputMatchesFfmpegAt1920AndFillsItsWholeBuffer) {
  const int w = 1920, h = 4;
  const Reference ref = FfmpegFrame(w, h);
  const CMediaType in = V210Type(w, h, false);
  AddSource(in, LONG(ref.v210.size()));
  AddSink(MEDIASUBTYPE_Y210);
  // The Y210 type carries the v210 input's sample size, which is smaller
  // than a Y210 frame; the buffers still hold the whole frame.
  CMediaType out(in);
  out.SetSubtype(&MEDIASUBTYPE_Y210);
  reinterpret_cast<VIDEOINFOHEADER*>(out.Format())->bmiHeader.biSizeImage = DWORD(7680 * h);
  // Guards the premise of the test: 5120 * 4 = 20480 is less than the 30720 bytes of a Y210 frame.
  // Were it not smaller, a buffer sized from the wrong field would go unnoticed.
  ASSERT_LT(out.GetSampleSize(), ULONG(7680 * h));
  ASSERT_EQ(S_OK, graph->ConnectDirect(PinOf(PINDIR_OUTPUT), sink->InputPin(), &out));
  RunScript({Frame(ref.v210)});
  const auto got = sink->Samples();
  ASSERT_EQ(1u, got.size());
  ASSERT_EQ(size_t(7680) * h, got[0].data.size());
  const size_t luma = size_t(w) * h;
  bool same = true;
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; x += 2) {
      uint16_t o[4];
      // Two pixels are four 16-bit words in the order Y, U, Y, V, so a pixel takes four bytes.
      std::memcpy(o, &got[0].data[(size_t(r) * w + x) * 4], 8);
      const size_t yi = size_t(r) * w + x, ci = luma + size_t(r) * w / 2 + x / 2;
      // The ten bits are compared as they are, without the shift by 2 that the YUY2 test applies.
      same = same && o[0] == Sample(ref.i210, yi) && o[1] == Sample(ref.i210, ci) && o[2] == Sample(ref.i210, yi + 1) &&
             o[3] == Sample(ref.i210, ci + luma / 2);
    }
  EXPECT_TRUE(same);
}

TEST_F(V210ConverterTest, ShortInputSampleConvertsOnlyTheRowsItHolds) {
  const int w = 96, h = 8;
  AddSource(V210Type(w, h, false), V210Stride(w) * h);
  AddSink(MEDIASUBTYPE_YUY2);
  ASSERT_EQ(S_OK, graph->Connect(PinOf(PINDIR_OUTPUT), sink->InputPin()));
  // Two and a half rows of white (Y 1023, U = V 512).
  const uint32_t group[4] = {512u | 1023u << 10 | 512u << 20, 1023u | 512u << 10 | 1023u << 20,
                             512u | 1023u << 10 | 512u << 20, 1023u | 512u << 10 | 1023u << 20};
  // A row is 256 bytes, so this is 640 bytes or 40 whole groups, while the connected type promises
  // 8 rows.
  std::vector<BYTE> data(size_t(V210Stride(w)) * 5 / 2);
  for (size_t i = 0; i + 16 <= data.size(); i += 16) std::memcpy(&data[i], group, 16);
  RunScript({Frame(data)});
  const auto got = sink->Samples();
  ASSERT_EQ(1u, got.size());
  // Asks for at least the two complete rows, 384 bytes, before reading them. What becomes of the
  // half row is left open.
  ASSERT_GE(got[0].data.size(), size_t(2 * w) * 2);
  for (size_t i = 0; i < size_t(2 * w) * 2; i += 4) {
    // 1023 >> 2 = 255 and 512 >> 2 = 128.
    EXPECT_EQ((std::vector<BYTE>{255, 128, 255, 128}), std::vector<BYTE>(&got[0].data[i], &got[0].data[i + 4])) << i;
    if (HasFailure()) break;
  }
}

// Does without the fixture, whose SetUp would add the converter by hand. Here it can get into the
// graph only through its registration.
TEST(V210ConverterGraph, IntelligentConnectInsertsTheRegisteredConverter) {
  // Declared first, so it is destroyed last, after the graph and the filters have been released.
  velktest::TempRoot root;
  ASSERT_TRUE(velktest::register_module("vlqspclvprcs"));
  CComPtr<IGraphBuilder> graph;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph));
  const CMediaType mt = V210Type(96, 2, false);
  ScriptedSource* src = ScriptedSource::Create(mt, 1, V210Stride(96) * 2);
  CComPtr<IBaseFilter> srcRef(src);
  CollectingSink* sink = CollectingSink::Create(velk::dstest::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2));
  CComPtr<IBaseFilter> sinkRef(sink);
  ASSERT_EQ(S_OK, graph->AddFilter(src, u"Source"));
  ASSERT_EQ(S_OK, graph->AddFilter(sink, u"Sink"));
  // The source supplies v210 and the sink is made for YUY2, so Connect succeeds by putting a
  // filter between them. ConnectDirect would not look for one.
  ASSERT_EQ(S_OK, graph->Connect(src->OutputPin(), sink->InputPin()));
  CComPtr<IBaseFilter> inserted;
  EXPECT_EQ(S_OK, graph->FindFilterByName(u"Velkora v210 Converter", &inserted));
  CComQIPtr<IMediaControl>(graph)->Stop();
}

}  // namespace

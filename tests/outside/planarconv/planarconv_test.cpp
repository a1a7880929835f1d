// The planar colour format converter: ffmpeg-made 4:2:0 pictures under
// each planar subtype it takes, converted to YUY2 and compared with
// ffmpeg's own conversion; sizes and short samples it refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "avref.h"
#include "graph_runner.h"
#include "testing.h"
#include "velk_dshow_testing.h"
#include "velk_planarconv.h"

namespace {

namespace vt = velk::dstest;

// Runs a generated five-frame test clip through the converter in a scripted source, converter and
// collecting sink graph, then compares each output picture by MD5 with a reference. TheClip
// supplies both the planar frames and the reference hashes, Script cuts the frames into timed
// samples, and PlanarType describes them to the graph. Convert ties these together and hands back
// what the sink received. TheClip().ok has to be checked before Script is called, since Script
// indexes the frame bytes without a check of its own.
constexpr LONG kWidth = 176;
constexpr LONG kHeight = 144;
constexpr REFERENCE_TIME kFrameTime = UNITS / 25;
// One full-size luma plane plus two quarter-size chroma planes: 25344 + 2 * 6336 = 38016 bytes.
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;

struct Clip {
  bool ok = false;
  std::vector<uint8_t> i420;  // frames back to back
  std::vector<std::string> yuy2;
};

const Clip& TheClip() {
  // A function-local static, so ffmpeg runs once per process and a failed attempt is remembered
  // too, with ok left false.
  static Clip c = [] {
    Clip c;
    const std::string raw = avref::ScratchDir() + "/clip.yuv";
    if (!avref::Ffmpeg("-f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 5 -pix_fmt yuv420p -f rawvideo " + raw))
      return c;
    c.i420 = avref::ReadBytes(raw);
    // Raw video has no header, so its format and size must be given before the input. Hashing the
    // same file the tests feed in leaves the conversion as the only possible difference.
    c.yuy2 = avref::FrameMd5("-f rawvideo -pix_fmt yuv420p -s 176x144 -i " + raw, "-pix_fmt yuyv422");
    c.ok = c.i420.size() == 5 * kFrameBytes && c.yuy2.size() == 5;
    return c;
  }();
  return c;
}

CMediaType PlanarType(const GUID& subtype, LONG w = kWidth, LONG h = kHeight) {
  CMediaType mt = vt::MakeType(MEDIATYPE_Video, subtype);
  VIDEOINFOHEADER vih = {};
  vih.AvgTimePerFrame = kFrameTime;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = w;
  vih.bmiHeader.biHeight = h;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 12;
  // For FOURCC-based subtypes, the first GUID field is the FOURCC itself, which is what
  // biCompression expects.
  vih.bmiHeader.biCompression = subtype.Data1;
  vih.bmiHeader.biSizeImage = DWORD(w * h * 3 / 2);
  mt.SetFormatType(&FORMAT_VideoInfo);
  mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof(vih));
  return mt;
}

// The clip's frames, with the chroma planes swapped for YV12.
std::vector<vt::ScriptItem> Script(bool vFirst) {
  std::vector<vt::ScriptItem> items;
  const size_t luma = kWidth * kHeight, chroma = luma / 4;
  for (size_t i = 0; i < 5; i++) {
    const uint8_t* f = TheClip().i420.data() + i * kFrameBytes;
    vt::ScriptItem it;
    it.data.assign(f, f + luma);
    const uint8_t* u = f + luma;
    const uint8_t* v = u + chroma;
    // Chooses the order of the chroma planes after luma: V then U when vFirst is set, otherwise U
    // then V as in the clip.
    const uint8_t* planes[2] = {vFirst ? v : u, vFirst ? u : v};
    for (const uint8_t* plane : planes) it.data.insert(it.data.end(), plane, plane + chroma);
    it.start = REFERENCE_TIME(i) * kFrameTime;
    it.stop = it.start + kFrameTime;
    items.push_back(std::move(it));
  }
  return items;
}

class PlanarConverterTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("velkplanarconv"));
    ASSERT_EQ(CoCreateInstance(CLSID_VelkPlanarConverter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&converter)),
              S_OK);
  }

  std::vector<vt::ReceivedSample> Convert(const CMediaType& input, std::vector<vt::ScriptItem> script,
                                          CMediaType* connected) {
    vt::GraphRunner runner;
    CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(input, 4, 1 << 16));
    src->SetScript(std::move(script));
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2)));
    EXPECT_EQ(runner.Chain({src, converter, sink}), S_OK);
    // The type agreed with the converter is read once the chain is connected; callers that don't
    // need it pass null.
    if (connected) sink->InputPin()->ConnectionMediaType(connected);
    EXPECT_EQ(runner.RunToEnd(20000), S_OK);
    return sink->Samples();
  }

  CComPtr<IBaseFilter> converter;
};

}  // namespace

TEST_F(PlanarConverterTest, EveryPlanarSubtypeMatchesFfmpeg) {
  ASSERT_TRUE(TheClip().ok) << "ffmpeg could not make the clip";
  const struct {
    const GUID* subtype;
    bool vFirst;
    const char* name;
  } cases[] = {
      {&MEDIASUBTYPE_VelkDriverYV12, true, "the driver's YV12"},
      {&MEDIASUBTYPE_YV12, true, "YV12"},
      {&MEDIASUBTYPE_I420, false, "I420"},
      {&MEDIASUBTYPE_IYUV, false, "IYUV"},
  };
  // The fixture's single converter serves all four cases, so it must also accept a new graph and
  // subtype after an earlier run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMediaType connected;
    std::vector<vt::ReceivedSample> got = Convert(PlanarType(*c.subtype), Script(c.vFirst), &connected);
    // Must hold before the format block is cast to VIDEOINFOHEADER below.
    ASSERT_EQ(*connected.FormatType(), FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(connected.Format());
    EXPECT_EQ(vih->bmiHeader.biWidth, kWidth);
    EXPECT_EQ(vih->bmiHeader.biHeight, kHeight);
    EXPECT_EQ(vih->bmiHeader.biCompression, MAKEFOURCC('Y', 'U', 'Y', '2'));
    EXPECT_EQ(vih->AvgTimePerFrame, kFrameTime);
    ASSERT_EQ(got.size(), 5u);
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(avref::Md5Hex(got[i].data.data(), got[i].data.size()), TheClip().yuy2[i]) << "picture " << i;
      EXPECT_EQ(got[i].start, REFERENCE_TIME(i) * kFrameTime);
      EXPECT_EQ(got[i].stop, REFERENCE_TIME(i + 1) * kFrameTime);
    }
  }
}

TEST_F(PlanarConverterTest, RefusesOddSizesAndOtherFormats) {
  // Odd width, odd height, an unsupported subtype, and a supported subtype without the header that
  // PlanarType fills in.
  for (const CMediaType& mt : {PlanarType(MEDIASUBTYPE_VelkDriverYV12, 175, 144),
                               PlanarType(MEDIASUBTYPE_VelkDriverYV12, 176, 143), PlanarType(MEDIASUBTYPE_NV12),
                               vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_VelkDriverYV12)}) {
    vt::GraphRunner runner;
    CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(mt));
    EXPECT_NE(runner.Chain({src, converter}), S_OK);
  }
}

TEST_F(PlanarConverterTest, ShortSamplesAreSkipped) {
  ASSERT_TRUE(TheClip().ok);
  std::vector<vt::ScriptItem> script = Script(true);
  // One byte under a full frame (38015), while script[3] becomes empty. Pictures 0, 2 and 4
  // remain, so got[1] must be picture 2 with its own start time of 800000, not one moved up to
  // close the gap.
  script[1].data.resize(kFrameBytes - 1);
  script[3].data.clear();
  std::vector<vt::ReceivedSample> got = Convert(PlanarType(MEDIASUBTYPE_VelkDriverYV12), std::move(script), nullptr);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(avref::Md5Hex(got[1].data.data(), got[1].data.size()), TheClip().yuy2[2]);
  EXPECT_EQ(got[1].start, 2 * kFrameTime);
}

// Graphs through the AMD filter at 640x480 over the AMF runtime stand-in:
// every input layout decodes close to its pattern, the H.264 stream the
// libraries ask for, the default HEVC stream with its HDR colour, the
// Direct3D 9Ex path, end of stream after every frame, a filter without a
// GPU, and a stop with a component that stopped producing.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "amd_fixture.h"

namespace amdtest {
namespace {

constexpr int kW = 640, kH = 480;
// In units of 100 ns, about 29.97 pictures a second.
constexpr REFERENCE_TIME kFrame = 333667;

// `run` keeps E_FAIL when the filter cannot be made or the graph cannot be connected, so a
// caller's check of `run` covers those steps as well.
struct Result {
  HRESULT run = E_FAIL;
  bool ended = false;
  std::vector<vt::ReceivedSample> samples;
  std::string path;
};

// Planar 4:2:0 frames (IYUV: U then V; YV12: V then U).
std::vector<uint8_t> Planar(const enctest::Picture422& p, bool yv12) {
  // Each chroma plane is halved both ways: at 640x480 the frame is 307200 bytes of luma and two
  // planes of 76800, 460800 in all.
  const std::vector<uint8_t> u = enctest::Chroma420(p.u, p.width / 2, p.height);
  const std::vector<uint8_t> v = enctest::Chroma420(p.v, p.width / 2, p.height);
  std::vector<uint8_t> out = p.y;
  out.insert(out.end(), (yv12 ? v : u).begin(), (yv12 ? v : u).end());
  out.insert(out.end(), (yv12 ? u : v).begin(), (yv12 ? u : v).end());
  return out;
}

// Holds all frames in memory, which suits the short runs at 640x480; RunLive serves the large
// ones. Picture `f` depends on its index alone, so the checks can make the same picture again and
// compare.
std::vector<vt::ScriptItem> Script(const GUID& subtype, int w, int h, int frames) {
  std::vector<vt::ScriptItem> items;
  for (int f = 0; f < frames; ++f) {
    vt::ScriptItem it;
    const enctest::Picture422 p = enctest::MakePicture(w, h, f);
    if (subtype == MEDIASUBTYPE_IYUV || subtype == MEDIASUBTYPE_YV12)
      it.data = Planar(p, subtype == MEDIASUBTYPE_YV12);
    else
      it.data = nvtest::Frame(subtype, p);
    it.start = f * kFrame;
    it.stop = it.start + kFrame;
    items.push_back(std::move(it));
  }
  return items;
}

class AmdEncode : public AmdTest {
 protected:
  // The Radeon is the default machine. A test that wants another declares it before Run or Create,
  // because the filter is made there.
  void SetUp() override {
    AmdTest::SetUp();
    Declare(kRadeon);
  }
  // source -> encoder -> sink to the end of the stream, in waiting mode
  // so that no frame is dropped.
  Result Run(const GUID& subtype, int frames, const std::function<void(IBaseFilter*)>& configure,
             const char* ext, int w = kW, int h = kH) {
    // An early return leaves the default failure in `run`. `encoder_` outlives the call, but the
    // graph does not, and the next run replaces the filter.
    Result r;
    encoder_ = Create();
    if (!encoder_) return r;
    vt::GraphRunner runner;
    CComPtr<vt::ScriptedSource> source(vt::ScriptedSource::Create(enctest::VideoType(subtype, w, h, kFrame), 4, w * h * 4));
    source->SetScript(Script(subtype, w, h, frames));
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
    if (FAILED(runner.Chain({source, encoder_, sink}))) return r;
    // Set before `configure`, so that a test can still choose otherwise. With dropping on, a fast
    // source could lose frames and the counts would depend on timing.
    SetInt(encoder_, CLSID_DROP_WHEN_FULL, 0);
    if (configure) configure(encoder_);
    r.run = runner.Run();
    // A graph that did not start would not reach the end of the stream, so the wait of up to 120
    // seconds is skipped. Stop comes before the samples are taken, so nothing is added to them
    // afterwards.
    if (SUCCEEDED(r.run)) r.ended = sink->WaitForEndOfStream(120000);
    runner.Stop();
    r.samples = sink->Samples();
    r.path = enctest::WriteFile(Dir(), std::string("out.") + ext, enctest::Concat(r.samples));
    return r;
  }
  // The same from a source that makes `frames` pictures of w x h on the
  // fly, cycling through eight.
  Result RunLive(const GUID& subtype, int frames, int w, int h, REFERENCE_TIME frameTime,
                 const std::function<void(IBaseFilter*)>& configure, const char* ext) {
    Result r;
    encoder_ = Create();
    if (!encoder_) return r;
    // Made ahead, so the source has just a copy to do for each frame. Eight 1080p NV12 pictures of
    // 3,110,400 bytes take about 25 MB, where 241 would take about 750 MB. The callback refers to
    // them, so they must outlive the streaming.
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 8; ++i) pictures.push_back(nvtest::Frame(subtype, enctest::MakePicture(w, h, i)));
    const LONG bytes = LONG(pictures[0].size());
    CComPtr<enctest::FrameSource> source(enctest::FrameSource::Create(
        enctest::VideoType(subtype, w, h, frameTime), bytes, frameTime, [&](int index, BYTE* buffer) {
          // Indexes start at 0, so `frames` pictures have gone out when this ends the stream.
          // Frame 9 repeats picture 1.
          if (index >= frames) return false;
          std::memcpy(buffer, pictures[size_t(index) % pictures.size()].data(), size_t(bytes));
          return true;
        }));
    vt::GraphRunner runner;
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
    if (FAILED(runner.Chain({source, encoder_, sink}))) return r;
    SetInt(encoder_, CLSID_DROP_WHEN_FULL, 0);
    if (configure) configure(encoder_);
    r.run = runner.Run();
    if (SUCCEEDED(r.run)) r.ended = sink->WaitForEndOfStream(600000);
    runner.Stop();
    r.samples = sink->Samples();
    r.path = enctest::WriteFile(Dir(), std::string("out.") + ext, enctest::Concat(r.samples));
    return r;
  }
  CComPtr<IBaseFilter> encoder_;
};

// The settings shared by the H.264 tests. Codec type 0 is needed, since the filter makes HEVC
// without it; the frame rate is in hundredths. Callers that want another bit rate set it after
// this call, which would overwrite it.
void H264(IBaseFilter* f) {
  SetInt(f, CLSID_CODEC_TYPE, 0);
  SetInt(f, CLSID_H264_Profile, 66);
  SetInt(f, CLSID_H264_RCAvrBR, 2000000);
  SetInt(f, CLSID_H264_TargetFrameRate, 2997);
  SetInt(f, CLSID_H264_GOPLength, 30);
}

// Gives the lowest luma PSNR of the frames, so one bad picture cannot hide behind a good average.
// It assumes that decoded frame `f` is source picture `f`, which holds while frames are neither
// dropped nor reordered.
double WorstPsnr(const std::string& path, const GUID& subtype, int frames) {
  const std::vector<uint8_t> yuv = enctest::DecodeRaw(path, "yuv420p");
  const size_t n = size_t(kW) * kH;
  // Too few decoded frames count as 0 dB and fail the caller's threshold. A 4:2:0 frame is n * 3 /
  // 2 bytes, 460800 here, which is also the step from one luma plane to the next.
  if (yuv.size() < n * 3 / 2 * size_t(frames)) return 0;
  double worst = 99;
  for (int f = 0; f < frames; ++f) {
    const std::vector<uint8_t> want = nvtest::ExpectedLuma(subtype, enctest::MakePicture(kW, kH, f));
    worst = std::min(worst, nvtest::Psnr(yuv.data() + n * 3 / 2 * size_t(f), want.data(), n));
  }
  return worst;
}

TEST_F(AmdEncode, EveryLayoutDecodesCloseToItsPattern) {
  const struct {
    const char* name;
    const GUID* subtype;
  } cases[] = {{"NV12", &MEDIASUBTYPE_NV12},   {"YUY2", &MEDIASUBTYPE_YUY2},   {"P010", &MEDIASUBTYPE_P010},
               {"RGB24", &MEDIASUBTYPE_RGB24}, {"RGB32", &MEDIASUBTYPE_RGB32}, {"ARGB32", &MEDIASUBTYPE_ARGB32},
               {"IYUV", &MEDIASUBTYPE_IYUV},   {"YV12", &MEDIASUBTYPE_YV12}};
  constexpr int kFrames = 6;
  for (const auto& c : cases) {
    // The bit rate is raised from 2000000 to 12000000 so that compression loss stays small, and a
    // PSNR under 35 points to the layout handling.
    const Result r = Run(*c.subtype, kFrames, [](IBaseFilter* f) {
      H264(f);
      SetInt(f, CLSID_H264_RCAvrBR, 12000000);
    }, "h264");
    ASSERT_HR(S_OK, r.run) << c.name;
    ASSERT_TRUE(r.ended) << c.name;
    EXPECT_EQ(size_t(kFrames), r.samples.size()) << c.name;
    EXPECT_GE(WorstPsnr(r.path, *c.subtype, kFrames), 35.0) << c.name;
  }
  // An encoder without ARGB input: the RGB layouts go as NV12.
  Declare(std::string(kRadeon) + "Argb=0\n");
  for (const GUID* subtype : {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_ARGB32}) {
    // Emptied for each layout: the log would otherwise still hold the Init line of an earlier run,
    // and the search below would find that one.
    velktest::write_file(velk::gpu::call_log_path(), "");
    const Result r = Run(*subtype, kFrames, [](IBaseFilter* f) {
      H264(f);
      SetInt(f, CLSID_H264_RCAvrBR, 12000000);
    }, "h264");
    ASSERT_HR(S_OK, r.run);
    ASSERT_EQ(size_t(kFrames), r.samples.size());
    EXPECT_GE(WorstPsnr(r.path, *subtype, kFrames), 35.0);
    EXPECT_NE(std::string::npos, Log().find("AMFVideoEncoderVCE_AVC Init format=1 640x480"));
  }
}

// What the libraries ask for: Baseline at 29.97, an IDR every 30 frames,
// each later access unit opening with AUD, SPS, PPS; only IDR pictures are
// sync points; every frame comes out before end of stream.
TEST_F(AmdEncode, H264AccessUnitsAndEndOfStream) {
  constexpr int kFrames = 300;
  const Result r = Run(MEDIASUBTYPE_YUY2, kFrames, H264, "h264");
  ASSERT_HR(S_OK, r.run);
  ASSERT_TRUE(r.ended);
  ASSERT_EQ(size_t(kFrames), r.samples.size());
  int idr = 0;
  for (size_t i = 0; i < r.samples.size(); ++i) {
    const vt::ReceivedSample& s = r.samples[i];
    const std::vector<enctest::Nal> nals = enctest::SplitAnnexB(s.data);
    // NAL type 5 is a slice of an IDR picture. It is compared with the sample's flag in both
    // directions, so a missing sync point and a false one are both caught.
    const bool is_idr = std::any_of(nals.begin(), nals.end(), [](const enctest::Nal& n) { return n.type == 5; });
    EXPECT_EQ(is_idr, (s.flags & AM_SAMPLE_SPLICEPOINT) != 0) << i;
    EXPECT_EQ(i % 30 == 0, is_idr) << i;
    EXPECT_EQ(i * kFrame, size_t(s.start)) << i;
    idr += is_idr;
    if (i == 0) continue;
    // Four units at least: the three checked below and a slice after them. The first sample is
    // exempt from this order.
    ASSERT_GE(nals.size(), 4u) << i;
    EXPECT_EQ(9, nals[0].type) << i;
    EXPECT_EQ(7, nals[1].type) << i;
    EXPECT_EQ(8, nals[2].type) << i;
  }
  EXPECT_EQ(kFrames / 30, idr);
  velktest::ProbeFields s = velktest::ProbeStream(r.path, "v:0");
  EXPECT_EQ("h264", s["codec_name"]);
  EXPECT_EQ("Constrained Baseline", s["profile"]);
  EXPECT_EQ("42", s["level"]);
  const std::vector<std::string> props = Properties("AMFVideoEncoderVCE_AVC");
  // These come from the keys set in H264(): a GOP length of 30 becomes the IDR period, and 2997
  // hundredths becomes the exact fraction 30000/1001.
  EXPECT_NE(props.end(), std::find(props.begin(), props.end(), "IDRPeriod=30"));
  EXPECT_NE(props.end(), std::find(props.begin(), props.end(), "FrameRate=30000/1001"));
}

// Nothing configured, 1080p at 60 fps unpaced to just past the second IDR:
// HEVC Main 10 at level 5.1 with the HDR colour of the default record, an
// IDR every 240 frames and an I picture every 120.
TEST_F(AmdEncode, DefaultHevcStream) {
  // The last index is 240, so the stream ends on the second IDR and both intervals are seen with
  // as few 1080p frames as possible.
  constexpr int kFrames = 241;
  // Codec, profile, level and GOP are left as the filter has them; the HDR record is the one thing
  // handed over.
  const Result r = RunLive(MEDIASUBTYPE_NV12, kFrames, 1920, 1080, 166667, [](IBaseFilter* f) {
    As<IHdrSetting>(f, IID_IHdrSetting)->SetHdrSetting(&kDefaultHdrSetting);
  }, "hevc");
  ASSERT_HR(S_OK, r.run);
  ASSERT_TRUE(r.ended);
  ASSERT_EQ(size_t(kFrames), r.samples.size());
  velktest::ProbeFields s = velktest::ProbeStream(r.path, "v:0");
  EXPECT_EQ("hevc", s["codec_name"]);
  EXPECT_EQ("Main 10", s["profile"]);
  // HEVC states its level as thirty times the number: 5.1 * 30 = 153.
  EXPECT_EQ("153", s["level"]);
  EXPECT_EQ("yuv420p10le", s["pix_fmt"]);
  EXPECT_EQ("bt2020", s["color_primaries"]);
  EXPECT_EQ("smpte2084", s["color_transfer"]);
  EXPECT_EQ("bt2020nc", s["color_space"]);
  EXPECT_EQ("tv", s["color_range"]);
  EXPECT_EQ("topleft", s["chroma_location"]);
  for (size_t i = 0; i < r.samples.size(); ++i) {
    const std::vector<enctest::Nal> nals = enctest::SplitAnnexB(r.samples[i].data);
    bool idr = false, irap = false;
    for (const enctest::Nal& n : nals) {
      // An HEVC unit has its type in six bits of the first header byte, below the top bit: 0x26
      // gives 19. Types 19 and 20 are IDR, and 16 to 23 are the random access pictures, IDR among
      // them.
      const int t = (n.data[0] >> 1) & 0x3F;
      idr |= t == 19 || t == 20;
      irap |= t >= 16 && t <= 23;
    }
    EXPECT_EQ(i % 240 == 0, idr) << i;
    EXPECT_EQ(irap, (r.samples[i].flags & AM_SAMPLE_SPLICEPOINT) != 0) << i;
  }
  const std::vector<enctest::Probe> frames = enctest::ProbeFrames(r.path);
  ASSERT_EQ(size_t(kFrames), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(i % 120 == 0 ? "I" : "P", frames[i].at("pict_type")) << i;
  // SEI 144 and 137 on every access unit, byte-equal to the x265
  // command-line encoder's for the same values.
  ASSERT_TRUE(velktest::have_tool("x265"));
  const std::string raw = Dir() + "/grey.yuv", cliOut = Dir() + "/x265.hevc";
  // One grey 64x64 frame in 4:2:0, 6144 bytes. The picture has no bearing on the result, as just
  // the SEI payloads of this stream are used.
  velktest::write_file(raw, std::string(size_t(64) * 64 * 3 / 2, '\x80'));
  // Luminance is given in units of 0.0001 cd/m2, so L(12000000,1000) means 1200 down to 0.1 cd/m2,
  // in line with the 1200 of --max-cll and the text sought in mediainfo's report.
  velktest::run_capture("x265 --log-level none --input " + raw + " --input-res 64x64 --fps 25 --frames 1 " +
                        "--master-display \"G(8500,39850)B(6550,2300)R(35400,14600)WP(15635,16450)L(12000000,1000)\" " +
                        "--max-cll 1200,600 -o " + cliOut + " 2>&1");
  const std::string cliBytes = velktest::read_file(cliOut);
  // The command-line encoder may write other SEI messages too, so its list is reduced to the two
  // that matter. Sorting both sides by type leaves their order in the stream out of the
  // comparison.
  std::vector<std::pair<int, std::vector<uint8_t>>> cli;
  for (auto& p : nvtest::SeiPayloads(std::vector<uint8_t>(cliBytes.begin(), cliBytes.end())))
    if (p.first == 137 || p.first == 144) cli.push_back(p);
  ASSERT_EQ(2u, cli.size());
  std::sort(cli.begin(), cli.end());
  for (const vt::ReceivedSample& unit : r.samples) {
    auto sei = nvtest::SeiPayloads(unit.data);
    std::sort(sei.begin(), sei.end());
    // The unit's own list is not filtered, so it must hold exactly these two payloads: an extra or
    // repeated message fails as well.
    EXPECT_EQ(cli, sei);
  }
  if (velktest::have_tool("mediainfo")) {
    const std::string info = velktest::run_capture("mediainfo '" + r.path + "'");
    EXPECT_NE(std::string::npos, info.find("BT.2020")) << info;
    EXPECT_NE(std::string::npos, info.find("1200 cd/m2")) << info;
  }
  const std::vector<std::string> props = Properties("AMFVideoEncoderHW_HEVC");
  EXPECT_NE(props.end(), std::find(props.begin(), props.end(), "HevcInHDRMetadata=interface"));
  EXPECT_NE(props.end(), std::find(props.begin(), props.end(), "HevcProfile=2"));
  EXPECT_NE(props.end(), std::find(props.begin(), props.end(), "HevcGOPSPerIDR=2"));
}

// Windows 8: the Direct3D 9Ex device, no HDR metadata, no rewrite.
TEST_F(AmdEncode, Windows8TakesDirect3D9Ex) {
  // 6.2 is the version number of Windows 8. It is written before Run, which makes the filter.
  WindowsVersion("6.2");
  const Result r = Run(MEDIASUBTYPE_NV12, 4, [](IBaseFilter* f) {
    SetInt(f, CLSID_ENCODE_BITDEPTH, 8);
    As<IHdrSetting>(f, IID_IHdrSetting)->SetHdrSetting(&kDefaultHdrSetting);
  }, "hevc");
  ASSERT_HR(S_OK, r.run);
  ASSERT_EQ(4u, r.samples.size());
  EXPECT_NE(std::string::npos, Log().find("amf InitDX9 adapter=0"));
  // The record was set above, so its absence from the log shows that it was held back on this path
  // and not that there was none.
  EXPECT_EQ(std::string::npos, Log().find("HevcInHDRMetadata"));
  velktest::ProbeFields s = velktest::ProbeStream(r.path, "v:0");
  EXPECT_EQ("Main", s["profile"]);
  EXPECT_NE("smpte2084", s["color_transfer"]);
}

TEST_F(AmdEncode, NoGpuCreatesButDoesNotRun) {
  // Three ways to have no encoder: no adapter at all, an adapter of another vendor, and an AMD
  // adapter whose runtime is missing.
  for (const char* declaration : {"", "[Adapter 1]\nVendor=NVIDIA\n", "[Adapter 1]\nVendor=AMD\n[Runtime]\nMissing=amf\n"}) {
    Declare(declaration);
    const Result r = Run(MEDIASUBTYPE_NV12, 4, H264, "h264");
    EXPECT_HR(E_FAIL, r.run) << declaration;
  }
}

// A component that stops producing after five pictures: a receive that
// waits for room and one that waits for output both end with Stop.
TEST_F(AmdEncode, StopWithAStalledComponent) {
  Declare(std::string(kRadeon) + "[Runtime]\nStall=5\n");
  // The graph is built by hand because Run waits for the end of the stream, which would not come
  // from a stalled component. Codec type 0 and the drop mode are the only keys set.
  for (int drop : {0, 1}) {
    encoder_ = Create();
    vt::GraphRunner runner;
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
    CComPtr<vt::ScriptedSource> src(
        vt::ScriptedSource::Create(enctest::VideoType(MEDIASUBTYPE_NV12, kW, kH, kFrame), 4, kW * kH * 2));
    src->SetScript(Script(MEDIASUBTYPE_NV12, kW, kH, 120));
    ASSERT_HR(S_OK, runner.Chain({src, encoder_, sink}));
    SetInt(encoder_, CLSID_CODEC_TYPE, 0);
    SetInt(encoder_, CLSID_DROP_WHEN_FULL, drop);
    ASSERT_HR(S_OK, runner.Run());
    EXPECT_TRUE(sink->WaitForSamples(5, 30000));
    // Five samples out and twenty pictures in put at least fifteen past the last one produced, so
    // the filter is well into the stall when Stop is called.
    EXPECT_TRUE(vt::WaitUntil([&] { return src->Delivered() >= 20; }, 30000));
    runner.Stop();  // returns
    // Stop must not bring out more than the five pictures made before the stall.
    EXPECT_EQ(5u, sink->Samples().size());
    encoder_.Release();
  }
}

// A sample that carries YUY2 after NV12: the encoder starts again on the
// new layout, and every frame from the change on comes out and decodes.
TEST_F(AmdEncode, FormatChangeInTheStream) {
  encoder_ = Create();
  vt::GraphRunner runner;
  CComPtr<vt::ScriptedSource> source(
      vt::ScriptedSource::Create(enctest::VideoType(MEDIASUBTYPE_NV12, kW, kH, kFrame), 4, kW * kH * 4));
  std::vector<vt::ScriptItem> script = Script(MEDIASUBTYPE_NV12, kW, kH, 6);
  // Sixteen frames are made and the first six dropped, so picture numbers and times run on from
  // the NV12 part: the first YUY2 frame is picture 6 and starts at 6 * 333667 = 2002002.
  std::vector<vt::ScriptItem> after = Script(MEDIASUBTYPE_YUY2, kW, kH, 16);
  after.erase(after.begin(), after.begin() + 6);
  // The new type travels on the first YUY2 sample alone; those after it rely on the change having
  // been made.
  after[0].media_type = enctest::VideoType(MEDIASUBTYPE_YUY2, kW, kH, kFrame);
  script.insert(script.end(), after.begin(), after.end());
  source->SetScript(script);
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
  ASSERT_HR(S_OK, runner.Chain({source, encoder_, sink}));
  H264(encoder_);
  SetInt(encoder_, CLSID_H264_RCAvrBR, 12000000);
  SetInt(encoder_, CLSID_DROP_WHEN_FULL, 0);
  ASSERT_HR(S_OK, runner.Run());
  ASSERT_TRUE(sink->WaitForEndOfStream(60000));
  runner.Stop();
  std::vector<vt::ReceivedSample> later;
  // Chosen by time and not by position, so the split holds whatever number of samples came out of
  // the first part.
  for (const vt::ReceivedSample& s : sink->Samples())
    if (s.start >= 6 * kFrame) later.push_back(s);
  ASSERT_EQ(10u, later.size());
  // The restarted stream must open with a sync point, because the later samples are decoded below
  // without the ones before them.
  EXPECT_TRUE(later[0].flags & AM_SAMPLE_SPLICEPOINT);
  const std::string path = enctest::WriteFile(Dir(), "after.h264", enctest::Concat(later));
  const std::vector<uint8_t> yuv = enctest::DecodeRaw(path, "yuv420p");
  const size_t n = size_t(kW) * kH;
  ASSERT_GE(yuv.size(), n * 3 / 2 * 10);
  for (int f = 0; f < 10; ++f) {
    // The file begins at the change, so its frame 0 is source picture 6.
    const std::vector<uint8_t> want = nvtest::ExpectedLuma(MEDIASUBTYPE_YUY2, enctest::MakePicture(kW, kH, f + 6));
    EXPECT_GE(nvtest::Psnr(yuv.data() + n * 3 / 2 * size_t(f), want.data(), n), 35.0) << f;
  }
}

TEST_F(AmdEncode, OddSizesAndWrongOutputTypes) {
  encoder_ = Create();
  CComPtr<IPin> in, out;
  ASSERT_HR(S_OK, encoder_->FindPin(u"Video In", &in));
  CComPtr<IEnumPins> pins;
  ASSERT_HR(S_OK, encoder_->EnumPins(&pins));
  CMediaType odd = enctest::VideoType(MEDIASUBTYPE_NV12, 641, 480, kFrame);
  // QueryAccept answers S_FALSE for a refused type. The last type below shares its size and timing
  // with the refused RGB565 one, so it is the layout that makes the difference there.
  EXPECT_HR(S_FALSE, in->QueryAccept(&odd));
  CMediaType rgb565 = enctest::VideoType(MEDIASUBTYPE_RGB565, 640, 480, kFrame);
  EXPECT_HR(S_FALSE, in->QueryAccept(&rgb565));
  CMediaType ok = enctest::VideoType(MEDIASUBTYPE_YV12, 640, 480, kFrame);
  EXPECT_HR(S_OK, in->QueryAccept(&ok));
}

}  // namespace
}  // namespace amdtest

// Graphs through the NVENC filter at 640x480: every input layout decodes
// close to its pattern, the codec, profile and HDR signalling ffprobe
// reads, the access units' delimiters and SEI payloads, the end of the
// stream, a stop in the middle and a runtime that stalls.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "nv_fixture.h"

namespace nvtest {
namespace {

// At this size a decoded 4:2:0 picture takes 640 * 480 * 3 / 2 = 460800 bytes, which is the step
// WorstPsnr walks by. Both sides are even, so the half-width and half-height chroma planes come
// out whole.
constexpr int kW = 640, kH = 480;
class Encode : public NvEncTest {
 protected:
  // A fatal failure in the base SetUp returns only from that function, so Declare still runs here;
  // gtest then skips the test body. Tests that need other hardware or a fault call Declare again
  // before they create a filter.
  void SetUp() override {
    NvEncTest::SetUp();
    Declare(kNvidia);
  }
  // Each call builds a new filter, so settings made by one run's `configure` do not reach the
  // next. The stream is written to a file named "out." plus `ext` in Dir(), so probe a result
  // before calling Run again with the same extension.
  Result Run(const GUID& subtype, int frames, const std::function<void(IBaseFilter*)>& configure = nullptr,
             bool flip = false, const char* ext = "h264") {
    encoder_ = Create();
    return RunPaced(encoder_, subtype, kW, kH, frames, configure, flip, ext);
  }
  CComPtr<IBaseFilter> encoder_;
};

// The smallest luma PSNR over the decoded frames against the pattern.
double WorstPsnr(const std::string& path, const GUID& subtype, int frames) {
  // The luma planes of the decoded 4:2:0 pictures, as coded (no range
  // change).
  const std::vector<uint8_t> yuv = enctest::DecodeRaw(path, "yuv420p");
  const size_t n = size_t(kW) * kH;
  // Too few decoded bytes count as the worst score instead of reading past the buffer: eight
  // frames need 3686400 bytes, and the 0 returned otherwise fails the caller's threshold. Bytes
  // beyond the requested frames are ignored.
  if (yuv.size() < n * 3 / 2 * size_t(frames)) return 0;
  // 99 is also what Psnr returns for identical planes, so it is the starting ceiling that std::min
  // lowers.
  double worst = 99;
  for (int f = 0; f < frames; ++f) {
    const std::vector<uint8_t> want = ExpectedLuma(subtype, enctest::MakePicture(kW, kH, f));
    // The offset steps over whole pictures while only the first n bytes are compared, so the two
    // chroma planes that follow each luma plane have no part in the score.
    worst = std::min(worst, Psnr(yuv.data() + n * 3 / 2 * size_t(f), want.data(), n));
  }
  return worst;
}

// `flip` changes both the row order Script writes and the mode RunPaced sets on the filter. The
// two must cancel out: both RGB24 rows are compared with the same upright luma, and a picture left
// upside down would miss the threshold.
TEST_F(Encode, EveryLayoutDecodesCloseToItsPattern) {
  const struct {
    const char* name;
    const GUID* subtype;
    bool flip;
  } cases[] = {{"YUY2", &MEDIASUBTYPE_YUY2, false},     {"NV12", &MEDIASUBTYPE_NV12, false},
               {"P010", &MEDIASUBTYPE_P010, false},     {"P210", &MEDIASUBTYPE_P210, false},
               {"RGB24", &MEDIASUBTYPE_RGB24, false},   {"RGB24 top-down", &MEDIASUBTYPE_RGB24, true},
               {"RGB32", &MEDIASUBTYPE_RGB32, false},   {"ARGB32", &MEDIASUBTYPE_ARGB32, false}};
  constexpr int kFrames = 8;
  for (const auto& c : cases) {
    const Result r = Run(*c.subtype, kFrames, nullptr, c.flip);
    ASSERT_HR(S_OK, r.run) << c.name;
    ASSERT_TRUE(r.ended) << c.name;
    EXPECT_EQ(size_t(kFrames), r.samples.size()) << c.name;
    EXPECT_EQ("h264", velktest::ProbeStream(r.path, "v:0")["codec_name"]) << c.name;
    // 35 dB allows a mean squared error of about 20.6 (65025 / 10^3.5), roughly 4.5 levels per
    // pixel. That leaves room for coding loss but not for a wrong plane layout or row order.
    EXPECT_GE(WorstPsnr(r.path, *c.subtype, kFrames), 35.0) << c.name;
  }
}

// Every access unit: 09 30 (09 50 with B frames), then SPS and PPS; only
// IDR pictures are sync points; all 300 frames come out before
// end-of-stream, the last ones from the encoder's ring.
TEST_F(Encode, AccessUnitsOpenWithDelimiterAndParameterSets) {
  // A multiple of the GOP length of 15, so the IDR count below divides evenly: 300 / 15 = 20.
  constexpr int kFrames = 300;
  for (int b : {0, 2}) {
    const Result r = Run(MEDIASUBTYPE_YUY2, kFrames, [&](IBaseFilter* f) {
      SetInt(f, CLSID_H264_GOPLength, 15);
      SetInt(f, CLSID_H264_GOPBCount, b);
      SetInt(f, CLSID_H264_RCAvrBR, 2000000);
    });
    ASSERT_HR(S_OK, r.run);
    ASSERT_TRUE(r.ended);
    ASSERT_EQ(size_t(kFrames), r.samples.size()) << b;
    int idr = 0;
    for (const vt::ReceivedSample& s : r.samples) {
      const std::vector<enctest::Nal> nals = enctest::SplitAnnexB(s.data);
      // One delimiter, SPS, PPS and at least one more NAL unit. The check is fatal because the
      // lines below index the first three without looking at the size.
      ASSERT_GE(nals.size(), 4u);
      EXPECT_EQ(9, nals[0].type);
      EXPECT_EQ(b ? 0x50 : 0x30, nals[0].data.size() > 1 ? nals[0].data[1] : 0);
      EXPECT_EQ(7, nals[1].type);
      EXPECT_EQ(8, nals[2].type);
      // Type 5 is an H.264 IDR slice. The equality below works both ways: a missing sync flag on
      // an IDR unit fails, and so does a flag on any other unit.
      const bool is_idr = std::any_of(nals.begin(), nals.end(), [](const enctest::Nal& n) { return n.type == 5; });
      EXPECT_EQ(is_idr, (s.flags & AM_SAMPLE_SPLICEPOINT) != 0);
      idr += is_idr;
    }
    EXPECT_EQ(kFrames / 15, idr) << b;
    const std::vector<enctest::Probe> frames = enctest::ProbeFrames(r.path);
    ASSERT_EQ(size_t(kFrames), frames.size()) << b;
    // ffprobe must actually see a B picture in the second run, which shows the setting reached the
    // coded stream and not only the delimiter byte.
    const bool has_b = std::any_of(frames.begin(), frames.end(), [](auto& f) { return f.at("pict_type") == "B"; });
    EXPECT_EQ(b > 0, has_b);
    // Frames 0, 15, 30 and so on up to 285 must be the key frames, with the same spacing whether
    // or not B frames are on.
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(i % 15 == 0 ? "1" : "0", frames[i].at("key_frame")) << i;
  }
}

// The two accepted combinations come first, then three refused ones. RunPaced applies the settings
// after the graph is connected, so an unsupported combination shows up in Run's status and not
// while the pins are being joined.
TEST_F(Encode, TenBitsAndFourFourFour) {
  Result r = Run(MEDIASUBTYPE_P010, 4, [](IBaseFilter* f) {
    SetInt(f, CLSID_CODEC_TYPE, 1);
    SetInt(f, CLSID_ENCODE_BITDEPTH, 10);
  }, false, "hevc");
  ASSERT_HR(S_OK, r.run);
  ASSERT_EQ(4u, r.samples.size());
  velktest::ProbeFields s = velktest::ProbeStream(r.path, "v:0");
  EXPECT_EQ("hevc", s["codec_name"]);
  EXPECT_EQ("Main 10", s["profile"]);

  // No codec is set here, so the run stays on H.264. ARGB32 input has colour for every pixel,
  // which 4:4:4 output can keep.
  r = Run(MEDIASUBTYPE_ARGB32, 4, [](IBaseFilter* f) { SetInt(f, CLSID_SUPPORT_FORMAT, 4); });
  ASSERT_HR(S_OK, r.run);
  s = velktest::ProbeStream(r.path, "v:0");
  EXPECT_EQ("High 4:4:4 Predictive", s["profile"]);
  EXPECT_EQ("yuv444p", s["pix_fmt"]);

  // H.264 has no ten-bit road: Run fails, the encoder is gone again.
  r = Run(MEDIASUBTYPE_P010, 4, [](IBaseFilter* f) { SetInt(f, CLSID_ENCODE_BITDEPTH, 10); });
  EXPECT_HR(E_FAIL, r.run);
  // HEVC sessions take no B frames.
  r = Run(MEDIASUBTYPE_NV12, 4, [](IBaseFilter* f) {
    SetInt(f, CLSID_CODEC_TYPE, 1);
    SetInt(f, CLSID_H264_GOPBCount, 2);
  }, false, "hevc");
  EXPECT_HR(E_FAIL, r.run);
  // NV12 has no ten-bit layout either.
  r = Run(MEDIASUBTYPE_NV12, 4, [](IBaseFilter* f) {
    SetInt(f, CLSID_CODEC_TYPE, 1);
    SetInt(f, CLSID_ENCODE_BITDEPTH, 10);
  }, false, "hevc");
  EXPECT_HR(E_FAIL, r.run);
}

TEST_F(Encode, HevcHdrSignallingOnEveryAccessUnit) {
  Result r = Run(MEDIASUBTYPE_P010, 10, [](IBaseFilter* f) {
    SetInt(f, CLSID_CODEC_TYPE, 1);
    SetInt(f, CLSID_ENCODE_BITDEPTH, 10);
    As<IHdrSetting>(f, IID_IHdrSetting)->SetHdrSetting(&kDefaultHdrSetting);
  }, false, "hevc");
  ASSERT_HR(S_OK, r.run);
  ASSERT_EQ(10u, r.samples.size());
  velktest::ProbeFields s = velktest::ProbeStream(r.path, "v:0");
  EXPECT_EQ("bt2020", s["color_primaries"]);
  EXPECT_EQ("smpte2084", s["color_transfer"]);
  EXPECT_EQ("bt2020nc", s["color_space"]);
  EXPECT_EQ("tv", s["color_range"]);
  EXPECT_EQ("topleft", s["chroma_location"]);
  // These are the payload bytes after SeiPayloads has removed the emulation prevention bytes. The
  // zeros near the end therefore look different in the coded stream, where an extra 03 breaks up
  // the run.
  const std::vector<uint8_t> mastering = {0x21, 0x34, 0x9B, 0xAA, 0x19, 0x96, 0x08, 0xFC, 0x8A, 0x48, 0x39, 0x08,
                                          0x3D, 0x13, 0x40, 0x42, 0x00, 0xB7, 0x1B, 0x00, 0x00, 0x00, 0x03, 0xE8};
  const std::vector<uint8_t> light = {0x04, 0xB0, 0x02, 0x58};
  for (const vt::ReceivedSample& unit : r.samples) {
    auto sei = SeiPayloads(unit.data);
    // Exactly two payloads per unit, the light level (144) ahead of the mastering display (137).
    // The indices below depend on that order, so the size check has to be fatal.
    ASSERT_EQ(2u, sei.size());
    EXPECT_EQ(144, sei[0].first);
    EXPECT_EQ(light, sei[0].second);
    EXPECT_EQ(137, sei[1].first);
    EXPECT_EQ(mastering, sei[1].second);
  }
  // The x265 command-line encoder writes the same payloads for the same
  // values.
  if (velktest::have_tool("x265")) {
    const std::string raw = Dir() + "/grey.yuv", out = Dir() + "/x265.hevc";
    // One grey 64x64 picture in 4:2:0 is 64 * 64 * 3 / 2 = 6144 bytes, enough for the single frame
    // asked for below.
    velktest::write_file(raw, std::string(size_t(64) * 64 * 3 / 2, '\x80'));
    velktest::run_capture("x265 --log-level none --input " + raw + " --input-res 64x64 --fps 25 --frames 1 " +
                          "--master-display \"G(8500,39850)B(6550,2300)R(35400,14600)WP(15635,16450)L(12000000,1000)\" " +
                          "--max-cll 1200,600 -o " + out + " 2>&1");
    const std::string bytes = velktest::read_file(out);
    // This passes the whole file rather than one access unit; SeiPayloads copes because it splits
    // whatever Annex B data it is given.
    auto cli = SeiPayloads(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    int matched = 0;
    // The order is not compared and other payloads are passed over. Each of the two expected
    // payloads must match byte for byte, and with one coded frame the total has to be 2.
    for (auto& p : cli) matched += (p.first == 137 && p.second == mastering) || (p.first == 144 && p.second == light);
    EXPECT_EQ(2, matched);
  }
  if (velktest::have_tool("mediainfo")) {
    const std::string info = velktest::run_capture("mediainfo '" + r.path + "'");
    EXPECT_NE(std::string::npos, info.find("BT.2020")) << info;
    EXPECT_NE(std::string::npos, info.find("1200 cd/m2")) << info;
  }

  HdrSetting only = kDefaultHdrSetting;
  // Without the light level flag only payload 137 may remain. The lambda captures `only` by
  // reference, which holds because Run calls it before returning.
  only.contentLightLevelPresent = 0;
  r = Run(MEDIASUBTYPE_P010, 3, [&](IBaseFilter* f) {
    SetInt(f, CLSID_CODEC_TYPE, 1);
    SetInt(f, CLSID_ENCODE_BITDEPTH, 10);
    As<IHdrSetting>(f, IID_IHdrSetting)->SetHdrSetting(&only);
  }, false, "hevc");
  ASSERT_HR(S_OK, r.run);
  for (const vt::ReceivedSample& unit : r.samples) {
    auto sei = SeiPayloads(unit.data);
    ASSERT_EQ(1u, sei.size());
    EXPECT_EQ(137, sei[0].first);
  }
}

// Asking for HEVC does not make this run fail: the filter falls back to H.264. CNvHWEncoder itself
// refuses the same combination, so the choice has to be made before the session is configured.
TEST_F(Encode, HevcOnAnH264OnlyGpuOffersAndEncodesH264) {
  Declare(std::string(kNvidia) + "Codecs=h264\n");
  const Result r = Run(MEDIASUBTYPE_NV12, 3, [](IBaseFilter* f) { SetInt(f, CLSID_CODEC_TYPE, 1); });
  ASSERT_HR(S_OK, r.run);
  EXPECT_EQ("h264", velktest::ProbeStream(r.path, "v:0")["codec_name"]);
}

TEST_F(Encode, ShortSamplesAreNotRead) {
  encoder_ = Create();
  auto* source = vt::ScriptedSource::Create(enctest::VideoType(MEDIASUBTYPE_YUY2, kW, kH, 333667), 4, kW * kH * 2);
  std::vector<vt::ScriptItem> script = Script(MEDIASUBTYPE_YUY2, kW, kH, 3);
  // A whole YUY2 frame is 640 * 480 * 2 = 614400 bytes. Cutting the middle one to 100 must drop
  // that frame alone: the stream still ends normally, with two samples out of three.
  script[1].data.resize(100);
  source->SetScript(script);
  const enctest::EncodeResult e = enctest::Encode(encoder_, source);
  ASSERT_HR(S_OK, e.run);
  EXPECT_TRUE(e.ended);
  EXPECT_EQ(2u, e.samples.size());
}

TEST_F(Encode, PushedFramesNeedTheConnectedFormat) {
  encoder_ = Create();
  CComPtr<IVelkReceiveVideo> push = As<IVelkReceiveVideo>(encoder_, IID_IVelkReceiveVideo);
  const std::vector<uint8_t> frame = Frame(MEDIASUBTYPE_NV12, enctest::MakePicture(kW, kH, 0));
  // A length of zero is answered with S_FALSE, even before the filter is connected.
  EXPECT_HR(S_FALSE, push->ReveiveVideoStream(1, 0, 0, frame.data()));
  EXPECT_HR(S_OK, push->ReveiveVideoStream(1, int(frame.size()), 0, frame.data()));  // not running: nothing
  vt::GraphRunner runner;
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
  // The source is there to connect the NV12 type and gets no script, so the pictures the sink
  // receives come from the pushes below.
  CComPtr<vt::ScriptedSource> src(
      vt::ScriptedSource::Create(enctest::VideoType(MEDIASUBTYPE_NV12, kW, kH, 333667), 4, kW * kH * 2));
  ASSERT_HR(S_OK, runner.Chain({src, encoder_, sink}));
  ASSERT_HR(S_OK, runner.Run());
  const struct {
    unsigned format;
    size_t length;
    // With NV12 connected, format 1 is taken while 0 and 6 are refused with E_FAIL. The 10-byte
    // push still returns S_OK although its frame is not encoded, so a caller cannot tell from the
    // status that it was dropped.
    HRESULT hr;
  } cases[] = {{1, frame.size(), S_OK}, {0, frame.size(), E_FAIL}, {6, frame.size(), E_FAIL}, {1, 10, S_OK}};
  for (const auto& c : cases) EXPECT_HR(c.hr, push->ReveiveVideoStream(c.format, int(c.length), 0, frame.data()));
  // Seven frames, which with the first row of the table make the eight counted below. Their times
  // start at 1 * 333667 because that first row was pushed at time 0.
  for (int i = 1; i < 8; ++i) push->ReveiveVideoStream(1, int(frame.size()), i * 333667LL, frame.data());
  // Eight whole frames went in (the short one was refused); four stay in
  // the encoder's ring.
  EXPECT_TRUE(sink->WaitForSamples(4, 20000));
  runner.Stop();
}

TEST_F(Encode, StopWithFramesInFlightAndAStalledRuntime) {
  for (const char* faults : {"", "[Runtime]\nStall=5\n"}) {
    // The declaration is written before the filter is created, so each round's filter starts with
    // its own fault setting.
    Declare(std::string(kNvidia) + faults);
    encoder_ = Create();
    vt::GraphRunner runner;
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
    CComPtr<vt::ScriptedSource> src(
        vt::ScriptedSource::Create(enctest::VideoType(MEDIASUBTYPE_NV12, kW, kH, 333667), 4, kW * kH * 2));
    src->SetScript(Script(MEDIASUBTYPE_NV12, kW, kH, 30));
    ASSERT_HR(S_OK, runner.Chain({src, encoder_, sink}));
    ASSERT_HR(S_OK, runner.Run());
    // The wait is on frames handed over by the source, not on output, so Stop arrives with up to
    // ten of the 30 still to come and others inside the encoder. It does not abort the test on
    // failure, so Stop is still reached.
    EXPECT_TRUE(vt::WaitUntil([&] { return src->Delivered() >= 20; }, 20000));
    runner.Stop();  // returns: no wait on the runtime outlives the stop
    encoder_.Release();
  }
}

}  // namespace
}  // namespace nvtest

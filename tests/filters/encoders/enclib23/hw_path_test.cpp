// The x264 encoder filter's hardware encoder library path: encode modes 1
// and 3 through the library stand-in (H.264 and HEVC checked with ffprobe
// and ffmpeg: access unit delimiters, sync points on IDR pictures only,
// times spanning the frame period), the platform settings that declare or
// hide Quick Sync, and, through a double of the library, the calls the
// filter makes and how it takes their answers.
#include <gtest/gtest.h>

#include <set>

#include "enc_fixture.h"
#include "key_text.h"
#include "velk_videoencoderpl.h"

namespace enctest {

namespace {

// One picture at 25 a second, in units of 100 ns.
constexpr REFERENCE_TIME kPal = 400000;
// NAL unit types of the access unit delimiter and the IDR slice; HEVC numbers its own differently.
constexpr int kAud264 = 9, kIdr264 = 5;
constexpr int kAudHevc = 35;

// HEVC keeps the type in six bits above the lowest bit of the first byte, so 0x46 gives 35. An
// empty unit gives -1, which matches no type.
int HevcType(const Nal& n) { return n.data.empty() ? -1 : (n.data[0] >> 1) & 0x3F; }

// For HEVC the range 16 to 21 takes in the BLA, IDR and CRA slices; for H.264 only type 5 counts.
bool HoldsIdr(const std::vector<BYTE>& data, bool hevc) {
  for (const Nal& n : SplitAnnexB(std::vector<uint8_t>(data.begin(), data.end()))) {
    if (hevc ? (HevcType(n) >= 16 && HevcType(n) <= 21) : n.type == kIdr264) return true;
  }
  return false;
}

// The payload types of an H.264 SEI unit (`nal` from its header byte on).
std::vector<int> SeiPayloadTypes(const std::vector<uint8_t>& nal) {
  std::vector<int> types;
  size_t i = 1;
  // Reads one SEI number: each FF adds 255 and the first other byte ends it, so FF 05 is 260. It
  // returns false when the data ends first, leaving the output untouched.
  auto number = [&](int* out) {
    int v = 0;
    while (i < nal.size() && nal[i] == 0xFF) v += 255, ++i;
    if (i >= nal.size()) return false;
    *out = v + nal[i++];
    return true;
  };
  int type, size;
  // Stops at the closing 80 byte or at a number that is cut off, so a type is recorded only once
  // its size has been read too.
  while (i < nal.size() && nal[i] != 0x80 && number(&type) && number(&size)) {
    types.push_back(type);
    // A size that reaches past the end merely ends the loop, as every read is checked against the
    // length.
    i += size_t(size);
  }
  return types;
}

// Puts the pending keys into effect. Until this succeeds, GetInt goes on returning the values
// applied before.
HRESULT Apply(IBaseFilter* f) {
  CComPtr<IVelkH264EncoderConfig> cfg;
  f->QueryInterface(IID_PPV_ARGS(&cfg));
  return cfg->ValidateAndApply(0);
}

// A source at 25 pictures a second. Three bytes a pixel cover P010, the largest layout used here.
vt::ScriptedSource* Source(const GUID& layout, int w, int h, int frames) {
  vt::ScriptedSource* src = vt::ScriptedSource::Create(VideoType(layout, w, h, kPal), 3, w * h * 3);
  src->SetScript(Script(layout, w, h, frames, kPal));
  return src;
}

class Enclib23Hw : public EncoderTest {
 protected:
  void SetUp() override {
    EncoderTest::SetUp();
    encoder = CreateEncoder();
    ASSERT_TRUE(encoder);
  }

  CComPtr<IBaseFilter> encoder;
};

// One row of the encoding test: the keys to set, then the codec and pixel format ffprobe has to
// report for the result.
struct HwCase {
  const char* name;
  int mode;
  const GUID* layout;
  int bitDepth, chroma;
  const char* codec;
  const char* pixFmt;
};

// Mode 1 codes H.264 and mode 3 HEVC. A chroma value of 1 stands for 4:2:0 and 2 for 4:2:2, as the
// expected pixel formats show.
const HwCase kHwCases[] = {
    {"H.264 from YUY2", 1, &MEDIASUBTYPE_YUY2, 8, 1, "h264", "yuv420p"},
    {"H.264 from NV12", 1, &MEDIASUBTYPE_NV12, 8, 1, "h264", "yuv420p"},
    {"H.264 4:2:2 from YUY2", 1, &MEDIASUBTYPE_YUY2, 8, 2, "h264", "yuv422p"},
    {"HEVC from NV12", 3, &MEDIASUBTYPE_NV12, 8, 1, "hevc", "yuv420p"},
    {"HEVC 10 bits from P010", 3, &MEDIASUBTYPE_P010, 10, 1, "hevc", "yuv420p10le"},
};

// Without any platform setting: no Quick Sync declared, yet both modes can
// be chosen and encode.
TEST_F(Enclib23Hw, ModesOneAndThreeEncodeThroughTheLibrary) {
  // The GOP divides the number of pictures evenly, so the key frames are exactly 30 / 10 = 3.
  const int frames = 30, gop = 10, w = 320, h = 240;
  for (const HwCase& c : kHwCases) {
    SCOPED_TRACE(c.name);
    const bool hevc = c.mode == 3;
    encoder = CreateEncoder();
    EncodeResult r = Encode(encoder, Source(*c.layout, w, h, frames), [&](IBaseFilter* f) {
      ASSERT_EQ(SetInt(f, CLSID_H264_ENCODE_MODE, c.mode), S_OK);
      ASSERT_EQ(SetInt(f, CLSID_H264_ExtraParam, c.bitDepth), S_OK);
      ASSERT_EQ(SetInt(f, CLSID_H264_ChromaFormat, c.chroma), S_OK);
      ASSERT_EQ(SetInt(f, CLSID_H264_GOPLength, gop), S_OK);
      ASSERT_EQ(SetInt(f, CLSID_H264_GOPBCount, 2), S_OK);
      ASSERT_EQ(SetInt(f, CLSID_H264_RCAvrBR, 800000), S_OK);
      ASSERT_EQ(Apply(f), S_OK);
    });
    ASSERT_EQ(r.run, S_OK);
    ASSERT_TRUE(r.ended);
    // Two B frames make the encoder hold pictures back, so a full count also proves that the end
    // of the stream empties it.
    ASSERT_EQ(int(r.samples.size()), frames) << "the held pictures are drained at the end";

    const std::string path = WriteFile(Dir(), std::string("hw.") + c.codec, Concat(r.samples));
    int status = -1;
    EXPECT_EQ(velktest::DecodeErrors(path, "-xerror", &status), "");
    EXPECT_EQ(status, 0);
    std::vector<Probe> streams = velktest::ProbeStreams(path, "-count_frames");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["codec_name"], c.codec);
    EXPECT_EQ(streams[0]["width"], std::to_string(w));
    EXPECT_EQ(streams[0]["height"], std::to_string(h));
    EXPECT_EQ(streams[0]["pix_fmt"], c.pixFmt);
    EXPECT_EQ(streams[0]["nb_read_frames"], std::to_string(frames));
    EXPECT_EQ(streams[0]["r_frame_rate"], "25/1");
    int keyFrames = 0;
    for (Probe& p : ProbeFrames(path)) keyFrames += p["key_frame"] == "1";
    EXPECT_EQ(keyFrames, frames / gop);

    // Each access unit starts with its delimiter; sync points are exactly
    // the IDR pictures; the times span one frame period.
    int idr = 0;
    std::set<REFERENCE_TIME> starts;
    for (size_t i = 0; i < r.samples.size(); ++i) {
      const vt::ReceivedSample& s = r.samples[i];
      std::vector<Nal> nals = SplitAnnexB(std::vector<uint8_t>(s.data.begin(), s.data.end()));
      ASSERT_FALSE(nals.empty());
      // The first unit has to begin at byte 0, so that nothing comes before the delimiter.
      EXPECT_EQ(nals[0].offset, 0u);
      EXPECT_EQ(hevc ? HevcType(nals[0]) : nals[0].type, hevc ? kAudHevc : kAud264) << i;
      // Read from the coded bytes, independently of the flag it is compared with; a wrong flag
      // would mislead a filter that seeks or cuts at sync points.
      const bool key = HoldsIdr(s.data, hevc);
      EXPECT_EQ((s.flags & AM_SAMPLE_SPLICEPOINT) != 0, key) << i;
      idr += key;
      EXPECT_EQ(s.stop - s.start, kPal) << i;
      // The first sample starts the stream and carries the flag. On a later one it would tell the
      // filters downstream that data had been lost.
      EXPECT_EQ((s.flags & AM_SAMPLE_DATADISCONTINUITY) != 0, i == 0) << i;
      starts.insert(s.start);
    }
    EXPECT_EQ(idr, frames / gop);
    // The B frames put the samples in coding order, so each expected time is searched for in the
    // set, whatever its place.
    for (int i = 0; i < frames; ++i) EXPECT_TRUE(starts.count(i * kPal)) << i;
  }
}

// The HDR record reaches the stream: colour description in the VUI and the
// mastering display and light level messages, in both codecs.
TEST_F(Enclib23Hw, HdrRecordReachesTheStream) {
  // The values 9, 16 and 9 must come back as bt2020, smpte2084 and bt2020nc. The peak of 12000000
  // is in units of 1/10000, so 1200 candelas per square metre.
  const HdrSetting hdr = {1, 0, 9, 16, 9, 1, {8500, 6550, 35400}, {39850, 2300, 14600}, 15635, 16450, 12000000, 1000,
                          1, 1200, 600};
  for (int mode : {1, 3}) {
    SCOPED_TRACE(mode);
    encoder = CreateEncoder();
    CComPtr<IHdrSetting> hdrSetting;
    ASSERT_EQ(encoder->QueryInterface(IID_PPV_ARGS(&hdrSetting)), S_OK);
    // Set before the graph is built and run, so the record is in place when the encoder writes its
    // first headers.
    ASSERT_EQ(hdrSetting->SetHdrSetting(&hdr), S_OK);
    EncodeResult r = Encode(encoder, Source(MEDIASUBTYPE_P010, 128, 96, 3), [&](IBaseFilter* f) {
      ASSERT_EQ(SetInt(f, CLSID_H264_ENCODE_MODE, mode), S_OK);
      ASSERT_EQ(SetInt(f, CLSID_H264_ExtraParam, 10), S_OK);
      ASSERT_EQ(Apply(f), S_OK);
    });
    ASSERT_EQ(r.run, S_OK);
    ASSERT_EQ(r.samples.size(), 3u);
    const std::string path = WriteFile(Dir(), mode == 3 ? "hdr.hevc" : "hdr.h264", Concat(r.samples));
    Probe stream = velktest::ProbeStream(path, "v:0");
    EXPECT_EQ(stream["color_primaries"], "bt2020");
    EXPECT_EQ(stream["color_transfer"], "smpte2084");
    EXPECT_EQ(stream["color_space"], "bt2020nc");
    if (mode == 3) {
      // Reads the first frame only, which is a key frame and has the messages with it.
      const std::string frames = velktest::Ffprobe(path, "-show_frames -read_intervals %+#1");
      EXPECT_NE(frames.find("Mastering display metadata"), std::string::npos);
      EXPECT_NE(frames.find("max_luminance=12000000/10000"), std::string::npos);
      EXPECT_NE(frames.find("Content light level metadata"), std::string::npos);
      EXPECT_NE(frames.find("max_content=1200"), std::string::npos);
    } else {
      // FFmpeg's H.264 decoder does not export these messages: the SEI
      // units are read here.
      std::set<int> payloads;
      for (const Nal& n : SplitAnnexB(Concat(r.samples)))
        if (n.type == 6)
          for (int t : SeiPayloadTypes(n.data)) payloads.insert(t);
      EXPECT_TRUE(payloads.count(137)) << "mastering display colour volume";
      EXPECT_TRUE(payloads.count(144)) << "content light level information";
    }
  }
}

// What the library refuses fails ValidateAndApply and leaves the applied
// set as it was.
TEST_F(Enclib23Hw, RefusedConfigurationKeepsTheAppliedSet) {
  // No sink is needed, since nothing is run. The input has to be connected, though, as
  // ValidateAndApply fails on an unconnected filter.
  vt::GraphRunner runner;
  CComPtr<vt::ScriptedSource> src(Source(MEDIASUBTYPE_NV12, 64, 48, 1));
  ASSERT_EQ(runner.Chain({src, encoder}), S_OK);
  ASSERT_EQ(SetInt(encoder, CLSID_H264_GOPBCount, 40), S_OK);
  EXPECT_EQ(Apply(encoder), E_INVALIDARG) << "more B frames than the library takes";
  // Takes the B frames back to an acceptable number, so that the next refusal can only be due to
  // the bit depth.
  ASSERT_EQ(SetInt(encoder, CLSID_H264_GOPBCount, 1), S_OK);
  ASSERT_EQ(SetInt(encoder, CLSID_H264_ExtraParam, 12), S_OK);
  EXPECT_EQ(Apply(encoder), E_INVALIDARG) << "a bit depth the library does not code";
  // After two refusals the pending values are 1 and 12, yet GetInt still reports the applied 2 and
  // 8.
  EXPECT_EQ(GetInt(encoder, CLSID_H264_GOPBCount), 2);
  EXPECT_EQ(GetInt(encoder, CLSID_H264_ExtraParam), 8);
  // Correcting the bit depth alone is enough: the pending count of 1 B frame outlived the refusal
  // and is applied along with it.
  ASSERT_EQ(SetInt(encoder, CLSID_H264_ExtraParam, 10), S_OK);
  EXPECT_EQ(Apply(encoder), S_OK);
  EXPECT_EQ(GetInt(encoder, CLSID_H264_GOPBCount), 1);
}

// The availability probe of the recording and streaming libraries, under
// each platform setting of the library.
TEST_F(Enclib23Hw, PlatformSettingsDeclareOrHideQuickSync) {
  // Each row gives the values of three platform settings, then what choosing the mode returns and
  // what the availability key answers.
  const struct {
    const char* name;
    const char* available;
    const char* library;
    const char* module;
    HRESULT select;
    INT answer;  // -1: E_INVALIDARG
  } cases[] = {
      {"no setting: no Quick Sync", nullptr, nullptr, nullptr, S_OK, 0},
      {"no Quick Sync", "0", "1", "Present", S_OK, 0},
      {"Quick Sync declared", "1", "1", "Present", S_OK, 1},
      {"library switched off", "1", "0", "Present", ENCLIB23_E_ENGINE_MISSING, -1},
      {"library not installed", "1", "1", "Missing", ENCLIB23_E_ENGINE_MISSING, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A row with settings writes all three, so nothing of the row before remains. The row without
    // any must therefore come first.
    if (c.available) {
      PlatformSetting("QuickSync", "Available", c.available);
      PlatformSetting("QuickSync", "Library", c.library);
      PlatformSetting("Modules", "VideoEncoderPL.dll", c.module);
    }
    for (int mode : {1, 3}) {
      SCOPED_TRACE(mode);
      // Created after the settings are written, and anew for each mode, so no earlier choice
      // affects the answers.
      CComPtr<IBaseFilter> f = CreateEncoder();
      ASSERT_TRUE(f);
      // An absent library is reported as soon as the mode is chosen, before anything is applied.
      EXPECT_EQ(SetInt(f, CLSID_H264_ENCODE_MODE, mode), c.select);
      EXPECT_EQ(Apply(f), ENCLIB23_E_INVALID_STATE) << "the probe's filter is not connected";
      HRESULT hr;
      const INT answer = GetInt(f, H264_HDAvailable, &hr);
      if (c.answer < 0) {
        EXPECT_EQ(hr, E_INVALIDARG);
        // A filter without the library must refuse the codec query in the same way as the
        // availability key.
        GetInt(f, CLSID_H264_HwQuery, &hr);
        EXPECT_EQ(hr, E_INVALIDARG);
      } else {
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(answer, c.answer);
        // The query follows the chosen mode even where the availability answer is 0: without Quick
        // Sync declared, mode 3 still reports HEVC.
        EXPECT_EQ(GetInt(f, CLSID_H264_HwQuery, &hr), mode == 3 ? HW_CODEC_HEVC : HW_CODEC_H264);
        EXPECT_EQ(hr, S_OK);
      }
    }
  }
}

// The library is installed among the filter modules, whose folder
// velk-regsvr --all registers whole.
TEST_F(Enclib23Hw, LibraryLiesAmongTheModules) {
  const std::string folder = Dir() + "/modules";
  ASSERT_EQ(velktest::run_program("/bin/mkdir", {"-p", folder}), 0);
  // Both files go into one folder, so the registration below meets the encoder library too and
  // must still return 0.
  ASSERT_EQ(velktest::run_program("/bin/cp", {velktest::bin_dir() + "/enclib23.so",
                                              velktest::bin_dir() + "/VideoEncoderPL.so", folder}),
            0);
  EXPECT_EQ(velktest::run_program(velktest::bin_dir() + "/velk-regsvr", {"/s", "--all", folder}), 0);
  CComPtr<IBaseFilter> f = CreateEncoder();
  ASSERT_TRUE(f);
  // Choosing mode 3 fails when the library cannot be found, so success here shows that it was.
  EXPECT_EQ(SetInt(f, CLSID_H264_ENCODE_MODE, 3), S_OK);
}

// --- the filter's calls, through a double of the library --------------------

std::string Set(const GUID& key, int value) { return "SetValue " + KeyText(key) + " " + std::to_string(value) + "\n"; }

// Registers a copy of the filter with the double lying beside it, then opens that double by path
// to reach its control functions. Filter and test share one loaded module, so the log read here
// holds the calls the filter made.
class Enclib23HwCalls : public EncoderTest {
 protected:
  void SetUp() override {
    EncoderTest::SetUp();
    const std::string folder = Dir() + "/module";
    ASSERT_EQ(velktest::run_program("/bin/mkdir", {"-p", folder}), 0);
    // The copy keeps its file name, so ENCLIB23_FAKE_HW has to name a file called
    // VideoEncoderPL.so, the name that is loaded below.
    ASSERT_EQ(velktest::run_program("/bin/cp", {velktest::bin_dir() + "/enclib23.so", ENCLIB23_FAKE_HW, folder}), 0);
    ASSERT_EQ(velktest::run_program(velktest::bin_dir() + "/velk-regsvr", {"/s", folder + "/enclib23.so"}), 0);
    encoder = CreateEncoder();
    ASSERT_TRUE(encoder);
    fake = LoadLibraryA((folder + "/VideoEncoderPL.so").c_str());
    ASSERT_TRUE(fake);
    // The compiler cannot check these casts: the member types must be kept equal to the exported
    // functions by hand.
    answers = reinterpret_cast<decltype(answers)>(GetProcAddress(fake, "FakeHwAnswers"));
    configureAnswer = reinterpret_cast<decltype(configureAnswer)>(GetProcAddress(fake, "FakeHwConfigureAnswer"));
    takeLog = reinterpret_cast<decltype(takeLog)>(GetProcAddress(fake, "FakeHwTakeLog"));
    ASSERT_TRUE(answers && configureAnswer && takeLog);
  }
  void TearDown() override {
    // The filter goes first, because letting go of it may still call into the library.
    encoder = nullptr;
    if (fake) FreeLibrary(fake);
  }
  // Returns the calls since the last reading and empties the log. The double reports the full
  // length even for a cut text, so the length is limited to the buffer less its closing zero.
  std::string Log() {
    std::string text(1 << 16, '\0');
    text.resize(std::min(takeLog(text.data(), text.size()), text.size() - 1));
    return text;
  }

  CComPtr<IBaseFilter> encoder;
  HMODULE fake = nullptr;
  void (*answers)(const GUID*, const int32_t*, int) = nullptr;
  void (*configureAnswer)(int32_t) = nullptr;
  size_t (*takeLog)(char*, size_t) = nullptr;
};

// Follows the filter from creation to Stop by the exact text of the calls it makes. Each Log()
// empties the log, so every comparison covers just the steps since the one before.
TEST_F(Enclib23HwCalls, ConfigurationSequenceAndItsAnswers) {
  // Creating the filter is enough to initialise the library and to register both callbacks, before
  // any mode is chosen.
  EXPECT_EQ(Log(), "Initialize\nSetBufferCallback\nSetDeliverCallback\n");

  // The keys in their order and with their conversions, then Configure and
  // the reference frames.
  const std::string keys = Set(CLSID_H264_Profile, 89) + Set(CLSID_H264_Level, 41);
  // The bit rate of 40000000 is sent in thousands as 40000, and the aspect ratio of -1:-1 is
  // worked out from 640x480 as 4:3. The Configure line reads codec 2, the size, 10 bits, chroma 1,
  // not progressive, and the extra parameter 5.
  const std::string rest = Set(CLSID_H264_GOPBCount, 3) + Set(CLSID_H264_RCMode, 1) + Set(CLSID_H264_RCAvrBR, 40000) +
                           Set(CLSID_H264_RCMaxBR, 65535) + Set(CLSID_H264_ScanType, 1) +
                           Set(CLSID_H264_AspectRatioX, 4) + Set(CLSID_H264_AspectRatioY, 3) +
                           Set(CLSID_H264_SearchMode, 2) + Set(CLSID_H264_IOPattern, 2) +
                           "Configure 2 640x480 10 1 0 5\n";
  // Kept apart from its neighbours because the cases refuse this key, and each retry adds the line
  // once more.
  const std::string gop = Set(CLSID_H264_GOPLength, 48);
  // Sent after Configure has accepted, so it is missing from the log of a refused configuration.
  const std::string refs = Set(CLSID_H264_RefFrames, 4);

  EncodeResult r = Encode(encoder, Source(MEDIASUBTYPE_YUY2, 640, 480, 2), [&](IBaseFilter* f) {
    // After the connection, which takes the applied set over the pending one.
    ASSERT_EQ(SetInt(f, CLSID_H264_ENCODE_MODE, 3), S_OK);
    // The mode is passed on at once, as codec type 2, without waiting for ValidateAndApply.
    EXPECT_EQ(Log(), Set(CLSID_HW_CODEC_TYPE, 2));
    for (auto [key, value] : std::initializer_list<std::pair<const GUID*, INT>>{
             {&CLSID_H264_Profile, 88},
             {&CLSID_H264_Level, 41},
             {&CLSID_H264_GOPLength, 48},
             {&CLSID_H264_GOPBCount, 3},
             {&CLSID_H264_RCAvrBR, 40000000},
             {&CLSID_H264_AspectRatioX, -1},
             {&CLSID_H264_AspectRatioY, -1},
             {&CLSID_H264_Interlaced, 1},
             {&CLSID_H264_SearchMode, 2},
             {&CLSID_H264_IOPattern, 2},
             {&CLSID_H264_ExtraParam, 10},
             {&CLSID_H264_HwParam, 5},
             {&CLSID_H264_RefFrames, 4}})
      ASSERT_EQ(SetInt(f, *key, value), S_OK);
    // Throws away anything logged while the keys were set, so the first case starts from an empty
    // log.
    Log();
    // The cases share one filter and depend on their order: the first two fail and leave the GOP
    // length at 30, which the check before each Apply relies on, and the last one succeeds.
    const struct {
      const char* name;
      std::vector<int32_t> gopAnswers;
      int32_t configure;
      HRESULT result;
      std::string log;
    } cases[] = {
        {"a key refused twice ends with the second answer", {E_FAIL, E_ACCESSDENIED}, 0, E_ACCESSDENIED,
         keys + gop + gop},
        {"a refused configuration", {}, -3, E_INVALIDARG, keys + gop + rest},
        {"a key whose retry succeeds lets the configuration go on", {E_FAIL, 0}, 0, S_OK,
         keys + gop + gop + rest + refs},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // An empty list makes the key answer 0 at the first try, so the line appears once. With
      // E_FAIL first, the filter asks a second time and takes that answer as final.
      answers(&CLSID_H264_GOPLength, c.gopAnswers.data(), int(c.gopAnswers.size()));
      configureAnswer(c.configure);
      EXPECT_EQ(GetInt(f, CLSID_H264_GOPLength), 30) << "not applied before";
      EXPECT_EQ(Apply(f), c.result);
      EXPECT_EQ(Log(), c.log);
    }
    EXPECT_EQ(GetInt(f, CLSID_H264_GOPLength), 48);
  });
  ASSERT_EQ(r.run, S_OK);
  ASSERT_TRUE(r.ended);
  EXPECT_TRUE(r.samples.empty()) << "the double delivers nothing";

  // Open, pictures at their times, and the drained close at the end of the
  // stream and again at Stop (the filter reopens after the end).
  const std::string open = "SetInputFormat 1 640x480 4:3 2500\nSetHdr 0\nStart\n";
  // Each picture is 640 * 480 * 2 = 614400 bytes, and the rate of 2500 follows from 400000 units a
  // picture. The second opening gets no pictures, yet it is drained and stopped just like the
  // first.
  EXPECT_EQ(Log(), open + "Encode 614400 0\nEncode 614400 400000\nDrain\nStop\n" + open + "Drain\nStop\n");

  // The library answers the availability and its query.
  HRESULT hr;
  // The double answers 7 to every query, a value the filter can only have passed on from it.
  EXPECT_EQ(GetInt(encoder, H264_HDAvailable, &hr), 7);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(GetInt(encoder, CLSID_H264_HwQuery, &hr), 7);
  // Two lines for two questions: the filter asks the library each time.
  EXPECT_EQ(Log(), "GetValue " + KeyText(H264_HDAvailable) + "\nGetValue " + KeyText(CLSID_H264_HwQuery) + "\n");
}

}  // namespace

}  // namespace enctest

// The encoders in front of the multiplexers that take their output in the
// recording graphs, connected the way the recording library connects them
// (intelligent connection to the multiplexer's input pin): the program-
// stream multiplexer behind the MPEG-2 video and MPEG audio encoders, the
// MP4 multiplexer behind the H.265 and AAC encoders. ffprobe reads both
// streams of each file and ffmpeg decodes them.
#include <gtest/gtest.h>

#include <sstream>

#include "core/text.h"
#include "encoder_fixture.h"
#include "velk_mp4mux.h"
#include "velk_mpeg2_mux.h"

namespace enctest {

namespace {

// `index` counts from zero among the pins of direction `dir` alone. With pins in, out, in, asking
// for input 1 skips the first, ignores the output and returns the third. The result is null if
// enumeration fails or there are too few such pins. The loop releases `pin` after each pass
// because Next overwrites the pointer, which must be empty by then.
CComPtr<IPin> PinAt(IBaseFilter* f, PIN_DIRECTION dir, int index) {
  CComPtr<IEnumPins> pins;
  if (FAILED(f->EnumPins(&pins))) return nullptr;
  for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin.Release()) {
    PIN_DIRECTION d;
    pin->QueryDirection(&d);
    // The direction is tested first, so `index` drops only for a matching pin.
    if (d == dir && index-- == 0) return pin;
  }
  return nullptr;
}

// codec_type=codec_name of each stream of a file.
std::vector<std::string> StreamCodecs(const std::string& path) {
  std::vector<std::string> codecs;
  // ffprobe prints the fields in its own order, so an entry reads "mp2,audio". Trailing commas are
  // cut so that the tests can compare whole lines, and blank lines are dropped so that the size
  // counts streams.
  for (std::string line : velktest::ProbeCsv(path, "-show_entries stream=codec_type,codec_name")) {
    while (!line.empty() && line.back() == ',') line.pop_back();
    if (!line.empty()) codecs.push_back(line);
  }
  return codecs;
}

}  // namespace

class ConsumerTest : public EncoderTest {
 protected:
  // A video and an audio source, each through its encoder into input 0 and
  // input 1 of `mux`.
  void Feed(vt::GraphRunner& runner, IBaseFilter* videoEnc, IBaseFilter* audioEnc, IBaseFilter* mux,
            const std::function<void()>& configure = {}) {
    // A frame lasts UNITS / 25, or 40 ms, so 50 of them fill the same 2 s as the audio.
    CMediaType video = VideoType(MEDIASUBTYPE_YUY2, 320, 240, UNITS / 25);
    CMediaType audio = AudioType(48000, 2);
    vsrc_ = vt::ScriptedSource::Create(video, 4, LONG(video.GetSampleSize()));
    vsrc_->SetScript(VideoScript(video, 50));
    asrc_ = vt::ScriptedSource::Create(audio, 4, 16384);
    asrc_->SetScript(AudioScript(48000, 2, 2.0));
    ASSERT_EQ(runner.Chain({vsrc_, videoEnc}), S_OK);
    ASSERT_EQ(runner.Chain({asrc_, audioEnc}), S_OK);
    // Runs once the encoders have their inputs but before their outputs are connected, so settings
    // made here are in place when the multiplexer agrees on a type.
    if (configure) configure();
    ASSERT_EQ(runner.Add(mux, u"mux"), S_OK);
    for (int i = 0; i < 2; i++) {
      // Pins are looked up anew in each pass, so an input that a multiplexer adds only after its
      // first connection would be found too.
      CComPtr<IPin> out = PinAt(i == 0 ? videoEnc : audioEnc, PINDIR_OUTPUT, 0);
      CComPtr<IPin> in = PinAt(mux, PINDIR_INPUT, i);
      ASSERT_TRUE(out && in);
      ASSERT_EQ(runner.graph()->Connect(out, in), S_OK) << "input " << i;
    }
  }
  CComPtr<vt::ScriptedSource> vsrc_, asrc_;
};

TEST_F(ConsumerTest, ProgramStreamMultiplexerTakesMpeg2VideoAndMpegAudio) {
  ASSERT_TRUE(velktest::register_module("vlqmux"));
  ASSERT_TRUE(velktest::register_module("velkwriter"));
  CComPtr<IBaseFilter> venc = Create(CLSID_VelkMpeg2VideoEncoder);
  CComPtr<IBaseFilter> aenc = Create(CLSID_VelkMpegAudioEncoder);
  CComPtr<IBaseFilter> mux = Create(CLSID_VelkMpeg2Mux);
  CComPtr<IBaseFilter> writer = Create(CLSID_FileWriter);
  ASSERT_TRUE(venc && aenc && mux && writer);
  // The recording library's settings, before anything is connected.
  CComPtr<IVelkMpeg2VideoEncoder> vs;
  ASSERT_EQ(venc->QueryInterface(IID_IVelkMpeg2VideoEncoder, (void**)&vs), S_OK);
  const DWORD v[8] = {0, 1, 2000, 15, 3, 2, 0, 1};
  ASSERT_EQ(vs->SetParameters(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]), S_OK);
  CComPtr<IVelkMpegAudioEncoder> as;
  ASSERT_EQ(aenc->QueryInterface(IID_IVelkMpegAudioEncoder, (void**)&as), S_OK);
  // Code 11 is 224 kbit/s in layer II. The rate must equal that of the audio from Feed, since a
  // fixed rate refuses any other input.
  ASSERT_EQ(as->SetParameters(2, 11, 1, 2, 48000), S_OK);

  std::string path = Path("out.mpg");
  CComPtr<IFileSinkFilter> sink;
  ASSERT_EQ(writer->QueryInterface(IID_PPV_ARGS(&sink)), S_OK);
  ASSERT_EQ(sink->SetFileName(velk::to_utf16(path).c_str(), nullptr), S_OK);

  vt::GraphRunner runner;
  Feed(runner, venc, aenc, mux);
  // Feed has already added the multiplexer and joined both inputs; only its output is left to
  // connect.
  ASSERT_EQ(runner.Chain({mux, writer}), S_OK);
  ASSERT_EQ(runner.RunToEnd(60000), S_OK);
  // Stopped before the checks, so that ffprobe and ffmpeg read a file no longer being written.
  ASSERT_EQ(runner.Stop(), S_OK);

  std::vector<std::string> codecs = StreamCodecs(path);
  EXPECT_EQ(codecs.size(), 2u) << testing::PrintToString(codecs);
  // Searched for rather than indexed, as the order of the streams in the file does not matter.
  EXPECT_NE(std::find(codecs.begin(), codecs.end(), "mpeg2video,video"), codecs.end()) << testing::PrintToString(codecs);
  EXPECT_NE(std::find(codecs.begin(), codecs.end(), "mp2,audio"), codecs.end()) << testing::PrintToString(codecs);
  EXPECT_EQ(velktest::DecodeErrors(path), "");
}

TEST_F(ConsumerTest, Mp4MultiplexerTakesH265AndAac) {
  ASSERT_TRUE(velktest::register_module("velkmp4mux"));
  CComPtr<IBaseFilter> venc = Create(CLSID_VelkH265Encoder);
  CComPtr<IBaseFilter> aenc = Create(CLSID_VelkAacEncoder);
  CComPtr<IBaseFilter> mux = Create(CLSID_VelkMP4Mux);
  ASSERT_TRUE(venc && aenc && mux);
  CComPtr<IVelkAacEncoder> as;
  ASSERT_EQ(aenc->QueryInterface(IID_IVelkAacEncoder, (void**)&as), S_OK);
  VLQ_AAC_ENCODER_SETTINGS rec{};
  // The same values as Record(64000) in the AAC tests: 64000 is per channel, so stereo comes to
  // 128 kbit/s.
  DWORD values[19] = {0, 1, 64000, 1, 1, 16000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
  memcpy(&rec, values, sizeof(rec));
  ASSERT_EQ(as->SetParameters(&rec), S_OK);
  std::string path = Path("out.mp4");
  CComPtr<IVelkMP4Mux> mp4;
  ASSERT_EQ(mux->QueryInterface(IID_IVelkMP4Mux, (void**)&mp4), S_OK);
  DWORD format = 2;
  // Any non-negative result passes, not S_OK alone.
  ASSERT_GE(mp4->SetParam(VLQ_MP4MUX_PROPERTY_FORMAT, &format), 0);
  std::u16string name = velk::to_utf16(path);
  // This multiplexer gets the file name itself, so the graph has no writer behind it.
  ASSERT_GE(mp4->SetParam(VLQ_MP4MUX_PROPERTY_FILENAME, name.data()), 0);

  vt::GraphRunner runner;
  Feed(runner, venc, aenc, mux, [&] {
    CComPtr<IVelkH265EncoderConfig> cfg;
    ASSERT_EQ(venc->QueryInterface(IID_IVelkH265EncoderConfig, (void**)&cfg), S_OK);
    VARIANT var;
    VariantInit(&var);
    var.vt = VT_INT;
    var.intVal = 500000;
    EXPECT_EQ(cfg->SetValue(&H265_Bitrate, &var), S_OK);
    // At 40 ms a frame, 25 frames are one second, half of the clip.
    var.intVal = 25;
    EXPECT_EQ(cfg->SetValue(&H265_GOPLength, &var), S_OK);
    // Called last, after both values are set.
    EXPECT_EQ(cfg->ValidateAndApply(0), S_OK);
  });
  ASSERT_EQ(runner.RunToEnd(60000), S_OK);
  ASSERT_EQ(runner.Stop(), S_OK);

  std::vector<std::string> codecs = StreamCodecs(path);
  EXPECT_EQ(codecs.size(), 2u) << testing::PrintToString(codecs);
  EXPECT_NE(std::find(codecs.begin(), codecs.end(), "hevc,video"), codecs.end()) << testing::PrintToString(codecs);
  EXPECT_NE(std::find(codecs.begin(), codecs.end(), "aac,audio"), codecs.end()) << testing::PrintToString(codecs);
  EXPECT_EQ(velktest::DecodeErrors(path), "");
}

}  // namespace enctest

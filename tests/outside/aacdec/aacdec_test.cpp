// The AAC decoder: ffmpeg-made AAC fed as ADTS frames (one or several per
// sample) or raw frames, its PCM compared with ffmpeg's own decode frame
// by frame; a stream whose format differs from the input type; damaged
// input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "avref.h"
#include "graph_runner.h"
#include "mmreg.h"
#include "testing.h"
#include "velk_aacdec.h"
#include "velk_dshow_testing.h"
#include "velk_outside_renderers.h"
#include "velk_renderprobe.h"

namespace {

namespace vt = velk::dstest;

// The two lists run in parallel: pcm[i] is the MD5 of the PCM that frames[i] decodes to. MakeClip
// sets ok after comparing their lengths, so the tests may use one index for both.
struct Clip {
  bool ok = false;
  std::vector<std::vector<uint8_t>> frames;  // ADTS frames
  std::vector<std::string> pcm;              // ffmpeg's decode, per frame
};

// Hops from header to header by the length each one carries. It stops at the first place without a
// sync word or with a length that does not fit, so a cut last frame is dropped.
std::vector<std::vector<uint8_t>> SplitAdts(const std::vector<uint8_t>& b) {
  std::vector<std::vector<uint8_t>> frames;
  size_t pos = 0;
  // Seven bytes is the shortest ADTS header, so this bound also covers the reads up to b[pos + 5]
  // below. The sync word is twelve set bits: 0xFF and the upper half of the next byte.
  while (pos + 7 <= b.size() && b[pos] == 0xFF && (b[pos + 1] & 0xF0) == 0xF0) {
    // The 13-bit frame length lies across three bytes and counts the header too. With 0x80, 0x2E,
    // 0x3F in bytes 3 to 5 it is 0 + (46 << 3) + 1 = 369.
    size_t len = (size_t(b[pos + 3] & 3) << 11) | (size_t(b[pos + 4]) << 3) | (b[pos + 5] >> 5);
    // A length of 0 would keep pos in place and loop forever; one past the end would read outside
    // the buffer.
    if (len < 7 || pos + len > b.size()) break;
    frames.emplace_back(b.begin() + pos, b.begin() + pos + len);
    pos += len;
  }
  return frames;
}

// A clip of `seconds` at `rate` with `channels`, made by ffmpeg's encoder.
Clip MakeClip(const std::string& name, int rate, int channels) {
  Clip c;
  const std::string aac = avref::ScratchDir() + "/" + name + ".aac";
  // The bar separates aevalsrc's channels. The second channel differs in pitch and level, so
  // swapped or doubled channels change the MD5s.
  std::string expr = channels == 1 ? "sin(440*2*PI*t)" : "sin(440*2*PI*t)|0.5*sin(660*2*PI*t)";
  if (!avref::Ffmpeg("-f lavfi -i \"aevalsrc=" + expr + ":s=" + std::to_string(rate) +
                     ":d=0.5\" -c:a aac -b:a 96k -f adts " + aac))
    return c;
  c.frames = SplitAdts(avref::ReadBytes(aac));
  c.pcm = avref::FrameMd5("-i " + aac, "-c:a pcm_s16le");
  // Half a second at 48 kHz is 24000 samples, over 23 frames of 1024. The damage test below edits
  // items 3, 5 and 7 and inserts at 9, so it depends on this lower bound.
  c.ok = c.frames.size() > 10 && c.pcm.size() == c.frames.size();
  return c;
}

const Clip& Stereo48k() {
  // Encoded on first use and then shared by the tests of this process. A failed attempt is kept as
  // well, which is why each test checks ok.
  static Clip c = MakeClip("stereo48k", 48000, 2);
  return c;
}
const Clip& Mono44k() {
  static Clip c = MakeClip("mono44k", 44100, 1);
  return c;
}

// The input type the capture card's demultiplexer pin gives: 48 kHz
// stereo with its AudioSpecificConfig.
CMediaType CardType() { return avref::CardAudioType(); }

// Rounds from the frame index and does not add up rounded durations. At 48 kHz frame 1 starts at
// 213333 and frame 3 at exactly 640000, where three added durations would give 639999.
REFERENCE_TIME FrameStart(size_t i, int rate) { return REFERENCE_TIME(std::llround(i * 1024.0 * UNITS / rate)); }

// `perSample` ADTS frames per sample (0: raw frames, headers stripped).
std::vector<vt::ScriptItem> Script(const Clip& c, int perSample, int rate) {
  std::vector<vt::ScriptItem> items;
  // Raw frames go one to a sample, since without ADTS headers nothing in the data marks where one
  // ends.
  size_t step = perSample > 0 ? size_t(perSample) : 1;
  for (size_t i = 0; i < c.frames.size(); i += step) {
    vt::ScriptItem it;
    for (size_t k = i; k < std::min(c.frames.size(), i + step); k++) {
      const auto& f = c.frames[k];
      // The lowest bit of byte 1 says that no CRC follows: the header is then 7 bytes long,
      // otherwise 9.
      size_t header = perSample == 0 ? ((f[1] & 1) ? 7 : 9) : 0;
      it.data.insert(it.data.end(), f.begin() + header, f.end());
    }
    it.start = FrameStart(i, rate);
    // A short last group still gets the stop time of a full one.
    it.stop = FrameStart(i + step, rate);
    items.push_back(std::move(it));
  }
  return items;
}

// The result points into mt's own format block, so it is valid only as long as mt lives and keeps
// that block.
const WAVEFORMATEX* Wave(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype != FORMAT_WaveFormatEx || mt.cbFormat < sizeof(WAVEFORMATEX)) return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
}

// Each test gets a fresh decoder. Decode puts it between a scripted source and a collecting sink,
// and leaves the type agreed on the sink's pin in connected_.
class AacDecoderTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("velkaacdec"));
    ASSERT_EQ(CoCreateInstance(CLSID_VelkAACDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&decoder)),
              S_OK);
  }

  std::vector<vt::ReceivedSample> Decode(const CMediaType& input, std::vector<vt::ScriptItem> script) {
    vt::GraphRunner runner;
    CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(input, 4, 1 << 16));
    src->SetScript(std::move(script));
    // The sink's type names PCM but no rate or channel count, so these come from the decoder's
    // side.
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)));
    EXPECT_EQ(runner.Chain({src, decoder, sink}), S_OK);
    // Read before the run, so this is the type agreed at connection and not one announced later
    // with a sample.
    connected_ = CMediaType();
    if (sink->InputPin()) sink->InputPin()->ConnectionMediaType(&connected_);
    EXPECT_EQ(runner.RunToEnd(20000), S_OK);
    return sink->Samples();
  }

  CComPtr<IBaseFilter> decoder;
  CMediaType connected_;
};

void ExpectSameAudio(const Clip& c, const std::vector<vt::ReceivedSample>& got) {
  // A different count ends the helper here, which keeps c.pcm[i] below inside its list.
  ASSERT_EQ(got.size(), c.pcm.size());
  for (size_t i = 0; i < got.size(); i++)
    EXPECT_EQ(avref::Md5Hex(got[i].data.data(), got[i].data.size()), c.pcm[i]) << "frame " << i;
}

}  // namespace

// The same clip in three packagings must give the same PCM. The first case feeds ADTS under a type
// that also carries an AudioSpecificConfig, so the decoder has to tell by the data which form it
// got.
TEST_F(AacDecoderTest, PcmMatchesFfmpegForEveryInputForm) {
  const Clip& c = Stereo48k();
  ASSERT_TRUE(c.ok) << "ffmpeg could not make the clip";
  const struct {
    const char* name;
    CMediaType type;
    int perSample;
  } cases[] = {
      {"ADTS, one frame a sample, the card's format block", CardType(), 1},
      {"ADTS, three frames a sample, no format block", vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1), 3},
      {"raw frames with the AudioSpecificConfig", CardType(), 0},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    std::vector<vt::ReceivedSample> got = Decode(cs.type, Script(c, cs.perSample, 48000));
    const WAVEFORMATEX* wf = Wave(connected_);
    ASSERT_TRUE(wf);
    EXPECT_EQ(wf->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(wf->nChannels, 2);
    EXPECT_EQ(wf->nSamplesPerSec, 48000u);
    EXPECT_EQ(wf->wBitsPerSample, 16);
    ExpectSameAudio(c, got);
    // Each frame at its own time, each following the one before.
    for (size_t i = 0; i < got.size(); i++) {
      // 1024 samples of two channels at two bytes each make 4096 bytes.
      EXPECT_EQ(got[i].data.size(), 1024u * 4) << i;
      // With three frames a sample only frames 0, 3, 6 and so on have a time from the source;
      // those between must start where the previous one stopped. The max keeps the raw case, where
      // perSample is 0, from dividing by zero.
      if (i % std::max(cs.perSample, 1) == 0)
        EXPECT_EQ(got[i].start, FrameStart(i, 48000)) << i;
      else
        EXPECT_EQ(got[i].start, got[i - 1].stop) << i;
      // The stream agrees with the connected type, so no sample may carry a type change.
      EXPECT_FALSE(got[i].media_type.has_value()) << i;
    }
  }
}

TEST_F(AacDecoderTest, AnotherStreamFormatIsAnnouncedInBand) {
  // A mono 44.1 kHz stream behind the card's 48 kHz stereo type.
  const Clip& c = Mono44k();
  ASSERT_TRUE(c.ok);
  std::vector<vt::ScriptItem> script = Script(c, 1, 44100);
  std::vector<vt::ReceivedSample> got = Decode(vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1), script);
  ASSERT_FALSE(got.empty());
  // The new type has to come with the first sample, or the sink would read mono data by the
  // connected format.
  ASSERT_TRUE(got[0].media_type.has_value());
  const WAVEFORMATEX* wf = Wave(*got[0].media_type);
  ASSERT_TRUE(wf);
  EXPECT_EQ(wf->nChannels, 1);
  EXPECT_EQ(wf->nSamplesPerSec, 44100u);
  EXPECT_EQ(wf->nBlockAlign, 2);
  ExpectSameAudio(c, got);
}

TEST_F(AacDecoderTest, AConfigurationTheDecoderCannotUseIsLeftOut) {
  // Two bytes that are no AudioSpecificConfig (object type 0), then ADTS.
  const Clip& c = Stereo48k();
  ASSERT_TRUE(c.ok);
  CMediaType mt = CardType();
  // The AudioSpecificConfig follows directly after the WAVEFORMATEX. CardType returns a new
  // object, so the change stays in this test.
  mt.Format()[sizeof(WAVEFORMATEX)] = 0x00;
  mt.Format()[sizeof(WAVEFORMATEX) + 1] = 0x00;
  ExpectSameAudio(c, Decode(mt, Script(c, 1, 48000)));
}

TEST_F(AacDecoderTest, RefusesOtherInput) {
  vt::GraphRunner runner;
  CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)));
  EXPECT_NE(runner.Chain({src, decoder}), S_OK);
}

TEST_F(AacDecoderTest, DamagedInputIsSkippedAndTheStreamEnds) {
  const Clip& c = Stereo48k();
  ASSERT_TRUE(c.ok);
  std::vector<vt::ScriptItem> script = Script(c, 1, 48000);
  // An ADTS header claiming more than the sample holds, a frame cut short,
  // a header claiming less than its own size, and noise.
  script[3].data.resize(40);
  script[5].data.resize(script[5].data.size() / 2);
  // The length bits of this header are all zero (0x80 & 3, 0x00, 0x1F >> 5), so it claims 0 bytes
  // where the header alone takes 7.
  script[7].data = {0xFF, 0xF1, 0x4C, 0x80, 0x00, 0x1F, 0xFC};
  vt::ScriptItem noise;
  // The cast wraps at 256. The byte after 0xFF is 0x1E, as 255 + 31 = 286, so the noise holds no
  // ADTS sync word.
  for (int i = 0; i < 500; i++) noise.data.push_back(uint8_t(i * 31 + 7));
  // Inserted after the edits above, so their indexes still mean the clip's own frames.
  script.insert(script.begin() + 9, noise);
  std::vector<vt::ReceivedSample> got = Decode(CardType(), std::move(script));
  // Three frames are damaged; the bound lets two more be lost while the decoder recovers.
  ASSERT_GE(got.size(), c.pcm.size() - 5);
  // The frames before the damage are intact.
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(avref::Md5Hex(got[i].data.data(), got[i].data.size()), c.pcm[i]) << i;
}

TEST_F(AacDecoderTest, AStreamDownstreamRefusesIsResampledToTheConnectedFormat) {
  // Mono 44.1 kHz behind the card's 48 kHz stereo type, into a sink that
  // takes 48 kHz stereo only: ffmpeg's own resampling of the decode.
  const Clip& c = Mono44k();
  ASSERT_TRUE(c.ok);
  // Reads the mono44k.aac that Mono44k left in the scratch folder, so the clip has to be made
  // first.
  const std::string ref = avref::ScratchDir() + "/mono44k-48k.raw";
  ASSERT_TRUE(avref::Ffmpeg("-i " + avref::ScratchDir() + "/mono44k.aac -ar 48000 -ac 2 -f s16le " + ref));
  std::vector<uint8_t> expected = avref::ReadBytes(ref);

  CMediaType only48k = avref::PcmType(48000, 2);

  vt::GraphRunner runner;
  CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(CardType(), 4, 1 << 16));
  src->SetScript(Script(c, 1, 44100));
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create(only48k));
  ASSERT_EQ(runner.Chain({src, decoder, sink}), S_OK);
  ASSERT_EQ(runner.RunToEnd(20000), S_OK);
  std::vector<uint8_t> pcm;
  // A resampler's output need not fall on frame bounds, so the samples are joined and compared as
  // one run of bytes.
  for (const vt::ReceivedSample& s : sink->Samples()) {
    EXPECT_FALSE(s.media_type.has_value());
    pcm.insert(pcm.end(), s.data.begin(), s.data.end());
  }
  // A tail left in the resampler at the end of the stream would show here as a shorter size.
  EXPECT_EQ(pcm.size(), expected.size());
  EXPECT_EQ(avref::Md5Hex(pcm.data(), pcm.size()), avref::Md5Hex(expected.data(), expected.size()));
}

TEST_F(AacDecoderTest, DecodedAudioPlaysOnTheOutsideAudioRenderer) {
  // The capture card's preview: AAC decoder into the default audio renderer,
  // whose clock runs the graph.
  const Clip& c = Stereo48k();
  ASSERT_TRUE(c.ok);
  ASSERT_TRUE(velktest::register_module("velkaudio"));
  ASSERT_TRUE(velktest::register_module("velkoutrender"));
  CComPtr<IBaseFilter> render;
  ASSERT_EQ(CoCreateInstance(CLSID_VelkAudioRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&render)),
            S_OK);
  vt::GraphRunner runner;
  CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(CardType(), 4, 1 << 16));
  src->SetScript(Script(c, 1, 48000));
  ASSERT_EQ(runner.Add(render, VELK_OUTSIDE_AUDIO_RENDER_NAME), S_OK);
  ASSERT_EQ(runner.Chain({src, decoder, render}), S_OK);
  CComPtr<IReferenceClock> clock;
  CComPtr<IMediaFilter> mf;
  ASSERT_EQ(render->QueryInterface(IID_PPV_ARGS(&clock)), S_OK);
  ASSERT_EQ(runner.graph()->QueryInterface(IID_PPV_ARGS(&mf)), S_OK);
  // The renderer's clock is set by hand before the run, so the graph is timed by the renderer
  // under test.
  ASSERT_EQ(mf->SetSyncSource(clock), S_OK);
  ASSERT_EQ(runner.RunToEnd(10000), S_OK);
  CComPtr<IVelkAudioRendererProbe> probe;
  ASSERT_EQ(render->QueryInterface(IID_PPV_ARGS(&probe)), S_OK);
  LONGLONG received = 0;
  EXPECT_EQ(probe->GetBytesReceived(&received), S_OK);
  // Every decoded frame must arrive in full: 24 frames, for example, make 24 * 4096 = 98304 bytes.
  EXPECT_EQ(received, LONGLONG(c.pcm.size()) * 1024 * 4);
}

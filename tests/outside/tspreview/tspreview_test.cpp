// The capture card's transport-stream preview, as far as the outside
// filters go: an ffmpeg-made TS (H.264 on PID 68, AAC on PID 69) pushed
// into the TS demultiplexer, its "video" and "audio" pins of the card's
// types mapped to those PIDs and feeding the H.264 and AAC decoders. The
// pictures and the PCM must be ffmpeg's own decode of the same file.
#include <gtest/gtest.h>

#include "avref.h"
#include "bdaiface.h"
#include "graph_runner.h"
#include "testing.h"
#include "velk_aacdec.h"
#include "velk_dshow_testing.h"
#include "velk_h264dec.h"
#include "velk_mpeg2demux.h"

namespace {

namespace vt = velk::dstest;

constexpr LONG kWidth = 176;
constexpr LONG kHeight = 144;
// 10,000,000 / 25 = 400,000 units of 100 ns. Size and rate must agree with the ffmpeg command in
// TheClip.
constexpr REFERENCE_TIME kFrameTime = UNITS / 25;

// `ts` is what gets pushed; `pictures` and `audio` are ffmpeg's MD5s of its own decode, one per
// frame. `ok` stays false unless all three look complete.
struct Clip {
  bool ok = false;
  std::vector<uint8_t> ts;
  std::vector<std::string> pictures;
  std::vector<std::string> audio;
};

// The static is initialised on the first call, so ffmpeg runs once and later calls return the same
// clip. If the encode fails, the other members stay empty.
const Clip& TheClip() {
  static Clip c = [] {
    Clip c;
    const std::string ts = avref::ScratchDir() + "/card.ts";
    if (!avref::Ffmpeg("-f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine=f=440:r=48000 -t 1 "
                       "-c:v libx264 -preset fast -bf 2 -g 12 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 96k "
                       "-streamid 0:68 -streamid 1:69 -f mpegts " + ts))
      return c;
    c.ts = avref::ReadBytes(ts);
    // passthrough keeps ffmpeg from repeating or dropping pictures to fit a rate, and yuyv422 is
    // the byte layout of the YUY2 sink, so the digests can be compared directly.
    c.pictures = avref::FrameMd5("-i " + ts, "-map 0:v:0 -pix_fmt yuyv422 -fps_mode passthrough");
    c.audio = avref::FrameMd5("-i " + ts, "-map 0:a:0 -c:a pcm_s16le");
    // One second at 25 fps is 25 pictures. AAC frames hold 1024 samples, so one second at 48 kHz
    // makes about 47 of them; more than 40 leaves some slack.
    c.ok = !c.ts.empty() && c.pictures.size() == 25 && c.audio.size() > 40;
    return c;
  }();
  return c;
}

// Gives a null pointer when creation fails; the caller has to check it.
CComPtr<IBaseFilter> Make(const CLSID& clsid) {
  CComPtr<IBaseFilter> f;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f));
  return f;
}

// A demultiplexer pin of `mt` named `name`, carrying `pid` as elementary stream.
CComPtr<IPin> MappedPin(IBaseFilter* demux, CMediaType mt, const char16_t* name, ULONG pid) {
  // `mt` is taken by value because CreateOutputPin wants a pointer to a non-const type. A failure
  // at any step gives null, including a pin that was created but could not be mapped.
  CComPtr<IMpeg2Demultiplexer> d;
  CComPtr<IPin> pin;
  if (FAILED(demux->QueryInterface(IID_PPV_ARGS(&d))) ||
      FAILED(d->CreateOutputPin(&mt, const_cast<LPWSTR>(name), &pin)))
    return nullptr;
  CComPtr<IMPEG2PIDMap> map;
  if (FAILED(pin->QueryInterface(IID_PPV_ARGS(&map))) || FAILED(map->MapPID(1, &pid, MEDIA_ELEMENTARY_STREAM)))
    return nullptr;
  return pin;
}

// One digest per sample, so a comparison with ffmpeg's list also checks the number of samples and
// where one ends and the next begins.
std::vector<std::string> Md5s(const std::vector<vt::ReceivedSample>& samples) {
  std::vector<std::string> m;
  for (const vt::ReceivedSample& s : samples) m.push_back(avref::Md5Hex(s.data.data(), s.data.size()));
  return m;
}

class TsPreviewTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    for (const char* mod : {"velktsdemux", "velkh264dec", "velkaacdec"}) ASSERT_TRUE(velktest::register_module(mod));
  }
};

}  // namespace

TEST_F(TsPreviewTest, DemultiplexedStreamsDecodeAsFfmpegDecodesTheFile) {
  ASSERT_TRUE(TheClip().ok) << "ffmpeg could not make the stream";
  CComPtr<IBaseFilter> demux = Make(CLSID_VelkMpeg2Demux);
  CComPtr<IBaseFilter> video = Make(CLSID_VelkH264VideoDecoder);
  CComPtr<IBaseFilter> audio = Make(CLSID_VelkAacAudioDecoder);
  ASSERT_TRUE(demux && video && audio);
  CComPtr<IVelkH264DecoderSetting> setting;
  ASSERT_EQ(video->QueryInterface(IID_PPV_ARGS(&setting)), S_OK);
  ASSERT_EQ(setting->SetDecoderValue(VELK_H264DEC_SETTING_HW_DECODING, 1), S_OK);

  vt::GraphRunner runner;
  CComPtr<vt::ScriptedSource> src(
      vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT), 4, 188 * 40));
  // Pieces of 40 whole packets, 7520 bytes, the same as the buffer size given to the source. The
  // last piece is cut at the end of the stream.
  std::vector<vt::ScriptItem> chunks;
  for (size_t pos = 0; pos < TheClip().ts.size(); pos += 188 * 40) {
    vt::ScriptItem it;
    it.has_time = false;
    it.data.assign(TheClip().ts.begin() + pos, TheClip().ts.begin() + std::min(TheClip().ts.size(), pos + 188 * 40));
    chunks.push_back(std::move(it));
  }
  src->SetScript(std::move(chunks));
  ASSERT_EQ(runner.Chain({src, demux}), S_OK);
  CComPtr<IPin> vpin = MappedPin(demux, avref::CardVideoType(kWidth, kHeight, kFrameTime), u"video", 68);
  CComPtr<IPin> apin = MappedPin(demux, avref::CardAudioType(), u"audio", 69);
  ASSERT_TRUE(vpin && apin);
  ASSERT_EQ(runner.Add(video, u"Velkora H264 Video Decoder"), S_OK);
  ASSERT_EQ(runner.Add(audio, u"Velkora AAC Audio Decoder"), S_OK);
  // ConnectDirect puts no filter in between, so the decoder itself has to accept the card's type
  // on the demultiplexer pin.
  ASSERT_EQ(runner.graph()->ConnectDirect(vpin, vt::FindFreePin(video, PINDIR_INPUT), nullptr), S_OK);
  ASSERT_EQ(runner.graph()->ConnectDirect(apin, vt::FindFreePin(audio, PINDIR_INPUT), nullptr), S_OK);
  CComPtr<vt::CollectingSink> pictures(vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2)));
  CComPtr<vt::CollectingSink> pcm(vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)));
  ASSERT_EQ(runner.Chain({video, pictures}), S_OK);
  ASSERT_EQ(runner.Chain({audio, pcm}), S_OK);
  ASSERT_EQ(runner.RunToEnd(20000), S_OK);
  ASSERT_TRUE(pictures->WaitForEndOfStream(5000));
  ASSERT_TRUE(pcm->WaitForEndOfStream(5000));

  std::vector<vt::ReceivedSample> v = pictures->Samples();
  // Comparing the vectors covers count and order as well as the pixels of each picture.
  EXPECT_EQ(Md5s(v), TheClip().pictures);
  // Pictures a frame apart, in display order.
  for (size_t i = 1; i < v.size(); i++) EXPECT_EQ(v[i].start - v[i - 1].start, kFrameTime) << i;
  EXPECT_EQ(Md5s(pcm->Samples()), TheClip().audio);
}

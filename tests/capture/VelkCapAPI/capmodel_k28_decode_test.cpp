// K28_HN previews of an ffmpeg-made transport stream (H.264 on PID 0x44,
// AAC on 0x45) that the unpaced simulated card's encoder plays: the video
// renderer's pictures are ffmpeg's decode of the stream, with the maker's
// decoder and with the system's (present or not), the audio renderer gets
// the tone, and an audio callback started on the preview can be stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "capmodel_k28_support.h"
#include "avref.h"
#include "probe.h"

namespace {

using namespace capmodelk28;

constexpr int kFrames = 30;
constexpr int kToneHz = 1000;

struct Clip {
  std::string path;
  std::vector<std::string> yuy2, nv12;  // ffmpeg's pictures, per frame
};

// One second at 1080p29.97 with a 1 kHz tone, made once per binary.
const Clip& TheClip() {
  static Clip clip = [] {
    Clip c;
    const std::string ts = avref::ScratchDir() + "/k28card.ts";
    if (!velktest::Ffmpeg("-f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -f lavfi -i sine=frequency=" +
                          std::to_string(kToneHz) +
                          ":sample_rate=48000 -t 1 -c:v libx264 -preset ultrafast -g 15 -pix_fmt yuv420p -c:a aac "
                          "-ac 2 -b:a 128k -streamid 0:68 -streamid 1:69 -f mpegts " +
                          velktest::Quote(ts)))
      return c;
    c.yuy2 = velktest::FrameMd5("-i " + velktest::Quote(ts), "-map 0:v:0 -pix_fmt yuyv422");
    c.nv12 = velktest::FrameMd5("-i " + velktest::Quote(ts), "-map 0:v:0 -pix_fmt nv12");
    if (c.yuy2.size() == kFrames && c.nv12.size() == kFrames) c.path = ts;
    return c;
  }();
  return clip;
}

class CapModelK28Decode : public CapModelK28 {
 protected:
  void SetUp() override {
    CapModelK28::SetUp();
    if (!velktest::have_tool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    ASSERT_FALSE(TheClip().path.empty());
  }
  std::string ClipCard() const {
    return "[Settings]\nUnpaced=1\n\n[Card c]\nModel=K28_HN\nSignal=1920x1080@29.97p,48000\nTsFile=" +
           TheClip().path + "\n";
  }
  CComPtr<IVelkVideoRendererProbe> VideoProbe() const {
    CComPtr<IVelkVideoRendererProbe> probe;
    if (CComPtr<IBaseFilter> r = Filter(u"Video Mixing Renderer 9"))
      r->QueryInterface(IID_IVelkVideoRendererProbe, reinterpret_cast<void**>(&probe));
    return probe;
  }
  CComPtr<IVelkAudioRendererProbe> AudioProbe() const {
    CComPtr<IVelkAudioRendererProbe> probe;
    if (CComPtr<IBaseFilter> r = Filter(u"Default DirectSound Device"))
      r->QueryInterface(IID_IVelkAudioRendererProbe, reinterpret_cast<void**>(&probe));
    return probe;
  }

  // Plays the clip through the preview: every picture reaches the renderer,
  // the last one shown is ffmpeg's, and the audio renderer hears the tone.
  void ExpectClipPlayed() {
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
    CComPtr<IVelkVideoRendererProbe> video = VideoProbe();
    ASSERT_TRUE(video);
    LONG presented = 0, dropped = 0;
    ASSERT_TRUE(WaitFor([&] {
      video->GetFrameCounts(&presented, &dropped);
      return presented + dropped >= kFrames;
    }));
    // The renderer drops a picture that comes late (a loaded host); every
    // picture still reaches it and those shown are ffmpeg's.
    EXPECT_EQ(kFrames, presented + dropped);
    EXPECT_GT(presented, 0);
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(S_OK, video->GetLastFrameType(&mt));
    const bool nv12 = mt.subtype == MEDIASUBTYPE_NV12;
    EXPECT_TRUE(nv12 || mt.subtype == MEDIASUBTYPE_YUY2);
    FreeType(mt);
    const LONG size = nv12 ? 1920 * 1080 * 3 / 2 : 1920 * 1080 * 2;
    std::vector<BYTE> frame(static_cast<size_t>(size));
    LONG got = 0;
    REFERENCE_TIME start = 0, stop = 0;
    ASSERT_EQ(S_OK, video->GetLastFrame(frame.data(), size, &got, &start, &stop));
    ASSERT_EQ(size, got);
    const std::vector<std::string>& pictures = nv12 ? TheClip().nv12 : TheClip().yuy2;
    const std::string shown = avref::Md5Hex(frame.data(), frame.size());
    if (dropped == 0)
      EXPECT_EQ(pictures.back(), shown);
    else
      EXPECT_NE(pictures.end(), std::find(pictures.begin(), pictures.end(), shown));

    CComPtr<IVelkAudioRendererProbe> audio = AudioProbe();
    ASSERT_TRUE(audio);
    LONG bytes = 0;
    ASSERT_TRUE(WaitFor([&] { return SUCCEEDED(audio->GetCapturedAudio(nullptr, 0, &bytes)) && bytes >= 96000; }));
    std::vector<BYTE> pcm(static_cast<size_t>(bytes));
    ASSERT_TRUE(SUCCEEDED(audio->GetCapturedAudio(pcm.data(), bytes, &bytes)));
    // The tone's frequency from the left channel's rising zero crossings.
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
    const size_t frames = static_cast<size_t>(bytes) / 4;
    size_t from = frames / 4, rising = 0;
    for (size_t i = from + 1; i < frames; ++i) rising += s[2 * (i - 1)] < 0 && s[2 * i] >= 0;
    EXPECT_NEAR(kToneHz, rising * 48000.0 / static_cast<double>(frames - from - 1), kToneHz * 0.05);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  }
};

TEST_F(CapModelK28Decode, MakersDecoderShowsFfmpegsPicturesAndPlaysTheTone) {
  ASSERT_EQ(CAP_EC_SUCCESS, CreateWindowed(ClipCard()));
  Use1080();
  ExpectClipPlayed();
}

TEST_F(CapModelK28Decode, SystemDecoderShowsTheSamePictures) {
  ASSERT_EQ(CAP_EC_SUCCESS, CreateWindowed(ClipCard()));
  Use1080();
  Settings("[CAPTURE_SDK]\nH264_DECODER=1\n");
  ExpectClipPlayed();
  // It was the system's decoder (the stop removes it; the next preview
  // shows it again).
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  EXPECT_EQ(1, Count("Microsoft MPEG-2 Video Decoder"));
  EXPECT_EQ(0, Count("Velkora H264 Video Decoder"));
  EXPECT_EQ(4, DemuxVideoMode());
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

TEST_F(CapModelK28Decode, WithoutTheSystemDecoderTheMakersTakesItsPlace) {
  ASSERT_EQ(0, velktest::run_program(velktest::bin_dir() + "/velk-regsvr",
                                     {"/u", "/s", velktest::bin_dir() + "/velkdtvdec.so"}));
  ASSERT_EQ(CAP_EC_SUCCESS, CreateWindowed(ClipCard()));
  Use1080();
  Settings("[CAPTURE_SDK]\nH264_DECODER=1\n");
  ExpectClipPlayed();
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  EXPECT_EQ(0, Count("Microsoft MPEG-2 Video Decoder"));
  EXPECT_EQ(1, Count("Velkora H264 Video Decoder"));
  AM_MEDIA_TYPE mt{};
  ASSERT_TRUE(DemuxPinType(u"video", &mt));
  EXPECT_EQ(MEDIASUBTYPE_H264, mt.subtype);
  FreeType(mt);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

struct AudioBlocks {
  std::atomic<int> count{0};
  static void CALLBACK On(CapAudioSampleData, void* user) { ++static_cast<AudioBlocks*>(user)->count; }
};

// The audio callback of a preview ends with its stop; the preview goes on.
TEST_F(CapModelK28Decode, AudioCallbackStartsAndStopsOnThePreview) {
  ASSERT_EQ(CAP_EC_SUCCESS, CreateWindowed(ClipCard() + "TsLoop=1\n"));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  AudioBlocks blocks;
  ASSERT_EQ(CAP_EC_SUCCESS,
            VelkCaptureAudioSampleStart(handle_, reinterpret_cast<void*>(&AudioBlocks::On), &blocks));
  ASSERT_TRUE(WaitFor([&] { return blocks.count >= 3; }));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkCaptureAudioSampleStop(handle_));
  const int atStop = blocks.count;
  CComPtr<IVelkAudioRendererProbe> audio = AudioProbe();
  ASSERT_TRUE(audio);
  LONGLONG received = 0, later = 0;
  audio->GetBytesReceived(&received);
  ASSERT_TRUE(WaitFor([&] { return SUCCEEDED(audio->GetBytesReceived(&later)) && later > received + 19200; }));
  EXPECT_EQ(atStop, blocks.count);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

}  // namespace

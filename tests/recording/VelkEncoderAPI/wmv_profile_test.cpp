// The Windows Media profile a WMV recording asks for: the defaults chosen
// by codec name and input size, and the stream records handed to the
// profile library (a recording stand-in here).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "encoder_graph.h"
#include "testing.h"
#include "wmv_fake_profilelib.h"

namespace {

using VelkEncoderAPI::CEncoderGraph;
using wmvtest::Fake;
using wmvtest::FakeProfileLib;

const std::vector<std::u16string> kVideo = {u"Windows Media Video 7", u"Windows Media Video 8"};
const std::vector<std::u16string> kAudio = {u"Windows Media Audio V1", u"Windows Media Audio V2"};
const std::vector<std::u16string> kFormats = {u"128 kbps, 44 kHz, stereo CBR", u"64 kbps, 44 kHz, stereo CBR",
                                              u"32 kbps, 22 kHz, mono CBR"};

class WmvProfileTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Reset(kVideo, kAudio);
  }
  void TearDown() override {
    Fake() = FakeProfileLib();
    CoUninitialize();
  }

  static void Reset(std::vector<std::u16string> video, std::vector<std::u16string> audio) {
    Fake() = FakeProfileLib();
    Fake().videoCodecs = std::move(video);
    Fake().audioCodecs = std::move(audio);
    Fake().audioFormats = kFormats;
  }

  static DWORD Get(CEncoderGraph& g, DWORD id) {
    DWORD v = 0xDEADBEEF;
    EXPECT_EQ(g.GetEncoderProperty(id, &v), 0) << std::hex << id;
    return v;
  }
  static void Set(CEncoderGraph& g, DWORD id, DWORD v) { ASSERT_EQ(g.SetEncoderProperty(id, &v), 0) << std::hex << id; }

  // One profile build; the records the library got.
  static FakeProfileLib::Build Build(CEncoderGraph& g, BOOL video = TRUE, BOOL audio = TRUE,
                                     HRESULT expected = S_OK) {
    Fake().builds.clear();
    CComPtr<IWMProfile> profile;
    EXPECT_HR(expected, g.CreateWMVProfile(&profile, video, audio));
    if (Fake().builds.size() != 1) return {};
    return Fake().builds[0];
  }
};

TEST_F(WmvProfileTest, FreshObjectHoldsTheDefaultsOfTheDefaultInput) {
  CEncoderGraph g;
  const DWORD video[5] = {0, 3, 65, 1, 4000};  // WMV7 is the first codec that is neither screen nor image
  for (DWORD i = 0; i < 5; ++i) EXPECT_EQ(Get(g, VLQ_REC_WMVVIDEOENC_CODEC + i), video[i]) << i;
  const DWORD audio[3] = {0, 1, 0};
  for (DWORD i = 0; i < 3; ++i) EXPECT_EQ(Get(g, VLQ_REC_WMVAUDIOENC_CODEC + i), audio[i]) << i;

  // No codec at all: the settings stay zero and a profile asked with
  // codec -1 fails without reaching the library.
  Reset({}, {});
  CEncoderGraph none;
  for (DWORD i = 0; i < 5; ++i) EXPECT_EQ(Get(none, VLQ_REC_WMVVIDEOENC_CODEC + i), 0u) << i;
  for (DWORD i = 0; i < 3; ++i) EXPECT_EQ(Get(none, VLQ_REC_WMVAUDIOENC_CODEC + i), 0u) << i;
  Set(none, VLQ_REC_WMVVIDEOENC_CODEC, 0xFFFFFFFF);
  Build(none, TRUE, FALSE, E_FAIL);
  Set(none, VLQ_REC_WMVAUDIOENC_CODEC, 0xFFFFFFFF);
  Build(none, FALSE, TRUE, E_FAIL);
  EXPECT_TRUE(Fake().builds.empty());
}

TEST_F(WmvProfileTest, DefaultCodecsAreChosenByName) {
  struct Case {
    std::vector<std::u16string> video, audio;
    DWORD videoCodec, audioCodec;
  } cases[] = {
      // The exact name wins over an earlier codec.
      {{u"Windows Media Screen 9", u"Windows Media Video 9 Advanced", u"Windows Media Video 9"},
       {u"Windows Media Audio 9 Voice", u"Windows Media Audio 9.1", u"Windows Media Audio 9.2"},
       2,
       1},
      {{u"Windows Media Screen 9", u"Windows Media Image 2", u"Windows Media Video 8"},
       {u"Windows Media Audio 9 Voice", u"Windows Media Audio 9.2 Lossless", u"Windows Media Audio 9"},
       2,
       2},
      // Without an exact name: the first that is not screen, image or voice.
      {{u"Windows Media Screen 9", u"Windows Media Video 8"}, {u"Windows Media Audio 9 Voice", u"WMA V2"}, 1, 1},
      // Nothing fits: the first codec.
      {{u"Windows Media Screen 9"}, {u"Windows Media Audio 9 Voice"}, 0, 0},
  };
  for (const Case& c : cases) {
    Reset(c.video, c.audio);
    CEncoderGraph g;
    EXPECT_EQ(Get(g, VLQ_REC_WMVVIDEOENC_CODEC), c.videoCodec);
    EXPECT_EQ(Get(g, VLQ_REC_WMVAUDIOENC_CODEC), c.audioCodec);
    Set(g, VLQ_REC_WMVVIDEOENC_CODEC, 0xFFFFFFFF);
    Set(g, VLQ_REC_WMVAUDIOENC_CODEC, 0xFFFFFFFF);
    const FakeProfileLib::Build b = Build(g);
    EXPECT_EQ(b.video.dwCodecIndex, c.videoCodec);
    EXPECT_EQ(b.audio.dwCodecIndex, c.audioCodec);
    // The default format: the chosen codec's first constant-bit-rate one.
    EXPECT_EQ(b.audio.dwFormatIndex, 0u);
    EXPECT_EQ(Fake().formatCountCodecs.back(), c.audioCodec);
  }
}

// Codec -1 computes the five values for the current input; the stored
// values stay as they are.
TEST_F(WmvProfileTest, VideoDefaultsFollowTheFrameSize) {
  struct Case {
    DWORD width, height, spacing, kbps;
  } cases[] = {{320, 240, 3, 4000},  {720, 576, 3, 4000},    {1024, 768, 3, 8000},
               {1280, 720, 1, 10000}, {1920, 1080, 1, 10000}, {1279, 720, 3, 10000}};
  for (const Case& c : cases) {
    CEncoderGraph g;
    g.m_VideoInputInfo.dwWidth = c.width;
    g.m_VideoInputInfo.dwHeight = c.height;
    Set(g, VLQ_REC_WMVVIDEOENC_CODEC, 0xFFFFFFFF);
    Set(g, VLQ_REC_WMVVIDEOENC_KEYFRAMESPACING, 7);
    Set(g, VLQ_REC_WMVVIDEOENC_QUALITY, 0);
    Set(g, VLQ_REC_WMVVIDEOENC_RATECONTROL, 0);
    Set(g, VLQ_REC_WMVVIDEOENC_BITRATE, 0);
    const FakeProfileLib::Build b = Build(g);
    EXPECT_EQ(b.video.dwWidth, c.width);
    EXPECT_EQ(b.video.dwHeight, c.height);
    EXPECT_EQ(b.video.dwMaxKeyFrameSpacing, c.spacing) << c.width << "x" << c.height;
    EXPECT_EQ(b.video.dwBitrate, c.kbps * 1000) << c.width << "x" << c.height;
    EXPECT_EQ(b.video.dwQuality, 65u);
    EXPECT_EQ(Get(g, VLQ_REC_WMVVIDEOENC_CODEC), 0xFFFFFFFFu);
    EXPECT_EQ(Get(g, VLQ_REC_WMVVIDEOENC_KEYFRAMESPACING), 7u);
    EXPECT_EQ(Get(g, VLQ_REC_WMVVIDEOENC_RATECONTROL), 0u);
    EXPECT_EQ(Get(g, VLQ_REC_WMVVIDEOENC_BITRATE), 0u);
  }
  // A stored bit rate and quality are kept by the defaults.
  CEncoderGraph g;
  g.m_VideoInputInfo.dwWidth = 1920;
  g.m_VideoInputInfo.dwHeight = 1080;
  Set(g, VLQ_REC_WMVVIDEOENC_CODEC, 0xFFFFFFFF);
  Set(g, VLQ_REC_WMVVIDEOENC_QUALITY, 80);
  const FakeProfileLib::Build b = Build(g);
  EXPECT_EQ(b.video.dwBitrate, 4000000u);
  EXPECT_EQ(b.video.dwQuality, 80u);
  EXPECT_EQ(b.video.dwMaxKeyFrameSpacing, 1u);
}

TEST_F(WmvProfileTest, StoredSettingsMakeTheRecords) {
  CEncoderGraph g;
  g.m_VideoInputInfo.dwWidth = 800;
  g.m_VideoInputInfo.dwHeight = 600;
  const DWORD video[5] = {1, 5, 70, 1, 1500};
  for (DWORD i = 0; i < 5; ++i) Set(g, VLQ_REC_WMVVIDEOENC_CODEC + i, video[i]);
  const DWORD audio[3] = {1, 2, 2};  // the mode is not passed on
  for (DWORD i = 0; i < 3; ++i) Set(g, VLQ_REC_WMVAUDIOENC_CODEC + i, audio[i]);
  FakeProfileLib::Build b = Build(g);
  const DWORD expectedVideo[16] = {0, 800, 600, 30, 34, 0, 3000, 1, 1500000, 70, 5, 0, 0, 0, 0, 0};
  static_assert(sizeof b.video == sizeof expectedVideo);
  EXPECT_EQ(0, memcmp(&b.video, expectedVideo, sizeof expectedVideo));
  const DWORD expectedAudio[6] = {0, 34, 0, 2, 3000, 1};
  static_assert(sizeof b.audio == sizeof expectedAudio);
  EXPECT_EQ(0, memcmp(&b.audio, expectedAudio, sizeof expectedAudio));
  EXPECT_EQ(b.mask, 3u);
  EXPECT_EQ(b.complexity, 2u);
  EXPECT_EQ(b.name, u"Velkora WMV Custom Profile");
  EXPECT_EQ(b.description, u"Velkora WMV Custom Profile");

  // Rate control other than 1 sends bit rate 0.
  Set(g, VLQ_REC_WMVVIDEOENC_RATECONTROL, 0);
  EXPECT_EQ(Build(g).video.dwBitrate, 0u);
  Set(g, VLQ_REC_WMVVIDEOENC_RATECONTROL, 2);
  EXPECT_EQ(Build(g).video.dwBitrate, 0u);

  // The stream flags make the mask.
  EXPECT_EQ(Build(g, TRUE, FALSE).mask, 1u);
  EXPECT_EQ(Build(g, FALSE, TRUE).mask, 2u);

  // A library failure is E_FAIL.
  Fake().createResult = E_INVALIDARG;
  Build(g, TRUE, TRUE, E_FAIL);
}

TEST_F(WmvProfileTest, FrameRateIsRoundedUpToWholeFrames) {
  const DWORD cases[][2] = {{2500, 25}, {2997, 30}, {0, 30}, {3000, 30}, {5994, 60}, {1, 1}, {2401, 25}};
  CEncoderGraph g;
  for (const auto& c : cases) {
    g.m_VideoInputInfo.dwFramerate = c[0];
    EXPECT_EQ(Build(g, TRUE, FALSE).video.dwFrameRate, c[1]) << c[0];
  }
}

// The audio format list is rebuilt on each listing, so repeated starts do
// not grow it.
TEST_F(WmvProfileTest, AudioFormatListIsRebuiltOnEachListing) {
  CEncoderGraph g;
  Set(g, VLQ_REC_WMVAUDIOENC_CODEC, 0xFFFFFFFF);
  for (int i = 0; i < 3; ++i) Build(g, FALSE, TRUE);
  ASSERT_EQ(g.WmvAudioFormats().size(), kFormats.size());
  for (size_t i = 0; i < kFormats.size(); ++i) {
    EXPECT_EQ(g.WmvAudioFormats()[i].dwKind, 1u);
    EXPECT_EQ(g.WmvAudioFormats()[i].dwIndex, i);
    EXPECT_EQ(std::u16string(g.WmvAudioFormats()[i].wszName), kFormats[i]);
  }
  // Only constant bit rate (mode 1) is listed.
  DWORD count = 99;
  const DWORD vbr[3] = {0, 2, 0};
  EXPECT_HR(E_INVALIDARG, g.ListWmvAudioFormats(vbr, &count));
  EXPECT_EQ(count, 0u);

  // A codec without formats fails the audio defaults.
  Fake().audioFormats.clear();
  Build(g, FALSE, TRUE, E_FAIL);
}

TEST_F(WmvProfileTest, CodecListsAreKeptAndLongNamesCut) {
  const std::u16string longName(300, u'x');
  Reset({longName, u"Windows Media Video 9"}, kAudio);
  CEncoderGraph g;
  ASSERT_EQ(g.WmvVideoCodecs().size(), 2u);
  EXPECT_EQ(std::u16string(g.WmvVideoCodecs()[0].wszName), longName.substr(0, 255));
  EXPECT_EQ(g.WmvVideoCodecs()[1].dwIndex, 1u);
  EXPECT_EQ(Get(g, VLQ_REC_WMVVIDEOENC_CODEC), 1u);
  // Listed once: a codec added later is not seen by this object.
  Fake().videoCodecs.push_back(u"Windows Media Video 10");
  DWORD count = 0;
  EXPECT_HR(S_OK, g.ListWmvVideoCodecs(&count));
  EXPECT_EQ(count, 2u);
}

}  // namespace

// The card's audio source, the record switch, the embedded channel's base
// answer and the preview volume's refusals.
#include "capaud_support.h"

namespace capaud {
namespace {

// The dwAudioSamplingRate expected while 0x8 is the stored source; storing 0x4 sets it to 4
// instead.
constexpr DWORD kAutomatic = 0x10000000;

TEST_F(CapAudTest, AudioSourceIsCheckedAndStoredPerVideoSource) {
  CardAudio* g = OpenK07();
  ASSERT_TRUE(g);
  // Source 3 offers 0x4 and 0x8 (its default).
  struct Case {
    // The rows run in order on one object, so each refused row expects what the -1 row left: 0x8
    // and its rate. A single bit that isn't offered, or zero, is unsupported, while 0xC joins both
    // offered bits and is an invalid parameter.
    DWORD source;
    LONG result;
    DWORD stored, rate;
  } cases[] = {
      {0x4, CAP_EC_SUCCESS, 0x4, 4},
      {static_cast<DWORD>(-1), CAP_EC_SUCCESS, 0x8, kAutomatic},
      {0x1, CAP_EC_UNSUPPORTED, 0x8, kAutomatic},
      {0x0, CAP_EC_UNSUPPORTED, 0x8, kAutomatic},
      {0xC, CAP_EC_INVALID_PARAM, 0x8, kAutomatic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(c.result, g->SetAudioSource(c.source));
    DWORD got = 0;
    EXPECT_EQ(CAP_EC_SUCCESS, g->GetAudioSource(&got));
    EXPECT_EQ(c.stored, got);
    EXPECT_EQ(c.rate, g->Setting(3).dwAudioSamplingRate);
  }
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->GetAudioSource(nullptr));
}

TEST_F(CapAudTest, RecordSwitchAndEmbeddedChannelBaseAnswers) {
  CardAudio* g = OpenK07();
  ASSERT_TRUE(g);
  BOOL on = FALSE;
  EXPECT_EQ(CAP_EC_SUCCESS, g->GetAudioRecordEnabled(&on));
  EXPECT_EQ(TRUE, on);
  // 5 has to come back as 5, not as TRUE: the switch keeps the value it is given.
  for (BOOL v : {0, 5, 1}) {
    EXPECT_EQ(CAP_EC_SUCCESS, g->SetAudioRecordEnabled(v));
    EXPECT_EQ(CAP_EC_SUCCESS, g->GetAudioRecordEnabled(&on));
    EXPECT_EQ(v, on);
  }
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->GetAudioRecordEnabled(nullptr));
  // 7 is a marker that shows the refused get leaves its output alone.
  DWORD channels = 7;
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->SetEmbeddedAudioChannel(1));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->GetEmbeddedAudioChannel(&channels));
  EXPECT_EQ(7u, channels);
}

TEST_F(CapAudTest, VolumeRefusals) {
  CardAudio* g = OpenK07();
  ASSERT_TRUE(g);
  // 1000 is the highest volume taken. Mode 1 is refused even with 50, a volume in range. The last
  // row leaves 0, which the GetVolume check after the loop reads back.
  struct Case {
    DWORD mode, volume;
    LONG result;
  } cases[] = {{0, 1000, CAP_EC_SUCCESS}, {0, 1001, CAP_EC_INVALID_PARAM}, {1, 50, CAP_EC_INVALID_PARAM},
               {0, 0, CAP_EC_SUCCESS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << "/" << c.volume);
    // Read before the call, so that a refusal can be shown to keep the old volume.
    DWORD before = g->PreviewVolume();
    EXPECT_EQ(c.result, g->SetVolume(c.mode, c.volume));
    EXPECT_EQ(c.result == CAP_EC_SUCCESS ? c.volume : before, g->PreviewVolume());
  }
  DWORD v = 0;
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->GetVolume(0, nullptr));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->GetVolume(1, &v));
  EXPECT_EQ(CAP_EC_SUCCESS, g->GetVolume(0, &v));
  EXPECT_EQ(0u, v);

  // A separate device's audio has no preview volume.
  AudioCapSourceSetting line = {1, 0, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetThirdPartyAudioCapSource(&line));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->SetVolume(0, 100));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->GetVolume(0, &v));
}

TEST_F(CapAudTest, NoAudioAtAllHasNoVolume) {
  // With no [Sound] section there is no listed device to fall back to, so the mode stays 0.
  NoCardAudio* g = OpenK07<NoCardAudio>("[Card a]\nModel=K07\n");
  ASSERT_TRUE(g);
  DWORD v = 0;
  EXPECT_EQ(0u, g->GetAudioCaptureMode());
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->SetVolume(0, 100));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->GetVolume(0, &v));
  // The null pointer is reported ahead of the missing audio.
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->GetVolume(0, nullptr));
}

}  // namespace
}  // namespace capaud

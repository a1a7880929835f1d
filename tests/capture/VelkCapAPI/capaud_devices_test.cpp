// The separate audio devices: the three lists and their one numbering, the
// array rules, the stored choice with its validity check, and the default
// device a source without audio of its own falls back to.
#include <cstring>

#include "capaud_support.h"

namespace capaud {
namespace {

AudioCapSourceInfo Blank() {
  AudioCapSourceInfo r;
  std::memset(&r, 0xAB, sizeof r);
  r.dwVersion = 1;
  return r;
}

TEST_F(CapAudTest, ListsHoldOnlyTheMachinesOwnDevicesAndOneNumberingReachesThem) {
  // A second plain device behind the card's: index 1 of the list.
  CardAudio* g = OpenK07(std::string(kMachine) + "[Sound u]\nName=USB Mic\nFormats=8000/1/8 32000/2/16 44100/2/16\n");
  ASSERT_TRUE(g);
  DWORD n = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, g->EnumThirdPartyAudioCapSource(nullptr, &n));
  ASSERT_EQ(2u, n);
  AudioCapSourceInfo list[4] = {Blank(), Blank(), Blank(), Blank()};
  n = 4;
  ASSERT_EQ(CAP_EC_SUCCESS, g->EnumThirdPartyAudioCapSource(list, &n));
  ASSERT_EQ(2u, n);
  EXPECT_EQ((std::vector<std::string>{"Line In", "USB Mic"}), Names(list, n));
  for (DWORD i = 0; i < n; ++i) {
    EXPECT_EQ(1u, list[i].dwVersion);
    EXPECT_EQ(i, list[i].dwIndex);
  }

  // Each listed index opens that device: its lines and its formats.
  struct Case {
    DWORD index;
    std::vector<std::string> formats;
  } cases[] = {
      {0, {"48000 Hz 2 channel 16 bit", "44100 Hz 2 channel 16 bit", "32000 Hz 2 channel 16 bit"}},
      {1, {"32000 Hz 2 channel 16 bit", "44100 Hz 2 channel 16 bit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    AudioCapSourceInfo lines[4] = {Blank(), Blank(), Blank(), Blank()};
    n = 4;
    ASSERT_EQ(CAP_EC_SUCCESS, g->EnumThirdPartyAudioCapSourceInputType(c.index, lines, &n));
    EXPECT_EQ((std::vector<std::string>{"Line In", "Microphone"}), Names(lines, n));
    EXPECT_EQ(1u, lines[1].dwIndex);
    AudioCapSourceInfo formats[8] = {Blank(), Blank(), Blank(), Blank(), Blank(), Blank(), Blank(), Blank()};
    n = 8;
    ASSERT_EQ(CAP_EC_SUCCESS, g->EnumThirdPartyAudioCapSourceSampleFormat(c.index, formats, &n));
    EXPECT_EQ(c.formats, Names(formats, n));
    for (DWORD i = 0; i < n; ++i) EXPECT_EQ(i, formats[i].dwIndex);
  }
  // Past the list.
  n = 0;
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, g->EnumThirdPartyAudioCapSourceInputType(2, nullptr, &n));
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, g->EnumThirdPartyAudioCapSourceSampleFormat(2, nullptr, &n));

  // The preview's filter is the listed device: its first format says which.
  AudioCapSourceSetting usb = {1, 1, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetThirdPartyAudioCapSource(&usb));
  ASSERT_EQ(CAP_EC_SUCCESS, g->StartStreaming());
  ASSERT_TRUE(g->AudioCapture());
  CComPtr<IPin> out;
  ASSERT_HR(S_OK, g->GetPin(g->AudioCapture(), PINDIR_OUTPUT, 0, &out));
  CComPtr<IAMStreamConfig> config;
  ASSERT_HR(S_OK, out->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config)));
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_HR(S_OK, config->GetFormat(&mt));
  EXPECT_EQ(32000u, reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat)->nSamplesPerSec);
  CCaptureDeviceGraph::FreeMediaType(mt);
  EXPECT_EQ(32000u, g->OutsideRate());
  CComPtr<IBaseFilter> named;
  EXPECT_HR(S_OK, g->Graph()->FindFilterByName(u"Audio Capture", &named));
  EXPECT_EQ(named.p, g->AudioCapture());
  EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
  EXPECT_FALSE(g->AudioCapture());
}

// Every list reads *pdwNum as its array's room, and refuses a first record
// of another version; nothing is written on a refusal.
TEST_F(CapAudTest, ListsTakeTheCountAsTheArraysRoom) {
  CardAudio* g = OpenK07();
  ASSERT_TRUE(g);
  using Enum = std::function<LONG(AudioCapSourceInfo*, DWORD*)>;
  struct Case {
    const char* name;
    Enum call;
    DWORD count;
  } cases[] = {
      {"devices", [&](AudioCapSourceInfo* a, DWORD* n) { return g->EnumThirdPartyAudioCapSource(a, n); }, 1},
      {"lines", [&](AudioCapSourceInfo* a, DWORD* n) { return g->EnumThirdPartyAudioCapSourceInputType(0, a, n); }, 2},
      {"formats",
       [&](AudioCapSourceInfo* a, DWORD* n) { return g->EnumThirdPartyAudioCapSourceSampleFormat(0, a, n); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD n = 99;
    ASSERT_EQ(CAP_EC_SUCCESS, c.call(nullptr, &n));
    EXPECT_EQ(c.count, n);
    EXPECT_EQ(CAP_EC_INVALID_PARAM, c.call(nullptr, nullptr));
    AudioCapSourceInfo small[3] = {Blank(), Blank(), Blank()};
    const AudioCapSourceInfo before = small[0];
    n = c.count - 1;
    EXPECT_EQ(CAP_EC_INVALID_PARAM, c.call(small, &n));
    EXPECT_EQ(c.count, n);
    EXPECT_EQ(0, std::memcmp(&before, &small[0], sizeof before));
    small[0].dwVersion = 2;
    n = 3;
    EXPECT_EQ(CAP_EC_INVALID_PARAM, c.call(small, &n));
  }
}

TEST_F(CapAudTest, LongFriendlyNamesAreCutToTheRecord) {
  std::string name(300, 'x');
  for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>('a' + i % 26);
  CardAudio* g = OpenK07("[Card a]\nModel=K07\n[Sound x]\nName=" + name + "\n");
  ASSERT_TRUE(g);
  AudioCapSourceInfo list[1] = {Blank()};
  DWORD n = 1;
  ASSERT_EQ(CAP_EC_SUCCESS, g->EnumThirdPartyAudioCapSource(list, &n));
  ASSERT_EQ(1u, n);
  EXPECT_EQ(name.substr(0, 255), Utf8(list[0].szName));
  EXPECT_EQ(0, list[0].szName[255]);
}

TEST_F(CapAudTest, ChoiceIsStoredOnlyWhenValidAndIdle) {
  CardAudio* g = OpenK07();
  ASSERT_TRUE(g);
  constexpr DWORD kNone = static_cast<DWORD>(-1);
  struct Case {
    AudioCapSourceSetting setting;
    LONG result;
  } cases[] = {
      {{1, 0, 0, 0}, CAP_EC_SUCCESS},        {{1, 0, 1, 2}, CAP_EC_SUCCESS},
      {{1, kNone, 99, 99}, CAP_EC_SUCCESS},  {{2, 0, 0, 0}, CAP_EC_INVALID_PARAM},
      {{1, 1, 0, 0}, CAP_EC_INVALID_PARAM},  {{1, 0, 2, 0}, CAP_EC_INVALID_PARAM},
      {{1, 0, 0, 3}, CAP_EC_INVALID_PARAM},  {{1, kNone - 1, 0, 0}, CAP_EC_INVALID_PARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setting.dwCapSourceIndex << "/" << c.setting.dwInputTypeIndex << "/"
                                    << c.setting.dwFormatIndex << " v" << c.setting.dwVersion);
    AudioCapSourceSetting before = g->Stored();
    AudioCapSourceSetting s = c.setting;
    EXPECT_EQ(c.result, g->SetThirdPartyAudioCapSource(&s));
    AudioCapSourceSetting got = {1, 7, 7, 7};
    EXPECT_EQ(CAP_EC_SUCCESS, g->GetThirdPartyAudioCapSource(&got));
    const AudioCapSourceSetting& want = c.result == CAP_EC_SUCCESS ? c.setting : before;
    EXPECT_EQ(0, std::memcmp(&want, &got, sizeof got));
  }
  AudioCapSourceSetting got = {0, 0, 0, 0};
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->GetThirdPartyAudioCapSource(&got));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->GetThirdPartyAudioCapSource(nullptr));

  // A null record clears the choice.
  EXPECT_EQ(CAP_EC_SUCCESS, g->SetThirdPartyAudioCapSource(nullptr));
  got = {1, 7, 7, 7};
  EXPECT_EQ(CAP_EC_SUCCESS, g->GetThirdPartyAudioCapSource(&got));
  EXPECT_EQ(0u, got.dwVersion);
  EXPECT_EQ(kNone, got.dwCapSourceIndex);

  g->SetRunMode(RUNMODE_PREVIEW);
  AudioCapSourceSetting s = {1, 0, 0, 0};
  EXPECT_EQ(CAP_EC_ERROR_STATE, g->SetThirdPartyAudioCapSource(&s));
  EXPECT_EQ(CAP_EC_ERROR_STATE, g->SetThirdPartyAudioCapSource(nullptr));
  g->SetRunMode(RUNMODE_NULL);
}

// A source without audio of its own takes the first listed device (its
// enabled line, its current format) until a choice is made; without such a
// device it has no audio.
TEST_F(CapAudTest, SourceWithoutAudioFallsBackToTheFirstDevice) {
  NoCardAudio* g = OpenK07<NoCardAudio>();
  ASSERT_TRUE(g);
  EXPECT_EQ(2u, g->GetAudioCaptureMode());
  AudioCapSourceSetting got = {1, 7, 7, 7};
  EXPECT_EQ(CAP_EC_SUCCESS, g->GetThirdPartyAudioCapSource(&got));
  EXPECT_EQ(0u, got.dwCapSourceIndex);
  EXPECT_EQ(0u, got.dwInputTypeIndex);
  EXPECT_EQ(0u, got.dwFormatIndex);
  EXPECT_EQ(static_cast<DWORD>(-1), g->Stored().dwCapSourceIndex);

  // The preview loads it.
  ASSERT_EQ(CAP_EC_SUCCESS, g->StartStreaming());
  EXPECT_TRUE(g->AudioCapture());
  EXPECT_TRUE(g->Outside());
  EXPECT_EQ(48000u, g->OutsideRate());
  EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());

  // A cleared choice is not automatic again.
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetThirdPartyAudioCapSource(nullptr));
  EXPECT_EQ(0u, g->GetAudioCaptureMode());
  ASSERT_EQ(CAP_EC_SUCCESS, g->StartStreaming());
  EXPECT_FALSE(g->AudioCapture());
  EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
}

TEST_F(CapAudTest, WithoutSeparateDevicesTheListIsEmptyAndTheStoredChoiceHolds) {
  NoCardAudio* g = OpenK07<NoCardAudio>("[Card a]\nModel=K07\n[Sound k]\nName=Velkora K07 Audio\n");
  ASSERT_TRUE(g);
  DWORD n = 5;
  EXPECT_EQ(CAP_EC_SUCCESS, g->EnumThirdPartyAudioCapSource(nullptr, &n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(0u, g->GetAudioCaptureMode());
  AudioCapSourceSetting got = {1, 7, 7, 7};
  EXPECT_EQ(CAP_EC_SUCCESS, g->GetThirdPartyAudioCapSource(&got));
  EXPECT_EQ(static_cast<DWORD>(-1), got.dwCapSourceIndex);
  AudioCapSourceSetting s = {1, 0, 0, 0};
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->SetThirdPartyAudioCapSource(&s));
  // The preview runs without audio.
  ASSERT_EQ(CAP_EC_SUCCESS, g->StartStreaming());
  EXPECT_FALSE(g->AudioCapture());
  EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
}

// A listed device whose filter cannot be made: its lists fail, it cannot
// be chosen, and it is no default.
TEST_F(CapAudTest, DeviceThatCannotBeBound) {
  NoCardAudio* g = OpenK07<NoCardAudio>("[Card a]\nModel=K07\n[Sound f]\nName=Flaky\nFail=BindToObject\n");
  ASSERT_TRUE(g);
  DWORD n = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, g->EnumThirdPartyAudioCapSource(nullptr, &n));
  EXPECT_EQ(1u, n);
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, g->EnumThirdPartyAudioCapSourceInputType(0, nullptr, &n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(E_FAIL, g->EnumThirdPartyAudioCapSourceSampleFormat(0, nullptr, &n));
  AudioCapSourceSetting s = {1, 0, 0, 0};
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->SetThirdPartyAudioCapSource(&s));
  EXPECT_EQ(0u, g->GetAudioCaptureMode());
  ASSERT_EQ(CAP_EC_SUCCESS, g->StartStreaming());
  EXPECT_FALSE(g->AudioCapture());
  EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
}

// A chosen device that is gone when the preview starts: the start fails
// cleanly and works again once the device is back.
TEST_F(CapAudTest, ChosenDeviceThatIsGoneFailsTheStart) {
  CardAudio* g = OpenK07();
  ASSERT_TRUE(g);
  AudioCapSourceSetting line = {1, 0, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetThirdPartyAudioCapSource(&line));
  WriteCards("[Settings]\nUnpaced=1\n[Card a]\nModel=K07\nSerial=SN-A\nSignal=1920x1080@29.97p,48000\n");
  EXPECT_NE(CAP_EC_SUCCESS, g->StartStreaming());
  EXPECT_EQ(RUNMODE_NULL, g->GetRunMode());
  EXPECT_FALSE(g->AudioCapture());
  WriteCards(kMachine);
  ASSERT_EQ(CAP_EC_SUCCESS, g->StartStreaming());
  EXPECT_TRUE(g->AudioCapture());
  EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
}

// The current line and format of a device: the first enabled line, and
// the number of the counted format equal to the current one (the count of
// counted formats when none is).
TEST_F(CapAudTest, CurrentSettingOfADevice) {
  CardAudio* g = OpenK07(std::string(kMachine) + "[Sound u]\nName=USB Mic\nFormats=8000/1/8 32000/2/16 44100/2/16\n" +
                         "[Sound w]\nName=Wide\nFormats=32000/2/16 44100/2/16 48000/2/16\n");
  ASSERT_TRUE(g);
  struct Case {
    DWORD device;
    HRESULT hr;
    DWORD line, format;
  } cases[] = {{0, S_OK, 0, 0}, {1, S_OK, 0, 2}, {2, S_OK, 0, 2}, {3, CAP_EC_UNKNOWN_ERROR, 9, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    DWORD line = 9, format = 9;
    EXPECT_HR(c.hr, g->GetAudioCapSourceCurrentSetting(c.device, &line, &format));
    EXPECT_EQ(c.line, line);
    EXPECT_EQ(c.format, format);
  }
}

}  // namespace
}  // namespace capaud

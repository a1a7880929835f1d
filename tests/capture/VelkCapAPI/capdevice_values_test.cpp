// The capture object's device values on a simulated K07/K08: the input
// signal's information, the capture setting derived from it or from the
// stored values, the embedded audio rate from the channel status, VGA
// sampling through the device values, and the driver's data blocks.
#include <cstring>

#include "capdevice_support.h"

namespace capdevice {
namespace {

// Checks what an opened capture object reports and stores for its device, on cards described by
// short texts. A test installs the card text, which fills the shared device table, then opens an
// object by device number and capture type; the fixture owns that object and destroys it before
// the library is detached. Setters change state inside the object, and later getters derive their
// answers from it together with the simulated signal, so the order of calls within a test matters.
// Protected state is reached through the probe class, and kNone stands for "automatic" as a video
// format or resolution index.
constexpr DWORD kNone = static_cast<DWORD>(-1);

// The driver's running count of property requests, or -1 when the filter is null or has no driver
// interface. Tests read it before and after a call, and the difference tells whether the card was
// reached.
LONG PropertyCalls(IBaseFilter* filter) {
  CComPtr<IVelkCardDriver> driver = Driver(filter);
  return driver ? driver->GetPropertyCallCount() : -1;
}

TEST_F(CapDeviceTest, DigitalInputReportsItsSignalInBothRecordVersions) {
  Install(kK07);
  K07* k07 = Open<K07>(0, 2);
  ASSERT_NE(k07, nullptr);
  BOOL signal = FALSE;
  ASSERT_EQ(k07->GetSignalPresence(&signal), CAP_EC_SUCCESS);
  EXPECT_TRUE(signal);
  // The 9 matches none of the values expected below, so a member the call left untouched would
  // show.
  VideoInfo v2 = {2, 0, 0, 0, 9, 0};
  ASSERT_EQ(k07->GetVideoInfo(&v2), CAP_EC_SUCCESS);
  EXPECT_EQ(v2.dwWidth, 1920u);
  EXPECT_EQ(v2.dwHeight, 1080u);
  EXPECT_EQ(v2.bProgressive, 1);
  EXPECT_EQ(v2.dwFormat, 0u);
  // Version 2 counts in hundredths of a frame per second: 29.97 gives 2997 here, where the version
  // 1 call below gives 30.
  EXPECT_EQ(v2.dwFramerate, 2997u);
  // Version 1 gives whole frames per second, rounded up.
  VideoInfo v1 = {1, 0, 0, 0, 0, 0};
  ASSERT_EQ(k07->GetVideoInfo(&v1), CAP_EC_SUCCESS);
  EXPECT_EQ(v1.dwFramerate, 30u);
  DWORD w = 0, h = 0, format = 9;
  BOOL progressive = FALSE;
  ASSERT_EQ(k07->GetVideoInfoValues(&w, &h, &progressive, &format), CAP_EC_SUCCESS);
  EXPECT_EQ(w, 1920u);
  EXPECT_EQ(h, 1080u);
  // The caller picks the record layout by its first member, and a version other than 1 or 2, here
  // 3, is refused.
  VideoInfo bad = {3, 0, 0, 0, 0, 0};
  EXPECT_EQ(k07->GetVideoInfo(&bad), CAP_EC_INVALID_PARAM);
  // The record itself is valid, so these two refusals come from the first argument; the third call
  // has a good first argument and fails on the null record.
  EXPECT_EQ(k07->GetHDVideoInfoEx(6, &v2), CAP_EC_UNSUPPORTED);
  EXPECT_EQ(k07->GetHDVideoInfoEx(8, &v2), CAP_EC_UNSUPPORTED);
  EXPECT_EQ(k07->GetHDVideoInfoEx(3, nullptr), CAP_EC_INVALID_PARAM);
}

// The height stays 1080 and is not halved to a field's 540 lines. The rate is the one in the
// signal text, 59.94 giving 5994, not halved to whole frames.
TEST_F(CapDeviceTest, InterlacedSignalIsReportedWithItsFrameHeight) {
  Install("[Card a]\nModel=K07\nSignal=1920x1080@59.94i,48000\n");
  K07* k07 = Open<K07>(0, 2);
  ASSERT_NE(k07, nullptr);
  VideoInfo v2 = {2, 0, 0, 0, 0, 0};
  ASSERT_EQ(k07->GetVideoInfo(&v2), CAP_EC_SUCCESS);
  EXPECT_EQ(v2.dwHeight, 1080u);
  EXPECT_EQ(v2.bProgressive, 0);
  EXPECT_EQ(v2.dwFramerate, 5994u);
}

TEST_F(CapDeviceTest, AnalogInputAndMissingSignal) {
  Install("[Card a]\nModel=K07\nSignal=none\n");
  K07* k07 = Open<K07>(0, 3);
  ASSERT_NE(k07, nullptr);
  // Version 1 is for the digital inputs only.
  VideoInfo v1 = {1, 0, 0, 0, 0, 0};
  EXPECT_EQ(k07->GetVideoInfo(&v1), CAP_EC_UNSUPPORTED);
  // No signal: the record is cleared, its version kept.
  VideoInfo v2 = {2, 7, 7, 7, 7, 7};
  ASSERT_EQ(k07->GetVideoInfo(&v2), CAP_EC_SUCCESS);
  EXPECT_EQ(v2.dwVersion, 2u);
  EXPECT_EQ(v2.dwWidth + v2.dwHeight + v2.dwFormat + v2.dwFramerate, 0u);
  // The decoder's 525 lines: 720 x 480 NTSC.
  VideoInfo sd = {2, 0, 0, 0, 0, 0};
  ASSERT_TRUE(k07->GetSDVideoInfo(&sd));
  EXPECT_EQ(sd.dwWidth, 720u);
  EXPECT_EQ(sd.dwHeight, 480u);
  EXPECT_EQ(sd.dwFramerate, 2997u);
  EXPECT_FALSE(k07->GetSDVideoInfo(nullptr));
  // Automatic format and no resolution index, no signal: 640 x 480 NTSC
  // with the frame interval left alone.
  VideoResolutionInfo custom = {1, kNone, 1, 640, 480};
  ASSERT_EQ(k07->SetVideoFormat(kNone), CAP_EC_SUCCESS);
  ASSERT_EQ(k07->SetVideoResolutionEx(&custom), CAP_EC_SUCCESS);
  // None of the values expected below is 9, so the nines reveal a member that was not filled in.
  CaptureDeviceSetting setting = {9, 9, 0, 0, 9, 9};
  ASSERT_TRUE(k07->GetCaptureVideoInfo(&setting));
  EXPECT_EQ(setting.bSignalDetected, 0u);
  EXPECT_EQ(setting.bScaled, 0u);
  EXPECT_EQ(setting.dwWidth, 640u);
  EXPECT_EQ(setting.dwHeight, 480u);
  EXPECT_EQ(setting.dwVideoFormat, 0u);
  EXPECT_EQ(setting.dwFramerate, 0u);
}

// With both format and resolution index automatic, the setting is taken from the signal. Fixing
// the index alone then changes the size and raises the scaled flag, while the rate remains the
// signal's 2997.
TEST_F(CapDeviceTest, CaptureSettingFollowsTheSignalWhenNothingIsFixed) {
  Install(kK07);
  K07* k07 = Open<K07>(0, 2);
  ASSERT_NE(k07, nullptr);
  VideoResolutionInfo automatic = {1, kNone, 1, 1920, 1080};
  ASSERT_EQ(k07->SetVideoFormat(kNone), CAP_EC_SUCCESS);
  ASSERT_EQ(k07->SetVideoResolutionEx(&automatic), CAP_EC_SUCCESS);
  CaptureDeviceSetting setting = {};
  ASSERT_TRUE(k07->GetCaptureVideoInfo(&setting));
  EXPECT_EQ(setting.bSignalDetected, 1u);
  EXPECT_EQ(setting.bScaled, 0u);
  EXPECT_EQ(setting.dwWidth, 1920u);
  EXPECT_EQ(setting.dwHeight, 1080u);
  EXPECT_EQ(setting.dwFramerate, 2997u);
  // A resolution index with the signal: its size, scaled when it differs.
  ASSERT_EQ(k07->SetVideoResolution(44), CAP_EC_SUCCESS);
  setting = {};
  ASSERT_TRUE(k07->GetCaptureVideoInfo(&setting));
  EXPECT_EQ(setting.dwWidth, 1280u);
  EXPECT_EQ(setting.dwHeight, 720u);
  EXPECT_EQ(setting.bScaled, 1u);
  // The accessors read the same derivation.
  DWORD width = 0, height = 0, rate = 0, format = 9;
  ASSERT_HR(S_OK, k07->GetCaptureSettingSize(&width, &height));
  ASSERT_HR(S_OK, k07->GetCaptureSettingFrameRate(&rate));
  ASSERT_HR(S_OK, k07->GetCaptureSettingVideoFormat(&format));
  EXPECT_EQ(width, 1280u);
  EXPECT_EQ(rate, 2997u);
  EXPECT_EQ(format, 0u);
}

// Custom records can store any index; no index at or above the table's
// 56 entries is read.
TEST_F(CapDeviceTest, IndexesPastTheSizeTableAreNeverRead) {
  Install(kK07);
  K07* k07 = Open<K07>(0, 2);
  ASSERT_NE(k07, nullptr);
  // Valid entries run from 0 to 55, so 56 is the first index past the end. Storing each one
  // succeeds, which leaves the range check to the code that later looks the index up; both ways of
  // deriving the setting must refuse it.
  for (DWORD index : {56u, 60u, 79u, 1000u, 0x7FFFFFFFu}) {
    SCOPED_TRACE(index);
    EXPECT_FALSE(k07->IsVideoResolutionSupported(index));
    VideoResolutionInfo custom = {1, index, 1, 1920, 1080};
    ASSERT_EQ(k07->SetVideoResolutionEx(&custom), CAP_EC_SUCCESS);
    CaptureDeviceSetting setting = {};
    ASSERT_EQ(k07->SetVideoFormat(0), CAP_EC_SUCCESS);
    EXPECT_FALSE(k07->GetCaptureVideoInfo(&setting));  // stored format and index
    ASSERT_EQ(k07->SetVideoFormat(kNone), CAP_EC_SUCCESS);
    EXPECT_FALSE(k07->GetCaptureVideoInfo(&setting));  // through the signal
  }
}

TEST_F(CapDeviceTest, NtscOnAnAnalogSourceHolding576LinesMovesTo720x480) {
  Install(kK07);
  K07* k07 = Open<K07>(0, 1);
  ASSERT_NE(k07, nullptr);
  // Format 1 comes first because the 576-line size is selected under it. Returning to format 0
  // must then replace index 4 by index 2 and set the rate to 2997, or the object would hold a size
  // that does not go with its format.
  ASSERT_EQ(k07->SetVideoFormat(1), CAP_EC_SUCCESS);
  ASSERT_EQ(k07->SetVideoResolution(4), CAP_EC_SUCCESS);  // 720 x 576
  ASSERT_EQ(k07->SetVideoFormat(0), CAP_EC_SUCCESS);
  DWORD index = 0, rate = 0, format = 9;
  k07->GetVideoResolution(&index);
  k07->GetVideoInputFrameRate(&rate);
  k07->GetVideoFormat(&format);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(rate, 2997u);
  EXPECT_EQ(format, 0u);
  EXPECT_EQ(k07->SetVideoFormat(2), CAP_EC_INVALID_PARAM);
  EXPECT_EQ(k07->SetVideoFormat(kNone), CAP_EC_SUCCESS);
  k07->GetVideoFormat(&format);
  EXPECT_EQ(format, kNone);
  // Source 0 has no 704 x 576 with NTSC, and none of the HD sizes.
  ASSERT_EQ(k07->SetVideoFormat(0), CAP_EC_SUCCESS);
  EXPECT_FALSE(k07->IsVideoResolutionSupported(1));
  EXPECT_EQ(k07->SetVideoResolution(7), CAP_EC_INVALID_PARAM);
  // The same index 1 was refused under format 0 just above: support is judged against the format
  // stored at the time of the call.
  ASSERT_EQ(k07->SetVideoFormat(1), CAP_EC_SUCCESS);
  EXPECT_TRUE(k07->IsVideoResolutionSupported(1));
}

TEST_F(CapDeviceTest, EmbeddedRateFollowsTheChannelStatusCode) {
  // The low four bits choose the rate: 0x38 gives 88200 just as 8 does, its upper bits being
  // ignored. Code 15 gives 48000, the same as code 2.
  struct Case {
    int code;
    DWORD rate;
  } cases[] = {{0, 44100}, {3, 32000}, {8, 88200}, {10, 96000}, {12, 176400}, {14, 192000}, {2, 48000}, {15, 48000},
               {0x38, 88200}};
  Install(kK07);
  K07* k07 = Open<K07>(0, 2);
  ASSERT_NE(k07, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    BYTE b = static_cast<BYTE>(c.code);
    // Plants the code on the card through the object's own write call, so one installed card
    // serves all the cases.
    ASSERT_HR(S_OK, k07->WriteDeviceData(144, 132, 1, &b, 1));
    // Starts from 0 so that a rate left from the previous case cannot pass.
    DWORD rate = 0;
    ASSERT_EQ(k07->GetEmbeddedAudioSamplingRate(&rate), CAP_EC_SUCCESS);
    EXPECT_EQ(rate, c.rate);
    // The automatic rate of source 3 is the embedded one.
    rate = 0;
    ASSERT_EQ(k07->GetAudioSamplingRate(&rate), CAP_EC_SUCCESS);
    EXPECT_EQ(rate, c.rate);
  }
  ASSERT_EQ(k07->SetVideoSource(2), CAP_EC_SUCCESS);
  DWORD rate = 0;
  EXPECT_EQ(k07->GetEmbeddedAudioSamplingRate(&rate), CAP_EC_UNSUPPORTED);
}

// K07 reads the second receiver address when the first fails; K08 does not.
TEST_F(CapDeviceTest, SecondChannelStatusReadingIsTheK07s) {
  // Both cards carry the same code and the same failing read, so the different outcomes come from
  // the model. Code 0x0A is 10, which the K07 turns into 96000.
  Install(
      "[Card a]\nModel=K07\nChannelStatus=0x0A\nFail=Get.0.144\n"
      "[Card b]\nModel=K08\nChannelStatus=0x0A\nFail=Get.0.144\n");
  K07* k07 = Open<K07>(0, 2);
  K08* k08 = Open<K08>(1, 2);
  ASSERT_NE(k07, nullptr);
  ASSERT_NE(k08, nullptr);
  DWORD rate = 0;
  EXPECT_EQ(k07->GetEmbeddedAudioSamplingRate(&rate), CAP_EC_SUCCESS);
  EXPECT_EQ(rate, 96000u);
  EXPECT_EQ(k08->GetEmbeddedAudioSamplingRate(&rate), CAP_EC_UNKNOWN_ERROR);
  EXPECT_EQ(k08->ResolutionRow(), 1u);
}

TEST_F(CapDeviceTest, DeviceDataLongerThanItsBlockIsRefusedUnsent) {
  Install(kK07);
  K07* k07 = Open<K07>(0, 2);
  ASSERT_NE(k07, nullptr);
  // The buffers are larger than the 256-byte limit, so the lengths 257 and 300 tried below stay
  // inside them and are refused for their size alone.
  BYTE data[300] = {};
  for (int i = 0; i < 256; ++i) data[i] = static_cast<BYTE>(i);
  ASSERT_HR(S_OK, k07->WriteDeviceData(7, 0, 1, data, 256));
  BYTE back[300] = {};
  ASSERT_HR(S_OK, k07->ReadDeviceData(7, 0, 1, back, 256));
  EXPECT_EQ(std::memcmp(back, data, 256), 0);
  // Taken after the successful transfers; an equal count at the end shows that the refused calls
  // sent the driver nothing.
  LONG calls = PropertyCalls(k07->Capture());
  EXPECT_HR(E_INVALIDARG, k07->WriteDeviceData(7, 0, 1, data, 257));
  EXPECT_HR(E_INVALIDARG, k07->ReadDeviceData(7, 0, 1, back, 300));
  EXPECT_HR(E_INVALIDARG, k07->ReadDeviceData(7, 0, 1, nullptr, 4));
  EXPECT_EQ(PropertyCalls(k07->Capture()), calls);
}

TEST_F(CapDeviceTest, VgaSamplingWorksOnSourceTwoWhileRunningWithinTheDeviceRange) {
  Install(kK07);
  K07* k07 = Open<K07>(0, 2);
  ASSERT_NE(k07, nullptr);
  DWORD value = 0;
  EXPECT_EQ(k07->GetPhase(1, &value), CAP_EC_UNSUPPORTED);  // source 3
  ASSERT_EQ(k07->SetVideoSource(2), CAP_EC_SUCCESS);
  EXPECT_EQ(k07->SetPhase(3), CAP_EC_ERROR_STATE);  // not running
  // Sets the mode member directly without building or starting a graph, which is enough to pass
  // the running check that refused the set above.
  k07->SetRunMode(RUNMODE_PREVIEW);
  DWORD maximum = 0;
  ASSERT_EQ(k07->GetPhase(1, &maximum), CAP_EC_SUCCESS);
  // Makes sure 3 lies inside the device's range before it is used as the test value. The first
  // argument of GetPhase chooses the answer: 1 gives the maximum, 2 the current value.
  ASSERT_GT(maximum, 3u);
  ASSERT_EQ(k07->SetPhase(3), CAP_EC_SUCCESS);
  ASSERT_EQ(k07->GetPhase(2, &value), CAP_EC_SUCCESS);
  EXPECT_EQ(value, 3u);
  LONG calls = PropertyCalls(k07->Capture());
  EXPECT_EQ(k07->SetPhase(maximum + 1), CAP_EC_INVALID_PARAM);
  ASSERT_EQ(k07->GetPhase(2, &value), CAP_EC_SUCCESS);
  EXPECT_EQ(value, 3u);
  // Two range reads, then the read above; nothing set.
  EXPECT_EQ(PropertyCalls(k07->Capture()), calls + 3);
  // The two sampling positions are separate device values.
  DWORD top = 0;
  ASSERT_EQ(k07->GetSamplingPosition(1, 1, &top), CAP_EC_SUCCESS);
  ASSERT_EQ(k07->SetSamplingPosition(0, 10), CAP_EC_SUCCESS);
  ASSERT_EQ(k07->SetSamplingPosition(1, 20), CAP_EC_SUCCESS);
  ASSERT_EQ(k07->GetSamplingPosition(0, 2, &value), CAP_EC_SUCCESS);
  EXPECT_EQ(value, 10u);
  // Selector 5 reads back the 20 written through selector 1, while 0 keeps its own 10.
  ASSERT_EQ(k07->GetSamplingPosition(5, 2, &value), CAP_EC_SUCCESS);
  EXPECT_EQ(value, 20u);
  EXPECT_EQ(k07->GetSamplingPosition(0, 4, &value), CAP_EC_INVALID_PARAM);
  // Takes back the forced mode, so the fixture destroys the object as what it is, one that never
  // ran.
  k07->SetRunMode(RUNMODE_NULL);
}

// An object that was opened but never started must answer both calls with an error. The first
// reports an HRESULT and the second one of the library's own codes.
TEST_F(CapDeviceTest, CaptureAlgorithmNeedsTheProcessor) {
  Install(kK07);
  K07* k07 = Open<K07>(0, 2);
  ASSERT_NE(k07, nullptr);
  EXPECT_HR(E_FAIL, k07->SetCaptureAlgorithm());
  EXPECT_EQ(k07->ActualSetVideoClippingRect(), CAP_EC_UNKNOWN_ERROR);
}

}  // namespace
}  // namespace capdevice

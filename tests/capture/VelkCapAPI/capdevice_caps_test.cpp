// The capture object's source capability table, its checks, the list
// queries (two calls: the count, then an array of that room), the input
// frame rate, the resolution support rows and the start checks.
#include <algorithm>
#include <functional>
#include <vector>

#include "capdevice_support.h"

namespace capdevice {
namespace {

// Passed below both as a sampling rate code and as a video format, so it has to stay the value
// that GetVideoFormatClass gives for the automatic class.
constexpr DWORD kAuto = 0x10000000;

class CapDeviceCaps : public CapDeviceTest {
 protected:
  // The card text must be installed before Open, which looks for card 0 in it. A fatal failure
  // here keeps gtest from running the test body, so the tests use k07_ without a null check.
  void SetUp() override {
    CapDeviceTest::SetUp();
    Install(kK07);
    k07_ = Open<K07>(0, 3);
    ASSERT_NE(k07_, nullptr);
  }
  K07* k07_ = nullptr;
};

// The two error codes differ in meaning. CAP_EC_INVALID_PARAM answers a malformed argument, such
// as two bits where one is due; CAP_EC_UNSUPPORTED answers a well-formed one that the source does
// not offer.
TEST_F(CapDeviceCaps, ChecksFollowTheK07Table) {
  // Source 3 offers audio sources 0x4 and 0x8.
  struct SourceCase {
    // Audio is one bit of the source's mask, or -1, which source 3 takes too. 0xC is refused
    // although both its bits are offered, because it names two sources at once. Audio 0 fails for
    // source 3 but passes for source 5.
    DWORD video, audio;
    LONG result;
  } sources[] = {{3, static_cast<DWORD>(-1), CAP_EC_SUCCESS}, {3, 0, CAP_EC_UNSUPPORTED}, {3, 0x8, CAP_EC_SUCCESS},
                 {3, 0x4, CAP_EC_SUCCESS},  {3, 0x10, CAP_EC_UNSUPPORTED}, {3, 0xC, CAP_EC_INVALID_PARAM},
                 {0, 0x1, CAP_EC_SUCCESS},  {0, 0x2, CAP_EC_UNSUPPORTED},  {5, 0, CAP_EC_SUCCESS}};
  for (const SourceCase& c : sources)
    EXPECT_EQ(k07_->CheckSourceFormat(c.video, c.audio), c.result) << c.video << " " << c.audio;
  struct RateCase {
    // The code is a single bit as well: for audio 0x8, 1 and 4 pass, while 0 (no bit) and 3 (two
    // bits) are invalid. Audio 0x1 takes 4 but not 2, and 0x10 passes with code 0.
    DWORD audio, code;
    LONG result;
  } rates[] = {{0x8, 1, CAP_EC_SUCCESS},          {0x8, 4, CAP_EC_SUCCESS},          {0x8, kAuto, CAP_EC_SUCCESS},
               {0x8, 0, CAP_EC_INVALID_PARAM},    {0x8, 3, CAP_EC_INVALID_PARAM},    {0x1, 2, CAP_EC_UNSUPPORTED},
               {0x1, 4, CAP_EC_SUCCESS},          {0x10, 0, CAP_EC_SUCCESS},         {0, 4, CAP_EC_UNSUPPORTED},
               {static_cast<DWORD>(-1), 4, CAP_EC_UNSUPPORTED}, {0x3, 4, CAP_EC_INVALID_PARAM}};
  for (const RateCase& c : rates)
    EXPECT_EQ(k07_->CheckAudioSamplingRate(c.audio, c.code), c.result) << c.audio << " " << c.code;
  EXPECT_EQ(k07_->CheckVideoFormat(3, kAuto), CAP_EC_SUCCESS);
  EXPECT_EQ(k07_->CheckVideoFormat(7, kAuto), CAP_EC_SUCCESS);  // whatever the mask
  // 3 has two bits set, so it is malformed for a video format too; the single bit 1 on source 7 is
  // merely not offered.
  EXPECT_EQ(k07_->CheckVideoFormat(0, 3), CAP_EC_INVALID_PARAM);
  EXPECT_EQ(k07_->CheckVideoFormat(7, 1), CAP_EC_UNSUPPORTED);
  EXPECT_EQ(CCaptureDeviceGraph::GetVideoFormatClass(0x10), 4u);
  EXPECT_EQ(CCaptureDeviceGraph::GetVideoFormatClass(0x80), kAuto);
  EXPECT_EQ(CCaptureDeviceGraph::GetVideoFormatClass(0), static_cast<DWORD>(-1));
  // The line falls between sources 1 and 2, the same split that capture types 1 and 2 make in the
  // road test.
  EXPECT_TRUE(k07_->IsSameSourceType(2, 3));
  EXPECT_FALSE(k07_->IsSameSourceType(1, 2));
  // Rates by source: 48 kHz only on the analog inputs, all on the embedded.
  ASSERT_EQ(k07_->SetVideoSource(1), CAP_EC_SUCCESS);
  EXPECT_EQ(k07_->SetAudioSamplingRate(44100), CAP_EC_UNSUPPORTED);
  EXPECT_EQ(k07_->SetAudioSamplingRate(48000), CAP_EC_SUCCESS);
  EXPECT_EQ(k07_->SetAudioSamplingRate(22050), CAP_EC_UNSUPPORTED);
  ASSERT_EQ(k07_->SetVideoSource(3), CAP_EC_SUCCESS);
  // The same 44100 that source 1 refused passes now, since the setter checks against the current
  // source. Setter and getter deal in Hz, not in the bit codes of CheckAudioSamplingRate.
  EXPECT_EQ(k07_->SetAudioSamplingRate(44100), CAP_EC_SUCCESS);
  DWORD rate = 0;
  EXPECT_EQ(k07_->GetAudioSamplingRate(&rate), CAP_EC_SUCCESS);
  EXPECT_EQ(rate, 44100u);
}

TEST_F(CapDeviceCaps, AudioCaptureModeFollowsTheSourceAndTheChosenDevice) {
  EXPECT_EQ(k07_->GetAudioCaptureMode(), 1u);
  DWORD mask = 0;
  EXPECT_EQ(k07_->GetCurrentSourceFormatMask(&mask), CAP_EC_SUCCESS);
  EXPECT_EQ(mask, 0x1u);
  DWORD supported = 0;
  EXPECT_EQ(k07_->GetAudioSourceSupportedEx(3, &supported), CAP_EC_SUCCESS);
  // 0x4 | 0x8, the two bits that CheckSourceFormat accepts one at a time for source 3.
  EXPECT_EQ(supported, 0xCu);
  // Index 6 is in range but has no audio, so it succeeds with an empty mask; index 8 is out of
  // range and fails.
  EXPECT_EQ(k07_->GetAudioSourceSupportedEx(6, &supported), CAP_EC_SUCCESS);
  EXPECT_EQ(supported, 0u);
  EXPECT_EQ(k07_->GetAudioSourceSupportedEx(8, &supported), CAP_EC_INVALID_PARAM);
  // The mode goes from 1 to 2 with the video source unchanged, so the chosen device alone decides
  // here.
  k07_->ChooseSeparateAudio(0);
  EXPECT_EQ(k07_->GetAudioCaptureMode(), 2u);
}

// Each list query in its two calls, and with an array whose room (*pdwNum)
// is too small: CAP_EC_INVALID_PARAM with the count, nothing written.
TEST_F(CapDeviceCaps, ListQueriesTakeTheCountAsTheArraysRoom) {
  ASSERT_EQ(k07_->SetVideoSource(3), CAP_EC_SUCCESS);
  // The "current rates" query takes no source or size, so this state is what makes it give the
  // same list as "rates of 1080".
  ASSERT_EQ(k07_->SetVideoResolution(7), CAP_EC_SUCCESS);
  struct Query {
    const char* name;
    std::function<LONG(DWORD*, DWORD*)> call;
    // Compared element by element, so the order of the list is pinned as well as its content.
    std::vector<DWORD> expected;
  };
  const std::vector<Query> queries = {
      {"sources", [&](DWORD* a, DWORD* n) { return k07_->GetVideoSourceSupported(a, n); }, {0, 1, 2, 3}},
      {"resolutions",
       [&](DWORD* a, DWORD* n) { return k07_->GetVideoResolutionSupported(3, 0, a, n); },
       {0, 1, 2, 4, 51, 45, 44, 46, 47, 48, 49, 7}},
      {"rates of 1080",
       [&](DWORD* a, DWORD* n) { return k07_->GetVideoInputFrameRateSupportedEx(3, 0, 7, a, n); },
       {2500, 2997, 3000}},
      {"current rates", [&](DWORD* a, DWORD* n) { return k07_->GetVideoInputFrameRateSupported(a, n); },
       {2500, 2997, 3000}},
      {"embedded rates", [&](DWORD* a, DWORD* n) { return k07_->GetAudioSamplingRateSupported(0x8, a, n); },
       {0, 32000, 44100, 48000}},
      {"line rates", [&](DWORD* a, DWORD* n) { return k07_->GetAudioSamplingRateSupported(0x1, a, n); }, {48000}},
  };
  for (const Query& q : queries) {
    SCOPED_TRACE(q.name);
    const DWORD n = static_cast<DWORD>(q.expected.size());
    DWORD count = 0;
    ASSERT_EQ(q.call(nullptr, &count), CAP_EC_SUCCESS);
    ASSERT_EQ(count, n);
    // Two elements more than needed, filled with a marker: the one at index n shows a write past
    // the reported count. The count from the first call goes back in as the room.
    std::vector<DWORD> list(n + 2, 0xEEEEEEEE);
    ASSERT_EQ(q.call(list.data(), &count), CAP_EC_SUCCESS);
    EXPECT_EQ(std::vector<DWORD>(list.begin(), list.begin() + n), q.expected);
    EXPECT_EQ(list[n], 0xEEEEEEEEu);
    // Room for one fewer: refused, the count given, nothing written.
    std::fill(list.begin(), list.end(), 0xEEEEEEEE);
    // For "line rates" n is 1, so this also tries a room of 0 with a real array.
    count = n - 1;
    EXPECT_EQ(q.call(list.data(), &count), CAP_EC_INVALID_PARAM);
    EXPECT_EQ(count, n);
    EXPECT_TRUE(std::all_of(list.begin(), list.end(), [](DWORD v) { return v == 0xEEEEEEEE; }));
    EXPECT_EQ(q.call(list.data(), nullptr), CAP_EC_INVALID_PARAM);
    EXPECT_EQ(q.call(nullptr, nullptr), CAP_EC_INVALID_PARAM);
  }
  // No rates for audio source 0: a count of 0, and an array is refused.
  DWORD count = 5, list[4] = {};
  EXPECT_EQ(k07_->GetAudioSamplingRateSupported(0, nullptr, &count), CAP_EC_SUCCESS);
  EXPECT_EQ(count, 0u);
  // The count is 0 from the call before, so even an array that would receive nothing is refused.
  EXPECT_EQ(k07_->GetAudioSamplingRateSupported(0, list, &count), CAP_EC_INVALID_PARAM);
  // A size the source does not list.
  EXPECT_EQ(k07_->GetVideoInputFrameRateSupportedEx(3, 0, 3, nullptr, &count), CAP_EC_UNKNOWN_ERROR);
}

TEST_F(CapDeviceCaps, RangeQueriesAnswerNoRange) {
  // The fields start nonzero so that the zero sum below proves the call cleared them.
  ResolutionRangeInfo r = {1, 1, 5, 5, 5, 5};
  EXPECT_EQ(k07_->GetVideoResolutionRangeSupported(3, 0, &r), CAP_EC_SUCCESS);
  EXPECT_EQ(r.bRange + r.dwWidthMin + r.dwWidthMax + r.dwHeightMin + r.dwHeightMax, 0u);
  FrameRateRangeInfo f = {2, 0, 0, 0};
  EXPECT_EQ(k07_->GetVideoInputFrameRateRangeSupported(3, 0, 1920, 1080, &f), CAP_EC_INVALID_PARAM);
  EXPECT_EQ(k07_->GetVideoResolutionRangeSupported(3, 0, nullptr), CAP_EC_INVALID_PARAM);
}

TEST_F(CapDeviceCaps, InputFrameRateIsCheckedAgainstTheSize) {
  ASSERT_EQ(k07_->SetVideoSource(3), CAP_EC_SUCCESS);
  ASSERT_EQ(k07_->SetVideoResolution(44), CAP_EC_SUCCESS);  // 1280 x 720: 50, 59.94, 60
  DWORD rate = 0;
  ASSERT_EQ(k07_->GetVideoInputFrameRate(&rate), CAP_EC_SUCCESS);
  EXPECT_EQ(rate, 5000u);  // NTSC asked, no 29.97: the first listed
  // Rates are in hundredths of a frame per second; 2997 is not among the three listed for this
  // size.
  EXPECT_EQ(k07_->SetVideoInputFrameRate(2997), CAP_EC_INVALID_PARAM);
  ASSERT_EQ(k07_->SetVideoInputFrameRate(5994), CAP_EC_SUCCESS);
  ASSERT_EQ(k07_->GetVideoInputFrameRate(&rate), CAP_EC_SUCCESS);
  EXPECT_EQ(rate, 5994u);
  k07_->SetRunMode(RUNMODE_PREVIEW);
  // 6000 is listed for this size, so the refusal comes from the run mode alone, and the stored
  // 5994 must survive it.
  EXPECT_EQ(k07_->SetVideoInputFrameRate(6000), CAP_EC_ERROR_STATE);
  ASSERT_EQ(k07_->GetVideoInputFrameRate(&rate), CAP_EC_SUCCESS);
  EXPECT_EQ(rate, 5994u);
  k07_->SetRunMode(RUNMODE_NULL);
}

TEST_F(CapDeviceCaps, ResolutionRowsAdmitBySourceAndStandard) {
  // Row 0, source 3: 1600 x 1200 (49) yes, 1280 x 768 (52) no; source 2:
  // 1920 x 1080 (7) yes, 1600 x 1200 no.
  ASSERT_EQ(k07_->SetVideoSource(3), CAP_EC_SUCCESS);
  EXPECT_TRUE(k07_->IsVideoResolutionSupported(49));
  EXPECT_FALSE(k07_->IsVideoResolutionSupported(52));
  ASSERT_EQ(k07_->SetVideoSource(2), CAP_EC_SUCCESS);
  EXPECT_TRUE(k07_->IsVideoResolutionSupported(7));
  EXPECT_FALSE(k07_->IsVideoResolutionSupported(49));
  EXPECT_TRUE(k07_->IsVideoResolutionSupportedEx(static_cast<DWORD>(-1), VideoInfo{}));
  // Source 0 with an automatic standard takes the signal's, else NTSC.
  ASSERT_EQ(k07_->SetVideoSource(0), CAP_EC_SUCCESS);
  ASSERT_EQ(k07_->SetVideoFormat(static_cast<DWORD>(-1)), CAP_EC_SUCCESS);
  // Size 4 is admitted only when the standard resolves to the 576-line one. An empty signal falls
  // back to NTSC and refuses it, 720 x 576 at 25.00 admits it, and 720 x 480 at 29.97 refuses it.
  EXPECT_FALSE(k07_->IsVideoResolutionSupportedEx(4, VideoInfo{2, 0, 0, 0, 1, 0}));
  EXPECT_TRUE(k07_->IsVideoResolutionSupportedEx(4, VideoInfo{2, 720, 576, 0, 1, 2500}));
  EXPECT_FALSE(k07_->IsVideoResolutionSupportedEx(4, VideoInfo{2, 720, 480, 0, 0, 2997}));
}

TEST_F(CapDeviceCaps, StartChecksOfClippingAndDownscale) {
  ASSERT_EQ(k07_->SetVideoSource(0), CAP_EC_SUCCESS);
  ASSERT_EQ(k07_->SetVideoFormat(0), CAP_EC_SUCCESS);
  ASSERT_EQ(k07_->SetVideoResolution(2), CAP_EC_SUCCESS);  // 720 x 480
  // An all-zero rectangle is accepted as it stands. Otherwise right and bottom are inclusive, so
  // 0..639 by 0..479 is 640 x 480.
  EXPECT_TRUE(k07_->IsValidClippingRect(RECT{0, 0, 0, 0}));
  EXPECT_TRUE(k07_->IsValidClippingRect(RECT{0, 0, 639, 479}));
  // The refused ones in turn: 642 wide, which would still fit in 720; a right edge of 735, past
  // the last column 719; a negative left edge; and a right edge left of the left one.
  EXPECT_FALSE(k07_->IsValidClippingRect(RECT{0, 0, 641, 479}));
  EXPECT_FALSE(k07_->IsValidClippingRect(RECT{16, 0, 735, 479}));
  EXPECT_FALSE(k07_->IsValidClippingRect(RECT{-16, 0, 639, 479}));
  EXPECT_FALSE(k07_->IsValidClippingRect(RECT{32, 0, 15, 479}));
  EXPECT_TRUE(k07_->IsValidDownscaleMode(1, 0, 0));
  // Mode 5 is checked against the width and height passed with it: the full 720 x 480 passes, one
  // column more does not.
  EXPECT_TRUE(k07_->IsValidDownscaleMode(5, 720, 480));
  EXPECT_FALSE(k07_->IsValidDownscaleMode(5, 721, 480));
  k07_->SetClipping(RECT{0, 0, 719, 239});  // 720 x 240
  EXPECT_FALSE(k07_->IsValidDownscaleMode(1, 0, 0));
  EXPECT_TRUE(k07_->IsValidDownscaleMode(2, 0, 0));
  // The checks use the size after clipping and turning, so swapping 720 x 240 to 240 x 720 also
  // swaps which of modes 1 and 2 is valid.
  k07_->SetRotate(1);  // 240 x 720
  EXPECT_FALSE(k07_->IsValidDownscaleMode(2, 0, 0));
  EXPECT_TRUE(k07_->IsValidDownscaleMode(1, 0, 0));
  EXPECT_TRUE(k07_->IsValidDownscaleMode(9, 0, 0));
  // Turned, the new width is rounded up to 16: 248 high gives 256 wide.
  k07_->SetClipping(RECT{0, 0, 719, 247});
  // Mode 2 failed at a turned width of 240 but passes at 256. The rounded width is also the limit
  // for mode 5, so 256 passes and 257 does not.
  EXPECT_TRUE(k07_->IsValidDownscaleMode(2, 0, 0));
  EXPECT_TRUE(k07_->IsValidDownscaleMode(5, 256, 720));
  EXPECT_FALSE(k07_->IsValidDownscaleMode(5, 257, 720));
  k07_->SetRotate(0);
  // Without the turn the picture is 720 x 248 again, and a height of 720 no longer fits.
  EXPECT_FALSE(k07_->IsValidDownscaleMode(5, 256, 720));
  k07_->SetClipping(RECT{});
}

TEST(CapDeviceTable, TheCardInfoIsFreedWithTheObject) {
  // Deleting through the base pointer runs the model's and the base's
  // destructors (LeakSanitizer sees a second card information object).
  std::unique_ptr<CCaptureDeviceGraph> k07(CreateCaptureObject(1, nullptr, 0, 3));
  std::unique_ptr<CCaptureDeviceGraph> k08(CreateCaptureObject(2, nullptr, 0, 3));
  // These only show that both objects were made; the freeing happens when the two pointers leave
  // scope, and a leak shows only in a build with LeakSanitizer.
  ASSERT_NE(k07, nullptr);
  ASSERT_NE(k08, nullptr);
}

}  // namespace
}  // namespace capdevice

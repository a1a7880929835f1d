// K29B through the exports: its fixed crossbar pins and the composite audio
// with the digital inputs, list sizes only, the frame rate the card
// information accepts programmed through the timing set at the start, and
// the 0..255 colour controls on the driver's range.
#include <gtest/gtest.h>

#include "capmodel_enc_fixture.h"

namespace capmodelenc {
namespace {

// k29b crossbar: composite 0 (audio 5), S-Video 1 (6), SDI 1 at 2 (8),
// RGB 3 (9), SDI 2 at 4 (7).
constexpr LONG kCompositeAudio = 5;

// Mirrors the bytes of a frame rate write: two 32-bit fields and a double make 16 bytes without
// padding. FrameRateSets copies raw bytes into it, so neither the order nor the size of the fields
// may change.
struct TimingPayload {
  uint32_t mode;
  uint32_t reserved;
  double rate;
};

// Picks the frame rate writes out of the recorded property calls, in the order they were made. The
// payload travels in the instance data of the call, not in its data block.
std::vector<TimingPayload> FrameRateSets(const std::vector<VelkPropertyCall>& calls) {
  std::vector<TimingPayload> out;
  for (const VelkPropertyCall& c : calls) {
    // Reads are dropped, and so are writes with fewer than 16 instance bytes, so that the copy
    // below takes only bytes the call passed.
    if (!c.isSet || c.cbInstance < 16) continue;
    TimingPayload p;
    std::memcpy(&p, c.instance, sizeof p);
    out.push_back(p);
  }
  return out;
}

TEST_F(CapModelEnc, K29BRoutesItsInputsAndTheSecondDigitalInputAtFixedPins) {
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K29B")));
  DWORD source = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoSource(handle_, &source));
  // A new K29B object starts on source 7, unlike K14, which starts on 3.
  EXPECT_EQ(7u, source);
  const struct {
    DWORD source;
    // Sources 3 and 7 share the first digital input, pin 2 with audio 8. The second digital input
    // has the higher video pin, 4, but the lower audio pin, 7, so audio pins cannot be derived
    // from the video order.
    LONG video, audio;
  } routes[] = {{0, 0, 5}, {1, 1, 6}, {3, 2, 8}, {4, 3, 9}, {5, 4, 7}, {7, 2, 8}};
  for (const auto& r : routes) {
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, r.source)) << r.source;
    EXPECT_EQ(r.video, RoutedTo(kVideoOut)) << r.source;
    EXPECT_EQ(r.audio, RoutedTo(kAudioOut)) << r.source;
  }
  for (DWORD bad : {2u, 6u, 8u}) EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoSource(handle_, bad));
  // Source 5 with its own audio stays on pin 7; with 0x10 it takes the
  // composite input's audio.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, 5));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetAudioSource(handle_, 0x20));
  EXPECT_EQ(7, RoutedTo(kAudioOut));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetAudioSource(handle_, 0x10));
  EXPECT_EQ(4, RoutedTo(kVideoOut));
  EXPECT_EQ(kCompositeAudio, RoutedTo(kAudioOut));
  // The first digital input reaches the same composite audio through another code: 0x1 here, where
  // source 5 used 0x10.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, 3));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetAudioSource(handle_, 0x1));
  EXPECT_EQ(2, RoutedTo(kVideoOut));
  EXPECT_EQ(kCompositeAudio, RoutedTo(kAudioOut));
}

// 8500 at 1280 x 720 is accepted on source 3 (not on source 0) and reaches
// the driver as mode 0 with 85.0; the capture pin keeps the listed type's
// interval.
TEST_F(CapModelEnc, K29BProgramsTheAcceptedRateAtTheStart) {
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K29B")));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, 0));
  VideoResolutionInfo hd720 = {1, 44, FALSE, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(handle_, &hd720));
  // The accepted rates depend on the source as well as on the size. Rates are in hundredths of a
  // hertz, so 8500 is 85 Hz.
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoInputFrameRate(handle_, 8500));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoInputFrameRate(handle_, 6000));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, 3));
  // The size is chosen again on source 3, so that the rate checks below run against 1280 x 720
  // there.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(handle_, &hd720));
  for (DWORD bad : {0u, 450u, 2998u, 8600u}) EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoInputFrameRate(handle_, bad));
  DWORD rate = 0;
  // None of the refused rates was stored: 6000 is still read, although it was set while source 0
  // was selected.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoInputFrameRate(handle_, &rate));
  EXPECT_EQ(6000u, rate);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoInputFrameRate(handle_, 8500));
  // Taken before the start, to show later that programming 85 Hz leaves the interval on the
  // capture pin alone.
  const REFERENCE_TIME listed = CaptureFormat().AvgTimePerFrame;
  // Earlier calls are forgotten, so the count below covers the writes of this start only.
  ClearCalls();
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  const std::vector<TimingPayload> sets = FrameRateSets(Calls(KSPROPSETID_CaptureTiming, velk::cardprops::kTimingFrameRate));
  ASSERT_EQ(1u, sets.size());
  EXPECT_EQ(0u, sets[0].mode);
  EXPECT_EQ(85.0, sets[0].rate);
  const VIDEOINFOHEADER vih = CaptureFormat();
  EXPECT_EQ(1280, vih.bmiHeader.biWidth);
  EXPECT_EQ(720, vih.bmiHeader.biHeight);
  EXPECT_EQ(listed, vih.AvgTimePerFrame);
  ExpectFrames(1280, 720, listed);
  // The rate can be changed only while idle; the same call with 2997 passes after the stop.
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkSetVideoInputFrameRate(handle_, 6000));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  // 29.97 goes exactly.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoInputFrameRate(handle_, 2997));
  ClearCalls();
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  const std::vector<TimingPayload> again =
      FrameRateSets(Calls(KSPROPSETID_CaptureTiming, velk::cardprops::kTimingFrameRate));
  ASSERT_EQ(1u, again.size());
  EXPECT_EQ(0u, again[0].mode);
  // The comparison of doubles is exact: 2997 has to arrive as 29.97, and 30000/1001, about
  // 29.97003, would not match.
  EXPECT_EQ(29.97, again[0].rate);
}

TEST_F(CapModelEnc, K29BAFailingRateSetFailsTheStart) {
  // The rule fails writes of property 1. Creation still succeeds, so the error shows up at the
  // start, which must report it and fall back to RUNMODE_NULL. The exact error code is left open.
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K29B", "Fail=Set.1\n")));
  EXPECT_NE(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  EXPECT_EQ(RUNMODE_NULL, Object()->GetRunMode());
}

TEST_F(CapModelEnc, K29BTakesListedSizesOnly) {
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K29B")));
  VideoResolutionInfo custom = {1, 0, TRUE, 1366, 768};
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkSetVideoResolutionEx(handle_, &custom));
  // Index 7 is accepted further down, so the version 2 is the only thing wrong with this request.
  VideoResolutionInfo bad = {2, 7, FALSE, 0, 0};
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoResolutionEx(handle_, &bad));
  VideoResolutionInfo uhd = {1, 68, FALSE, 0, 0};  // 3840 x 2160 is not listed
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoResolutionEx(handle_, &uhd));
  ASSERT_EQ(CAP_EC_SUCCESS, Object()->SetVideoResolution(44));
  VideoResolutionInfo info = {1, 0, 0, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoResolutionEx(handle_, &info));
  EXPECT_EQ(44u, info.dwVideoResolution);
  EXPECT_FALSE(info.bCustom);
  VideoResolutionInfo hd1080 = {1, 7, FALSE, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoResolutionEx(handle_, &hd1080));
  // Nothing went to the timing set.
  EXPECT_TRUE(Calls(KSPROPSETID_CaptureTiming, velk::cardprops::kTimingCustomSize).empty());
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  // The size is fixed while streaming: the refused index 44 must not disturb the running 1920 wide
  // capture.
  EXPECT_EQ(CAP_EC_ERROR_STATE, Object()->SetVideoResolution(44));
  EXPECT_EQ(1920, CaptureFormat().bmiHeader.biWidth);
}

// The colour controls map 0..255 onto the driver's range, on every source.
TEST_F(CapModelEnc, K29BScalesTheColourControlsOntoTheDriversRange) {
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K29B", "ProcAmpBrightness=-100,100,0\n")));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, 3));
  DWORD value = 0;
  // The arguments are valid and the source is final, so only the missing preview explains this
  // refusal.
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkSetVideoProcAmp(handle_, 0, 128));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  const struct {
    // What is sent and what is read back are separate columns because the scaling loses precision.
    // On -100..100 the value 128 is sent as 0 and reads back as 127, and 255 is sent as 100 and
    // reads back as 254. Property 1 has no range set in this test, and its 200 passes through
    // unchanged.
    DWORD property, value;
    LONG sent;
    DWORD read;
  } cases[] = {{0, 128, 0, 127}, {0, 255, 100, 254}, {0, 0, -100, 0}, {1, 200, 200, 200}};
  for (const auto& c : cases) {
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoProcAmp(handle_, c.property, c.value)) << c.value;
    EXPECT_EQ(c.sent, ProcAmpCalls().back().value) << c.value;
    ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoProcAmp(handle_, c.property, &value));
    EXPECT_EQ(c.read, value) << c.value;
  }
  // The count proves that 256 is refused before the driver sees it. K14 differs: there an
  // excessive value fails with the unknown error of a driver refusal.
  const size_t before = ProcAmpCalls().size();
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoProcAmp(handle_, 0, 256));
  EXPECT_EQ(before, ProcAmpCalls().size());
}

// K14's signal answers: the record, the embedded rate on 3 and 7 (not on 5).
TEST_F(CapModelEnc, K29BKeepsTheK14SignalAnswers) {
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K29B", "SignalRecord=2,120,1920,540,0\nEncValues=11:44\n")));
  VideoInfo info = {1, 0, 0, 0, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoInfo(handle_, &info));
  EXPECT_EQ(60u, info.dwFramerate);
  AudioInfo audio = {1, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetAudioInfo(handle_, &audio));  // source 7, audio 0x80
  EXPECT_EQ(44100u, audio.dwSamplingRate);
  DWORD rate = 0;
  // Device value 11 still holds 44, so the unsupported answer depends on the selected source
  // alone.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, 5));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->GetEmbeddedAudioSamplingRate(&rate));
  DeviceTimerInfo timer{};
  EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->GetDeviceTimer(&timer));
}

}  // namespace
}  // namespace capmodelenc

namespace capmodelenc {
namespace {

// Missing answers and unknown versions or properties are refused on every
// model of the family, idle or running, with nothing written.
TEST_F(CapModelEnc, MissingAnswersAreRefused) {
  for (const char* model : {"K11", "K11B", "K14", "K29B"}) {
    SCOPED_TRACE(model);
    ASSERT_EQ(CAP_EC_SUCCESS, Create(Card(model)));
    // Source 3 is valid on each of these models. On K14 it is also the digital input, so the
    // embedded rate call below is refused for its null pointer and not for an unsuitable source.
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(handle_, 3));
    // Idle has to come first: the second pass starts the preview, and it is stopped only after
    // this loop.
    for (bool running : {false, true}) {
      SCOPED_TRACE(running ? "running" : "idle");
      if (running) {
        ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
      }
      CCaptureDeviceGraph* o = Object();
      ASSERT_TRUE(o);
      EXPECT_EQ(CAP_EC_INVALID_PARAM, o->GetVideoInfo(nullptr));
      for (DWORD version : {0u, 3u}) {
        // The sevens are markers; a width that is still 7 shows that the refused call wrote
        // nothing.
        VideoInfo info = {version, 7, 7, 7, 7, 7};
        EXPECT_EQ(CAP_EC_INVALID_PARAM, o->GetVideoInfo(&info));
        EXPECT_EQ(7u, info.dwWidth);
      }
      EXPECT_EQ(CAP_EC_INVALID_PARAM, o->GetSignalPresence(nullptr));
      EXPECT_EQ(CAP_EC_INVALID_PARAM, o->GetEmbeddedAudioSamplingRate(nullptr));
      if (std::string(model) == "K29B") {
        EXPECT_EQ(CAP_EC_INVALID_PARAM, o->GetVideoInputFrameRate(nullptr));
        // An idle K29B answers colour control calls with a state error, which would hide the
        // parameter check, so these calls are made only while running.
        if (running) {
          DWORD value = 9;
          EXPECT_EQ(CAP_EC_INVALID_PARAM, o->GetVideoProcAmp(99, &value));
          EXPECT_EQ(9u, value);
          EXPECT_EQ(CAP_EC_INVALID_PARAM, o->GetVideoProcAmp(VideoProcAmp_Brightness, nullptr));
          // 0 is a valid value for a known property, so the unknown property 99 is the reason for
          // the refusal.
          EXPECT_EQ(CAP_EC_INVALID_PARAM, o->SetVideoProcAmp(99, 0));
        }
      }
    }
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
    Close();
  }
}

}  // namespace
}  // namespace capmodelenc

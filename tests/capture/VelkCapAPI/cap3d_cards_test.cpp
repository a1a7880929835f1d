// The 3D preview exports on two unpaced simulated HD cards, with the tests'
// 3D library reading every frame as the 3D object does (by the settings
// file's size, under ASan): which card's frames go as which picture, where
// the audio comes from, one card, a refused input type, and a settings size
// unlike the card's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "VelkCapAPI.h"
#include "cap3d_support.h"
#include "capdevice_support.h"
#include "exports_bridge.h"
#include "library_start.h"
#include "sdk3d_bridge.h"
#include "testing.h"
#include "velk_cards.h"

namespace capexports {
namespace {

using namespace VelkCapAPI;
namespace fs = std::filesystem;

// Frames a capture object delivered to the receivers, counted by a receiver
// of the test's own.
struct FrameCount {
  std::atomic<int> frames{0};
  std::atomic<uint32_t> counter{0};
  static int32_t CALLBACK Receive(VLQ_CALLBACK_VIDEO_FORMAT f, BYTE* data, int32_t, int64_t, void* context) {
    auto* self = static_cast<FrameCount*>(context);
    self->counter = velk::cards::read_counter_yuy2(data, f.dwStride, f.dwWidth, f.dwHeight);
    self->frames++;
    return 1;
  }
};

class Cap3DCards : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_EQ("", capdevice::CopyBuildRegistry(root_.path()));
    velktest::write_file(velk::cards::card_file_path(),
                         "[Card 1]\nModel=K07\nChannels=1\nUnpaced=1\nSignal=1920x1080@29.97p,48000\n"
                         "[Card 2]\nModel=K07\nChannels=1\nUnpaced=1\nSignal=1920x1080@29.97p,48000\n");
    ASSERT_TRUE(ProcessAttach(nullptr));
    attached_ = true;
    fs::create_directories(root_.path() + "/c/3d");
    g_fake = &fake_;
    Replace3DFunctions(&kFake3D);
  }
  void TearDown() override {
    Replace3DFunctions(nullptr);
    for (DWORD i = 0; i < 2; ++i) {
      if (!cards_[i]) continue;
      VelkHelperDeleteReceive(cards_[i], &counts_[i]);
      VelkStopStreaming(cards_[i]);
      EXPECT_EQ(CAP_EC_SUCCESS, VelkDeleteCaptureObject(cards_[i]));
    }
    g_fake = nullptr;
    if (attached_) ProcessDetach();
  }
  // Card `i`'s preview at 1920x1080 from its HD input, counted.
  void Preview(DWORD i) {
    ASSERT_NO_FATAL_FAILURE(CreateHdCapture(i, &cards_[i]));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(cards_[i]));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkHelperPushbackReceive(cards_[i], &FrameCount::Receive, &counts_[i]));
  }
  void Settings(int inputType, int width, int height) {
    velktest::write_file(root_.path() + "/c/3d/3d.ini",
                         "[INPUT_TYPE]\r\ndwInputType=" + std::to_string(inputType) +
                             "\r\n[INPUT_VIDEO_LAYOUT]\r\ndwVideoLayout=0\r\n[OUTPUT_VIDEO_LAYOUT]\r\ndwVideoLayout=3\r\n"
                             "[DISPLAY_MODE]\r\ndwDisplayMode=0\r\n[VIDEO_PREVIEW]\r\nbEnabled=1\r\n"
                             "[3D_DATA_TYPE]\r\ndwWidth=" + std::to_string(width) +
                             "\r\ndwHeight=" + std::to_string(height) +
                             "\r\ndwFramerate=2997\r\ndwPixelFormat=0\r\ndwBitsPerSample=16\r\ndwChannels=2\r\n"
                             "dwSamplingRate=48000\r\n");
    // The 3D object reads frames by these.
    fake_.readWidth = width;
    fake_.readHeight = height;
  }
  LONG Start(CaptureHandle second, Capture3DHandle* h) {
    return VelkStart3DPreview(cards_[0], second, nullptr, h, u"C:\\3d\\3d.ini");
  }
  size_t Count(DWORD type) {
    size_t n = 0;
    for (const Op& op : fake_.Samples()) n += op.sample.dwDataType == type;
    return n;
  }
  std::vector<Op> Of(DWORD type) {
    std::vector<Op> out;
    for (const Op& op : fake_.Samples())
      if (op.sample.dwDataType == type) out.push_back(op);
    return out;
  }
  // Each picture stream is one card's frames in order, whole.
  void ExpectWholeStream(const std::vector<Op>& frames) {
    ASSERT_FALSE(frames.empty());
    for (size_t i = 1; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i - 1].counter + 1, frames[i].counter) << i;
      EXPECT_LT(frames[i - 1].sample.llTimeStamp, frames[i].sample.llTimeStamp) << i;
    }
    for (const Op& f : frames) {
      EXPECT_EQ(DWORD(1920 * 2 * 1080), f.sample.dwDataLength);
      EXPECT_EQ(DWORD(1920 * 2), f.sample.dwStride);
    }
  }
  // The audio is one stream: its times only grow.
  void ExpectOneAudioStream() {
    const std::vector<Op> audio = Of(VLQ_3D_INPUTTYPE_RAWAUDIO);
    ASSERT_FALSE(audio.empty());
    for (size_t i = 1; i < audio.size(); ++i) EXPECT_LT(audio[i - 1].sample.llTimeStamp, audio[i].sample.llTimeStamp);
    for (const Op& a : audio) EXPECT_EQ(0u, a.sample.dwStride);
  }

  Fake3D fake_;
  CaptureHandle cards_[2] = {};
  FrameCount counts_[2];
  bool attached_ = false;
};

// Card 1 runs ahead of card 2, so its counters are the higher ones.
TEST_F(Cap3DCards, TwoCardsGiveCardOneAsLeftCardTwoAsRightAndCardOnesAudio) {
  ASSERT_NO_FATAL_FAILURE(Preview(0));
  ASSERT_TRUE(WaitFor([&] { return counts_[0].counter >= 12; }));
  ASSERT_NO_FATAL_FAILURE(Preview(1));
  Settings(2, 1920, 1080);
  Capture3DHandle h = nullptr;
  ASSERT_EQ(CAP_EC_SUCCESS, Start(cards_[1], &h));
  EXPECT_EQ(kObject, H(h));
  ASSERT_TRUE(WaitFor([&] {
    return Count(VLQ_3D_INPUTTYPE_RAWVIDEO_3DLEFTMIAGE) >= 8 && Count(VLQ_3D_INPUTTYPE_RAWVIDEO_3RIGHTMIAGE) >= 8 &&
           Count(VLQ_3D_INPUTTYPE_RAWAUDIO) >= 8;
  }));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStop3DPreview(h));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkStop3DPreview(h));

  const std::vector<Op> left = Of(VLQ_3D_INPUTTYPE_RAWVIDEO_3DLEFTMIAGE);
  const std::vector<Op> right = Of(VLQ_3D_INPUTTYPE_RAWVIDEO_3RIGHTMIAGE);
  ExpectWholeStream(left);
  ExpectWholeStream(right);
  EXPECT_GT(left.front().counter, right.front().counter);
  EXPECT_EQ(0u, Count(VLQ_3D_INPUTTYPE_RAWVIDEO));
  ExpectOneAudioStream();
  // Nothing reaches the 3D object after the stop.
  const size_t after = fake_.Samples().size();
  const int seen = counts_[0].frames;
  ASSERT_TRUE(WaitFor([&] { return counts_[0].frames > seen + 3; }));
  EXPECT_EQ(after, fake_.Samples().size());
}

// One card: single-stream frames and its audio. The file's input type is
// refused by the 3D object, and the preview still starts.
TEST_F(Cap3DCards, OneCardGivesSingleStreamFramesEvenWithARefusedInputType) {
  ASSERT_NO_FATAL_FAILURE(Preview(0));
  Settings(9, 1920, 1080);
  fake_.inputTypeAnswer = -2;
  Capture3DHandle h = nullptr;
  ASSERT_EQ(CAP_EC_SUCCESS, Start(0, &h));
  ASSERT_TRUE(WaitFor([&] { return Count(VLQ_3D_INPUTTYPE_RAWVIDEO) >= 8 && Count(VLQ_3D_INPUTTYPE_RAWAUDIO) >= 8; }));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStop3DPreview(h));
  ExpectWholeStream(Of(VLQ_3D_INPUTTYPE_RAWVIDEO));
  EXPECT_EQ(0u, Count(VLQ_3D_INPUTTYPE_RAWVIDEO_3DLEFTMIAGE) + Count(VLQ_3D_INPUTTYPE_RAWVIDEO_3RIGHTMIAGE));
  ExpectOneAudioStream();
  const std::vector<std::string> names = fake_.Names();
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "StartStreaming"));
}

// Frames of another size than the settings file's are not passed on: the
// 3D object would read 1920x1200 frames past the card's 1920x1080 ones. The
// audio still flows.
TEST_F(Cap3DCards, ASettingsSizeUnlikeTheCardsPassesNoFrame) {
  ASSERT_NO_FATAL_FAILURE(Preview(0));
  for (const auto& [w, hgt] : {std::pair{1920, 1200}, std::pair{1280, 720}}) {
    Settings(1, w, hgt);
    fake_.Clear();
    Capture3DHandle h = nullptr;
    ASSERT_EQ(CAP_EC_SUCCESS, Start(0, &h));
    const int seen = counts_[0].frames;
    ASSERT_TRUE(WaitFor([&] { return counts_[0].frames > seen + 5 && Count(VLQ_3D_INPUTTYPE_RAWAUDIO) >= 4; }));
    EXPECT_EQ(CAP_EC_SUCCESS, VelkStop3DPreview(h));
    EXPECT_EQ(0u, Count(VLQ_3D_INPUTTYPE_RAWVIDEO)) << w << "x" << hgt;
  }
}

}  // namespace
}  // namespace capexports

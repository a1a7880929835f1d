// The 3D preview exports over capture objects placed in slots, whose frames
// and audio the test delivers itself, and a 3D library of the test's own:
// what the bridge hands the 3D object from the settings file and from each
// receiver, the start's and stop's answers, frames unlike the settings, and
// a stop while a receiver call is under way (run under ASan and TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VelkCapAPI.h"
#include "capexports_fake.h"
#include "device_table.h"
#include "library_start.h"
#include "cap3d_support.h"
#include "sdk3d_bridge.h"
#include "testing.h"

namespace capexports {
namespace {

using namespace VelkCapAPI;
namespace fs = std::filesystem;

constexpr uint32_t kYuy2 = 0x32595559;
constexpr int kWidth = 64;
constexpr int kHeight = 36;

// A capture object whose receivers the test feeds.
class FeedFake : public RecordingFake {
 public:
  void Frame(VLQ_CALLBACK_VIDEO_FORMAT format, BYTE* data, int32_t length, int64_t time) {
    CaptureVideoMutiCallback(format, data, length, time, this);
  }
  void Audio(BYTE* data, int32_t length, int64_t time) {
    CaptureAudioCallback({2, 16, 48000}, data, length, time, this);
  }
};

template <class T>
std::string Bytes(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

class Cap3DFake : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ProcessAttach(nullptr));
    SharedDeviceTable()->lDeviceNum = 2;
    for (DWORD i = 0; i < 2; ++i) {
      cards_[i] = new FeedFake;
      // Device i's primary object sits in slot 2i.
      CaptureObjectSlot(i * 2) = cards_[i];
      MakeCaptureHandle(i, CAPTURE_TYPE_PRIMARY, &handles_[i]);
    }
    g_fake = &fake_;
    Replace3DFunctions(&kFake3D);
    fs::create_directories(root_.path() + "/c/3d");
    Settings(kWidth, kHeight);
    frame_.assign(size_t(kWidth) * 2 * kHeight, 0x80);
  }
  void TearDown() override {
    Replace3DFunctions(nullptr);
    g_fake = nullptr;
    for (DWORD i = 0; i < 2; ++i) {
      CaptureObjectSlot(i * 2) = nullptr;
      delete cards_[i];
    }
    SharedDeviceTable()->lDeviceNum = -1;
    ProcessDetach();
  }
  void Settings(int width, int height, int inputType = 2) {
    velktest::write_file(root_.path() + "/c/3d/3d.ini",
                         "[INPUT_TYPE]\r\ndwInputType=" + std::to_string(inputType) +
                             "\r\n[INPUT_VIDEO_LAYOUT]\r\ndwVideoLayout=0\r\n"
                             "[OUTPUT_VIDEO_LAYOUT]\r\ndwVideoLayout=3\r\n[DISPLAY_MODE]\r\ndwDisplayMode=0\r\n"
                             "[VIDEO_PREVIEW]\r\nbEnabled=1\r\n[3D_DATA_TYPE]\r\ndwWidth=" +
                             std::to_string(width) + "\r\ndwHeight=" + std::to_string(height) +
                             "\r\ndwFramerate=2997\r\ndwPixelFormat=0\r\ndwBitsPerSample=16\r\ndwChannels=2\r\n"
                             "dwSamplingRate=48000\r\n");
  }
  LONG Start(bool two, Capture3DHandle* h) {
    return VelkStart3DPreview(handles_[0], two ? handles_[1] : 0, nullptr, h, u"C:\\3d\\3d.ini");
  }
  void Frame(int card, int64_t time) {
    cards_[card]->Frame({kWidth, kHeight, kWidth * 2, kYuy2}, frame_.data(), int32_t(frame_.size()), time);
  }

  FeedFake* cards_[2] = {};
  DWORD handles_[2] = {};
  Fake3D fake_;
  std::vector<BYTE> frame_;
};

TEST_F(Cap3DFake, OneSourceIsConfiguredFromTheFileAndFeedsVideoAndAudio) {
  Capture3DHandle h = nullptr;
  ASSERT_EQ(0, Start(false, &h));
  EXPECT_EQ(kObject, H(h));
  const std::vector<std::string> order = {"CreateObject",    "SetInputType",    "SetInputVideoLayout",
                                          "SetOutputVideoLayout", "SetDisplayMode", "SetDataProperty",
                                          "SetDataProperty", "StartStreaming"};
  EXPECT_EQ(order, fake_.Names());
  const std::vector<Op> ops = fake_.Ops();
  EXPECT_EQ(2u, ops[1].value);  // the file's input type
  EXPECT_EQ(0u, ops[2].value);
  EXPECT_EQ(3u, ops[3].value);
  EXPECT_EQ(0u, ops[4].value);
  EXPECT_EQ(DWORD(VLQ_3D_INPUTTYPE_RAWVIDEO), ops[5].value);
  EXPECT_EQ(Bytes(VLQ_VIDEO_SAMPLE_INFO{kWidth, kHeight, 0, 2997}), ops[5].record);
  EXPECT_EQ(DWORD(VLQ_3D_INPUTTYPE_RAWAUDIO), ops[6].value);
  EXPECT_EQ(Bytes(VLQ_AUDIO_SAMPLE_INFO{48000, 2, 16}), ops[6].record);
  for (const Op& op : ops) {
    if (op.name != "CreateObject") {
      EXPECT_EQ(kObject, op.handle) << op.name;
    }
  }

  Frame(0, 333667);
  BYTE pcm[64] = {};
  cards_[0]->Audio(pcm, sizeof pcm, 1234);
  cards_[1]->Audio(pcm, sizeof pcm, 99);  // not a source of this preview
  const std::vector<Op> samples = fake_.Samples();
  ASSERT_EQ(2u, samples.size());
  const VLQ_3D_INPUT_DATA& v = samples[0].sample;
  EXPECT_EQ(1u, v.dwVersion);
  EXPECT_EQ(DWORD(VLQ_3D_INPUTTYPE_RAWVIDEO), v.dwDataType);
  EXPECT_EQ(333667, v.llTimeStamp);
  EXPECT_EQ(frame_.size(), v.dwDataLength);
  EXPECT_EQ(DWORD(kWidth * 2), v.dwStride);
  EXPECT_EQ(frame_.data(), v.pbData);
  const VLQ_3D_INPUT_DATA& a = samples[1].sample;
  EXPECT_EQ(DWORD(VLQ_3D_INPUTTYPE_RAWAUDIO), a.dwDataType);
  EXPECT_EQ(1234, a.llTimeStamp);
  EXPECT_EQ(sizeof pcm, a.dwDataLength);
  EXPECT_EQ(0u, a.dwStride);
  EXPECT_EQ(pcm, a.pbData);

  EXPECT_EQ(0, VelkStop3DPreview(h));
  const std::vector<std::string> names = fake_.Names();
  EXPECT_EQ((std::vector<std::string>{"StopStreaming", "DeleteObject"}),
            std::vector<std::string>(names.end() - 2, names.end()));
  // Nothing reaches the deleted object, and a second stop finds no preview.
  Frame(0, 0);
  cards_[0]->Audio(pcm, sizeof pcm, 0);
  EXPECT_EQ(2u, fake_.Samples().size());
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkStop3DPreview(h));
  EXPECT_EQ(names.size(), fake_.Names().size());
}

TEST_F(Cap3DFake, TwoSourcesGiveLeftAndRightPicturesAndTheFirstOnesAudio) {
  Capture3DHandle h = nullptr;
  ASSERT_EQ(0, Start(true, &h));
  std::vector<DWORD> types;
  for (const Op& op : fake_.Ops())
    if (op.name == "SetDataProperty") types.push_back(op.value);
  EXPECT_EQ((std::vector<DWORD>{VLQ_3D_INPUTTYPE_RAWVIDEO_3DLEFTMIAGE, VLQ_3D_INPUTTYPE_RAWVIDEO_3RIGHTMIAGE,
                                VLQ_3D_INPUTTYPE_RAWAUDIO}),
            types);
  BYTE pcm[16] = {};
  Frame(0, 10);
  Frame(1, 20);
  cards_[0]->Audio(pcm, sizeof pcm, 30);
  cards_[1]->Audio(pcm, sizeof pcm, 40);
  std::vector<std::pair<DWORD, int64_t>> got;
  for (const Op& op : fake_.Samples()) got.emplace_back(op.sample.dwDataType, op.sample.llTimeStamp);
  EXPECT_EQ((std::vector<std::pair<DWORD, int64_t>>{{VLQ_3D_INPUTTYPE_RAWVIDEO_3DLEFTMIAGE, 10},
                                                    {VLQ_3D_INPUTTYPE_RAWVIDEO_3RIGHTMIAGE, 20},
                                                    {VLQ_3D_INPUTTYPE_RAWAUDIO, 30}}),
            got);
  EXPECT_EQ(0, VelkStop3DPreview(h));
  Frame(1, 50);
  EXPECT_EQ(3u, fake_.Samples().size());
}

TEST_F(Cap3DFake, AFailingSettingIsSkippedButAFailingStartLeavesNothing) {
  // A refused input type: the rest is still set and the preview starts.
  fake_.inputTypeAnswer = VLQ_3D_EC_INVALID_PARAM;
  Settings(kWidth, kHeight, 7);
  Capture3DHandle h = nullptr;
  ASSERT_EQ(0, Start(false, &h));
  const std::vector<std::string> names = fake_.Names();
  EXPECT_EQ(8u, names.size());
  EXPECT_EQ("StartStreaming", names.back());
  Frame(0, 1);
  EXPECT_EQ(1u, fake_.Samples().size());
  EXPECT_EQ(0, VelkStop3DPreview(h));

  // The 3D start's failure is the answer; no frame or audio reaches the 3D
  // object, which is deleted, and no preview is left to stop.
  fake_.Clear();
  fake_.startAnswer = VLQ_3D_EC_UNKNOWN_ERROR;
  ASSERT_EQ(VLQ_3D_EC_UNKNOWN_ERROR, Start(true, &h));
  EXPECT_EQ(nullptr, h);
  EXPECT_EQ("DeleteObject", fake_.Names().back());
  BYTE pcm[16] = {};
  Frame(0, 2);
  Frame(1, 2);
  cards_[0]->Audio(pcm, sizeof pcm, 2);
  EXPECT_TRUE(fake_.Samples().empty());
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkStop3DPreview(reinterpret_cast<Capture3DHandle>(kObject)));

  // A start whose capture object is gone: the registration's failure is
  // the answer, and nothing is left either.
  fake_.Clear();
  fake_.startAnswer = 0;
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkStart3DPreview(0x7FFF0001u, 0, nullptr, &h, u"C:\\3d\\3d.ini"));
  EXPECT_EQ(nullptr, h);
  EXPECT_EQ("DeleteObject", fake_.Names().back());
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkStop3DPreview(reinterpret_cast<Capture3DHandle>(kObject)));
}

TEST_F(Cap3DFake, WithoutA3DObjectNothingIsEntered) {
  Capture3DHandle h = reinterpret_cast<Capture3DHandle>(1);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkStart3DPreview(handles_[0], 0, nullptr, nullptr, u"C:\\3d\\3d.ini"));
  // The 3D library's table is full: its answer, a zero handle, no preview.
  fake_.createAnswer = VLQ_3D_EC_OUT_OF_RESOURCE;
  fake_.createHandle = 0;
  EXPECT_EQ(VLQ_3D_EC_OUT_OF_RESOURCE, Start(false, &h));
  EXPECT_EQ(nullptr, h);
  EXPECT_EQ(std::vector<std::string>{"CreateObject"}, fake_.Names());
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkStop3DPreview(nullptr));
  Frame(0, 1);
  EXPECT_TRUE(fake_.Samples().empty());
  // No 3D library at all.
  const Sdk3dFunctions none;
  Replace3DFunctions(&none);
  h = reinterpret_cast<Capture3DHandle>(1);
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, Start(false, &h));
  EXPECT_EQ(nullptr, h);
}

// Frames whose size differs from the settings file's, or whose buffer is
// shorter than that size needs, are not passed on: the 3D object reads a
// frame by the settings.
TEST_F(Cap3DFake, OnlyFramesOfTheSettingsSizeWithinTheirDataArePassedOn) {
  Capture3DHandle h = nullptr;
  ASSERT_EQ(0, Start(false, &h));
  struct Case {
    const char* what;
    VLQ_CALLBACK_VIDEO_FORMAT format;
    int32_t length;
    bool passed;
  };
  const int32_t whole = kWidth * 2 * kHeight;
  const Case cases[] = {
      {"the settings size", {kWidth, kHeight, kWidth * 2, kYuy2}, whole, true},
      {"bottom-up rows", {kWidth, -kHeight, kWidth * 2, kYuy2}, whole, true},
      {"padded rows, the last one unpadded",
       {kWidth, kHeight, kWidth * 4, kYuy2},
       kWidth * 4 * (kHeight - 1) + kWidth * 2,
       true},
      {"wider", {kWidth + 16, kHeight, (kWidth + 16) * 2, kYuy2}, whole, false},
      {"narrower", {kWidth - 16, kHeight, (kWidth - 16) * 2, kYuy2}, whole, false},
      {"taller", {kWidth, kHeight + 2, kWidth * 2, kYuy2}, whole, false},
      {"shorter", {kWidth, kHeight - 2, kWidth * 2, kYuy2}, whole, false},
      {"one byte short", {kWidth, kHeight, kWidth * 2, kYuy2}, whole - 1, false},
      {"rows narrower than a line", {kWidth, kHeight, kWidth, kYuy2}, whole, false},
      {"no stride", {kWidth, kHeight, 0, kYuy2}, whole, false},
      {"negative length", {kWidth, kHeight, kWidth * 2, kYuy2}, -1, false},
  };
  std::vector<BYTE> data(size_t(kWidth) * 4 * kHeight, 0x10);
  for (const Case& c : cases) {
    const size_t before = fake_.Samples().size();
    cards_[0]->Frame(c.format, data.data(), c.length, 5);
    EXPECT_EQ(c.passed, fake_.Samples().size() == before + 1) << c.what;
  }
  cards_[0]->Frame({kWidth, kHeight, kWidth * 2, kYuy2}, nullptr, whole, 5);
  EXPECT_EQ(3u, fake_.Samples().size());
  EXPECT_EQ(0, VelkStop3DPreview(h));
}

// A stop while a frame is inside the 3D object returns only after that call
// has ended, and only then stops and deletes the 3D object.
TEST_F(Cap3DFake, StopWaitsForAReceiverCallUnderWay) {
  Capture3DHandle h = nullptr;
  ASSERT_EQ(0, Start(true, &h));
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, stopping = false;
  std::atomic<bool> stopSeenInside{false};
  fake_.onSample = [&] {
    {
      std::unique_lock<std::mutex> g(m);
      inside = true;
      cv.notify_all();
      cv.wait_for(g, std::chrono::seconds(10), [&] { return stopping; });
    }
    // Give a stop that does not wait every chance to run past this call.
    for (int i = 0; i < 50 && !stopSeenInside; ++i) {
      for (const std::string& n : fake_.Names())
        if (n == "StopStreaming" || n == "DeleteObject") stopSeenInside = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  std::thread streaming([&] { Frame(1, 7); });
  {
    std::unique_lock<std::mutex> g(m);
    EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return inside; }));
  }
  std::thread stopper([&] {
    {
      std::lock_guard<std::mutex> g(m);
      stopping = true;
    }
    cv.notify_all();
    EXPECT_EQ(0, VelkStop3DPreview(h));
  });
  streaming.join();
  stopper.join();
  EXPECT_FALSE(stopSeenInside);
  std::vector<std::string> order;
  for (const Op& op : fake_.Ops())
    if (op.name == "ProcessInputData" || op.name == "StopStreaming" || op.name == "DeleteObject")
      order.push_back(op.name);
  EXPECT_EQ((std::vector<std::string>{"ProcessInputData", "StopStreaming", "DeleteObject"}), order);
}

}  // namespace
}  // namespace capexports

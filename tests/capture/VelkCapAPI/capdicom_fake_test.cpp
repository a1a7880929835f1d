// The DICOM still export over a capture object placed in a slot, whose
// frames the test delivers itself: the answers when no preview runs, when
// no frame or only refused frames come, and frames arriving at any moment
// of the wait, including as it ends (run under ASan).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "VelkCapAPI.h"
#include "capexports_fake.h"
#include "device_table.h"
#include "exports_records.h"
#include "library_start.h"
#include "testing.h"

namespace capexports {
namespace {

using namespace VelkCapAPI;
namespace fs = std::filesystem;

constexpr uint32_t kYuy2 = 0x32595559;
constexpr int kWidth = 64;
constexpr int kHeight = 48;

class StillFake : public RecordingFake {
 public:
  void SetPreviewing(bool on) { m_dwRunMode = on ? RUNMODE_PREVIEW : RUNMODE_NULL; }
  // Delivers one frame to the receivers, as the preview's callback branch does.
  void Deliver(uint32_t fourcc) {
    std::vector<BYTE> frame(size_t(kWidth) * 2 * kHeight, 0x80);
    CaptureVideoMutiCallback({kWidth, kHeight, kWidth * 2, fourcc}, frame.data(), int32_t(frame.size()), 0, this);
  }
};

class CapDicomFake : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ProcessAttach(nullptr));
    SharedDeviceTable()->lDeviceNum = 1;
    fake_ = new StillFake;
    CaptureObjectSlot(0) = fake_;
    MakeCaptureHandle(0, CAPTURE_TYPE_PRIMARY, &handle_);
    dir_ = root_.path() + "/c/still";
    fs::create_directories(dir_);
    velktest::write_file(dir_ + "/still.ini",
                         "[DICOM_INFO]\r\nWidth=32\r\nHeight=24\r\nFileFormat=2\r\nwszFilePath=C:\\still\\out.png\r\n");
  }
  void TearDown() override {
    CaptureObjectSlot(0) = nullptr;
    delete fake_;
    SharedDeviceTable()->lDeviceNum = -1;
    ProcessDetach();
  }
  LONG Still() { return VelkCaptureSingleImageToDICOM(handle_, u"C:\\still\\still.ini"); }
  std::string Out() const { return dir_ + "/out.png"; }

  StillFake* fake_ = nullptr;
  CaptureHandle handle_ = 0;
  std::string dir_;
};

TEST_F(CapDicomFake, WithoutAPreviewTheStillIsRefusedAndNothingIsWritten) {
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkCaptureSingleImageToDICOM(handle_, nullptr));
  EXPECT_EQ(CAP_EC_ERROR_STATE, Still());
  EXPECT_FALSE(fs::exists(Out()));
}

TEST_F(CapDicomFake, NoFrameOrOnlyFramesOfAnotherFormatGiveAnError) {
  fake_->SetPreviewing(true);
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, Still());
  EXPECT_FALSE(fs::exists(Out()));

  // RGB24 and UYVY frames are not read as YUY2.
  for (uint32_t fourcc : {0x33424752u, 0x59565955u}) {
    std::atomic<bool> done{false};
    std::thread feeder([&] {
      while (!done) fake_->Deliver(fourcc);
    });
    EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, Still()) << std::hex << fourcc;
    done = true;
    feeder.join();
    EXPECT_FALSE(fs::exists(Out()));
  }
}

TEST_F(CapDicomFake, AFrameDuringTheWaitIsWrittenOnceAtTheConfiguredSize) {
  fake_->SetPreviewing(true);
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    while (!done) fake_->Deliver(kYuy2);
  });
  const LONG r = Still();
  const bool written = fs::exists(Out());
  const auto when = written ? fs::last_write_time(Out()) : fs::file_time_type{};
  // Later frames find no receiver.
  for (int i = 0; i < 20; ++i) fake_->Deliver(kYuy2);
  done = true;
  feeder.join();
  EXPECT_EQ(CAP_EC_SUCCESS, r);
  ASSERT_TRUE(written);
  EXPECT_EQ(when, fs::last_write_time(Out()));
  EXPECT_EQ("32x24", velktest::run_capture("identify -format %wx%h '" + Out() + "'"));
}

// Frames at every moment of the wait, the last ones as it ends: each call
// answers success (a file) or the error (none), and no call runs on a
// bridge that is gone.
TEST_F(CapDicomFake, FramesAsTheWaitEndsNeverOutliveTheBridge) {
  fake_->SetPreviewing(true);
  for (int i = 0; i < 100; ++i) {
    fs::remove(Out());
    std::atomic<bool> done{false};
    // Frames start late in the wait, at a different moment each call.
    std::thread feeder([&, i] {
      const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(150 + (i % 10) * 7);
      while (!done) {
        if (std::chrono::steady_clock::now() >= start) fake_->Deliver(kYuy2);
        std::this_thread::yield();
      }
    });
    const LONG r = Still();
    done = true;
    feeder.join();
    ASSERT_TRUE(r == CAP_EC_SUCCESS || r == CAP_EC_UNKNOWN_ERROR) << r;
    EXPECT_EQ(r == CAP_EC_SUCCESS, fs::exists(Out())) << i;
  }
}

}  // namespace
}  // namespace capexports

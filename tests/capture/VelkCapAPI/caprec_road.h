// Shared fixture of the recording side's road tests on a simulated K07
// (source 3): a root with the build's registrations, the card previewing,
// the application's audio callback counting the card's stream time, files
// under C:\rec and the checks that read them back with ffprobe and ffmpeg.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>

#include "capdevice_support.h"
#include "probe.h"

namespace caprec_road {

namespace fs = std::filesystem;
using namespace capdevice;

inline const char kUnpacedK07[] =
    "[Settings]\nUnpaced=1\n\n[Card a]\nModel=K07\nSerial=SN-A\nSignal=1920x1080@29.97p,48000\n";

class Recorder : public K07 {
 public:
  using K07::K07;
  DWORD RecordMode() const { return Recording().RecordMode(); }
  BOOL HasRecorder() const { return Recording().Recorder() != nullptr; }
  // H.265 for the next MP4 and TS recordings.
  void ChooseH265() {
    Recording().Records().Mpeg4Video.dwVideoEncoderType = 4;
    Recording().Records().EncoderType.dwVideoEncoderType = 4;
  }
};

// Counts what the application's audio callback gets.
struct AudioCount {
  std::mutex m;
  std::condition_variable cv;
  uint64_t bytes = 0;
  uint64_t calls = 0;
  bool WaitForBytes(uint64_t n) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(60), [&] { return bytes >= n; });
  }
  uint64_t Bytes() {
    std::lock_guard<std::mutex> l(m);
    return bytes;
  }
};

inline void CALLBACK CountAudio(CapAudioSampleData data, void* user) {
  auto* c = static_cast<AudioCount*>(user);
  {
    std::lock_guard<std::mutex> l(c->m);
    c->bytes += data.dwDataSize;
    c->calls++;
  }
  c->cv.notify_all();
}

class CapRecRoad : public CapDeviceTest {
 protected:
  void SetUp() override {
    ASSERT_EQ("", CopyBuildRegistry(root_.path()));
    ASSERT_TRUE(velktest::have_tool("ffprobe"));
    fs::create_directories(root_.path() + "/c/rec");
  }
  // The K07 on source 3; paced where the test times the streams or reads
  // a whole TS or MP4 file back (an unpaced card outruns the recording,
  // which drops what its queue cannot hold).
  Recorder* Preview(bool paced = false, DWORD resolution = 0) {
    return PreviewCard(paced ? kK07 : kUnpacedK07, resolution);
  }
  // The cards given, the first one's source 3 at the capture library's size
  // `resolution` and input rate `rate` (0 leaves either).
  Recorder* PreviewCard(const std::string& cards, DWORD resolution = 0, DWORD rate = 0) {
    Install(cards);
    Recorder* g = Open<Recorder>(0, 3);
    if (!g) return nullptr;
    EXPECT_EQ(CAP_EC_SUCCESS, g->SetVideoSource(3));
    if (resolution) {
      EXPECT_EQ(CAP_EC_SUCCESS, g->SetVideoResolution(resolution));
    }
    if (rate) {
      EXPECT_EQ(CAP_EC_SUCCESS, g->SetVideoInputFrameRate(rate));
    }
    EXPECT_EQ(CAP_EC_SUCCESS, g->StartStreaming());
    return g;
  }
  // Outlives the objects, whose callbacks count into it.
  AudioCount count;
  std::string Host(const std::string& name) const { return root_.path() + "/c/rec/" + name; }
  static std::u16string Win(const std::string& name) {
    std::u16string w = u"C:\\rec\\";
    for (char ch : name) w += static_cast<char16_t>(ch);
    return w;
  }
  // One second of the card's audio reached `count`.
  static bool RunFor(AudioCount& count, double seconds) {
    return count.WaitForBytes(count.Bytes() + static_cast<uint64_t>(seconds * 192000));
  }
  // `lateTimes`: pictures of an encoder that fell behind real time may carry
  // presentation times the transport stream's time line collapses; ffmpeg's
  // complaints about those are left out, every decoding error still counts.
  void ExpectComplete(const std::string& path, bool audio = true, bool lateTimes = false) {
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_GT(velktest::CountFrames(path, "v:0"), 10) << path;
    EXPECT_GT(velktest::FormatDuration(path), 0.3) << path;
    if (audio) {
      EXPECT_FALSE(velktest::ProbeStream(path, "a:0").empty()) << path;
    }
    int status = -1;
    std::string errors = velktest::DecodeErrors(path, "", &status);
    if (lateTimes) errors = WithoutTimeComplaints(errors);
    EXPECT_EQ("", errors) << path;
    EXPECT_EQ(0, status) << path;
  }
  static std::string WithoutTimeComplaints(const std::string& errors) {
    std::istringstream in(errors);
    std::string line, kept;
    while (std::getline(in, line)) {
      if (line.find("non monotonically increasing dts") == std::string::npos) kept += line + "\n";
    }
    return kept;
  }
  // A rate as ffprobe writes it ("30000/1001") in frames a second.
  static double Ratio(const std::string& rate) {
    const size_t slash = rate.find('/');
    const double den = slash == std::string::npos ? 1.0 : std::atof(rate.c_str() + slash + 1);
    return den != 0.0 ? std::atof(rate.c_str()) / den : 0.0;
  }
  // The video of an MP4 runs at `rate` ("30000/1001") by its time stamps and
  // on average. The average is the count over a duration in the file's
  // 90 kHz clock, where an odd count of 59.94 pictures ends half a tick
  // short: it is compared as a number.
  static void ExpectVideoRate(const std::string& path, const std::string& rate) {
    velktest::ProbeFields v = velktest::ProbeStream(path, "v:0");
    ASSERT_FALSE(v.empty()) << path;
    EXPECT_EQ(rate, v["r_frame_rate"]) << path;
    EXPECT_NEAR(Ratio(rate), Ratio(v["avg_frame_rate"]), Ratio(rate) * 1e-5) << path << ": " << v["avg_frame_rate"];
  }
};

inline VideoCaptureInfo Recording(DWORD saveType, const std::u16string& file) {
  return VideoCaptureInfo{1, saveType, TRUE, 0, 0, file.c_str(), nullptr, nullptr};
}

}  // namespace caprec_road

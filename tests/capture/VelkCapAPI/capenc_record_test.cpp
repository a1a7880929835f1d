// Encoder settings reaching recordings on a simulated K07 (source 3):
// H.264 bit rate and GOP in a TS, split TS files, a paused recording, and
// H.265 MP4 chosen through the MPEG-4 video record. ffprobe and ffmpeg
// read the files; the cards' frame counter tells frames apart.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "capdevice_support.h"
#include "probe.h"
#include "velk_cards.h"

namespace {

// libx265 3.5 keeps a small block from every encoder open (and SAO buffers
// when SAO is off) past its close; the recording tests ignore it the same way.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace fs = std::filesystem;
using namespace capdevice;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A card the recordings are made from, the capture library's number of the
// size it records at, and that size.
struct Source {
  std::string card;
  DWORD resolution;
  int width, height;
};
// Unpaced at 1920 x 1080: its video comes as fast as the graph takes it,
// ahead of its audio, which the preview plays in real time. With grain the
// pictures are hard enough for any bit rate.
const Source kUnpacedGrain = {"[Settings]\nUnpaced=1\n\n" + std::string(kK07) + "Grain=1\n", 7, kWidth, kHeight};
// Paced at 720 x 480, whose encoding keeps up with real time on a loaded
// machine.
const Source kPacedSD = {"[Card a]\nModel=K07\nSerial=SN-A\nSignal=720x480@29.97p,48000\n", 2, 720, 480};
const Source kPacedGrainSD = {kPacedSD.card + "Grain=1\n", kPacedSD.resolution, kPacedSD.width, kPacedSD.height};

class Recorder : public K07 {
 public:
  using K07::K07;
  DWORD RecordMode() const { return Recording().RecordMode(); }
};

// The application's audio callback measures stream time (48 kHz stereo
// 16-bit: 192000 bytes a second); the event callback collects file names.
struct Observer {
  std::mutex m;
  std::condition_variable cv;
  uint64_t audioBytes = 0;
  std::vector<std::u16string> files;

  uint64_t Bytes() {
    std::lock_guard<std::mutex> l(m);
    return audioBytes;
  }
  // Waits until `seconds` more of the card's audio arrived.
  bool RunFor(double seconds) {
    std::unique_lock<std::mutex> l(m);
    const uint64_t until = audioBytes + static_cast<uint64_t>(seconds * 192000);
    return cv.wait_for(l, std::chrono::seconds(120), [&] { return audioBytes >= until; });
  }
  std::vector<std::u16string> Files() {
    std::lock_guard<std::mutex> l(m);
    return files;
  }
};

void CALLBACK OnAudio(CapAudioSampleData data, void* user) {
  auto* o = static_cast<Observer*>(user);
  {
    std::lock_guard<std::mutex> l(o->m);
    o->audioBytes += data.dwDataSize;
  }
  o->cv.notify_all();
}

LONG CALLBACK OnEvent(DWORD id, void* data, void* user) {
  auto* o = static_cast<Observer*>(user);
  if (id == 0 && data) {
    std::lock_guard<std::mutex> l(o->m);
    o->files.emplace_back(static_cast<const char16_t*>(data));
  }
  return 0;
}

VideoCaptureInfo Recording(DWORD saveType, const std::u16string& file) {
  return VideoCaptureInfo{1, saveType, TRUE, 0, 0, file.c_str(), nullptr, nullptr};
}

class CapEncRecord : public CapDeviceTest {
 protected:
  void SetUp() override {
    CapDeviceTest::SetUp();
    ASSERT_EQ("", CopyBuildRegistry(root_.path()));
    ASSERT_TRUE(velktest::have_tool("ffprobe"));
    ASSERT_TRUE(velktest::have_tool("ffmpeg"));
    fs::create_directories(root_.path() + "/c/rec");
  }
  // The K07's source 3 previewing, the observer's callbacks in place.
  Recorder* Preview(const Source& source) {
    Install(source.card);
    Recorder* g = Open<Recorder>(0, 3);
    if (!g) return nullptr;
    EXPECT_EQ(CAP_EC_SUCCESS, g->SetVideoSource(3));
    EXPECT_EQ(CAP_EC_SUCCESS, g->SetVideoResolution(source.resolution));
    EXPECT_EQ(CAP_EC_SUCCESS, g->SetEventCallback(reinterpret_cast<void*>(&OnEvent), 0, &observer));
    EXPECT_EQ(CAP_EC_SUCCESS, g->StartStreaming());
    EXPECT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStart(reinterpret_cast<void*>(&OnAudio), &observer));
    return g;
  }
  void Finish(Recorder* g) {
    EXPECT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStop());
    EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
  }
  std::string Host(const std::string& name) const { return root_.path() + "/c/rec/" + name; }
  // C:\rec\... as the host path.
  std::string Host(const std::u16string& windowsPath) const {
    std::string out = root_.path() + "/c";
    for (size_t i = 2; i < windowsPath.size(); i++)
      out += windowsPath[i] == u'\\' ? '/' : static_cast<char>(windowsPath[i]);
    return out;
  }
  static std::u16string Win(const std::string& name) {
    std::u16string w = u"C:\\rec\\";
    for (char ch : name) w += static_cast<char16_t>(ch);
    return w;
  }
  void ExpectReadable(const std::string& path) {
    ASSERT_TRUE(fs::exists(path)) << path;
    int status = -1;
    EXPECT_EQ("", velktest::DecodeErrors(path, "", &status)) << path;
    EXPECT_EQ(0, status) << path;
  }
  // The frame counter of every picture of the file, in display order.
  std::vector<uint32_t> Counters(const std::string& path, const Source& source) {
    const velk::cards::CounterLayout l = velk::cards::counter_layout(source.width, source.height);
    const int w = l.block * l.per_row, h = l.block * l.rows;
    const std::string raw = root_.path() + "/counter.gray";
    std::vector<uint32_t> out;
    // Every decoded picture once: rawvideo output would otherwise be made
    // constant-rate, doubling or dropping pictures where time stamps jitter.
    if (!velktest::Ffmpeg("-i " + velktest::Quote(path) + " -vf crop=" + std::to_string(w) + ":" + std::to_string(h) +
                          ":0:0 -fps_mode passthrough -f rawvideo -pix_fmt gray " + velktest::Quote(raw)))
      return out;
    const std::string pixels = velktest::read_file(raw);
    const size_t frame = static_cast<size_t>(w) * h;
    for (size_t at = 0; at + frame <= pixels.size(); at += frame)
      out.push_back(velk::cards::read_counter_luma(reinterpret_cast<const uint8_t*>(pixels.data()) + at, w,
                                                   source.width, source.height));
    return out;
  }

  Observer observer;  // outlives the objects, whose callbacks reach it
};

TEST_F(CapEncRecord, H264TsTakesItsBitRateAndGop) {
  Recorder* g = Preview(kUnpacedGrain);
  ASSERT_NE(nullptr, g);
  H264VideoEncoderInfo v = {1, 0, 4000, 10, 1};
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetH264VideoEncoderInfo(&v));
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStart(Recording(13, Win("rate.ts"))));
  ASSERT_TRUE(observer.RunFor(5.0));
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStop());
  Finish(g);

  const std::string path = Host("rate.ts");
  ExpectReadable(path);
  velktest::ProbeFields s = velktest::ProbeStream(path, "v:0");
  EXPECT_EQ("h264", s["codec_name"]);
  EXPECT_EQ(std::to_string(kWidth), s["width"]);
  // Bits of the video packets over the stream time they cover.
  const std::vector<std::string> sizes = velktest::ProbeCsv(path, "-select_streams v:0 -show_entries packet=size");
  const std::vector<double> times = velktest::PacketTimes(path, "v:0");
  ASSERT_GT(times.size(), 100u);
  double bits = 0;
  for (const std::string& size : sizes) bits += 8.0 * std::atof(size.c_str());
  const double span = times.back() - times.front() + 1001.0 / 30000;
  EXPECT_NEAR(4000.0, bits / span / 1000, 600.0) << sizes.size() << " packets over " << span << " s";
  // A key picture every 10 and no other.
  const std::vector<velktest::ProbePacket> packets = velktest::ProbePackets(path, "v:0");
  ASSERT_GT(packets.size(), 100u);
  for (size_t i = 0; i < packets.size(); i++) EXPECT_EQ(i % 10 == 0, packets[i].key) << i;
}

TEST_F(CapEncRecord, SplitTsFilesAreNamedReadableAndAddUp) {
  // Every picture reaches the files, each with its audio: a card faster
  // than the encoder would lose pictures (the recording queues a few and
  // drops the rest), and an unpaced one's video would run ahead of its audio.
  Recorder* g = Preview(kPacedGrainSD);
  ASSERT_NE(nullptr, g);
  // 40 Mbit/s fills 10 MB in about two seconds of stream.
  H264VideoEncoderInfo v = {1, 0, 40000, 10, 1};
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetH264VideoEncoderInfo(&v));
  EncoderFileInfo split = {1, 13, 10};
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetEncoderFileInfo(&split));
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStart(Recording(13, Win("split.ts"))));
  // Until the third file opens (a way out: two minutes of stream).
  for (int i = 0; i < 240 && observer.Files().size() < 3; i++) ASSERT_TRUE(observer.RunFor(0.5));
  ASSERT_TRUE(observer.RunFor(0.5));
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStop());
  Finish(g);

  const std::vector<std::u16string> files = observer.Files();
  ASSERT_GE(files.size(), 3u);
  EXPECT_EQ(Win("split.ts"), files[0]);
  // Every file in the folder was named by an event.
  size_t onDisk = 0;
  for (const auto& entry : fs::directory_iterator(root_.path() + "/c/rec")) onDisk += entry.is_regular_file();
  EXPECT_EQ(files.size(), onDisk);

  uint32_t next = 0;
  size_t total = 0;
  const char* const streams[] = {"v:0", "a:0"};
  int64_t lastDts[2] = {INT64_MIN, INT64_MIN};  // of the files so far
  for (size_t i = 0; i < files.size(); i++) {
    const std::string path = Host(files[i]);
    SCOPED_TRACE(path);
    // The writer cuts the stream at the packet that begins a key picture
    // and keeps the audio frame under way there in the earlier file: video
    // and audio decode cleanly.
    EXPECT_EQ("", velktest::run_capture("ffmpeg -nostdin -v error -i " + velktest::Quote(path) +
                                        " -map 0:v -f null - 2>&1"));
    EXPECT_EQ("", velktest::run_capture("ffmpeg -nostdin -v error -i " + velktest::Quote(path) +
                                        " -map 0:a -f null - 2>&1"));
    EXPECT_GT(velktest::CountPackets(path, "a:0"), 10);
    if (i + 1 < files.size()) {
      // Cut at a key picture past the size: at most a GOP (10 pictures,
      // about 1.7 MB at this rate) over.
      EXPECT_GE(fs::file_size(path), 10u * 1024 * 1024);
      EXPECT_LE(fs::file_size(path), 12u * 1024 * 1024);
    }
    const std::vector<uint32_t> counters = Counters(path, kPacedGrainSD);
    ASSERT_FALSE(counters.empty());
    EXPECT_EQ(static_cast<int>(counters.size()), velktest::CountFrames(path, "v:0"));
    // No picture repeated or lost, within the file and at the cut: it goes
    // on from the picture after the last one of the file before.
    if (i > 0) {
      EXPECT_EQ(next, counters.front()) << "first picture after the cut";
    }
    for (size_t k = 1; k < counters.size(); k++) ASSERT_EQ(counters[k - 1] + 1, counters[k]) << k;
    next = counters.back() + 1;
    total += counters.size();
    // Decoding times go up packet by packet in each stream, also from the
    // file before to this one: nothing is written twice or out of order.
    for (int st = 0; st < 2; st++) {
      const std::vector<int64_t> dts = velktest::PacketDts(path, streams[st]);
      ASSERT_FALSE(dts.empty()) << streams[st];
      for (size_t k = 0; k < dts.size(); k++) {
        ASSERT_LT(lastDts[st], dts[k]) << streams[st] << " packet " << k;
        lastDts[st] = dts[k];
      }
    }
  }
  EXPECT_GT(total, 100u);
}

TEST_F(CapEncRecord, APauseLeavesItsTimeOut) {
  Recorder* g = Preview(kPacedSD);
  ASSERT_NE(nullptr, g);
  // A resumed file goes on at a key picture: GOP 10 keeps that within a
  // third of a second.
  H264VideoEncoderInfo ts = {1, 0, 4000, 10, 1};
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetH264VideoEncoderInfo(&ts));
  Mpeg4VideoEncoderInfo mp4 = {2, 4000, 10, FALSE, 0, 0, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetMpeg4VideoEncoderInfo(&mp4));
  const struct {
    const char* name;
    DWORD saveType;
  } cases[] = {{"paused.ts", 13}, {"paused.mp4", 8}, {"paused.avi", 2}, {"paused.mpg", 7}};
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  // A second recorded, a second paused, a second recorded: a file that
  // kept the pause would be a second too long.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStart(Recording(c.saveType, Win(c.name))));
    const Clock::time_point started = Clock::now();
    ASSERT_TRUE(observer.RunFor(1.0));
    ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequencePause(1));
    const Clock::time_point paused = Clock::now();
    ASSERT_TRUE(observer.RunFor(1.0));
    ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequencePause(0));
    const double pause = seconds(Clock::now() - paused);
    ASSERT_TRUE(observer.RunFor(1.0));
    const double total = seconds(Clock::now() - started);
    ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStop());
    // Nothing left to pause.
    EXPECT_EQ(CAP_EC_ERROR_STATE, g->CaptureVideoSequencePause(1));

    const std::string path = Host(c.name);
    ExpectReadable(path);
    const std::vector<double> vt = velktest::PacketTimes(path, "v:0");
    ASSERT_FALSE(vt.empty());
    EXPECT_NEAR(total - pause, velktest::FormatDuration(path), 0.3) << total << " s, paused for " << pause << " s";
    EXPECT_NEAR(total - pause, vt.back() - vt.front(), 0.3) << total << " s, paused for " << pause << " s";
  }
  Finish(g);
}

TEST_F(CapEncRecord, H265Mp4ThroughTheMpeg4VideoRecord) {
  Recorder* g = Preview(kUnpacedGrain);
  ASSERT_NE(nullptr, g);
  Mpeg4VideoEncoderInfo v = {3, 3000, 0, FALSE, 0, 4, 0xF0000, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetMpeg4VideoEncoderInfo(&v));
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStart(Recording(8, Win("hevc.mp4"))));
  EXPECT_EQ(VelkCapAPI::RECORDMODE_MP4, g->RecordMode());
  ASSERT_TRUE(observer.RunFor(2.0));
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStop());
  Finish(g);

  const std::string path = Host("hevc.mp4");
  ExpectReadable(path);
  velktest::ProbeFields s = velktest::ProbeStream(path, "v:0");
  EXPECT_EQ("hevc", s["codec_name"]);
  EXPECT_EQ(std::to_string(kWidth), s["width"]);
  EXPECT_EQ(std::to_string(kHeight), s["height"]);
  EXPECT_GT(velktest::CountFrames(path, "v:0"), 10);
  velktest::ProbeFields a = velktest::ProbeStream(path, "a:0");
  EXPECT_EQ("aac", a["codec_name"]);
  EXPECT_EQ("48000", a["sample_rate"]);
}

}  // namespace

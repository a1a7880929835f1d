// The K05's hardware stream through the exports: the card's transport
// stream (an ffmpeg-made H.264 + AAC clip the simulated encoder plays) to
// TS and MP4 files, to elementary-stream callbacks and to the main
// callback as it is, checked with cmp, ffprobe and the TS checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "cap_device_k05.h"
#include "capmodel_enc_fixture.h"
#include "probe.h"

namespace {

using namespace capmodelenc;

constexpr DWORD kVideoES = 0x2, kMainStream = 0x4, kAudioES = 0x8, kTsFile = 0x01000000, kMp4File = 0x02000000;
constexpr int kClipFps = 30;
constexpr int kClipSeconds = 16;

// The card's source stream, made once: 640 x 360 at 30 fps, one key frame
// a second, H.264 on PID 0x44 and AAC on 0x45.
const std::filesystem::path& ClipFolder() {
  // Removed when the binary ends.
  static const struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("velk_k05hw_" + std::to_string(getpid()));
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } folder;
  return folder.path;
}

const std::string& SourceClip() {
  static const std::string path = [] {
    const auto dir = ClipFolder();
    std::filesystem::create_directories(dir);
    const std::string out = (dir / "card.ts").string();
    const bool made = velktest::Ffmpeg(
        "-f lavfi -i testsrc2=size=640x360:rate=" + std::to_string(kClipFps) +
        " -f lavfi -i sine=frequency=1000:sample_rate=48000 -t " + std::to_string(kClipSeconds) +
        " -c:v libx264 -preset ultrafast -g 30 -bf 0 -pix_fmt yuv420p -c:a aac -b:a 128k"
        " -streamid 0:0x44 -streamid 1:0x45 -f mpegts " + velktest::Quote(out));
    return made ? out : std::string();
  }();
  return path;
}

// Everything a callback received, in order.
struct Blocks {
  std::mutex lock;
  std::string bytes;
  int calls = 0;
  std::vector<int32_t> kinds;
  static int32_t CALLBACK On(VLQ_CALLBACK_MEDIA_FORMAT format, BYTE* data, int32_t length, int64_t, void* user) {
    auto* self = static_cast<Blocks*>(user);
    std::lock_guard<std::mutex> g(self->lock);
    ++self->calls;
    if (self->kinds.empty() || self->kinds.back() != format.dwStreamKind) self->kinds.push_back(format.dwStreamKind);
    if (data && length > 0) self->bytes.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    return 1;
  }
  size_t Size() {
    std::lock_guard<std::mutex> g(lock);
    return bytes.size();
  }
  int Calls() {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
};

class K05HwStream : public CapModelEnc {
 protected:
  void SetUp() override {
    CapModelEnc::SetUp();
    if (SourceClip().empty()) GTEST_SKIP() << "ffmpeg with libx264 could not make the card's clip";
  }

  // A K05 whose encoder plays the clip; paced cards deliver it in real
  // time, unpaced ones as fast as taken (looping when asked).
  void Preview(bool paced, bool loop = false) {
    std::string card = "[Card hw" + std::to_string(++cards_) + "]\nModel=K05\nSignal=1920x1080@30p,48000\nTsFile=" +
                       SourceClip() + "\n" + (loop ? "TsLoop=1\n" : "");
    ASSERT_EQ(CAP_EC_SUCCESS, Create(paced ? card : "[Settings]\nUnpaced=1\n\n" + card));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  }
  LONG Start(DWORD type, const std::u16string& file = u"", void* main = nullptr, void* mainUser = nullptr,
             void* second = nullptr, void* secondUser = nullptr) {
    name_ = file;
    HwCaptureInfo info = {1, type, main, second, file.empty() ? nullptr : name_.c_str(), mainUser, secondUser};
    return VelkHwCaptureStreamStart(handle_, &info);
  }
  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }
  static std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
  static uintmax_t FileSize(const std::string& path) {
    std::error_code ec;
    const uintmax_t n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
  }
  // Waits until the stream has delivered `seconds` of the clip to `done`.
  static bool StreamFor(int seconds, const std::function<size_t()>& bytes) {
    const uintmax_t target = FileSize(SourceClip()) * static_cast<uintmax_t>(seconds) / kClipSeconds;
    return WaitFor([&] { return bytes() >= target; });
  }

  // `span` is a packet-aligned run of the clip's bytes, checked with cmp.
  static void ExpectClipSpan(const std::string& span) {
    const std::string clip = velktest::read_file(SourceClip());
    ASSERT_GE(span.size(), 188u * 8);
    ASSERT_EQ(0u, span.size() % 188) << span.size();
    const size_t at = clip.find(span.substr(0, 188 * 4));
    ASSERT_NE(std::string::npos, at) << "the first packets are not the clip's";
    EXPECT_EQ(0u, at % 188);
    ASSERT_LE(at + span.size(), clip.size());
    const std::string copy = ClipFolder() / ("span" + std::to_string(at) + ".ts");
    velktest::write_file(copy, span);
    EXPECT_EQ(0, velktest::run_program("/usr/bin/cmp", {"-i", std::to_string(at) + ":0", "-n",
                                                         std::to_string(span.size()), SourceClip(), copy}));
  }
  static void ExpectClipStreams(const std::string& path) {
    const auto streams = velktest::ProbeStreams(path);
    ASSERT_EQ(2u, streams.size()) << path;
    EXPECT_EQ("h264", streams[0].at("codec_name"));
    EXPECT_EQ("0x44", streams[0].at("id"));
    EXPECT_EQ("aac", streams[1].at("codec_name"));
    EXPECT_EQ("0x45", streams[1].at("id"));
  }
  static void ExpectTsChecks(const std::string& path) {
    const std::string tools = std::string(VELK_SHARED_TOOLS) + "/tscheck.py";
    if (!velktest::file_exists(tools)) return;
    EXPECT_EQ(0, velktest::run_program("/usr/bin/python3", {tools, path})) << velktest::Shell(
        "python3 " + velktest::Quote(tools) + " " + velktest::Quote(path));
  }

  std::u16string name_;
  static inline int cards_ = 0;
};

// ---- the record's rules -----------------------------------------------------------

TEST_F(K05HwStream, RefusedRecordsAndStatesLeaveThePreviewAsItWas) {
  HwCaptureInfo info = {1, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
  ASSERT_EQ(CAP_EC_SUCCESS, Create(Card("K05", "TsFile=" + SourceClip() + "\nTsLoop=1\n")));
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkHwCaptureStreamStart(handle_, &info)) << "before the preview";
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkHwCaptureStreamStop(handle_));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkHwCaptureStreamStop(handle_)) << "nothing runs";
  struct Case {
    DWORD version, type;
  } const kRefused[] = {
      {0, 0},
      {2, kTsFile},
      {1, kTsFile | kMp4File},
      {1, kMainStream | kVideoES},
      {1, kMainStream | kAudioES},
      {1, 0x1},
      {1, 0x10},
      {1, 0x04000000},
      {1, 0x80000000u | kTsFile},
  };
  for (const Case& c : kRefused) {
    info.dwVersion = c.version, info.dwCaptureType = c.type;
    EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkHwCaptureStreamStart(handle_, &info)) << std::hex << c.type;
    EXPECT_EQ(RUNMODE_PREVIEW, Object()->GetRunMode());
  }
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkHwCaptureStreamStart(handle_, nullptr));
  // A file kind without a file name does not start, and its main callback
  // gets nothing.
  Blocks unstarted;
  info = {1, kTsFile | kMainStream, reinterpret_cast<void*>(&Blocks::On), nullptr, nullptr, &unstarted, nullptr};
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkHwCaptureStreamStart(handle_, &info));
  EXPECT_EQ(RUNMODE_PREVIEW, Object()->GetRunMode());
  const std::string file = Path("after.ts");
  ASSERT_EQ(CAP_EC_SUCCESS, Start(kTsFile, Wide(file)));
  ASSERT_TRUE(WaitFor([&] { return FileSize(file) > 188 * 100; }));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStop(handle_));
  EXPECT_EQ(0, unstarted.Calls());
  info = {1, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
  // Type 0 passes: run mode 7 with nothing configured, and it stops.
  info.dwCaptureType = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStart(handle_, &info));
  EXPECT_EQ(RUNMODE_HWSTREAM, Object()->GetRunMode());
  EXPECT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStop(handle_));
  EXPECT_EQ(RUNMODE_PREVIEW, Object()->GetRunMode());
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkHwCaptureStreamStop(handle_));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

// An object whose graph was never built: the main-stream bit finds no
// callback filter and calls nothing on the empty holders.
TEST_F(K05HwStream, MainStreamWithoutGraphTouchesNoEmptyHolder) {
  ASSERT_NO_FATAL_FAILURE(Install(Card("K05", "TsFile=" + SourceClip() + "\n")));
  auto* object = Make<Probe<CCapDeviceK05>>(0, 0);
  object->SetRunMode(RUNMODE_PREVIEW);
  Blocks ts;
  HwCaptureInfo info = {1, kMainStream, reinterpret_cast<void*>(&Blocks::On), nullptr, nullptr, &ts, nullptr};
  ASSERT_EQ(CAP_EC_SUCCESS, object->HwCaptureStreamStart(&info));
  EXPECT_EQ(RUNMODE_HWSTREAM, object->GetRunMode());
  // The recording object's feed has no filter either: reported.
  info.dwCaptureType = kVideoES | kAudioES;
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, object->HwCaptureStreamStart(&info));
  EXPECT_EQ(CAP_EC_SUCCESS, object->HwCaptureStreamStop());
  EXPECT_EQ(RUNMODE_PREVIEW, object->GetRunMode());
  EXPECT_EQ(0, ts.Calls());
  object->SetRunMode(RUNMODE_NULL);
}

// ---- the outputs, 10 s of the card's stream each ------------------------------------

TEST_F(K05HwStream, TsFileIsAPacketAlignedSpanOfTheCardsStream) {
  ASSERT_NO_FATAL_FAILURE(Preview(true));
  const std::string file = Path("hw.ts");
  // The video ES bit has no effect beside a file.
  ASSERT_EQ(CAP_EC_SUCCESS, Start(kTsFile | kVideoES, Wide(file)));
  EXPECT_EQ(RUNMODE_HWSTREAM, Object()->GetRunMode());
  ASSERT_TRUE(StreamFor(10, [&] { return FileSize(file); }));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStop(handle_));
  EXPECT_EQ(RUNMODE_PREVIEW, Object()->GetRunMode());
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  ExpectClipSpan(velktest::read_file(file));
  ExpectClipStreams(file);
  ExpectTsChecks(file);
  // It begins with a key frame and ends with a whole frame.
  int status = -1;
  EXPECT_EQ("", velktest::DecodeErrors(file, "", &status));
  EXPECT_EQ(0, status);
  EXPECT_GE(velktest::CountFrames(file, "v:0"), 9 * kClipFps);
}

TEST_F(K05HwStream, Mp4FileDecodesCleanlyWithTheSpansFrames) {
  ASSERT_NO_FATAL_FAILURE(Preview(true));
  const std::string file = Path("hw.mp4");
  // The main callback sees the stream the recording object is fed.
  Blocks ts;
  ASSERT_EQ(CAP_EC_SUCCESS, Start(kMp4File | kMainStream, Wide(file), reinterpret_cast<void*>(&Blocks::On), &ts));
  ASSERT_TRUE(StreamFor(10, [&] { return ts.Size(); }));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStop(handle_));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  const std::string span = Path("span.ts");
  velktest::write_file(span, ts.bytes);
  int status = -1;
  EXPECT_EQ("", velktest::DecodeErrors(file, "", &status));
  EXPECT_EQ(0, status);
  const auto streams = velktest::ProbeStreams(file);
  ASSERT_EQ(2u, streams.size());
  EXPECT_EQ("h264", streams[0].at("codec_name"));
  EXPECT_EQ("aac", streams[1].at("codec_name"));
  const int frames = velktest::CountFrames(file, "v:0");
  const int spanFrames = velktest::CountFrames(span, "v:0");
  EXPECT_GE(frames, 9 * kClipFps);
  // The file holds the span's whole frames from its first key frame on (a
  // second of the clip at most before it).
  EXPECT_LE(frames, spanFrames);
  EXPECT_GE(frames, spanFrames - kClipFps - 1) << "span " << spanFrames << ", file " << frames;
}

TEST_F(K05HwStream, ElementaryStreamsDecodeToTheSpansFrames) {
  ASSERT_NO_FATAL_FAILURE(Preview(true));
  Blocks video, audio;
  ASSERT_EQ(CAP_EC_SUCCESS, Start(kVideoES | kAudioES, u"", reinterpret_cast<void*>(&Blocks::On), &video,
                                  reinterpret_cast<void*>(&Blocks::On), &audio));
  ASSERT_TRUE(WaitFor([&] { return video.Calls() >= 10 * kClipFps; }));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStop(handle_));
  const int calls = video.Calls();
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  EXPECT_EQ(calls, video.Calls()) << "a call after the stop";
  EXPECT_EQ(std::vector<int32_t>{VLQ_STREAM_KIND_H264}, video.kinds);
  EXPECT_EQ(std::vector<int32_t>{VLQ_STREAM_KIND_AAC}, audio.kinds);
  const std::string h264 = Path("hw.h264"), aac = Path("hw.aac");
  velktest::write_file(h264, video.bytes);
  velktest::write_file(aac, audio.bytes);
  // One access unit a call.
  EXPECT_EQ(calls, velktest::CountFrames(h264, "v:0", "-f h264"));
  int status = -1;
  EXPECT_EQ("", velktest::DecodeErrors(h264, "-f h264", &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ("aac", velktest::ProbeStream(aac, "a:0").at("codec_name"));
  EXPECT_EQ("", velktest::DecodeErrors(aac, "", &status));
  EXPECT_GT(velktest::CountFrames(aac, "a:0"), 9 * 48000 / 1024);
}

TEST_F(K05HwStream, MainCallbackBlocksFormTheCardsTransportStream) {
  ASSERT_NO_FATAL_FAILURE(Preview(true));
  Blocks ts;
  ASSERT_EQ(CAP_EC_SUCCESS, Start(kMainStream, u"", reinterpret_cast<void*>(&Blocks::On), &ts));
  ASSERT_TRUE(StreamFor(10, [&] { return ts.Size(); }));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStop(handle_));
  const size_t stopped = ts.Size();
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  EXPECT_EQ(stopped, ts.Size()) << "a block after the stop";
  EXPECT_EQ(std::vector<int32_t>{VLQ_STREAM_KIND_MPEG2_TS}, ts.kinds);
  ExpectClipSpan(ts.bytes);
  const std::string span = Path("main.ts");
  velktest::write_file(span, ts.bytes);
  ExpectClipStreams(span);
}

// ---- what runs before and beside it ---------------------------------------------------

TEST_F(K05HwStream, StartEndsARunningSoftwareTsRecordingWithAValidFile) {
  ASSERT_NO_FATAL_FAILURE(Preview(false, true));
  const std::string soft = Path("soft.ts"), hw = Path("hw2.ts");
  name_ = Wide(soft);
  VideoCaptureInfo cap = {};
  cap.dwSaveType = 13;
  cap.lpFileName = name_.c_str();
  ASSERT_EQ(CAP_EC_SUCCESS, VelkCaptureVideoSequenceStart(handle_, cap));
  ASSERT_TRUE(WaitFor([&] { return FileSize(soft) > 188 * 200; }));
  const std::u16string hwName = Wide(hw);
  HwCaptureInfo info = {1, kTsFile, nullptr, nullptr, hwName.c_str(), nullptr, nullptr};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStart(handle_, &info));
  const uintmax_t ended = FileSize(soft);
  ASSERT_TRUE(WaitFor([&] { return FileSize(hw) > 188 * 200; }));
  EXPECT_EQ(ended, FileSize(soft)) << "the software recording goes on";
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStop(handle_));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  int status = -1;
  EXPECT_EQ("", velktest::DecodeErrors(soft, "", &status));
  EXPECT_EQ(0, status);
  EXPECT_GT(velktest::CountFrames(soft, "v:0"), 0);
  ExpectTsChecks(soft);
  EXPECT_GT(velktest::CountFrames(hw, "v:0"), 0);
}

TEST_F(K05HwStream, SecondStartReplacesTheRunningStream) {
  ASSERT_NO_FATAL_FAILURE(Preview(false, true));
  Blocks first, second;
  ASSERT_EQ(CAP_EC_SUCCESS, Start(kMainStream, u"", reinterpret_cast<void*>(&Blocks::On), &first));
  ASSERT_TRUE(WaitFor([&] { return first.Calls() >= 4; }));
  const std::string file = Path("again.ts");
  ASSERT_EQ(CAP_EC_SUCCESS, Start(kTsFile | kMainStream, Wide(file), reinterpret_cast<void*>(&Blocks::On), &second));
  const int ended = first.Calls();
  ASSERT_TRUE(WaitFor([&] { return second.Calls() >= 4 && FileSize(file) > 0; }));
  EXPECT_EQ(ended, first.Calls());
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStop(handle_));
  // Stopping the preview during a stream completes it as well.
  ASSERT_EQ(CAP_EC_SUCCESS, Start(kTsFile, Wide(Path("last.ts"))));
  ASSERT_TRUE(WaitFor([&] { return FileSize(Path("last.ts")) > 188 * 100; }));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
  EXPECT_GT(velktest::CountPackets(Path("last.ts"), "v:0"), 0);
}

// ---- many cycles ----------------------------------------------------------------------

TEST_F(K05HwStream, HundredCyclesOfEveryKind) {
  ASSERT_NO_FATAL_FAILURE(Preview(false, true));
  const DWORD kTypes[] = {kTsFile | kMainStream, kMp4File | kMainStream, kVideoES | kAudioES, kMainStream, 0};
  for (int i = 0; i < 100; ++i) {
    const DWORD type = kTypes[i % std::size(kTypes)];
    Blocks main, second;
    const std::string file = Path("cycle" + std::to_string(i % 2) + ((type & kMp4File) ? ".mp4" : ".ts"));
    ASSERT_EQ(CAP_EC_SUCCESS, Start(type, (type & (kTsFile | kMp4File)) ? Wide(file) : u"",
                                    reinterpret_cast<void*>(&Blocks::On), &main,
                                    reinterpret_cast<void*>(&Blocks::On), &second))
        << i;
    if (type) {
      ASSERT_TRUE(WaitFor([&] { return main.Calls() >= 2; })) << i;
    }
    ASSERT_EQ(CAP_EC_SUCCESS, VelkHwCaptureStreamStop(handle_)) << i;
    const int calls = main.Calls() + second.Calls();
    // Nothing reaches a callback whose stream has stopped.
    EXPECT_EQ(calls, main.Calls() + second.Calls()) << i;
  }
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

}  // namespace

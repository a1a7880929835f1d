// The K05 hardware-stream tests' clip (an ffmpeg-made H.264 + AAC transport
// stream the simulated encoder plays), what a callback received, and the
// capture object on a K05 that plays it, with the checks of its outputs
// (cmp, ffprobe and the TS checker).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cap_device_k05.h"
#include "capmodel_enc_fixture.h"
#include "probe.h"

namespace capmodelk05hw {

using namespace capmodelenc;

constexpr DWORD kVideoES = 0x2, kMainStream = 0x4, kAudioES = 0x8, kTsFile = 0x01000000, kMp4File = 0x02000000;
constexpr int kClipFps = 30;
constexpr int kClipSeconds = 16;
// The outputs' span of the paced card's stream.
constexpr int kSpanSeconds = 5;

// The card's source stream, made once: 640 x 360 at 30 fps, one key frame
// a second, H.264 on PID 0x44 and AAC on 0x45.
inline const std::filesystem::path& ClipFolder() {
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

inline const std::string& SourceClip() {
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

}  // namespace capmodelk05hw

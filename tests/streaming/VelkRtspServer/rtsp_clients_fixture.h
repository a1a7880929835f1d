// The fixture of the RTSP server's real-client tests: a server on a free
// port with one stream ("live": H.264 on 96, AAC on 97) fed in real time
// from a thread with an ffmpeg-made clip.
//
// The clip: libx264 640x360 at 25 fps, ~500 kbit/s, four slices per frame
// (so that small slices travel in STAP-A and large ones in FU-A), Annex B
// without access unit delimiters, split into access units here; AAC-LC
// 48 kHz stereo 64 kbit/s in ADTS frames whose 7-byte headers are turned
// into 9-byte ones with protection_absent 0 and a zero CRC word (ffmpeg's
// ADTS muxer writes no CRC; readers skip the word without checking it).
// Each test binary includes it once.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VelkRtspServer.h"
#include "access_units.h"
#include "probe.h"
#include "raw_http.h"
#include "rtsp_load_client.h"
#include "testing.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr int kFps = 25;
constexpr int kFrameMs = 1000 / kFps;
constexpr int kSampleRate = 48000;
constexpr int kClipMs = 10000;   // one pass of the clip; the pusher loops it
constexpr uint32_t kBaseMs = 1000;  // time stamp of the first unit
const char* const kName = "live";

inline bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Waits for `cond` up to `ms`; true when it held.
template <typename F>
bool WaitFor(F cond, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

inline int OpenDescriptors() {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

std::string ReadAll(const std::string& path) { return velktest::read_file(path); }

// The clip as the pusher sends it.
struct Clip {
  std::string dir;
  std::vector<Bytes> video;  // access units, Annex B
  std::vector<Bytes> audio;  // ADTS frames with 9-byte headers
  std::set<int> audio_raw_sizes;  // frame lengths less their header
  std::string error;
};

// ADTS frames with the CRC word added (zero).
inline bool SplitAdts(const std::string& es, std::vector<Bytes>* frames, std::set<int>* raw_sizes) {
  size_t i = 0;
  while (i + 7 <= es.size()) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(es.data()) + i;
    if (p[0] != 0xff || (p[1] & 0xf0) != 0xf0) return false;
    const bool absent = p[1] & 1;
    const size_t hl = absent ? 7 : 9;
    const size_t len = (size_t(p[3] & 3) << 11) | (size_t(p[4]) << 3) | (p[5] >> 5);
    if (len < hl || i + len > es.size()) return false;
    const size_t raw = len - hl;
    const size_t out_len = raw + 9;
    Bytes f(p, p + 7);
    f[1] &= 0xfe;  // protection_absent 0
    f[3] = static_cast<uint8_t>((f[3] & 0xfc) | ((out_len >> 11) & 3));
    f[4] = static_cast<uint8_t>(out_len >> 3);
    f[5] = static_cast<uint8_t>((f[5] & 0x1f) | ((out_len & 7) << 5));
    f.push_back(0);
    f.push_back(0);
    f.insert(f.end(), p + hl, p + len);
    frames->push_back(std::move(f));
    raw_sizes->insert(static_cast<int>(raw));
    i += len;
  }
  return i == es.size() && !frames->empty();
}

inline Clip MakeClip() {
  Clip c;
  char tmpl[] = "/tmp/rtspclients.XXXXXX";
  if (!mkdtemp(tmpl)) {
    c.error = "mkdtemp";
    return c;
  }
  c.dir = tmpl;
  const std::string v = c.dir + "/clip.h264", a = c.dir + "/clip.aac";
  const std::string log = velktest::Shell(
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -t 10 -c:v libx264 -preset veryfast "
      "-b:v 500k -maxrate 600k -bufsize 600k -g 50 -bf 0 -pix_fmt yuv420p "
      "-x264-params slices=4:aud=0:scenecut=0 -f h264 " + velktest::Quote(v) +
      " && ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 10 -ac 2 -c:a aac -b:a 64k "
      "-f adts " + velktest::Quote(a));
  c.video = velktest::SplitAccessUnits(ReadAll(v));
  if (!SplitAdts(ReadAll(a), &c.audio, &c.audio_raw_sizes)) c.error = "bad ADTS stream. " + log;
  if (c.video.size() < 200) c.error = "too few video units (" + std::to_string(c.video.size()) + "). " + log;
  // Whole clip passes only: as many audio frames as fit in kClipMs.
  const size_t audio_frames = static_cast<size_t>(kClipMs * kSampleRate / 1024 / 1000);
  if (c.audio.size() > audio_frames) c.audio.resize(audio_frames);
  if (c.video.size() > static_cast<size_t>(kClipMs / kFrameMs)) c.video.resize(kClipMs / kFrameMs);
  return c;
}

Clip* g_clip = nullptr;

// The server with the stream, and the pushing thread.
class RtspClients : public velktest::RootTest {
 protected:
  static void SetUpTestSuite() {
    if (!velktest::have_tool("ffmpeg")) return;
    g_clip = new Clip(MakeClip());
  }
  static void TearDownTestSuite() {
    if (g_clip && !g_clip->dir.empty()) std::filesystem::remove_all(g_clip->dir);
    delete g_clip;
    g_clip = nullptr;
  }

  void SetUp() override {
    if (!g_clip) GTEST_SKIP() << "no ffmpeg to make the clip";
    ASSERT_TRUE(g_clip->error.empty()) << g_clip->error;
    WSADATA data;
    ASSERT_EQ(WSAStartup(0x0202, &data), 0);
    winsock_ = true;
    port_ = rawhttp::FreePort();
    ASSERT_GT(port_, 0);
    ASSERT_EQ(VLQ_RTSP_EC_SUCCESS, VelkRtspServerInit(&server_, "", port_, VLQ_RTSP_MAX_CLIENTS));
    streamer_ = VelkRtspServerAddUri(server_, Name());
    ASSERT_NE(streamer_, nullptr);
    VLQ_RTSP_PAYLOAD_INFO video{500, 0, 0}, audio{64, kSampleRate, 2};
    ASSERT_EQ(VLQ_RTSP_EC_SUCCESS, VelkRtspServerAddPayloadType(streamer_, VLQ_RTSP_MEDIA_VIDEO, &video_pt_, &video));
    ASSERT_EQ(VLQ_RTSP_EC_SUCCESS, VelkRtspServerAddPayloadType(streamer_, VLQ_RTSP_MEDIA_AUDIO, &audio_pt_, &audio));
    ASSERT_EQ(96, video_pt_);
    ASSERT_EQ(97, audio_pt_);
    pusher_ = std::thread([this] { Push(); });
    // Ready once both tracks have their parameters.
    ASSERT_TRUE(WaitFor([this] { return Status(VLQ_RTSP_STATUS_STATE) != VLQ_RTSP_STATE_NOT_READY; }, 20000))
        << "the stream never became ready";
  }

  void TearDown() override {
    stop_ = true;
    if (pusher_.joinable()) pusher_.join();
    if (server_) {
      EXPECT_EQ(VLQ_RTSP_EC_SUCCESS, VelkRtspServerUninit(server_));
    }
    server_ = nullptr;
    if (winsock_) WSACleanup();
  }

  // Every unit at its time: video every 40 ms, audio every 1024 samples,
  // the clip looped with time stamps going on.
  void Push() {
    const auto start = Clock::now();
    size_t vi = 0, ai = 0;
    uint32_t loop = 0;
    const Clip& c = *g_clip;
    while (!stop_) {
      const uint32_t off = kBaseMs + loop * kClipMs;
      const uint32_t vt = off + static_cast<uint32_t>(vi * kFrameMs);
      const uint32_t at = off + static_cast<uint32_t>(std::llround(ai * 1024 * 1000.0 / kSampleRate));
      const bool video = vi < c.video.size() && (ai >= c.audio.size() || vt <= at);
      if (vi >= c.video.size() && ai >= c.audio.size()) {
        vi = ai = 0;
        ++loop;
        continue;
      }
      const uint32_t t = video ? vt : at;
      const auto when = start + std::chrono::milliseconds(t - kBaseMs);
      while (!stop_ && Clock::now() < when) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (stop_) break;
      const Bytes& u = video ? c.video[vi++] : c.audio[ai++];
      VelkRtspServerPushData(streamer_, video ? video_pt_ : audio_pt_, u.data(), static_cast<int>(u.size()), t);
      if (video) {
        last_video_ms_ = t;
        ++video_pushed_;
      }
    }
  }

  int64_t Status(uint32_t item) {
    VLQ_RTSP_STATUS s{item, 0};
    if (VelkRtspServerGetStatus(streamer_, &s) != VLQ_RTSP_EC_SUCCESS) return -1;
    return item == VLQ_RTSP_STATUS_BITRATE ? static_cast<int64_t>(s.ullValue)
                                           : static_cast<int32_t>(static_cast<uint32_t>(s.ullValue));
  }

  virtual const char* Name() const { return kName; }
  std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/" + Name(); }
  std::string Tmp(const std::string& file) const { return g_clip->dir + "/" + file; }

  void* server_ = nullptr;
  void* streamer_ = nullptr;
  int video_pt_ = 0, audio_pt_ = 0;
  int port_ = 0;
  bool winsock_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> last_video_ms_{0};
  std::atomic<uint64_t> video_pushed_{0};
  std::thread pusher_;
};

}  // namespace

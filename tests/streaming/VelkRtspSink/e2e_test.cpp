// 10 s of a moving 320x240 pattern through the x264 encoder filter and a
// 48 kHz stereo tone through the outside AAC encoder into the RTSP sink,
// pushed as fast as the encoders go; the server paces the stream to its
// media clock, so the run takes about 10 s. ffprobe must find H.264 and AAC
// over RTP/UDP, and ffmpeg must decode both streams without an error or a
// lost packet. A bare H.264 stream without delimiters plays as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "enc_support.h"
#include "enclib23.h"
#include "mmreg.h"
#include "probe.h"
#include "rtspsink_fixture.h"
#include "velk_outside_encoders.h"

using namespace rtspsinktest;

namespace {

constexpr int kWidth = 320, kHeight = 240;
constexpr int kFrames = 250;  // 10 s at 25 fps
constexpr int kRate = 48000;
constexpr REFERENCE_TIME kFrameTime = UNITS / 25;

CMediaType PcmType() {
  CMediaType mt = vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  WAVEFORMATEX* w = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  std::memset(w, 0, sizeof(*w));
  w->wFormatTag = WAVE_FORMAT_PCM;
  w->nChannels = 2;
  w->nSamplesPerSec = kRate;
  w->wBitsPerSample = 16;
  w->nBlockAlign = 4;
  w->nAvgBytesPerSec = kRate * 4;
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetSampleSize(4);
  return mt;
}

// Bars moving with the picture number over mid-grey chroma.
void FillNv12(int index, BYTE* p) {
  for (int y = 0; y < kHeight; ++y) {
    BYTE* row = p + size_t(y) * kWidth;
    for (int x = 0; x < kWidth; ++x) row[x] = BYTE(((x + index * 4) / 32 % 2) ? 200 : 40 + (y * 8 / kHeight) * 16);
  }
  std::memset(p + size_t(kWidth) * kHeight, 128, size_t(kWidth) * kHeight / 2);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What ffmpeg logged, less the lines of a client port pair that was taken
// (by ffprobe beside it or another program): it tries the next pair, which
// is no fault of the stream.
std::string FfmpegWarnings(const std::string& path) {
  std::istringstream lines(ReadText(path));
  std::string out;
  for (std::string line; std::getline(lines, line);)
    if (line.find("bind failed: Address already in use") == std::string::npos) out += line + "\n";
  return out;
}

// Frames per stream index in ffmpeg's framecrc output.
std::pair<int, int> CountFramecrc(const std::string& text) {
  std::pair<int, int> n{0, 0};
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.compare(0, 2, "0,") == 0) ++n.first;
    if (line.compare(0, 2, "1,") == 0) ++n.second;
  }
  return n;
}

class RtspSinkEndToEnd : public velktest::RootTest {
 protected:
  void SetUp() override {
    if (!velktest::have_tool("ffprobe") || !velktest::have_tool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    ASSERT_TRUE(RegisterSink());
    ASSERT_TRUE(velktest::register_module("enclib23"));
    ASSERT_TRUE(velktest::register_module("velkoutenc"));
  }
};

}  // namespace

TEST_F(RtspSinkEndToEnd, EncodedStreamsPlayOverRtpUdp) {
  CComPtr<IBaseFilter> venc = enctest::MakeFilter(CLSID_VelkH264Encoder);
  CComPtr<IBaseFilter> aenc = enctest::MakeFilter(CLSID_VelkAacEncoder);
  CComPtr<IBaseFilter> sink = enctest::MakeFilter(CLSID_VelkRtspSink);
  ASSERT_TRUE(venc && aenc && sink);
  CComQIPtr<IVelkRtspSinkCfg> cfg(sink);
  CComQIPtr<IVelkStreamStatus> status(sink);
  const int port = rawhttp::FreePort();
  ASSERT_GT(port, 0);
  ASSERT_HR(S_OK, cfg->SetServerPort(port));
  ASSERT_HR(S_OK, cfg->SetStreamName("e2e"));
  ASSERT_HR(S_OK, cfg->SetServerAddress("127.0.0.1"));

  CComPtr<IBaseFilter> vsrc(
      enctest::FrameSource::Create(enctest::VideoType(MEDIASUBTYPE_NV12, kWidth, kHeight, kFrameTime),
                                   kWidth * kHeight * 3 / 2, kFrameTime, [](int index, BYTE* p) {
                                     FillNv12(index, p);
                                     return index < kFrames;
                                   }));
  CComPtr<IBaseFilter> asrc(enctest::FrameSource::Create(PcmType(), kRate / 25 * 4, UNITS / 25, [](int index, BYTE* p) {
    enctest::FillSquareTones(index, kRate, p);
    return index < kFrames;
  }));

  vt::GraphRunner g;
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(S_OK, g.Add(sink, u"Velkora RTSP Sink"));
  ASSERT_EQ(S_OK, g.Chain({vsrc, venc}));
  ASSERT_EQ(S_OK, enctest::ApplyRecordingX264Keys(venc, kWidth, kHeight, 2500, 0, 1000, 25));
  ASSERT_EQ(S_OK, g.Chain({asrc, aenc}));
  CComPtr<IPin> vin, ain;
  ASSERT_HR(S_OK, sink->FindPin(u"Video Input Pin", &vin));
  ASSERT_HR(S_OK, sink->FindPin(u"Audio Input Pin", &ain));
  ASSERT_HR(S_OK, g.graph()->ConnectDirect(vt::FindFreePin(venc, PINDIR_OUTPUT), vin, nullptr));
  ASSERT_HR(S_OK, g.graph()->ConnectDirect(vt::FindFreePin(aenc, PINDIR_OUTPUT), ain, nullptr));

  ASSERT_HR(S_OK, g.Run());
  // Ready once both tracks have their parameters.
  auto state = [&] {
    int v = -1;
    return status->GetStatus(&v) == S_OK ? v : -1;
  };
  ASSERT_TRUE(vt::WaitUntil([&] { return state() == VLQ_STREAM_STATE_WAITING; }, kDeadlineMs)) << state();

  const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/e2e";
  const std::string dir = root_.path();
  // ffmpeg decodes 5 s of both streams; ffprobe looks at the same time.
  std::string probe;
  std::thread prober([&] {
    probe = velktest::Shell(
        "timeout 40 ffprobe -v error -rtsp_transport udp -show_entries stream=codec_name,codec_type "
        "-of csv=p=0 " +
        velktest::Quote(url));
  });
  const std::string log = dir + "/ffmpeg.log";
  const std::string crc = velktest::run_capture("timeout 40 ffmpeg -nostdin -v warning -rtsp_transport udp -i " +
                                                velktest::Quote(url) + " -t 5 -f framecrc - 2>" + velktest::Quote(log));
  prober.join();

  EXPECT_NE(probe.find("h264,video"), std::string::npos) << probe;
  EXPECT_NE(probe.find("aac,audio"), std::string::npos) << probe;
  const std::string warnings = FfmpegWarnings(log);
  EXPECT_EQ(warnings, "") << "ffmpeg said:\n" << warnings;
  // ffmpeg writes the video first. Video starts at the next key frame,
  // within a second; 5 s of audio is about 234 frames.
  const auto [video, audio] = CountFramecrc(crc);
  EXPECT_GE(video, 90) << crc.substr(0, 400);
  EXPECT_GE(audio, 200) << crc.substr(0, 400);

  // The stream ends with the graph.
  ASSERT_HR(S_OK, g.Stop());
  int v = 0;
  EXPECT_HR(E_FAIL, status->GetStatus(&v));
}

// A bare H.264 stream (no access unit delimiters), a picture per sample
// pushed in real time into the video pin alone, is still cut into access
// units: ffmpeg plays 2 s of it from the next key frame without a warning.
// The pictures go round until ffmpeg is done, so a slow start of ffmpeg
// under load cannot leave it short of pictures.
TEST_F(RtspSinkEndToEnd, BareStreamPlaysOverRtpUdp) {
  Sink sink(true, false);
  ASSERT_TRUE(sink.ok());
  const std::vector<Bytes> pictures = BareAccessUnits(ReadBytes(H264Path(false, 8)));
  ASSERT_EQ(pictures.size(), 200u);
  ASSERT_HR(S_OK, sink.Run());
  std::atomic<bool> done{false};
  std::atomic<int> refused{0};
  std::thread pusher([&] {
    const auto start = std::chrono::steady_clock::now();
    // The stream goes round (it starts at a key frame with its parameter
    // sets) until ffmpeg is done, however late it comes in.
    for (size_t k = 0; !done; ++k) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * k));
      if (sink.Push(0, pictures[k % pictures.size()], REFERENCE_TIME(k) * kFrameTime,
                    REFERENCE_TIME(k + 1) * kFrameTime) != S_OK)
        ++refused;
    }
  });
  // Ready once the parameter sets went through.
  EXPECT_TRUE(sink.WaitState(VLQ_STREAM_STATE_WAITING));
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(sink.port()) + "/test";
  const std::string log = root_.path() + "/ffmpeg.log";
  const std::string crc = velktest::run_capture("timeout 40 ffmpeg -nostdin -v warning -rtsp_transport udp -i " +
                                                velktest::Quote(url) + " -t 2 -f framecrc - 2>" + velktest::Quote(log));
  done = true;
  pusher.join();
  EXPECT_EQ(refused, 0);
  const std::string warnings = FfmpegWarnings(log);
  EXPECT_EQ(warnings, "") << "ffmpeg said:\n" << warnings;
  EXPECT_GE(CountFramecrc(crc).first, 45) << crc.substr(0, 400);
}

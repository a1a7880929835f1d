// The separate device's audio through the graphs, and the audio controls on
// a running preview: a WAV capture of the line input (read by sox), the
// preview volume on the renderer's audio, and the spectrum of a tone.
// (The recording beside the card's video is in capaud_paced_test.cpp.)
#include <cmath>
#include <vector>

#include "capaud_support.h"
#include "vlqaprcs.h"

namespace capaud {
namespace {

// The renderer's last second of audio as a 48 kHz 16-bit stereo WAV file.
bool KeepRendererAudio(IBaseFilter* renderer, const std::string& file) {
  CComPtr<IVelkAudioRendererProbe> probe;
  if (!renderer || FAILED(renderer->QueryInterface(IID_IVelkAudioRendererProbe, reinterpret_cast<void**>(&probe))))
    return false;
  std::vector<BYTE> pcm(192000);
  LONG got = 0;
  if (FAILED(probe->GetCapturedAudio(pcm.data(), static_cast<LONG>(pcm.size()), &got)) || got < 96000) return false;
  pcm.resize(static_cast<size_t>(got));
  std::string raw = file + ".raw";
  velktest::write_file(raw, std::string(pcm.begin(), pcm.end()));
  return velktest::run_capture("sox -t raw -r 48000 -e signed -b 16 -c 2 '" + raw + "' '" + file + "' && echo ok")
             .find("ok") != std::string::npos;
}

LONGLONG Received(IBaseFilter* renderer) {
  CComPtr<IVelkAudioRendererProbe> probe;
  LONGLONG n = 0;
  if (renderer && SUCCEEDED(renderer->QueryInterface(IID_IVelkAudioRendererProbe, reinterpret_cast<void**>(&probe))))
    probe->GetBytesReceived(&n);
  return n;
}

TEST_F(CapAudTest, LineInputsToneReachesAWavCapture) {
  if (!velktest::have_tool("sox")) GTEST_SKIP() << "sox missing";
  CardAudio* g = OpenK07();
  ASSERT_TRUE(g);
  AudioCapSourceInfo list[4] = {};
  list[0].dwVersion = 1;
  DWORD n = 4;
  ASSERT_EQ(CAP_EC_SUCCESS, g->EnumThirdPartyAudioCapSource(list, &n));
  ASSERT_EQ((std::vector<std::string>{"Line In"}), Names(list, n));

  AudioCapSourceSetting line = {1, 0, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetThirdPartyAudioCapSource(&line));
  EXPECT_EQ(2u, g->GetAudioCaptureMode());
  ASSERT_EQ(CAP_EC_SUCCESS, g->StartStreaming());
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStartEx(4, u"C:\\aud\\line.wav", nullptr, nullptr, 0));
  const std::string file = Host("line.wav");
  ASSERT_TRUE(WaitFor([&] {
    std::error_code ec;
    return fs::file_size(file, ec) > 2 * 192000 && !ec;
  }));
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureAudioSampleStop());
  EXPECT_EQ("48000\n", velktest::run_capture("sox --i -r '" + file + "'"));
  EXPECT_NEAR(440.0, SoxStat(file, "Rough   frequency"), 15.0);
  EXPECT_NEAR(8000.0 / 32768 / std::sqrt(2.0), SoxStat(file, "RMS     amplitude"), 0.01);
}

// Volume 50 halves the amplitude the renderer is given: -6.02 dB beside 100.
TEST_F(CapAudTest, PreviewVolumeScalesTheRenderersAudio) {
  if (!velktest::have_tool("sox")) GTEST_SKIP() << "sox missing";
  CardAudio* g = OpenK07();
  ASSERT_TRUE(g);
  ASSERT_EQ(CAP_EC_SUCCESS, g->StartStreaming());
  IBaseFilter* renderer = g->AudioRender();
  ASSERT_TRUE(renderer);
  ASSERT_TRUE(WaitFor([&] { return Received(renderer) > 2 * 192000; }));
  ASSERT_TRUE(KeepRendererAudio(renderer, Host("full.wav")));

  ASSERT_EQ(CAP_EC_SUCCESS, g->SetVolume(0, 50));
  DWORD volume = 0;
  EXPECT_EQ(CAP_EC_SUCCESS, g->GetVolume(0, &volume));
  EXPECT_EQ(50u, volume);
  // The renderer's last second then holds only audio of the new volume
  // (what the processors held at the change comes first).
  const LONGLONG at = Received(renderer);
  ASSERT_TRUE(WaitFor([&] { return Received(renderer) > at + 2 * 192000; }));
  ASSERT_TRUE(KeepRendererAudio(renderer, Host("half.wav")));

  double full = SoxStat(Host("full.wav"), "RMS     amplitude");
  double half = SoxStat(Host("half.wav"), "RMS     amplitude");
  ASSERT_GT(full, 0.0);
  ASSERT_GT(half, 0.0);
  EXPECT_NEAR(-6.02, 20 * std::log10(half / full), 0.1);
  EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
}

// A 1 kHz tone at 48 kHz: 480-point frames give 100 Hz bins, so bin 10.
TEST_F(CapAudTest, SpectrumOfAToneIsHighestAtItsBin) {
  CardAudio* g = OpenK07("[Settings]\nUnpaced=1\n[Card a]\nModel=K07\nSignal=1920x1080@29.97p,48000\n"
                         "[Sound t]\nName=Tone Generator\nTone=1000\n");
  ASSERT_TRUE(g);
  AudioCapSourceSetting tone = {1, 0, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, g->SetThirdPartyAudioCapSource(&tone));
  std::vector<int32_t> values(2 * 256, 0);
  SpectrumInfo info = {0, values.data(), 0, 0};
  EXPECT_EQ(CAP_EC_ERROR_STATE, g->GetAudioSpectrumInfo(&info));
  EXPECT_EQ(CAP_EC_ERROR_STATE, g->GetAudioLoundnessInfo(&info));
  ASSERT_EQ(CAP_EC_SUCCESS, g->StartStreaming());
  EXPECT_EQ(CAP_EC_INVALID_PARAM, g->GetAudioSpectrumInfo(nullptr));

  SpectrumInfo channels = {5, nullptr, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, g->GetAudioSpectrumInfo(&channels));
  EXPECT_EQ(1u, channels.bQueryChannelsOnly);
  EXPECT_EQ(2u, channels.dwChannels);

  int peak = -1;
  ASSERT_TRUE(WaitFor([&] {
    info = {0, values.data(), 0, 0};
    if (g->GetAudioSpectrumInfo(&info) != CAP_EC_SUCCESS) return false;
    peak = 0;
    for (int k = 1; k < 256; ++k)
      if (values[k] > values[peak]) peak = k;
    return values[peak] > -100;
  }));
  EXPECT_EQ(10, peak);
  EXPECT_EQ(0u, info.bQueryChannelsOnly);
  EXPECT_EQ(2u, info.dwChannels);
  EXPECT_EQ(10, std::max_element(values.begin() + 256, values.end()) - (values.begin() + 256));

  std::vector<int32_t> loud(3, 1);
  SpectrumInfo level = {0, loud.data(), 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, g->GetAudioLoundnessInfo(&level));
  EXPECT_EQ(2u, level.dwChannels);
  for (int32_t v : loud) {
    EXPECT_LE(v, 0);
    EXPECT_GE(v, -100);
  }
  EXPECT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
}

}  // namespace
}  // namespace capaud

// The audio renderers' aids for playback tests ([Renderers] in the
// platform settings): unpaced playing, keeping all the audio, playing at
// the segment's rate, and renderers left out of their category.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graph_runner.h"
#include "streams.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "velk_renderprobe.h"

namespace {

namespace vt = velk::dstest;

constexpr DWORD kRate = 48000;
constexpr DWORD kBytesPerSecond = kRate * 4;

CMediaType Pcm16Stereo() {
  CMediaType mt = vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  WAVEFORMATEX wf{};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = 2;
  wf.nSamplesPerSec = kRate;
  wf.wBitsPerSample = 16;
  wf.nBlockAlign = 4;
  wf.nAvgBytesPerSec = kBytesPerSecond;
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetFormat(reinterpret_cast<BYTE*>(&wf), sizeof wf);
  return mt;
}

class AudioAidsTest : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(velktest::register_module("velkaudio")); }
  void Settings(const std::string& lines) {
    velktest::write_file(root_.path() + "/platform.ini", "[Renderers]\n" + lines);
  }

  // `seconds` of noise in 100 ms samples stamped with their times divided
  // by `rate`, through the DirectSound renderer.
  void Build(double seconds, double rate = 1.0) {
    ASSERT_TRUE(runner.ok());
    const size_t chunk = kBytesPerSecond / 10;
    const int count = int(seconds * 10);
    std::mt19937 rng(7);
    std::vector<vt::ScriptItem> script;
    for (int i = 0; i < count; ++i) {
      vt::ScriptItem it;
      it.data.resize(chunk);
      for (BYTE& b : it.data) b = BYTE(rng());
      it.start = REFERENCE_TIME(i * 1000000 / rate);
      it.stop = REFERENCE_TIME((i + 1) * 1000000 / rate);
      sent.insert(sent.end(), it.data.begin(), it.data.end());
      script.push_back(std::move(it));
    }
    source = vt::ScriptedSource::Create(Pcm16Stereo(), 4, LONG(chunk));
    source->SetScript(std::move(script));
    CComPtr<IBaseFilter> s(source);
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&renderer)));
    ASSERT_HR(S_OK, runner.Add(s, u"pcm"));
    ASSERT_HR(S_OK, runner.Add(renderer, u"renderer"));
    ASSERT_HR(S_OK, runner.Connect(s, renderer));
    probe = CComQIPtr<IVelkAudioRendererProbe>(renderer);
    ASSERT_TRUE(probe);
  }
  // A graph clock that does not move: only unpaced playing gets anywhere.
  void StillClock() {
    CComQIPtr<IMediaFilter> mf(runner.graph());
    ASSERT_HR(S_OK, mf->SetSyncSource(vt::ManualClock::Create(0)));
  }
  // Unpaced with `lines` set: `seconds` of noise played to the end.
  void PlayUnpaced(const std::string& lines, double seconds) {
    Settings("Unpaced=1\n" + lines);
    Build(seconds);
    StillClock();
    ASSERT_HR(S_OK, runner.RunToEnd(120000));
  }
  std::vector<BYTE> Captured() {
    LONG n = 0;
    probe->GetCapturedAudio(nullptr, 0, &n);
    std::vector<BYTE> out(static_cast<size_t>(n));
    probe->GetCapturedAudio(out.data(), n, &n);
    out.resize(size_t(n));
    return out;
  }

  // Bytes the device plays per second of its clock while a segment at
  // `rate` plays (the time stamps advance `rate` times as fast as the
  // audio).
  double MeasureAtRate(double rate) {
    CComQIPtr<IMediaFilter> mf(runner.graph());
    CComQIPtr<IReferenceClock> clock(renderer);
    if (!mf || !clock || mf->SetSyncSource(clock) != S_OK) return -1;
    if (FAILED(runner.Pause())) return -2;
    CComPtr<IEnumPins> e;
    renderer->EnumPins(&e);
    IPin* pin = nullptr;
    if (e->Next(1, &pin, nullptr) != S_OK) return -3;
    pin->NewSegment(0, MAX_TIME, rate);
    pin->Release();
    if (FAILED(runner.Run())) return -4;
    // Two moments while the device plays: clock time and bytes played.
    LONGLONG c0 = 0, c1 = 0;
    REFERENCE_TIME t0 = 0, t1 = 0;
    if (!vt::WaitUntil([&] { return probe->GetBytesConsumed(&c0) == S_OK && c0 > kBytesPerSecond / 4; }, 60000))
      return -5;
    clock->GetTime(&t0);
    probe->GetBytesConsumed(&c0);
    if (!vt::WaitUntil([&] { return probe->GetBytesConsumed(&c1) == S_OK && c1 > c0 + kBytesPerSecond / 2; }, 60000))
      return 0;
    clock->GetTime(&t1);
    probe->GetBytesConsumed(&c1);
    runner.Stop();
    return t1 > t0 ? double(c1 - c0) / (double(t1 - t0) / 1e7) : 0;
  }

  vt::GraphRunner runner;
  vt::ScriptedSource* source = nullptr;
  CComPtr<IBaseFilter> renderer;
  CComQIPtr<IVelkAudioRendererProbe> probe;
  std::vector<BYTE> sent;
};

// Unpaced, 10 s of audio complete on a clock that never moves; with Keep
// all of it is kept, and the device has consumed every byte.
TEST_F(AudioAidsTest, UnpacedCompletesAndKeepsEverything) {
  Settings("Unpaced=1\nKeep=1\n");
  Build(10);
  StillClock();
  ASSERT_HR(S_OK, runner.RunToEnd(120000));
  EXPECT_TRUE(Captured() == sent);
  LONGLONG consumed = 0, received = 0;
  probe->GetBytesConsumed(&consumed);
  probe->GetBytesReceived(&received);
  EXPECT_EQ(LONGLONG(sent.size()), consumed);
  EXPECT_EQ(LONGLONG(sent.size()), received);
}

// The WAV file the renderer wrote: a PCM header of the format sent and
// every byte received.
void ExpectWav(const std::string& path, const std::vector<BYTE>& sent) {
  const std::string wav = velktest::read_file(path);
  ASSERT_EQ(44 + sent.size(), wav.size()) << path;
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    memcpy(&v, wav.data() + at, 4);
    return v;
  };
  EXPECT_EQ(0, wav.compare(0, 4, "RIFF"));
  EXPECT_EQ(uint32_t(36 + sent.size()), u32(4));
  EXPECT_EQ(0, wav.compare(8, 8, "WAVEfmt "));
  EXPECT_EQ(16u, u32(16));
  EXPECT_EQ(0x00020001u, u32(20));  // PCM, 2 channels
  EXPECT_EQ(kRate, u32(24));
  EXPECT_EQ(kBytesPerSecond, u32(28));
  EXPECT_EQ(0x00100004u, u32(32));  // 4-byte blocks of 16 bits
  EXPECT_EQ(0, wav.compare(36, 4, "data"));
  EXPECT_EQ(uint32_t(sent.size()), u32(40));
  EXPECT_TRUE(wav.compare(44, std::string::npos, std::string(sent.begin(), sent.end())) == 0);
}

// With Keep the renderer also writes what it received as a WAV file:
// C:\velk-keep\DirectSound.wav for Keep=1, else the path given plus ".wav".
TEST_F(AudioAidsTest, KeepWritesTheAudioReceivedAsWav) {
  PlayUnpaced("Keep=1\n", 1.5);
  ExpectWav(root_.path() + "/c/velk-keep/DirectSound.wav", sent);
}

TEST_F(AudioAidsTest, KeepWithAPathWritesTheWavBesideIt) {
  mkdir((root_.path() + "/c").c_str(), 0755);
  mkdir((root_.path() + "/c/tones").c_str(), 0755);
  PlayUnpaced("Keep=C:\\tones\\run\n", 0.5);
  ExpectWav(root_.path() + "/c/tones/run.wav", sent);
}

// Off (the default), the probe keeps the last second only.
TEST_F(AudioAidsTest, WithoutKeepTheLastSecond) {
  Settings("Unpaced=1\n");
  Build(3);
  StillClock();
  ASSERT_HR(S_OK, runner.RunToEnd(120000));
  const std::vector<BYTE> got = Captured();
  ASSERT_EQ(size_t(kBytesPerSecond), got.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.end() - long(kBytesPerSecond)));
}

// With Rate, the device plays the audio as fast as its time stamps
// advance: at rate 2 a second of audio for every half second of its clock,
// at rate 0.5 half a second.
TEST_F(AudioAidsTest, RateKeepsTheClockWithTheTimeStampsAtTwo) {
  Settings("Rate=1\n");
  Build(4, 2.0);
  EXPECT_NEAR(2.0 * kBytesPerSecond, MeasureAtRate(2.0), 0.3 * kBytesPerSecond);
}

TEST_F(AudioAidsTest, RateKeepsTheClockWithTheTimeStampsAtHalf) {
  Settings("Rate=1\n");
  Build(2, 0.5);
  EXPECT_NEAR(0.5 * kBytesPerSecond, MeasureAtRate(0.5), 0.1 * kBytesPerSecond);
}

// Without, the device plays at the byte rate whatever the segment's rate.
TEST_F(AudioAidsTest, WithoutRateTheDevicePlaysAtTheByteRate) {
  Build(4, 2.0);
  EXPECT_NEAR(double(kBytesPerSecond), MeasureAtRate(2.0), 0.15 * kBytesPerSecond);
}

// Hidden renderers are not listed in their category; the default lists
// both.
TEST_F(AudioAidsTest, HiddenRenderersAreNotListed) {
  struct Case {
    const char* settings;
    bool direct_sound;
    bool wave_out;
  };
  const Case cases[] = {
      {"", true, true},
      {"Hide=WaveOut\n", true, false},
      {"Hide=Default DirectSound Device\n", false, true},
      {"Hide=DirectSound, WaveOut\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Settings(c.settings);
    const std::vector<std::u16string> names = vt::CategoryNames(CLSID_AudioRendererCategory);
    auto listed = [&](const char16_t* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    EXPECT_EQ(c.direct_sound, listed(u"Default DirectSound Device"));
    EXPECT_EQ(c.wave_out, listed(u"Default WaveOut Device"));
  }
}

}  // namespace

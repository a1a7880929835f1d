// The tempo effect: a 1 kHz tone through it at several factors and
// formats; sox measures the durations and rough frequencies of what went in
// and came out, and the output's peak frequency is found here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing.h"
#include "velk_tempo.h"
#include "windows.h"

namespace {

// Both values stay 0 when sox's output lacks the line they are read from.
struct Measure {
  double seconds = 0, hertz = 0;
};

// sox's statistics of raw 16-bit samples.
Measure SoxStat(const std::string& path, uint32_t rate, uint32_t channels) {
  // Raw samples carry no header, so rate, encoding and channels have to be given. sox prints its
  // statistics to stderr, hence the redirection.
  const std::string out = velktest::run_capture("sox -t raw -r " + std::to_string(rate) + " -e signed -b 16 -c " +
                                                std::to_string(channels) + " '" + path + "' -n stat 2>&1");
  // Finds the label, then the next colon, and lets atof skip the blanks before the number. The
  // labels must match sox's spacing exactly, as with the three blanks in the rough frequency's.
  auto value = [&](const std::string& key) {
    size_t at = out.find(key);
    if (at == std::string::npos) return 0.0;
    at = out.find(':', at);
    return std::atof(out.c_str() + at + 1);
  };
  return {value("Length (seconds)"), value("Rough   frequency")};
}

// The strongest frequency (800..1200 Hz, 1 Hz steps) of channel 0 over the
// middle second (Goertzel).
double PeakHertz(const std::vector<int16_t>& v, uint32_t rate, uint32_t channels) {
  const size_t frames = v.size() / channels;
  // Under two seconds the result is 0, which fails the callers' check against 1000 Hz.
  if (frames < 2 * size_t(rate)) return 0;
  // 2.4 s at 48000 Hz are 115200 frames, so the window runs from frame 33600 up to 81600. One
  // second of samples resolves 1 Hz, which matches the step of the search.
  const size_t first = frames / 2 - rate / 2;
  double best = 0, best_hz = 0;
  for (int hz = 800; hz <= 1200; ++hz) {
    // Goertzel's recurrence needs just this one factor per frequency. Two past values are kept,
    // and the power follows from them without complex arithmetic.
    const double k = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = first; i < first + rate; ++i) {
      const double s0 = v[i * channels] + k * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    if (power > best) best = power, best_hz = hz;
  }
  return best_hz;
}

// Interleaved samples, the same value in every channel of a frame, at an amplitude of 12000, well
// inside the 16-bit range.
std::vector<int16_t> Tone(uint32_t rate, uint32_t channels, double seconds) {
  const size_t frames = size_t(rate * seconds);
  std::vector<int16_t> v(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c) v[i * channels + c] = int16_t(std::lround(12000 * std::sin(2 * M_PI * 1000.0 * double(i) / rate)));
  return v;
}

// Writes the samples in the machine's byte order, two bytes each, and returns the path so that the
// call can stand inside SoxStat's arguments.
std::string WriteRaw(const std::string& path, const std::vector<int16_t>& v) {
  velktest::write_file(path, std::string(reinterpret_cast<const char*>(v.data()), v.size() * 2));
  return path;
}

// The stream through the effect in pieces of `piece` frames, received as
// it becomes ready, then flushed.
std::vector<int16_t> Process(VelkTempo* t, const std::vector<int16_t>& in, uint32_t channels, uint32_t piece) {
  // Room for four pieces, counted in samples; the effect's calls count in frames, hence the
  // divisions and multiplications by the channels.
  std::vector<int16_t> out, buf(size_t(piece) * channels * 4);
  auto drain = [&] {
    for (;;) {
      const int32_t n = VelkTempoReceiveSamples(t, buf.data(), uint32_t(buf.size() / channels));
      // A negative count is an error code. It fails the test here, and the loop ends on it just as
      // on 0, which means nothing is ready.
      EXPECT_GE(n, 0);
      if (n <= 0) break;
      out.insert(out.end(), buf.begin(), buf.begin() + ptrdiff_t(n) * channels);
    }
  };
  const size_t frames = in.size() / channels;
  for (size_t at = 0; at < frames; at += piece) {
    // The last piece may be shorter: 132300 frames in pieces of 333 leave 99.
    const uint32_t n = uint32_t(std::min<size_t>(piece, frames - at));
    EXPECT_EQ(VLQ_TEMPO_OK, VelkTempoPutSamples(t, in.data() + at * channels, n));
    drain();
  }
  // The flush makes the effect give out the tail it still holds, so it has to be followed by one
  // more drain.
  EXPECT_EQ(VLQ_TEMPO_OK, VelkTempoFlush(t));
  drain();
  return out;
}

// A skip in SetUp keeps the test body from running, so without sox the tests that never call it
// are skipped too.
class TempoTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    if (!velktest::have_tool("sox")) GTEST_SKIP() << "sox is not installed";
  }
};

// The factor is a speed: 3 s become 2.4 s at 1.25 and 3.75 s at 0.8. Merely playing the samples
// slower by 0.8 would move the tone to 800 Hz, which the peak search would find.
TEST_F(TempoTest, DurationFollowsTheFactorAndPitchStays) {
  struct Case {
    double factor;
    uint32_t rate, channels, piece;
  } cases[] = {{1.25, 48000, 2, 1024}, {0.8, 48000, 2, 4800}, {1.25, 44100, 1, 333}, {0.8, 22050, 6, 2000},
               {1.0, 48000, 2, 1920}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "factor " << c.factor << ", " << c.rate << " Hz, " << c.channels << " channels");
    VelkTempo* t = VelkTempoCreate();
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(VLQ_TEMPO_OK, VelkTempoSetFormat(t, c.rate, c.channels));
    ASSERT_EQ(VLQ_TEMPO_OK, VelkTempoSetFactor(t, c.factor));
    const std::vector<int16_t> in = Tone(c.rate, c.channels, 3.0);
    const std::vector<int16_t> out = Process(t, in, c.channels, c.piece);
    VelkTempoRelease(t);
    const Measure mi = SoxStat(WriteRaw(root_.path() + "/in.raw", in), c.rate, c.channels);
    const Measure mo = SoxStat(WriteRaw(root_.path() + "/out.raw", out), c.rate, c.channels);
    // Needed before the comparisons: if sox gave no figures, both sides would be 0 and the checks
    // on its values would pass.
    ASSERT_GT(mi.seconds, 2.9);
    EXPECT_NEAR(mi.seconds / c.factor, mo.seconds, 0.02 * mi.seconds / c.factor);
    // The pitch: sox's rough frequency as the input's, the peak at 1 kHz.
    EXPECT_NEAR(mi.hertz, mo.hertz, 0.02 * mi.hertz);
    EXPECT_NEAR(1000.0, PeakHertz(out, c.rate, c.channels), 20.0);
  }
}

// A format change drops what is inside: the second stream comes out alone.
TEST_F(TempoTest, FormatChangeStartsAfresh) {
  VelkTempo* t = VelkTempoCreate();
  ASSERT_EQ(VLQ_TEMPO_OK, VelkTempoSetFormat(t, 48000, 2));
  const std::vector<int16_t> first = Tone(48000, 2, 1.0);
  // This second of sound is put in but never received, so it is still inside when the format
  // changes.
  ASSERT_EQ(VLQ_TEMPO_OK, VelkTempoPutSamples(t, first.data(), 48000));
  ASSERT_EQ(VLQ_TEMPO_OK, VelkTempoSetFormat(t, 16000, 1));
  ASSERT_EQ(VLQ_TEMPO_OK, VelkTempoSetFactor(t, 0.8));
  const std::vector<int16_t> in = Tone(16000, 1, 2.0);
  const std::vector<int16_t> out = Process(t, in, 1, 800);
  VelkTempoRelease(t);
  const Measure m = SoxStat(WriteRaw(root_.path() + "/out.raw", out), 16000, 1);
  // 2 s at factor 0.8 make 2.5 s. Had the 48000 frames from before stayed, they would count as 3 s
  // at 16000 Hz and add 3.75 s.
  EXPECT_NEAR(2.5, m.seconds, 0.05);
  EXPECT_NEAR(1000.0, PeakHertz(out, 16000, 1), 20.0);
}

TEST_F(TempoTest, BadArgumentsAreRefused) {
  // Eight stereo frames, the largest count passed with it below.
  int16_t buf[16] = {};
  EXPECT_EQ(VLQ_TEMPO_E_INVALIDARG, VelkTempoSetFormat(nullptr, 48000, 2));
  EXPECT_EQ(VLQ_TEMPO_E_INVALIDARG, VelkTempoSetFactor(nullptr, 1.0));
  EXPECT_EQ(VLQ_TEMPO_E_INVALIDARG, VelkTempoPutSamples(nullptr, buf, 1));
  EXPECT_EQ(VLQ_TEMPO_E_INVALIDARG, VelkTempoReceiveSamples(nullptr, buf, 1));
  EXPECT_EQ(VLQ_TEMPO_E_INVALIDARG, VelkTempoFlush(nullptr));
  // Releasing null is the exception: it succeeds, where the other calls refuse a null handle.
  EXPECT_EQ(VLQ_TEMPO_OK, VelkTempoRelease(nullptr));

  VelkTempo* t = VelkTempoCreate();
  // A handle has no format until one is set, and until then samples, reads and flushes are
  // answered with "not ready" and not with "invalid argument".
  EXPECT_EQ(VLQ_TEMPO_E_NOTREADY, VelkTempoPutSamples(t, buf, 8));
  EXPECT_EQ(VLQ_TEMPO_E_NOTREADY, VelkTempoReceiveSamples(t, buf, 8));
  EXPECT_EQ(VLQ_TEMPO_E_NOTREADY, VelkTempoFlush(t));
  // Each pair has one bad value next to a good one, 48000 or 2, so a refusal can be traced to that
  // one.
  struct { uint32_t rate, channels; } formats[] = {{7999, 2}, {192001, 2}, {48000, 0}, {48000, 9}};
  for (auto f : formats) EXPECT_EQ(VLQ_TEMPO_E_INVALIDARG, VelkTempoSetFormat(t, f.rate, f.channels)) << f.rate << "/" << f.channels;
  // NaN compares false with everything, so a range check that only asks for too small or too large
  // would let it through.
  for (double f : {0.0, 0.09, 10.5, -1.0, std::nan("")}) EXPECT_EQ(VLQ_TEMPO_E_INVALIDARG, VelkTempoSetFactor(t, f)) << f;
  ASSERT_EQ(VLQ_TEMPO_OK, VelkTempoSetFormat(t, 48000, 2));
  EXPECT_EQ(VLQ_TEMPO_E_INVALIDARG, VelkTempoPutSamples(t, nullptr, 4));
  EXPECT_EQ(VLQ_TEMPO_E_INVALIDARG, VelkTempoReceiveSamples(t, nullptr, 4));
  // A null pointer is accepted when there are no frames to read from it; with 4 frames it is
  // refused above.
  EXPECT_EQ(VLQ_TEMPO_OK, VelkTempoPutSamples(t, nullptr, 0));
  EXPECT_EQ(0, VelkTempoReceiveSamples(t, buf, 8));
  VelkTempoRelease(t);
}

// The audio processor loads the library by this file name from the modules'
// folder.
TEST_F(TempoTest, LoadsByItsFileNameBesideTheModules) {
  HMODULE lib = LoadLibraryW(reinterpret_cast<LPCWSTR>(VLQ_TEMPO_LIBRARY_NAME));
  ASSERT_NE(nullptr, lib);
  // The lookup goes by plain name, so the functions have to be exported without C++ name mangling.
  for (const char* name : {"VelkTempoCreate", "VelkTempoSetFormat", "VelkTempoSetFactor", "VelkTempoPutSamples",
                           "VelkTempoReceiveSamples", "VelkTempoFlush", "VelkTempoRelease"})
    EXPECT_NE(nullptr, GetProcAddress(lib, name)) << name;
  char path[1024] = {};
  ASSERT_GT(GetModuleFileNameA(lib, path, sizeof path), 0u);
  // Shows that the bare file name led to the copy in the modules' folder and not to another one on
  // the search path.
  EXPECT_EQ(velktest::bin_dir() + "/vlqtempoeff_x64.so", std::string(path));
  FreeLibrary(lib);
  // velk-regsvr --all goes over every library of the modules' folder.
  for (const char* how : {"", "/u"}) {
    std::vector<std::string> args = {"/s", velktest::bin_dir() + "/vlqtempoeff_x64.so"};
    if (*how) args.insert(args.begin(), how);
    EXPECT_EQ(0, velktest::run_program(velktest::bin_dir() + "/velk-regsvr", args)) << how;
  }
}

}  // namespace

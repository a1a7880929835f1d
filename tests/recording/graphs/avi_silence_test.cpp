// An AVI recording whose audio input falls silent for a while, or for
// good, keeps every picture pushed meanwhile: pictures and audio are pushed
// in time order as fast as the calls return, the audio leaving out a span.
#include <algorithm>
#include <cstdlib>

#include "container_check.h"

namespace recgraphs {
namespace {

constexpr int64_t kSecond = 10000000;  // 100 ns units

struct SilenceCase {
  const char* name;
  int64_t silentFrom, silentUntil;  // stream seconds; until < 0: for good
  bool videoAway = false;  // the video is away instead
};

const SilenceCase kSilenceCases[] = {
    {"AudioAwayFrom10To40s", 10, 40},
    {"AudioGoneAt10s", 10, -1},
    {"VideoAwayFrom10To40s", 10, 40, true},
};

void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

struct VideoPacket {
  double pts;
  long size;
};

// pts and size of every packet of the video stream.
std::vector<VideoPacket> VideoPackets(const std::string& file) {
  std::vector<VideoPacket> out;
  for (const std::string& line :
       velktest::ProbeCsv(file, "-select_streams v:0 -show_entries packet=pts_time,size")) {
    const size_t comma = line.find(',');
    if (line[0] == 'N' || comma == std::string::npos) continue;
    out.push_back({std::atof(line.c_str()), std::atol(line.c_str() + comma + 1)});
  }
  return out;
}

class AviSilenceTest : public GraphTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(AviSilenceTest, EveryPictureIsKeptWhileTheAudioIsSilent) {
  const SilenceCase& sc = GetParam();
  RecordSpec spec = CaseSpec(CaseNamed("AviRaw"));
  spec.format.width = 160;
  spec.format.height = 120;
  spec.format.framerate = 3000;
  spec.file = Out("silence.avi");
  const int frames = 1800;
  const int64_t frameTime = kSecond / 30;
  auto silent = [&](int64_t t) {
    return t >= sc.silentFrom * kSecond && (sc.silentUntil < 0 || t < sc.silentUntil * kSecond);
  };

  VLQ_REC_HANDLE h = Create();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Configure(h, spec, nullptr), 0);
  ASSERT_EQ(api_.VelkRECStart(h), 0) << TraceText();
  const MediaFormat& f = spec.format;
  std::vector<BYTE> picture, block;
  int64_t samples = 0;
  int pushed = 0;
  for (int i = 0; i < frames; ++i) {
    // Audio up to this picture's end, in blocks of 1024 samples.
    const int64_t until = int64_t(i + 1) * f.samplingRate / 30;
    for (; samples < until; samples += 1024) {
      const int64_t t = samples * kSecond / f.samplingRate;
      if (!sc.videoAway && silent(t)) continue;
      velkrecdemo::FillTone(f, samples, 1024, block);
      VLQ_REC_SAMPLE s = {1, VLQ_REC_INPUTTYPE_RAWAUDIO, t, DWORD(block.size()), 0, block.data()};
      ASSERT_EQ(api_.VelkRECProcessInput(h, &s), 0);
    }
    if (sc.videoAway && silent(i * frameTime)) continue;
    velkrecdemo::FillPattern(f, i, picture);
    VLQ_REC_SAMPLE s = {1, VLQ_REC_INPUTTYPE_RAWVIDEO, i * frameTime, DWORD(picture.size()), f.width * 2,
                        picture.data()};
    ASSERT_EQ(api_.VelkRECProcessInput(h, &s), 0);
    ++pushed;
  }
  EXPECT_EQ(api_.VelkRECStop(h), 0);
  EXPECT_EQ(api_.VelkRECDeleteObject(h), 0);

  const std::string file = Local(spec.file);
  ASSERT_TRUE(velktest::file_exists(file));
  // Pictures with their data (an empty chunk repeats the one before): all
  // that were pushed, at their times.
  int kept = 0, keptInGap = 0;
  double last = -1;
  const double gapFrom = double(sc.silentFrom) + 2, gapUntil = sc.silentUntil < 0 ? 58 : double(sc.silentUntil) - 2;
  for (const VideoPacket& p : VideoPackets(file)) {
    if (p.size <= 0) continue;
    ++kept;
    last = std::max(last, p.pts);
    if (p.pts >= gapFrom && p.pts < gapUntil) ++keptInGap;
  }
  EXPECT_EQ(kept, pushed);
  EXPECT_EQ(keptInGap, sc.videoAway ? 0 : int((gapUntil - gapFrom) * 30 + 0.5));
  EXPECT_NEAR(last, (frames - 1) / 30.0, 0.5);
  EXPECT_EQ(Field(ProbeStream(file, "a"), "codec_name"), "pcm_s16le");
  // Audio beside lost video is kept whole.
  if (sc.videoAway) {
    double audio = 0;
    for (const std::string& line : velktest::ProbeCsv(file, "-select_streams a:0 -show_entries packet=duration_time"))
      audio += std::atof(line.c_str());
    EXPECT_NEAR(audio, frames / 30.0, 0.1);
  }
  EXPECT_EQ(DecodeErrors(file), "");
}

INSTANTIATE_TEST_SUITE_P(Unpaced, AviSilenceTest, ::testing::ValuesIn(kSilenceCases),
                         [](const ::testing::TestParamInfo<SilenceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace recgraphs

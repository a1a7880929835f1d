// The FLV multiplexer's own files in a graph: a minute of 2 Mbit/s split
// at 1 MiB into numbered files, and the run state pausing, resuming and
// flushing a recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "flv_graph_support.h"
#include "mmreg.h"

namespace flvtest {
namespace {

struct Names {
  std::mutex mu;
  std::vector<std::string> names;
};

void CALLBACK OnFile(LPCWSTR name, void* context) {
  auto* n = static_cast<Names*>(context);
  std::lock_guard<std::mutex> lock(n->mu);
  n->names.push_back(U8(std::u16string(name)));
}

// `seconds` of 320x240 at 30 fps and a constant 2 Mbit/s (x264 pads with
// filler units), one key frame a second, and 48 kHz AAC.
Streams TwoMegabit(const std::string& dir, double seconds) {
  tstest::Encoding e;
  e.seconds = seconds;
  e.fps = 30;
  e.x264 = "-b:v 2M -minrate 2M -maxrate 2M -bufsize 1M -g 30 -sc_threshold 0 "
           "-x264-params aud=1:nal-hrd=cbr";
  return tstest::Encode(dir, e);
}

// The header units every file starts with: FLV header, onMetaData and both
// sequence headers at time 0.
void ExpectHeaderUnits(const FlvFile& f) {
  ASSERT_TRUE(f.ok) << f.error;
  ASSERT_GE(f.tags.size(), 4u);
  EXPECT_EQ(f.flags, 5);
  EXPECT_EQ(f.tags[0].type, 18);
  EXPECT_EQ(f.tags[1].type, 9);
  EXPECT_EQ(f.tags[1].packet_type(), 0);
  EXPECT_EQ(f.tags[2].type, 8);
  EXPECT_EQ(f.tags[2].body.size() >= 2 ? f.tags[2].body[1] : -1, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.tags[size_t(i)].time, 0u);
}

class FlvSplitTest : public FlvGraphTest {};

TEST_F(FlvSplitTest, AutoSplitAtOneMebibyte) {
  const Streams s = TwoMegabit(root_.path(), 60);
  ASSERT_GT(s.video.size(), 1700u);
  const std::string dir = Path("rec");
  std::filesystem::create_directories(dir);
  // A file of the name the third file would take: from there on the names
  // carry a collision count.
  velktest::write_file(dir + "/out_2.flv", "in the way");
  Names names;
  MuxRun run;
  run.video = s.video;
  run.audio = s.audio;
  run.audio_type = AudioType(MEDIASUBTYPE_RAW_AAC1, 48000, 2, WAVE_FORMAT_RAW_AAC1);
  const std::string first = dir + "/out.flv";
  run.configure = [&](IBaseFilter*, IVelkFlvMux* mux) {
    DWORD options = VLQ_FLVMUX_OPTION_WRITE_FILE | VLQ_FLVMUX_OPTION_AUTO_SPLIT, limit = 1;
    ASSERT_EQ(S_OK, mux->SetParam(VLQ_FLVMUX_PROPERTY_OPTIONS, &options));
    ASSERT_EQ(S_OK, mux->SetParam(VLQ_FLVMUX_PROPERTY_FILESIZE_LIMIT, &limit));
    std::u16string name = U16(first);
    ASSERT_EQ(S_OK, mux->SetParam(VLQ_FLVMUX_PROPERTY_FILENAME_W, name.data()));
    VLQ_FLVMUX_FILE_CALLBACK_RECORD cb = {OnFile, &names};
    ASSERT_EQ(S_OK, mux->SetParam(VLQ_FLVMUX_PROPERTY_FILE_CALLBACK, &cb));
  };
  const MuxResult r = Mux(run);
  ASSERT_EQ(S_OK, r.hr);

  std::vector<std::string> files = {first, dir + "/out_1.flv"};
  for (int n = 2; velktest::file_exists(dir + "/out(1)_" + std::to_string(n) + ".flv"); ++n)
    files.push_back(dir + "/out(1)_" + std::to_string(n) + ".flv");
  // 15 MB of media in files of at most 1 MiB.
  ASSERT_GE(files.size(), 12u);
  EXPECT_EQ(velktest::read_file(dir + "/out_2.flv"), "in the way");
  EXPECT_FALSE(velktest::file_exists(dir + "/out_" + std::to_string(files.size()) + ".flv"));
  {
    std::lock_guard<std::mutex> lock(names.mu);
    EXPECT_EQ(names.names, std::vector<std::string>(files.begin() + 1, files.end()));
  }
  size_t video = 0, audio = 0;
  std::vector<size_t> sizes;
  std::vector<size_t> first_frame_tag;  // bytes of each file's first frame tag
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const std::vector<uint8_t> bytes = ReadBytes(files[i]);
    EXPECT_LE(bytes.size(), size_t(1) << 20);
    const FlvFile f = ParseFlv(bytes);
    ExpectHeaderUnits(f);
    ASSERT_GE(f.tags.size(), 4u);
    sizes.push_back(bytes.size());
    first_frame_tag.push_back(f.tags[3].body.size() + 15);
    const std::vector<const FlvTag*> v = f.Of(9), a = f.Of(8);
    ASSERT_FALSE(v.empty());
    ASSERT_FALSE(a.empty());
    video += v.size();
    audio += a.size();
    EXPECT_EQ(velktest::ProbeStream(files[i], "v:0")["codec_name"], "h264");
    EXPECT_EQ(velktest::ProbeStream(files[i], "a:0")["codec_name"], "aac");
  }
  EXPECT_EQ(velktest::DecodeErrors(files[0]), "");
  // Each file ends where the next frame would have taken it past the limit;
  // that frame opens the next file.
  for (size_t i = 0; i + 1 < files.size(); ++i) EXPECT_GT(sizes[i] + first_frame_tag[i + 1], size_t(1) << 20) << i;
  // No frame lost at a cut: the files together hold every frame received.
  EXPECT_EQ(video, s.video.size());
  EXPECT_EQ(audio, s.audio.size());
}

TEST_F(FlvSplitTest, RunStatePausesResumesAndFlushes) {
  const Streams s = TwoMegabit(root_.path(), 12);
  ASSERT_GE(s.video.size(), 360u);
  const std::string first = Path("run.flv");
  Names names;
  MuxRun run;
  run.video = s.video;
  run.audio = s.audio;
  run.audio_type = AudioType(MEDIASUBTYPE_RAW_AAC1, 48000, 2, WAVE_FORMAT_RAW_AAC1);
  run.configure = [&](IBaseFilter*, IVelkFlvMux* mux) {
    DWORD options = VLQ_FLVMUX_OPTION_WRITE_FILE;
    ASSERT_EQ(S_OK, mux->SetParam(VLQ_FLVMUX_PROPERTY_OPTIONS, &options));
    std::u16string name = U16(first);
    ASSERT_EQ(S_OK, mux->SetParam(VLQ_FLVMUX_PROPERTY_FILENAME_W, name.data()));
    VLQ_FLVMUX_FILE_CALLBACK_RECORD cb = {OnFile, &names};
    ASSERT_EQ(S_OK, mux->SetParam(VLQ_FLVMUX_PROPERTY_FILE_CALLBACK, &cb));
  };
  // Pause at picture 75 (it takes effect at the next key frame), resume at
  // 165 (writing starts again at a key frame), flush at 240, back to
  // normal at 285.
  std::vector<LONG> states(s.video.size(), 0);
  states[75] = 2;
  states[165] = 1;
  states[240] = 4;
  states[285] = 1;
  run.per_video_sample = [&](IVelkFlvMux* mux, int n) {
    if (n < int(states.size()) && states[size_t(n)]) {
      LONG v = states[size_t(n)];
      EXPECT_EQ(S_OK, mux->SetParam(VLQ_FLVMUX_PROPERTY_RUN_STATE, &v));
      LONG got = 0;
      EXPECT_EQ(S_OK, mux->GetParam(VLQ_FLVMUX_PROPERTY_RUN_STATE, &got));
      EXPECT_EQ(got, v);
    }
  };
  ASSERT_EQ(S_OK, Mux(run).hr);

  const std::string second = Path("run_1.flv"), third = Path("run_2.flv");
  {
    std::lock_guard<std::mutex> lock(names.mu);
    EXPECT_EQ(names.names, (std::vector<std::string>{second, third}));
  }
  EXPECT_FALSE(velktest::file_exists(Path("run_3.flv")));
  std::vector<size_t> counts;
  for (const std::string& path : {first, second, third}) {
    SCOPED_TRACE(path);
    const double first_tag = path == first ? 0 : 400;
    const FlvFile f = ParseFlv(ReadBytes(path));
    ExpectHeaderUnits(f);
    const std::vector<const FlvTag*> v = f.Of(9);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.front()->frame_type(), 1);
    // A start later than 400 ms puts its first tag at 400 ms.
    const std::vector<const FlvTag*> a = f.Of(8);
    ASSERT_FALSE(a.empty());
    EXPECT_NEAR(double(std::min(v.front()->time, a.front()->time)), first_tag, 1.0);
    EXPECT_EQ(velktest::DecodeErrors(path), "");
    counts.push_back(v.size());
  }
  // The pause ends the first file before the first key frame that reaches
  // the head of the buffered video after picture 75 (60 or 90, as much as
  // the streams' interleaving left buffered); the resume starts the second
  // at the key frame 180 and the flush writes out what was buffered at
  // 240; from the key frame 300 on the rest goes to the third file.
  EXPECT_TRUE(counts[0] == 60 || counts[0] == 90) << counts[0];
  EXPECT_GE(counts[1], 58u);
  EXPECT_LE(counts[1], 60u);
  EXPECT_GE(counts[2], s.video.size() - 300);
  EXPECT_LE(counts[2], s.video.size() - 285);
}

}  // namespace
}  // namespace flvtest

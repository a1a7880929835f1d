// 300 frames of 1080p YUY2 at 29.97 fps through the filter, set up with the
// recording library's x264 key sequence, against the x264 command-line
// encoder fed the same pictures with the same options.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>

#include <sched.h>

#include "enc_fixture.h"

namespace enctest {

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 300, kBFrames = 2;
constexpr REFERENCE_TIME kNtsc = 333667;
const char* const kPattern = "testsrc2=size=1920x1080:rate=30000/1001";

// ffmpeg's average luma PSNR of two streams against the test pattern, in one
// pass over the pattern. ffmpeg prints the two summaries in no fixed order:
// each is told by its filter's index (psnr_1 reads the first stream).
std::pair<double, double> LumaPsnr(const std::string& a, const std::string& b) {
  std::string out = velktest::run_capture(
      "ffmpeg -nostdin -i '" + a + "' -i '" + b + "' -f lavfi -i " + kPattern +
      " -lavfi '[2:v]split[p0][p1];[0:v][p0]psnr=shortest=1[o0];[1:v][p1]psnr=shortest=1[o1]'"
      " -map '[o0]' -f null - -map '[o1]' -f null - 2>&1");
  std::map<int, double> values;
  std::regex psnr("Parsed_psnr_([0-9]+) @ [^\\]]*\\] PSNR y:([0-9.]+)");
  for (std::sregex_iterator it(out.begin(), out.end(), psnr), end; it != end; ++it)
    values[std::atoi((*it)[1].str().c_str())] = std::atof((*it)[2].str().c_str());
  if (values.size() != 2) return {0, 0};
  return {values.begin()->second, values.rbegin()->second};
}

// x264's sliced threads take their slice count from the CPUs the process may
// use, and its row-level rate control varies with it: both encoders run on
// the same two CPUs (the command line inherits the mask) so that they cut
// the same slices whatever the machine.
bool UseTwoCpus() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return false;
  cpu_set_t two;
  CPU_ZERO(&two);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &two);
    ++taken;
  }
  return taken > 0 && sched_setaffinity(0, sizeof(two), &two) == 0;
}

class Enclib23Acceptance : public EncoderTest {};

TEST_F(Enclib23Acceptance, RecordingKeysGiveTheStreamTheReferenceEncoderGives) {
  const std::string generate =
      std::string("ffmpeg -nostdin -v error -f lavfi -i ") + kPattern + " -frames:v " + std::to_string(kFrames);

  ASSERT_TRUE(UseTwoCpus());

  // The filter.
  CComPtr<IBaseFilter> encoder = CreateEncoder();
  ASSERT_TRUE(encoder);
  const LONG frame_bytes = kWidth * kHeight * 2;
  // YUY2 made from the 4:2:0 pattern by repeating each chroma line, so the
  // filter's 4:2:0 conversion gives back the pictures the CLI is fed.
  FILE* pipe =
      popen((generate + " -vf format=yuv420p -sws_flags neighbor -pix_fmt yuyv422 -f rawvideo -").c_str(), "r");
  ASSERT_TRUE(pipe);
  CComPtr<FrameSource> source(FrameSource::Create(
      VideoType(MEDIASUBTYPE_YUY2, kWidth, kHeight, kNtsc), frame_bytes, kNtsc,
      [&](int, BYTE* buffer) { return fread(buffer, 1, size_t(frame_bytes), pipe) == size_t(frame_bytes); }));
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
  vt::GraphRunner runner;
  ASSERT_EQ(runner.Chain({source, encoder, sink}), S_OK);
  ASSERT_EQ(ApplyRecordingX264Keys(encoder, kWidth, kHeight, 2997, kBFrames), S_OK);
  ASSERT_EQ(runner.Run(), S_OK);
  ASSERT_TRUE(sink->WaitForEndOfStream(120000));
  runner.Stop();
  pclose(pipe);
  std::vector<vt::ReceivedSample> samples = sink->Samples();
  ASSERT_EQ(int(samples.size()), kFrames);
  const std::string ours = WriteFile(Dir(), "out.h264", Concat(samples));

  // The command-line encoder with the options the keys map to.
  const std::string reference = Dir() + "/reference.h264";
  std::string cli = generate +
                    " -pix_fmt yuv420p -f rawvideo - | x264 --quiet --input-res 1920x1080 --input-csp i420"
                    " --fps 30000/1001 --force-cfr --preset ultrafast --bframes 2 --b-adapt 0 --no-scenecut"
                    " --keyint 30 --min-keyint 1 --bitrate 15000 --vbv-maxrate 120000 --vbv-bufsize 60000"
                    " --qcomp 0 --ratetol 1.0 --ref 1 --no-cabac --no-8x8dct --partitions none --me dia"
                    " --trellis 0 --profile high --sliced-threads --slices 2 --aud --sar 1:1 -o '" +
                    reference + "' - 2>&1";
  std::string cli_out = velktest::run_capture(cli);
  ASSERT_TRUE(velktest::file_exists(reference)) << cli_out;

  // What ffprobe reads.
  std::vector<Probe> mine = velktest::ProbeStreams(ours, "-count_frames"), theirs = velktest::ProbeStreams(reference);
  ASSERT_EQ(mine.size(), 1u);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(mine[0]["codec_name"], "h264");
  EXPECT_EQ(mine[0]["nb_read_frames"], "300");
  EXPECT_EQ(mine[0]["r_frame_rate"], "30000/1001");
  EXPECT_EQ(mine[0]["sample_aspect_ratio"], "1:1");
  EXPECT_EQ(mine[0]["width"], "1920");
  EXPECT_EQ(mine[0]["height"], "1080");
  EXPECT_EQ(mine[0]["profile"], theirs[0]["profile"]);
  EXPECT_EQ(mine[0]["level"], theirs[0]["level"]);
  int status = -1;
  EXPECT_EQ(velktest::DecodeErrors(ours, "-xerror", &status), "");
  EXPECT_EQ(status, 0);

  // Key frames exactly at the GOP length.
  std::vector<Probe> frames = ProbeFrames(ours);
  ASSERT_EQ(int(frames.size()), kFrames);
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(frames[i]["key_frame"], i % 30 == 0 ? "1" : "0") << i;

  // ffmpeg's reading of the headers: the marker after every PPS, no SEI of
  // x264's own.
  std::string trace =
      velktest::run_capture("ffmpeg -nostdin -i '" + ours + "' -c:v copy -bsf:v trace_headers -f null - 2>&1");
  std::vector<std::string> units;
  std::regex unit(
      "\\] (Access Unit Delimiter|Sequence Parameter Set|Picture Parameter Set|"
      "Supplemental Enhancement Information|Slice Header)\\s*$");
  std::regex payload("(last_payload_type_byte)\\s+[01]+ = ([0-9]+)");
  std::regex size("(last_payload_size_byte)\\s+[01]+ = ([0-9]+)");
  int user_data = 0;
  std::vector<int> sei_types, sei_sizes;
  // The parameter sets of the stream's extradata come before the first packet.
  size_t pos = trace.find("] Packet: ");
  while (pos < trace.size()) {
    size_t end = trace.find('\n', pos);
    if (end == std::string::npos) end = trace.size();
    std::string line = trace.substr(pos, end - pos);
    pos = end + 1;
    std::smatch m;
    if (std::regex_search(line, m, unit)) units.push_back(m[1]);
    if (std::regex_search(line, m, payload)) sei_types.push_back(std::atoi(m[2].str().c_str()));
    if (std::regex_search(line, m, size)) sei_sizes.push_back(std::atoi(m[2].str().c_str()));
    if (line.find("] User Data Unregistered") != std::string::npos) ++user_data;
  }
  int pps = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i] != "Picture Parameter Set") continue;
    ++pps;
    ASSERT_LT(i + 1, units.size());
    EXPECT_EQ(units[i + 1], "Supplemental Enhancement Information") << "unit " << i;
  }
  EXPECT_EQ(pps, kFrames / 30);
  EXPECT_EQ(int(sei_types.size()), pps) << "only the markers are SEI";
  EXPECT_EQ(user_data, pps);
  for (int t : sei_types) EXPECT_EQ(t, 5);
  for (int s : sei_sizes) EXPECT_EQ(s, 17);
  std::vector<uint8_t> stream = Concat(samples);
  EXPECT_EQ(std::string(stream.begin(), stream.end()).find("x264 - core"), std::string::npos);

  // Quality against the reference encoder.
  auto [psnr_ours, psnr_theirs] = LumaPsnr(ours, reference);
  RecordProperty("luma_psnr_filter", std::to_string(psnr_ours));
  RecordProperty("luma_psnr_x264_cli", std::to_string(psnr_theirs));
  RecordProperty("profile_level", mine[0]["profile"] + " " + mine[0]["level"]);
  ASSERT_GT(psnr_ours, 20.0);
  ASSERT_GT(psnr_theirs, 20.0);
  EXPECT_NEAR(psnr_ours, psnr_theirs, 0.2);
}

// The slice number holds whatever the CPUs: every picture is cut into the
// filter's two slices, also when the process may use many more CPUs.
TEST_F(Enclib23Acceptance, PicturesHaveTheSliceNumberOnAnyMachine) {
  cpu_set_t all;
  CPU_ZERO(&all);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &all);
  sched_setaffinity(0, sizeof(all), &all);  // as many as the machine grants
  constexpr int w = 1280, h = 720, frames = 4;
  CComPtr<IBaseFilter> encoder = CreateEncoder();
  ASSERT_TRUE(encoder);
  const LONG frame_bytes = w * h * 2;
  CComPtr<FrameSource> source(FrameSource::Create(VideoType(MEDIASUBTYPE_YUY2, w, h, kNtsc), frame_bytes, kNtsc,
                                                  [&](int index, BYTE* buffer) {
                                                    if (index >= frames) return false;
                                                    for (LONG i = 0; i < frame_bytes; ++i)
                                                      buffer[i] = BYTE((i * 7 + index * 13) & 0xFF);
                                                    return true;
                                                  }));
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
  vt::GraphRunner runner;
  ASSERT_EQ(runner.Chain({source, encoder, sink}), S_OK);
  ASSERT_EQ(ApplyRecordingX264Keys(encoder, w, h, 3000, 0), S_OK);
  ASSERT_EQ(runner.Run(), S_OK);
  ASSERT_TRUE(sink->WaitForEndOfStream(60000));
  runner.Stop();
  std::vector<vt::ReceivedSample> samples = sink->Samples();
  ASSERT_EQ(int(samples.size()), frames);
  for (size_t n = 0; n < samples.size(); ++n) {
    const std::vector<BYTE>& d = samples[n].data;
    int slices = 0;
    for (size_t i = 0; i + 3 < d.size(); ++i) {
      if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
      const int type = d[i + 3] & 0x1F;
      slices += type == 1 || type == 5;
    }
    EXPECT_EQ(slices, 2) << "picture " << n;
  }
}

}  // namespace

}  // namespace enctest

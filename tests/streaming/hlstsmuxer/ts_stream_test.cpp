// A short stream made of nothing but this library's packets (H.264 and MP2
// units from ffmpeg, PAT/PMT, NIT, SDT, nulls), read back by ffprobe,
// ffmpeg, tstools and the shared checker.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "probe.h"
#include "testing.h"
#include "ts_packets.h"

using namespace hlstsmuxer;

namespace {

std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string s = velktest::read_file(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Access units of an H.264 stream with delimiters: cut before each AUD.
std::vector<std::vector<uint8_t>> CutAtDelimiters(const std::vector<uint8_t>& es) {
  // Looks for 00 00 01 followed by NAL type 9. A zero just before is taken along, so a four-byte
  // start code stays whole with its own unit. Bytes before the first delimiter belong to no unit,
  // and a stream without delimiters gives an empty result.
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 <= es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && (es[i + 3] & 0x1F) == 9)
      starts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    // A unit runs up to the next delimiter, the last one to the end, so nothing between delimiters
    // is lost.
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
    units.emplace_back(es.begin() + starts[k], es.begin() + end);
  }
  return units;
}

// Collects whole packets in memory in the order of the calls. It keeps the counters of the tables
// and null packets, while those of video and audio belong to the caller. `info_` is a copy, but
// the stream list it points to must outlive the writer.
class StreamWriter {
 public:
  explicit StreamWriter(TsTableInfo info) : info_(info) {}

  void Put(const uint8_t* p) { out_.insert(out_.end(), p, p + kTsPacketSize); }

  void Tables() {
    uint8_t pair[376];
    // The counter is handed over and then stepped here, and PAT and PMT share its value. It may
    // run past 15, since the packet takes only the low four bits. WriteTsPacket differs: it steps
    // the caller's counter itself.
    ASSERT_HR(S_OK, BuildPatPmt(info_, psiCc_++, pair));
    Put(pair);
    Put(pair + 188);
  }
  void Nit() {
    uint8_t p[188];
    WriteNitPacket(info_, nitCc_++, p);
    Put(p);
  }
  void Sdt() {
    uint8_t p[188];
    ASSERT_HR(S_OK, WriteSdtPacket(info_, sdtCc_++, p));
    Put(p);
  }
  void Null() {
    uint8_t p[188];
    WriteNullPacket(p, nullCc_++);
    Put(p);
  }
  // A unit's packets, the first carrying `pcr` (or none).
  void Unit(const std::vector<uint8_t>& data, uint32_t pid, uint32_t streamId, int64_t pts, int64_t dts, int64_t pcr,
            uint8_t& cc) {
    PesJob job;
    job.pid = pid;
    job.streamId = streamId;
    job.pts = pts;
    job.dts = dts;
    job.data = data.data();
    job.size = data.size();
    uint8_t p[188];
    // Any result but S_OK ends the unit; after the last byte that is the normal way out, and the
    // buffer then holds no packet to store.
    while (WriteTsPacket(job, pcr, cc, p, false) == S_OK) {
      Put(p);
      pcr = kNoPcr;
    }
  }

  const std::vector<uint8_t>& bytes() const { return out_; }

 private:
  TsTableInfo info_;
  // One counter for each kind of packet, because a receiver checks continuity for each PID on its
  // own.
  uint8_t psiCc_ = 0, nitCc_ = 0, sdtCc_ = 0, nullCc_ = 0;
  std::vector<uint8_t> out_;
};

// The ffmpeg runs are done once for the suite, so what they produce is held in static members and
// must not be changed by a test.
class TsStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new velktest::TempRoot();
    const std::string h264 = dir_->path() + "/v.h264", mp2 = dir_->path() + "/a.mp2";
    // 1.2 s at 25 fps are 30 frames. Without B-frames decoding order is display order, so times
    // can be counted up by unit index, and the inserted delimiters are what CutAtDelimiters needs.
    ASSERT_TRUE(velktest::Ffmpeg("-f lavfi -i testsrc=size=96x64:rate=25:duration=1.2 -c:v libx264 -bf 0 -g 10 "
                                 "-pix_fmt yuv420p -bsf:v h264_metadata=aud=insert -f h264 " +
                                 velktest::Quote(h264)));
    ASSERT_TRUE(velktest::Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1.2 -c:a mp2 -b:a 192k "
                                 "-f mp2 " +
                                 velktest::Quote(mp2)));
    video_ = new std::vector<std::vector<uint8_t>>(CutAtDelimiters(ReadBytes(h264)));
    // Layer II at 48 kHz and 192 kbit/s: 576-byte frames of 1152 samples.
    const auto a = ReadBytes(mp2);
    audio_ = new std::vector<std::vector<uint8_t>>();
    // 144 * 192000 / 48000 = 576 bytes a frame. The condition leaves out an incomplete last frame.
    for (size_t at = 0; at + 576 <= a.size(); at += 576) {
      // Each cut must land on a sync byte; a frame of another size would move the later cuts off
      // it.
      ASSERT_EQ(0xFF, a[at]);
      audio_->emplace_back(a.begin() + at, a.begin() + at + 576);
    }
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also works after a setup that stopped early.
    delete video_;
    delete audio_;
    delete dir_;
  }

  static velktest::TempRoot* dir_;
  static std::vector<std::vector<uint8_t>>* video_;
  static std::vector<std::vector<uint8_t>>* audio_;
};

velktest::TempRoot* TsStreamTest::dir_ = nullptr;
std::vector<std::vector<uint8_t>>* TsStreamTest::video_ = nullptr;
std::vector<std::vector<uint8_t>>* TsStreamTest::audio_ = nullptr;

}  // namespace

TEST_F(TsStreamTest, ToolsReadProgramNamesTimesAndFrames) {
  ASSERT_EQ(30u, video_->size());
  ASSERT_GT(audio_->size(), 40u);
  const TsTableStream mp2{4, 0x1100, 0};
  TsTableInfo info;
  info.programNumber = 7;
  info.nitEnabled = true;
  info.serviceName = "Ward 3 camera";
  info.providerName = "Velk";
  info.streams = &mp2;
  info.streamCount = 1;
  StreamWriter w(info);

  // Video at 25 fps from PTS 1 s, each DTS one frame earlier; audio at 24 ms
  // a frame from 1 s; the PCR rides in each frame's first packet, 100 ms
  // before its DTS.
  uint8_t videoCc = 0, audioCc = 0;
  size_t nextAudio = 0;
  std::vector<int64_t> videoPts;
  for (size_t i = 0; i < video_->size(); ++i) {
    // 3600 ticks of 90 kHz are 40 ms. Frame 0 gets PTS 90000, DTS 86400 and PCR (86400 - 9000) *
    // 300 = 23220000.
    const int64_t pts = 90000 + int64_t(i) * 3600, dts = pts - 3600;
    // Tables come before the first unit and then every 200 ms, well inside the 500 ms given to the
    // checker.
    if (i % 5 == 0) w.Tables();
    if (i % 25 == 0) {
      w.Sdt();
      w.Nit();
    }
    w.Unit((*video_)[i], 0x1011, 0xE0, pts, dts, (dts - 9000) * 300, videoCc);
    videoPts.push_back(pts);
    // Sends the audio that starts before the next video frame: with frame 0 those at 90000 and
    // 92160, while 94320 waits. `nextAudio` ends as the number of frames written, which the packet
    // count below relies on.
    while (nextAudio < audio_->size() && 90000 + int64_t(nextAudio) * 2160 < pts + 3600) {
      w.Unit((*audio_)[nextAudio], 0x1100, 0xC0, 90000 + int64_t(nextAudio) * 2160, kNoDts, kNoPcr, audioCc);
      ++nextAudio;
    }
    // Null packets between the units must be passed over by all readers, yet they count in the
    // packet total.
    w.Null();
  }
  const std::string out = dir_->path() + "/own.ts";
  velktest::write_file(out, std::string(w.bytes().begin(), w.bytes().end()));

  const std::string programs = velktest::Ffprobe(out, "-show_programs");
  // The ids are printed in decimal: 256 is the default PMT PID 0x100, 4113 is the video PID
  // 0x1011.
  EXPECT_NE(std::string::npos, programs.find("program_num=7")) << programs;
  EXPECT_NE(std::string::npos, programs.find("pmt_pid=256")) << programs;
  EXPECT_NE(std::string::npos, programs.find("pcr_pid=4113")) << programs;
  EXPECT_NE(std::string::npos, programs.find("TAG:service_name=Ward 3 camera")) << programs;
  EXPECT_NE(std::string::npos, programs.find("TAG:service_provider=Velk")) << programs;

  const auto streams = velktest::ProbeStreams(out);
  ASSERT_EQ(2u, streams.size());
  EXPECT_EQ("h264", streams[0].at("codec_name"));
  EXPECT_EQ("0x1011", streams[0].at("id"));
  EXPECT_EQ("mp2", streams[1].at("codec_name"));
  EXPECT_EQ("0x1100", streams[1].at("id"));

  EXPECT_EQ(videoPts, velktest::PacketPts(out, "v"));
  const auto dts = velktest::ProbeCsv(out, "-select_streams v -show_entries packet=dts");
  ASSERT_EQ(videoPts.size(), dts.size());
  // Only the text before the first comma is compared, as a CSV line may carry more fields. For
  // frame 4 that is 104400 - 3600 = 100800.
  EXPECT_EQ(std::to_string(videoPts[4] - 3600), dts[4].substr(0, dts[4].find(',')));
  EXPECT_EQ(int(nextAudio), velktest::CountPackets(out, "a"));

  // Starts as a failure, so a status that is never filled in cannot pass for success.
  int status = -1;
  EXPECT_EQ("", velktest::DecodeErrors(out, "", &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ(30, velktest::CountFrames(out, "v"));

  const std::string report = velktest::Shell("tsreport " + velktest::Quote(out));
  EXPECT_NE(std::string::npos, report.find("Read " + std::to_string(w.bytes().size() / 188) + " TS packets"))
      << report;

  const std::string tools = std::string(VELK_SHARED_TOOLS) + "/tscheck.py";
  // The skip stands after all other checks, so those have run by then and a failure among them
  // still counts.
  if (!velktest::file_exists(tools)) GTEST_SKIP() << tools << " not found: the shared checker did not run";
  // This run only collects the report for the failure message; the second run gives the exit
  // status that decides.
  const std::string check = velktest::Shell("python3 " + velktest::Quote(tools) + " " + velktest::Quote(out) +
                                            " --pcr-max-ms 100 --psi-max-ms 500");
  EXPECT_EQ(0, velktest::run_program("/usr/bin/python3", {tools, out, "--pcr-max-ms", "100", "--psi-max-ms", "500"}))
      << check;
}

// Ten seconds of a noisy moving 1080p 29.97 YUY2 pattern pushed at the real
// rate through NVENC into MP4 (no B frames) and TS (two B frames), checked
// with ffprobe and on the elementary-stream callback.
#include "nvenc_record.h"

namespace recgraphs {
namespace {

class NvencRealTime : public RealTimeRecordTest {};

TEST_F(NvencRealTime, TenSecondsOfFullHd) {
  velktest::write_file(root_.path() + "/gpu.ini", kNvidiaAdapter);
  const struct {
    DWORD container;
    const char* file;
    DWORD bframes;
  } cases[] = {{VLQ_REC_OUTPUTTYPE_MP4, "nvenc.mp4", 0}, {VLQ_REC_OUTPUTTYPE_TS, "nvenc.ts", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EsUnits units;
    const DWORD bframes = c.bframes;
    const std::string path = RecordTenSeconds(c.container, c.file, 2, &bframes, &units);
    ASSERT_FALSE(path.empty());
    const Fields v = ProbeStream(path, "v");
    EXPECT_EQ(Field(v, "codec_name"), "h264");
    EXPECT_EQ(Field(v, "profile"), "High");
    EXPECT_EQ(Field(v, "level"), "40");
    EXPECT_EQ(Field(v, "nb_read_frames"), "300");
    const std::vector<std::string> keys = velktest::ProbeCsv(path, "-select_streams v -show_entries frame=key_frame,pict_type");
    ASSERT_EQ(keys.size(), 300u);
    bool has_b = false;
    for (size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].substr(0, 1), i % 30 == 0 ? "1" : "0") << i;
      has_b = has_b || keys[i].find('B') != std::string::npos;
    }
    EXPECT_EQ(has_b, c.bframes > 0);
    // The mean rate of the elementary stream within 10 % of 15 Mbit/s.
    std::lock_guard<std::mutex> hold(units.lock);
    ASSERT_EQ(units.units.size(), 300u);
    double bytes = 0;
    for (const auto& u : units.units) {
      bytes += double(u.size());
      std::vector<BYTE> delimiter;
      const std::vector<int> types = NalTypes(u, &delimiter);
      ASSERT_GE(types.size(), 4u);
      EXPECT_EQ(types[0], 9);
      EXPECT_EQ(delimiter.at(0), c.bframes ? 0x50 : 0x30);
      EXPECT_EQ(types[1], 7);
      EXPECT_EQ(types[2], 8);
    }
    const double rate = bytes * 8 / (300 / 29.97);
    EXPECT_NEAR(rate, 15e6, 1.5e6);
  }
}

}  // namespace
}  // namespace recgraphs

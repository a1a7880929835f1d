// Ten seconds of a noisy moving 1080p 29.97 YUY2 pattern pushed at the real
// rate through the AMD filter into MP4 and TS, checked with ffprobe and on
// the elementary-stream callback.
#include "nvenc_record.h"

namespace recgraphs {
namespace {

class AmdRealTime : public RealTimeRecordTest {};

TEST_F(AmdRealTime, TenSecondsOfFullHd) {
  velktest::write_file(root_.path() + "/gpu.ini", "[Adapter 1]\nVendor=AMD\nDescription=Radeon RX 5600 XT\n");
  const struct {
    DWORD container;
    const char* file;
  } cases[] = {{VLQ_REC_OUTPUTTYPE_MP4, "amd.mp4"}, {VLQ_REC_OUTPUTTYPE_TS, "amd.ts"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EsUnits units;
    const std::string path = RecordTenSeconds(c.container, c.file, 4, nullptr, &units);
    ASSERT_FALSE(path.empty());
    const Fields v = ProbeStream(path, "v");
    EXPECT_EQ(Field(v, "codec_name"), "h264");
    EXPECT_EQ(Field(v, "profile"), "Constrained Baseline");
    EXPECT_EQ(Field(v, "level"), "42");
    EXPECT_EQ(Field(v, "nb_read_frames"), "300");
    const std::vector<std::string> keys = velktest::ProbeCsv(path, "-select_streams v -show_entries frame=key_frame");
    ASSERT_EQ(keys.size(), 300u);
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i].substr(0, 1), i % 30 == 0 ? "1" : "0") << i;
    std::lock_guard<std::mutex> hold(units.lock);
    ASSERT_EQ(units.units.size(), 300u);
    double bytes = 0;
    for (size_t i = 0; i < units.units.size(); ++i) {
      bytes += double(units.units[i].size());
      if (i == 0) continue;
      const std::vector<int> types = NalTypes(units.units[i]);
      ASSERT_GE(types.size(), 4u) << i;
      EXPECT_EQ(types[0], 9) << i;
      EXPECT_EQ(types[1], 7) << i;
      EXPECT_EQ(types[2], 8) << i;
    }
    EXPECT_NEAR(bytes * 8 / (300 / 29.97), 15e6, 1.5e6);
  }
}

}  // namespace
}  // namespace recgraphs

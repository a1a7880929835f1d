// Ten seconds of a noisy moving 1080p 29.97 YUY2 pattern pushed at the real
// rate through the AMD filter into MP4 and TS, checked with ffprobe and on
// the elementary-stream callback.
#include "nvenc_record.h"

namespace recgraphs {
namespace {

class AmdRealTime : public GraphTest {};

TEST_F(AmdRealTime, TenSecondsOfFullHd) {
  velktest::write_file(root_.path() + "/gpu.ini", "[Adapter 1]\nVendor=AMD\nDescription=Radeon RX 5600 XT\n");
  const struct {
    DWORD container;
    const char* file;
  } cases[] = {{VLQ_REC_OUTPUTTYPE_MP4, "amd.mp4"}, {VLQ_REC_OUTPUTTYPE_TS, "amd.ts"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    RecordSpec spec;
    spec.container = c.container;
    spec.inputMask = VLQ_REC_INPUTTYPE_RAWVIDEO;
    spec.format.width = 1920;
    spec.format.height = 1080;
    spec.format.framerate = 2997;
    spec.file = Out(c.file);
    EsUnits units;
    VLQ_REC_HANDLE h = Create();
    ASSERT_EQ(Configure(h, spec, nullptr), 0);
    DWORD device = 4, bitrate = 15000, gop = 30;
    ASSERT_EQ(api_.VelkRECSetEncoderProperty(h, VLQ_REC_MPEG4VIDEOENC_HWVADEVICETYPE, &device), 0);
    ASSERT_EQ(api_.VelkRECSetEncoderProperty(h, VLQ_REC_MPEG4VIDEOENC_BITRATE, &bitrate), 0);
    ASSERT_EQ(api_.VelkRECSetEncoderProperty(h, VLQ_REC_MPEG4VIDEOENC_GOPLENGTH, &gop), 0);
    VLQ_REC_ES_CALLBACK_INFO es = {1, EsUnits::OnVideo, EsUnits::OnAudio, &units, nullptr};
    ASSERT_EQ(api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_CALLBACK_ES, &es), 0);
    ASSERT_EQ(api_.VelkRECStart(h), 0);
    EXPECT_EQ(PushVideo(api_, h, spec.format, 300, true), 0);
    EXPECT_EQ(api_.VelkRECStop(h), 0);
    api_.VelkRECDeleteObject(h);

    const std::string path = Local(spec.file);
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

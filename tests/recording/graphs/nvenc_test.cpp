// The recording library's NVENC road on declared adapters, 640x480
// unpaced: the capability masks, the device types that take NVENC, what
// the filter is asked and refuses, and a machine without a GPU.
#include "nvenc_record.h"

namespace recgraphs {
namespace {

class NvencRecord : public GpuRecordTest {};

TEST_F(NvencRecord, NoGpuNoNvenc) {
  EXPECT_EQ(Caps(VLQ_REC_MPEG4VIDEOENC_HWVACAPS) & VLQ_REC_CAPS_NVENC_H264, 0u);
  VLQ_REC_HANDLE h = Create();
  DWORD device = 2;
  EXPECT_EQ(api_.VelkRECSetEncoderProperty(h, VLQ_REC_MPEG4VIDEOENC_HWVADEVICETYPE, &device),
            VLQ_REC_EC_NOT_SUPPORTED);
  api_.VelkRECDeleteObject(h);
  EXPECT_EQ(GpuLog(), "");
}

TEST_F(NvencRecord, NvidiaAdapterRecordsThroughNvenc) {
  Declare(kNvidiaAdapter);
  EXPECT_EQ(Caps(VLQ_REC_MPEG4VIDEOENC_HWVACAPS), DWORD(VLQ_REC_CAPS_NVENC_H264));
  EsUnits units;
  ASSERT_EQ(RecordWith(2, &units), 0);
  // The keys reached the filter (no aspect-ratio key ends them early).
  EXPECT_NE(GpuLog().find("codec=h264 640x480 fps=2997/100 rc=2 bitrate=4000000"), std::string::npos) << GpuLog();
  std::lock_guard<std::mutex> hold(units.lock);
  ASSERT_EQ(units.units.size(), 30u);
  for (const auto& u : units.units) {
    std::vector<BYTE> delimiter;
    const std::vector<int> types = NalTypes(u, &delimiter);
    ASSERT_GE(types.size(), 4u);
    EXPECT_EQ(types[0], 9);
    EXPECT_EQ(delimiter.at(0), 0x30);
    EXPECT_EQ(types[1], 7);
    EXPECT_EQ(types[2], 8);
  }
  const Fields v = ProbeStream(Local(Out("nvenc.mp4")), "v");
  EXPECT_EQ(Field(v, "codec_name"), "h264");
  EXPECT_EQ(Field(v, "nb_read_frames"), "30");
}

TEST_F(NvencRecord, QuickSyncDeclaredBesideNvidiaAndDeviceTypeThreeTakesNvenc) {
  Declare(kNvidiaAdapter);
  velktest::write_file(root_.path() + "/platform.ini", "[QuickSync]\r\nAvailable=1\r\n");
  // The software filter's hardware-library probe runs unconnected, so the
  // library reports no Quick Sync whatever the platform says; NVENC stays.
  EXPECT_EQ(Caps(VLQ_REC_MPEG4VIDEOENC_HWVACAPS) & VLQ_REC_CAPS_NVENC_H264, DWORD(VLQ_REC_CAPS_NVENC_H264));
  velktest::write_file(root_.path() + "/gpu.log", "");
  EsUnits units;
  ASSERT_EQ(RecordWith(3, &units, 10), 0);
  EXPECT_NE(GpuLog().find("nvEncInitializeEncoder device=0 codec=h264 640x480"), std::string::npos) << GpuLog();
}

TEST_F(NvencRecord, RefusedSessionLeavesTheSoftwareEncoder) {
  Declare(std::string(kNvidiaAdapter) + "[Runtime]\nSessionRefused=1\n");
  EXPECT_EQ(Caps(VLQ_REC_MPEG4VIDEOENC_HWVACAPS) & VLQ_REC_CAPS_NVENC_H264, 0u);
}

}  // namespace
}  // namespace recgraphs

// The recording library's AMD road on declared adapters, unpaced: the
// capability mask, H.264 (not the filter's default HEVC) through device
// type 4, level 5.1 at 3840x2160, NVENC before AMD for device type 6, and
// machines where the AMD filter cannot run.
#include "nvenc_record.h"

namespace recgraphs {
namespace {

inline constexpr char kAmdAdapter[] = "[Adapter 1]\nVendor=AMD\nDescription=Radeon RX 5600 XT\n";

class AmdRecord : public GpuRecordTest {};

TEST_F(AmdRecord, AmdAdapterRecordsH264ThroughTheAmdFilter) {
  Declare(kAmdAdapter);
  EXPECT_EQ(Caps(VLQ_REC_MPEG4VIDEOENC_HWVACAPS), DWORD(VLQ_REC_CAPS_AMD_H264));
  EsUnits units;
  ASSERT_EQ(RecordWith(4, &units, 30, "amd.mp4"), 0);
  EXPECT_NE(GpuLog().find("amf CreateComponent AMFVideoEncoderVCE_AVC"), std::string::npos) << GpuLog();
  EXPECT_EQ(GpuLog().find("AMFVideoEncoderHW_HEVC Init"), std::string::npos);
  {
    std::lock_guard<std::mutex> hold(units.lock);
    ASSERT_EQ(units.units.size(), 30u);
  }
  const Fields v = ProbeStream(Local(Out("amd.mp4")), "v");
  EXPECT_EQ(Field(v, "codec_name"), "h264");
  EXPECT_EQ(Field(v, "profile"), "Constrained Baseline");
  EXPECT_EQ(Field(v, "level"), "42");
  EXPECT_EQ(Field(v, "nb_read_frames"), "30");
}

TEST_F(AmdRecord, UltraHdFramesGetLevel51) {
  Declare(kAmdAdapter);
  EsUnits units;
  ASSERT_EQ(RecordWith(4, &units, 3, "amd2160.mp4", 3840, 2160), 0);
  const Fields v = ProbeStream(Local(Out("amd2160.mp4")), "v");
  EXPECT_EQ(Field(v, "level"), "51");
  EXPECT_EQ(Field(v, "nb_read_frames"), "3");
}

TEST_F(AmdRecord, NvidiaAndAmdDeclaredDeviceTypeSixTakesNvenc) {
  Declare(std::string(kNvidiaAdapter) + "[Adapter 2]\nVendor=AMD\nDescription=Radeon RX 5600 XT\n");
  EXPECT_EQ(Caps(VLQ_REC_MPEG4VIDEOENC_HWVACAPS), DWORD(VLQ_REC_CAPS_NVENC_H264 | VLQ_REC_CAPS_AMD_H264));
  velktest::write_file(root_.path() + "/gpu.log", "");
  EsUnits units;
  ASSERT_EQ(RecordWith(6, &units, 10, "both.mp4"), 0);
  EXPECT_NE(GpuLog().find("nvEncInitializeEncoder"), std::string::npos) << GpuLog();
  EXPECT_EQ(GpuLog().find("amf AMFVideoEncoderVCE_AVC Init"), std::string::npos) << GpuLog();
}

// Without a usable AMD GPU the mask has no AMD bit, device type 4 is
// refused and recordings stay with x264.
TEST_F(AmdRecord, NoUsableAmdGpu) {
  for (const char* declaration : {"", "[Adapter 1]\nVendor=Intel\n",
                                  "[Adapter 1]\nVendor=AMD\n[Runtime]\nMissing=amf\n"}) {
    SCOPED_TRACE(declaration);
    Declare(declaration);
    EXPECT_EQ(Caps(VLQ_REC_MPEG4VIDEOENC_HWVACAPS) & VLQ_REC_CAPS_AMD_H264, 0u);
    VLQ_REC_HANDLE h = Create();
    DWORD device = 4;
    EXPECT_EQ(api_.VelkRECSetEncoderProperty(h, VLQ_REC_MPEG4VIDEOENC_HWVADEVICETYPE, &device),
              VLQ_REC_EC_NOT_SUPPORTED);
    api_.VelkRECDeleteObject(h);
    EsUnits units;
    ASSERT_EQ(RecordWith(0, &units, 5, "x264.mp4"), 0);
    EXPECT_EQ(Field(ProbeStream(Local(Out("x264.mp4")), "v"), "nb_read_frames"), "5");
  }
}

}  // namespace
}  // namespace recgraphs

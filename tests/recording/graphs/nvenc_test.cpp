// The recording library's NVENC road on declared adapters, 640x480
// unpaced: the capability masks, the device types that take NVENC, what
// the filter is asked and refuses, and a machine without a GPU.
#include "nvenc_record.h"

namespace recgraphs {
namespace {

class NvencRecord : public GraphTest {
 protected:
  void Declare(const std::string& text) { velktest::write_file(root_.path() + "/gpu.ini", text); }
  DWORD Caps(DWORD prop) {
    VLQ_REC_HANDLE h = Create();
    DWORD v = 0;
    EXPECT_EQ(api_.VelkRECGetEncoderProperty(h, prop, &v), 0);
    api_.VelkRECDeleteObject(h);
    return v;
  }
  // An MP4 recording through device type `device`; the start's result.
  LONG RecordWith(DWORD device, EsUnits* units, int frames = 30) {
    RecordSpec spec;
    spec.inputMask = VLQ_REC_INPUTTYPE_RAWVIDEO;
    spec.frames = 0;
    spec.file = Out("nvenc.mp4");
    VLQ_REC_HANDLE h = Create();
    LONG r = Configure(h, spec, nullptr);
    if (r == 0) r = api_.VelkRECSetEncoderProperty(h, VLQ_REC_MPEG4VIDEOENC_HWVADEVICETYPE, &device);
    VLQ_REC_ES_CALLBACK_INFO es = {1, EsUnits::OnVideo, EsUnits::OnAudio, units, nullptr};
    if (r == 0) r = api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_CALLBACK_ES, &es);
    if (r == 0) r = api_.VelkRECStart(h);
    if (r == 0) {
      EXPECT_EQ(PushVideo(api_, h, spec.format, frames, false), 0);
      EXPECT_EQ(api_.VelkRECStop(h), 0);
    }
    api_.VelkRECDeleteObject(h);
    return r;
  }
  std::string GpuLog() { return velktest::read_file(root_.path() + "/gpu.log"); }
};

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

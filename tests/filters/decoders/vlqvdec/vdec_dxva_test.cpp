// The decoder on the platform's VMR-9 with its accelerator on: which
// streams get a DXVA mode, the configuration handed over, the surfaces'
// pictures against the software output, one accelerator per process, the
// render-status fallback and a lost device.
#include <gtest/gtest.h>

#include <dvdmedia.h>
#include <dxva.h>
#include <uuids.h>
#include <velk_renderprobe.h>
#include <videoacc.h>

#include <cstring>
#include <memory>
#include <string>

#include "testing.h"
#include "vdec_fixture.h"

namespace vdectest {
namespace {

#define REQUIRE_CLIP(c)                                                  \
  if ((c).units.empty()) GTEST_SKIP() << "ffmpeg made no " << (c).name; \
  static_assert(true)

constexpr char kAccelerated[] = "[DirectDraw]\nOverlay=YUY2\n[Renderers]\nVMR9.Accelerate=MPEG2\nUnpaced=1\n";

class DxvaTest : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(velktest::register_module("velkvideo")); }
  void Settings(const std::string& extra) {
    velktest::write_file(root_.path() + "/platform.ini", kAccelerated + extra);
  }
  static GraphOptions OnVmr9() {
    GraphOptions o;
    o.sink_class = CLSID_VideoMixingRenderer9;
    return o;
  }
  static Clip Cut(const Clip& c, size_t pictures) {
    Clip out = c;
    if (out.units.size() > pictures) out.units.resize(pictures);
    out.frames = int(out.units.size());
    return out;
  }
  static CMediaType OutputType(DecoderGraph& g) {
    CMediaType mt;
    CBasePin* out = g.decoder()->GetPin(1);
    if (out) out->ConnectionMediaType(&mt);
    return mt;
  }
  static VELK_ACCELERATOR_COUNTS Counts(DecoderGraph& g) {
    VELK_ACCELERATOR_COUNTS c = {};
    CComQIPtr<IVelkAcceleratorProbe> probe(g.sink_filter());
    if (!probe || probe->GetAcceleratorCounts(&c) != S_OK) ADD_FAILURE() << "no accelerator probe";
    return c;
  }
};

bool IsDxva(const GUID& g) {
  return g == DXVA_ModeMPEG2_A || g == DXVA_ModeMPEG2_B || g == DXVA_ModeMPEG2_C || g == DXVA_ModeMPEG2_D;
}

TEST_F(DxvaTest, ModeTwoGivesLargePicturesModeCAndSurfacesHoldTheSoftwarePictures) {
  REQUIRE_CLIP(Mpeg2Sd());
  REQUIRE_CLIP(Mpeg2Hd());
  Settings("Keep=1\nKeepFrames=1\n");
  {
    // 720 x 576 is not above 768 x 576.
    DecoderGraph sd(OnVmr9(), Cut(Mpeg2Sd(), 4));
    ASSERT_TRUE(sd.ok());
    ASSERT_EQ(sd.decoder()->SetDxvaMode(2), S_OK);
    EXPECT_FALSE(IsDxva(OutputType(sd).subtype));
    EXPECT_FALSE(sd.decoder()->DxvaInUse());
    EXPECT_EQ(Counts(sd).cNegotiations, 0);
  }
  const Clip c = Cut(Mpeg2Hd(), 24);
  DecoderGraph g(OnVmr9(), c);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g.decoder()->SetDxvaMode(2), S_OK);
  const CMediaType mt = OutputType(g);
  ASSERT_EQ(mt.subtype, DXVA_ModeMPEG2_C);
  ASSERT_EQ(mt.formattype, FORMAT_VideoInfo2);
  const auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
  EXPECT_EQ(v->bmiHeader.biHeight, 1088);
  EXPECT_EQ(v->rcSource.bottom, 1088);
  EXPECT_EQ(mt.lSampleSize, 4u);
  EXPECT_TRUE(g.decoder()->DxvaInUse());
  EXPECT_EQ(vlqvdec::CMpegVideoDecoder::DxvaDecoders(), 1);
  ALLOCATOR_PROPERTIES props = {};
  IMemAllocator* alloc = static_cast<vlqvdec::CMpegVideoOutputPin*>(g.decoder()->GetPin(1))->Allocator();
  ASSERT_TRUE(alloc);
  ASSERT_EQ(alloc->GetProperties(&props), S_OK);
  EXPECT_EQ(props.cbBuffer, 4);

  // The creation data: the mode and its restricted-mode number.
  CComQIPtr<IAMVideoAcceleratorNotify> notify(static_cast<IPin*>(g.decoder()->GetPin(1)));
  ASSERT_TRUE(notify);
  DWORD size = 0;
  void* data = nullptr;
  ASSERT_EQ(notify->GetCreateVideoAcceleratorData(&DXVA_ModeMPEG2_C, &size, &data), S_OK);
  ASSERT_EQ(size, 18u);
  EXPECT_EQ(std::memcmp(data, &DXVA_ModeMPEG2_C, sizeof(GUID)), 0);
  EXPECT_EQ(static_cast<BYTE*>(data)[16], 0x0C);
  EXPECT_EQ(static_cast<BYTE*>(data)[17], 0x00);
  CoTaskMemFree(data);
  AMVAUncompBufferInfo info = {};
  ASSERT_EQ(notify->GetUncompSurfacesInfo(&DXVA_ModeMPEG2_C, &info), S_OK);
  EXPECT_EQ(info.dwMinNumSurfaces, 5u);
  EXPECT_EQ(info.dwMaxNumSurfaces, 8u);
  EXPECT_EQ(info.ddUncompPixelFormat.dwFourCC, DWORD(MAKEFOURCC('Y', 'U', 'Y', '2')));
  EXPECT_EQ(notify->GetUncompSurfacesInfo(nullptr, &info), E_INVALIDARG);
  const VELK_ACCELERATOR_COUNTS before = Counts(g);
  EXPECT_EQ(before.cNegotiations, 1);
  EXPECT_EQ(before.cLocks, 1);
  EXPECT_EQ(before.cbCreateData, 18u);
  EXPECT_EQ(before.abCreateData[16], 0x0C);

  g.Script(c);
  ASSERT_EQ(g.RunToEnd(), S_OK);
  const VELK_ACCELERATOR_COUNTS after = Counts(g);
  EXPECT_GE(after.cFramesDisplayed, int(c.units.size()) - 2);
  EXPECT_EQ(after.cFramesBegun, after.cFramesDisplayed);

  // Each surface's first 1080 lines are the software engine's YUY2 picture.
  const auto soft = Decode(c, MEDIASUBTYPE_YUY2);
  const std::string raw = velktest::read_file(root_.path() + "/c/velk-keep/VMR9.framemd5.raw");
  const size_t surface = size_t(1920) * 2 * 1088, picture = size_t(1920) * 2 * 1080;
  ASSERT_EQ(raw.size() % surface, 0u);
  ASSERT_EQ(raw.size() / surface, soft.size());
  for (size_t i = 0; i < soft.size(); ++i) {
    ASSERT_EQ(soft[i].data.size(), picture);
    EXPECT_EQ(std::memcmp(raw.data() + i * surface, soft[i].data.data(), picture), 0) << "picture " << i;
  }
}

TEST_F(DxvaTest, OneDecoderInTheProcessHoldsAnAccelerator) {
  REQUIRE_CLIP(Mpeg2Hd());
  REQUIRE_CLIP(Mpeg1Cif());
  Settings("");
  const Clip c = Cut(Mpeg2Hd(), 6);
  auto first = std::make_unique<DecoderGraph>(OnVmr9(), c);
  DecoderGraph second(OnVmr9(), c);
  ASSERT_TRUE(first->ok());
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(first->decoder()->SetDxvaMode(1), S_OK);
  ASSERT_EQ(second.decoder()->SetDxvaMode(1), S_OK);
  EXPECT_TRUE(IsDxva(OutputType(*first).subtype));
  EXPECT_FALSE(IsDxva(OutputType(second).subtype));
  EXPECT_EQ(vlqvdec::CMpegVideoDecoder::DxvaDecoders(), 1);
  // Reconnecting the holder gives it its accelerator back, and the count
  // stays at one.
  ASSERT_EQ(first->decoder()->SetDxvaMode(1), S_OK);
  EXPECT_TRUE(IsDxva(OutputType(*first).subtype));
  EXPECT_EQ(vlqvdec::CMpegVideoDecoder::DxvaDecoders(), 1);
  // Once the first lets go, the second gets one.
  first.reset();
  EXPECT_EQ(vlqvdec::CMpegVideoDecoder::DxvaDecoders(), 0);
  ASSERT_EQ(second.decoder()->SetDxvaMode(1), S_OK);
  EXPECT_TRUE(IsDxva(OutputType(second).subtype));
  second.Script(c);
  EXPECT_EQ(second.RunToEnd(), S_OK);
  // Not while running.
  ASSERT_TRUE(SUCCEEDED(second.runner().Run()));  // S_FALSE: still pausing
  EXPECT_EQ(second.decoder()->SetDxvaMode(0), E_FAIL);
  second.runner().Stop();

  // MPEG-1 never: the mode GUIDs are MPEG-2's.
  DecoderGraph mpeg1(OnVmr9(), Cut(Mpeg1Cif(), 4));
  ASSERT_TRUE(mpeg1.ok());
  ASSERT_EQ(mpeg1.decoder()->SetDxvaMode(1), S_OK);
  EXPECT_FALSE(IsDxva(OutputType(mpeg1).subtype));
}

// E_PENDING from QueryRenderStatus: software output, mode 2, the output
// connected again once, and this renderer not offered DXVA again.
TEST_F(DxvaTest, PendingRenderStatusFallsBackToSoftwareOnce) {
  REQUIRE_CLIP(Mpeg2Hd());
  Settings("VMR9.RenderStatus=0x8000000A\n");
  const Clip c = Cut(Mpeg2Hd(), 6);
  DecoderGraph g(OnVmr9(), c);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g.decoder()->SetDxvaMode(1), S_OK);
  const CMediaType mt = OutputType(g);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YUY2);
  int mode = 0;
  ASSERT_EQ(g.decoder()->GetDxvaMode(&mode), S_OK);
  EXPECT_EQ(mode, 2);
  EXPECT_FALSE(g.decoder()->DxvaInUse());
  EXPECT_EQ(vlqvdec::CMpegVideoDecoder::DxvaDecoders(), 0);
  EXPECT_EQ(Counts(g).cNegotiations, 1);
  // Asked again (the 1920 x 1080 picture is above the mode-2 size), the
  // same renderer gets the software type at once.
  ASSERT_EQ(g.decoder()->SetDxvaMode(2), S_OK);
  EXPECT_EQ(OutputType(g).subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(Counts(g).cNegotiations, 1);
  g.Script(c);
  ASSERT_EQ(g.RunToEnd(), S_OK);
  LONG presented = 0, dropped = 0;
  CComQIPtr<IVelkVideoRendererProbe> probe(g.sink_filter());
  ASSERT_TRUE(probe);
  ASSERT_EQ(probe->GetFrameCounts(&presented, &dropped), S_OK);
  EXPECT_GE(presented, LONG(c.units.size()) - 2);
  EXPECT_EQ(Counts(g).cFramesDisplayed, 0);
}

// A lost device after a stop and a new run: the output is negotiated
// again, the accelerator re-attached, and the pictures go on.
TEST_F(DxvaTest, DeviceLostAfterARestartRenegotiates) {
  REQUIRE_CLIP(Mpeg2Hd());
  const Clip c = Cut(Mpeg2Hd(), 12);
  // The first run shows every picture; the second run's third BeginFrame
  // finds the device lost.
  Settings("VMR9.DeviceLost=" + std::to_string(c.units.size() + 3) + "\n");
  DecoderGraph g(OnVmr9(), c);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g.decoder()->SetDxvaMode(1), S_OK);
  ASSERT_TRUE(g.decoder()->DxvaInUse());
  g.Script(c);
  ASSERT_EQ(g.RunToEnd(), S_OK);
  const VELK_ACCELERATOR_COUNTS first = Counts(g);
  ASSERT_EQ(first.cFramesBegun, LONG(c.units.size()));
  g.Script(c);
  ASSERT_EQ(g.RunToEnd(), S_OK);
  const VELK_ACCELERATOR_COUNTS second = Counts(g);
  EXPECT_EQ(second.cNegotiations, 2);
  EXPECT_EQ(second.cLocks, 2);
  EXPECT_TRUE(g.decoder()->DxvaInUse());
  EXPECT_EQ(vlqvdec::CMpegVideoDecoder::DxvaDecoders(), 1);
  EXPECT_GE(second.cFramesDisplayed - first.cFramesDisplayed, LONG(c.units.size()) - 3);
}

}  // namespace
}  // namespace vdectest

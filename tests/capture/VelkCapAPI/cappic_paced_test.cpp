// Picture settings on a paced K07 preview (source 3): the output frame
// rate counted on a recording's own times (read back by ffprobe), and the
// software brightness seen in the frame the renderer kept, which drops the
// frames that come late.
#include <algorithm>
#include <vector>

#include "cappic_road.h"
#include "probe.h"
#include "velk_renderprobe.h"

namespace cappic {
namespace {

// libx265 keeps a small block from every encoder open past its close.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

// 15 frames a second out of the card's 29.97, counted over five seconds
// of the recording's own times.
TEST_F(PicRoad, OutputRateHalvesTheRecordedFrames) {
  PicK07* g = Start("720x480@29.97p,48000", true,
                    [](PicK07* p) { EXPECT_EQ(CAP_EC_SUCCESS, p->SetVideoOutputFrameRate(1500)); });
  ASSERT_NE(g, nullptr);
  DWORD rate = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, g->GetVideoOutputFrameRate(&rate));
  EXPECT_EQ(1500u, rate);
  ASSERT_EQ(CAP_EC_SUCCESS, Record(g, 8, Win("rate.mp4")));
  ASSERT_TRUE(RunFrames(g, 180));
  ASSERT_EQ(CAP_EC_SUCCESS, g->CaptureVideoSequenceStop());
  ASSERT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
  std::vector<double> times = velktest::PacketTimes(Host("rate.mp4"), "v:0");
  ASSERT_FALSE(times.empty());
  std::sort(times.begin(), times.end());
  ASSERT_GT(times.back() - times.front(), 5.0);
  const size_t inFive = std::count_if(times.begin(), times.end(), [&](double t) { return t < times.front() + 5.0; });
  EXPECT_NEAR(75.0, static_cast<double>(inFive), 2.0);
}

// The mean luma of the frame a renderer shows last (4:2:0, packed 4:2:2 or RGB).
double MeanLuma(IVelkVideoRendererProbe* probe) {
  AM_MEDIA_TYPE mt = {};
  if (probe->GetLastFrameType(&mt) != S_OK) return -1;
  const GUID subtype = mt.subtype;
  CoTaskMemFree(mt.pbFormat);
  if (mt.pUnk) mt.pUnk->Release();
  LONG size = 0;
  probe->GetLastFrame(nullptr, 0, &size, nullptr, nullptr);
  std::vector<BYTE> frame(static_cast<size_t>(size > 0 ? size : 0));
  if (size <= 0 || probe->GetLastFrame(frame.data(), size, &size, nullptr, nullptr) != S_OK) return -1;
  double sum = 0;
  size_t n = 0;
  if (subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_UYVY) {
    for (size_t i = subtype == MEDIASUBTYPE_UYVY ? 1 : 0; i < frame.size(); i += 2, ++n) sum += frame[i];
  } else if (subtype == MEDIASUBTYPE_YV12 || subtype == MEDIASUBTYPE_IYUV || subtype == MEDIASUBTYPE_NV12) {
    // 4:2:0: the luma plane is the first two thirds.
    for (size_t i = 0; i < frame.size() * 2 / 3; ++i, ++n) sum += frame[i];
  } else if (subtype == MEDIASUBTYPE_RGB32 || subtype == MEDIASUBTYPE_ARGB32 || subtype == MEDIASUBTYPE_RGB24) {
    const size_t step = subtype == MEDIASUBTYPE_RGB24 ? 3 : 4;
    for (size_t i = 0; i + 2 < frame.size(); i += step, ++n)
      sum += 0.114 * frame[i] + 0.587 * frame[i + 1] + 0.299 * frame[i + 2];
  }
  return n ? sum / static_cast<double>(n) : -1;
}

// Colour mode 1: the colour-control filter ahead of the processor moves
// the picture's brightness, and the value reads back.
TEST_F(PicRoad, SoftwareBrightnessMovesTheRenderedLuma) {
  PicK07* g = Start("720x480@29.97p,48000", true, nullptr, true);
  ASSERT_NE(g, nullptr);
  ASSERT_NE(nullptr, g->ColorControl());
  CComPtr<IVelkVideoRendererProbe> probe;
  for (const char16_t* name : {u"Enhanced Video Render", u"Video Mixing Renderer 9", u"Video Mixing Renderer 7"}) {
    CComPtr<IBaseFilter> f;
    if (SUCCEEDED(g->Graph()->FindFilterByName(name, &f)) && f) {
      f->QueryInterface(IID_IVelkVideoRendererProbe, reinterpret_cast<void**>(&probe));
      break;
    }
  }
  ASSERT_TRUE(probe);
  auto presented = [&] {
    LONG shown = 0, dropped = 0;
    probe->GetFrameCounts(&shown, &dropped);
    return shown;
  };
  double luma[3] = {};
  const DWORD values[3] = {0, 128, 255};
  for (int i = 0; i < 3; ++i) {
    VideoColorAdjustment set = {STRUCTVERSION_1, MODE_SW, VIDEOPROCAMPPROPERTY_BRIGHTNESS, values[i]};
    ASSERT_EQ(CAP_EC_SUCCESS, g->SetVideoColorAdjustment(&set));
    // Frames the card delivered after the change have reached the renderer.
    ASSERT_TRUE(RunFrames(g, 10));
    const LONG shown = presented();
    ASSERT_TRUE(WaitFor([&] { return presented() > shown + 3; }));
    luma[i] = MeanLuma(probe);
    ASSERT_GE(luma[i], 0.0);
    VideoColorAdjustment get = {STRUCTVERSION_1, MODE_SW, VIDEOPROCAMPPROPERTY_BRIGHTNESS, 999};
    ASSERT_EQ(CAP_EC_SUCCESS, g->GetVideoColorAdjustment(&get));
    EXPECT_EQ(values[i], get.dwPropertyValue);
  }
  EXPECT_LT(luma[0] + 20, luma[1]) << luma[0] << " " << luma[1];
  EXPECT_LT(luma[1] + 20, luma[2]) << luma[1] << " " << luma[2];
  ASSERT_EQ(CAP_EC_SUCCESS, g->StopStreaming());
  // The values lived in the filter of that preview.
  EXPECT_EQ(nullptr, g->ColorControl());
}

}  // namespace
}  // namespace cappic

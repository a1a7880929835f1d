// The pause filter in a graph: frame-rate capping (drops and new times),
// freezing, copies bounded by both buffers, scaling through the scaling
// library, the library's factories passed on by the module, and the
// property page driven in the platform's frame.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "graph_runner.h"
#include "page_frame.h"
#include "pause_page.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "velk_vscal.h"
#include "vlqpauseflt.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

namespace vt = velk::dstest;

constexpr DWORD kFourccYuy2 = 0x32595559;
constexpr REFERENCE_TIME kFrame30 = 333333;

CMediaType Yuy2Type(LONG w, LONG h, REFERENCE_TIME frameTime = kFrame30) {
  CMediaType mt = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2);
  VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  std::memset(vih, 0, sizeof *vih);
  vih->AvgTimePerFrame = frameTime;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = w;
  vih->bmiHeader.biHeight = h;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 16;
  vih->bmiHeader.biCompression = kFourccYuy2;
  vih->bmiHeader.biSizeImage = DWORD(w * h * 2);
  mt.SetFormatType(&FORMAT_VideoInfo);
  mt.SetSampleSize(DWORD(w * h * 2));
  return mt;
}

std::vector<BYTE> Frame(LONG w, LONG h, int seed) {
  std::vector<BYTE> v(size_t(w * h * 2));
  for (size_t i = 0; i < v.size(); i++) v[i] = BYTE(seed * 31 + i * 7 + (i >> 9));
  return v;
}

std::vector<vt::ScriptItem> Frames(LONG w, LONG h, int n, REFERENCE_TIME t0 = 1000000) {
  std::vector<vt::ScriptItem> items;
  for (int i = 0; i < n; i++) {
    vt::ScriptItem it;
    it.data = Frame(w, h, i);
    it.start = t0 + i * kFrame30;
    it.stop = it.start + kFrame30;
    it.sync_point = true;
    items.push_back(std::move(it));
  }
  return items;
}

class PauseFilterTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("vlqpauseflt"));
    ASSERT_EQ(CoCreateInstance(CLSID_VelkPauseFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    pause = CComQIPtr<IVelkPauseFilter>(filter);
    process = CComQIPtr<IVelkVideoProcess>(filter);
    rate = CComQIPtr<IVelkFrameRateAdjustment>(filter);
    ASSERT_TRUE(pause && process && rate);
  }

  // source -> [hook] -> pause filter -> sink, run without a clock to the
  // end; `output` is the type asked of the pause filter's output.
  std::vector<vt::ReceivedSample> Run(LONG w, LONG h, std::vector<vt::ScriptItem> script,
                                      const CMediaType* output = nullptr,
                                      std::function<HRESULT(IMediaSample*)> hook = nullptr, HRESULT* runResult = nullptr) {
    vt::GraphRunner runner;
    CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(Yuy2Type(w, h), 4, w * h * 2));
    src->SetScript(std::move(script));
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2)));
    CComPtr<vt::PassThroughFilter> pass(vt::PassThroughFilter::Create());
    if (hook) pass->SetHook(hook);
    EXPECT_EQ(runner.Chain({src, pass, filter}), S_OK);
    EXPECT_EQ(runner.Add(sink, u"Sink"), S_OK);
    CComPtr<IPin> out = vt::FindFreePin(filter, PINDIR_OUTPUT);
    EXPECT_EQ(runner.graph()->ConnectDirect(out, sink->InputPin(), output), S_OK);
    // No clock: pacing follows the samples' own times.
    CComQIPtr<IMediaFilter>(runner.graph())->SetSyncSource(nullptr);
    HRESULT hr = runner.RunToEnd(20000);
    if (runResult)
      *runResult = hr;
    else
      EXPECT_EQ(hr, S_OK);
    return sink->Samples();
  }

  CComPtr<IBaseFilter> filter;
  CComPtr<IVelkPauseFilter> pause;
  CComPtr<IVelkVideoProcess> process;
  CComPtr<IVelkFrameRateAdjustment> rate;
};

TEST_F(PauseFilterTest, SetFrameRateJudgesTheNewPair) {
  struct {
    uint32_t in, out;
    HRESULT hr;
  } cases[] = {
      {0, 1500, S_OK},             // input rate unknown: capped at 15 fps
      {3000, 3000, S_OK},          // a stored (0, rate) does not lock later changes
      {1500, 3000, E_INVALIDARG},  // above the input rate
      {3000, 1500, S_OK},
      {0, 0, S_OK},
  };
  uint32_t in = 1, out = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << ", " << c.out);
    uint32_t keepIn = 0, keepOut = 0;
    rate->GetFrameRate(&keepIn, &keepOut);
    EXPECT_HR(c.hr, rate->SetFrameRate(c.in, c.out));
    ASSERT_EQ(rate->GetFrameRate(&in, &out), S_OK);
    EXPECT_EQ(in, c.hr == S_OK ? c.in : keepIn);
    EXPECT_EQ(out, c.hr == S_OK ? c.out : keepOut);
  }
}

TEST_F(PauseFilterTest, CapAtHalfTheRateDropsEverySecondFrameAndRestamps) {
  ASSERT_EQ(rate->SetFrameRate(0, 1500), S_OK);
  std::vector<vt::ReceivedSample> got = Run(32, 8, Frames(32, 8, 30));
  // The rule works in whole milliseconds and whole frames per second, so
  // now and then an odd frame gets through.
  ASSERT_GE(got.size(), 15u);
  ASSERT_LE(got.size(), 16u);
  int last = -1, ones = 0;
  for (size_t n = 0; n < got.size(); n++) {
    SCOPED_TRACE(n);
    int input = last + 1;
    while (input < 30 && got[n].data != Frame(32, 8, input)) input++;
    ASSERT_LT(input, 30) << "not an input frame";
    ASSERT_LE(input - last, n == 0 ? 1 : 2);
    if (n > 0 && input - last == 1) ones++;
    last = input;
    EXPECT_EQ(got[n].start, 1000000 + REFERENCE_TIME(double(n) * 1e9 / 1500));
    EXPECT_EQ(got[n].stop, got[n].start + 666666);
    EXPECT_TRUE(got[n].flags & AM_SAMPLE_SPLICEPOINT);
  }
  EXPECT_LE(ones, 2);
}

TEST_F(PauseFilterTest, EqualRatesChangeNothing) {
  ASSERT_EQ(rate->SetFrameRate(3000, 3000), S_OK);
  std::vector<vt::ReceivedSample> got = Run(32, 8, Frames(32, 8, 12));
  ASSERT_EQ(got.size(), 12u);
  for (size_t n = 0; n < got.size(); n++) {
    EXPECT_EQ(got[n].data, Frame(32, 8, int(n)));
    EXPECT_EQ(got[n].start, 1000000 + REFERENCE_TIME(n) * kFrame30);
    EXPECT_EQ(got[n].stop, got[n].start + kFrame30);
  }
}

TEST_F(PauseFilterTest, FreezeRepeatsOneFrameUntilResumed) {
  // Frozen from frame 3 on, live again from frame 7.
  int frame = 0;
  auto hook = [&](IMediaSample* s) {
    if (s->GetActualDataLength() == 0) return S_OK;
    if (frame == 3) pause->SetPause(1);
    if (frame == 7) pause->SetPause(0);
    frame++;
    return S_OK;
  };
  std::vector<vt::ScriptItem> script = Frames(32, 8, 10);
  // An empty sample leaves nothing behind.
  script.insert(script.begin() + 5, vt::ScriptItem{});
  std::vector<vt::ReceivedSample> got = Run(32, 8, std::move(script), nullptr, hook);
  ASSERT_EQ(got.size(), 10u);
  const int expected[] = {0, 1, 2, 3, 3, 3, 3, 7, 8, 9};
  for (int n = 0; n < 10; n++) EXPECT_EQ(got[size_t(n)].data, Frame(32, 8, expected[n])) << n;
}

TEST_F(PauseFilterTest, CopiesStayInsideBothBuffers) {
  // A downstream type taller and wider than the source: the source's lines
  // are placed at the output's line step, the rest left alone.
  CMediaType tall = Yuy2Type(48, 20);
  std::vector<vt::ReceivedSample> got = Run(32, 8, Frames(32, 8, 2), &tall);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0].data.size(), size_t(48 * 2 * 20));
  const std::vector<BYTE> in = Frame(32, 8, 0);
  for (int line = 0; line < 8; line++)
    EXPECT_EQ(0, std::memcmp(got[0].data.data() + line * 96, in.data() + line * 64, 64)) << line;
  // A shorter one takes what fits.
  CMediaType small = Yuy2Type(16, 4);
  got = Run(32, 8, Frames(32, 8, 1), &small);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].data.size(), size_t(16 * 2 * 4));
  for (int line = 0; line < 4; line++)
    EXPECT_EQ(0, std::memcmp(got[0].data.data() + line * 32, in.data() + line * 64, 32)) << line;
}

TEST_F(PauseFilterTest, OutputTypeFollowsTheScalingRecord) {
  VLQ_VIDEO_PROCESS_INFO none{};
  ASSERT_EQ(process->GetVideoProcessInfo(&none), S_OK);
  EXPECT_EQ(none.dwWidth, 0u);
  VLQ_VIDEO_PROCESS_INFO info{320, 240, 320, 240, 640, 1};
  ASSERT_EQ(process->SetVideoProcessInfo(&info), S_OK);
  VLQ_VIDEO_PROCESS_INFO back{};
  ASSERT_EQ(process->GetVideoProcessInfo(&back), S_OK);
  EXPECT_EQ(0, std::memcmp(&back, &info, sizeof info));

  vt::GraphRunner runner;
  // A frame time of 0 gives a bit rate of 0, not a division by zero.
  CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(Yuy2Type(64, 48, 0), 1, 64 * 48 * 2));
  ASSERT_EQ(runner.Chain({src, filter}), S_OK);
  CComPtr<IPin> out = vt::FindFreePin(filter, PINDIR_OUTPUT);
  CComPtr<IEnumMediaTypes> e;
  ASSERT_EQ(out->EnumMediaTypes(&e), S_OK);
  AM_MEDIA_TYPE* p = nullptr;
  ASSERT_EQ(e->Next(1, &p, nullptr), S_OK);
  const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(p->pbFormat);
  EXPECT_EQ(vih->bmiHeader.biWidth, 320);
  EXPECT_EQ(vih->bmiHeader.biHeight, 240);
  EXPECT_EQ(vih->bmiHeader.biSizeImage, 640u * 240);
  EXPECT_EQ(vih->rcTarget.right, 320);
  EXPECT_EQ(vih->dwBitRate, 0u);
  DeleteMediaType(p);
  ASSERT_EQ(process->SetVideoProcessInfo(nullptr), S_OK);
  ASSERT_EQ(process->GetVideoProcessInfo(&back), S_OK);
  EXPECT_EQ(back.dwHeight, 0u);
}

using CreateFn = IVelkVideoScalingProcessor* (*)();
using DeleteFn = int32_t (*)(IVelkVideoScalingProcessor*);

TEST_F(PauseFilterTest, ScalingNeedsTheLibraryAndTheExportsForwardToIt) {
  HMODULE module = LoadLibraryW(u"vlqpauseflt.dll");
  ASSERT_TRUE(module);
  auto create = reinterpret_cast<CreateFn>(GetProcAddress(module, "VelkCreateVideoScalingProcessor"));
  auto destroy = reinterpret_cast<DeleteFn>(GetProcAddress(module, "VelkDeleteVideoScalingProcessor"));
  ASSERT_TRUE(create && destroy);
  HMODULE lib = LoadLibraryW(VLQ_VSCAL_LIBRARY_NAME);
  IVelkVideoScalingProcessor* p = create();
  if (lib) {
    ASSERT_TRUE(p);
    EXPECT_EQ(p->SetInputSize(64, 48), VLQ_VSCAL_OK);
    EXPECT_EQ(destroy(p), 0);
    FreeLibrary(lib);
  } else {
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(destroy(nullptr), 0);
    // A scaling record without the library fails the start clearly.
    VLQ_VIDEO_PROCESS_INFO info{32, 8, 32, 8, 64, 0};
    ASSERT_EQ(process->SetVideoProcessInfo(&info), S_OK);
    HRESULT hr = S_OK;
    Run(64, 16, Frames(64, 16, 2), nullptr, nullptr, &hr);
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), hr);
  }
  FreeLibrary(module);
}

// 1920 x 1080 to 640 x 480, whole picture: scaled to 854 x 480 and cut at
// pixel 108, the same as libswscale's own 854 x 480 frame cut there.
TEST_F(PauseFilterTest, FullImageScalesAndCropsTheCentre) {
  HMODULE lib = LoadLibraryW(VLQ_VSCAL_LIBRARY_NAME);
  if (!lib) GTEST_SKIP() << "the scaling library vlqvscal is not built";
  FreeLibrary(lib);
  std::vector<BYTE> in = Frame(1920, 1080, 5);
  std::vector<BYTE> scaled(854 * 480 * 2);
  SwsContext* sws =
      sws_getContext(1920, 1080, AV_PIX_FMT_YUYV422, 854, 480, AV_PIX_FMT_YUYV422, SWS_BICUBIC, nullptr, nullptr, nullptr);
  ASSERT_TRUE(sws);
  const uint8_t* srcPlanes[1] = {in.data()};
  const int srcStrides[1] = {1920 * 2};
  uint8_t* dstPlanes[1] = {scaled.data()};
  const int dstStrides[1] = {854 * 2};
  sws_scale(sws, srcPlanes, srcStrides, 0, 1080, dstPlanes, dstStrides);
  sws_freeContext(sws);

  // Line lengths of width x 2 and longer: the output keeps its own line
  // step, the copy stays in both buffers.
  for (uint32_t stride : {1280u, 1400u}) {
    SCOPED_TRACE(stride);
    VLQ_VIDEO_PROCESS_INFO info{640, 480, 640, 480, stride, 1};
    ASSERT_EQ(process->SetVideoProcessInfo(&info), S_OK);
    std::vector<vt::ScriptItem> script(2);
    script[0].data = in;
    script[1].data = Frame(1920, 1080, 6);
    // A short frame is dropped, not read past.
    script[1].data.resize(1920 * 2 * 1079);
    std::vector<vt::ReceivedSample> got = Run(1920, 1080, std::move(script));
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].data.size(), size_t(640 * 480 * 2));
    for (int line = 0; line < 480; line++)
      ASSERT_EQ(0, std::memcmp(got[0].data.data() + line * 1280, scaled.data() + (line * 854 + 108) * 2, 1280)) << line;
  }
}

// The page in the platform's frame, as a user: the frame-rate pair and
// the scaling record through Apply, bad text read as 0, and the freeze
// button clicked while frames flow.
TEST_F(PauseFilterTest, PageSetsTheRateAndScaling) {
  namespace ui = velk::uitest;
  using velktest::Ctl;
  using velktest::Retype;
  const std::u16string many(10000, u'9');
  int calls = 0;
  ASSERT_EQ(velktest::OpenPages(filter, [&](HWND f) {
    EXPECT_EQ(velktest::PageTitles(f), std::vector<std::u16string>{u"VelkPause"});
    EXPECT_EQ(ui::Text(Ctl(f, vlqpauseflt::IDC_PAUSE_BUTTON)), u"Pause");
    EXPECT_EQ(ui::Check(Ctl(f, vlqpauseflt::IDC_PAUSE_DOWNSCALE)), BST_UNCHECKED);
    EXPECT_FALSE(ui::Enabled(Ctl(f, vlqpauseflt::IDC_PAUSE_WIDTH)));
    ASSERT_TRUE(Retype(Ctl(f, vlqpauseflt::IDC_PAUSE_INPUT), u"3000"));
    ASSERT_TRUE(Retype(Ctl(f, vlqpauseflt::IDC_PAUSE_OUTPUT), u"1500"));
    ASSERT_TRUE(velktest::Press(f, vlqpauseflt::IDC_PAUSE_DOWNSCALE));
    ASSERT_TRUE(Retype(Ctl(f, vlqpauseflt::IDC_PAUSE_WIDTH), u"16"));
    ASSERT_TRUE(Retype(Ctl(f, vlqpauseflt::IDC_PAUSE_HEIGHT), u"4"));
    EXPECT_EQ(ui::Text(Ctl(f, vlqpauseflt::IDC_PAUSE_ASPECTX)), u"16");
    EXPECT_EQ(ui::Text(Ctl(f, vlqpauseflt::IDC_PAUSE_STRIDE)), u"32");
    EXPECT_EQ(ui::Text(Ctl(f, vlqpauseflt::IDC_PAUSE_ASPECTY)), u"4");
    EXPECT_TRUE(velktest::Press(f, IDOK));
  }, &calls), S_OK);
  EXPECT_EQ(calls, 1);
  uint32_t in = 0, out = 0;
  ASSERT_EQ(rate->GetFrameRate(&in, &out), S_OK);
  EXPECT_EQ(in, 3000u);
  EXPECT_EQ(out, 1500u);
  VLQ_VIDEO_PROCESS_INFO info{};
  ASSERT_EQ(process->GetVideoProcessInfo(&info), S_OK);
  EXPECT_EQ(info.dwWidth, 16u);
  EXPECT_EQ(info.dwHeight, 4u);
  EXPECT_EQ(info.dwStride, 32u);
  EXPECT_EQ(info.dwAspectRatioX, 16u);
  EXPECT_EQ(info.dwAspectRatioY, 4u);

  // Reopened: the record shows; DownScale off clears it; letters, negative
  // numbers and 10,000 digits read as 0 or saturate, and the filter judges.
  ASSERT_EQ(velktest::OpenPages(filter, [&](HWND f) {
    EXPECT_EQ(ui::Check(Ctl(f, vlqpauseflt::IDC_PAUSE_DOWNSCALE)), BST_CHECKED);
    EXPECT_EQ(ui::Text(Ctl(f, vlqpauseflt::IDC_PAUSE_WIDTH)), u"16");
    ASSERT_TRUE(velktest::Press(f, vlqpauseflt::IDC_PAUSE_DOWNSCALE));
    ASSERT_TRUE(Retype(Ctl(f, vlqpauseflt::IDC_PAUSE_INPUT), u"-3000"));
    ASSERT_TRUE(Retype(Ctl(f, vlqpauseflt::IDC_PAUSE_OUTPUT), u"abc"));
    EXPECT_TRUE(velktest::Press(f, IDOK));
  }), S_OK);
  ASSERT_EQ(process->GetVideoProcessInfo(&info), S_OK);
  EXPECT_EQ(info.dwWidth, 0u);
  ASSERT_EQ(rate->GetFrameRate(&in, &out), S_OK);
  EXPECT_EQ(in, 0u);
  EXPECT_EQ(out, 0u);
  ASSERT_EQ(velktest::OpenPages(filter, [&](HWND f) {
    ASSERT_TRUE(Retype(Ctl(f, vlqpauseflt::IDC_PAUSE_INPUT), many));
    ASSERT_TRUE(Retype(Ctl(f, vlqpauseflt::IDC_PAUSE_OUTPUT), u"1500"));
    EXPECT_TRUE(velktest::Press(f, IDOK));
  }), S_OK);
  ASSERT_EQ(rate->GetFrameRate(&in, &out), S_OK);
  EXPECT_EQ(in, UINT32_MAX);
  EXPECT_EQ(out, 1500u);
}

// Output 1500 on 30 fps through the page gives half the frames; the freeze
// button, clicked while the graph runs, repeats one frame until clicked
// again, and closing the page resumes a filter it paused.
TEST_F(PauseFilterTest, PageHalvesTheRateAndFreezes) {
  namespace ui = velk::uitest;
  ASSERT_EQ(velktest::OpenPages(filter, [&](HWND f) {
    ASSERT_TRUE(velktest::Retype(velktest::Ctl(f, vlqpauseflt::IDC_PAUSE_INPUT), u"3000"));
    ASSERT_TRUE(velktest::Retype(velktest::Ctl(f, vlqpauseflt::IDC_PAUSE_OUTPUT), u"1500"));
    EXPECT_TRUE(velktest::Press(f, IDOK));
  }), S_OK);
  std::vector<vt::ReceivedSample> got = Run(32, 8, Frames(32, 8, 30));
  EXPECT_GE(got.size(), 14u);
  EXPECT_LE(got.size(), 16u);
  ASSERT_EQ(rate->SetFrameRate(0, 0), S_OK);

  // The streaming thread waits at frames 3 and 7 for the page's clicks.
  struct Gate {
    CAMEvent reached{TRUE}, go{FALSE};
    int frame = 0;
  };
  auto gate = std::make_shared<Gate>();
  auto hook = [gate](IMediaSample* s) {
    if (s->GetActualDataLength() == 0) return S_OK;
    const int i = gate->frame++;
    if (i == 3 || i == 7) {
      gate->reached.Set();
      gate->go.Wait();
      gate->go.Reset();
    }
    return S_OK;
  };
  std::vector<vt::ReceivedSample> frozen;
  ASSERT_EQ(velktest::OpenPages(filter, [&](HWND f) {
    HWND button = velktest::Ctl(f, vlqpauseflt::IDC_PAUSE_BUTTON);
    std::thread graph([&] { frozen = Run(32, 8, Frames(32, 8, 10), nullptr, hook); });
    for (const char16_t* next : {u"Resume", u"Pause"}) {
      const bool reached = gate->reached.Wait(60000);
      EXPECT_TRUE(reached) << "the graph stopped before the gate";
      gate->reached.Reset();
      if (reached) {
        EXPECT_TRUE(ui::Click(button));
        EXPECT_EQ(ui::Text(button), next);
      }
      gate->go.Set();
    }
    graph.join();
    // Paused again and closed: the page resumes the filter.
    EXPECT_TRUE(ui::Click(button));
    EXPECT_TRUE(velktest::Press(f, IDCANCEL));
  }), S_OK);
  ASSERT_EQ(frozen.size(), 10u);
  const int expected[] = {0, 1, 2, 3, 3, 3, 3, 7, 8, 9};
  for (int n = 0; n < 10; n++) {
    EXPECT_EQ(frozen[size_t(n)].data, Frame(32, 8, expected[n])) << n;
  }
  std::vector<vt::ReceivedSample> after = Run(32, 8, Frames(32, 8, 3));
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[2].data, Frame(32, 8, 2)) << "not frozen once the page has closed";
}

}  // namespace

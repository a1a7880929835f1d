// The renderer filter over a recording stand-in mixer: interfaces, the
// format and layout a connection gives, the control and overlay checks, the
// frame callback, timing on a manual clock, Stop against blocked threads,
// and the mended faults of the pin.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>

#include "dvdmedia.h"
#include "fake_mixer.h"
#include "renderer.h"
#include "sample_pusher.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"

namespace {

using velk::dstest::ManualClock;
using velk::dstest::SamplePusher;
using velk::dstest::ScriptedSource;
using vlqvmr::CVelkMixingRenderer;
using vlqvmr_test::MixerLog;

CMediaType VideoType(const GUID& subtype, int w, int h, bool info2 = true, REFERENCE_TIME frameTime = 400000,
                     DWORD aspectX = 0, DWORD aspectY = 0, LONG sourceRight = 0) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = w;
  bih.biHeight = h;
  bih.biPlanes = 1;
  bih.biBitCount = 16;
  if (info2) {
    VIDEOINFOHEADER2 vih{};
    vih.rcSource.right = sourceRight;
    vih.AvgTimePerFrame = frameTime;
    vih.dwPictAspectRatioX = aspectX;
    vih.dwPictAspectRatioY = aspectY;
    vih.bmiHeader = bih;
    mt.SetFormatType(&FORMAT_VideoInfo2);
    mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof vih);
  } else {
    VIDEOINFOHEADER vih{};
    vih.rcSource.right = sourceRight;
    vih.AvgTimePerFrame = frameTime;
    vih.bmiHeader = bih;
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof vih);
  }
  return mt;
}

// A reference clock over the manual clock that lets a test see and hold
// the calls made of it.
class TestClock : public CUnknown, public IReferenceClock {
 public:
  TestClock() : CUnknown(NAME("test clock"), nullptr), m_clock(ManualClock::Create(10000000)) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  // Counted once the time is read.
  STDMETHODIMP GetTime(REFERENCE_TIME* t) override {
    const HRESULT hr = m_clock->GetTime(t);
    std::lock_guard<std::mutex> lock(m);
    if (std::this_thread::get_id() == watched) watchedReads++;
    cv.notify_all();
    return hr;
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME base, REFERENCE_TIME stream, HEVENT event, DWORD_PTR* cookie) override {
    std::function<void(HEVENT)> hook;
    {
      std::lock_guard<std::mutex> lock(m);
      advises++;
      hook = onAdvise;
      cv.notify_all();
    }
    if (hook) hook(event);
    return m_clock->AdviseTime(base, stream, event, cookie);
  }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME s, REFERENCE_TIME p, HSEMAPHORE h, DWORD_PTR* c) override {
    return m_clock->AdvisePeriodic(s, p, h, c);
  }
  STDMETHODIMP Unadvise(DWORD_PTR cookie) override { return m_clock->Unadvise(cookie); }

  void SetTime(REFERENCE_TIME t) { m_clock->SetTime(t); }
  REFERENCE_TIME Now() {
    REFERENCE_TIME t = 0;
    m_clock->GetTime(&t);
    return t;
  }
  int Pending() { return m_clock->PendingAdvises(); }

  std::mutex m;
  std::condition_variable cv;
  std::thread::id watched;
  int watchedReads = 0;
  int advises = 0;
  std::function<void(HEVENT)> onAdvise;  // runs before the advise is made

 private:
  CComPtr<ManualClock> m_clock;
};

class VmrRendererTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    vlqvmr_test::CurrentLog() = &log;
    HRESULT hr = S_OK;
    renderer = new CVelkMixingRenderer(nullptr, &hr, vlqvmr_test::MakeFakeMixer);
    filter = renderer;
    ASSERT_HR(S_OK, hr);
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    ASSERT_HR(S_OK, graph->AddFilter(filter, u"VMR"));
    control = filter;
    overlay = filter;
  }
  void TearDown() override {
    if (filter) filter->Stop();
    for (std::thread& t : threads)
      if (t.joinable()) t.join();
    pusher.reset();
    if (graph) {
      graph->RemoveFilter(filter);
      if (sourceRef) graph->RemoveFilter(sourceRef);
    }
    control.Release();
    overlay.Release();
    filter.Release();
    EXPECT_EQ(log.made, log.destroyed);
    vlqvmr_test::CurrentLog() = nullptr;
  }

  IPin* Input() { return renderer->GetPin(0); }

  // Connects a source of `mt` and opens a pusher on the renderer's pin.
  void Connect(const CMediaType& mt) {
    ScriptedSource* source = ScriptedSource::Create(mt, 1, 4096);
    sourceRef = source;
    ASSERT_HR(S_OK, graph->AddFilter(source, u"Source"));
    ASSERT_HR(S_OK, graph->ConnectDirect(source->OutputPin(), Input(), &mt));
    pusher = std::make_unique<SamplePusher>();
    ASSERT_TRUE(pusher->Open(Input()));
  }
  HRESULT Push(const std::vector<BYTE>& data, REFERENCE_TIME start) {
    return pusher->Push(data.data(), data.size(), &start);
  }
  // Pushes on a thread of its own; `started` counts the calls begun.
  void PushOnThread(int count, std::vector<BYTE> data, std::function<REFERENCE_TIME(int)> time,
                    TestClock* watch = nullptr) {
    threads.emplace_back([this, count, data, time, watch] {
      if (watch) {
        std::lock_guard<std::mutex> lock(watch->m);
        watch->watched = std::this_thread::get_id();
      }
      for (int i = 0; i < count; i++) {
        {
          std::lock_guard<std::mutex> lock(log.m);
          started++;
          log.cv.notify_all();
        }
        const HRESULT hr = Push(data, time(i));
        std::lock_guard<std::mutex> lock(log.m);
        results.push_back(hr);
        log.cv.notify_all();
      }
    });
  }
  void UseClock(TestClock* clock) {
    clockRef = clock;
    CComQIPtr<IMediaFilter> mf(graph);
    ASSERT_HR(S_OK, mf->SetSyncSource(clock));
  }
  void NoClock() {
    CComQIPtr<IMediaFilter> mf(graph);
    ASSERT_HR(S_OK, mf->SetSyncSource(nullptr));
  }
  // A 640x360 YUY2 connection drawn without a window, on a test clock (the
  // one returned) or without a clock.
  TestClock* Open(bool withClock) {
    Connect(VideoType(MEDIASUBTYPE_YUY2, 640, 360));
    EXPECT_HR(S_OK, control->SetVideoWindow(nullptr));
    if (!withClock) {
      NoClock();
      return nullptr;
    }
    auto* clock = new TestClock;
    UseClock(clock);
    return clock;
  }
  // The next event with `code`, others dropped; false when none came.
  bool WaitEvent(LONG code, LONG_PTR* param1 = nullptr, LONG ms = 30000) {
    CComQIPtr<IMediaEvent> events(graph);
    LONG c;
    LONG_PTR p1, p2;
    while (SUCCEEDED(events->GetEvent(&c, &p1, &p2, ms))) {
      events->FreeEventParams(c, p1, p2);
      if (c == code) {
        if (param1) *param1 = p1;
        return true;
      }
    }
    return false;
  }
  size_t Composes() {
    std::lock_guard<std::mutex> lock(log.m);
    return log.composed.size();
  }

  MixerLog log;
  CVelkMixingRenderer* renderer = nullptr;
  CComPtr<IBaseFilter> filter;
  CComQIPtr<IVelkVmrControl2> control;
  CComQIPtr<IVelkD3dOverlay4> overlay;
  CComPtr<IGraphBuilder> graph;
  CComPtr<IBaseFilter> sourceRef;
  CComPtr<IReferenceClock> clockRef;
  std::unique_ptr<SamplePusher> pusher;
  std::vector<std::thread> threads;
  std::atomic<int> started{0};
  std::vector<HRESULT> results;
};

const std::vector<BYTE> kFrame(640 * 360 * 2, 0x40);

TEST_F(VmrRendererTest, QueryInterfaceGivesOnePointerPerFamily) {
  auto get = [&](REFIID iid) {
    void* p = nullptr;
    if (FAILED(filter->QueryInterface(iid, &p))) return static_cast<void*>(nullptr);
    static_cast<IUnknown*>(p)->Release();
    return p;
  };
  void* overlay1 = get(IID_IVelkD3dOverlay);
  ASSERT_NE(nullptr, overlay1);
  for (REFIID iid : {IID_IVelkD3dOverlay2, IID_IVelkD3dOverlay3, IID_IVelkD3dOverlay4})
    EXPECT_EQ(overlay1, get(iid));
  void* control1 = get(IID_IVelkVmrControl);
  ASSERT_NE(nullptr, control1);
  EXPECT_EQ(control1, get(IID_IVelkVmrControl2));
  EXPECT_NE(control1, overlay1);
  EXPECT_NE(nullptr, get(IID_ISpecifyPropertyPages));
  EXPECT_EQ(get(IID_IBaseFilter), get(IID_IMediaFilter));
  EXPECT_NE(nullptr, get(IID_IPersist));
  EXPECT_NE(nullptr, get(IID_IAMovieSetup));
  // The position pass-through is made once and kept.
  void* seeking = get(IID_IMediaSeeking);
  ASSERT_NE(nullptr, seeking);
  EXPECT_EQ(seeking, get(IID_IMediaSeeking));
  EXPECT_NE(nullptr, get(IID_IMediaPosition));
  CComPtr<IUnknown> a, b;
  filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  static_cast<IUnknown*>(overlay.p)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  EXPECT_EQ(a.p, b.p);
  EXPECT_EQ(nullptr, get(IID_IVelkD3dSample));
  FILTER_INFO info{};
  EXPECT_HR(S_OK, filter->QueryFilterInfo(&info));
  if (info.pGraph) info.pGraph->Release();
  CLSID clsid{};
  EXPECT_HR(S_OK, filter->GetClassID(&clsid));
  EXPECT_TRUE(clsid == CLSID_VelkMixingRenderer);
}

TEST_F(VmrRendererTest, GetPagesNamesThePropertyPage) {
  CComQIPtr<ISpecifyPropertyPages> pages(filter);
  ASSERT_TRUE(pages);
  CAUUID list{};
  ASSERT_HR(S_OK, pages->GetPages(&list));
  ASSERT_EQ(1u, list.cElems);
  EXPECT_TRUE(list.pElems[0] == CLSID_VmrProperty);
  CoTaskMemFree(list.pElems);
  EXPECT_HR(E_POINTER, pages->GetPages(nullptr));
}

TEST_F(VmrRendererTest, PinNamesItselfAndAsksForTwoAlignedBuffers) {
  LPWSTR id = nullptr;
  ASSERT_HR(S_OK, Input()->QueryId(&id));
  EXPECT_EQ(std::u16string(u"In"), std::u16string(id));
  CoTaskMemFree(id);
  EXPECT_HR(E_POINTER, Input()->QueryId(nullptr));
  CComQIPtr<IMemInputPin> mem(Input());
  ALLOCATOR_PROPERTIES props{7, 7, 7, 7};
  EXPECT_HR(E_NOTIMPL, mem->GetAllocatorRequirements(&props));
  EXPECT_EQ(2, props.cBuffers);
  EXPECT_EQ(64, props.cbAlign);
  EXPECT_EQ(7, props.cbBuffer);
  EXPECT_EQ(1, renderer->GetPinCount());
  EXPECT_EQ(nullptr, renderer->GetPin(1));
}

// The format and aspect edge list.
TEST(VmrRendererFormat, ConnectionTypesGiveSizeRateAndAspect) {
  struct Case {
    const char* what;
    CMediaType mt;
    int32_t width, height, rowBytes, rate, ax, ay;
  };
  const Case cases[] = {
      {"1920x1080 without aspect is 16:9", VideoType(MEDIASUBTYPE_YUY2, 1920, 1080), 1920, 1080, 3840, 2500, 16, 9},
      {"720x576 is 4:3", VideoType(MEDIASUBTYPE_YUY2, 720, 576), 720, 576, 1440, 2500, 4, 3},
      {"1000x700 keeps its ratio", VideoType(MEDIASUBTYPE_RGB32, 1000, 700), 1000, 700, 4000, 2500, 1000, 700},
      {"rcSource.right 0 uses biWidth", VideoType(MEDIASUBTYPE_NV12, 1280, 720, true, 333667, 16, 9, 0), 1280, 720,
       1280, 2997, 16, 9},
      {"rcSource gives the width", VideoType(MEDIASUBTYPE_P010, 1920, 1080, true, 400000, 16, 9, 1280), 1280, 1080,
       3840, 2500, 16, 9},
      {"negative biHeight", VideoType(MEDIASUBTYPE_P210, 1920, -1080), 1920, 1080, 3840, 2500, 16, 9},
      {"aspect 1:2 becomes 2:3", VideoType(MEDIASUBTYPE_YUY2, 640, 480, true, 400000, 1, 2), 640, 480, 1280, 2500, 2,
       3},
      {"aspect 8:1 becomes 4:1", VideoType(MEDIASUBTYPE_YUY2, 640, 480, true, 400000, 8, 1), 640, 480, 1280, 2500, 4,
       1},
      {"VideoInfo 1000x700", VideoType(MEDIASUBTYPE_RGB24, 1000, 700, false), 1000, 700, 3000, 2500, 1000, 700},
      {"VideoInfo 1920x1080", VideoType(MEDIASUBTYPE_ARGB32, 1920, 1080, false), 1920, 1080, 7680, 2500, 16, 9},
      {"AvgTimePerFrame 0 keeps 2997", VideoType(MEDIASUBTYPE_YUY2, 640, 360, true, 0), 640, 360, 1280, 2997, 16, 9},
  };
  for (const Case& c : cases) {
    vlqvmr::VmrFormat f;
    ASSERT_HR(S_OK, vlqvmr::DeriveFormat(c.mt, &f)) << c.what;
    EXPECT_EQ(c.width, f.width) << c.what;
    EXPECT_EQ(c.height, f.height) << c.what;
    EXPECT_EQ(c.rowBytes, f.rowBytes) << c.what;
    EXPECT_EQ(c.rate, f.frameRate) << c.what;
    EXPECT_EQ(c.ax, f.aspectX) << c.what;
    EXPECT_EQ(c.ay, f.aspectY) << c.what;
  }
  CMediaType wave = VideoType(MEDIASUBTYPE_YUY2, 64, 64);
  wave.SetFormatType(&FORMAT_WaveFormatEx);
  const CMediaType full = VideoType(MEDIASUBTYPE_YUY2, 64, 64);
  CMediaType shortBlock = full;
  shortBlock.SetFormat(full.Format(), 16);
  for (const CMediaType& bad : {VideoType(MEDIASUBTYPE_UYVY, 64, 64), wave, shortBlock,
                                VideoType(MEDIASUBTYPE_YUY2, 0, 64), VideoType(MEDIASUBTYPE_YUY2, 64, 0)}) {
    vlqvmr::VmrFormat f;
    EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, vlqvmr::DeriveFormat(bad, &f));
  }
}

TEST(VmrRendererLayout, ViewportsByModeAndWindow) {
  struct Case {
    int32_t mode, keep, ax, ay, W, H;
    vlqvmr::VmrViewport want;
  };
  const Case cases[] = {
      {0, 1, 16, 9, 800, 800, {0, 175, 800, 450}},   {3, 0, 16, 9, 800, 800, {0, 0, 800, 800}},
      {1, 1, 16, 9, 1920, 1080, {240, 0, 1440, 1080}}, {2, 1, 4, 3, 640, 480, {0, 60, 640, 360}},
      {0, 1, 4, 3, 640, 480, {0, 0, 640, 480}},      {0, 0, 4, 3, 1000, 100, {0, 0, 1000, 100}},
      {0, 1, 1000, 700, 1000, 1000, {0, 150, 1000, 700}},
  };
  for (const Case& c : cases) {
    const vlqvmr::VmrViewport v = vlqvmr::LayoutViewport(c.mode, c.keep, c.ax, c.ay, c.W, c.H);
    EXPECT_EQ(c.want.x, v.x) << c.mode << " " << c.W << "x" << c.H;
    EXPECT_EQ(c.want.y, v.y) << c.mode << " " << c.W << "x" << c.H;
    EXPECT_EQ(c.want.w, v.w) << c.mode << " " << c.W << "x" << c.H;
    EXPECT_EQ(c.want.h, v.h) << c.mode << " " << c.W << "x" << c.H;
  }
}

TEST_F(VmrRendererTest, TakesTheSevenFormatsAndRefusesUyvy) {
  for (const GUID* s : {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_ARGB32, &MEDIASUBTYPE_NV12,
                        &MEDIASUBTYPE_P010, &MEDIASUBTYPE_P210, &MEDIASUBTYPE_RGB24}) {
    const CMediaType mt = VideoType(*s, 64, 64);
    EXPECT_HR(S_OK, Input()->QueryAccept(&mt));
  }
  const CMediaType uyvy = VideoType(MEDIASUBTYPE_UYVY, 64, 64);
  EXPECT_NE(S_OK, Input()->QueryAccept(&uyvy));
  CMediaType audio = VideoType(MEDIASUBTYPE_YUY2, 64, 64);
  audio.SetType(&MEDIATYPE_Audio);
  EXPECT_NE(S_OK, Input()->QueryAccept(&audio));
  ScriptedSource* source = ScriptedSource::Create(uyvy, 1, 4096);
  CComPtr<IBaseFilter> ref(source);
  ASSERT_HR(S_OK, graph->AddFilter(source, u"UYVY"));
  EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, Input()->ReceiveConnection(source->OutputPin(), &uyvy));
  graph->RemoveFilter(source);
}

// A window of the test's own of a given client size.
HWND TestWindow(int w, int h) {
  static const WCHAR kClass[] = u"RendererTestWindow";
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = kClass;
  RegisterClassW(&wc);
  return CreateWindowExW(0, kClass, u"test", WS_OVERLAPPEDWINDOW, 0, 0, w, h, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(VmrRendererTest, StartOfStreamingSetsUpTheMixerFromTheConnection) {
  Connect(VideoType(MEDIASUBTYPE_YUY2, 1920, 1080));
  HWND window = TestWindow(800, 800);
  ASSERT_NE(nullptr, window);
  EXPECT_HR(E_INVALIDARG, control->SetVideoWindow(reinterpret_cast<HWND>(-1)));
  ASSERT_HR(S_OK, control->SetVideoWindow(window));
  NoClock();
  EXPECT_HR(S_FALSE, filter->Pause());
  EXPECT_HR(S_OK, filter->Pause());
  {
    std::lock_guard<std::mutex> lock(log.m);
    EXPECT_EQ(window, log.window);
    EXPECT_EQ(1920, log.canvas.width);
    EXPECT_EQ(1080, log.canvas.height);
    EXPECT_EQ(2500, log.canvas.frameRate);
    EXPECT_EQ(0, log.vsync);
    EXPECT_EQ(1, log.sampler);
    const vlqvmr_test::Target want{0, 175, 800, 450, 800, 800};
    EXPECT_EQ(want.y, log.target.y);
    EXPECT_EQ(want.h, log.target.h);
    EXPECT_EQ(want.w, log.target.w);
    EXPECT_EQ(want.x, log.target.x);
    EXPECT_EQ(800, log.target.W);
    EXPECT_EQ(800, log.target.H);
    ASSERT_EQ(1u, log.layers.size());
    const VLQ_VMR_VIDEO_LAYER& main = log.layers[0];
    EXPECT_EQ(1, main.dwId);
    EXPECT_EQ(1, main.dwCreate);
    EXPECT_EQ(1u, main.dwZOrder);
    EXPECT_EQ(1920, main.dwWidth);
    EXPECT_EQ(1080, main.dwHeight);
    EXPECT_EQ(3840, main.dwStride);
    EXPECT_EQ(VMR_INPUT_YUY2, main.dwFormat);
    EXPECT_EQ(2, main.dwMatrix) << "BT.709 above 414 720 pixels";
    EXPECT_EQ(0x400, main.dwFlags);
  }
  ASSERT_HR(S_OK, control->SetAspectRatioMode(3));
  {
    std::lock_guard<std::mutex> lock(log.m);
    EXPECT_EQ(0, log.target.x);
    EXPECT_EQ(0, log.target.y);
    EXPECT_EQ(800, log.target.w);
    EXPECT_EQ(800, log.target.h);
  }
  EXPECT_HR(E_INVALIDARG, control->SetAspectRatioMode(4));
  EXPECT_HR(S_OK, filter->Stop());
  DestroyWindow(window);
}

TEST_F(VmrRendererTest, ColourMatrixByFormatAndSize) {
  struct Case {
    GUID subtype;
    int w, h;
    int32_t matrix, rate;
    REFERENCE_TIME frameTime;
  };
  // 720x576 is 414 720 pixels exactly: still BT.601.
  const Case cases[] = {{MEDIASUBTYPE_YUY2, 720, 576, 0, 2500, 400000},
                        {MEDIASUBTYPE_NV12, 1280, 720, 2, 2997, 0},
                        {MEDIASUBTYPE_RGB32, 640, 360, 6, 6000, 166666}};
  for (const Case& c : cases) {
    renderer->GetPin(0)->Disconnect();
    if (sourceRef) {
      graph->RemoveFilter(sourceRef);
      sourceRef.Release();
    }
    pusher.reset();
    Connect(VideoType(c.subtype, c.w, c.h, true, c.frameTime));
    ASSERT_HR(S_OK, control->SetVideoWindow(nullptr));
    NoClock();
    EXPECT_HR(S_FALSE, filter->Pause());
    {
      std::lock_guard<std::mutex> lock(log.m);
      ASSERT_FALSE(log.layers.empty());
      EXPECT_EQ(c.matrix, log.layers.back().dwMatrix);
      EXPECT_EQ(c.rate, log.canvas.frameRate) << "a frame time of 0 keeps 2997";
    }
    EXPECT_HR(S_OK, filter->Stop());
  }
}

TEST_F(VmrRendererTest, ParametersAndFlags) {
  int32_t v = 0;
  EXPECT_HR(S_OK, control->GetParameter(VMR_PARAM_RESIZER, &v));
  EXPECT_EQ(2, v);
  EXPECT_HR(S_OK, control->GetParameter(VMR_PARAM_PRESENT_EACH_FRAME, &v));
  EXPECT_EQ(1, v);
  EXPECT_HR(S_OK, control->GetParameter(VMR_PARAM_CLEAR_AT_END, &v));
  EXPECT_EQ(0, v);
  EXPECT_HR(S_OK, control->SetParameter(VMR_PARAM_PRESENT_EACH_FRAME, 5));
  EXPECT_HR(S_OK, control->GetParameter(VMR_PARAM_PRESENT_EACH_FRAME, &v));
  EXPECT_EQ(2, v);
  EXPECT_HR(S_OK, control->SetParameter(VMR_PARAM_CLEAR_AT_END, 1));
  EXPECT_HR(S_OK, control->GetParameter(VMR_PARAM_CLEAR_AT_END, &v));
  EXPECT_EQ(1, v);
  EXPECT_HR(S_OK, control->SetParameter(VMR_PARAM_RESIZER, 3));
  EXPECT_HR(S_OK, control->GetParameter(VMR_PARAM_RESIZER, &v));
  EXPECT_EQ(3, v);
  for (int bad : {0, 4, -1}) EXPECT_HR(E_NOTIMPL, control->SetParameter(VMR_PARAM_RESIZER, bad));
  EXPECT_HR(E_NOTIMPL, control->SetParameter(4, 1));
  EXPECT_HR(E_NOTIMPL, control->GetParameter(0, &v));
  EXPECT_HR(E_POINTER, control->GetParameter(VMR_PARAM_RESIZER, nullptr));

  // Set while stopped, the flags take effect at the start of streaming.
  Open(false);
  ASSERT_HR(S_OK, control->SetFlags(VMR_FLAG_SYNC_PRESENT));
  EXPECT_HR(S_FALSE, filter->Pause());
  {
    std::lock_guard<std::mutex> lock(log.m);
    EXPECT_EQ(1, log.vsync);
    EXPECT_EQ(2, log.sampler) << "resizer 3";
  }
  EXPECT_HR(S_OK, control->SetParameter(VMR_PARAM_RESIZER, 1));
  EXPECT_EQ(0, log.sampler);
  // While streaming: bit 0 alone changes nothing; a change of bit 2 leaves
  // bit 0 cleared.
  ASSERT_HR(S_OK, control->SetFlags(VMR_FLAG_SYNC_PRESENT | VMR_FLAG_PURE_COLOR));
  ASSERT_HR(S_OK, Push(kFrame, 0));
  ASSERT_HR(S_OK, control->SetFlags(VMR_FLAG_PURE_COLOR));
  EXPECT_EQ(0, log.vsync);
  ASSERT_HR(S_OK, Push(kFrame, 1));
  {
    std::lock_guard<std::mutex> lock(log.m);
    ASSERT_EQ(2u, log.pushes.size());
    EXPECT_EQ(int32_t(kFrame.size()), log.pushes[0].length);
    EXPECT_EQ(int32_t(kFrame.size()), log.pushes[1].length);
  }
  // Clear at end: the window is cleared when the render thread ends.
  EXPECT_HR(S_OK, filter->Stop());
  EXPECT_EQ(1, log.clearAndPresent);
}

TEST_F(VmrRendererTest, OverlayCallsCheckTheirArgumentsAndNeedAMixer) {
  VLQ_VMR_VIDEO_LAYER other{};
  other.dwKind = 1;
  other.dwId = 5;
  other.dwCreate = 1;
  const RECT r{0, 0, 9, 9};
  const uint8_t bytes[4] = {1, 2, 3, 4};
  VLQ_VMR_LAYER_PARAM param{};
  // Without a mixer: E_FAIL, but the main layer's record is kept.
  EXPECT_HR(E_FAIL, overlay->SetLayer(1, nullptr));
  EXPECT_HR(E_FAIL, overlay->SetLayer(1, &other));
  EXPECT_HR(E_FAIL, overlay->SetLayerZOrder(5, 3));
  EXPECT_HR(E_FAIL, overlay->SetLayerRect(5, &r, nullptr));
  EXPECT_HR(E_FAIL, overlay->SetLayerAlpha(5, 10, 0));
  EXPECT_HR(E_FAIL, overlay->PushFrame(5, bytes, 4, 0));
  VLQ_VMR_VIDEO_LAYER main{};
  main.dwKind = 2;
  main.dwId = 1;
  main.dwCreate = 1;
  main.dwZOrder = 1;
  main.dwMatrix = 0;
  main.dwFormat = VMR_INPUT_YUY2;
  main.dwFlags = 0x400;
  main.rcCrop[0] = 10, main.rcCrop[1] = 20, main.rcCrop[2] = 329, main.rcCrop[3] = 199;
  EXPECT_HR(S_OK, overlay->SetLayer(1, &main));

  Open(false);
  EXPECT_HR(S_FALSE, filter->Pause());
  {
    std::lock_guard<std::mutex> lock(log.m);
    ASSERT_EQ(1u, log.layers.size());
    EXPECT_EQ(320, log.layers[0].dwWidth) << "the crop gives the size";
    EXPECT_EQ(180, log.layers[0].dwHeight);
    EXPECT_EQ(1280, log.layers[0].dwStride);
  }
  EXPECT_HR(E_INVALIDARG, overlay->SetLayerRect(5, nullptr, nullptr));
  EXPECT_HR(E_INVALIDARG, overlay->SetLayerRectFlags(5, nullptr, 0));
  EXPECT_HR(E_INVALIDARG, overlay->PushFrame(0, bytes, 4, 0));
  EXPECT_HR(E_INVALIDARG, overlay->PushFrame(5, nullptr, 4, 0));
  EXPECT_HR(E_INVALIDARG, overlay->PushFramePlanes(5, bytes, nullptr, 4, 0));
  EXPECT_HR(E_INVALIDARG, overlay->PushFrameKeyed(0, 1, bytes, 4));
  // The mixer's codes come back as they are.
  EXPECT_HR(-7, overlay->SetLayerZOrder(5, 3));
  EXPECT_HR(-2, overlay->SetLayerParam(5, 4, &param));
  EXPECT_HR(-200, overlay->PushFrameKeyed(5, 1, bytes, 4));
  EXPECT_HR(S_OK, overlay->SetLayerBeautyFace(5, VARIANT_TRUE));
  EXPECT_EQ(1, log.beautyFace);
  EXPECT_HR(S_OK, overlay->SetLayerBeautyFace(5, 1));
  EXPECT_EQ(0, log.beautyFace) << "only VARIANT_TRUE turns it on";
  // Other video layers get the size from their crop; type 2 and 3 records
  // pass unchanged.
  other.dwKind = 3;
  other.rcCrop[2] = 99, other.rcCrop[3] = 49;
  other.dwColorCorrection[0] = 7;
  EXPECT_HR(S_OK, overlay->SetLayer(1, &other));
  {
    std::lock_guard<std::mutex> lock(log.m);
    ASSERT_EQ(2u, log.layers.size());
    EXPECT_EQ(100, log.layers[1].dwWidth);
    EXPECT_EQ(50, log.layers[1].dwHeight);
    EXPECT_EQ(7, log.layers[1].dwColorCorrection[0]);
  }
  // A pushed frame without a time takes none on a filter without a clock.
  EXPECT_HR(S_OK, overlay->PushFrame(5, bytes, 4, -1));
  {
    std::lock_guard<std::mutex> lock(log.m);
    EXPECT_EQ(-1, log.pushes.back().time);
  }
}

// Mended: the application's calls meet a mixer that each start of streaming
// replaces; they reach the old one before it goes or the new one after.
TEST_F(VmrRendererTest, OverlayCallsMeetAMixerReplacedByARestart) {
  Open(false);
  std::atomic<bool> done{false};
  std::atomic<int> calls{0};
  std::thread app([&] {
    const uint8_t colour[4] = {1, 2, 3, 4};
    while (!done.load()) {
      overlay->SetLayerAlpha(2, 10, 0);
      overlay->PushFrameKeyed(2, 1, colour, 4);
      calls++;
    }
  });
  for (int i = 0; i < 40; ++i) {
    EXPECT_HR(S_FALSE, filter->Pause());
    EXPECT_HR(S_OK, filter->Stop());
  }
  done = true;
  app.join();
  EXPECT_GT(calls.load(), 0);
  std::lock_guard<std::mutex> lock(log.m);
  EXPECT_EQ(40, log.made);
  EXPECT_EQ(39, log.destroyed);
}

TEST_F(VmrRendererTest, PushFrameWithoutTimeTakesTheClocksTime) {
  TestClock* clock = Open(true);
  EXPECT_HR(S_FALSE, filter->Pause());
  clock->SetTime(12345678);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  EXPECT_HR(S_OK, overlay->PushFrame(5, bytes, 4, -1));
  std::lock_guard<std::mutex> lock(log.m);
  EXPECT_EQ(12345678, log.pushes.back().time);
}

// SetLayer for the main id with dwCreate 0: each frame's first four bytes
// colour the picture; a sample shorter than that is dropped.
TEST_F(VmrRendererTest, MainLayerOfPureColour) {
  Connect(VideoType(MEDIASUBTYPE_RGB32, 64, 64));
  ASSERT_HR(S_OK, control->SetVideoWindow(nullptr));
  NoClock();
  EXPECT_HR(S_FALSE, filter->Pause());
  VLQ_VMR_VIDEO_LAYER off{};
  off.dwKind = 1;
  off.dwId = 1;
  off.dwCreate = 0;
  off.dwZOrder = 9;
  ASSERT_HR(S_OK, overlay->SetLayer(1, &off));
  {
    std::lock_guard<std::mutex> lock(log.m);
    ASSERT_EQ(3u, log.layers.size()) << "added, removed, added again";
    EXPECT_NE(1, log.layers[1].dwCreate);
    const VLQ_VMR_VIDEO_LAYER& again = log.layers[2];
    EXPECT_EQ(1, again.dwCreate);
    EXPECT_EQ(0, again.dwWidth);
    EXPECT_EQ(0, again.dwHeight);
    EXPECT_EQ(1u, again.dwZOrder);
    EXPECT_EQ(VMR_INPUT_RGB32, again.dwFormat);
  }
  const std::vector<BYTE> frame = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  ASSERT_HR(S_OK, Push(frame, 0));
  // Shorter than a colour: dropped, and its slot given back (four more
  // would not fit in the ring otherwise).
  for (int i = 0; i < 4; i++) ASSERT_HR(S_OK, Push({1, 2, 3}, 1 + i));
  std::lock_guard<std::mutex> lock(log.m);
  ASSERT_EQ(1u, log.pushes.size());
  EXPECT_EQ(4, log.pushes[0].length);
  EXPECT_EQ(0x44332211u, log.pushes[0].firstBytes);
}

// The main layer's crop: odd x0 rounds down to even for paired chroma; a crop
// that leaves the sample drops the frame and gives its slot back.
TEST_F(VmrRendererTest, MainLayerCropPlanes) {
  struct Case {
    const char* what;
    GUID subtype;
    int32_t x0, y0, x1, y1;
    size_t length;  // 0: the whole frame
    bool pushed;
    ptrdiff_t plane0, plane1;  // offsets into the sample; plane1 -1: as plane 0
    LONG sourceRight = 0;  // rcSource.right of the type
  };
  const int W = 64, H = 32;
  const Case cases[] = {
      {"YUY2 odd x0", MEDIASUBTYPE_YUY2, 5, 3, 20, 10, 0, true, 4 * 2 + 3 * 128, -1},
      {"RGB32 odd x0 stays", MEDIASUBTYPE_RGB32, 5, 3, 20, 10, 0, true, 5 * 4 + 3 * 256, -1},
      {"NV12 odd x0, chroma rows halved", MEDIASUBTYPE_NV12, 7, 6, 20, 10, 0, true, 6 + 6 * 64, 64 * 32 + 6 + 3 * 64},
      {"P010 odd x0", MEDIASUBTYPE_P010, 3, 4, 20, 10, 0, true, 2 * 2 + 4 * 128, 128 * 32 + 2 * 2 + 2 * 128},
      {"P210 full-height chroma", MEDIASUBTYPE_P210, 9, 4, 20, 10, 0, true, 8 * 2 + 4 * 128,
       128 * 32 + 8 * 2 + 4 * 128},
      {"crop past the right edge", MEDIASUBTYPE_YUY2, 0, 0, 64, 10, 0, false, 0, 0},
      {"crop past the bottom", MEDIASUBTYPE_YUY2, 0, 0, 10, 32, 0, false, 0, 0},
      {"inverted crop", MEDIASUBTYPE_YUY2, 10, 0, 2, 10, 0, false, 0, 0},
      {"sample shorter than the crop", MEDIASUBTYPE_YUY2, 0, 0, 10, 20, 128 * 20, false, 0, 0},
      {"NV12 sample without its chroma rows", MEDIASUBTYPE_NV12, 0, 0, 10, 30, 64 * 32 + 64 * 10, false, 0, 0},
      // Pixels of the layout, not row bytes / width (128 / 40 would be 3).
      {"source rectangle narrower than the bitmap", MEDIASUBTYPE_YUY2, 4, 2, 20, 10, 0, true, 4 * 2 + 2 * 128, -1,
       40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (sourceRef) {
      renderer->GetPin(0)->Disconnect();
      graph->RemoveFilter(sourceRef);
      sourceRef.Release();
      pusher.reset();
    }
    {
      std::lock_guard<std::mutex> lock(log.m);
      log.pushes.clear();
    }
    VLQ_VMR_VIDEO_LAYER main{};
    main.dwKind = 2;
    main.dwId = 1;
    main.dwCreate = 1;
    main.dwZOrder = 1;
    main.dwMatrix = -1;
    main.dwFlags = 0x400;
    main.rcCrop[0] = c.x0, main.rcCrop[1] = c.y0, main.rcCrop[2] = c.x1, main.rcCrop[3] = c.y1;
    ASSERT_HR(S_OK, overlay->SetLayer(1, &main));
    Connect(VideoType(c.subtype, W, H, true, 400000, 0, 0, c.sourceRight));
    ASSERT_HR(S_OK, control->SetVideoWindow(nullptr));
    NoClock();
    ASSERT_HR(S_FALSE, filter->Pause());
    int32_t bytes = 0;
    vlqvmr::InputFormatOf(c.subtype, &bytes);
    const size_t whole = size_t(W) * bytes * H * 2;
    // 16-bit words counting up: four bytes at an even offset name it.
    std::vector<BYTE> frame(c.length ? c.length : whole, 0);
    for (size_t i = 0; i + 1 < frame.size(); i += 2) frame[i] = BYTE(i / 2), frame[i + 1] = BYTE(i / 2 >> 8);
    // Refused frames give their slots back: four fit through a ring of three.
    const int count = c.pushed ? 1 : 4;
    for (int i = 0; i < count; i++) {
      SamplePusher& p = *pusher;
      REFERENCE_TIME t = i;
      ASSERT_HR(S_OK, p.Push(frame.data(), frame.size(), &t));
    }
    {
      std::lock_guard<std::mutex> lock(log.m);
      ASSERT_EQ(c.pushed ? 1u : 0u, log.pushes.size());
      if (c.pushed) {
        const vlqvmr_test::Push& p = log.pushes[0];
        ASSERT_NE(nullptr, p.plane1);
        EXPECT_EQ(c.plane0, ptrdiff_t(2 * (p.firstBytes & 0xFFFF)));
        if (c.plane1 >= 0) {
          EXPECT_EQ(c.plane1, ptrdiff_t(2 * (p.secondBytes & 0xFFFF)));
        } else {
          EXPECT_EQ(p.plane0, p.plane1);
        }
        EXPECT_EQ(int32_t(frame.size()), p.length);
      }
    }
    ASSERT_HR(S_OK, filter->Stop());
  }
}

TEST_F(VmrRendererTest, RefusedFramesAnswerOkAndGiveTheirSlotsBack) {
  Open(false);
  log.pushResult = -4;
  EXPECT_HR(S_FALSE, filter->Pause());
  for (int i = 0; i < 6; i++) ASSERT_HR(S_OK, Push(kFrame, i));
  EXPECT_EQ(6u, log.pushes.size());
  EXPECT_EQ(0u, Composes());
  EXPECT_HR(S_OK, filter->Stop());
  EXPECT_HR(VFW_E_WRONG_STATE, Push(kFrame, 7));
}

// A sample that offers IVelkD3dSample, with or without a texture to hand
// out; the texture stands in as a bare COM object (the stand-in mixer only
// records it).
class TextureSample : public IMediaSample, public IVelkD3dSample {
 public:
  struct Texture : IUnknown {
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return ULONG(--refs); }
    std::atomic<int> refs{1};
  };
  explicit TextureSample(Texture* texture) : m_texture(texture) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
      *ppv = static_cast<IMediaSample*>(this);
    } else if (riid == IID_IVelkD3dSample) {
      *ppv = static_cast<IVelkD3dSample*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_refs); }
  STDMETHODIMP_(ULONG) Release() override { return ULONG(--m_refs); }
  STDMETHODIMP GetPointer(BYTE**) override { return E_NOTIMPL; }
  STDMETHODIMP_(LONG) GetSize() override { return 0; }
  STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override {
    *start = 777;
    *stop = 778;
    return S_OK;
  }
  STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  STDMETHODIMP IsSyncPoint() override { return S_OK; }
  STDMETHODIMP SetSyncPoint(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP IsPreroll() override { return S_FALSE; }
  STDMETHODIMP SetPreroll(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP_(LONG) GetActualDataLength() override { return 0; }
  STDMETHODIMP SetActualDataLength(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** mt) override {
    *mt = nullptr;
    return S_FALSE;
  }
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
  STDMETHODIMP SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Complete() override {
    completes++;
    return S_OK;
  }
  STDMETHODIMP GetTexture(ID3D10Texture2D** texture) override {
    if (!m_texture) return E_FAIL;
    m_texture->AddRef();
    *texture = reinterpret_cast<ID3D10Texture2D*>(static_cast<IUnknown*>(m_texture));
    return S_OK;
  }
  int completes = 0;

 private:
  Texture* m_texture;
  std::atomic<int> m_refs{1};
};

TEST_F(VmrRendererTest, SamplesCarryingTexturesAreCompletedOnce) {
  Open(false);
  EXPECT_HR(S_FALSE, filter->Pause());
  TextureSample::Texture texture;
  TextureSample withTexture(&texture), without(nullptr);
  EXPECT_HR(S_OK, pusher->input()->Receive(&withTexture));
  EXPECT_EQ(1, withTexture.completes);
  EXPECT_EQ(1, texture.refs) << "the texture is released again";
  EXPECT_EQ(1, log.Count("PushFrameTexture"));
  // No texture: the allocator is asked to renegotiate (this one cannot),
  // and the sample is still completed.
  EXPECT_HR(S_OK, pusher->input()->Receive(&without));
  EXPECT_EQ(1, without.completes);
  EXPECT_EQ(1, log.Count("PushFrameTexture"));
  EXPECT_HR(S_OK, filter->Stop());
  EXPECT_HR(VFW_E_WRONG_STATE, pusher->input()->Receive(&withTexture));
  EXPECT_EQ(1, withTexture.completes);
}

// Frame callback: the count, the formats' strides and lengths, the mapped
// canvas, and a count of 0.
TEST_F(VmrRendererTest, FrameCallbackCountsAndFormats) {
  struct Seen {
    std::mutex m;
    std::vector<std::array<int64_t, 5>> calls;  // width, height, stride, time, first byte
    uint8_t* last = nullptr;
  } seen;
  auto proc = [](uint8_t* px, int32_t w, int32_t h, int32_t stride, int64_t t, void* ctx) {
    auto* s = static_cast<Seen*>(ctx);
    std::lock_guard<std::mutex> lock(s->m);
    s->calls.push_back({w, h, stride, t, px ? px[0] : -1});
    s->last = px;
  };
  log.canvasPixels.assign(64, 0x77);
  Connect(VideoType(MEDIASUBTYPE_YUY2, 641, 360));
  ASSERT_HR(S_OK, control->SetVideoWindow(nullptr));
  NoClock();
  VLQ_VMR_FRAME_CALLBACK cb{9, proc, &seen, VMR_CAPTURE_BGRA};
  ASSERT_HR(S_OK, control->SetFrameCallback(3, &cb));
  EXPECT_HR(S_OK, filter->Run(0));
  const std::vector<BYTE> frame(641 * 360 * 2, 1);
  for (int i = 0; i < 5; i++) ASSERT_HR(S_OK, Push(frame, 1000 + i));
  ASSERT_TRUE(log.WaitFor([](MixerLog& l) { return l.presents == 5; }));
  {
    std::lock_guard<std::mutex> lock(seen.m);
    ASSERT_EQ(3u, seen.calls.size());
    EXPECT_EQ(641, seen.calls[0][0]);
    EXPECT_EQ(360, seen.calls[0][1]);
    EXPECT_EQ(641 * 4, seen.calls[0][2]);
    EXPECT_EQ(1000, seen.calls[0][3]);
    EXPECT_EQ(0x5A, seen.calls[0][4]);
    EXPECT_EQ(1002, seen.calls[2][3]);
  }
  EXPECT_EQ(3, log.Count("SelectCanvas"));
  EXPECT_EQ(3, log.Count("DrawCanvasToTarget"));
  struct Want {
    int32_t format, stride, length;
  };
  const int32_t yuy2 = 321 * 4, nv12 = 321 * 2;
  for (const Want& w : {Want{1, yuy2, yuy2 * 360}, Want{2, yuy2, yuy2 * 360}, Want{3, 641 * 4, 641 * 4 * 360},
                        Want{5, nv12, nv12 * 360 * 2}, Want{6, nv12, nv12 * 360 * 2}, Want{9, yuy2, yuy2 * 360}}) {
    SCOPED_TRACE(w.format);
    cb.dwFormat = w.format;
    ASSERT_HR(S_OK, control->SetFrameCallback(1, &cb));
    const int before = log.presents;
    ASSERT_HR(S_OK, Push(frame, 2000 + w.format));
    ASSERT_TRUE(log.WaitFor([&](MixerLog& l) { return l.presents == before + 1; }));
    std::lock_guard<std::mutex> lock(log.m);
    EXPECT_EQ(w.format, log.readBackFormat);
    EXPECT_EQ(w.stride, log.readBackStride);
    EXPECT_EQ(w.length, log.readBackLength);
    std::lock_guard<std::mutex> lock2(seen.m);
    EXPECT_EQ(w.stride, seen.calls.back()[2]);
  }
  // Format 4 hands out the mapped canvas with its pitch.
  cb.dwFormat = VMR_CAPTURE_MAPPED;
  ASSERT_HR(S_OK, control->SetFrameCallback(1, &cb));
  int before = log.presents;
  ASSERT_HR(S_OK, Push(frame, 3000));
  ASSERT_TRUE(log.WaitFor([&](MixerLog& l) { return l.presents == before + 1; }));
  {
    std::lock_guard<std::mutex> lock(seen.m);
    EXPECT_EQ(4096, seen.calls.back()[2]);
    EXPECT_EQ(log.canvasPixels.data(), seen.last);
    EXPECT_EQ(1, log.maps);
    EXPECT_EQ(1, log.unmaps);
  }
  // A count of 0 stops delivery.
  ASSERT_HR(S_OK, control->SetFrameCallback(0, &cb));
  const size_t calls = seen.calls.size();
  before = log.presents;
  ASSERT_HR(S_OK, Push(frame, 4000));
  ASSERT_TRUE(log.WaitFor([&](MixerLog& l) { return l.presents == before + 1; }));
  std::lock_guard<std::mutex> lock(seen.m);
  EXPECT_EQ(calls, seen.calls.size());
}

// Without a clock every queued frame is presented at once, and the end of
// the stream is reported at once.
TEST_F(VmrRendererTest, WithoutClockEachFrameIsPresentedAndTheEndReportedAtOnce) {
  Open(false);
  EXPECT_HR(S_OK, filter->Run(0));
  for (int i = 0; i < 8; i++) ASSERT_HR(S_OK, Push(kFrame, int64_t(i) * 400000));
  ASSERT_TRUE(log.WaitFor([](MixerLog& l) { return l.presents == 8; }));
  EXPECT_HR(S_OK, Input()->EndOfStream());
  EXPECT_TRUE(WaitEvent(EC_COMPLETE));
  // Nothing more is taken after the end.
  ASSERT_HR(S_OK, Push(kFrame, 9 * 400000));
  EXPECT_EQ(8u, log.pushes.size());
}

TEST_F(VmrRendererTest, PauseFromStoppedShowsOneFrame) {
  Open(false);
  EXPECT_HR(S_FALSE, filter->Pause());
  EXPECT_HR(S_OK, filter->Pause());
  ASSERT_HR(S_OK, Push(kFrame, 0));
  ASSERT_TRUE(log.WaitFor([](MixerLog& l) { return l.presents == 1; }));
  ASSERT_HR(S_OK, Push(kFrame, 1));
  ASSERT_HR(S_OK, Push(kFrame, 2));
  EXPECT_EQ(1u, Composes()) << "paused: only the first frame";
  EXPECT_HR(S_OK, filter->Run(0));
  EXPECT_TRUE(log.WaitFor([](MixerLog& l) { return l.presents == 3; }));
}

// On the manual clock: frames 6 ms late with others queued are composed but
// not presented, five in a row at most.
TEST_F(VmrRendererTest, LateFramesAreSkippedFiveTimesInARow) {
  TestClock* clock = Open(true);
  const REFERENCE_TIME now = clock->Now();
  const int frames = 12;
  // Each compose waits until the ring is full again (the Receive calls that
  // queued the frames have returned), so that every late frame has others
  // queued behind it.
  log.onCompose = [&](const vlqvmr_test::Composed&) {
    std::unique_lock<std::mutex> lock(log.m);
    const size_t k = log.composed.size();
    log.cv.wait(lock, [&] { return results.size() >= std::min<size_t>(k + 2, frames); });
  };
  // The renderer alone runs: the source stays stopped and silent.
  ASSERT_TRUE(SUCCEEDED(filter->Run(0)));
  // The first frame is on time, the others 6 ms late.
  PushOnThread(frames, kFrame, [&](int i) { return i == 0 ? now : now - 60000 - i; });
  ASSERT_TRUE(log.WaitFor([&](MixerLog& l) { return l.composed.size() == size_t(frames); }));
  ASSERT_TRUE(log.WaitFor([&](MixerLog& l) { return l.presents == 3; }));
  std::lock_guard<std::mutex> lock(log.m);
  std::vector<int> presentedAfter;
  for (size_t i = 1; i < log.composed.size(); i++)
    if (log.composed[i].presentsBefore != log.composed[i - 1].presentsBefore) presentedAfter.push_back(int(i - 1));
  // Frame 0 on time; 1..5 skipped, 6 presented; 7..11 skipped but 11 is
  // the last (nothing queued behind it) and presented.
  EXPECT_EQ((std::vector<int>{0, 6}), presentedAfter);
  EXPECT_GE(log.composed[1].queued, 2);
  EXPECT_EQ(1, log.composed.back().queued);
}

TEST_F(VmrRendererTest, EndOfStreamWaitsAtMostTwoTenthsOfClockTime) {
  TestClock* clock = Open(true);
  const REFERENCE_TIME now = clock->Now();
  // The renderer alone runs: the source stays stopped and silent.
  ASSERT_TRUE(SUCCEEDED(filter->Run(0)));
  // Three frames due in ten seconds: the first waits on the clock.
  for (int i = 0; i < 3; i++) ASSERT_HR(S_OK, Push(kFrame, now + 100000000 + i));
  ASSERT_TRUE(log.WaitFor([&](MixerLog& l) { return l.composed.size() == 1; }));
  HRESULT eos = E_PENDING;
  std::thread ending([&] {
    {
      std::lock_guard<std::mutex> lock(clock->m);
      clock->watched = std::this_thread::get_id();
    }
    eos = Input()->EndOfStream();
  });
  {
    // End of stream read the clock: its wait began at `now`.
    std::unique_lock<std::mutex> lock(clock->m);
    ASSERT_TRUE(clock->cv.wait_for(lock, std::chrono::seconds(30), [&] { return clock->watchedReads >= 1; }));
  }
  clock->SetTime(now + 1000000);
  {
    // End of stream has read 0.1 s and gone round its loop once more: the
    // second read after this one began after the first had been acted on.
    std::unique_lock<std::mutex> lock(clock->m);
    const int reads = clock->watchedReads;
    ASSERT_TRUE(clock->cv.wait_for(lock, std::chrono::seconds(30), [&] { return clock->watchedReads > reads + 2; }));
  }
  EXPECT_FALSE(WaitEvent(EC_COMPLETE, nullptr, 0)) << "0.1 s of clock time";
  clock->SetTime(now + 2000000);
  EXPECT_TRUE(WaitEvent(EC_COMPLETE));
  ending.join();
  EXPECT_HR(S_OK, eos);
  EXPECT_EQ(1u, Composes()) << "the queued frames were dropped";
  EXPECT_HR(S_OK, filter->Stop());
}

// Stop while Receive waits for a ring slot: both return.
TEST_F(VmrRendererTest, StopWhileReceiveWaitsForASlot) {
  TestClock* clock = Open(true);
  EXPECT_HR(S_FALSE, filter->Pause());
  // Paused: one frame shown, three queued, the fifth waits for a slot. Each
  // Receive reads the clock once it is past the state checks.
  PushOnThread(5, kFrame, [](int i) { return REFERENCE_TIME(i); }, clock);
  ASSERT_TRUE(log.WaitFor([&](MixerLog& l) { return l.pushes.size() == 4; }));
  {
    std::unique_lock<std::mutex> lock(clock->m);
    ASSERT_TRUE(clock->cv.wait_for(lock, std::chrono::seconds(30), [&] { return clock->watchedReads == 5; }));
  }
  EXPECT_HR(S_OK, filter->Stop());
  threads[0].join();
  std::lock_guard<std::mutex> lock(log.m);
  ASSERT_EQ(5u, results.size());
  for (HRESULT hr : results) EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
}

// Stop ends the render thread's wait on the clock, also when the advise is
// made as Stop begins (after its cancel, in some runs).
TEST_F(VmrRendererTest, StopEndsTheClockWait) {
  TestClock* clock = Open(true);
  const REFERENCE_TIME now = clock->Now();
  // The advise is made only once Stop's cancel has signalled (and that
  // signal taken): only Stop itself can end the wait that follows.
  std::atomic<bool> cancelSeen{false};
  clock->onAdvise = [&](HEVENT event) {
    cancelSeen = WaitForSingleObject(reinterpret_cast<HANDLE>(event), 30000) == WAIT_OBJECT_0;
  };
  // The renderer alone runs: the source stays stopped and silent.
  ASSERT_TRUE(SUCCEEDED(filter->Run(0)));
  ASSERT_HR(S_OK, Push(kFrame, now + 100000000));
  {
    std::unique_lock<std::mutex> lock(clock->m);
    ASSERT_TRUE(clock->cv.wait_for(lock, std::chrono::seconds(30), [&] { return clock->advises == 1; }));
  }
  std::thread stopper([&] { EXPECT_HR(S_OK, filter->Stop()); });
  stopper.join();
  EXPECT_TRUE(cancelSeen);
  EXPECT_EQ(0, clock->Pending());
  // Streaming starts again after it.
  clock->onAdvise = nullptr;
  ASSERT_TRUE(SUCCEEDED(filter->Run(0)));
  ASSERT_HR(S_OK, Push(kFrame, now));
  EXPECT_TRUE(log.WaitFor([](MixerLog& l) { return l.presents == 1; }));
}

TEST_F(VmrRendererTest, FlushDropsQueuedFramesAndResumes) {
  TestClock* clock = Open(true);
  const REFERENCE_TIME now = clock->Now();
  // The renderer alone runs: the source stays stopped and silent.
  ASSERT_TRUE(SUCCEEDED(filter->Run(0)));
  for (int i = 0; i < 3; i++) ASSERT_HR(S_OK, Push(kFrame, now + 100000000 + i));
  ASSERT_TRUE(log.WaitFor([&](MixerLog& l) { return l.composed.size() == 1; }));
  // Receive waits for a slot until the flush begins.
  PushOnThread(1, kFrame, [&](int) { return now; });
  ASSERT_TRUE(log.WaitFor([&](MixerLog&) { return started == 1; }));
  ASSERT_HR(S_OK, Input()->BeginFlush());
  threads[0].join();
  EXPECT_HR(S_FALSE, results[0]);
  EXPECT_HR(S_FALSE, Push(kFrame, now));
  EXPECT_HR(S_FALSE, Input()->EndOfStream());
  ASSERT_HR(S_OK, Input()->EndFlush());
  EXPECT_EQ(1, log.flushes);
  ASSERT_HR(S_OK, Push(kFrame, now));
  EXPECT_TRUE(log.WaitFor([](MixerLog& l) { return l.presents >= 2 && l.composed.size() == 2; }));
}

// The default window: made when no window was given, closed by the user
// (EC_USERABORT), and the filter leaving its graph (EC_WINDOW_DESTROYED).
TEST_F(VmrRendererTest, DefaultWindowAndItsEvents) {
  Connect(VideoType(MEDIASUBTYPE_YUY2, 320, 180));
  NoClock();
  EXPECT_HR(S_FALSE, filter->Pause());
  HWND window;
  {
    std::lock_guard<std::mutex> lock(log.m);
    window = log.window;
  }
  ASSERT_NE(nullptr, window);
  ASSERT_TRUE(IsWindow(window));
  WCHAR title[64] = {};
  GetWindowTextW(window, title, 64);
  EXPECT_EQ(std::u16string(u"Default Preview Window"), std::u16string(title));
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(320, client.right - client.left);
  EXPECT_EQ(180, client.bottom - client.top);
  EXPECT_HR(S_OK, filter->Stop());
  // The next start keeps the same window.
  EXPECT_HR(S_FALSE, filter->Pause());
  EXPECT_EQ(window, log.window);
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(WaitEvent(EC_USERABORT));
  EXPECT_HR(S_OK, filter->Stop());
  // Closed: the next start makes a new one.
  EXPECT_HR(S_FALSE, filter->Pause());
  EXPECT_TRUE(IsWindow(log.window));
  EXPECT_HR(S_OK, filter->Stop());
  LONG_PTR who = 0;
  CComPtr<IBaseFilter> keep(filter);
  ASSERT_HR(S_OK, graph->RemoveFilter(filter));
  EXPECT_TRUE(WaitEvent(EC_WINDOW_DESTROYED, &who));
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(renderer)), who);
}

}  // namespace

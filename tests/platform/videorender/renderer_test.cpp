// The velkvideo renderers on real graphs: presentation on the graph
// clock, late frames, failure settings and what each control interface
// records.
#include <functional>
#include <string>
#include <vector>

#include "dvdmedia.h"
#include "evr.h"
#include "streams.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "velk_renderprobe.h"
#include "vmr9.h"
#include "vmrender.h"
#include "windows.h"

namespace {

namespace vt = velk::dstest;

// Both sizes are even, so 4:2:0 chroma planes come to exactly 8 by 4 with no rounding.
constexpr LONG kWidth = 16;
constexpr LONG kHeight = 8;
// 16 * 8 * 4 = 512 bytes, one RGB32 frame. Build passes this size to the source whatever the
// subtype; the other layouts used here are smaller: RGB24 384, YUY2 and UYVY 256, the 4:2:0 ones
// 192.
constexpr LONG kFrameBytes = kWidth * kHeight * 4;

// Start of frame i at 30 fps in 100 ns units. The product is formed in 64 bits (an int would
// overflow from i = 215) and divided last, so rounding does not add up: FrameTime(1) is 333333,
// FrameTime(3) is 1000000 and FrameTime(300) is exactly 100000000.
REFERENCE_TIME FrameTime(int i) { return REFERENCE_TIME(i) * 10000000 / 30; }

// Builds a connection type in which only the subtype and the kind of format header vary. Bit count
// and image size keep their RGB32 values even for YUV and RGB24, so the renderer has to go by the
// subtype to read the samples.
CMediaType VideoType(const GUID& subtype, bool vih2 = false) {
  CMediaType mt = vt::MakeType(MEDIATYPE_Video, subtype);
  BITMAPINFOHEADER bmi{};
  bmi.biSize = sizeof bmi;
  bmi.biWidth = kWidth;
  // A positive height means bottom-up rows for the RGB subtypes, which is why the RGB frames of
  // the drawing test store their last line first.
  bmi.biHeight = kHeight;
  bmi.biPlanes = 1;
  bmi.biBitCount = 32;
  bmi.biSizeImage = kFrameBytes;
  if (vih2) {
    VIDEOINFOHEADER2 v{};
    v.AvgTimePerFrame = FrameTime(1);
    // 16:9 differs on purpose from the 2:1 of the 16 by 8 pixels, so a test can tell an aspect
    // ratio taken from the header from one worked out from the size.
    v.dwPictAspectRatioX = 16;
    v.dwPictAspectRatioY = 9;
    v.bmiHeader = bmi;
    mt.SetFormatType(&FORMAT_VideoInfo2);
    mt.SetFormat(reinterpret_cast<BYTE*>(&v), sizeof v);
  } else {
    VIDEOINFOHEADER v{};
    v.AvgTimePerFrame = FrameTime(1);
    v.bmiHeader = bmi;
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetFormat(reinterpret_cast<BYTE*>(&v), sizeof v);
  }
  return mt;
}

// One value fills the whole frame, so a single byte read back identifies it, and as RGB32 it shows
// as a grey that looks the same in either row order.
vt::ScriptItem Frame(BYTE fill, REFERENCE_TIME start, REFERENCE_TIME stop) {
  vt::ScriptItem s;
  s.data.assign(kFrameBytes, fill);
  s.start = start;
  s.stop = stop;
  return s;
}

// Returns the first pin of the given direction with a reference the caller owns, or null if
// enumeration fails or no pin matches. Callers that wrap the result in a CComPtr hold two
// references and must release one by hand.
IPin* Pin(IBaseFilter* f, PIN_DIRECTION dir) {
  CComPtr<IEnumPins> e;
  if (FAILED(f->EnumPins(&e))) return nullptr;
  IPin* p = nullptr;
  while (e->Next(1, &p, nullptr) == S_OK) {
    PIN_DIRECTION d;
    p->QueryDirection(&d);
    if (d == dir) return p;  // caller releases
    p->Release();
  }
  return nullptr;
}

// Fixture for tests that run a renderer in a real graph. The usual order is Create, Build, then
// UseClock or a null sync source, then Run; the probe's counters show what the renderer did with
// the frames.
class RendererTest : public velktest::RootTest {
 protected:
  // Tests that loop over several cases call this again by hand, after TearDown and
  // graph.Release(), so that the new graph is written to an empty pointer.
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("velkvideo"));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
  }
  // Stops streaming but leaves graph set, so a test that starts over must release it itself. The
  // null check covers a SetUp that failed before the graph existed.
  void TearDown() override {
    if (graph) {
      CComPtr<IMediaControl> mc;
      graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&mc));
      if (mc) mc->Stop();
    }
  }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure the
  // result is an empty pointer, which callers can test.
  CComPtr<IBaseFilter> Create(REFCLSID clsid) {
    CComPtr<IBaseFilter> f;
    EXPECT_HR(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&f)));
    return f;
  }

  // A scripted source feeding `renderer`, both in the graph and connected.
  HRESULT Build(IBaseFilter* renderer, const CMediaType& mt, std::vector<vt::ScriptItem> script) {
    // Replaces the source of an earlier Build. A test that builds twice in one graph has to remove
    // the old source first, while this member still points to it.
    source = vt::ScriptedSource::Create(mt, 4, kFrameBytes);
    source->SetScript(std::move(script));
    HRESULT hr = graph->AddFilter(source, u"Source");
    if (FAILED(hr)) return hr;
    hr = graph->AddFilter(renderer, u"Renderer");
    if (FAILED(hr)) return hr;
    // Pin hands over one reference and CComPtr adds its own; the two releases below give the extra
    // ones back.
    CComPtr<IPin> out(Pin(source, PINDIR_OUTPUT)), in(Pin(renderer, PINDIR_INPUT));
    if (out) out->Release();
    if (in) in->Release();
    // ConnectDirect puts no converter between the pins, so a type the renderer refuses comes back
    // as an error. Both filters stay in the graph in that case.
    return graph->ConnectDirect(out, in, &mt);
  }

  // Puts the graph on a clock that starts at 0 and is moved by SetTime, so the test decides when a
  // frame comes due. The tests call it after Build and before Run.
  void UseClock() {
    clock = vt::ManualClock::Create(0);
    CComPtr<IMediaFilter> mf;
    ASSERT_HR(S_OK, graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mf)));
    ASSERT_HR(S_OK, mf->SetSyncSource(clock));
  }

  // Callers check this with SUCCEEDED, not S_OK, because IMediaControl::Run may return S_FALSE
  // while filters are still changing state.
  HRESULT Run() {
    CComPtr<IMediaControl> mc;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&mc));
    return mc->Run();
  }

  // Asks the probe afresh on each call, so it can be polled from WaitUntil while the streaming
  // thread works. Both counts come from one query, and this keeps the first.
  static LONG Presented(IVelkVideoRendererProbe* p) {
    LONG n = 0, d = 0;
    p->GetFrameCounts(&n, &d);
    return n;
  }
  static LONG Dropped(IVelkVideoRendererProbe* p) {
    LONG n = 0, d = 0;
    p->GetFrameCounts(&n, &d);
    return d;
  }

  CComPtr<IGraphBuilder> graph;
  CComPtr<vt::ScriptedSource> source;
  CComPtr<vt::ManualClock> clock;
};

// Every renderer presents a 30 fps stream on the graph clock: 300 frames
// cover 10 s of stream time, moved on by hand.
TEST_F(RendererTest, PresentsThreeHundredFramesOnTheClock) {
  const CLSID* classes[] = {&CLSID_VideoMixingRenderer, &CLSID_VideoMixingRenderer9, &CLSID_EnhancedVideoRenderer};
  for (const CLSID* clsid : classes) {
    SCOPED_TRACE(clsid->Data1);
    // The framework has already run SetUp once; each renderer gets a graph of its own, so nothing
    // of the previous clock, filters or events carries over.
    TearDown();
    graph.Release();
    SetUp();
    CComPtr<IBaseFilter> r = Create(*clsid);
    ASSERT_TRUE(r);
    std::vector<vt::ScriptItem> script;
    // The fill value wraps at 256, so frame 299 holds 299 - 256 = 43. Each stop time equals the
    // next start, leaving no gaps.
    for (int i = 0; i < 300; ++i) script.push_back(Frame(BYTE(i), FrameTime(i), FrameTime(i + 1)));
    ASSERT_HR(S_OK, Build(r, VideoType(MEDIASUBTYPE_RGB32), std::move(script)));
    UseClock();
    CComPtr<IVelkVideoRendererProbe> probe;
    ASSERT_HR(S_OK, r->QueryInterface(IID_IVelkVideoRendererProbe, reinterpret_cast<void**>(&probe)));
    ASSERT_TRUE(SUCCEEDED(Run()));
    for (int i = 0; i < 300; ++i) {
      // Frame i comes due once the clock passes its start (plus the
      // graph's start latency, under one frame).
      clock->SetTime(FrameTime(i + 1));
      // The clock moves on only after frame i has been presented. Jumping further ahead could
      // leave waiting frames past their end time, and they would be dropped, against the count of
      // 0 expected below.
      ASSERT_TRUE(vt::WaitUntil([&] { return Presented(probe) >= i + 1; }, 5000)) << "frame " << i;
    }
    EXPECT_EQ(Presented(probe), 300);
    EXPECT_EQ(Dropped(probe), 0);
    std::vector<BYTE> last(kFrameBytes);
    LONG cb = 0;
    REFERENCE_TIME start = 0, stop = 0;
    ASSERT_HR(S_OK, probe->GetLastFrame(last.data(), (LONG)last.size(), &cb, &start, &stop));
    EXPECT_EQ(cb, kFrameBytes);
    EXPECT_EQ(last[0], BYTE(299));
    EXPECT_EQ(last[kFrameBytes - 1], BYTE(299));
    // FrameTime(300) = 300 * 10000000 / 30.
    EXPECT_EQ(stop, 100000000);  // 10 s
    AM_MEDIA_TYPE mt;
    ASSERT_HR(S_OK, probe->GetLastFrameType(&mt));
    EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_RGB32);
    // The probe returns a type with its own format block, which the test has to free.
    FreeMediaType(mt);
    CComPtr<IMediaEvent> ev;
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&ev));
    LONG code = 0;
    // Completion also shows that the end of the stream got through the renderer after the last
    // frame.
    EXPECT_HR(S_OK, ev->WaitForCompletion(5000, &code));
    EXPECT_EQ(code, EC_COMPLETE);
    probe.Release();
  }
}

// A frame that arrives after its end time is not presented and counts as
// dropped; the stream goes on.
TEST_F(RendererTest, LateFrameIsDroppedAndCounted) {
  CComPtr<IBaseFilter> r = Create(CLSID_VideoMixingRenderer9);
  const REFERENCE_TIME P = FrameTime(1);
  // The third frame repeats the times 0 to P but follows one that starts at P, so it arrives when
  // its end has already passed. The last frame starts at 3P, which leaves a pause for checking the
  // counts.
  ASSERT_HR(S_OK, Build(r, VideoType(MEDIASUBTYPE_RGB32),
                        {Frame(0x10, 0, P), Frame(0x11, P, 2 * P), Frame(0xEE, 0, P),
                         Frame(0x13, 3 * P, 4 * P)}));
  UseClock();
  CComPtr<IVelkVideoRendererProbe> probe;
  ASSERT_HR(S_OK, r->QueryInterface(IID_IVelkVideoRendererProbe, reinterpret_cast<void**>(&probe)));
  ASSERT_TRUE(SUCCEEDED(Run()));
  // Start latency keeps stream time just below P, so the second frame, which starts at P, is not
  // due yet and the count can be compared with exactly 1.
  clock->SetTime(P);
  ASSERT_TRUE(vt::WaitUntil([&] { return Presented(probe) == 1; }, 5000));
  // This brings the second frame due; the stale one behind it is dropped without waiting for the
  // clock. The frame at 3P still waits, so 2 presented and 1 dropped is a stable state.
  clock->SetTime(2 * P);
  ASSERT_TRUE(vt::WaitUntil([&] { return Presented(probe) == 2 && Dropped(probe) == 1; }, 5000));
  clock->SetTime(4 * P);
  ASSERT_TRUE(vt::WaitUntil([&] { return Presented(probe) == 3; }, 5000));
  EXPECT_EQ(Dropped(probe), 1);
  BYTE first = 0;
  LONG cb = 0;
  // A one-byte buffer and null time pointers are accepted: the call still returns S_OK and
  // delivers the first byte. 0x13 shows that the last frame came through and 0xEE did not replace
  // it.
  ASSERT_HR(S_OK, probe->GetLastFrame(&first, 1, &cb, nullptr, nullptr));
  EXPECT_EQ(first, 0x13);
}

// Asks an unconnected input pin about each type with QueryAccept. A refusal is S_FALSE, a success
// code, so the exact value has to be compared.
TEST_F(RendererTest, FormatsAccepted) {
  CComPtr<IBaseFilter> r = Create(CLSID_VideoMixingRenderer);
  CComPtr<IPin> in(Pin(r, PINDIR_INPUT));
  // Drops the reference that Pin returned; the CComPtr keeps its own.
  in.p->Release();
  struct Case {
    const GUID* subtype;
    bool vih2;
    HRESULT want;
  } cases[] = {
      {&MEDIASUBTYPE_RGB24, false, S_OK}, {&MEDIASUBTYPE_RGB32, true, S_OK}, {&MEDIASUBTYPE_YUY2, false, S_OK},
      {&MEDIASUBTYPE_UYVY, true, S_OK},   {&MEDIASUBTYPE_NV12, false, S_OK}, {&MEDIASUBTYPE_YV12, false, S_OK},
      {&MEDIASUBTYPE_I420, false, S_OK},  {&MEDIASUBTYPE_IYUV, true, S_OK},  {&MEDIASUBTYPE_MJPG, false, S_FALSE},
  };
  for (const Case& c : cases) {
    CMediaType mt = VideoType(*c.subtype, c.vih2);
    EXPECT_HR(c.want, in->QueryAccept(&mt)) << c.subtype->Data1;
  }
  CMediaType audio = vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  EXPECT_HR(S_FALSE, in->QueryAccept(&audio));
  // Right major type and subtype, but without the format that VideoType adds: the subtype alone is
  // not enough.
  CMediaType noformat = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32);
  EXPECT_HR(S_FALSE, in->QueryAccept(&noformat));
}

// The settings make the EVR unavailable and VMR-9 refuse YV12: the usual
// fallback (EVR, then VMR-9, then VMR-7) ends on VMR-7 for YV12.
TEST_F(RendererTest, SettingsDriveTheFallback) {
  // The file is written after the module was registered and still takes effect, and so does the
  // rewrite at the end of the test. The settings must therefore not be cached for the life of the
  // process.
  velktest::write_file(root_.path() + "/platform.ini", "[Renderers]\nEVR=unavailable\nVMR9.Refuse=YV12\n");
  // Starts as a non-null value so that the check below proves a failed creation clears the output
  // pointer.
  IBaseFilter* evr = reinterpret_cast<IBaseFilter*>(1);
  EXPECT_HR(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_EnhancedVideoRenderer, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_IBaseFilter, reinterpret_cast<void**>(&evr)));
  EXPECT_EQ(evr, nullptr);

  CMediaType yv12 = VideoType(MEDIASUBTYPE_YV12);
  CComPtr<IBaseFilter> vmr9 = Create(CLSID_VideoMixingRenderer9);
  // The script is empty because only the connection matters. Build gets as far as ConnectDirect,
  // so both filters are in the graph when it fails.
  EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, Build(vmr9, yv12, {}));
  CComPtr<IPin> in9(Pin(vmr9, PINDIR_INPUT));
  in9.p->Release();
  // Refuse names one format; the others must still be accepted by the same pin.
  CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2);
  EXPECT_HR(S_OK, in9->QueryAccept(&yuy2));
  // Takes out both filters of the failed attempt before the next Build adds new ones under the
  // same names and overwrites source.
  ASSERT_HR(S_OK, graph->RemoveFilter(vmr9));
  ASSERT_HR(S_OK, graph->RemoveFilter(source));

  CComPtr<IBaseFilter> vmr7 = Create(CLSID_VideoMixingRenderer);
  EXPECT_HR(S_OK, Build(vmr7, yv12, {}));

  // Without the setting the EVR is there again.
  velktest::write_file(root_.path() + "/platform.ini", "[Renderers]\n");
  EXPECT_TRUE(Create(CLSID_EnhancedVideoRenderer));
}

// The default renderer is recognised by the VMR-7 configuration interface. Making the VMR-7
// unavailable must make the default class fail too, with no other renderer stepping in.
TEST_F(RendererTest, DefaultRendererIsTheVmr7) {
  CComPtr<IBaseFilter> r = Create(CLSID_VideoRendererDefault);
  ASSERT_TRUE(r);
  CComPtr<IVMRFilterConfig> config;
  EXPECT_HR(S_OK, r->QueryInterface(IID_IVMRFilterConfig, reinterpret_cast<void**>(&config)));
  velktest::write_file(root_.path() + "/platform.ini", "[Renderers]\nVMR7=unavailable\n");
  IBaseFilter* f = nullptr;
  EXPECT_HR(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_VideoRendererDefault, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_IBaseFilter, reinterpret_cast<void**>(&f)));
}

// ---------------------------------------------------------------------------
// What the control interfaces record

class ControlTest : public RendererTest {
 protected:
  // Adds a real window for the renderers to use. When a test calls this again the class is already
  // registered; that second registration fails harmlessly, so its result is not checked.
  void SetUp() override {
    RendererTest::SetUp();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpszClassName = u"VelkPreview";
    RegisterClassExW(&wc);
    hwnd = CreateWindowExW(0, u"VelkPreview", u"", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                           nullptr);
    ASSERT_TRUE(hwnd);
  }
  void TearDown() override {
    // The graph is stopped before the window goes, since a running renderer may still be drawing
    // into it.
    RendererTest::TearDown();
    DestroyWindow(hwnd);
  }

 public:
  // Public, like Repaints, because CheckVmr is a free function that gets the fixture by reference.
  // Passing E_NOINTERFACE as want checks that an interface is hidden, and the result is then
  // empty.
  template <class I>
  CComPtr<I> Query(IUnknown* u, HRESULT want = S_OK) {
    CComPtr<I> p;
    EXPECT_HR(want, u->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&p)));
    return p;
  }
  LONG Repaints(IUnknown* u) {
    // Starts at -1 so that a failed query cannot pass for a count of 0.
    LONG n = -1;
    Query<IVelkVideoRendererProbe>(u)->GetRepaintCount(&n);
    return n;
  }

 protected:
  HWND hwnd = nullptr;
  // A value standing for a handle of no window; the setters must refuse it.
  HWND bad = reinterpret_cast<HWND>(0x9999);
};

// The VMR-7 and VMR-9 interfaces have one shape; one check covers both.
template <class Config, class Windowless, class Aspect>
void CheckVmr(ControlTest& t, IBaseFilter* r, HWND hwnd, HWND bad) {
  // Expects a fresh, unconnected renderer: it checks the default windowed mode first, then
  // switches to windowless, which is how the caller gets it back.
  CComPtr<Config> config = t.Query<Config>(r);
  DWORD mode = 0;
  ASSERT_HR(S_OK, config->GetRenderingMode(&mode));
  EXPECT_EQ(mode, (DWORD)VMRMode_Windowed);
  // Windowed: the video window and basic video, no windowless control.
  {
    CComPtr<IVideoWindow> vw = t.Query<IVideoWindow>(r);
    t.Query<Windowless>(r, E_NOINTERFACE);
    EXPECT_HR(S_OK, vw->put_WindowStyle(WS_CHILD | WS_CLIPCHILDREN));
    EXPECT_HR(S_OK, vw->put_Owner((OAHWND)hwnd));
    // A refused call must not disturb the recorded owner, which is read back below and compared
    // with hwnd.
    EXPECT_HR(E_INVALIDARG, vw->put_Owner((OAHWND)bad));
    EXPECT_HR(S_OK, vw->put_MessageDrain((OAHWND)hwnd));
    EXPECT_HR(S_OK, vw->SetWindowPosition(0, 0, 640, 480));
    EXPECT_HR(S_OK, vw->put_Visible(OATRUE));
    // Only OATRUE, which is -1, and OAFALSE count as booleans here; other non-zero values are
    // errors.
    EXPECT_HR(E_INVALIDARG, vw->put_Visible(5));
    LONG style = 0, visible = 0, l = -1, tp = -1, w = 0, h = 0;
    OAHWND owner = 0, drain = 0;
    vw->get_WindowStyle(&style);
    vw->get_Owner(&owner);
    vw->get_MessageDrain(&drain);
    vw->get_Visible(&visible);
    vw->GetWindowPosition(&l, &tp, &w, &h);
    EXPECT_EQ(style, (LONG)(WS_CHILD | WS_CLIPCHILDREN));
    EXPECT_EQ(owner, (OAHWND)hwnd);
    EXPECT_EQ(drain, (OAHWND)hwnd);
    EXPECT_EQ(visible, OATRUE);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    CComPtr<IBasicVideo> bv = t.Query<IBasicVideo>(r);
    // The video size needs a connected format, while the destination rectangle set next is
    // recorded without one.
    EXPECT_HR(VFW_E_NOT_CONNECTED, bv->GetVideoSize(&w, &h));
    EXPECT_HR(S_OK, bv->SetDestinationPosition(10, 20, 300, 200));
    bv->GetDestinationPosition(&l, &tp, &w, &h);
    EXPECT_EQ(tp, 20);
    EXPECT_EQ(w, 300);
    EXPECT_HR(E_INVALIDARG, bv->SetDestinationPosition(0, 0, -1, 5));
  }
  // The modes are the separate values 1, 2 and 4, so 3 is no mode at all.
  EXPECT_HR(E_INVALIDARG, config->SetRenderingMode(3));
  ASSERT_HR(S_OK, config->SetRenderingMode(VMRMode_Windowless));
  ASSERT_HR(S_OK, config->GetRenderingMode(&mode));
  EXPECT_EQ(mode, (DWORD)VMRMode_Windowless);
  EXPECT_HR(S_OK, config->SetNumberOfStreams(4));
  DWORD streams = 0;
  config->GetNumberOfStreams(&streams);
  EXPECT_EQ(streams, 4u);
  // The limit is 16 streams, so 17 is the first value out of range.
  EXPECT_HR(E_INVALIDARG, config->SetNumberOfStreams(17));
  // The mode decides which control interfaces exist: the windowed one has gone, just as the
  // windowless one was missing before the switch.
  t.Query<IVideoWindow>(r, E_NOINTERFACE);

  CComPtr<Windowless> wl = t.Query<Windowless>(r);
  EXPECT_HR(S_OK, wl->SetVideoClippingWindow(hwnd));
  EXPECT_HR(E_INVALIDARG, wl->SetVideoClippingWindow(bad));
  EXPECT_HR(E_INVALIDARG, wl->SetVideoClippingWindow(nullptr));
  RECT dst{0, 0, 639, 479}, src{0, 0, 8, 4}, got_src{}, got_dst{};
  // A null rectangle means leave that one as it is. The source and destination set by separate
  // calls are therefore both present when read back, and only two nulls are an error.
  EXPECT_HR(S_OK, wl->SetVideoPosition(nullptr, &dst));
  EXPECT_HR(S_OK, wl->SetVideoPosition(&src, nullptr));
  EXPECT_HR(E_POINTER, wl->SetVideoPosition(nullptr, nullptr));
  ASSERT_HR(S_OK, wl->GetVideoPosition(&got_src, &got_dst));
  EXPECT_TRUE(EqualRect(&got_dst, &dst));
  EXPECT_TRUE(EqualRect(&got_src, &src));
  // One aspect-ratio setting behind both interfaces.
  EXPECT_HR(S_OK, wl->SetAspectRatioMode(VMR_ARMODE_LETTER_BOX));
  DWORD ar = 0;
  t.Query<Aspect>(r)->GetAspectRatioMode(&ar);
  EXPECT_EQ(ar, (DWORD)VMR_ARMODE_LETTER_BOX);
  EXPECT_HR(S_OK, t.Query<Aspect>(r)->SetAspectRatioMode(VMR_ARMODE_NONE));
  wl->GetAspectRatioMode(&ar);
  EXPECT_EQ(ar, (DWORD)VMR_ARMODE_NONE);
  EXPECT_HR(E_INVALIDARG, wl->SetAspectRatioMode(7));
  EXPECT_HR(S_OK, wl->RepaintVideo(hwnd, nullptr));
  EXPECT_HR(E_INVALIDARG, wl->RepaintVideo(bad, nullptr));
  // The repaint with the bad window failed and must not count.
  EXPECT_EQ(t.Repaints(r), 1);
  EXPECT_HR(S_OK, wl->DisplayModeChanged());
  LONG w = -1, h = -1;
  // Unlike IBasicVideo, this succeeds without a connection and reports a width of 0. The aspect
  // outputs may be null.
  EXPECT_HR(S_OK, wl->GetNativeVideoSize(&w, &h, nullptr, nullptr));
  EXPECT_EQ(w, 0);  // not connected yet
  // The non-null start value shows that the failing call clears the pointer, so a caller cannot
  // free or read a stray address.
  BYTE* dib = reinterpret_cast<BYTE*>(1);
  EXPECT_HR(E_UNEXPECTED, wl->GetCurrentImage(&dib));
  EXPECT_EQ(dib, nullptr);
}

TEST_F(ControlTest, Vmr7) {
  CComPtr<IBaseFilter> r = Create(CLSID_VideoMixingRenderer);
  CheckVmr<IVMRFilterConfig, IVMRWindowlessControl, IVMRAspectRatioControl>(*this, r, hwnd, bad);
  // Works because CheckVmr left the renderer in windowless mode. The colour key is checked here
  // because the VMR-9 interface has none.
  CComPtr<IVMRWindowlessControl> wl = Query<IVMRWindowlessControl>(r);
  EXPECT_HR(S_OK, wl->SetColorKey(0x00FF00));
  COLORREF key = 0;
  wl->GetColorKey(&key);
  EXPECT_EQ(key, 0x00FF00u);
}

TEST_F(ControlTest, Vmr9) {
  CComPtr<IBaseFilter> r = Create(CLSID_VideoMixingRenderer9);
  CheckVmr<IVMRFilterConfig9, IVMRWindowlessControl9, IVMRAspectRatioControl9>(*this, r, hwnd, bad);
}

// Once connected: the native size, the image and no more mode changes.
TEST_F(ControlTest, VmrConnected) {
  CComPtr<IBaseFilter> r = Create(CLSID_VideoMixingRenderer9);
  CComPtr<IVMRFilterConfig9> config = Query<IVMRFilterConfig9>(r);
  // The mode has to be chosen before Build, because a connected renderer refuses to change it.
  ASSERT_HR(S_OK, config->SetRenderingMode(VMR9Mode_Windowless));
  ASSERT_HR(S_OK, Build(r, VideoType(MEDIASUBTYPE_RGB32, true), {Frame(0x5A, 0, FrameTime(1))}));
  EXPECT_HR(VFW_E_WRONG_STATE, config->SetRenderingMode(VMR9Mode_Windowed));
  CComPtr<IVMRWindowlessControl9> wl = Query<IVMRWindowlessControl9>(r);
  LONG w = 0, h = 0, ax = 0, ay = 0;
  ASSERT_HR(S_OK, wl->GetNativeVideoSize(&w, &h, &ax, &ay));
  EXPECT_EQ(w, kWidth);
  EXPECT_EQ(h, kHeight);
  EXPECT_EQ(ax, 16);
  EXPECT_EQ(ay, 9);
  CComPtr<IMediaFilter> mf;
  graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mf));
  mf->SetSyncSource(nullptr);  // present at once
  ASSERT_TRUE(SUCCEEDED(Run()));
  CComPtr<IVelkVideoRendererProbe> probe = Query<IVelkVideoRendererProbe>(r);
  // The current image exists only once a frame has been presented, so the wait must come before
  // GetCurrentImage.
  ASSERT_TRUE(vt::WaitUntil([&] { return Presented(probe) == 1; }, 5000));
  BYTE* dib = nullptr;
  ASSERT_HR(S_OK, wl->GetCurrentImage(&dib));
  // The image is one block, a 40-byte header followed directly by the pixels, so the first pixel
  // byte is at offset 40. The caller owns the block and frees it with CoTaskMemFree.
  const auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
  EXPECT_EQ(bih->biWidth, kWidth);
  EXPECT_EQ(bih->biSizeImage, (DWORD)kFrameBytes);
  EXPECT_EQ(dib[sizeof(BITMAPINFOHEADER)], 0x5A);
  CoTaskMemFree(dib);
}

// With the platform's X11 view on, frames are drawn into the clipping
// window (scaled to its client area); without it the window stays as it is.
TEST_F(ControlTest, FramesReachTheWindowOnlyWithTheX11View) {
  const char* saved = getenv("DISPLAY");
  // Copied at once because the setenv below may invalidate the string getenv returned; afterwards
  // saved only tells whether the variable was set.
  const std::string display = saved ? saved : "";
  setenv("DISPLAY", "velk-test-no-display:0", 1);
  for (bool view : {true, false}) {
    SCOPED_TRACE(view);
    // Starting over also replaces the window. Otherwise the second pass would find the pixels
    // drawn by the first and fail.
    TearDown();
    graph.Release();
    SetUp();
    // Written before the renderer is created, so the setting is in place for its whole life.
    velktest::write_file(root_.path() + "/platform.ini", view ? "[Display]\nX11=1\n" : "[Display]\nX11=0\n");
    CComPtr<IBaseFilter> r = Create(CLSID_VideoMixingRenderer9);
    CComPtr<IVMRFilterConfig9> config = Query<IVMRFilterConfig9>(r);
    ASSERT_HR(S_OK, config->SetRenderingMode(VMR9Mode_Windowless));
    CComPtr<IVMRWindowlessControl9> wl = Query<IVMRWindowlessControl9>(r);
    ASSERT_HR(S_OK, wl->SetVideoClippingWindow(hwnd));
    ASSERT_HR(S_OK, Build(r, VideoType(MEDIASUBTYPE_RGB32), {Frame(0x5A, 0, FrameTime(1))}));
    CComPtr<IMediaFilter> mf;
    graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mf));
    mf->SetSyncSource(nullptr);
    ASSERT_TRUE(SUCCEEDED(Run()));
    CComPtr<IVelkVideoRendererProbe> probe = Query<IVelkVideoRendererProbe>(r);
    ASSERT_TRUE(vt::WaitUntil([&] { return Presented(probe) == 1; }, 5000));
    // The frame counts as presented before it is drawn.
    RECT client{};
    GetClientRect(hwnd, &client);
    // Each byte of the RGB32 frame is 0x5A, so each colour channel reads the same.
    const COLORREF drawn = RGB(0x5A, 0x5A, 0x5A);
    auto pixel = [&](int x, int y) {
      HDC dc = GetDC(hwnd);
      COLORREF c = GetPixel(dc, x, y);
      ReleaseDC(hwnd, dc);
      return c;
    };
    if (view) {
      // The far corner proves the scaling: an unscaled frame would cover just 16 by 8 pixels.
      // Without the view there is no event to wait for, so the pixels are checked straight away.
      ASSERT_TRUE(vt::WaitUntil([&] { return pixel(client.right - 2, client.bottom - 2) == drawn; }, 5000));
    }
    EXPECT_EQ(pixel(1, 1) == drawn, view);
    EXPECT_EQ(pixel(client.right - 2, client.bottom - 2) == drawn, view);
  }
  // A variable that was not set before is removed again, which is not the same as setting it to an
  // empty string.
  if (saved)
    setenv("DISPLAY", display.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

// Every accepted layout reaches the window in its colours and the right
// way up: a frame red in its top half and blue in its bottom half.
TEST_F(ControlTest, EveryAcceptedLayoutIsDrawnUpright) {
  // Written once, as restarting the fixture for each layout leaves the settings file alone.
  velktest::write_file(root_.path() + "/platform.ini", "[Display]\nPaint=1\n");
  struct Yuv {
    BYTE y, u, v;
  };
  // BT.601 limited-range values. For red, R = 1.164 * (81 - 16) + 1.596 * (240 - 128), about 254,
  // with green and blue close to 0.
  const Yuv red{81, 90, 240}, blue{41, 240, 110};
  const int w = kWidth, h = kHeight, cw = w / 2, ch = h / 2;
  auto yuv = [&](int line) { return line < h / 2 ? red : blue; };
  // Packs two pixels into four bytes; the arguments are the offsets of the first luma, U and V,
  // and the second luma is two bytes after the first. YUY2 is 0, 1, 3 (Y U Y V) and UYVY is 1, 0,
  // 2 (U Y V Y).
  auto packed = [&](int y, int u, int v) {
    std::vector<BYTE> f(size_t(w) * h * 2);
    for (int line = 0; line < h; ++line)
      for (int x = 0; x < w; x += 2) {
        BYTE* p = &f[size_t(line) * w * 2 + size_t(x) * 2];
        p[y] = p[y + 2] = yuv(line).y;
        p[u] = yuv(line).u;
        p[v] = yuv(line).v;
      }
    return f;
  };
  // A full luma plane of 128 bytes, then 64 bytes of chroma at half size both ways. With
  // interleaved set, as for NV12, uFirst is not looked at.
  auto planar = [&](bool uFirst, bool interleaved) {
    std::vector<BYTE> f(size_t(w) * h + size_t(cw) * ch * 2);
    for (int line = 0; line < h; ++line)
      for (int x = 0; x < w; ++x) f[size_t(line) * w + x] = yuv(line).y;
    BYTE* c = &f[size_t(w) * h];
    for (int line = 0; line < ch; ++line)
      for (int x = 0; x < cw; ++x) {
        const Yuv s = yuv(line * 2);
        if (interleaved) {
          // Pairs of U and V take a full 16 bytes per line, the same stride as luma.
          c[size_t(line) * w + x * 2] = s.u;
          c[size_t(line) * w + x * 2 + 1] = s.v;
        } else {
          // Two planes of 8 * 4 = 32 bytes, at offsets 128 and 160 of the frame. YV12 stores V
          // first, I420 and IYUV store U first.
          c[size_t(line) * cw + x] = uFirst ? s.u : s.v;
          c[size_t(cw) * ch + size_t(line) * cw + x] = uFirst ? s.v : s.u;
        }
      }
    return f;
  };
  auto rgb = [&](int bytes) {
    // Bottom line first.
    std::vector<BYTE> f(size_t(w) * h * bytes);
    for (int line = 0; line < h; ++line)
      for (int x = 0; x < w; ++x) {
        BYTE* p = &f[(size_t(h - 1 - line) * w + x) * bytes];
        const bool top = line < h / 2;
        p[0] = top ? 0 : 255;  // B
        p[1] = 0;
        p[2] = top ? 255 : 0;  // R
      }
    return f;
  };
  struct Case {
    const GUID* subtype;
    std::vector<BYTE> frame;
  } cases[] = {
      {&MEDIASUBTYPE_YUY2, packed(0, 1, 3)},       {&MEDIASUBTYPE_UYVY, packed(1, 0, 2)},
      {&MEDIASUBTYPE_YV12, planar(false, false)},  {&MEDIASUBTYPE_I420, planar(true, false)},
      {&MEDIASUBTYPE_IYUV, planar(true, false)},   {&MEDIASUBTYPE_NV12, planar(true, true)},
      {&MEDIASUBTYPE_RGB24, rgb(3)},               {&MEDIASUBTYPE_RGB32, rgb(4)},
  };
  RECT client{};
  GetClientRect(hwnd, &client);
  auto pixel = [&](int x, int y) {
    HDC dc = GetDC(hwnd);
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(hwnd, dc);
    return c;
  };
  // Allows for rounding in the YUV conversion; swapped chroma or an upside-down picture is far
  // outside a difference of 12.
  auto near = [](COLORREF c, int r, int g, int b) {
    return std::abs(int(GetRValue(c)) - r) < 12 && std::abs(int(GetGValue(c)) - g) < 12 &&
           std::abs(int(GetBValue(c)) - b) < 12;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subtype->Data1);
    TearDown();
    graph.Release();
    SetUp();
    // The window was created anew by SetUp, so its client area is read again.
    GetClientRect(hwnd, &client);
    CComPtr<IBaseFilter> r = Create(CLSID_VideoMixingRenderer9);
    CComPtr<IVMRFilterConfig9> config = Query<IVMRFilterConfig9>(r);
    ASSERT_HR(S_OK, config->SetRenderingMode(VMR9Mode_Windowless));
    ASSERT_HR(S_OK, Query<IVMRWindowlessControl9>(r)->SetVideoClippingWindow(hwnd));
    vt::ScriptItem frame;
    frame.data = c.frame;
    frame.start = 0;
    frame.stop = FrameTime(1);
    ASSERT_HR(S_OK, Build(r, VideoType(*c.subtype), {frame}));
    CComPtr<IMediaFilter> mf;
    graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mf));
    mf->SetSyncSource(nullptr);
    ASSERT_TRUE(SUCCEEDED(Run()));
    // Samples the middle of each half, away from the red and blue border where scaling may blend
    // the two.
    const int x = client.right / 2;
    // The frame counts as presented before it is drawn.
    ASSERT_TRUE(vt::WaitUntil([&] { return near(pixel(x, client.bottom / 4), 255, 0, 0); }, 5000))
        << std::hex << pixel(x, client.bottom / 4);
    EXPECT_TRUE(near(pixel(x, client.bottom * 3 / 4), 0, 0, 255)) << std::hex << pixel(x, client.bottom * 3 / 4);
  }
}

// Records settings on the display control first, while unconnected, then connects to check what
// the format supplies and what is no longer allowed.
TEST_F(ControlTest, Evr) {
  CComPtr<IBaseFilter> r = Create(CLSID_EnhancedVideoRenderer);
  Query<IVideoWindow>(r, E_NOINTERFACE);
  CComPtr<IMFVideoRenderer> vr = Query<IMFVideoRenderer>(r);
  // Null for both arguments asks for the default mixer and presenter. The same call must fail once
  // the renderer is connected, as the end of the test checks.
  EXPECT_HR(S_OK, vr->InitializeRenderer(nullptr, nullptr));
  CComPtr<IMFGetService> gs = Query<IMFGetService>(r);
  CComPtr<IMFVideoDisplayControl> dc;
  // The interface is right but the service is not, so the lookup must fail; the display control is
  // found only under the video render service.
  EXPECT_HR(MF_E_UNSUPPORTED_SERVICE,
            gs->GetService(IID_IMFGetService, IID_IMFVideoDisplayControl, reinterpret_cast<void**>(&dc)));
  ASSERT_HR(S_OK, gs->GetService(MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl, reinterpret_cast<void**>(&dc)));

  EXPECT_HR(S_OK, dc->SetVideoWindow(hwnd));
  EXPECT_HR(E_INVALIDARG, dc->SetVideoWindow(bad));
  HWND got = nullptr;
  dc->GetVideoWindow(&got);
  EXPECT_EQ(got, hwnd);

  // Larger than the 640 by 480 window: the rectangle is recorded as given, not clipped.
  RECT dst{0, 0, 1920, 1080};
  EXPECT_HR(S_OK, dc->SetVideoPosition(nullptr, &dst));
  // Source rectangles are fractions of the picture from 0 to 1. bad_src has its left edge at 0.6
  // and its right at 0.5, so it is inverted and refused.
  MFVideoNormalizedRect half{0.f, 0.f, 0.5f, 1.f}, bad_src{0.6f, 0.f, 0.5f, 1.f}, ns{};
  EXPECT_HR(E_INVALIDARG, dc->SetVideoPosition(&bad_src, nullptr));
  EXPECT_HR(E_POINTER, dc->SetVideoPosition(nullptr, nullptr));
  RECT gd{};
  ASSERT_HR(S_OK, dc->GetVideoPosition(&ns, &gd));
  EXPECT_EQ(ns.right, 1.f);  // the whole picture by default
  EXPECT_TRUE(EqualRect(&gd, &dst));
  EXPECT_HR(S_OK, dc->SetVideoPosition(&half, nullptr));
  ASSERT_HR(S_OK, dc->GetVideoPosition(&ns, &gd));
  EXPECT_EQ(ns.right, 0.5f);
  EXPECT_TRUE(EqualRect(&gd, &dst));  // kept

  DWORD ar = 9;
  EXPECT_HR(S_OK, dc->SetAspectRatioMode(MFVideoARMode_PreservePicture));
  dc->GetAspectRatioMode(&ar);
  EXPECT_EQ(ar, (DWORD)MFVideoARMode_PreservePicture);
  EXPECT_HR(E_INVALIDARG, dc->SetAspectRatioMode(0x10));
  BOOL fs = FALSE;
  EXPECT_HR(S_OK, dc->SetFullscreen(TRUE));
  dc->GetFullscreen(&fs);
  EXPECT_TRUE(fs);
  EXPECT_HR(S_OK, dc->RepaintVideo());
  EXPECT_HR(S_OK, dc->RepaintVideo());
  // Repaint requests are counted one by one, even with no frame to show.
  EXPECT_EQ(Repaints(r), 2);

  // Connected: the native size comes from the format.
  ASSERT_HR(S_OK, Build(r, VideoType(MEDIASUBTYPE_NV12), {}));
  SIZE v{}, a{};
  ASSERT_HR(S_OK, dc->GetNativeVideoSize(&v, &a));
  EXPECT_EQ(v.cx, kWidth);
  EXPECT_EQ(v.cy, kHeight);
  // VIDEOINFOHEADER carries no aspect ratio, so the aspect size falls back to the pixel size.
  EXPECT_EQ(a.cx, kWidth);
  EXPECT_HR(MF_E_INVALIDREQUEST, vr->InitializeRenderer(nullptr, nullptr));
}

}  // namespace

// The graph utility classes on real graphs of test filters: lifetime, pin
// searches, connections, demultiplexer PIDs, renderer kinds, the 3D
// variant and the scoped mutex lock.
#include <bdaiface.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mmreg.h"
#include "streams.h"
#include "testing.h"
#include "velk_base_graph.h"
#include "velk_dshow_testing.h"
#include "velk_mpeg2demux.h"
#include "vlqnetstrmsrc.h"

namespace {

using velk::CBaseGraph;
using velk::CBaseGraph3D;
using velk::CMutexLock;
using velk::dstest::CollectingSink;
using velk::dstest::MakeType;
using velk::dstest::ScriptedSource;

// The trace callback takes nothing but the text, so entries land in this global. It outlives a
// test, which therefore clears it before counting entries.
std::vector<std::string> g_stopTrace;
void RecordStop(const char* text) { g_stopTrace.push_back(text); }

class BaseGraphTest : public velktest::RootTest {
 protected:
  // COM has to be up before a test body calls CoCreateInstance. COM pointers local to a body are
  // gone by the time TearDown balances this call.
  void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  void TearDown() override { CoUninitialize(); }

  // A source and a sink in the graph, not connected.
  void AddPair(CBaseGraph& g) {
    // Needs a graph from CreateGraph, as GraphBuilder() is null until then. A failed assertion
    // leaves only this helper; the calling test goes on.
    source_ = ScriptedSource::Create(MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2));
    sink_ = CollectingSink::Create();
    ASSERT_EQ(g.GraphBuilder()->AddFilter(source_, u"Source"), S_OK);
    ASSERT_EQ(g.GraphBuilder()->AddFilter(sink_, u"Sink"), S_OK);
  }

  CComPtr<IBaseFilter> source_, sink_;
};

TEST_F(BaseGraphTest, LifetimeRunAndStop) {
  CBaseGraph g;
  g_stopTrace.clear();
  g.SetStopTrace(RecordStop);
  // With no graph there is nothing to control: both calls answer E_POINTER, and the refused Stop
  // returns before writing any trace text.
  EXPECT_EQ(g.Run(), E_POINTER);
  EXPECT_EQ(g.Stop(), E_POINTER);
  EXPECT_TRUE(g_stopTrace.empty());
  EXPECT_EQ(g.GraphBuilder(), nullptr);

  ASSERT_EQ(g.CreateGraph(), S_OK);
  EXPECT_NE(g.GraphBuilder(), nullptr);
  EXPECT_NE(g.MediaControl(), nullptr);
  EXPECT_NE(g.SysDevEnum(), nullptr);
  AddPair(g);
  ASSERT_EQ(g.ConnectFilters(source_, sink_), S_OK);
  // IMediaControl::Run may answer S_FALSE while filters are still on their way to running, so any
  // success code will do.
  EXPECT_GE(g.Run(), 0);
  EXPECT_EQ(g.Stop(), S_OK);
  // Comparing the whole vector fixes the order and shows that neither the refused Stop nor Run
  // added an entry.
  EXPECT_EQ(g_stopTrace, (std::vector<std::string>{"Enter Stop\n", "Exit Stop\n"}));

  g.ReleaseGraph();
  EXPECT_EQ(g.GraphBuilder(), nullptr);
  EXPECT_EQ(g.MediaControl(), nullptr);
  EXPECT_EQ(g.SysDevEnum(), nullptr);
  // A second release must do no harm: the object stays as it was before CreateGraph, and Run
  // answers E_POINTER again.
  g.ReleaseGraph();
  EXPECT_EQ(g.Run(), E_POINTER);
  EXPECT_EQ(g.CreateGraph(), S_OK);  // a graph again after release
}

TEST_F(BaseGraphTest, PinLookup) {
  CBaseGraph g;
  ASSERT_EQ(g.CreateGraph(), S_OK);
  AddPair(g);
  int n = -1;
  EXPECT_EQ(g.CountPins(sink_, PINDIR_OUTPUT, &n), S_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(g.CountPins(sink_, PINDIR_INPUT, &n), S_OK);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(g.CountPins(nullptr, PINDIR_INPUT, &n), E_POINTER);

  IPin* pin = nullptr;
  // Pin indexes start at 0 and the source has one output, so 1 is the first index past the end.
  // GetPin reports that with E_FAIL, GetOutputPin with null.
  EXPECT_EQ(g.GetPin(source_, PINDIR_OUTPUT, 1, &pin), E_FAIL);
  EXPECT_EQ(g.GetOutputPin(source_, 1), nullptr);
  EXPECT_EQ(g.GetPin(nullptr, PINDIR_OUTPUT, 0, &pin), E_POINTER);
  // GetPin hands over a reference, released below. The pointers from GetOutputPin and GetInputPin
  // are used as borrowed ones and not released.
  ASSERT_EQ(g.GetPin(source_, PINDIR_OUTPUT, 0, &pin), S_OK);
  EXPECT_EQ(pin, g.GetOutputPin(source_, 0));
  pin->Release();
  EXPECT_EQ(g.GetInputPin(source_, 0), nullptr);

  // Free pins: the sink's one input, until it is connected.
  CComPtr<IPin> free;
  ASSERT_EQ(g.GetUnconnectedPin(sink_, &free), S_OK);
  EXPECT_EQ(free.p, g.GetInputPin(sink_, 0));
  ASSERT_EQ(g.ConnectFilters(source_, sink_), S_OK);
  // A marker that is never dereferenced: a search without a result must leave the caller's pointer
  // alone. It is a raw pointer because a CComPtr would call Release on it.
  IPin* untouched = reinterpret_cast<IPin*>(uintptr_t(0x1));
  EXPECT_EQ(g.GetUnconnectedPin(sink_, PINDIR_INPUT, &untouched), E_FAIL);
  EXPECT_EQ(untouched, reinterpret_cast<IPin*>(uintptr_t(0x1)));
  EXPECT_EQ(g.ConnectFilters(source_, sink_), E_FAIL);  // nothing left to connect

  // By name, exactly.
  PIN_INFO info;
  g.GetInputPin(sink_, 0)->QueryPinInfo(&info);
  // QueryPinInfo adds a reference to the filter it returns, which would keep the sink alive. The
  // name is an array inside the structure and stays usable.
  info.pFilter->Release();
  CComPtr<IPin> named;
  EXPECT_EQ(g.FindPinByName(sink_, info.achName, &named), S_OK);
  EXPECT_EQ(named.p, g.GetInputPin(sink_, 0));
  CComPtr<IPin> none;
  EXPECT_TRUE(FAILED(g.FindPinByName(sink_, u"no such pin", &none)));
  EXPECT_EQ(none, nullptr);
}

// The infinite tee grows an output pin for each connection: the free pin
// search skips the connected one.
TEST_F(BaseGraphTest, FreePinSearchSkipsConnectedPins) {
  ASSERT_TRUE(velktest::register_module("velkwriter"));
  CBaseGraph g;
  ASSERT_EQ(g.CreateGraph(), S_OK);
  AddPair(g);
  CComPtr<IBaseFilter> tee, sink2;
  ASSERT_EQ(CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&tee), S_OK);
  sink2 = CollectingSink::Create();
  g.GraphBuilder()->AddFilter(tee, u"Tee");
  g.GraphBuilder()->AddFilter(sink2, u"Sink 2");
  ASSERT_EQ(g.ConnectFilterToPin(source_, g.GetInputPin(tee, 0)), S_OK);
  // This takes up output 0, after which the tee offers output 1, the pin the search has to find.
  ASSERT_EQ(g.ConnectPins(g.GetOutputPin(tee, 0), g.GetInputPin(sink_, 0)), S_OK);
  CComPtr<IPin> free;
  ASSERT_EQ(g.GetUnconnectedPin(tee, PINDIR_OUTPUT, &free), S_OK);
  EXPECT_EQ(free.p, g.GetOutputPin(tee, 1));
  EXPECT_EQ(g.ConnectPinToFilter(free, sink2), S_OK);
}

// PIDs of a demultiplexer output pin.
TEST_F(BaseGraphTest, PidMapping) {
  ASSERT_TRUE(velktest::register_module("velktsdemux"));
  CBaseGraph g;
  ASSERT_EQ(g.CreateGraph(), S_OK);
  CComPtr<IBaseFilter> demux;
  ASSERT_EQ(CoCreateInstance(CLSID_VelkMpeg2Demux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&demux),
            S_OK);
  CComQIPtr<IMpeg2Demultiplexer> create(demux);
  ASSERT_TRUE(create);
  CMediaType mt = MakeType(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO);
  CComPtr<IPin> pin;
  WCHAR name[] = u"video";
  ASSERT_EQ(create->CreateOutputPin(&mt, name, &pin), S_OK);

  // Reads the PIDs through the pin's own interface, independently of the graph class. Each call
  // makes a new enumerator, so it starts at the first entry; a pin without a map gives an empty
  // set.
  auto mapped = [&] {
    std::set<ULONG> pids;
    CComQIPtr<IMPEG2PIDMap> map(pin);
    CComPtr<IEnumPIDMap> e;
    if (!map || FAILED(map->EnumPIDMap(&e))) return pids;
    PID_MAP entry;
    ULONG got = 0;
    while (e->Next(1, &entry, &got) == S_OK && got == 1) pids.insert(entry.ulPID);
    return pids;
  };
  for (ULONG pid : {0x0u, 0x100u, 0x101u}) EXPECT_EQ(g.MapPid(pin, pid, MEDIA_ELEMENTARY_STREAM), S_OK);
  EXPECT_EQ(mapped(), (std::set<ULONG>{0, 0x100, 0x101}));
  EXPECT_EQ(g.UnmapAllPids(pin), S_OK);
  // PID 0 survives UnmapAllPids: {0, 0x100, 0x101} becomes {0}.
  EXPECT_EQ(mapped(), (std::set<ULONG>{0}));
  for (ULONG pid : {0x100u, 0x101u}) g.MapPid(pin, pid, MEDIA_ELEMENTARY_STREAM);
  // The map holds 0, 0x100 and 0x101 again at this point. RemapPid has to leave 0x102 alone, so
  // here PID 0 goes too.
  EXPECT_EQ(g.RemapPid(pin, 0x102, MEDIA_ELEMENTARY_STREAM), S_OK);
  EXPECT_EQ(mapped(), (std::set<ULONG>{0x102}));

  // Pins without a PID map, and no pin.
  CComPtr<IBaseFilter> sink = CollectingSink::Create();
  EXPECT_EQ(g.MapPid(g.GetInputPin(sink, 0), 1, MEDIA_ELEMENTARY_STREAM), E_FAIL);
  EXPECT_EQ(g.UnmapAllPids(g.GetInputPin(sink, 0)), E_FAIL);
  EXPECT_EQ(g.RemapPid(nullptr, 1, MEDIA_ELEMENTARY_STREAM), E_POINTER);
}

// The renderer kind comes from the identifier passed, never from the
// filter: the EVR takes no rendering mode, unknown kinds touch nothing.
TEST_F(BaseGraphTest, RendererKindsByIdentifier) {
  CBaseGraph g;
  // A plain sink stands where a renderer is expected, so a call that looked at the filter instead
  // of the identifier would give itself away. No graph is created, as these methods work on the
  // filter passed in.
  CComPtr<IBaseFilter> notARenderer = CollectingSink::Create();
  DWORD mode = 77;
  // S_FALSE counts as success but tells the caller that nothing was set or read; the mode keeps
  // its 77.
  EXPECT_EQ(g.SetRenderingMode(notARenderer, CLSID_EnhancedVideoRenderer, 2), S_FALSE);
  EXPECT_EQ(g.GetRenderingMode(notARenderer, CLSID_EnhancedVideoRenderer, &mode), S_FALSE);
  EXPECT_EQ(mode, 77u);
  EXPECT_EQ(g.ShowVideoWindow(notARenderer, CLSID_EnhancedVideoRenderer, TRUE), S_OK);
  RECT r = {0, 0, 639, 479};
  for (const GUID& other : {GUID_NULL, CLSID_InfTee}) {
    EXPECT_EQ(g.SetRenderingMode(notARenderer, other, 1), E_FAIL);
    EXPECT_EQ(g.GetRenderingMode(notARenderer, other, &mode), E_FAIL);
    EXPECT_EQ(g.SetVideoWindow(notARenderer, other, nullptr), E_FAIL);
    EXPECT_EQ(g.ShowVideoWindow(notARenderer, other, TRUE), E_FAIL);
    EXPECT_EQ(g.SetVideoPosition(notARenderer, other, r), E_FAIL);
    EXPECT_EQ(g.RepaintVideo(notARenderer, other, nullptr), E_FAIL);
    EXPECT_EQ(g.SetAspectRatioMode(notARenderer, other, TRUE), E_FAIL);
  }
  // A VMR kind asks the filter, which answers no such interface.
  for (const GUID& vmr : {CLSID_VideoMixingRenderer9, CLSID_VideoMixingRenderer, CLSID_VideoRendererDefault}) {
    // E_NOINTERFACE rather than E_FAIL shows that the kind was accepted and the filter was really
    // queried.
    EXPECT_EQ(g.SetRenderingMode(notARenderer, vmr, 1), E_NOINTERFACE);
    EXPECT_EQ(g.SetAspectRatioMode(notARenderer, vmr, TRUE), E_NOINTERFACE);
  }
}

// The platform's VMR-9 in each rendering mode.
TEST_F(BaseGraphTest, Vmr9ByRenderingMode) {
  ASSERT_TRUE(velktest::register_module("velkvideo"));
  CBaseGraph g;
  CComPtr<IBaseFilter> vmr;
  ASSERT_EQ(CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             (void**)&vmr),
            S_OK);
  REFCLSID kind = CLSID_VideoMixingRenderer9;
  // The mode comes first, because the window calls below depend on it.
  ASSERT_EQ(g.SetRenderingMode(vmr, kind, 1), S_OK);  // windowed
  DWORD mode = 0;
  ASSERT_EQ(g.GetRenderingMode(vmr, kind, &mode), S_OK);
  EXPECT_EQ(mode, 1u);
  // The inclusive rectangle 0..639 x 0..479 is a 640 x 480 window.
  RECT r = {0, 0, 639, 479};
  ASSERT_EQ(g.SetVideoPosition(vmr, kind, r), S_OK);
  CComQIPtr<IVideoWindow> window(vmr);
  ASSERT_TRUE(window);
  LONG left = -1, top = -1, width = 0, height = 0;
  ASSERT_EQ(window->GetWindowPosition(&left, &top, &width, &height), S_OK);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  ASSERT_EQ(g.ShowVideoWindow(vmr, kind, TRUE), S_OK);
  LONG visible = 0;
  window->get_Visible(&visible);
  // OATRUE is -1, not 1, so a comparison with TRUE would fail for a visible window.
  EXPECT_EQ(visible, OATRUE);
  ASSERT_EQ(g.SetVideoWindow(vmr, kind, nullptr), S_OK);
  LONG style = 0;
  window->get_WindowStyle(&style);
  // Even with a null owner the call sets the child style. The comparison is exact, so an
  // additional style bit fails it.
  EXPECT_EQ(style, LONG(WS_CHILD | WS_CLIPCHILDREN));

  // Renderless: no window, no position.
  CComPtr<IBaseFilter> renderless;
  ASSERT_EQ(CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             (void**)&renderless),
            S_OK);
  ASSERT_EQ(g.SetRenderingMode(renderless, kind, 4), S_OK);
  EXPECT_EQ(g.SetVideoPosition(renderless, kind, r), E_FAIL);
  EXPECT_EQ(g.SetVideoWindow(renderless, kind, nullptr), E_FAIL);
  // Showing and repainting have nothing to do without a window and succeed, while placing or
  // parenting one is an error.
  EXPECT_EQ(g.ShowVideoWindow(renderless, kind, TRUE), S_OK);
  EXPECT_EQ(g.RepaintVideo(renderless, kind, nullptr), S_OK);
}

class Graph3D : public CBaseGraph3D {
 public:
  // A stub that ignores its arguments and reports 0, so the test below exercises what the base
  // class does itself.
  int32_t SetDataProperty(int32_t, void*) override { return 0; }
};

TEST_F(BaseGraphTest, ThreeDVariantHoldsTheVideoWindow) {
  ASSERT_TRUE(velktest::register_module("vlqnetstrmsrc"));
  Graph3D g;
  ASSERT_EQ(g.GetGraphInterface(), S_OK);
  EXPECT_NE(g.VideoWindow(), nullptr);
  EXPECT_NE(g.MediaControl(), nullptr);
  EXPECT_NE(g.SysDevEnum(), nullptr);
  // Output pin 1 of a push source with video and audio pins is the audio one.
  CComPtr<IBaseFilter> src;
  ASSERT_EQ(CoCreateInstance(CLSID_VelkNetStreamingSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             (void**)&src),
            S_OK);
  CComQIPtr<IVelkPushSrc> push(src);
  // The type is chosen before the pin lookup, since the audio pin expected at index 1 belongs to
  // type 3.
  ASSERT_EQ(push->SetSourceType(3), S_OK);
  CComPtr<IPin> audio;
  // This GetPin takes no direction: its index counts output pins, as the comparison with
  // GetOutputPin shows.
  ASSERT_EQ(g.GetPin(src, 1, &audio), S_OK);
  EXPECT_EQ(audio.p, g.GetOutputPin(src, 1));
  CComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(audio->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
  EXPECT_TRUE(IsEqualGUID(mt->majortype, MEDIATYPE_Audio));
  // The enumerator allocated both the structure and its format block for the caller;
  // DeleteMediaType frees the two together.
  DeleteMediaType(mt);
  g.ReleaseGraph();
  EXPECT_EQ(g.VideoWindow(), nullptr);
  EXPECT_EQ(g.MediaControl(), nullptr);
  EXPECT_EQ(g.SysDevEnum(), nullptr);
  EXPECT_EQ(g.GraphBuilder(), nullptr);
  g.ReleaseGraph();
  EXPECT_EQ(g.GraphBuilder(), nullptr);
  // A new graph after the release.
  ASSERT_EQ(g.GetGraphInterface(), S_OK);
  EXPECT_NE(g.VideoWindow(), nullptr);
}

TEST(MutexLock, WaitsTriesAndAlwaysReleases) {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_NE(m, nullptr);
  {
    CMutexLock lock(m, INFINITE);
    EXPECT_TRUE(lock.IsLocked());
  }
  std::atomic<bool> held{false}, release{false};
  // A Win32 mutex lets its owning thread lock it again, so the try-lock can fail only if a
  // different thread is the owner. That thread must also do the release.
  std::thread owner([&] {
    // Were the first CMutexLock still holding the mutex after its scope, this wait would never
    // end.
    WaitForSingleObject(m, INFINITE);
    held = true;
    while (!release) Sleep(1);
    ReleaseMutex(m);
  });
  while (!held) Sleep(1);
  {
    CMutexLock attempt(m, 0);  // try-lock: another thread holds it
    EXPECT_FALSE(attempt.IsLocked());
  }  // its release fails without effect
  // Set only after the failed attempt is destroyed, so its destructor runs while the other thread
  // still owns the mutex.
  release = true;
  owner.join();
  {
    // The owner has let go by now. The limit of 1000 ms turns a mutex left locked into a failed
    // check instead of a hang.
    CMutexLock lock(m, 1000);
    EXPECT_TRUE(lock.IsLocked());
  }
  CloseHandle(m);
}

}  // namespace

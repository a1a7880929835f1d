// The filter graph manager: the filter list, connection, intelligent
// connection and rendering, state changes and the reference clock.
#include <chrono>
#include <thread>

#include "graph_fixture.h"

namespace dstest {
namespace {

// Exercises the filter graph manager on small graphs of test filters. Converter and Renderer
// register a class with a factory and a merit, so that Connect and Render can find and insert
// filters that the test did not add itself; they must exist before the call that is to find them.
// Tests add filters, connect pins or change state, then read the outcome back from the graph, from
// the filters or from the shared log. Because filters write their calls to one log, the order
// across filters can be compared as a single list.
DEFINE_GUID(CLSID_TestConvA, 0x7e5a2001, 0x3333, 0x4c4c, 0xa0, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
DEFINE_GUID(CLSID_TestConvB, 0x7e5a2002, 0x3333, 0x4c4c, 0xa0, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);
DEFINE_GUID(CLSID_TestConvC, 0x7e5a2003, 0x3333, 0x4c4c, 0xa0, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03);
DEFINE_GUID(CLSID_TestRenderer, 0x7e5a2004, 0x3333, 0x4c4c, 0xa0, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04);
DEFINE_GUID(CLSID_NotASource, 0x7e5a2009, 0x3333, 0x4c4c, 0xa0, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09);

// A registered converter class: input `in`, output `out`.
struct Converter {
  // The factory captures by value because it runs later, when Connect or Render creates the filter
  // and these parameters are gone. The GUID is copied, but of the tag just the pointer, so the tag
  // must be a string that outlives the registration.
  Converter(REFCLSID clsid, const char* tag, TypePair in, TypePair out, DWORD merit)
      : reg(clsid, [=] {
          FilterSpec s;
          s.tag = tag;
          s.clsid = clsid;
          s.pins = {in_pin(u"In", {in}), out_pin(u"Out", {out})};
          return make_filter(s);
        }) {
    // The pins listed here repeat those of the factory: the graph selects a class by its
    // registered types, then has to connect the real pins. A constructor cannot use ASSERT, which
    // returns a value-less return, so a failure is merely recorded.
    EXPECT_HR(S_OK, register_filter(clsid, std::u16string(tag, tag + strlen(tag)), merit,
                                    {in_pin(u"In", {in}), out_pin(u"Out", {out})}));
  }
  // Initialised before the constructor body, so the class can be created by the time it is listed.
  // Its made() gives the instances created so far.
  ClassRegistration reg;
};

// The end of a chain: a registered class with one input pin and no output.
struct Renderer {
  Renderer(REFCLSID clsid, TypePair in, DWORD merit)
      : reg(clsid, [=] {
          FilterSpec s;
          s.tag = "renderer";
          s.clsid = clsid;
          s.pins = {in_pin(u"In", {in})};
          return make_filter(s);
        }) {
    // The renderer flag tells the graph that a chain may end at this pin.
    EXPECT_HR(S_OK, register_filter(clsid, u"Test Renderer", merit, {in_pin(u"In", {in})}, nullptr,
                                    REG_PINFLAG_B_RENDERER));
  }
  ClassRegistration reg;
};

TEST_F(GraphTest, AddFilterNamesFiltersUniquelyAndJoinsThem) {
  Ref<TestFilter> a = add_source("src", {kVideoA});
  EXPECT_EQ(a->graph(), static_cast<IFilterGraph*>(graph.get()));
  EXPECT_EQ(a->name(), u"src");

  Ref<TestFilter> b = make_filter({});
  // A name already taken is no failure: the filter is added under a changed name and a success
  // code reports it.
  EXPECT_HR(VFW_S_DUPLICATE_NAME, graph->AddFilter(b.get(), u"src"));
  EXPECT_NE(b->name(), u"src");
  // rfind with position 0 can match at the start alone, so this tests that the new name still
  // begins with the one asked for.
  EXPECT_EQ(b->name().rfind(u"src", 0), 0u);

  Ref<TestFilter> c = make_filter({});
  EXPECT_HR(S_OK, graph->AddFilter(c.get(), nullptr));
  EXPECT_FALSE(c->name().empty());
  EXPECT_NE(c->name(), a->name());
  EXPECT_NE(c->name(), b->name());

  Ref<IBaseFilter> found;
  EXPECT_HR(S_OK, graph->FindFilterByName(b->name().c_str(), found.put()));
  EXPECT_EQ(found.get(), static_cast<IBaseFilter*>(b.get()));
  EXPECT_HR(VFW_E_NOT_FOUND, graph->FindFilterByName(u"none", found.put()));
  EXPECT_HR(E_POINTER, graph->AddFilter(nullptr, u"x"));
  // Adding a filter twice is an error, unlike reusing a name, and the count below stays at three.
  EXPECT_TRUE(FAILED(graph->AddFilter(a.get(), u"again")));
  EXPECT_EQ(filter_names(graph.get()).size(), 3u);
}

TEST_F(GraphTest, RemoveFilterDisconnectsItsPinsAndLeavesTheGraph) {
  Ref<TestFilter> src = add_source("src", {kVideoA});
  Ref<TestFilter> sink = add_sink("sink", {kVideoA});
  ASSERT_HR(S_OK, graph->ConnectDirect(src->pin(0), sink->pin(0), nullptr));

  EXPECT_HR(S_OK, graph->RemoveFilter(sink.get()));
  EXPECT_FALSE(src->pin(0)->connected());
  EXPECT_FALSE(sink->pin(0)->connected());
  EXPECT_EQ(sink->graph(), nullptr);
  // One join came from adding the filter and one from removing it, which cleared its graph
  // pointer.
  EXPECT_EQ(sink->joins(), 2);
  EXPECT_HR(VFW_E_NOT_IN_GRAPH, graph->RemoveFilter(sink.get()));
  EXPECT_EQ(filter_names(graph.get()), std::vector<std::u16string>{u"src"});
}

TEST_F(GraphTest, EnumeratorGoesOutOfSyncWhenTheListChanges) {
  Ref<TestFilter> a = add_source("a", {kVideoA});
  Ref<IEnumFilters> e;
  ASSERT_HR(S_OK, graph->EnumFilters(e.put()));
  Ref<IEnumFilters> clone;
  ASSERT_HR(S_OK, e->Clone(clone.put()));

  Ref<TestFilter> b = add_sink("b", {kVideoA});
  IBaseFilter* f = nullptr;
  // Starts at a value that cannot be right, so that the 0 checked below must have been written by
  // Next.
  ULONG got = 7;
  EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, e->Next(1, &f, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, e->Skip(1));
  EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, clone->Next(1, &f, nullptr));

  // Reset takes up the current list, after which the enumerator works again.
  EXPECT_HR(S_OK, e->Reset());
  IBaseFilter* two[3] = {};
  // Three are asked for and two exist, so the call returns S_FALSE and the count says how many
  // entries are valid.
  EXPECT_HR(S_FALSE, e->Next(3, two, &got));
  EXPECT_EQ(got, 2u);
  // Next hands out counted references in a plain array, so each has to be released by hand.
  for (ULONG i = 0; i < got; ++i) two[i]->Release();

  EXPECT_HR(S_OK, graph->RemoveFilter(a.get()));
  EXPECT_HR(S_OK, e->Reset());
  // The clone was not reset along with the original: each enumerator keeps its own view of the
  // list.
  EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, clone->Next(1, &f, nullptr));
  EXPECT_HR(S_OK, e->Next(1, &f, nullptr));
  EXPECT_EQ(f, static_cast<IBaseFilter*>(b.get()));
  f->Release();
}

TEST_F(GraphTest, ConnectDirectChecksPinsAndDirections) {
  Ref<TestFilter> src = add_source("src", {kVideoA, kVideoB});
  Ref<TestFilter> sink = add_sink("sink", {kVideoA, kVideoB});
  Ref<TestFilter> outside = make_filter(spec("outside", GUID_NULL, {in_pin(u"In")}));

  EXPECT_HR(E_POINTER, graph->ConnectDirect(src->pin(0), nullptr, nullptr));
  // The output pin comes first and the input second; the swapped pair is refused.
  EXPECT_HR(VFW_E_INVALID_DIRECTION, graph->ConnectDirect(sink->pin(0), src->pin(0), nullptr));
  EXPECT_HR(VFW_E_NOT_IN_GRAPH, graph->ConnectDirect(src->pin(0), outside->pin(0), nullptr));

  // Without a media type the pins settle on one themselves. Both list A before B, and A is chosen.
  ASSERT_HR(S_OK, graph->ConnectDirect(src->pin(0), sink->pin(0), nullptr));
  EXPECT_EQ(sink->pin(0)->connection_type().subtype, SUBTYPE_A);
  EXPECT_HR(VFW_E_ALREADY_CONNECTED, graph->Connect(src->pin(0), sink->pin(0)));

  // Reconnecting keeps the pair and can change the type.
  AM_MEDIA_TYPE mt{};
  // Only the major type and subtype are filled in, which is enough to move the connection from A
  // to B.
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = SUBTYPE_B;
  // Called on the input pin, yet the output keeps the same peer: either end can name the
  // connection.
  EXPECT_HR(S_OK, graph.as<IFilterGraph2>()->ReconnectEx(sink->pin(0), &mt));
  EXPECT_EQ(sink->pin(0)->connection_type().subtype, SUBTYPE_B);
  EXPECT_EQ(src->pin(0)->peer().get(), static_cast<IPin*>(sink->pin(0)));
  EXPECT_HR(S_OK, graph->Reconnect(src->pin(0)));
  EXPECT_TRUE(sink->pin(0)->connected());

  // Disconnect breaks one side only.
  EXPECT_HR(S_OK, graph->Disconnect(sink->pin(0)));
  EXPECT_FALSE(sink->pin(0)->connected());
  EXPECT_TRUE(src->pin(0)->connected());
  // The output side needs its own call; after that there is no connection left to renew.
  EXPECT_HR(S_OK, graph->Disconnect(src->pin(0)));
  EXPECT_HR(VFW_E_NOT_CONNECTED, graph->Reconnect(src->pin(0)));
}

// Which registered converter intelligent connection picks for A -> B.
struct MeritCase {
  const char* label;
  // Entry i goes with classes[i] and tags[i] in the test, so a case can hold at most three merits.
  std::vector<DWORD> merits;  // converters A -> B with these merits
  int chosen;                 // index of the converter used, -1: none
};

// GoogleTest finds this by argument lookup and prints the label instead of the raw bytes of the
// case.
void PrintTo(const MeritCase& c, std::ostream* os) { *os << c.label; }

class IntelligentConnect : public GraphTest, public ::testing::WithParamInterface<MeritCase> {};

TEST_P(IntelligentConnect, InsertsTheBestUsableConverter) {
  const MeritCase& c = GetParam();
  const GUID* classes[] = {&CLSID_TestConvA, &CLSID_TestConvB, &CLSID_TestConvC};
  const char* tags[] = {"convA", "convB", "convC"};
  // Held until the test ends, since the registrations must last through Connect and made() is read
  // after it.
  std::vector<std::unique_ptr<Converter>> convs;
  for (size_t i = 0; i < c.merits.size(); ++i)
    convs.push_back(std::make_unique<Converter>(*classes[i], tags[i], kVideoA, kVideoB, c.merits[i]));

  Ref<TestFilter> src = add_source("src", {kVideoA});
  Ref<TestFilter> sink = add_sink("sink", {kVideoB});
  // The source offers A and the sink takes B, so they cannot connect without a converter between
  // them.
  HRESULT hr = graph->Connect(src->pin(0), sink->pin(0));
  if (c.chosen < 0) {
    EXPECT_TRUE(FAILED(hr));
    // A failed attempt leaves nothing behind: just the source and the sink remain.
    EXPECT_EQ(filter_names(graph.get()).size(), 2u);
    EXPECT_FALSE(src->pin(0)->connected());
  } else {
    ASSERT_HR(S_OK, hr);
    Ref<IBaseFilter> mid = downstream_filter(src->pin(0));
    ASSERT_TRUE(mid);
    // With the merits unlikely, preferred, normal the chosen index is 1, so the filter found here
    // must be of class CLSID_TestConvB although CLSID_TestConvA was registered first.
    EXPECT_EQ(guid_str(class_of(mid.get())), guid_str(*classes[c.chosen]));
    EXPECT_TRUE(sink->pin(0)->connected());
    EXPECT_EQ(filter_names(graph.get()).size(), 3u);
  }
  // A converter of merit MERIT_DO_NOT_USE or lower is never even created.
  for (size_t i = 0; i < c.merits.size(); ++i) {
    if (c.merits[i] <= MERIT_DO_NOT_USE) {
      EXPECT_TRUE(convs[i]->reg.made().empty()) << tags[i];
    }
  }
}

// MERIT_DO_NOT_USE is an exclusive limit: that value and lower ones give -1, while one above it is
// picked as index 0. Labels become part of the test names, so they must be unique and hold no
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Merits, IntelligentConnect,
    ::testing::Values(MeritCase{"DoNotUseOnly", {MERIT_DO_NOT_USE}, -1},
                      MeritCase{"BelowDoNotUse", {MERIT_DO_NOT_USE - 1, MERIT_SW_COMPRESSOR}, -1},
                      MeritCase{"NormalBeatsDoNotUse", {MERIT_DO_NOT_USE, MERIT_NORMAL}, 1},
                      MeritCase{"HighestMeritFirst", {MERIT_UNLIKELY, MERIT_PREFERRED, MERIT_NORMAL}, 1},
                      MeritCase{"JustAboveDoNotUse", {MERIT_DO_NOT_USE + 1}, 0}),
    [](const ::testing::TestParamInfo<MeritCase>& i) { return std::string(i.param.label); });

TEST_F(GraphTest, IntelligentConnectChainsConvertersAndUsesFiltersInTheGraph) {
  // No single class turns A into C, so Connect has to chain A to B and B to C. The four filters
  // counted below are the source, both converters and the sink.
  Converter ab(CLSID_TestConvA, "convAB", kVideoA, kVideoB, MERIT_NORMAL);
  Converter bc(CLSID_TestConvB, "convBC", kVideoB, kVideoC, MERIT_NORMAL);
  Ref<TestFilter> src = add_source("src", {kVideoA});
  Ref<TestFilter> sink = add_sink("sink", {kVideoC});
  ASSERT_HR(S_OK, graph->Connect(src->pin(0), sink->pin(0)));
  Ref<IBaseFilter> first = downstream_filter(src->pin(0));
  EXPECT_EQ(guid_str(class_of(first.get())), guid_str(CLSID_TestConvA));
  EXPECT_EQ(filter_names(graph.get()).size(), 4u);

  // An unregistered converter already in the graph is used as well.
  Ref<TestFilter> src2 = add_source("src2", {kAudioA});
  // The registered converters take no audio type, so this filter is the one way from src2 to
  // sink2.
  Ref<TestFilter> own = add_transform("own", {kAudioA}, {kVideoB});
  Ref<TestFilter> sink2 = add_sink("sink2", {kVideoB});
  ASSERT_HR(S_OK, graph->Connect(src2->pin(0), sink2->pin(0)));
  EXPECT_EQ(downstream_filter(src2->pin(0)).get(), static_cast<IBaseFilter*>(own.get()));
}

TEST_F(GraphTest, RenderEndsAtARegisteredRenderer) {
  Converter ab(CLSID_TestConvA, "convAB", kVideoA, kVideoB, MERIT_NORMAL);
  // The renderer takes B while the source gives A, so Render must insert the converter before it
  // can finish.
  Renderer r(CLSID_TestRenderer, kVideoB, MERIT_NORMAL);
  Ref<TestFilter> src = add_source("src", {kVideoA});
  ASSERT_HR(S_OK, graph->Render(src->pin(0)));
  Ref<IBaseFilter> conv = downstream_filter(src->pin(0));
  ASSERT_TRUE(conv);
  EXPECT_EQ(guid_str(class_of(conv.get())), guid_str(CLSID_TestConvA));
  ASSERT_EQ(r.reg.made().size(), 1u);
  EXPECT_TRUE(r.reg.made()[0]->pin(0)->connected());
  EXPECT_HR(VFW_E_ALREADY_CONNECTED, graph->Render(src->pin(0)));

  // Nothing renders type C: the graph is left as it was.
  Ref<TestFilter> other = add_source("other", {kVideoC});
  // Counted after adding the new source, so any difference would come from filters that the failed
  // Render left in the graph.
  size_t before = filter_names(graph.get()).size();
  EXPECT_HR(VFW_E_CANNOT_RENDER, graph->Render(other->pin(0)));
  EXPECT_EQ(filter_names(graph.get()).size(), before);
}

TEST_F(GraphTest, RenderToExistingRenderersUsesOnlyTheGraph) {
  // This class would accept the source's type directly. The failure below and the empty made()
  // show that the flag keeps Render from looking at registered classes.
  Renderer r(CLSID_TestRenderer, kVideoA, MERIT_NORMAL);
  Ref<TestFilter> src = add_source("src", {kVideoA});
  Ref<IFilterGraph2> g2 = graph.as<IFilterGraph2>();
  EXPECT_HR(VFW_E_CANNOT_RENDER, g2->RenderEx(src->pin(0), AM_RENDEREX_RENDERTOEXISTINGRENDERERS, nullptr));
  EXPECT_TRUE(r.reg.made().empty());
  Ref<TestFilter> sink = add_sink("sink", {kVideoA});
  // The same call succeeds once a matching sink is in the graph.
  EXPECT_HR(S_OK, g2->RenderEx(src->pin(0), AM_RENDEREX_RENDERTOEXISTINGRENDERERS, nullptr));
  EXPECT_TRUE(sink->pin(0)->connected());
  EXPECT_HR(E_INVALIDARG, g2->RenderEx(src->pin(0), 0x80, nullptr));
}

TEST_F(GraphTest, RenderFileFailsCleanlyWithoutASourceFilter) {
  // An extension naming a class that cannot load files.
  ClassRegistration reg(CLSID_NotASource, [] { return make_filter(spec("notsource", CLSID_NotASource, {})); });
  // The registry holds the class as text, so this must spell the same GUID as CLSID_NotASource.
  std::u16string clsid = u"{7E5A2009-3333-4C4C-A003-000000000009}";
  // The size is in bytes and includes the terminating null: 38 characters plus one, at two bytes
  // each, make 78.
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CLASSES_ROOT, u"Media Type\\Extensions\\.tst", u"Source Filter",
                                           REG_SZ, clsid.c_str(), DWORD((clsid.size() + 1) * 2)));
  EXPECT_HR(VFW_E_CANNOT_LOAD_SOURCE_FILTER, graph->RenderFile(u"C:\\media\\clip.tst", nullptr));
  EXPECT_TRUE(filter_names(graph.get()).empty());

  Ref<IBaseFilter> f;
  EXPECT_HR(E_POINTER, graph->AddSourceFilter(nullptr, nullptr, f.put()));
  // Other files go to the file reader; the call fails when it cannot read them.
  EXPECT_TRUE(FAILED(graph->RenderFile(u"C:\\media\\missing.avi", nullptr)));
  EXPECT_TRUE(filter_names(graph.get()).empty());
}

TEST_F(GraphTest, StateChangesReachRenderersFirst) {
  // Added upstream-last so the order cannot come from the list.
  Ref<TestFilter> mid = add_transform("mid", {kVideoA}, {kVideoA});
  Ref<TestFilter> sink = add_sink("sink", {kVideoA});
  Ref<TestFilter> src = add_source("src", {kVideoA});
  ASSERT_HR(S_OK, graph->Connect(src->pin(0), mid->pin(0)));
  ASSERT_HR(S_OK, graph->Connect(mid->pin(1), sink->pin(0)));
  // Clears whatever was logged while the graph was built.
  log->take();

  ASSERT_HR(S_OK, control()->Run());
  // Run from the stopped state goes through Pause first, and all filters are paused before the
  // first one runs.
  EXPECT_EQ(log->take(), (std::vector<std::string>{"sink:Pause", "mid:Pause", "src:Pause", "sink:Run", "mid:Run",
                                                   "src:Run"}));
  OAFilterState fs = -1;
  EXPECT_HR(S_OK, control()->GetState(0, &fs));
  EXPECT_EQ(fs, State_Running);
  // The graph is already running, so a second Run succeeds without calling the filters again.
  EXPECT_HR(S_OK, control()->Run());
  EXPECT_TRUE(log->take().empty());

  EXPECT_HR(S_OK, control()->Pause());
  EXPECT_HR(S_OK, control()->Stop());
  EXPECT_EQ(log->take(), (std::vector<std::string>{"sink:Pause", "mid:Pause", "src:Pause", "sink:Stop", "mid:Stop",
                                                   "src:Stop"}));
  EXPECT_HR(S_OK, control()->GetState(0, &fs));
  EXPECT_EQ(fs, State_Stopped);
  EXPECT_HR(E_POINTER, control()->GetState(0, nullptr));
}

TEST_F(GraphTest, RunPassesTheStreamTimeBase) {
  Ref<TestFilter> src = add_source("src", {kVideoA});
  Ref<TestFilter> sink = add_sink("sink", {kVideoA});
  ASSERT_HR(S_OK, graph->Connect(src->pin(0), sink->pin(0)));

  ASSERT_HR(S_OK, control()->Run());
  // Without a clock of their own the filters share the system clock.
  Ref<IReferenceClock> clock = sink->sync_source();
  ASSERT_TRUE(clock);
  EXPECT_EQ(src->sync_source().get(), clock.get());
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  REFERENCE_TIME start = sink->run_start();
  EXPECT_EQ(src->run_start(), start);
  // Time is in 100 ns units, so 10000 is one millisecond: the start may lie up to 20 ms after the
  // reading above or up to one second before it.
  EXPECT_LE(start, now + 20 * 10000);
  EXPECT_GE(start, now - 1000 * 10000);

  // Time spent paused does not count as stream time.
  ASSERT_HR(S_OK, control()->Pause());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_HR(S_OK, control()->Run());
  // Stream time is clock time minus start time. To keep it still during the pause, the start must
  // move on by at least the 30 ms slept, or 300,000 units.
  EXPECT_GE(sink->run_start() - start, 30 * 10000);

  // The media filter form takes the start time as given.
  ASSERT_HR(S_OK, control()->Stop());
  ASSERT_HR(S_OK, graph.as<IMediaFilter>()->Run(12345));
  EXPECT_EQ(sink->run_start(), 12345);
}

TEST_F(GraphTest, DefaultClockComesFromAFilterRenderersFirst) {
  FilterSpec src_spec = spec("src", GUID_NULL, {out_pin(u"Out", {kVideoA})});
  src_spec.clock = true;
  FilterSpec sink_spec = spec("sink", GUID_NULL, {in_pin(u"In", {kVideoA})});
  sink_spec.clock = true;
  // The source is added first, so picking the sink's clock cannot come from the order of adding.
  Ref<TestFilter> src = add(src_spec, u"src");
  Ref<TestFilter> sink = add(sink_spec, u"sink");
  ASSERT_HR(S_OK, graph->Connect(src->pin(0), sink->pin(0)));
  Ref<IMediaFilter> mf = graph.as<IMediaFilter>();

  ASSERT_HR(S_OK, graph->SetDefaultSyncSource());
  Ref<IReferenceClock> clock;
  ASSERT_HR(S_OK, mf->GetSyncSource(clock.put()));
  // The two pointers are of different interfaces, so they are compared by COM identity rather than
  // by address.
  EXPECT_TRUE(velk::com::same_object(clock.get(), static_cast<IBaseFilter*>(sink.get())));
  EXPECT_EQ(src->sync_source().get(), clock.get());

  // The clock leaves with its filter.
  ASSERT_HR(S_OK, graph->RemoveFilter(sink.get()));
  ASSERT_HR(S_OK, mf->GetSyncSource(clock.put()));
  EXPECT_FALSE(clock);
  ASSERT_HR(S_OK, graph->SetDefaultSyncSource());
  ASSERT_HR(S_OK, mf->GetSyncSource(clock.put()));
  EXPECT_TRUE(velk::com::same_object(clock.get(), static_cast<IBaseFilter*>(src.get())));

  // No clock at all: the filters run as fast as they can from time zero.
  ASSERT_HR(S_OK, mf->SetSyncSource(nullptr));
  EXPECT_FALSE(src->sync_source());
  ASSERT_HR(S_OK, control()->Run());
  EXPECT_EQ(src->run_start(), 0);
  EXPECT_FALSE(src->sync_source());
  // The graph is running, and the clock can be changed only while it is stopped.
  EXPECT_HR(VFW_E_NOT_STOPPED, mf->SetSyncSource(clock.get()));
}

TEST_F(GraphTest, GetStateReportsAFilterStillTransitioning) {
  Ref<TestFilter> src = add_source("src", {kVideoA});
  Ref<TestFilter> sink = add_sink("sink", {kVideoA});
  ASSERT_HR(S_OK, graph->Connect(src->pin(0), sink->pin(0)));
  sink->hold_transition();
  // S_FALSE says that the change has begun but the sink has not finished it.
  EXPECT_HR(S_FALSE, control()->Pause());

  OAFilterState fs = -1;
  auto t0 = std::chrono::steady_clock::now();
  // The wait runs out after 20 ms, yet the state being entered is still written.
  EXPECT_HR(VFW_S_STATE_INTERMEDIATE, control()->GetState(20, &fs));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
  EXPECT_EQ(fs, State_Paused);

  std::thread finisher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sink->finish_transition();
  });
  // This wait has no limit, so it returns only once the other thread lets the sink finish.
  EXPECT_HR(S_OK, control()->GetState(INFINITE, &fs));
  finisher.join();
  EXPECT_EQ(fs, State_Paused);
}

TEST_F(GraphTest, RendererInterfacesGoToTheFirstFilterOfferingThem) {
  Ref<IVideoWindow> window = graph.as<IVideoWindow>();
  Ref<IBasicVideo> video = graph.as<IBasicVideo>();
  Ref<IBasicAudio> audio = graph.as<IBasicAudio>();
  ASSERT_TRUE(window && video && audio);
  // The graph implements these interfaces itself, so asking for them works even with no renderer;
  // just the calls on them fail.
  EXPECT_TRUE(velk::com::same_object(window.get(), graph.get()));
  EXPECT_HR(E_NOINTERFACE, window->put_Visible(OATRUE));
  LONG w = 0, h = 0;
  EXPECT_HR(E_NOINTERFACE, video->GetVideoSize(&w, &h));
  EXPECT_HR(E_NOINTERFACE, audio->put_Volume(-100));

  FilterSpec s = spec("audio", GUID_NULL, {in_pin(u"In")});
  s.audio = true;
  Ref<TestFilter> renderer = add(s, u"audio");
  // The interface was obtained before the filter was added, so the graph must look for a renderer
  // after that point and not once at the query.
  EXPECT_HR(S_OK, audio->put_Volume(-100));
  LONG v = 0;
  EXPECT_HR(S_OK, audio->get_Volume(&v));
  EXPECT_EQ(v, -100);
  EXPECT_HR(E_NOINTERFACE, window->put_Visible(OATRUE));
}

TEST_F(GraphTest, TheGraphCanBeRegisteredInTheRunningObjectTable) {
  Ref<IRunningObjectTable> rot;
  ASSERT_HR(S_OK, GetRunningObjectTable(0, rot.put()));
  Ref<IMoniker> name;
  ASSERT_HR(S_OK, CreateItemMoniker(u"!", u"FilterGraph 0001 pid 0001", name.put()));
  DWORD cookie = 0;
  // The flag makes the table hold a strong reference, so without the Revoke at the end the graph
  // would outlive the test. Register can return other success codes than S_OK, hence the looser
  // check.
  ASSERT_TRUE(SUCCEEDED(rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, graph.get(), name.get(), &cookie)));
  Ref<IUnknown> found;
  ASSERT_HR(S_OK, rot->GetObject(name.get(), found.put()));
  EXPECT_TRUE(velk::com::same_object(found.get(), graph.get()));
  EXPECT_TRUE(found.as<IMediaControl>());
  EXPECT_HR(S_OK, rot->Revoke(cookie));
}

}  // namespace
}  // namespace dstest

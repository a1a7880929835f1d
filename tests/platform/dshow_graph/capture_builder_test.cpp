// The capture graph builder on a test capture filter with capture, preview
// and audio pins and an analog input.
#include "dshow/pin_util.h"
#include "graph_fixture.h"

namespace dstest {
namespace {

DEFINE_GUID(CLSID_TestPreviewRenderer, 0x7e5a4001, 0x5555, 0x4e4e, 0xc0, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);

class CaptureBuilderTest : public GraphTest {
 protected:
  // The base SetUp runs first because the builder is given its graph. A failed assertion here
  // makes gtest skip the test body.
  void SetUp() override {
    GraphTest::SetUp();
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ICaptureGraphBuilder2, builder.put_void()));
    ASSERT_HR(S_OK, builder->SetFiltergraph(graph.get()));
  }

  // Pins: Capture (video), Preview (video), Audio (capture), Analog In.
  Ref<TestFilter> add_capture(int marker = 0, bool preview = true) {
    FilterSpec s;
    s.tag = "cap";
    s.marker = marker;
    PinSpec capture = out_pin(u"Capture", {kVideoA});
    capture.category = &PIN_CATEGORY_CAPTURE;
    PinSpec prev = out_pin(u"Preview", {kVideoA});
    prev.category = &PIN_CATEGORY_PREVIEW;
    PinSpec audio = out_pin(u"Audio", {kAudioA});
    audio.category = &PIN_CATEGORY_CAPTURE;
    // The null subtype leaves the analog type open beyond its major type, matching the crossbar
    // outputs used below.
    PinSpec analog = in_pin(u"Analog In", {{MEDIATYPE_AnalogVideo, GUID_NULL}});
    analog.category = &PIN_CATEGORY_ANALOGVIDEOIN;
    // The push order fixes the indices used with pin(): Capture 0, Preview 1, Audio 2, Analog In
    // 3. Without the preview pin, Audio and Analog In move down to 1 and 2.
    s.pins = {capture};
    if (preview) s.pins.push_back(prev);
    s.pins.push_back(audio);
    s.pins.push_back(analog);
    return add(s, u"Capture Device");
  }
  Ref<TestFilter> add_marked(const char* tag, std::vector<PinSpec> pins, int marker) {
    // The lambda runs at once, so marker and log are in the spec before the filter is made from
    // it.
    Ref<TestFilter> f = make_filter([&] {
      FilterSpec s = spec(tag, GUID_NULL, std::move(pins));
      s.marker = marker;
      s.log = log;
      return s;
    }());
    // The tag is widened character by character, which suits plain ASCII tags only. The temporary
    // string lives until AddFilter has returned.
    EXPECT_TRUE(SUCCEEDED(graph->AddFilter(f.get(), std::u16string(tag, tag + strlen(tag)).c_str())));
    return f;
  }

  std::u16string find_pin(IBaseFilter* f, PIN_DIRECTION dir, const GUID* cat, const GUID* type, BOOL unconnected,
                          int num) {
    Ref<IPin> pin;
    // A failed search becomes a string that no test pin is named, so hits and misses can be
    // compared the same way.
    if (FAILED(builder->FindPin(f, dir, cat, type, unconnected, num, pin.put()))) return u"(none)";
    return velk::dshow::pin_name(pin.get());
  }

  int find_marker(const GUID* cat, const GUID* type, IBaseFilter* f) {
    Ref<ITestMarker> m;
    HRESULT hr = builder->FindInterface(cat, type, f, IID_ITestMarker, m.put_void());
    // A miss gives -1, which stays distinct from marker 0, the value for no marker. A success code
    // with a null pointer also counts as a miss.
    return SUCCEEDED(hr) && m ? m->Id() : -1;
  }

  Ref<ICaptureGraphBuilder2> builder;
};

TEST_F(CaptureBuilderTest, FindPinByDirectionCategoryTypeAndIndex) {
  Ref<TestFilter> cap = add_capture();
  IBaseFilter* f = cap.get();
  EXPECT_EQ(find_pin(f, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, FALSE, 0), u"Capture");
  EXPECT_EQ(find_pin(f, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, FALSE, 1), u"(none)");
  // The index counts only pins that pass the other filters: among the capture pins of any type,
  // Capture is 0 and Audio is 1.
  EXPECT_EQ(find_pin(f, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, FALSE, 1), u"Audio");
  EXPECT_EQ(find_pin(f, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, FALSE, 0), u"Audio");
  EXPECT_EQ(find_pin(f, PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, FALSE, 0), u"Preview");
  // Without a category all three outputs count, in pin order, so index 2 is Audio; the analog
  // input is excluded by direction.
  EXPECT_EQ(find_pin(f, PINDIR_OUTPUT, nullptr, nullptr, FALSE, 2), u"Audio");
  EXPECT_EQ(find_pin(f, PINDIR_INPUT, nullptr, nullptr, FALSE, 0), u"Analog In");
  EXPECT_EQ(find_pin(f, PINDIR_INPUT, &PIN_CATEGORY_CAPTURE, nullptr, FALSE, 0), u"(none)");

  Ref<TestFilter> sink = add_sink("sink", {kVideoA});
  ASSERT_HR(S_OK, graph->ConnectDirect(cap->pin(0), sink->pin(0), nullptr));
  // TRUE skips connected pins. Capture is now linked to the sink, so the video search finds
  // nothing, and Audio moves up from index 1 to 0.
  EXPECT_EQ(find_pin(f, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, TRUE, 0), u"(none)");
  EXPECT_EQ(find_pin(f, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, TRUE, 0), u"Audio");

  // A pin as the source is itself when it matches.
  Ref<IPin> pin;
  EXPECT_HR(S_OK, builder->FindPin(unk(cap->pin(1)), PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, FALSE, 0, pin.put()));
  EXPECT_EQ(pin.get(), static_cast<IPin*>(cap->pin(1)));
  // A pin given as the source must still pass the direction test: it is an output, so asking for
  // an input fails.
  EXPECT_TRUE(FAILED(builder->FindPin(unk(cap->pin(1)), PINDIR_INPUT, nullptr, nullptr, FALSE, 0, pin.put())));
  EXPECT_HR(E_POINTER, builder->FindPin(nullptr, PINDIR_INPUT, nullptr, nullptr, FALSE, 0, pin.put()));
}

// crossbar (20) -> capture filter -> sink (30) on the capture pin.
struct SearchCase {
  const char* label;
  int capture_marker;  // the capture filter's own marker, 0 for none
  const GUID* category;
  const GUID* type;
  // The marker of the object expected to answer: 10 for the capture filter, 20 for the crossbar,
  // 30 for the sink.
  int found;
};

// gtest finds this by argument lookup and prints the label; otherwise it would dump the raw bytes
// of the struct.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.label; }

// WithParamInterface adds only the parameter; TestWithParam would bring in a second testing::Test
// base beside the fixture's.
class FindInterfaceOrder : public CaptureBuilderTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(FindInterfaceOrder, SearchesInTheDocumentedOrder) {
  const SearchCase& c = GetParam();
  Ref<TestFilter> crossbar = add_marked("crossbar", {out_pin(u"Video Out", {{MEDIATYPE_AnalogVideo, GUID_NULL}})}, 20);
  Ref<TestFilter> cap = add_capture(c.capture_marker);
  Ref<TestFilter> sink = add_marked("sink", {in_pin(u"In", {kVideoA})}, 30);
  // Index 3 is Analog In only because add_capture keeps its default preview pin.
  ASSERT_HR(S_OK, graph->ConnectDirect(crossbar->pin(0), cap->pin(3), nullptr));
  // The preview pin stays unconnected, so a search that starts there has nothing downstream and
  // can't reach the sink.
  ASSERT_HR(S_OK, graph->ConnectDirect(cap->pin(0), sink->pin(0), nullptr));
  EXPECT_EQ(find_marker(c.category, c.type, cap.get()), c.found);
}

// With a matching connected pin, downstream wins: the capture case finds 30 although the filter
// carries 10. From the free preview pin the search goes to the filter (10), and without a marker
// there, upstream (20). With no category the order is filter, upstream, downstream, so 20 comes
// before 30. The two LOOK constants limit the search to one side, and a category without a pin,
// such as still, falls back to the filter and then upstream.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindInterfaceOrder,
    ::testing::Values(SearchCase{"CapturePinThenDownstream", 10, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, 30},
                      SearchCase{"FreePreviewPinThenFilter", 10, &PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, 10},
                      SearchCase{"FreePreviewPinThenUpstream", 0, &PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, 20},
                      SearchCase{"NoCategoryFilterFirst", 10, nullptr, nullptr, 10},
                      SearchCase{"NoCategoryUpstreamBeforeDownstream", 0, nullptr, nullptr, 20},
                      SearchCase{"DownstreamOnly", 0, &LOOK_DOWNSTREAM_ONLY, nullptr, 30},
                      SearchCase{"UpstreamOnly", 0, &LOOK_UPSTREAM_ONLY, nullptr, 20},
                      SearchCase{"NoSuchPin", 0, &PIN_CATEGORY_STILL, nullptr, 20}),
    [](const ::testing::TestParamInfo<SearchCase>& i) { return std::string(i.param.label); });

TEST_F(CaptureBuilderTest, FindInterfaceOnPinsAndMisses) {
  FilterSpec s = spec("cap", GUID_NULL, {});
  PinSpec capture = out_pin(u"Capture", {kVideoA});
  capture.category = &PIN_CATEGORY_CAPTURE;
  // The marker is on the pin and the filter gets none, so a 7 can only come from asking the pin
  // itself.
  capture.marker = 7;
  s.pins = {capture};
  Ref<TestFilter> cap = add(s, u"cap");
  EXPECT_EQ(find_marker(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, cap.get()), 7);
  // No capture pin carries audio, and neither the filter nor anything connected to it has a
  // marker, so the search ends without a result.
  EXPECT_EQ(find_marker(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, cap.get()), -1);
  Ref<IAMCrossbar> xbar;
  EXPECT_HR(E_NOINTERFACE, builder->FindInterface(nullptr, nullptr, cap.get(), IID_IAMCrossbar, xbar.put_void()));
  EXPECT_HR(E_POINTER, builder->FindInterface(nullptr, nullptr, nullptr, IID_IAMCrossbar, xbar.put_void()));
}

TEST_F(CaptureBuilderTest, RenderStreamForms) {
  ClassRegistration renderer(CLSID_TestPreviewRenderer, [] {
    return make_filter(spec("preview renderer", CLSID_TestPreviewRenderer, {in_pin(u"In", {kVideoA})}));
  });
  // The same CLSID links this registration to the factory above; the graph finds the renderer by
  // its registered pin type and merit, then creates it.
  ASSERT_HR(S_OK, register_filter(CLSID_TestPreviewRenderer, u"Preview Renderer", MERIT_NORMAL,
                                  {in_pin(u"In", {kVideoA})}, nullptr, REG_PINFLAG_B_RENDERER));
  Ref<TestFilter> cap = add_capture();
  Ref<TestFilter> sink = add_sink("sink", {kVideoA});

  // Capture pin to a given sink; the free analog input is tolerated.
  ASSERT_HR(S_OK, builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, unk(cap.get()), nullptr, sink.get()));
  EXPECT_EQ(downstream_filter(cap->pin(0)).get(), static_cast<IBaseFilter*>(sink.get()));
  // Nothing in the graph offers an analog output, so pin 3 stays open, and the call still returned
  // S_OK.
  EXPECT_FALSE(cap->pin(3)->connected());

  // No destination: the preview pin is rendered by a registered renderer.
  ASSERT_HR(S_OK, builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, unk(cap.get()), nullptr, nullptr));
  // Exactly one instance means the earlier call, which was given a sink, didn't create a renderer
  // of its own.
  ASSERT_EQ(renderer.made().size(), 1u);
  EXPECT_EQ(downstream_filter(cap->pin(1)).get(), static_cast<IBaseFilter*>(renderer.made()[0].get()));

  // Through a compressor, with the sink not yet in the graph.
  Ref<TestFilter> comp = add_transform("comp", {kAudioA}, {{MEDIATYPE_Audio, SUBTYPE_B}});
  // This sink takes only SUBTYPE_B, which the compressor puts out, so the stream has to pass
  // through comp. It is made without being added to the graph.
  Ref<TestFilter> audio_sink = make_filter(spec("asink", GUID_NULL, {in_pin(u"In", {{MEDIATYPE_Audio, SUBTYPE_B}})}));
  ASSERT_HR(S_OK, builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, unk(cap.get()), comp.get(),
                                        audio_sink.get()));
  EXPECT_EQ(downstream_filter(cap->pin(2)).get(), static_cast<IBaseFilter*>(comp.get()));
  EXPECT_EQ(downstream_filter(comp->pin(1)).get(), static_cast<IBaseFilter*>(audio_sink.get()));
  // A set graph pointer shows that RenderStream itself added the sink before connecting it.
  EXPECT_EQ(audio_sink->graph(), static_cast<IFilterGraph*>(graph.get()));

  // Every pin of the category is in use now.
  EXPECT_TRUE(FAILED(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, unk(cap.get()), nullptr, nullptr)));
  EXPECT_HR(E_POINTER, builder->RenderStream(nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(CaptureBuilderTest, RenderStreamFeedsAFreeAnalogInputFromTheGraph) {
  // The crossbar is added but not connected, so any link to the capture filter must be made by
  // RenderStream.
  Ref<TestFilter> crossbar = add_marked("crossbar", {out_pin(u"Video Out", {{MEDIATYPE_AnalogVideo, GUID_NULL}})}, 0);
  Ref<TestFilter> cap = add_capture();
  Ref<TestFilter> sink = add_sink("sink", {kVideoA});
  ASSERT_HR(S_OK, builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, unk(cap.get()), nullptr, sink.get()));
  // The call asked only for the capture pin, yet it also connected the matching analog output to
  // the filter's free input.
  EXPECT_EQ(downstream_filter(crossbar->pin(0)).get(), static_cast<IBaseFilter*>(cap.get()));
}

TEST_F(CaptureBuilderTest, PreviewWithoutAPreviewPinGoesThroughASmartTee) {
  // The factory supplies a test filter under the Smart Tee class, with its pins in the order Input
  // 0, Capture 1, Preview 2.
  ClassRegistration tee(CLSID_SmartTee, [] {
    return make_filter(spec("tee", CLSID_SmartTee, {in_pin(u"Input"), out_pin(u"Capture", {kVideoA}),
                                                out_pin(u"Preview", {kVideoA})}));
  });
  Ref<TestFilter> cap = add_capture(0, false);
  Ref<TestFilter> recorder = add_sink("recorder", {kVideoA});
  Ref<TestFilter> monitor = add_sink("monitor", {kVideoA});
  ASSERT_HR(S_OK, builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, unk(cap.get()), nullptr, recorder.get()));
  // VFW_S_NOPREVIEWPIN is a success code: the preview works, but through a tee. A check for S_OK
  // would treat it as a failure.
  ASSERT_HR(VFW_S_NOPREVIEWPIN,
            builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, unk(cap.get()), nullptr, monitor.get()));
  // Both streams share one tee. In the end the capture pin feeds its input, the recorder hangs on
  // its capture output and the monitor on its preview output.
  ASSERT_EQ(tee.made().size(), 1u);
  // This plain pointer holds no reference; the list in tee keeps the filter alive while it is
  // used.
  TestFilter* t = tee.made()[0].get();
  EXPECT_EQ(downstream_filter(cap->pin(0)).get(), static_cast<IBaseFilter*>(t));
  EXPECT_EQ(downstream_filter(t->pin(1)).get(), static_cast<IBaseFilter*>(recorder.get()));
  EXPECT_EQ(downstream_filter(t->pin(2)).get(), static_cast<IBaseFilter*>(monitor.get()));
}

TEST_F(CaptureBuilderTest, GraphIsCreatedOnDemandAndSetOnlyOnce) {
  // The fixture's builder already has a graph from SetUp, so the on-demand case needs a new one.
  Ref<ICaptureGraphBuilder2> fresh;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICaptureGraphBuilder2, fresh.put_void()));
  Ref<IGraphBuilder> made, again;
  ASSERT_HR(S_OK, fresh->GetFiltergraph(made.put()));
  ASSERT_TRUE(made);
  ASSERT_HR(S_OK, fresh->GetFiltergraph(again.put()));
  // The second call returns the graph made by the first instead of creating another.
  EXPECT_EQ(made.get(), again.get());
  // A graph made on demand counts as set, so it can't be replaced afterwards.
  EXPECT_HR(E_UNEXPECTED, fresh->SetFiltergraph(graph.get()));
  // The null check comes before the already-set check, or this would give E_UNEXPECTED as well.
  EXPECT_HR(E_POINTER, fresh->SetFiltergraph(nullptr));
  EXPECT_HR(E_NOTIMPL, fresh->AllocCapFile(u"C:\\cap.avi", 1 << 20));
  EXPECT_HR(E_NOTIMPL, fresh->CopyCaptureFile(nullptr, nullptr, 0, nullptr));

  Ref<IGraphBuilder> mine;
  ASSERT_HR(S_OK, builder->GetFiltergraph(mine.put()));
  // A graph given through SetFiltergraph comes back as the same object, not as a wrapper or a new
  // one.
  EXPECT_EQ(mine.get(), graph.get());
}

}  // namespace
}  // namespace dstest

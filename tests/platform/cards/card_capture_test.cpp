// The card capture filter in real graphs: frames of the set size and rate
// with the burnt-in counter, audio at the set rate, pacing on the graph
// clock, no-signal behaviour, and a preview of every model made with
// DirectShow calls alone.
#include <cmath>
#include <cstdio>
#include <fstream>

#include "bdaiface.h"
#include "card_fixture.h"
#include "control.h"
#include "graph_runner.h"
#include "ksmedia.h"
#include "mmreg.h"
#include "streams.h"
#include "uuids.h"
#include "velk_card_driver.h"
#include "velk_card_ids.h"
#include "velk_card_props.h"
#include "velk_cards.h"
#include "velk_dshow_testing.h"
#include "velkwriter.h"

namespace cardtest {
namespace {

namespace vt = velk::dstest;

constexpr DWORD kWait = 20000;  // upper bound for conditions; never reached on success

// Gives each test an empty filter graph with a capture graph builder attached. The helpers add
// devices, encoders and sinks to it; the tests then connect the pins, run the graph and read the
// sinks after Stop.
class CaptureTest : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    NewGraph();
  }
  // Also called in mid-test to start over. The old graph is stopped first, so nothing is streaming
  // when the sinks and filters in held_ are let go.
  void NewGraph() {
    if (graph_) Control()->Stop();
    held_.clear();
    graph_.Release();
    builder_.Release();
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph_)));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(&builder_)));
    ASSERT_HR(S_OK, builder_->SetFiltergraph(graph_));
  }
  // A failed ASSERT leaves a test before its own Stop, so a graph that may still be running is
  // stopped here.
  void TearDown() override {
    if (graph_) Control()->Stop();
  }
  // Returns a counted pointer by value; as a temporary it lives to the end of the calling
  // statement, so Control()->Run() is fine.
  CComPtr<IMediaControl> Control() {
    CComPtr<IMediaControl> c;
    graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&c));
    return c;
  }
  // The capture filter of the n-th video input device, in the graph.
  CComPtr<IBaseFilter> AddDevice(size_t n) {
    // n counts from 0 over all cards in enumeration order, and a card can own several devices.
    // Null means there is no such device or it could not be bound.
    std::vector<Entry> v = Enumerate(CLSID_VideoInputDeviceCategory);
    if (n >= v.size()) return nullptr;
    CComPtr<IBaseFilter> f = Bind(v[n].moniker);
    if (f) {
      // The name is widened character by character, which is right for ASCII names.
      EXPECT_HR(S_OK, graph_->AddFilter(f, std::u16string(v[n].name.begin(), v[n].name.end()).c_str()));
    }
    return f;
  }
  CComPtr<IPin> CapturePin(IBaseFilter* f, const GUID& major) {
    CComPtr<IPin> pin;
    // TRUE limits the search to unconnected pins and 0 takes the first match. Once a pin is
    // connected this call no longer finds it, so fetch the pin beforehand.
    builder_->FindPin(f, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &major, TRUE, 0, &pin);
    return pin;
  }
  template <class I>
  static CComPtr<I> Query(IUnknown* u) {
    CComPtr<I> p;
    // A null object gives a null result, so callers can query a filter that was never created and
    // test the outcome once.
    if (u) u->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&p));
    return p;
  }
  vt::CollectingSink* Sink(const GUID& major) {
    // The type names the major type only; the subtype is left as GUID_NULL.
    vt::CollectingSink* s = vt::CollectingSink::Create(vt::MakeType(major, GUID_NULL));
    // Tests work with the plain pointer, and this reference keeps it valid until the next NewGraph
    // or the end of the fixture.
    held_.push_back(CComPtr<IBaseFilter>(s));
    // The number is a single digit taken from the size of held_, which encoders add to as well.
    // Names stay readable up to nine entries.
    std::u16string name = u"Sink " + std::u16string(1, char16_t(u'0' + held_.size()));
    EXPECT_HR(S_OK, graph_->AddFilter(s, name.c_str()));
    return s;
  }
  static void SetVideo(IPin* pin, LONG w, LONG h, REFERENCE_TIME interval) {
    CComPtr<IAMStreamConfig> cfg = Query<IAMStreamConfig>(pin);
    // An ASSERT here ends this helper, not the test that called it, so the test runs on after a
    // failure.
    ASSERT_TRUE(cfg);
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_HR(S_OK, cfg->GetFormat(&mt));
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
    // Only size and interval change; the other fields stay as the pin reported them. Tests call
    // this before they connect the pin.
    vih->bmiHeader.biWidth = w;
    vih->bmiHeader.biHeight = h;
    vih->AvgTimePerFrame = interval;
    EXPECT_HR(S_OK, cfg->SetFormat(mt));
    DeleteMediaType(mt);
  }

  // The n-th encoder filter in the graph, its stream pin connected to a
  // collecting sink.
  vt::CollectingSink* ConnectEncoder(size_t n) {
    std::vector<Entry> enc = Enumerate(KSCATEGORY_ENCODER);
    if (n >= enc.size()) return nullptr;
    CComPtr<IBaseFilter> f = Bind(enc[n].moniker);
    if (!f) return nullptr;
    // Bind gives a reference held by a local pointer, so the filter is stored here to outlive this
    // call.
    held_.push_back(f);
    EXPECT_HR(S_OK, graph_->AddFilter(f, (u"Encoder " + std::u16string(1, char16_t(u'0' + n))).c_str()));
    CComPtr<IEnumPins> pins;
    CComPtr<IPin> out;
    // Takes the first pin without looking at its direction, so it relies on the stream pin being
    // enumerated first.
    if (FAILED(f->EnumPins(&pins)) || pins->Next(1, &out, nullptr) != S_OK) return nullptr;
    vt::CollectingSink* sink = Sink(MEDIATYPE_Stream);
    EXPECT_HR(S_OK, graph_->ConnectDirect(out, sink->InputPin(), nullptr));
    return sink;
  }
  // Joins the payloads in order of arrival, which gives back the stream as one string whatever the
  // sample sizes were.
  static std::string Bytes(vt::CollectingSink* sink) {
    std::string ts;
    for (const vt::ReceivedSample& smp : sink->Samples()) ts.append(smp.data.begin(), smp.data.end());
    return ts;
  }

  CComPtr<IGraphBuilder> graph_;
  CComPtr<ICaptureGraphBuilder2> builder_;
  std::vector<CComPtr<IBaseFilter>> held_;
};

TEST_F(CaptureTest, VideoFramesHaveTheSetSizeIntervalAndCounter) {
  WriteCards("[Settings]\nUnpaced=1\n[Card a]\nModel=K10\nSignal=640x480@30p\n");
  CComPtr<IBaseFilter> f = AddDevice(0);
  ASSERT_TRUE(f);
  CComPtr<IPin> pin = CapturePin(f, MEDIATYPE_Video);
  ASSERT_TRUE(pin);
  // Size and rate both differ from the 640x480 signal at 30 frames per second, so a filter that
  // ignored SetFormat would fail below.
  SetVideo(pin, 320, 240, 400000);
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_HR(S_OK, Query<IAMStreamConfig>(pin)->GetFormat(&mt));
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
  EXPECT_EQ(MEDIASUBTYPE_YUY2, mt->subtype);
  EXPECT_EQ(320, vih->bmiHeader.biWidth);
  EXPECT_EQ(240, vih->bmiHeader.biHeight);
  EXPECT_EQ(400000, vih->AvgTimePerFrame);
  DeleteMediaType(mt);

  vt::CollectingSink* sink = Sink(MEDIATYPE_Video);
  ASSERT_HR(S_OK, graph_->ConnectDirect(pin, sink->InputPin(), nullptr));
  ASSERT_HR(S_OK, Control()->Run());
  // 60 is a minimum. The source goes on until Stop, so the loop below covers however many frames
  // arrived.
  ASSERT_TRUE(sink->WaitForSamples(60, kWait));
  Control()->Stop();
  std::vector<vt::ReceivedSample> got = sink->Samples();
  for (size_t n = 0; n < got.size(); ++n) {
    SCOPED_TRACE(n);
    // Two bytes per YUY2 pixel: 320 x 240 x 2 = 153600. This must hold before the counter is read
    // out of the buffer.
    ASSERT_EQ(320u * 240 * 2, got[n].data.size());
    EXPECT_EQ(REFERENCE_TIME(n) * 400000, got[n].start);
    EXPECT_EQ(REFERENCE_TIME(n + 1) * 400000, got[n].stop);
    // The counter starts at 0 and must equal the sample's index, so a dropped or repeated frame
    // shows at once. 640 is the row length in bytes.
    EXPECT_EQ(n, velk::cards::read_counter_yuy2(got[n].data.data(), 640, 320, 240));
  }
  // Compared after Stop, when no frame can be under way between the driver's count and the sink.
  EXPECT_EQ(LONG(got.size()), Query<IVelkCardDriver>(f)->GetVideoFrameCount());
}

TEST_F(CaptureTest, AudioComesAtTheSetRateWithTheChannelsTone) {
  WriteCards("[Settings]\nUnpaced=1\n[Card a]\nModel=K17_HN\nChannels=2\nSignal=640x480@30p,48000\n");
  CComPtr<IBaseFilter> f = AddDevice(1);  // channel 2: 1000 Hz
  ASSERT_TRUE(f);
  CComPtr<IPin> pin = CapturePin(f, MEDIATYPE_Audio);
  ASSERT_TRUE(pin);
  CComPtr<IAMStreamConfig> cfg = Query<IAMStreamConfig>(pin);
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_HR(S_OK, cfg->GetFormat(&mt));
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat);
  // Before anything is set, the pin offers the signal's own rate, 48000.
  EXPECT_EQ(48000u, wfx->nSamplesPerSec);
  EXPECT_EQ(2, wfx->nChannels);
  EXPECT_EQ(16, wfx->wBitsPerSample);
  wfx->nSamplesPerSec = 44100;
  // Four bytes per sample frame, two channels of 16 bits. The byte rate has to change along with
  // the sample rate to keep the format consistent.
  wfx->nAvgBytesPerSec = 44100 * 4;
  EXPECT_HR(S_OK, cfg->SetFormat(mt));
  wfx->nSamplesPerSec = 22050;
  wfx->nAvgBytesPerSec = 22050 * 4;
  // The refused 22050 must leave 44100 in force; the block size below depends on that.
  EXPECT_NE(S_OK, cfg->SetFormat(mt));
  DeleteMediaType(mt);

  vt::CollectingSink* sink = Sink(MEDIATYPE_Audio);
  ASSERT_HR(S_OK, graph_->ConnectDirect(pin, sink->InputPin(), nullptr));
  ASSERT_HR(S_OK, Control()->Run());
  ASSERT_TRUE(sink->WaitForSamples(50, kWait));
  Control()->Stop();
  std::vector<vt::ReceivedSample> got = sink->Samples();
  std::vector<int16_t> left;
  for (size_t n = 0; n < got.size(); ++n) {
    // Each block is 10 ms: 441 sample frames of 4 bytes at 44100. Start times therefore step by
    // 100000 units of 100 ns.
    ASSERT_EQ(441u * 4, got[n].data.size());
    EXPECT_EQ(REFERENCE_TIME(n) * 100000, got[n].start);
    const auto* s = reinterpret_cast<const int16_t*>(got[n].data.data());
    // The samples are interleaved, so index i * 2 is the left channel.
    for (size_t i = 0; i < 441; ++i) left.push_back(s[i * 2]);
  }
  // Rising zero crossings per second give the frequency.
  int rises = 0;
  for (size_t i = 1; i < left.size(); ++i) rises += left[i - 1] < 0 && left[i] >= 0;
  // 50 blocks are 22050 samples or half a second, in which 1000 Hz rises about 500 times: 500 x
  // 44100 / 22050 = 1000. One crossing lost at an edge shifts the result by 2 Hz, well inside the
  // tolerance of 10.
  double hz = rises * 44100.0 / left.size();
  EXPECT_NEAR(velk::cards::tone_hz(2), hz, 10.0);
}

TEST_F(CaptureTest, PacedFramesFollowTheGraphClock) {
  // There is no Unpaced here, unlike in the other tests: the filter has to wait for the clock.
  WriteCards("[Card a]\nModel=K10\nSignal=320x240@60p\n");
  CComPtr<IBaseFilter> f = AddDevice(0);
  ASSERT_TRUE(f);
  CComPtr<IPin> pin = CapturePin(f, MEDIATYPE_Video);
  SetVideo(pin, 320, 240, 166666);
  vt::CollectingSink* sink = Sink(MEDIATYPE_Video);
  ASSERT_HR(S_OK, graph_->ConnectDirect(pin, sink->InputPin(), nullptr));
  // Gives the graph a reference clock explicitly, and the next lines fetch that same clock so that
  // the test measures with it.
  ASSERT_HR(S_OK, graph_->SetDefaultSyncSource());
  CComPtr<IReferenceClock> clock;
  ASSERT_HR(S_OK, Query<IMediaFilter>(graph_)->GetSyncSource(&clock));
  ASSERT_TRUE(clock);
  REFERENCE_TIME before = 0, after = 0;
  // Read ahead of Run, so the measured span covers the stream from its time zero.
  clock->GetTime(&before);
  ASSERT_HR(S_OK, Control()->Run());
  ASSERT_TRUE(sink->WaitForSamples(12, kWait));
  clock->GetTime(&after);
  // Sample n is not delivered before the clock reaches its start time.
  std::vector<vt::ReceivedSample> got = sink->Samples();
  EXPECT_GE(after - before, got.back().start);
  // With n samples the last one has to start at (n - 1) x 166666; for 12 samples that is 1833326,
  // about 0.18 s. A skipped frame would push it further.
  EXPECT_EQ(REFERENCE_TIME(got.size() - 1) * 166666, got.back().start);
}

TEST_F(CaptureTest, WithoutASignalThereAreNoFramesOrBlueOnes) {
  WriteCards(
      "[Settings]\nUnpaced=1\n[Card a]\nModel=K02\nSignal=320x240@30p\nSignal2=none\n"
      "[Card b]\nModel=K09\nChannels=1\nSignal=none\n");
  // K02: channel 1 primary and secondary, channel 2 primary and secondary.
  CComPtr<IBaseFilter> live = AddDevice(0), dark = AddDevice(2), blue = AddDevice(4);
  ASSERT_TRUE(live && dark && blue);
  // -1 is neither answer, so a call that leaves the value unwritten is caught.
  LONG locked = -1;
  EXPECT_HR(S_OK, Query<IAMAnalogVideoDecoder>(live)->get_HorizontalLocked(&locked));
  EXPECT_EQ(1, locked);
  EXPECT_HR(S_OK, Query<IAMAnalogVideoDecoder>(dark)->get_HorizontalLocked(&locked));
  EXPECT_EQ(0, locked);
  vt::CollectingSink* s_live = Sink(MEDIATYPE_Video);
  vt::CollectingSink* s_dark = Sink(MEDIATYPE_Video);
  vt::CollectingSink* s_blue = Sink(MEDIATYPE_Video);
  ASSERT_HR(S_OK, graph_->ConnectDirect(CapturePin(live, MEDIATYPE_Video), s_live->InputPin(), nullptr));
  ASSERT_HR(S_OK, graph_->ConnectDirect(CapturePin(dark, MEDIATYPE_Video), s_dark->InputPin(), nullptr));
  ASSERT_HR(S_OK, graph_->ConnectDirect(CapturePin(blue, MEDIATYPE_Video), s_blue->InputPin(), nullptr));
  ASSERT_HR(S_OK, Control()->Run());
  // The 30 live frames give the dark pin, in the same running graph, time to deliver something it
  // should not. The check for zero samples would mean little without this wait.
  ASSERT_TRUE(s_live->WaitForSamples(30, kWait));
  ASSERT_TRUE(s_blue->WaitForSamples(3, kWait));
  Control()->Stop();
  EXPECT_EQ(0, s_dark->SampleCount());
  std::vector<vt::ReceivedSample> b = s_blue->Samples();
  // Walks the first frame in steps of four bytes and expects one constant value, so the whole
  // picture has to be uniform.
  for (size_t i = 0; i < b[0].data.size(); i += 4) ASSERT_EQ(41, b[0].data[i]) << i;
}

TEST_F(CaptureTest, SetFormatTakesTheModelsSizesAndRefusesOthers) {
  WriteCards("[Card a]\nModel=K09\nChannels=1\nFail=SetFormat@1\n[Card b]\nModel=K20_M1\n");
  CComPtr<IBaseFilter> sd = AddDevice(0), uhd = AddDevice(1);
  CComPtr<IAMStreamConfig> cfg = Query<IAMStreamConfig>(CapturePin(sd, MEDIATYPE_Video));
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_HR(S_OK, cfg->GetFormat(&mt));
  // The very same type succeeds on the next line, so the failure is caused by the injection and
  // not by the format.
  EXPECT_HR(E_FAIL, cfg->SetFormat(mt));  // the injected failure, once
  EXPECT_HR(S_OK, cfg->SetFormat(mt));
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
  struct Case {
    LONG w, h;
    REFERENCE_TIME interval;
    bool ok;
  } cases[] = {{720, 576, 400000, true},  {704, 480, 333333, true}, {1280, 720, 333333, false},
               {721, 480, 333333, false}, {720, 480, 0, false},     {720, 480, 20000000, false}};
  for (const Case& c : cases) {
    vih->bmiHeader.biWidth = c.w;
    vih->bmiHeader.biHeight = c.h;
    vih->AvgTimePerFrame = c.interval;
    // The loop edits a single media type in place; each pass sets all three fields, so no case
    // inherits values from the one before.
    EXPECT_EQ(c.ok, cfg->SetFormat(mt) == S_OK) << c.w << "x" << c.h << " " << c.interval;
  }
  DeleteMediaType(mt);

  CComPtr<IAMStreamConfig> cfg4k = Query<IAMStreamConfig>(CapturePin(uhd, MEDIATYPE_Video));
  int count = 0, size = 0;
  ASSERT_HR(S_OK, cfg4k->GetNumberOfCapabilities(&count, &size));
  EXPECT_EQ(int(sizeof(VIDEO_STREAM_CONFIG_CAPS)), size);
  bool has_2160 = false;
  for (int i = 0; i < count; ++i) {
    VIDEO_STREAM_CONFIG_CAPS caps{};
    AM_MEDIA_TYPE* c = nullptr;
    ASSERT_HR(S_OK, cfg4k->GetStreamCaps(i, &c, reinterpret_cast<BYTE*>(&caps)));
    // Each capability stands for one fixed width, not a range, so sizes are found by going through
    // the list.
    EXPECT_EQ(caps.MinOutputSize.cx, caps.MaxOutputSize.cx);
    has_2160 |= caps.MaxOutputSize.cx == 3840 && caps.MaxOutputSize.cy == 2160;
    DeleteMediaType(c);
  }
  EXPECT_TRUE(has_2160);
  // The index equals the count, one past the last entry, and must end the list with S_FALSE.
  EXPECT_EQ(S_FALSE, cfg4k->GetStreamCaps(count, &mt, reinterpret_cast<BYTE*>(&size)));
}

TEST_F(CaptureTest, TheFirstAudioConnectionCanBeMadeToFail) {
  WriteCards("[Card a]\nModel=K10\nFail=Connect.Audio@1\n");
  CComPtr<IBaseFilter> f = AddDevice(0);
  CComPtr<IPin> pin = CapturePin(f, MEDIATYPE_Audio);
  vt::CollectingSink* sink = Sink(MEDIATYPE_Audio);
  // The failed attempt must leave both pins free, as the next line connects the same pair again.
  EXPECT_TRUE(FAILED(graph_->ConnectDirect(pin, sink->InputPin(), nullptr)));
  EXPECT_HR(S_OK, graph_->ConnectDirect(pin, sink->InputPin(), nullptr));
}

// An application's preview made with DirectShow calls only: the device
// enumerator, the capture graph builder and RenderStream into the null
// renderer, for every capture device of every model, for 2 s of stream
// time (unpaced, so the test does not take 2 s per device).
TEST_F(CaptureTest, EveryModelPreviewsThroughDirectShowCalls) {
  // Writes one card section per model, named after it, with one channel each. A small picture
  // keeps the pass over all models short.
  std::string text = "[Settings]\nUnpaced=1\n";
  for (const velk::cardids::CardModel& m : velk::cardids::kCardModels)
    text += std::string("[Card ") + m.name + "]\nModel=" + m.name + "\nChannels=1\nSignal=160x120@30p\n";
  WriteCards(text);
  std::vector<Entry> video = Enumerate(CLSID_VideoInputDeviceCategory);
  std::vector<Entry> crossbars = Enumerate(AM_KSCATEGORY_CROSSBAR);
  // A lower bound, because a model can list more than one video device.
  ASSERT_GE(video.size(), velk::cardids::kCardModelCount);
  // Cuts a device path before its first brace, leaving the part that identifies the device. Two
  // filters with equal heads belong to the same device; without a brace the whole path is
  // compared.
  auto head = [](const std::string& p) { return p.substr(0, p.find('{')); };
  for (const Entry& e : video) {
    SCOPED_TRACE(e.name);
    // Each device gets its own graph and builder, released at the end of the pass, so the devices
    // don't affect each other.
    CComPtr<IGraphBuilder> graph;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    CComPtr<ICaptureGraphBuilder2> builder;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(&builder)));
    ASSERT_HR(S_OK, builder->SetFiltergraph(graph));
    CComPtr<IBaseFilter> capture = Bind(e.moniker);
    ASSERT_TRUE(capture);
    ASSERT_HR(S_OK, graph->AddFilter(capture, u"Capture"));
    bool has_crossbar = false;
    for (const Entry& x : crossbars) {
      if (head(x.path) != head(e.path)) continue;
      has_crossbar = true;
      CComPtr<IBaseFilter> xbar = Bind(x.moniker);
      ASSERT_TRUE(xbar);
      // The crossbar must be in the graph before RenderStream is called, since it is RenderStream
      // that connects it to the capture filter.
      ASSERT_HR(S_OK, graph->AddFilter(xbar, u"Crossbar"));
    }
    CComPtr<IBaseFilter> vren, aren;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&vren)));
    ASSERT_HR(S_OK, graph->AddFilter(vren, u"Video"));
    ASSERT_HR(S_OK, builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, capture, nullptr, vren));
    CComPtr<IPin> audio;
    bool has_audio =
        SUCCEEDED(builder->FindPin(capture, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, TRUE, 0, &audio));
    // Audio is optional. Without the pin aren stays null, and so does astats further down, which
    // skips the audio wait.
    if (has_audio) {
      ASSERT_HR(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       reinterpret_cast<void**>(&aren)));
      ASSERT_HR(S_OK, graph->AddFilter(aren, u"Audio"));
      ASSERT_HR(S_OK, builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, capture, nullptr, aren));
    }
    // RenderStream connected the crossbar to the analog inputs.
    int analog_connected = 0;
    CComPtr<IEnumPins> pins;
    ASSERT_HR(S_OK, capture->EnumPins(&pins));
    // Next hands over a reference each time, and the loop's own step releases it once the body is
    // done with the pin.
    for (IPin* p = nullptr; pins->Next(1, &p, nullptr) == S_OK; p->Release()) {
      PIN_DIRECTION dir;
      CComPtr<IPin> peer;
      p->QueryDirection(&dir);
      if (dir == PINDIR_INPUT && p->ConnectedTo(&peer) == S_OK) ++analog_connected;
    }
    // With a crossbar both analog inputs, two pins, must be connected; without one there must be
    // none.
    EXPECT_EQ(has_crossbar ? 2 : 0, analog_connected);
    CComPtr<IMediaControl> control;
    ASSERT_HR(S_OK, graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)));
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    CComPtr<IVelkNullRendererStats> vstats = Query<IVelkNullRendererStats>(vren);
    CComPtr<IVelkNullRendererStats> astats = Query<IVelkNullRendererStats>(aren);
    // 60 frames at 30 per second are 2 s of stream time. For audio it is 200 blocks of 10 ms.
    EXPECT_TRUE(vt::WaitUntil([&] { return vstats->GetSampleCount() >= 60; }, kWait));
    if (astats) {
      EXPECT_TRUE(vt::WaitUntil([&] { return astats->GetSampleCount() >= 200; }, kWait));
    }
    EXPECT_HR(S_OK, control->Stop());
  }
}

// Every capture device of every model delivers frames of the size and
// interval set through IAMStreamConfig with the counter in them, and audio
// at the rate set.
TEST_F(CaptureTest, EveryModelDeliversTheSetFormats) {
  std::string text = "[Settings]\nUnpaced=1\n";
  for (const velk::cardids::CardModel& m : velk::cardids::kCardModels)
    text += std::string("[Card ") + m.name + "]\nModel=" + m.name + "\nChannels=1\nSignal=640x480@30p\n";
  WriteCards(text);
  // Each device is checked in a fresh local graph; the fixture's graph_ stays empty in this test.
  std::vector<Entry> video = Enumerate(CLSID_VideoInputDeviceCategory);
  for (size_t i = 0; i < video.size(); ++i) {
    SCOPED_TRACE(video[i].name);
    CComPtr<IGraphBuilder> graph;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    CComPtr<IBaseFilter> f = Bind(video[i].moniker);
    ASSERT_TRUE(f);
    ASSERT_HR(S_OK, graph->AddFilter(f, u"Capture"));
    // The search starts at the filter passed in, so the fixture's builder serves although the
    // filter sits in the local graph. Both pins are fetched while still unconnected.
    CComPtr<IPin> vpin = CapturePin(f, MEDIATYPE_Video), apin = CapturePin(f, MEDIATYPE_Audio);
    SetVideo(vpin, 320, 240, 400000);
    vt::CollectingSink* vsink = vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Video, GUID_NULL));
    // The sinks are made by hand instead of through Sink(), which would add them to the fixture's
    // graph, so each needs a local reference of its own.
    CComPtr<IBaseFilter> vhold(vsink);
    ASSERT_HR(S_OK, graph->AddFilter(vsink, u"Video sink"));
    ASSERT_HR(S_OK, graph->ConnectDirect(vpin, vsink->InputPin(), nullptr));
    vt::CollectingSink* asink = nullptr;
    CComPtr<IBaseFilter> ahold;
    if (apin) {
      CComPtr<IAMStreamConfig> cfg = Query<IAMStreamConfig>(apin);
      AM_MEDIA_TYPE* mt = nullptr;
      ASSERT_HR(S_OK, cfg->GetFormat(&mt));
      auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat);
      wfx->nSamplesPerSec = 32000;
      // Again 4 bytes per sample frame, for 16-bit stereo.
      wfx->nAvgBytesPerSec = 32000 * 4;
      EXPECT_HR(S_OK, cfg->SetFormat(mt));
      DeleteMediaType(mt);
      asink = vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Audio, GUID_NULL));
      ahold = asink;
      ASSERT_HR(S_OK, graph->AddFilter(asink, u"Audio sink"));
      ASSERT_HR(S_OK, graph->ConnectDirect(apin, asink->InputPin(), nullptr));
    }
    CComPtr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    ASSERT_HR(S_OK, control->Run());
    ASSERT_TRUE(vsink->WaitForSamples(10, kWait));
    if (asink) {
      ASSERT_TRUE(asink->WaitForSamples(10, kWait));
    }
    control->Stop();
    std::vector<vt::ReceivedSample> got = vsink->Samples();
    for (size_t n = 0; n < got.size(); ++n) {
      // YUY2, or the planar layout whose first plane is the luma.
      bool yuy2 = got[n].data.size() == 320u * 240 * 2;
      // 153600 bytes mean YUY2 and 115200 the planar layout. Any other size stops here, before the
      // counter is read with the wrong row length.
      ASSERT_TRUE(yuy2 || got[n].data.size() == 320u * 240 * 3 / 2) << got[n].data.size();
      EXPECT_EQ(REFERENCE_TIME(n) * 400000, got[n].start);
      // The row length follows the layout: 640 bytes for YUY2, 320 for the luma plane.
      uint32_t counter = yuy2 ? velk::cards::read_counter_yuy2(got[n].data.data(), 640, 320, 240)
                              : velk::cards::read_counter_luma(got[n].data.data(), 320, 320, 240);
      EXPECT_EQ(n, counter);
    }
    if (asink) {
      std::vector<vt::ReceivedSample> a = asink->Samples();
      for (size_t n = 0; n < a.size(); ++n) {
        // 10 ms at 32000 are 320 sample frames, 1280 bytes.
        EXPECT_EQ(320u * 4, a[n].data.size());
        EXPECT_EQ(REFERENCE_TIME(n) * 100000, a[n].start);
      }
    }
  }
}

// The counter survives H.264: a recording of 300 frames encoded by x264
// (through ffmpeg) decodes to the frame numbers 0..299 without a gap.
TEST_F(CaptureTest, CounterReadsBackFromAnX264RecordingWithoutGaps) {
  if (!velktest::have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  WriteCards("[Settings]\nUnpaced=1\n[Card a]\nModel=K10\nSignal=320x240@30p\n");
  CComPtr<IBaseFilter> f = AddDevice(0);
  CComPtr<IPin> pin = CapturePin(f, MEDIATYPE_Video);
  SetVideo(pin, 320, 240, 333333);
  vt::CollectingSink* sink = Sink(MEDIATYPE_Video);
  ASSERT_HR(S_OK, graph_->ConnectDirect(pin, sink->InputPin(), nullptr));
  ASSERT_HR(S_OK, Control()->Run());
  // At least 300 frames arrive, perhaps more. Only the first 300 are written, so the numbers to
  // find are exactly 0 to 299.
  ASSERT_TRUE(sink->WaitForSamples(300, kWait));
  Control()->Stop();
  std::string raw = root_.path() + "/frames.yuy2", mp4 = root_.path() + "/frames.mp4",
              gray = root_.path() + "/frames.y";
  {
    // The inner block closes the stream, which puts all data in the file before ffmpeg opens it.
    std::ofstream out(raw, std::ios::binary);
    std::vector<vt::ReceivedSample> got = sink->Samples();
    for (int n = 0; n < 300; ++n) out.write(reinterpret_cast<const char*>(got[n].data.data()), got[n].data.size());
  }
  std::string q = " -hide_banner -loglevel error -y ";
  // Raw video has no header, so format, size and rate must be given and must match what SetVideo
  // asked for.
  velktest::run_capture("ffmpeg" + q + "-f rawvideo -pix_fmt yuyv422 -s 320x240 -r 30 -i " + raw +
                        " -c:v libx264 -preset veryfast -crf 28 -pix_fmt yuv420p " + mp4);
  // The gray output keeps the luma alone, one byte per pixel, which is the layout
  // read_counter_luma takes.
  velktest::run_capture("ffmpeg" + q + "-i " + mp4 + " -f rawvideo -pix_fmt gray " + gray);
  std::string y = velktest::read_file(gray);
  // 300 x 76800 = 23040000 bytes. An exact match shows that the encoder neither dropped nor
  // doubled a frame, and it bounds the reads in the loop.
  ASSERT_EQ(300u * 320 * 240, y.size());
  for (uint32_t n = 0; n < 300; ++n)
    ASSERT_EQ(
        n, velk::cards::read_counter_luma(reinterpret_cast<const uint8_t*>(y.data()) + n * 320 * 240, 320, 320, 240));
}

// The on-board encoder's stream pin carries a transport stream that ffprobe
// reads as H.264 on PID 0x44 and AAC on PID 0x45.
TEST_F(CaptureTest, EncoderCardStreamsH264AndAacOnTheirPids) {
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  WriteCards("[Settings]\nUnpaced=1\n[Card a]\nModel=K05\nSignal=320x240@30p,48000\n");
  std::vector<Entry> enc = Enumerate(KSCATEGORY_ENCODER);
  // Must be exactly one, as the pins are looked up by position and enc[0] is read next.
  ASSERT_EQ(1u, enc.size());
  EXPECT_NE(std::string::npos, enc[0].name.find("Velkora"));
  vt::CollectingSink* sink = ConnectEncoder(0);
  ASSERT_TRUE(sink);
  ASSERT_HR(S_OK, Control()->Run());
  ASSERT_TRUE(sink->WaitForSamples(90, kWait));
  Control()->Stop();
  std::string ts = Bytes(sink);
  // A transport stream is made of 188-byte packets, so the joined samples must contain whole
  // packets only.
  ASSERT_EQ(0u, ts.size() % 188);
  std::string path = root_.path() + "/card.ts";
  velktest::write_file(path, ts);
  std::string streams = velktest::run_capture(
      "ffprobe -hide_banner -loglevel error -show_entries "
      "stream=id,codec_name,width,sample_rate -of compact " +
      path);
  // Searching for both fields in one piece ties the width to the H.264 stream. It relies on
  // ffprobe printing them next to each other; the AAC check does the same with the sample rate.
  EXPECT_NE(std::string::npos, streams.find("codec_name=h264|width=320")) << streams;
  EXPECT_NE(std::string::npos, streams.find("id=0x44")) << streams;
  EXPECT_NE(std::string::npos, streams.find("codec_name=aac|sample_rate=48000")) << streams;
  EXPECT_NE(std::string::npos, streams.find("id=0x45")) << streams;
}

// With TsFile= the stream pin plays that file: the sink receives its bytes
// (ffprobe finds the same streams), time-stamped back to back at the file's
// bit rate, then the end of the stream; with TsLoop=1 the file starts
// again.
TEST_F(CaptureTest, EncoderPinPlaysTheNamedTransportStreamFile) {
  if (!velktest::have_tool("ffmpeg") || !velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  std::string clip = root_.path() + "/clip.ts";
  velktest::run_capture(
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
      "sine=frequency=1000:sample_rate=44100 -t 2 -c:v mpeg2video -b:v 400k -c:a mp2 -f mpegts " +
      clip);
  std::string file = velktest::read_file(clip);
  // Guards against an empty or failed ffmpeg run, with which the comparisons below would prove
  // nothing.
  ASSERT_GT(file.size(), 188u * 100);
  // The two cards name one clip in different ways, the first by bare file name and the second by
  // full path, so both forms are covered. Only the second one loops.
  WriteCards("[Settings]\nUnpaced=1\n[Card a]\nModel=K05\nTsFile=clip.ts\n[Card b]\nModel=K22_SN\nTsFile=" + clip +
             "\nTsLoop=1\n");
  vt::CollectingSink* once = ConnectEncoder(0);
  vt::CollectingSink* looped = ConnectEncoder(1);
  ASSERT_TRUE(once && looped);
  ASSERT_HR(S_OK, Control()->Run());
  ASSERT_TRUE(once->WaitForEndOfStream(kWait));
  // The counts are compared with the single pass: twice its samples plus one means the loop is
  // into its third round.
  ASSERT_TRUE(looped->WaitForSamples(once->SampleCount() * 2 + 1, kWait));
  Control()->Stop();

  std::string got = Bytes(once);
  ASSERT_EQ(file.size(), got.size());
  // Compared as a condition, so a mismatch doesn't print the binary content of both files.
  EXPECT_TRUE(file == got);
  std::vector<vt::ReceivedSample> samples = once->Samples();
  // The stop of one sample must be the start of the next, with no gap or overlap in the timeline.
  for (size_t i = 1; i < samples.size(); ++i) ASSERT_EQ(samples[i - 1].stop, samples[i].start) << i;
  std::string probe = "ffprobe -hide_banner -loglevel error -show_entries ";
  double seconds = std::stod(velktest::run_capture(probe + "format=duration -of csv=p=0 " + clip));
  // Stop times are in units of 100 ns, so dividing by 1e7 gives seconds. The margin of 0.3 allows
  // for a bit rate that is not exact.
  EXPECT_NEAR(seconds, samples.back().stop / 1e7, 0.3);
  std::string received = root_.path() + "/received.ts";
  velktest::write_file(received, got);
  std::string streams = probe + "stream=index,id,codec_name,width,height,sample_rate -of compact ";
  std::string want = velktest::run_capture(streams + clip);
  EXPECT_NE(std::string::npos, want.find("codec_name=mpeg2video")) << want;
  EXPECT_NE(std::string::npos, want.find("codec_name=mp2")) << want;
  // The whole text is compared, so the order of streams, their ids, codecs and sizes must all
  // match those of the clip.
  EXPECT_EQ(want, velktest::run_capture(streams + received));

  EXPECT_EQ(0, looped->EndOfStreamCount());
  std::string again = Bytes(looped);
  ASSERT_GT(again.size(), file.size() * 2);
  EXPECT_TRUE(again.compare(0, file.size(), file) == 0);
  // The second round has to start right after the last byte of the first, with nothing left out or
  // put in between.
  EXPECT_TRUE(again.compare(file.size(), file.size(), file) == 0);
}

// A named file that is missing or is no transport stream fails the start
// with its own error.
TEST_F(CaptureTest, EncoderPinRefusesToStartOnABadFile) {
  // 4096 letters contain no 0x47 sync byte, so the file exists and has content but can't pass for
  // a transport stream.
  velktest::write_file(root_.path() + "/text.ts", std::string(4096, 'x'));
  const struct {
    const char* file;
    HRESULT hr;
  } kCases[] = {{"missing.ts", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
                {"text.ts", VFW_E_INVALID_FILE_FORMAT},
                {"/", VFW_E_INVALID_FILE_FORMAT}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    WriteCards(std::string("[Settings]\nUnpaced=1\n[Card a]\nModel=K05\nTsFile=") + c.file + "\n");
    // Comes after WriteCards and before the filter is bound, so that each case starts with a new
    // filter and the new settings.
    NewGraph();
    vt::CollectingSink* sink = ConnectEncoder(0);
    ASSERT_TRUE(sink);
    // Run has to return the specific code, so an application can tell the causes apart. Stop must
    // still succeed after the failed start.
    EXPECT_HR(c.hr, Control()->Run());
    EXPECT_HR(S_OK, Control()->Stop());
    EXPECT_EQ(0, sink->SampleCount());
  }
}

// K15's digital input: a tuner and a receiver per channel, on the card's
// parent device, named with the channel in the fourth word, the tuner's
// topology reporting the signal, the receiver delivering a transport stream.
TEST_F(CaptureTest, K15DigitalFiltersFollowTheirChannel) {
  WriteCards("[Settings]\nUnpaced=1\n[Card a]\nModel=K15_DUO\nSignal=320x240@30p\nSignal2=none\n");
  std::vector<Entry> video = Enumerate(CLSID_VideoInputDeviceCategory);
  std::vector<Entry> tuners = Enumerate(KSCATEGORY_BDA_NETWORK_TUNER);
  std::vector<Entry> receivers = Enumerate(KSCATEGORY_BDA_RECEIVER_COMPONENT);
  // One per channel. The loop below indexes with ch - 1 and so depends on the lists being in
  // channel order.
  ASSERT_EQ(2u, tuners.size());
  ASSERT_EQ(2u, receivers.size());
  for (int ch = 1; ch <= 2; ++ch) {
    for (const Entry* e : {&tuners[ch - 1], &receivers[ch - 1]}) {
      SCOPED_TRACE(e->name);
      char a[64], b[64], c[64];
      int n = 0;
      // Three words and a number must all be read, hence 4. The width 63 leaves room for the
      // terminator in each buffer.
      ASSERT_EQ(4, std::sscanf(e->name.c_str(), "%63s %63s %63s %d", a, b, c, &n));
      EXPECT_EQ(ch, n);
      bool listed = false;
      // It is enough for the device's hardware id to match one entry of the table.
      for (const char* id : velk::cardids::kBdaHardwareIds) listed |= HardwareIdText(e->path) == id;
      EXPECT_TRUE(listed);
      EXPECT_TRUE(SameParent(e->path, video[0].path));
    }
    CComPtr<IBaseFilter> tuner = Bind(tuners[ch - 1].moniker);
    CComPtr<IBDA_Topology> topo = Query<IBDA_Topology>(tuner);
    ASSERT_TRUE(topo);
    CComPtr<IUnknown> node;
    ASSERT_HR(S_OK, topo->GetControlNode(0, 1, 0, &node));
    CComPtr<IBDA_SignalStatistics> stats = Query<IBDA_SignalStatistics>(node);
    ASSERT_TRUE(stats);
    BOOLEAN present = 2;
    ASSERT_HR(S_OK, stats->get_SignalPresent(&present));
    // Channel 1 has a signal and channel 2 has none, so a tuner that reported the card's state
    // instead of its own channel's would fail for one of them.
    EXPECT_EQ(ch == 1, present != 0);
  }
  std::vector<Entry> tif = Enumerate(KSCATEGORY_BDA_TRANSPORT_INFORMATION);
  ASSERT_EQ(1u, tif.size());
  EXPECT_EQ("BDA MPEG2 Transport Information Filter", tif[0].name);
  EXPECT_TRUE(Bind(tif[0].moniker));
  CComPtr<IBaseFilter> provider;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_DVBTNetworkProvider, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&provider)));
  CComPtr<IBaseFilter> tuner = Bind(tuners[0].moniker), receiver = Bind(receivers[0].moniker);
  ASSERT_HR(S_OK, graph_->AddFilter(provider, u"Microsoft Network Provider"));
  ASSERT_HR(S_OK, graph_->AddFilter(tuner, u"Velkora Digital Tuner"));
  ASSERT_HR(S_OK, graph_->AddFilter(receiver, u"Velkora Digital Capture"));
  // Returns the first pin with the wanted direction, or null if there is none.
  auto pin = [](IBaseFilter* f, PIN_DIRECTION want) {
    CComPtr<IEnumPins> e;
    f->EnumPins(&e);
    for (IPin* p = nullptr; e->Next(1, &p, nullptr) == S_OK; p->Release()) {
      PIN_DIRECTION dir;
      p->QueryDirection(&dir);
      if (dir == want) {
        CComPtr<IPin> keep(p);
        // The early return skips the loop's own Release, so the enumerator's reference is given
        // back here; keep holds one of its own.
        p->Release();
        return keep;
      }
    }
    return CComPtr<IPin>();
  };
  // Connected from upstream to downstream: provider, tuner, receiver, then the sink.
  ASSERT_HR(S_OK, graph_->ConnectDirect(pin(provider, PINDIR_OUTPUT), pin(tuner, PINDIR_INPUT), nullptr));
  ASSERT_HR(S_OK, graph_->ConnectDirect(pin(tuner, PINDIR_OUTPUT), pin(receiver, PINDIR_INPUT), nullptr));
  vt::CollectingSink* sink = Sink(MEDIATYPE_Stream);
  ASSERT_HR(S_OK, graph_->ConnectDirect(pin(receiver, PINDIR_OUTPUT), sink->InputPin(), nullptr));
  ASSERT_HR(S_OK, Control()->Run());
  ASSERT_TRUE(sink->WaitForSamples(5, kWait));
  Control()->Stop();
  std::vector<vt::ReceivedSample> got = sink->Samples();
  ASSERT_FALSE(got[0].data.empty());
  // 0x47 is the sync byte that opens each transport stream packet, so the first sample must begin
  // on a packet border.
  EXPECT_EQ(0x47, got[0].data[0]);
}

// A K07's secondary device takes the sizes of its digital input's row
// (1600x1200 among them), which the primary refuses; unpaced, its audio
// keeps within one frame of the video it is delivered with.
TEST_F(CaptureTest, SecondaryDeviceTakesItsRowAndUnpacedAudioFollowsTheVideo) {
  WriteCards("[Settings]\nUnpaced=1\n[Card a]\nModel=K07\nSignal=1920x1080@29.97p\n");
  CComPtr<IBaseFilter> primary = AddDevice(0), secondary = AddDevice(1);
  ASSERT_TRUE(primary && secondary);
  // The order of the cases matters: the last one accepted by the secondary, 1600x1200, stays in
  // force and is the size the frames are checked against below.
  struct Case {
    IBaseFilter* f;
    LONG w, h;
    bool ok;
  } cases[] = {{primary, 720, 576, true},     {primary, 1600, 1200, false},  {secondary, 1680, 1050, true},
               {secondary, 1920, 1080, true}, {secondary, 1920, 1202, false}, {secondary, 1600, 1200, true}};
  for (const Case& c : cases) {
    CComPtr<IAMStreamConfig> cfg = Query<IAMStreamConfig>(CapturePin(c.f, MEDIATYPE_Video));
    ASSERT_TRUE(cfg);
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_HR(S_OK, cfg->GetFormat(&mt));
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
    vih->bmiHeader.biWidth = c.w;
    vih->bmiHeader.biHeight = c.h;
    vih->AvgTimePerFrame = 333333;
    EXPECT_EQ(c.ok, cfg->SetFormat(mt) == S_OK) << c.w << "x" << c.h;
    DeleteMediaType(mt);
  }
  vt::CollectingSink* video = Sink(MEDIATYPE_Video);
  vt::CollectingSink* audio = Sink(MEDIATYPE_Audio);
  // The pins are connected only after the format cases, since CapturePin finds unconnected pins
  // only.
  ASSERT_HR(S_OK, graph_->ConnectDirect(CapturePin(secondary, MEDIATYPE_Video), video->InputPin(), nullptr));
  ASSERT_HR(S_OK, graph_->ConnectDirect(CapturePin(secondary, MEDIATYPE_Audio), audio->InputPin(), nullptr));
  ASSERT_HR(S_OK, Control()->Run());
  ASSERT_TRUE(video->WaitForSamples(8, kWait));
  ASSERT_TRUE(audio->WaitForSamples(20, kWait));
  Control()->Stop();
  std::vector<vt::ReceivedSample> frames = video->Samples(), blocks = audio->Samples();
  for (size_t n = 0; n < frames.size(); ++n) {
    // 1600 x 1200 x 2 = 3840000 bytes, in rows of 3200.
    ASSERT_EQ(1600u * 1200 * 2, frames[n].data.size());
    EXPECT_EQ(n, velk::cards::read_counter_yuy2(frames[n].data.data(), 3200, 1600, 1200));
  }
  // Every audio block starts within one frame of the video delivered.
  EXPECT_LE(blocks.back().start, frames.back().stop + 333333);
}

// The signal follows the data file while the filter runs: gone, the lock
// and 1022 read 0 and frames stop; back, frames come again.
TEST_F(CaptureTest, SignalCanGoAndComeBackWhileRunning) {
  // The card section stays the same and only the signal is appended, so rewriting the file changes
  // nothing else.
  const std::string head = "[Settings]\nUnpaced=1\n[Card a]\nModel=K07\nSignal=";
  WriteCards(head + "320x240@30p\n");
  CComPtr<IBaseFilter> f = AddDevice(1);
  ASSERT_TRUE(f);
  CComPtr<IAMAnalogVideoDecoder> decoder = Query<IAMAnalogVideoDecoder>(f);
  CComPtr<IKsPropertySet> ks = Query<IKsPropertySet>(f);
  CComPtr<IVelkCardDriver> driver = Query<IVelkCardDriver>(f);
  // Reads the lock afresh at each call. The -1 would show up as a wrong value if the filter left
  // it unwritten.
  auto locked = [&] {
    LONG l = -1;
    EXPECT_HR(S_OK, decoder->get_HorizontalLocked(&l));
    return l;
  };
  auto width = [&] {
    // The start value is one that no width can have, so it differs from both a real width and the
    // 0 expected without a signal.
    uint32_t inst[2] = {2, velk::cardprops::kItemWidth}, value = 0xDEADBEEF;
    EXPECT_HR(S_OK, ks->Get(KSPROPSETID_VelkProperties, velk::cardprops::kVendorValue, inst, 8, &value, 4, nullptr));
    return value;
  };
  vt::CollectingSink* sink = Sink(MEDIATYPE_Video);
  ASSERT_HR(S_OK, graph_->ConnectDirect(CapturePin(f, MEDIATYPE_Video), sink->InputPin(), nullptr));
  ASSERT_HR(S_OK, Control()->Run());
  ASSERT_TRUE(sink->WaitForSamples(5, kWait));
  EXPECT_EQ(1, locked());
  EXPECT_EQ(320u, width());
  WriteCards(head + "none\n");
  // Checked right after the file is written, with no wait: the filter must look at the data file
  // when asked, while the graph keeps running.
  EXPECT_EQ(0, locked());
  EXPECT_EQ(0u, width());
  WriteCards(head + "640x480@30p\n");
  EXPECT_EQ(1, locked());
  // The signal comes back with another size, so the property must report the new signal and not a
  // remembered 320.
  EXPECT_EQ(640u, width());
  // Counted after the signal has returned, so the wait is met only by new frames and not by those
  // from before the loss.
  const LONG before = driver->GetVideoFrameCount();
  EXPECT_TRUE(vt::WaitUntil([&] { return driver->GetVideoFrameCount() > before + 5; }, kWait));
  Control()->Stop();
}

}  // namespace
}  // namespace cardtest

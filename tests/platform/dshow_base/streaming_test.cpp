// Filters connected pin to pin and driven through IMediaFilter, without the
// graph manager: negotiation, streaming, back-pressure, state changes,
// flushing, rendering against a clock.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "streams.h"
#include "velk_dshow_testing.h"

using namespace velk::dstest;

namespace {

// Stands in for the graph: filters join it and send their events here.
class EventGraph : public IFilterGraph, public IMediaEventSink {
 public:
  // Both bases derive from IUnknown, so each interface needs its own cast. IUnknown is answered
  // with the IFilterGraph pointer from either base, which keeps the object's COM identity the
  // same.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IUnknown || riid == IID_IFilterGraph) {
      *ppv = static_cast<IFilterGraph*>(this);
      return S_OK;
    }
    if (riid == IID_IMediaEventSink) {
      *ppv = static_cast<IMediaEventSink*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants because the object is a member of Chain and lives exactly as long;
  // releasing it destroys nothing.
  STDMETHODIMP_(ULONG) AddRef() { return 2; }
  STDMETHODIMP_(ULONG) Release() { return 1; }
  STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) { return E_NOTIMPL; }
  STDMETHODIMP RemoveFilter(IBaseFilter*) { return E_NOTIMPL; }
  STDMETHODIMP EnumFilters(IEnumFilters**) { return E_NOTIMPL; }
  STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) { return E_NOTIMPL; }
  STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) { return E_NOTIMPL; }
  STDMETHODIMP Reconnect(IPin*) { return E_NOTIMPL; }
  STDMETHODIMP Disconnect(IPin*) { return E_NOTIMPL; }
  STDMETHODIMP SetDefaultSyncSource() { return E_NOTIMPL; }
  // Filters call this from their streaming threads as well as from the test's thread, so the list
  // is locked.
  STDMETHODIMP Notify(LONG code, LONG_PTR p1, LONG_PTR p2) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back({code, p1, p2});
    return S_OK;
  }
  struct Event {
    LONG code;
    LONG_PTR p1, p2;
  };
  // Returns a copy made under the lock, so the caller can walk it while filters go on adding
  // events.
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  int Count(LONG code) {
    int n = 0;
    for (const Event& e : Events()) n += e.code == code;
    return n;
  }

 private:
  std::mutex m_mutex;
  std::vector<Event> m_events;
};

// Looks at the first four pins at most and returns null when the index is past the last one. Next
// may fill fewer than four entries, so the index is checked against the number actually fetched.
IPin* pin_of(IBaseFilter* f, int index) {
  CComPtr<IEnumPins> e;
  EXPECT_EQ(f->EnumPins(&e), S_OK);
  IPin* pins[4] = {};
  ULONG n = 0;
  e->Next(4, pins, &n);
  IPin* result = index < (int)n ? pins[index] : nullptr;
  for (ULONG i = 0; i < n; i++) pins[i]->Release();
  return result;  // the filter keeps it alive
}

// Connected pins hold their peers: break the links before releasing.
void disconnect_all(IBaseFilter* f) {
  // The limit matches the four pins that pin_of can see, and the first null means there are no
  // more.
  for (int i = 0; i < 4; i++) {
    IPin* p = pin_of(f, i);
    if (!p) break;
    p->Disconnect();
  }
}

// Filters listed upstream first; state changes go downstream first, as
// the graph manager does them.
class Chain {
 public:
  // The vector holds plain pointers, so the AddRef here is what keeps the filters alive until the
  // destructor. A null clock leaves the filters without a sync source.
  Chain(std::vector<IBaseFilter*> filters, IReferenceClock* clock) : m_filters(std::move(filters)) {
    for (IBaseFilter* f : m_filters) {
      f->AddRef();
      f->JoinFilterGraph(&m_graph, u"filter");
      if (clock) f->SetSyncSource(clock);
    }
  }
  // The order matters: pins disconnect only when stopped, and all links are broken before the
  // first filter is released, since a connected peer would still hold it. Clock and graph are
  // taken away before the release because m_graph goes away with the chain.
  ~Chain() {
    Stop();
    for (IBaseFilter* f : m_filters) disconnect_all(f);
    for (IBaseFilter* f : m_filters) {
      f->SetSyncSource(nullptr);
      f->JoinFilterGraph(nullptr, nullptr);
      f->Release();
    }
  }
  HRESULT Connect() {
    // Links each filter to the next, so three filters make two connections. Writing i + 1 < size
    // keeps an empty list from wrapping around, as size - 1 would.
    for (size_t i = 0; i + 1 < m_filters.size(); i++) {
      HRESULT hr = output(m_filters[i])->Connect(input(m_filters[i + 1]), nullptr);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  HRESULT Pause() { return Each([](IBaseFilter* f) { return f->Pause(); }); }
  HRESULT Run(REFERENCE_TIME t) { return Each([t](IBaseFilter* f) { return f->Run(t); }); }
  HRESULT Stop() { return Each([](IBaseFilter* f) { return f->Stop(); }); }
  EventGraph& Graph() { return m_graph; }

  static IPin* output(IBaseFilter* f) { return find(f, PINDIR_OUTPUT); }
  static IPin* input(IBaseFilter* f) { return find(f, PINDIR_INPUT); }

 private:
  template <class F>
  HRESULT Each(F fn) {
    // Walks the list from the sink back to the source and calls every filter even after a failure,
    // so Stop reaches all of them. The first failure is returned. Success codes such as S_FALSE
    // become S_OK, so a pause that is still incomplete also reads as S_OK.
    HRESULT result = S_OK;
    for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it) {
      HRESULT hr = fn(*it);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
  }
  // Returns the first pin with the wanted direction, borrowed from the filter as in pin_of, or
  // null if there is none.
  static IPin* find(IBaseFilter* f, PIN_DIRECTION want) {
    for (int i = 0; i < 4; i++) {
      IPin* p = pin_of(f, i);
      if (!p) break;
      PIN_DIRECTION d;
      p->QueryDirection(&d);
      if (d == want) return p;
    }
    return nullptr;
  }
  EventGraph m_graph;
  std::vector<IBaseFilter*> m_filters;
};

CMediaType video_type() { return MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2); }

// Item i has its number in the first two bytes, high byte first, and the low byte in all the
// others: item 300 begins 1, 44. The size must be at least 2 to keep both. Each item lasts 400000
// units, 40 ms, and starts where the one before it stops.
std::vector<ScriptItem> numbered_script(int n, size_t size = 16) {
  std::vector<ScriptItem> items;
  for (int i = 0; i < n; i++) {
    ScriptItem it;
    it.data.assign(size, (BYTE)i);
    it.data[0] = (BYTE)(i >> 8);
    it.start = (REFERENCE_TIME)i * 400000;
    it.stop = it.start + 400000;
    // The three flags fall on different sets of items: every tenth, the first, and the second. A
    // filter that mixed them up would be noticed.
    it.sync_point = i % 10 == 0;
    it.discontinuity = i == 0;
    it.preroll = i == 1;
    items.push_back(std::move(it));
  }
  return items;
}

// A copying transform: each output byte is the input byte inverted.
class InvertFilter : public CTransformFilter {
 public:
  InvertFilter() : CTransformFilter(NAME("Invert"), nullptr, GUID_NULL) {}
  // The subtype is not looked at, so the filter also accepts a change of subtype in the middle of
  // the stream.
  HRESULT CheckInputType(const CMediaType* mt) override {
    return *mt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    return *in->Type() == *out->Type() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Offers a single output type, the one the input is connected with. Position 0 returns it,
  // higher positions end the list and negative ones are an error.
  HRESULT GetMediaType(int pos, CMediaType* mt) override {
    if (pos < 0) return E_INVALIDARG;
    if (pos > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = m_pInput->CurrentMediaType();
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    // Transform writes as many bytes as it reads, so the output buffers have to hold the largest
    // input. 4096 is the buffer size the fixture gives its source.
    props->cBuffers = 2;
    props->cbBuffer = 4096;
    // An allocator does not accept an alignment of zero, so an unset value is raised to 1.
    if (props->cbAlign < 1) props->cbAlign = 1;
    ALLOCATOR_PROPERTIES act;
    return alloc->SetProperties(props, &act);
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE *pi, *po;
    in->GetPointer(&pi);
    out->GetPointer(&po);
    LONG n = in->GetActualDataLength();
    // The operator ~ works on an int, so the cast keeps the low byte: 1 becomes 254.
    for (LONG i = 0; i < n; i++) po[i] = (BYTE)~pi[i];
    out->SetActualDataLength(n);
    // The output follows an in-band change of the input type.
    AM_MEDIA_TYPE* pmt = nullptr;
    // S_OK means the sample carries a new type. S_FALSE, also a success code, means it has none,
    // so testing with SUCCEEDED would not do. The type returned is a copy that must be freed here.
    if (in->GetMediaType(&pmt) == S_OK) {
      out->SetMediaType(pmt);
      DeleteMediaType(pmt);
      type_changes++;
    }
    streaming_calls++;
    return S_OK;
  }
  HRESULT StartStreaming() override {
    starts++;
    return S_OK;
  }
  HRESULT StopStreaming() override {
    stops++;
    return S_OK;
  }
  int starts = 0, stops = 0, streaming_calls = 0, type_changes = 0;
};

class DsStreaming : public ::testing::Test {
 protected:
  // The raw pointers give access to the test controls and the CComPtr members own the filters. A
  // test that replaces src or sink has to replace the matching reference too, or nothing keeps the
  // new filter alive.
  void SetUp() override {
    src = ScriptedSource::Create(video_type(), 4, 4096);
    srcRef = src;
    sink = CollectingSink::Create(video_type());
    sinkRef = sink;
  }
  ScriptedSource* src = nullptr;
  CollectingSink* sink = nullptr;
  CComPtr<IBaseFilter> srcRef, sinkRef;
};

}  // namespace

TEST_F(DsStreaming, ThousandSamplesKeepTheirTimesAndFlags) {
  PassThroughFilter* tip = PassThroughFilter::Create(video_type());
  CComPtr<IBaseFilter> tipRef(tip);
  CComPtr<ManualClock> clock(ManualClock::Create());
  src->SetScript(numbered_script(1000));
  Chain chain({src, tip, sink}, clock);
  ASSERT_EQ(chain.Connect(), S_OK);

  // Both connections carry the source's type.
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(Chain::input(sink)->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YUY2);
  // ConnectionMediaType hands out a copy, and its format block belongs to the caller.
  FreeMediaType(mt);
  CComPtr<IPin> peer;
  ASSERT_EQ(Chain::input(sink)->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer.p, Chain::output(tip));

  ASSERT_EQ(chain.Pause(), S_OK);
  ASSERT_EQ(chain.Run(0), S_OK);
  // The test does not advance the clock, so the arrival of all samples also shows that this sink
  // does not wait for their presentation times.
  ASSERT_TRUE(sink->WaitForEndOfStream(10000));
  EXPECT_EQ(sink->EndOfStreamCount(), 1);
  EXPECT_EQ(chain.Graph().Count(EC_COMPLETE), 1);

  std::vector<ReceivedSample> got = sink->Samples();
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; i++) {
    const ReceivedSample& r = got[i];
    ASSERT_EQ(r.data.size(), 16u);
    // Item 300 must arrive as 1, 44, which checks the order as well as the count. The source has
    // only four buffers for 1000 samples, so a time or flag left over from a buffer's earlier use
    // would show up here.
    EXPECT_EQ(r.data[0], (BYTE)(i >> 8));
    EXPECT_EQ(r.data[1], (BYTE)i);
    EXPECT_EQ(r.start, (REFERENCE_TIME)i * 400000);
    EXPECT_EQ(r.stop, (REFERENCE_TIME)i * 400000 + 400000);
    EXPECT_TRUE(r.flags & AM_SAMPLE_TIMEVALID);
    EXPECT_TRUE(r.flags & AM_SAMPLE_STOPVALID);
    EXPECT_EQ((r.flags & AM_SAMPLE_SPLICEPOINT) != 0, i % 10 == 0) << i;
    EXPECT_EQ((r.flags & AM_SAMPLE_DATADISCONTINUITY) != 0, i == 0) << i;
    EXPECT_EQ((r.flags & AM_SAMPLE_PREROLL) != 0, i == 1) << i;
  }
  EXPECT_EQ(tip->Transformed(), 1000);
  EXPECT_EQ(chain.Stop(), S_OK);
}

TEST_F(DsStreaming, CopyingTransformCarriesTimesFlagsAndTypeChanges) {
  InvertFilter* inv = new InvertFilter();
  CComPtr<IBaseFilter> invRef(inv);
  std::vector<ScriptItem> script = numbered_script(3);
  // Together with the first sample this covers the three forms of time stamp: start and stop,
  // start alone, and none.
  script[1].has_stop = false;
  script[2].has_time = false;
  // A format change in band: a new subtype on the third sample.
  CMediaType changed = video_type();
  changed.SetSubtype(&MEDIASUBTYPE_UYVY);
  script[2].media_type = changed;
  src->SetScript(script);
  // The fixture's sink was made for YUY2. This one leaves the subtype open, so that it can take
  // the UYVY sample.
  sink = CollectingSink::Create(MakeType(MEDIATYPE_Video, GUID_NULL));
  sinkRef = sink;
  Chain chain({src, inv, sink}, nullptr);
  ASSERT_EQ(chain.Connect(), S_OK);
  ASSERT_EQ(chain.Pause(), S_OK);
  // Streaming starts with Pause, before Run, because data already flows while the filters are
  // paused.
  EXPECT_EQ(inv->starts, 1);
  ASSERT_EQ(chain.Run(0), S_OK);
  ASSERT_TRUE(sink->WaitForEndOfStream(5000));
  std::vector<ReceivedSample> got = sink->Samples();
  ASSERT_EQ(got.size(), 3u);
  // Byte 1 holds the low byte of the item number, so items 0 and 1 come out inverted as 255 and
  // 254.
  EXPECT_EQ(got[0].data[1], (BYTE)~0);
  EXPECT_EQ(got[1].data[1], (BYTE)~1);
  EXPECT_TRUE(got[0].flags & AM_SAMPLE_DATADISCONTINUITY);
  EXPECT_TRUE(got[0].flags & AM_SAMPLE_SPLICEPOINT);
  EXPECT_EQ(got[1].start, 400000);
  EXPECT_TRUE(got[1].flags & AM_SAMPLE_TIMEVALID);
  EXPECT_FALSE(got[1].flags & AM_SAMPLE_STOPVALID);
  EXPECT_TRUE(got[1].flags & AM_SAMPLE_PREROLL);
  EXPECT_FALSE(got[2].flags & AM_SAMPLE_TIMEVALID);
  // The filter sees the change on the one sample that carries it.
  EXPECT_EQ(inv->type_changes, 1);
  // Checked with ASSERT because the next line dereferences the optional.
  ASSERT_TRUE(got[2].media_type.has_value());
  EXPECT_EQ(*got[2].media_type->Subtype(), MEDIASUBTYPE_UYVY);
  EXPECT_TRUE(got[2].flags & AM_SAMPLE_TYPECHANGED);
  EXPECT_FALSE(got[0].flags & AM_SAMPLE_TYPECHANGED);
  chain.Stop();
  EXPECT_EQ(inv->stops, 1);
}

TEST_F(DsStreaming, InBandTypeTheSinkRefusesAbortsTheStream) {
  std::vector<ScriptItem> script = numbered_script(3);
  // The sink was created for video, so it takes the first sample and must refuse the second
  // because of its audio type.
  script[1].media_type = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  src->SetScript(script);
  Chain chain({src, sink}, nullptr);
  ASSERT_EQ(chain.Connect(), S_OK);
  ASSERT_EQ(chain.Pause(), S_OK);
  ASSERT_EQ(chain.Run(0), S_OK);
  // The refusal happens on the source's streaming thread, so the test has to wait for the event.
  ASSERT_TRUE(WaitUntil([&] { return chain.Graph().Count(EC_ERRORABORT) > 0; }, 5000));
  // The source sees the error only when its delivery returns, which may be after the event was
  // sent, so it needs its own wait.
  EXPECT_TRUE(WaitUntil([&] { return src->LastDeliverResult() == VFW_E_INVALIDMEDIATYPE; }, 5000));
  EXPECT_EQ(sink->SampleCount(), 1);
  chain.Stop();
}

TEST_F(DsStreaming, NegotiationFailuresGiveTheDocumentedCodes) {
  CollectingSink* audio = CollectingSink::Create(MakeType(MEDIATYPE_Audio, GUID_NULL));
  CComPtr<IBaseFilter> audioRef(audio);
  IPin* out = Chain::output(src);
  IPin* in = Chain::input(audio);

  // A full type the receiver refuses; no common type at all.
  CMediaType full = video_type();
  // A type without a format type counts as partial. With one set, Connect tries exactly this type
  // and reports its refusal. With a null type it tries the types the pins offer and reports that
  // none was acceptable.
  full.SetFormatType(&FORMAT_None);
  EXPECT_EQ(out->Connect(in, &full), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(out->Connect(in, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  CComPtr<IPin> none;
  // A failed attempt must leave nothing behind: the pin is still unconnected and the out pointer
  // null.
  EXPECT_EQ(out->ConnectedTo(&none), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(none.p, nullptr);
  AM_MEDIA_TYPE mt{};
  EXPECT_EQ(out->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);

  // A partial type limits the choice.
  CMediaType partialAudio = MakeType(MEDIATYPE_Audio, GUID_NULL);
  IPin* sinkIn = Chain::input(sink);
  // The sink would take video, but the partial type asks for audio and the source offers none, so
  // no candidate is left.
  EXPECT_EQ(out->Connect(sinkIn, &partialAudio), VFW_E_NO_ACCEPTABLE_TYPES);

  // Same direction; then a working connection refuses a second one.
  EXPECT_EQ(out->Connect(Chain::output(src), nullptr), VFW_E_INVALID_DIRECTION);
  ASSERT_EQ(out->Connect(sinkIn, nullptr), S_OK);
  EXPECT_EQ(out->Connect(sinkIn, nullptr), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(sinkIn->ReceiveConnection(out, &full), VFW_E_ALREADY_CONNECTED);
  // QueryAccept refuses with S_FALSE, which is a success code, so callers have to compare with
  // S_OK.
  EXPECT_EQ(in->QueryAccept(&full), S_FALSE);
  EXPECT_EQ(sinkIn->QueryAccept(&full), S_OK);

  // A transform's output needs its input connected first.
  PassThroughFilter* tip = PassThroughFilter::Create();
  CComPtr<IBaseFilter> tipRef(tip);
  CMediaType fullAudio = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  fullAudio.SetFormatType(&FORMAT_None);
  // The audio sink would accept this type, so the error comes from the transform's unconnected
  // input and not from the type.
  EXPECT_EQ(Chain::output(tip)->Connect(in, &fullAudio), E_UNEXPECTED);

  // Connected pins disconnect only while stopped.
  src->Pause();
  EXPECT_EQ(out->Disconnect(), VFW_E_NOT_STOPPED);
  src->Stop();
  // Each pin is disconnected separately: after this call sinkIn still counts as connected until
  // its own Disconnect. A repeated call reports S_FALSE, not an error.
  EXPECT_EQ(out->Disconnect(), S_OK);
  EXPECT_EQ(out->Disconnect(), S_FALSE);
  EXPECT_EQ(sinkIn->Disconnect(), S_OK);
  EXPECT_EQ(sinkIn->Disconnect(), S_FALSE);
}

TEST_F(DsStreaming, HeldSamplesBlockTheSourceAndStopReleasesIt) {
  src = ScriptedSource::Create(video_type(), 2, 64);
  srcRef = src;
  src->SetScript(numbered_script(10));
  // More than the ten scripted samples, so the sink gives no buffer back until told to.
  sink->SetHold(100);
  Chain chain({src, sink}, nullptr);
  ASSERT_EQ(chain.Connect(), S_OK);
  ASSERT_EQ(chain.Pause(), S_OK);
  ASSERT_EQ(chain.Run(0), S_OK);

  // Two buffers, both held: the source waits in GetBuffer.
  ASSERT_TRUE(sink->WaitForSamples(2, 5000));
  // Leaves time for a third sample to arrive. The two counts below mean something only if the
  // source had the chance to go on.
  Sleep(50);
  EXPECT_EQ(sink->SampleCount(), 2);
  EXPECT_EQ(src->Delivered(), 2);
  // One sample released frees one buffer, which lets exactly one more sample through.
  sink->ReleaseHeld(1);
  ASSERT_TRUE(sink->WaitForSamples(3, 5000));
  Sleep(20);
  EXPECT_EQ(sink->SampleCount(), 3);

  // Stopping the source while it waits returns promptly.
  auto t0 = std::chrono::steady_clock::now();
  // Only the source is stopped, while the sink still holds both buffers. The source must therefore
  // end its own wait and cannot rely on a buffer coming back.
  EXPECT_EQ(srcRef->Stop(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  FILTER_STATE fs;
  EXPECT_EQ(srcRef->GetState(0, &fs), S_OK);
  EXPECT_EQ(fs, State_Stopped);
  // Three samples arrived and one was released, which leaves two. Stopping the whole chain then
  // makes the sink give them up.
  EXPECT_EQ(sink->HeldCount(), 2);
  EXPECT_EQ(chain.Stop(), S_OK);
  EXPECT_EQ(sink->HeldCount(), 0);
}

TEST_F(DsStreaming, BlockedReceiveAndStopOnTheReceivingSide) {
  src->SetScript(numbered_script(5));
  // The sink keeps the source's thread inside Receive, and pausing is enough to bring it there.
  sink->SetBlockReceive(true);
  Chain chain({src, sink}, nullptr);
  ASSERT_EQ(chain.Connect(), S_OK);
  ASSERT_EQ(chain.Pause(), S_OK);
  ASSERT_TRUE(sink->WaitForSamples(1, 5000));
  // The sink's stop unblocks Receive; the source then stops too.
  auto t0 = std::chrono::steady_clock::now();
  // Chain stops the sink before the source. The source's thread can finish only after Receive has
  // returned.
  EXPECT_EQ(chain.Stop(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(DsStreaming, RunStopRunPlaysTheScriptAgain) {
  src->SetScript(numbered_script(20));
  Chain chain({src, sink}, nullptr);
  ASSERT_EQ(chain.Connect(), S_OK);
  for (int round = 0; round < 3; round++) {
    // Clears the samples and the end of stream of the previous round, so the wait and the count of
    // 20 concern this round alone.
    sink->Reset();
    ASSERT_EQ(chain.Pause(), S_OK);
    ASSERT_EQ(chain.Run(0), S_OK);
    ASSERT_TRUE(sink->WaitForEndOfStream(5000)) << round;
    EXPECT_EQ(sink->SampleCount(), 20) << round;
    ASSERT_EQ(chain.Stop(), S_OK);
  }
  // Stop twice is harmless; a stopped sink refuses samples.
  EXPECT_EQ(chain.Stop(), S_OK);
  CComPtr<IMemInputPin> mem;
  ASSERT_EQ(Chain::input(sink)->QueryInterface(IID_PPV_ARGS(&mem)), S_OK);
  CComPtr<IMemAllocator> alloc;
  ASSERT_EQ(mem->GetAllocator(&alloc), S_OK);
  ALLOCATOR_PROPERTIES req{1, 16, 1, 0}, act{};
  // Properties can be set only while the allocator is decommitted, and GetBuffer works only once
  // it is committed, hence the order of these calls.
  alloc->SetProperties(&req, &act);
  alloc->Commit();
  CComPtr<IMediaSample> s;
  ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(mem->Receive(s), VFW_E_WRONG_STATE);
  // The sample goes back first, so that Decommit finds no buffer outstanding and can free the
  // memory at once.
  s.Release();
  alloc->Decommit();
}

TEST_F(DsStreaming, FlushDiscardsAndPassesDownstream) {
  PassThroughFilter* tip = PassThroughFilter::Create(video_type());
  CComPtr<IBaseFilter> tipRef(tip);
  Chain chain({src, tip, sink}, nullptr);
  ASSERT_EQ(chain.Connect(), S_OK);
  ASSERT_EQ(chain.Pause(), S_OK);
  IPin* tipIn = Chain::input(tip);
  EXPECT_EQ(tipIn->BeginFlush(), S_OK);
  // Checked without waiting, because the transform passes the flush on before its own BeginFlush
  // returns.
  EXPECT_EQ(sink->BeginFlushCount(), 1);

  // While flushing, samples are refused with S_FALSE.
  CComPtr<IMemInputPin> mem;
  ASSERT_EQ(tipIn->QueryInterface(IID_PPV_ARGS(&mem)), S_OK);
  CComPtr<IMemAllocator> alloc;
  // A separate allocator is used because the chain is paused, so the connection's own is committed
  // and would refuse new properties.
  ASSERT_EQ(CreateMemoryAllocator(&alloc), S_OK);
  ALLOCATOR_PROPERTIES req{1, 16, 1, 0}, act{};
  alloc->SetProperties(&req, &act);
  alloc->Commit();
  CComPtr<IMediaSample> s;
  ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  // S_FALSE tells the sender to stop sending for now, without reporting an error.
  EXPECT_EQ(mem->Receive(s), S_FALSE);
  EXPECT_EQ(tipIn->EndFlush(), S_OK);
  EXPECT_EQ(sink->EndFlushCount(), 1);
  // Once the flush has ended the pin accepts a new segment again.
  EXPECT_EQ(tipIn->NewSegment(0, 1000, 1.0), S_OK);
  s.Release();
  alloc->Decommit();
  chain.Stop();
}

TEST_F(DsStreaming, ReadOnlyUpstreamBufferIsCopiedWhenTheFilterWrites) {
  // Source -> in-place filter that writes -> sink, where the sink's
  // allocator is the one shared: the filter then works on its own copy.
  PassThroughFilter* tip = PassThroughFilter::Create(video_type(), true);
  CComPtr<IBaseFilter> tipRef(tip);
  tip->SetHook([](IMediaSample* s) {
    BYTE* p;
    s->GetPointer(&p);
    // Inverts the low byte of the item number. Doing it twice would restore the old value, so a
    // hook run twice on the same data would fail the comparison below.
    p[1] ^= 0xFF;
    return S_OK;
  });
  src->SetScript(numbered_script(4));
  Chain chain({src, tip, sink}, nullptr);
  ASSERT_EQ(chain.Connect(), S_OK);
  ASSERT_EQ(chain.Pause(), S_OK);
  ASSERT_EQ(chain.Run(0), S_OK);
  ASSERT_TRUE(sink->WaitForEndOfStream(5000));
  std::vector<ReceivedSample> got = sink->Samples();
  ASSERT_EQ(got.size(), 4u);
  // Item 2, for example, must arrive as 2 ^ 0xFF = 253.
  for (int i = 0; i < 4; i++) EXPECT_EQ(got[i].data[1], (BYTE)(i ^ 0xFF));
  EXPECT_TRUE(tip->UsedDifferentAllocators());
  chain.Stop();
}

TEST_F(DsStreaming, RendererPresentsEachSampleAtItsClockTime) {
  RecordingRenderer* ren = RecordingRenderer::Create(video_type());
  CComPtr<IBaseFilter> renRef(ren);
  CComPtr<ManualClock> clock(ManualClock::Create(0));
  std::vector<ScriptItem> script = numbered_script(3);
  src->SetScript(script);
  Chain chain({src, ren}, clock);
  ASSERT_EQ(chain.Connect(), S_OK);

  // Paused without data the renderer is in transition; the first sample
  // completes the pause.
  FILTER_STATE fs;
  // Only the renderer is paused and the source is still stopped, so no sample can have arrived.
  // S_FALSE says the change of state is not complete.
  EXPECT_EQ(renRef->Pause(), S_FALSE);
  EXPECT_EQ(renRef->GetState(0, &fs), VFW_S_STATE_INTERMEDIATE);
  // This pauses the renderer a second time and then the source, which begins to send.
  ASSERT_TRUE(SUCCEEDED(chain.Pause()));
  // A timeout of 0 makes GetState answer at once, so the test polls until the first sample has
  // come.
  ASSERT_TRUE(WaitUntil([&] { return renRef->GetState(0, &fs) == S_OK; }, 5000));
  EXPECT_EQ(fs, State_Paused);
  EXPECT_EQ(ren->RenderedCount(), 0);

  // Running from stream time 0 at clock 1,000,000: nothing is due yet.
  const REFERENCE_TIME base = 1000000;
  // Stream time 0 falls on clock time 1,000,000, so the samples are due at 1,000,000, 1,400,000
  // and 1,800,000. The clock still stands at 0.
  ASSERT_EQ(chain.Run(base), S_OK);
  Sleep(30);
  EXPECT_EQ(ren->RenderedCount(), 0);
  clock->SetTime(base);
  ASSERT_TRUE(ren->WaitForRendered(1, 5000));
  // The second sample is due 400000 units later, so it must not follow the first while the clock
  // stands still.
  Sleep(30);
  EXPECT_EQ(ren->RenderedCount(), 1);
  clock->SetTime(base + 400000);
  ASSERT_TRUE(ren->WaitForRendered(2, 5000));
  clock->SetTime(base + 800000);
  ASSERT_TRUE(ren->WaitForRendered(3, 5000));
  std::vector<RenderedSample> r = ren->Rendered();
  // The rule behind the steps above: no sample is rendered before its start time plus the time
  // given to Run.
  for (int i = 0; i < 3; i++) EXPECT_GE(r[i].clock_at_render, base + r[i].start);

  // End of stream completes once the last sample is presented.
  ASSERT_TRUE(WaitUntil([&] { return chain.Graph().Count(EC_COMPLETE) == 1; }, 5000));
  EXPECT_EQ(chain.Stop(), S_OK);
}

TEST_F(DsStreaming, StopReleasesARendererWaitingForItsTime) {
  RecordingRenderer* ren = RecordingRenderer::Create(video_type());
  CComPtr<IBaseFilter> renRef(ren);
  CComPtr<ManualClock> clock(ManualClock::Create(0));
  src->SetScript(numbered_script(5));
  Chain chain({src, ren}, clock);
  ASSERT_EQ(chain.Connect(), S_OK);
  chain.Pause();
  // The clock stays at 0, far before this start time, so the first sample is not due and the
  // renderer has to wait.
  ASSERT_EQ(chain.Run(10000000), S_OK);
  // A pending advise shows that the renderer has really begun to wait. Stopping before that would
  // not test the wait.
  ASSERT_TRUE(WaitUntil([&] { return clock->PendingAdvises() > 0; }, 5000));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(chain.Stop(), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(ren->RenderedCount(), 0);
  // Stop has to cancel the request as well, or the clock would go on holding it for a stopped
  // renderer.
  EXPECT_EQ(clock->PendingAdvises(), 0);
  // An unconnected renderer completes at once when run.
  RecordingRenderer* lone = RecordingRenderer::Create();
  CComPtr<IBaseFilter> loneRef(lone);
  Chain alone({lone}, nullptr);
  // No end of stream can reach a renderer without a connection, so it reports completion by itself
  // when run. Otherwise the graph would wait for it without end.
  EXPECT_EQ(alone.Run(0), S_OK);
  EXPECT_EQ(alone.Graph().Count(EC_COMPLETE), 1);
}

TEST(DsOutputQueue, QueuedDeliveryKeepsOrderAndFlushes) {
  CollectingSink* sink = CollectingSink::Create();
  CComPtr<IBaseFilter> sinkRef(sink);
  IPin* in = Chain::input(sink);
  // Receive needs a running pin: connect it to a source first.
  ScriptedSource* src = ScriptedSource::Create(video_type());
  CComPtr<IBaseFilter> srcRef(src);
  ASSERT_EQ(Chain::output(src)->Connect(in, nullptr), S_OK);
  // Only the sink is paused. The source stays stopped, so every sample the sink gets comes from
  // the queue.
  ASSERT_EQ(sinkRef->Pause(), S_OK);

  CComPtr<IMemAllocator> alloc;
  ASSERT_EQ(CreateMemoryAllocator(&alloc), S_OK);
  // With 60 buffers for 50 samples GetBuffer does not have to wait, even if none has come back
  // yet.
  ALLOCATOR_PROPERTIES req{60, 8, 1, 0}, act{};
  ASSERT_EQ(alloc->SetProperties(&req, &act), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  HRESULT hr = S_OK;
  {
    // FALSE turns off the automatic choice and TRUE asks for a queue, so a worker thread delivers
    // the samples. The surrounding braces end the queue, and with it the thread, before the second
    // one uses the same pin.
    COutputQueue queue(in, &hr, FALSE, TRUE);
    ASSERT_EQ(hr, S_OK);
    EXPECT_TRUE(queue.IsQueued());
    for (int i = 0; i < 50; i++) {
      IMediaSample* s = nullptr;
      ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
      BYTE* p;
      s->GetPointer(&p);
      p[0] = (BYTE)i;
      s->SetActualDataLength(1);
      queue.Receive(s);  // the queue owns the reference now
    }
    // The end of stream is queued behind the samples, so it reaches the sink after the fiftieth.
    queue.EOS();
    ASSERT_TRUE(sink->WaitForEndOfStream(5000));
    std::vector<ReceivedSample> got = sink->Samples();
    ASSERT_EQ(got.size(), 50u);
    for (int i = 0; i < 50; i++) EXPECT_EQ(got[i].data[0], (BYTE)i);
    // The worker becomes idle only after the sink's last call has returned, which may be a moment
    // after the wait above ends.
    EXPECT_TRUE(WaitUntil([&] { return queue.IsIdle() != FALSE; }, 1000));

    queue.BeginFlush();
    EXPECT_EQ(sink->BeginFlushCount(), 1);
    queue.EndFlush();
    EXPECT_EQ(sink->EndFlushCount(), 1);
  }
  {
    // Unqueued, in batches of 4: SendAnyway delivers the rest.
    sink->Reset();
    // Without a worker the samples go out on the calling thread, so the counts are exact and need
    // no wait. The fourth Receive completes a batch and delivers 4; the other two wait for
    // SendAnyway, which brings the total to 6.
    COutputQueue direct(in, &hr, FALSE, FALSE, 4);
    EXPECT_FALSE(direct.IsQueued());
    for (int i = 0; i < 6; i++) {
      IMediaSample* s = nullptr;
      ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
      direct.Receive(s);
    }
    EXPECT_EQ(sink->SampleCount(), 4);
    direct.SendAnyway();
    EXPECT_EQ(sink->SampleCount(), 6);
  }
  sinkRef->Stop();
  alloc->Decommit();
  // The two pins refer to each other, so both sides are disconnected before the references go out
  // of scope.
  disconnect_all(srcRef);
  disconnect_all(sinkRef);
}

namespace {

// Counts the changes of position reported by the base class. The lock is only pointed to, so it
// must outlive the object.
class TestSeeking : public CSourceSeeking {
 public:
  explicit TestSeeking(CCritSec* lock) : CSourceSeeking(NAME("seeking"), nullptr, nullptr, lock) {
    // UNITS is one second in 100 ns units, so the source lasts 100 seconds and plays to its end
    // unless a stop is set.
    m_rtDuration = m_rtStop = 100 * UNITS;
  }
  HRESULT ChangeStart() override {
    starts++;
    return S_OK;
  }
  HRESULT ChangeStop() override {
    stops++;
    return S_OK;
  }
  // The base class stores the requested rate before this call, so the check sees the new value.
  // Zero and negative rates are refused, and the error becomes the result of SetRate.
  HRESULT ChangeRate() override { return m_dRateSeeking > 0 ? S_OK : E_INVALIDARG; }
  int starts = 0, stops = 0;
};

}  // namespace

TEST(DsSourceSeeking, PositionsFollowTheFlags) {
  CCritSec lock;
  TestSeeking* seek = new TestSeeking(&lock);
  CComPtr<IMediaSeeking> ms;
  // Gives the new object its first reference, which ms owns. Declared after the lock, ms is
  // destroyed before it.
  ASSERT_EQ(seek->NonDelegatingQueryInterface(IID_IMediaSeeking, (void**)&ms), S_OK);

  LONGLONG cur = 10 * UNITS, stop = 20 * UNITS, c, s;
  EXPECT_EQ(ms->SetPositions(&cur, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
  EXPECT_EQ(ms->GetPositions(&c, &s), S_OK);
  EXPECT_EQ(c, 10 * UNITS);
  EXPECT_EQ(s, 20 * UNITS);
  LONGLONG delta = 5 * UNITS;
  // The start moves relative to the current position, 10 + 5 = 15 seconds. The incremental stop
  // counts from the new start, 15 + 5 = 20, and not from the old stop, which would give 25.
  EXPECT_EQ(ms->SetPositions(&delta, AM_SEEKING_RelativePositioning, &delta, AM_SEEKING_IncrementalPositioning), S_OK);
  ms->GetPositions(&c, &s);
  EXPECT_EQ(c, 15 * UNITS);
  EXPECT_EQ(s, 20 * UNITS);
  // Each of the two calls moved both positions, so each hook has run twice.
  EXPECT_EQ(seek->starts, 2);
  EXPECT_EQ(seek->stops, 2);
  // Incremental positioning is defined for the stop position only, where it is measured from the
  // start.
  EXPECT_EQ(ms->SetPositions(&cur, AM_SEEKING_IncrementalPositioning, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(ms->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_POINTER);

  DWORD caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanPlayBackwards;
  // The call cuts the flags down to those supported: S_FALSE when some remain, E_FAIL when none
  // does.
  EXPECT_EQ(ms->CheckCapabilities(&caps), S_FALSE);
  EXPECT_EQ(caps, (DWORD)AM_SEEKING_CanSeekAbsolute);
  caps = AM_SEEKING_CanPlayBackwards;
  EXPECT_EQ(ms->CheckCapabilities(&caps), E_FAIL);
  EXPECT_EQ(ms->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(ms->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
  EXPECT_EQ(ms->SetTimeFormat(&TIME_FORMAT_BYTE), E_INVALIDARG);
  LONGLONG out = 0;
  // A null source format means the current one, media time here, so the value comes through
  // unchanged. The later call asks for frames and is refused, although its own source format is
  // null as well.
  EXPECT_EQ(ms->ConvertTimeFormat(&out, nullptr, 42, &TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(out, 42);
  EXPECT_EQ(ms->ConvertTimeFormat(&out, &TIME_FORMAT_FRAME, 42, nullptr), E_INVALIDARG);
  EXPECT_EQ(ms->GetDuration(&out), S_OK);
  EXPECT_EQ(out, 100 * UNITS);
  EXPECT_EQ(ms->SetRate(0.0), E_INVALIDARG);
  EXPECT_EQ(ms->SetRate(2.0), S_OK);
  double rate = 0;
  EXPECT_EQ(ms->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 2.0);
}

TEST_F(DsStreaming, SeekingPassesUpstreamAndTheRendererKnowsThePosition) {
  src->EnableSeeking(50 * UNITS);
  src->SetScript(numbered_script(2));
  PassThroughFilter* tip = PassThroughFilter::Create(video_type());
  CComPtr<IBaseFilter> tipRef(tip);
  RecordingRenderer* ren = RecordingRenderer::Create(video_type());
  CComPtr<IBaseFilter> renRef(ren);
  Chain chain({src, tip, ren}, nullptr);
  ASSERT_EQ(chain.Connect(), S_OK);

  // Renderer -> transform output -> source pin.
  CComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(renRef->QueryInterface(IID_PPV_ARGS(&seeking)), S_OK);
  LONGLONG duration = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 50 * UNITS);
  LONGLONG pos = 7 * UNITS;
  // The stop position is left alone, so its pointer may be null.
  EXPECT_EQ(seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  EXPECT_EQ(src->SeekCount(), 1);
  EXPECT_EQ(src->SeekStart(), 7 * UNITS);
  CComPtr<IMediaPosition> position;
  EXPECT_EQ(Chain::output(tip)->QueryInterface(IID_PPV_ARGS(&position)), S_OK);

  // The renderer answers the current position itself: at the end of the
  // stream it is the stop position.
  ASSERT_EQ(chain.Pause(), S_OK);
  ASSERT_EQ(chain.Run(0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return chain.Graph().Count(EC_COMPLETE) == 1; }, 5000));
  EXPECT_EQ(ren->RenderedCount(), 2);
  // Starts at a value that is no valid position, so a call that did not write the result would be
  // noticed.
  LONGLONG current = -1;
  EXPECT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  // The two samples end after 80 ms, yet the answer is 50 seconds: at the end of the stream the
  // stop position counts, not the time of the last sample.
  EXPECT_EQ(current, 50 * UNITS);
  chain.Stop();
}

TEST_F(DsStreaming, RendererFlushReleasesTheHeldSample) {
  RecordingRenderer* ren = RecordingRenderer::Create(video_type());
  CComPtr<IBaseFilter> renRef(ren);
  CComPtr<ManualClock> clock(ManualClock::Create(0));
  src->SetScript(numbered_script(3));
  Chain chain({src, ren}, clock);
  ASSERT_EQ(chain.Connect(), S_OK);
  chain.Pause();
  FILTER_STATE fs;
  // S_OK means the first sample has arrived and completed the pause. The renderer keeps it, with
  // the source's thread still inside Receive.
  ASSERT_TRUE(WaitUntil([&] { return renRef->GetState(0, &fs) == S_OK; }, 5000));
  ASSERT_TRUE(ren->InReceive());

  // The flush lets the waiting Receive go without rendering, and the
  // pause is incomplete again until new data comes.
  IPin* in = Chain::input(ren);
  ASSERT_EQ(in->BeginFlush(), S_OK);
  // Checked without waiting: BeginFlush must not return before the waiting Receive has been let
  // go.
  EXPECT_FALSE(ren->InReceive());
  EXPECT_EQ(renRef->GetState(0, &fs), VFW_S_STATE_INTERMEDIATE);
  ASSERT_EQ(in->EndFlush(), S_OK);
  EXPECT_EQ(ren->RenderedCount(), 0);
  EXPECT_EQ(chain.Stop(), S_OK);
}

TEST_F(DsStreaming, EndOfStreamWhilePausedCompletesOnRun) {
  RecordingRenderer* ren = RecordingRenderer::Create(video_type());
  CComPtr<IBaseFilter> renRef(ren);
  // An empty script makes the source send its end of stream without any sample.
  src->SetScript({});
  Chain chain({src, ren}, nullptr);
  ASSERT_EQ(chain.Connect(), S_OK);
  chain.Pause();
  // End of stream with no data completes the pause but not the stream.
  FILTER_STATE fs;
  ASSERT_TRUE(WaitUntil([&] { return renRef->GetState(0, &fs) == S_OK; }, 5000));
  // Leaves time for an early event to arrive, so that the count of zero below means something.
  Sleep(20);
  EXPECT_EQ(chain.Graph().Count(EC_COMPLETE), 0);
  ASSERT_EQ(chain.Run(0), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return chain.Graph().Count(EC_COMPLETE) == 1; }, 5000));
  // The wait above ends at the first event; this pause gives a duplicate the chance to appear.
  Sleep(20);
  EXPECT_EQ(chain.Graph().Count(EC_COMPLETE), 1);
  EXPECT_EQ(chain.Stop(), S_OK);
}

namespace {

// A sink whose end of stream lands after its pin's Run and before its
// filter has become running, the moment a streaming thread can hit while
// the application runs the graph. Upstream's own end is not taken.
class LateEndSink : public CBaseFilter {
 public:
  // The pin is built from the filter's lock and result, so m_lock and m_hr must stay declared
  // before m_pin. The base class is constructed before all three and gets only the lock's address.
  LateEndSink() : CBaseFilter(NAME("Late end"), nullptr, &m_lock, GUID_NULL), m_pin(this, &m_hr) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

 private:
  class Pin : public CRenderedInputPin {
   public:
    Pin(LateEndSink* f, HRESULT* phr) : CRenderedInputPin(NAME("Late end input"), f, &f->m_lock, phr, u"In") {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    // Swallows the end of stream from upstream, so that the one raised in Run is the only one the
    // filter sees.
    STDMETHODIMP EndOfStream() override { return S_OK; }
    HRESULT Run(REFERENCE_TIME t) override {
      HRESULT hr = CRenderedInputPin::Run(t);
      // Names the base class explicitly, because the override above would do nothing. The filter
      // is still going through its pins here and has not yet changed its own state to running.
      CRenderedInputPin::EndOfStream();
      return hr;
    }
  };
  CCritSec m_lock;
  HRESULT m_hr = S_OK;
  Pin m_pin;
};

}  // namespace

TEST_F(DsStreaming, EndOfStreamDuringTheFiltersRunCompletesTheStream) {
  CComPtr<IBaseFilter> late(new LateEndSink());
  src->SetScript({});
  Chain chain({src, late}, nullptr);
  ASSERT_EQ(chain.Connect(), S_OK);
  ASSERT_EQ(chain.Pause(), S_OK);
  // The end of stream is raised on this thread inside the call, so the count can be checked
  // straight afterwards.
  ASSERT_EQ(chain.Run(0), S_OK);
  // Reported once the filter runs, and once only.
  EXPECT_EQ(chain.Graph().Count(EC_COMPLETE), 1);
  EXPECT_EQ(chain.Stop(), S_OK);
}

TEST_F(DsStreaming, InPlaceFilterThatWritesRefusesToShareAReadOnlyAllocator) {
  PassThroughFilter* tip = PassThroughFilter::Create(video_type(), true);
  CComPtr<IBaseFilter> tipRef(tip);
  Chain chain({src, tip, sink}, nullptr);
  ASSERT_EQ(chain.Connect(), S_OK);
  CComPtr<IMemInputPin> tipIn, sinkIn;
  ASSERT_EQ(Chain::input(tip)->QueryInterface(IID_PPV_ARGS(&tipIn)), S_OK);
  ASSERT_EQ(Chain::input(sink)->QueryInterface(IID_PPV_ARGS(&sinkIn)), S_OK);

  // Offered, the downstream allocator; read-only, it cannot be shared.
  CComPtr<IMemAllocator> downstream;
  ASSERT_EQ(tipIn->GetAllocator(&downstream), S_OK);
  CComPtr<IMemAllocator> sinks;
  ASSERT_EQ(sinkIn->GetAllocator(&sinks), S_OK);
  EXPECT_EQ(downstream.p, sinks.p);
  EXPECT_EQ(tipIn->NotifyAllocator(downstream, TRUE), E_FAIL);

  // A separate read-only allocator is accepted: the output then copies
  // into a writable one of the same size.
  CComPtr<IMemAllocator> upstream;
  ASSERT_EQ(CreateMemoryAllocator(&upstream), S_OK);
  ALLOCATOR_PROPERTIES req{3, 8192, 1, 0}, act{};
  ASSERT_EQ(upstream->SetProperties(&req, &act), S_OK);
  EXPECT_EQ(tipIn->NotifyAllocator(upstream, TRUE), S_OK);
  EXPECT_TRUE(tip->UsedDifferentAllocators());
  ALLOCATOR_PROPERTIES out{};
  ASSERT_EQ(sinks->GetProperties(&out), S_OK);
  // 8192 is twice the buffer size the fixture's source was created with, so finding it on the
  // sink's allocator shows that NotifyAllocator passed the new size on.
  EXPECT_GE(out.cBuffers, 3);
  EXPECT_GE(out.cbBuffer, 8192);
  // The chain was connected but not run, so the change of allocator alone must not have delivered
  // anything.
  std::vector<ReceivedSample> none = sink->Samples();
  EXPECT_TRUE(none.empty());
}

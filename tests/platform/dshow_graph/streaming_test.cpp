// Streaming through the graph manager with the base-class harness filters:
// samples arrive intact, the end of the stream is reported once after every
// renderer, and stopping joins the streaming threads.
#include <chrono>
#include <thread>

#include "dshow/pin_util.h"
#include "graph_fixture.h"
#include "graph_runner.h"
#include "velk_dshow_testing.h"

namespace dstest {
namespace {

namespace vt = velk::dstest;

// Runs media samples through small filter graphs and checks what arrives at the far end, when
// completion is signalled, and whether threads are left over. Numbered samples carry their index
// in data, times and flags, so a lost, repeated or altered one shows at the sink. Most tests
// connect a scripted source, a pass-through filter and a sink, run the graph, wait for completion
// and only then read the results. The last one uses a source that can seek and follows a seek from
// the graph to the frames rendered after it.
CMediaType video_type() { return vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2); }

std::vector<vt::ScriptItem> numbered_script(int n) {
  std::vector<vt::ScriptItem> items;
  for (int i = 0; i < n; ++i) {
    vt::ScriptItem it;
    // Fills all bytes with the low part of the index, then byte 0 is replaced by the high part, so
    // the order matters. Item 300 gets 1 in byte 0 and 44 in the rest.
    it.data.assign(16, static_cast<BYTE>(i));
    it.data[0] = static_cast<BYTE>(i >> 8);
    // The samples follow each other without gaps, 40 ms apart in units of 100 ns: item 3 runs from
    // 1200000 to 1600000. The cast comes before the multiplication, which would overflow an int
    // from index 5369 on.
    it.start = static_cast<REFERENCE_TIME>(i) * 400000;
    it.stop = it.start + 400000;
    // The three flags follow different patterns, so a flag that is lost or swapped with another on
    // the way is noticed.
    it.sync_point = i % 10 == 0;
    it.discontinuity = i == 0;
    it.preroll = i == 1;
    items.push_back(std::move(it));
  }
  return items;
}

constexpr REFERENCE_TIME kFrame = 400000;
// At 40 ms a frame this makes a stream of 4 seconds. SeekingSource stores the frame index in a
// single byte, so the count can't go beyond 256 without indexes repeating.
constexpr int kFrames = 100;

// A source that seeks: its frames carry their index; a new start position
// flushes downstream and restarts the stream there.
class SeekingSource : public CSource {
 public:
  // The new filter is returned without a reference, so the caller has to take one before handing
  // it on. The stream registers itself with the filter in its base constructor, and CSource
  // deletes its pins when it is destroyed; stream_ owns nothing.
  static SeekingSource* Create() {
    HRESULT hr = S_OK;
    auto* f = new SeekingSource(&hr);
    f->stream_ = new Stream(&hr, f);
    return f;
  }

 private:
  class Stream : public CSourceStream, public CSourceSeeking {
   public:
    // The cast to IPin picks one of the several IUnknown bases. The lock is a member and is
    // constructed after the bases, so CSourceSeeking gets only its address at this point.
    Stream(HRESULT* phr, SeekingSource* f)
        : CSourceStream(NAME("Seeking stream"), phr, f, u"Out"),
          CSourceSeeking(NAME("Seeking"), static_cast<IPin*>(this), phr, &seek_lock_) {
      // Replaces the defaults of CSourceSeeking with 40000000, the end of the last frame.
      // FillBuffer uses the stop position as its limit.
      m_rtDuration = m_rtStop = kFrames * kFrame;
    }
    // One identity: the pin's (whose count is the filter's).
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      // Both bases bring a CUnknown of their own, so the owner has to be named through one of
      // them. The call comes back to NonDelegatingQueryInterface below, which chooses between the
      // bases.
      return CSourceStream::GetOwner()->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return CSourceStream::GetOwner()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CSourceStream::GetOwner()->Release(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
      // Seeking is answered by the other base; without this branch a renderer could not find
      // IMediaSeeking on the pin it is connected to.
      if (riid == IID_IMediaSeeking) return CSourceSeeking::NonDelegatingQueryInterface(riid, ppv);
      return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT GetMediaType(CMediaType* pmt) override {
      *pmt = video_type();
      return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
      props->cBuffers = 2;
      props->cbBuffer = 16;
      // The alignment may arrive unset, and zero is not usable as one.
      if (props->cbAlign < 1) props->cbAlign = 1;
      ALLOCATOR_PROPERTIES actual;
      return alloc->SetProperties(props, &actual);
    }
    HRESULT FillBuffer(IMediaSample* sample) override {
      REFERENCE_TIME at;
      {
        // FillBuffer runs on the streaming thread while ChangeStart sets next_ on the thread that
        // seeks. The position is taken and advanced in one locked step, and the lock is gone
        // before the sample is filled.
        CAutoLock lock(&seek_lock_);
        // S_FALSE tells CSourceStream that the stream is over; it then delivers the end of the
        // stream instead of a sample.
        if (next_ >= m_rtStop) return S_FALSE;
        at = next_;
        next_ += kFrame;
      }
      BYTE* p = nullptr;
      sample->GetPointer(&p);
      // The index counts from the start of the whole stream, not from the seek: a position of
      // 24000000 gives 60.
      p[0] = static_cast<BYTE>(at / kFrame);
      sample->SetActualDataLength(1);
      // Stream time starts again from zero at every seek.
      REFERENCE_TIME start = at - m_rtStart, stop = start + kFrame;
      sample->SetTime(&start, &stop);
      sample->SetSyncPoint(TRUE);
      return S_OK;
    }
    // Called whenever the streaming loop begins, so the restart after a seek announces the new
    // start position before its first sample.
    HRESULT OnThreadStartPlay() override { return DeliverNewSegment(m_rtStart, m_rtStop, m_dRateSeeking); }
    HRESULT ChangeStart() override {
      {
        // The lock has to be released before the restart below: Stop waits for the streaming
        // thread, which may itself be waiting for this lock in FillBuffer.
        CAutoLock lock(&seek_lock_);
        next_ = m_rtStart;
      }
      // Without a thread there is nothing to restart, and the stored position is used once
      // streaming begins. Otherwise the order matters: the begin of the flush frees a delivery
      // blocked downstream, so that Stop can return, and the flush ends only after the old loop
      // has stopped, so no old sample follows it.
      if (ThreadExists()) {
        DeliverBeginFlush();
        CSourceStream::Stop();
        DeliverEndFlush();
        CSourceStream::Run();
      }
      return S_OK;
    }
    // Nothing to do, because FillBuffer reads the stop position anew for each frame.
    HRESULT ChangeStop() override { return S_OK; }
    HRESULT ChangeRate() override { return S_OK; }

   private:
    CCritSec seek_lock_;
    REFERENCE_TIME next_ = 0;
  };

  explicit SeekingSource(HRESULT* phr) : CSource(NAME("Seeking source"), nullptr, GUID_NULL, phr) {}
  Stream* stream_ = nullptr;
};

class StreamingTest : public GraphTest {
 protected:
  // source -> in-place transform -> collecting sink, connected by the graph.
  struct Chain {
    vt::ScriptedSource* src = nullptr;
    vt::PassThroughFilter* tip = nullptr;
    vt::CollectingSink* sink = nullptr;
    // These references keep the filters alive; the three typed pointers above are plain views of
    // the same objects and are valid only as long as the chain.
    Ref<IBaseFilter> refs[3];
  };

  Chain build_chain(int samples, const char16_t* suffix) {
    Chain c;
    c.src = vt::ScriptedSource::Create(video_type(), 4, 4096);
    c.tip = vt::PassThroughFilter::Create(video_type());
    c.sink = vt::CollectingSink::Create(video_type());
    c.refs[0] = Ref<IBaseFilter>(c.src);
    c.refs[1] = Ref<IBaseFilter>(c.tip);
    c.refs[2] = Ref<IBaseFilter>(c.sink);
    c.src->SetScript(numbered_script(samples));
    // The suffix keeps the names of two chains in one graph apart. AddFilter answers a duplicate
    // name with a different success code, which would miss the expected S_OK.
    std::u16string s(suffix);
    EXPECT_HR(S_OK, graph->AddFilter(c.src, (u"Source" + s).c_str()));
    EXPECT_HR(S_OK, graph->AddFilter(c.tip, (u"Transform" + s).c_str()));
    EXPECT_HR(S_OK, graph->AddFilter(c.sink, (u"Sink" + s).c_str()));
    // Pin 0 of the transform is its input and pin 1 its output.
    EXPECT_HR(S_OK, graph->Connect(pin(c.src, 0), pin(c.tip, 0)));
    EXPECT_HR(S_OK, graph->Connect(pin(c.tip, 1), pin(c.sink, 0)));
    return c;
  }

  static IPin* pin(IBaseFilter* f, size_t i) {
    std::vector<Ref<IPin>> pins = velk::dshow::pins_of(f);
    return i < pins.size() ? pins[i].get() : nullptr;  // the filter keeps it
  }

  // After Stop nothing streams any more; the threads' last exit steps may
  // still be on their way out of the process's thread list.
  static void expect_threads_ended(const Chain& c, size_t threads_before) {
    // Both counters are read before the wait and compared after it, so a sample that still moved
    // after Stop would be caught.
    int delivered = c.src->Delivered();
    int received = c.sink->SampleCount();
    EXPECT_TRUE(thread_count_reaches(threads_before, 5000));
    EXPECT_EQ(c.src->Delivered(), delivered);
    EXPECT_EQ(c.sink->SampleCount(), received);
  }

  // Empties the event queue without waiting and counts the completions in it; other events are
  // dropped. WaitForCompletion has already taken the one it reports, so 0 afterwards means that
  // there was no second.
  size_t completions_now() {
    size_t n = 0;
    LONG code;
    LONG_PTR p1, p2;
    while (events()->GetEvent(&code, &p1, &p2, 0) == S_OK) n += code == EC_COMPLETE;
    return n;
  }
};

TEST_F(StreamingTest, ThousandSamplesKeepTheirTimesAndFlagsAndCompleteOnce) {
  // More than 256 samples are needed for the high byte of the index to matter: the last one, 999,
  // has 3 in byte 0.
  Chain c = build_chain(1000, u"");
  ASSERT_HR(S_OK, control()->Run());
  LONG code = 0;
  ASSERT_HR(S_OK, events()->WaitForCompletion(10000, &code));
  EXPECT_EQ(code, EC_COMPLETE);
  // The pin reports the end of the stream before the sink counts it.
  ASSERT_TRUE(c.sink->WaitForEndOfStream(5000));
  EXPECT_EQ(c.sink->EndOfStreamCount(), 1);

  std::vector<vt::ReceivedSample> got = c.sink->Samples();
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    const vt::ReceivedSample& r = got[i];
    ASSERT_EQ(r.data.size(), 16u);
    EXPECT_EQ(r.data[0], static_cast<BYTE>(i >> 8));
    EXPECT_EQ(r.data[1], static_cast<BYTE>(i));
    EXPECT_EQ(r.start, static_cast<REFERENCE_TIME>(i) * 400000);
    EXPECT_EQ(r.stop, static_cast<REFERENCE_TIME>(i) * 400000 + 400000);
    EXPECT_TRUE(r.flags & AM_SAMPLE_TIMEVALID);
    EXPECT_TRUE(r.flags & AM_SAMPLE_STOPVALID);
    EXPECT_EQ((r.flags & AM_SAMPLE_SPLICEPOINT) != 0, i % 10 == 0) << i;
    EXPECT_EQ((r.flags & AM_SAMPLE_DATADISCONTINUITY) != 0, i == 0) << i;
    EXPECT_EQ((r.flags & AM_SAMPLE_PREROLL) != 0, i == 1) << i;
  }
  EXPECT_EQ(c.tip->Transformed(), 1000);
  EXPECT_EQ(completions_now(), 0u);
  ASSERT_HR(S_OK, control()->Stop());
}

TEST_F(StreamingTest, CompleteWaitsForEveryRenderer) {
  Chain fast = build_chain(10, u" 1");
  Chain slow = build_chain(50, u" 2");
  // Holds the second chain back so that the first is certain to end while the other is still
  // streaming.
  slow.sink->SetBlockReceive(true);
  ASSERT_HR(S_OK, control()->Run());
  ASSERT_TRUE(fast.sink->WaitForEndOfStream(5000));
  LONG code;
  LONG_PTR p1, p2;
  // The time-out shows that one finished renderer out of two raises no event.
  EXPECT_HR(E_ABORT, events()->GetEvent(&code, &p1, &p2, 50));

  slow.sink->SetBlockReceive(false);
  ASSERT_HR(S_OK, events()->WaitForCompletion(5000, &code));
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(slow.sink->SampleCount(), 50);
  EXPECT_EQ(completions_now(), 0u);
}

TEST_F(StreamingTest, StopJoinsTheStreamingThreadsAndTheGraphRunsAgain) {
  Chain c = build_chain(200, u"");
  // Counted after the graph is built but before it runs, so only threads started by running lie
  // above this number.
  size_t before = thread_count();
  // With the sink blocked the 200 samples can't run through, so Stop meets a stream that is still
  // active and has to free the blocked delivery.
  c.sink->SetBlockReceive(true);
  ASSERT_HR(S_OK, control()->Run());
  ASSERT_TRUE(vt::WaitUntil([&] { return thread_count() > before; }, 5000));
  ASSERT_HR(S_OK, control()->Stop());
  expect_threads_ended(c, before);
  c.sink->SetBlockReceive(false);

  // The first round starts after an interrupted run and the second after a complete one. Reset
  // makes the sink count from zero, so each round expects 200.
  for (int round = 0; round < 2; ++round) {
    c.sink->Reset();
    ASSERT_HR(S_OK, control()->Run());
    LONG code = 0;
    ASSERT_HR(S_OK, events()->WaitForCompletion(10000, &code)) << round;
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(c.sink->SampleCount(), 200) << round;
    EXPECT_EQ(completions_now(), 0u);
    ASSERT_HR(S_OK, control()->Stop());
    expect_threads_ended(c, before);
  }
}

TEST_F(StreamingTest, GraphRunnerBuildsRunsAndTearsDown) {
  vt::GraphRunner runner;
  ASSERT_TRUE(runner.ok());
  CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(video_type()));
  src->SetScript(numbered_script(30));
  CComPtr<vt::PassThroughFilter> tip(vt::PassThroughFilter::Create());
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create(video_type()));
  ASSERT_HR(S_OK, runner.Chain({src, tip, sink}));
  for (int round = 0; round < 2; ++round) {
    sink->Reset();
    ASSERT_HR(S_OK, runner.RunToEnd(10000)) << round;
    EXPECT_EQ(sink->SampleCount(), 30) << round;
  }
  // The runner's count adds up over its runs, one for each round.
  EXPECT_EQ(runner.completions(), 2);
  // A graph that never ends reports the time-out.
  src->SetScript({});
  sink->Reset();
  // A blocked sink holds the few samples back, so the end of the stream can't arrive within the
  // 100 ms allowed.
  sink->SetBlockReceive(true);
  src->SetScript(numbered_script(5));
  EXPECT_HR(VFW_E_TIMEOUT, runner.RunToEnd(100));
  // Unblocks the sink before the filters and the runner are torn down at the end of the scope.
  sink->SetBlockReceive(false);
}

TEST_F(StreamingTest, SeekingReachesTheSourceThroughTheRenderer) {
  SeekingSource* src = SeekingSource::Create();
  vt::RecordingRenderer* renderer = vt::RecordingRenderer::Create(video_type());
  // Takes a reference to each filter before the graph sees it, as both are created without an
  // owner here.
  Ref<IBaseFilter> keep[] = {Ref<IBaseFilter>(src), Ref<IBaseFilter>(renderer)};
  ASSERT_HR(S_OK, graph->AddFilter(src, u"Source"));
  ASSERT_HR(S_OK, graph->AddFilter(renderer, u"Renderer"));
  ASSERT_HR(S_OK, graph->Connect(pin(src, 0), pin(renderer, 0)));
  ASSERT_HR(S_OK, graph.as<IMediaFilter>()->SetSyncSource(nullptr));  // render at once
  Ref<IMediaSeeking> seeking = graph.as<IMediaSeeking>();
  LONGLONG duration = 0;
  // The graph has no length of its own; the value is the one set in the Stream constructor and is
  // reached through the renderer.
  ASSERT_HR(S_OK, seeking->GetDuration(&duration));
  EXPECT_EQ(duration, kFrames * kFrame);

  // The renderer completes its pause only with its first sample.
  ASSERT_TRUE(SUCCEEDED(control()->Run()));
  LONG code = 0;
  ASSERT_HR(S_OK, events()->WaitForCompletion(10000, &code));
  // Rendering of all 100 frames is confirmed before the seek, so that index kFrames in the list
  // below is the first frame after it.
  ASSERT_TRUE(renderer->WaitForRendered(kFrames, 5000));

  // A seek on the running graph restarts the stream at the new position
  // and the end is reported again.
  LONGLONG pos = 60 * kFrame;
  // Only the start moves, to 24000000; the stop stays at the end. That leaves frames 60 to 99,
  // which are the 40 added to the expected count.
  ASSERT_HR(S_OK, seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  ASSERT_HR(S_OK, events()->WaitForCompletion(10000, &code));
  EXPECT_EQ(code, EC_COMPLETE);
  ASSERT_TRUE(renderer->WaitForRendered(kFrames + 40, 5000));
  std::vector<vt::RenderedSample> r = renderer->Rendered();
  ASSERT_EQ(r.size(), size_t(kFrames + 40));
  EXPECT_EQ(r[kFrames].data[0], 60);
  // The times restart because the source subtracts the new start position, while the data byte
  // still tells the place in the whole stream.
  EXPECT_EQ(r[kFrames].start, 0);
  EXPECT_EQ(r.back().data[0], kFrames - 1);
  OAFilterState fs;
  // Neither the seek nor the second completion takes the graph out of the running state; that
  // takes a call to Stop.
  EXPECT_HR(S_OK, control()->GetState(0, &fs));
  EXPECT_EQ(fs, State_Running);
}

}  // namespace
}  // namespace dstest

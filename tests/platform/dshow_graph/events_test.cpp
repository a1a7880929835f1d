// The graph's events (the end of stream counted over the renderers, default
// handling, waits) and seeking passed through the renderers to the source.
#include <chrono>
#include <thread>

#include "graph_fixture.h"

namespace dstest {
namespace {

// Checks how the graph queues events and forwards seeks, with test filters standing in for real
// renderers. No media is streamed: a test connects a few filters and calls notify on a sink where
// a renderer would report its end of stream. It then reads what the graph queued through drain,
// GetEvent or WaitForCompletion. drain empties the queue, so each expectation on it covers just
// what was posted since the last read. The id helper turns a filter into the IBaseFilter pointer
// that EC_COMPLETE carries to say which renderer has finished.
LONG_PTR id(TestFilter* f) { return reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(f)); }

class EventsTest : public GraphTest {
 protected:
  // src -> split -> sink1, sink2
  void build_two_renderers() {
    src = add_source("src", {kVideoA});
    // Pin indices follow this list, so pin(0) is the input and pin(1) and pin(2) are the outputs
    // connected below.
    FilterSpec split = spec("split", GUID_NULL, {in_pin(u"In"), out_pin(u"Out1", {kVideoA}), out_pin(u"Out2", {kVideoA})});
    tee = add(split, u"split");
    sink1 = add_sink("sink1", {kVideoA});
    sink2 = add_sink("sink2", {kVideoA});
    // A failing ASSERT returns from this helper alone; the calling test would go on with a
    // half-built graph.
    ASSERT_HR(S_OK, graph->Connect(src->pin(0), tee->pin(0)));
    ASSERT_HR(S_OK, graph->Connect(tee->pin(1), sink1->pin(0)));
    ASSERT_HR(S_OK, graph->Connect(tee->pin(2), sink2->pin(0)));
  }

  // The events queued now, without waiting.
  std::vector<LONG> drain() {
    std::vector<LONG> codes;
    LONG code;
    LONG_PTR p1, p2;
    // A timeout of 0 makes GetEvent poll; the loop ends on the first result other than S_OK, which
    // for an empty queue is E_ABORT.
    while (events()->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      codes.push_back(code);
      // Event parameters can own strings or references, so each fetched event is freed before its
      // variables are reused.
      events()->FreeEventParams(code, p1, p2);
    }
    return codes;
  }

  // Polls the graph's event handle without blocking. The handle stays the graph's own, so it is
  // not closed here.
  bool handle_signalled() {
    OAEVENT h = 0;
    events()->GetEventHandle(&h);
    return WaitForSingleObject(reinterpret_cast<HANDLE>(h), 0) == WAIT_OBJECT_0;
  }

  Ref<TestFilter> src, tee, sink1, sink2;
};

TEST_F(EventsTest, CompleteIsPostedOnceAfterEveryRenderer) {
  build_two_renderers();
  ASSERT_HR(S_OK, control()->Run());
  EXPECT_HR(S_OK, sink1->notify(EC_COMPLETE, S_OK, id(sink1.get())));
  // The same renderer reports twice. A plain count would reach two here and post the event too
  // early, so the graph has to tell the senders apart.
  EXPECT_HR(S_OK, sink1->notify(EC_COMPLETE, S_OK, id(sink1.get())));
  EXPECT_TRUE(drain().empty());
  EXPECT_FALSE(handle_signalled());

  EXPECT_HR(S_OK, sink2->notify(EC_COMPLETE, S_OK, id(sink2.get())));
  EXPECT_TRUE(handle_signalled());
  EXPECT_EQ(drain(), std::vector<LONG>{EC_COMPLETE});
  EXPECT_FALSE(handle_signalled());
  // A late report after the event has gone out must not start a second one within the same run.
  sink2->notify(EC_COMPLETE, S_OK, id(sink2.get()));
  EXPECT_TRUE(drain().empty());

  // A new run waits for both again.
  ASSERT_HR(S_OK, control()->Stop());
  ASSERT_HR(S_OK, control()->Run());
  // The sinks report in reverse order this time, since either may finish last.
  sink2->notify(EC_COMPLETE, S_OK, id(sink2.get()));
  EXPECT_TRUE(drain().empty());
  sink1->notify(EC_COMPLETE, S_OK, id(sink1.get()));
  EXPECT_EQ(drain(), std::vector<LONG>{EC_COMPLETE});
}

TEST_F(EventsTest, AFilterThatSaysItRendersIsWaitedFor) {
  Ref<TestFilter> s = add_source("src", {kVideoA});
  Ref<TestFilter> k = add_sink("sink", {kVideoA});
  ASSERT_HR(S_OK, graph->Connect(s->pin(0), k->pin(0)));
  // The one pin is an unconnected output, so nothing but the misc flag marks this filter as a
  // renderer to wait for.
  FilterSpec live = spec("live", GUID_NULL, {out_pin(u"Out", {kVideoB})});
  live.misc = true;
  live.misc_flags = AM_FILTER_MISC_FLAGS_IS_RENDERER;
  Ref<TestFilter> self_rendering = add(live, u"live");

  ASSERT_HR(S_OK, control()->Run());
  k->notify(EC_COMPLETE, S_OK, id(k.get()));
  EXPECT_TRUE(drain().empty());
  self_rendering->notify(EC_COMPLETE, S_OK, id(self_rendering.get()));
  EXPECT_EQ(drain(), std::vector<LONG>{EC_COMPLETE});
}

TEST_F(EventsTest, DefaultHandlingCanBeCancelled) {
  build_two_renderers();
  ASSERT_HR(S_OK, control()->Run());
  // The graph does no handling of its own for EC_USER, so there is nothing to cancel.
  EXPECT_HR(E_INVALIDARG, events()->CancelDefaultHandling(EC_USER));
  ASSERT_HR(S_OK, events()->CancelDefaultHandling(EC_COMPLETE));
  // One report from two renderers is enough now: without default handling it goes straight to the
  // queue instead of being counted.
  sink1->notify(EC_COMPLETE, S_OK, id(sink1.get()));
  sink1->notify(EC_REPAINT, 0, 0);  // still handled by the graph
  EXPECT_EQ(drain(), std::vector<LONG>{EC_COMPLETE});
  ASSERT_HR(S_OK, events()->RestoreDefaultHandling(EC_COMPLETE));

  // Other events reach the application with their parameters.
  sink2->notify(EC_USER + 7, 11, 22);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_HR(S_OK, events()->GetEvent(&code, &p1, &p2, 0));
  EXPECT_EQ(code, EC_USER + 7);
  EXPECT_EQ(p1, 11);
  EXPECT_EQ(p2, 22);
  EXPECT_HR(E_POINTER, events()->GetEvent(nullptr, &p1, &p2, 0));
}

TEST_F(EventsTest, WaitsTimeOutAndCompletionEndsThem) {
  build_two_renderers();
  LONG code = -1;
  LONG_PTR p1, p2;
  // Waiting for completion needs a running graph; before Run it is refused at once.
  EXPECT_HR(VFW_E_WRONG_STATE, events()->WaitForCompletion(0, &code));
  ASSERT_HR(S_OK, control()->Run());

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_HR(E_ABORT, events()->GetEvent(&code, &p1, &p2, 30));
  EXPECT_HR(E_ABORT, events()->WaitForCompletion(30, &code));
  // The two waits of 30 ms follow each other, so together they take at least 60 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));

  std::thread renderers([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // This event comes first and must not end the wait; just the second EC_COMPLETE does.
    sink1->notify(EC_USER, 0, 0);
    sink1->notify(EC_COMPLETE, S_OK, id(sink1.get()));
    sink2->notify(EC_COMPLETE, S_OK, id(sink2.get()));
  });
  EXPECT_HR(S_OK, events()->WaitForCompletion(INFINITE, &code));
  renderers.join();
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_TRUE(drain().empty());  // the wait discarded the rest

  // An abort ends the wait as well. It is already queued, so a timeout of 0 is enough to find it.
  sink1->notify(EC_ERRORABORT, E_FAIL, 0);
  EXPECT_HR(S_OK, events()->WaitForCompletion(0, &code));
  EXPECT_EQ(code, EC_ERRORABORT);
}

TEST_F(EventsTest, NotificationsCanBeTurnedOff) {
  build_two_renderers();
  EXPECT_HR(S_OK, events()->SetNotifyWindow(0x1234, 0x8001, 99));
  sink1->notify(EC_USER, 1, 2);
  ASSERT_HR(S_OK, events()->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY));
  EXPECT_FALSE(handle_signalled());
  sink1->notify(EC_USER, 3, 4);
  // Empty for both events: the one with 1, 2 queued before the flag was set and the one with 3, 4
  // posted after it.
  EXPECT_TRUE(drain().empty());
  LONG flags = 0;
  EXPECT_HR(S_OK, events()->GetNotifyFlags(&flags));
  EXPECT_EQ(flags, AM_MEDIAEVENT_NONOTIFY);
  EXPECT_HR(E_INVALIDARG, events()->SetNotifyFlags(2));
  ASSERT_HR(S_OK, events()->SetNotifyFlags(0));
  sink1->notify(EC_USER, 5, 6);
  EXPECT_EQ(drain(), std::vector<LONG>{EC_USER});
}

TEST_F(EventsTest, SeekingReachesTheSourceAndFlushesDownstream) {
  Ref<TestFilter> s = add_source("src", {kVideoA}, true);
  Ref<TestFilter> k = add_sink("sink", {kVideoA}, true);
  ASSERT_HR(S_OK, graph->Connect(s->pin(0), k->pin(0)));
  Ref<IMediaSeeking> seeking = graph.as<IMediaSeeking>();
  Ref<IMediaPosition> position = graph.as<IMediaPosition>();

  LONGLONG duration = 0;
  EXPECT_HR(S_OK, seeking->GetDuration(&duration));
  EXPECT_EQ(duration, s->duration);
  REFTIME seconds = 0;
  EXPECT_HR(S_OK, position->get_Duration(&seconds));
  // IMediaPosition counts in seconds and IMediaSeeking in 100 ns units, so 10.0 here is a duration
  // of 100,000,000.
  EXPECT_DOUBLE_EQ(seconds, 10.0);
  LONG can = 0;
  EXPECT_HR(S_OK, position->CanSeekBackward(&can));
  EXPECT_EQ(can, OATRUE);

  ASSERT_HR(S_OK, control()->Run());
  k->notify(EC_COMPLETE, S_OK, id(k.get()));
  EXPECT_EQ(drain(), std::vector<LONG>{EC_COMPLETE});
  // Drops the entries from starting the graph so that the next take shows the seek alone.
  log->take();

  LONGLONG pos = 5 * 10000000LL;
  ASSERT_HR(S_OK, seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  EXPECT_EQ(s->last_seek(), pos);
  // Paused around the seek, flushed downstream, running again.
  EXPECT_EQ(log->take(), (std::vector<std::string>{"sink:Pause", "src:Pause", "src:SetPositions", "sink:BeginFlush",
                                                   "sink:EndFlush", "sink:NewSegment 50000000", "sink:Run",
                                                   "src:Run"}));
  LONGLONG cur = 0;
  EXPECT_HR(S_OK, seeking->GetCurrentPosition(&cur));
  // The graph is running again, so the position may already have moved past the seek target.
  EXPECT_GE(cur, pos);
  EXPECT_LT(cur, duration);

  // The end of stream is counted afresh after a seek.
  k->notify(EC_COMPLETE, S_OK, id(k.get()));
  EXPECT_EQ(drain(), std::vector<LONG>{EC_COMPLETE});

  EXPECT_HR(S_OK, position->put_CurrentPosition(2.0));
  EXPECT_EQ(s->last_seek(), 2 * 10000000LL);
  EXPECT_HR(E_POINTER, seeking->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, 0));
}

TEST_F(EventsTest, SeekingWithoutASeekableRendererIsNotImplemented) {
  build_two_renderers();
  Ref<IMediaSeeking> seeking = graph.as<IMediaSeeking>();
  LONGLONG v = 0;
  // Neither sink was built with seeking, so the graph has no renderer to pass the call to, while
  // the time format below is still answered.
  EXPECT_HR(E_NOTIMPL, seeking->GetDuration(&v));
  EXPECT_HR(E_NOTIMPL, seeking->SetPositions(&v, AM_SEEKING_AbsolutePositioning, nullptr, 0));
  GUID fmt{};
  EXPECT_HR(S_OK, seeking->GetTimeFormat(&fmt));
  EXPECT_EQ(fmt, TIME_FORMAT_MEDIA_TIME);
}

}  // namespace
}  // namespace dstest

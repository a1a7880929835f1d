// The multithread callback filter between a scripted YUY2 source, a gate
// that lets frames through one at a time, and a collecting sink. The
// processor count, free memory and load come from the platform settings.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "dvdmedia.h"
#include "digest.h"
#include "graph_runner.h"
#include "streams.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "vlqmuticallback.h"

namespace {

using velk::dstest::CollectingSink;
using velk::dstest::PassThroughFilter;
using velk::dstest::ScriptedSource;
using velk::dstest::ScriptItem;
using velk::dstest::WaitUntil;

constexpr LONG kW = 30, kH = 8;  // rows of 60 bytes: not whole 16-byte blocks
// Comes to 480 bytes, at two bytes per YUY2 pixel. Script data, the source's buffers and the
// padding of short frames are all sized from it, so they change together.
constexpr size_t kFrameBytes = size_t(kW) * kH * 2;

// A negative h describes a top-down picture and is kept in biHeight.
CMediaType Yuy2Type(LONG w, LONG h) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_YUY2);
  VIDEOINFOHEADER v{};
  v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  v.bmiHeader.biWidth = w;
  v.bmiHeader.biHeight = h;
  v.bmiHeader.biPlanes = 1;
  v.bmiHeader.biBitCount = 16;
  v.bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
  // The height goes in without its sign, so both 8 and -8 give 480 bytes; a negative product would
  // turn into a huge DWORD.
  v.bmiHeader.biSizeImage = DWORD(w * std::abs(h) * 2);
  v.AvgTimePerFrame = 333333;
  mt.SetFormatType(&FORMAT_VideoInfo);
  mt.SetFormat(reinterpret_cast<BYTE*>(&v), sizeof v);
  mt.SetSampleSize(v.bmiHeader.biSizeImage);
  return mt;
}

// Frame i: its index in the first 4 bytes, then a pattern.
std::vector<ScriptItem> Frames(int n, size_t bytes = kFrameBytes) {
  std::vector<ScriptItem> items;
  for (int i = 0; i < n; ++i) {
    ScriptItem it;
    it.data.resize(bytes);
    // The sum is cut to a byte, so the pattern wraps: byte 4 of frame 1 is 7 + 52 = 59.
    // Neighbouring frames differ by 7 in each pattern byte, which exposes mixed-up data.
    for (size_t k = 0; k < bytes; ++k) it.data[k] = BYTE(i * 7 + k * 13);
    // Overwrites the start of the pattern, so bytes must be at least 4. IndexOf reads the number
    // back in the callback and at the sink.
    std::memcpy(it.data.data(), &i, sizeof i);
    it.start = 1000 + REFERENCE_TIME(i) * 333333;
    // Frame 2 runs from 667666 to 1000997, two units short of where frame 3 starts. A stop time
    // taken from the next frame or from a fixed duration would therefore be noticed.
    it.stop = it.start + 333333 - i;  // each frame's own stop
    it.sync_point = i % 10 == 0;
    it.discontinuity = i == 3;
    items.push_back(std::move(it));
  }
  return items;
}

// Needs at least four readable bytes; memcpy keeps the read valid at any alignment.
int IndexOf(const BYTE* data) {
  int i;
  std::memcpy(&i, data, sizeof i);
  return i;
}

// Lets frames past one by one: frame k (1-based) waits until k <= allowed.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  // Open by default, so tests that do not step their frames never wait here.
  int allowed = INT_MAX;
  int entered = 0;
  void Pass() {
    std::unique_lock<std::mutex> l(m);
    // The number is taken under the lock and counted before the wait, so a frame stopped at the
    // gate is already included in entered.
    const int me = ++entered;
    cv.notify_all();
    // The wait gives up m while it sleeps, which is what lets Allow and WaitEntered in.
    cv.wait(l, [&] { return me <= allowed; });
  }
  void Allow(int n) {
    std::lock_guard<std::mutex> l(m);
    allowed = n;
    cv.notify_all();
  }
  // With frames coming one after another, entry n also tells that the delivery of frame n - 1 has
  // returned. False means ten seconds went by.
  bool WaitEntered(int n) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return entered >= n; });
  }
};

// What the callbacks saw; they can be held, or sleep a random time.
struct Calls {
  // Guards the fields below while callbacks run, since several workers enter OnFrame at once.
  std::mutex m;
  std::condition_variable cv;
  std::map<int, int> count;  // frame index -> calls
  std::vector<int32_t> lengths;
  std::vector<int64_t> times;
  VLQ_CALLBACK_VIDEO_FORMAT format{};
  // inside counts the callbacks between their two locked parts; maxInside is its highest value and
  // proves overlap.
  int inside = 0, maxInside = 0, total = 0;
  bool hold = false;
  int maxSleepMs = 0;
  // Drawn from only under m, because the generator is not thread-safe. The fixed seed repeats the
  // numbers, though not which frame gets which one.
  std::mt19937 rng{7};
  void Release() {
    std::lock_guard<std::mutex> l(m);
    hold = false;
    cv.notify_all();
  }
  bool WaitInside(int n) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return inside >= n; });
  }
};

// Records the call under the lock, sleeps without it, then locks again to leave. Sleeping under
// the lock would keep the other workers out and the callbacks could never overlap.
int32_t CALLBACK OnFrame(VLQ_CALLBACK_VIDEO_FORMAT f, BYTE* data, int32_t len, int64_t t, void* ctx) {
  Calls& c = *static_cast<Calls*>(ctx);
  int sleepMs = 0;
  {
    std::unique_lock<std::mutex> l(c.m);
    c.format = f;
    ++c.count[IndexOf(data)];
    c.lengths.push_back(len);
    c.times.push_back(t);
    ++c.total;
    // Counts this call in first, so a lone callback gives a maximum of 1.
    c.maxInside = std::max(c.maxInside, ++c.inside);
    c.cv.notify_all();
    // A held callback stays counted in inside but releases m, so further workers can enter and
    // WaitInside can see them.
    c.cv.wait(l, [&] { return !c.hold; });
    // Gives 0 to maxSleepMs inclusive: the remainder by 21 for a setting of 20.
    if (c.maxSleepMs) sleepMs = int(c.rng() % unsigned(c.maxSleepMs + 1));
  }
  // Work of a slow application.
  if (sleepMs) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
  std::lock_guard<std::mutex> l(c.m);
  --c.inside;
  c.cv.notify_all();
  return 0;
}

class MtCallbackTest : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(velktest::register_module("vlqmuticallback")); }
  // The settings are read when the filter is made.
  void Build(int64_t availPhys, LONG h = kH, int processors = 4) {
    velktest::write_file(root_.path() + "/platform.ini", "[System]\r\nProcessors=" + std::to_string(processors) +
                                                              "\r\nCpuLoad=0\r\nAvailPhys=" +
                                                              std::to_string(availPhys) + "\r\n");
    runner = std::make_unique<velk::dstest::GraphRunner>();
    ASSERT_EQ(CoCreateInstance(CLSID_VelkMultithreadCallback, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               (void**)&filter),
              S_OK);
    control = CComQIPtr<IVelkCodecControl>(filter);
    ASSERT_TRUE(control);
    source = ScriptedSource::Create(Yuy2Type(kW, h), 4, LONG(kFrameBytes));
    // The raw pointer is for the test's own calls; the reference beside it keeps the object alive
    // until TearDown. The gate and the sink are held the same way.
    sourceRef = source;
    gate = PassThroughFilter::Create();
    gateRef = gate;
    gate->SetHook([this](IMediaSample*) {
      gates.Pass();
      return S_OK;
    });
    sink = CollectingSink::Create();
    sinkRef = sink;
    ASSERT_EQ(runner->Chain({source, gate, filter, sink}), S_OK);
    // The filter gets the address of calls, so calls has to outlive it; TearDown releases the
    // filter while the fixture still exists.
    ASSERT_EQ(control->SetCallback(VLQ_CALLBACK_TYPE_VIDEO2, (void*)&OnFrame, &calls), 0);
  }
  // At most `n` frames in the filter: nothing is dropped.
  void Pace(int n) {
    gate->SetHook([this, n](IMediaSample*) {
      const int k = gates.entered++;
      WaitUntil([&] { return sink->SampleCount() >= k - n; }, 10000);
      return S_OK;
    });
  }
  std::vector<int> DeliveredIndexes() {
    std::vector<int> out;
    for (const auto& s : sink->Samples()) out.push_back(IndexOf(s.data.data()));
    return out;
  }
  // Frees held callbacks and the gate first, since a thread still waiting there could block the
  // end of the graph. DropTableOnFourProcessors also calls this in mid-test, so it has to work on
  // empty pointers and more than once.
  void TearDown() override {
    calls.Release();
    gates.Allow(INT_MAX);
    runner.reset();
    control.Release();
    filter.Release();
    sourceRef.Release();
    gateRef.Release();
    sinkRef.Release();
  }

  Calls calls;
  Gate gates;
  std::unique_ptr<velk::dstest::GraphRunner> runner;
  CComPtr<IBaseFilter> filter;
  CComQIPtr<IVelkCodecControl> control;
  ScriptedSource* source = nullptr;
  PassThroughFilter* gate = nullptr;
  CollectingSink* sink = nullptr;
  CComPtr<IBaseFilter> sourceRef, gateRef, sinkRef;
};

TEST_F(MtCallbackTest, ThreeHundredFramesAreCalledBackOnceAndLeaveInOrderWithTheirOwnTimes) {
  Build(4LL << 30);
  // Uneven sleeps let later frames finish before earlier ones, so the order at the sink has to be
  // restored by the filter.
  calls.maxSleepMs = 20;
  Pace(8);
  const auto items = Frames(300);
  source->SetScript(items);
  ASSERT_EQ(runner->RunToEnd(60000), S_OK);
  const auto got = sink->Samples();
  ASSERT_EQ(got.size(), items.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].data, items[i].data) << i;
    EXPECT_EQ(got[i].start, items[i].start) << i;
    EXPECT_EQ(got[i].stop, items[i].stop) << i;
    EXPECT_EQ((got[i].flags & AM_SAMPLE_SPLICEPOINT) != 0, items[i].sync_point) << i;
    EXPECT_EQ((got[i].flags & AM_SAMPLE_DATADISCONTINUITY) != 0, items[i].discontinuity) << i;
  }
  std::lock_guard<std::mutex> l(calls.m);
  // 300 different indexes with one call each rule out both a missed and a repeated frame.
  ASSERT_EQ(calls.count.size(), 300u);
  for (const auto& [index, n] : calls.count) EXPECT_EQ(n, 1) << index;
  EXPECT_GT(calls.maxInside, 1);  // callbacks overlapped
  // The limit is the processor count that Build writes by default.
  EXPECT_LE(calls.maxInside, 4);
  EXPECT_EQ(calls.format.dwWidth, kW);
  EXPECT_EQ(calls.format.dwStride, 2 * kW);
  EXPECT_EQ(calls.format.dwPixelFormat, 0x32595559u);
}

// With 4 processors, 4 frames held in their callbacks and no recycled
// buffer: up to 4 waiting frames are kept, 5 to 12 only with 500 MiB free,
// 13 never.
TEST_F(MtCallbackTest, DropTableOnFourProcessors) {
  struct Case {
    int64_t availPhys;
    // A frame is judged by how many already wait. With 0 to 12 waiting it is kept, which makes 13
    // frames; when memory is short only 0 to 4 will do, which makes 5.
    int kept;  // of the 20 frames offered while the workers are held
  };
  // 1 GiB lies above the 500 MiB limit and 100 MiB below it.
  for (const Case c : {Case{1LL << 30, 13}, Case{100LL << 20, 5}}) {
    SCOPED_TRACE(c.availPhys);
    // Ends the graph of the case before. The counters are reset by hand because calls and gates
    // belong to the fixture and survive Build.
    TearDown();
    calls.count.clear();
    calls.total = 0;
    calls.inside = 0;
    gates.entered = 0;
    Build(c.availPhys);
    // Both holds are set before Run, so no frame can slip through ahead of the stepping.
    calls.hold = true;
    gates.Allow(0);
    // Indexes 0 to 3 occupy the workers, 4 to 23 are the 20 offered frames, and 24 comes after the
    // release.
    source->SetScript(Frames(25));
    ASSERT_EQ(runner->Run(), S_OK);
    // Waiting for each callback before letting the next frame go keeps these four out of the
    // waiting queue, which must be empty when the count starts.
    for (int k = 1; k <= 4; ++k) {  // one worker per frame, each held
      gates.Allow(k);
      ASSERT_TRUE(calls.WaitInside(k)) << k;
    }
    // k counts from 1, so these are indexes 4 to 23. At k = 24 the awaited entry is the last
    // frame, which then stays at the gate.
    for (int k = 5; k <= 24; ++k) {
      gates.Allow(k);
      ASSERT_TRUE(gates.WaitEntered(k + 1)) << k;  // frame k has been queued or dropped
    }
    calls.Release();
    // The last frame comes once the held ones are out: with nothing
    // waiting, it is kept.
    ASSERT_TRUE(sink->WaitForSamples(4 + c.kept, 10000));
    gates.Allow(INT_MAX);
    ASSERT_TRUE(sink->WaitForEndOfStream(10000));
    // With 1 GiB this becomes 0 to 16 and then 24, 18 frames; with 100 MiB it is 0 to 8 and then
    // 24, 10 frames.
    std::vector<int> want = {0, 1, 2, 3};
    for (int i = 0; i < c.kept; ++i) want.push_back(4 + i);
    want.push_back(24);  // offered once the buffers came back
    EXPECT_EQ(DeliveredIndexes(), want);
    {
      std::lock_guard<std::mutex> l(calls.m);
      // Equal counts show that a dropped frame does not reach the callback either.
      EXPECT_EQ(calls.total, int(want.size()));
    }
    runner->Stop();
  }
}

TEST_F(MtCallbackTest, EnableZeroEmptySamplesAndOtherKinds) {
  Build(4LL << 30);
  auto items = Frames(4);
  ScriptItem empty;
  empty.start = 5;
  items.insert(items.begin() + 2, empty);
  int32_t off = 0, bad = 2, value = -1;
  // A value of 2, parameter number 1 and a null pointer are all refused with the same code.
  EXPECT_EQ(control->SetParameter(0, &bad), VLQ_CALLBACK_E_PARAM);
  EXPECT_EQ(control->SetParameter(1, &off), VLQ_CALLBACK_E_PARAM);
  EXPECT_EQ(control->SetParameter(0, nullptr), VLQ_CALLBACK_E_PARAM);
  ASSERT_EQ(control->SetParameter(0, &off), 0);
  ASSERT_EQ(control->GetParameter(0, &value), 0);
  EXPECT_EQ(value, 0);
  source->SetScript(items);
  ASSERT_EQ(runner->RunToEnd(10000), S_OK);
  EXPECT_EQ(DeliveredIndexes(), (std::vector<int>{0, 1, 2, 3}));  // the empty one neither
  EXPECT_EQ(calls.total, 0);

  int32_t on = 1;
  ASSERT_EQ(control->SetParameter(0, &on), 0);
  // The call succeeds although this kind is not served. The filter is enabled again beforehand, so
  // the missing calls below can only come from the callback kind.
  ASSERT_EQ(control->SetCallback(VLQ_CALLBACK_TYPE_VIDEO, (void*)&OnFrame, &calls), 0);  // clears
  sink->Reset();
  ASSERT_EQ(runner->RunToEnd(10000), S_OK);
  EXPECT_EQ(sink->SampleCount(), 4);
  EXPECT_EQ(calls.total, 0);

  ASSERT_EQ(control->SetCallback(VLQ_CALLBACK_TYPE_VIDEO2, (void*)&OnFrame, &calls), 0);
  sink->Reset();
  ASSERT_EQ(runner->RunToEnd(10000), S_OK);
  EXPECT_EQ(sink->SampleCount(), 4);
  EXPECT_EQ(calls.total, 4);  // a new run starts workers again
}

// Data, times and flags of what leaves the filter, frames whole and short,
// in order.
TEST_F(MtCallbackTest, OutputBytesAreUnchanged) {
  Build(4LL << 30);
  Pace(4);
  auto items = Frames(40);
  // One frame of 160 bytes and one without a stop time put both special cases into the digest.
  items[17].data.resize(kFrameBytes / 3);
  items[25].has_stop = false;
  source->SetScript(items);
  ASSERT_EQ(runner->RunToEnd(60000), S_OK);
  const auto got = sink->Samples();
  ASSERT_EQ(got.size(), items.size());
  std::string bytes;
  auto put = [&](const void* d, size_t n) { bytes.append(static_cast<const char*>(d), n); };
  for (const auto& r : got) {
    put(r.data.data(), r.data.size());
    put(&r.start, sizeof r.start);
    put(&r.stop, sizeof r.stop);
    put(&r.flags, sizeof r.flags);
  }
  // The digest depends on Frames, the frame size and the two changed items, so altering one of
  // them changes the expected value. The message prints the digest actually found.
  EXPECT_EQ(velktest::md5_hex(bytes), "26676ce5d6b146b1260d393fe2508fc3") << velktest::md5_hex(bytes);
}

TEST_F(MtCallbackTest, TopDownAndShortFramesAreDeliveredWhole) {
  Build(4LL << 30, -kH);
  auto items = Frames(2);
  // 243 bytes, an odd length that ends inside a pixel and inside a 16-byte block.
  items[1].data.resize(kFrameBytes / 2 + 3);  // short: the rest stays zero
  source->SetScript(items);
  ASSERT_EQ(runner->RunToEnd(10000), S_OK);
  const auto got = sink->Samples();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, items[0].data);
  std::vector<BYTE> padded = items[1].data;
  padded.resize(kFrameBytes, 0);
  EXPECT_EQ(got[1].data, padded);
  std::lock_guard<std::mutex> l(calls.m);
  // The callback is told the 243 bytes that arrived, while the sink gets the full 480 with zeros
  // at the end.
  EXPECT_EQ(calls.lengths, (std::vector<int32_t>{int32_t(kFrameBytes), int32_t(kFrameBytes / 2 + 3)}));
  EXPECT_EQ(calls.format.dwHeight, -kH);
}

TEST_F(MtCallbackTest, StopJoinsEveryWorker) {
  Build(4LL << 30);
  calls.maxSleepMs = 5;
  // No pacing here, so frames may be dropped; the test only needs ten at the sink and callbacks
  // still busy when Stop comes.
  source->SetScript(Frames(200));
  ASSERT_EQ(runner->Run(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return sink->SampleCount() >= 10; }, 10000));
  ASSERT_EQ(runner->Stop(), S_OK);
  int total;
  {
    std::lock_guard<std::mutex> l(calls.m);
    EXPECT_EQ(calls.inside, 0);  // every callback that started has ended
    total = calls.total;
  }
  EXPECT_GT(total, 0);
  // A new run starts its workers again and delivers all of it.
  calls.maxSleepMs = 0;
  sink->Reset();
  // Pace counts from this value. Left as it was, the first frames would wait for samples that
  // Reset has removed.
  gates.entered = 0;
  Pace(8);
  source->SetScript(Frames(20));
  ASSERT_EQ(runner->RunToEnd(10000), S_OK);
  EXPECT_EQ(sink->SampleCount(), 20);
}

TEST_F(MtCallbackTest, ASecondFilterOfItsKindCannotConnectToTheInput) {
  Build(4LL << 30);
  CComPtr<IBaseFilter> second;
  ASSERT_EQ(CoCreateInstance(CLSID_VelkMultithreadCallback, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             (void**)&second),
            S_OK);
  ASSERT_EQ(runner->Add(second, u"second"), S_OK);
  CComPtr<IPin> out = velk::dstest::FindFreePin(filter, PINDIR_OUTPUT);
  EXPECT_FALSE(out);  // connected to the sink: take it back
  CComPtr<IPin> sinkPin;
  ASSERT_EQ(filter->FindPin(u"Out", &sinkPin), S_OK);
  // Disconnect breaks only the pin it is given, so both ends need their own call before the output
  // is free.
  ASSERT_EQ(runner->graph()->Disconnect(sinkPin), S_OK);
  ASSERT_EQ(runner->graph()->Disconnect(sink->InputPin()), S_OK);
  // Both pins are free and no media type is demanded, so the refusal comes from the filters
  // themselves.
  EXPECT_TRUE(FAILED(runner->graph()->ConnectDirect(sinkPin, velk::dstest::FindFreePin(second, PINDIR_INPUT), nullptr)));
}

TEST_F(MtCallbackTest, RegistersUnderItsFriendlyName) {
  EXPECT_TRUE(velk::dstest::FindInCategory(CLSID_LegacyAmFilterCategory, VLQ_MTCALLBACK_FILTER_NAME));
}

}  // namespace

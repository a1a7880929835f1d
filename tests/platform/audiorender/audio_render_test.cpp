// The audio renderers: found by friendly name, PCM only, their clock paced
// by the audio they play and chosen by the graph, end of stream, the last
// second kept, IBasicAudio and seeking through the renderer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "streams.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "velk_renderprobe.h"

using namespace velk::dstest;

namespace {

// Returns null if enumeration fails or no pin has that direction. The pointer carries no
// reference, so it must not outlive the filter.
IPin* first_pin(IBaseFilter* f, PIN_DIRECTION want) {
  CComPtr<IEnumPins> e;
  if (FAILED(f->EnumPins(&e))) return nullptr;
  IPin* p = nullptr;
  while (e->Next(1, &p, nullptr) == S_OK) {
    PIN_DIRECTION d;
    p->QueryDirection(&d);
    p->Release();  // the filter keeps its pins
    if (d == want) return p;
  }
  return nullptr;
}

// The defaults describe valid 48 kHz 16-bit stereo, so a test states just the fields it wants
// different.
struct Pcm {
  DWORD rate = 48000;
  WORD channels = 2;
  WORD bits = 16;
  WORD tag = WAVE_FORMAT_PCM;
  GUID sub_format = KSDATAFORMAT_SUBTYPE_PCM;  // with WAVE_FORMAT_EXTENSIBLE
  GUID subtype = MEDIASUBTYPE_PCM;
  // Bytes added to the computed block size; a nonzero value makes the format contradict itself.
  int block_error = 0;
};

// Builds the media type with a format block consistent with its fields, apart from block_error.
// The defaults give 2 * 16 / 8 = 4 bytes a block and 48000 * 4 = 192000 bytes a second.
CMediaType pcm_type(const Pcm& p) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&p.subtype);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEXTENSIBLE ext{};
  WAVEFORMATEX& wf = ext.Format;
  wf.wFormatTag = p.tag;
  wf.nChannels = p.channels;
  wf.nSamplesPerSec = p.rate;
  wf.wBitsPerSample = p.bits;
  wf.nBlockAlign = (WORD)(p.channels * p.bits / 8 + p.block_error);
  wf.nAvgBytesPerSec = p.rate * wf.nBlockAlign;
  // The plain header is the first member of ext, so copying just this many bytes yields an
  // ordinary WAVEFORMATEX.
  size_t size = sizeof(WAVEFORMATEX);
  if (p.tag == WAVE_FORMAT_EXTENSIBLE) {
    // cbSize counts the bytes after the basic header, not the whole structure.
    wf.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    ext.Samples.wValidBitsPerSample = p.bits;
    ext.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    ext.SubFormat = p.sub_format;
    size = sizeof(WAVEFORMATEXTENSIBLE);
  }
  mt.SetFormat(reinterpret_cast<BYTE*>(&ext), (ULONG)size);
  return mt;
}

// The same seed gives the same bytes. Random content makes a lost, repeated or shifted piece show
// up when buffers are compared.
std::vector<BYTE> noise(size_t n, unsigned seed) {
  std::vector<BYTE> v(n);
  std::mt19937 rng(seed);
  for (BYTE& b : v) b = (BYTE)rng();
  return v;
}

class AudioRenderTest : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(velktest::register_module("velkaudio")); }
  // Tests that do not call build() have no graph to stop.
  void TearDown() override {
    if (graph) control()->Stop();
  }

  static CComPtr<IBaseFilter> create(REFCLSID clsid) {
    CComPtr<IBaseFilter> f;
    EXPECT_HR(S_OK,
              CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f)));
    return f;
  }
  // Yields null when the object is null or lacks the interface, so a caller can test the result
  // instead of an HRESULT.
  template <class T>
  static CComPtr<T> as(IUnknown* u) {
    CComPtr<T> p;
    if (u) u->QueryInterface(__uuidof(T), reinterpret_cast<void**>(&p));
    return p;
  }
  CComPtr<IMediaControl> control() { return as<IMediaControl>(graph); }

  // A graph: a scripted PCM source of `samples` 100 ms samples (with or
  // without times) into the DirectSound renderer.
  void build(const Pcm& p, int samples, REFERENCE_TIME seek_duration = 0, bool timed = true) {
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    CMediaType mt = pcm_type(p);
    const WAVEFORMATEX* wf = reinterpret_cast<const WAVEFORMATEX*>(mt.Format());
    bytes_per_second = wf->nAvgBytesPerSec;
    // A tenth of a second: 19200 bytes for the default format.
    LONG chunk = (LONG)(bytes_per_second / 10);
    source = ScriptedSource::Create(mt, 4, chunk);
    // This reference keeps the raw source pointer usable for the rest of the test.
    sourcef = source;
    if (seek_duration) source->EnableSeeking(seek_duration);
    std::vector<ScriptItem> script;
    for (int i = 0; i < samples; i++) {
      ScriptItem it;
      // A different seed for each sample keeps their contents distinct; delivered keeps a copy in
      // script order for later comparison.
      it.data = noise((size_t)chunk, (unsigned)i + 1);
      delivered.insert(delivered.end(), it.data.begin(), it.data.end());
      // Sample 3 runs from 3,000,000 to 4,000,000 in 100 ns units, that is 300 to 400 ms.
      it.start = i * UNITS / 10;
      it.stop = (i + 1) * UNITS / 10;
      // Untimed samples still have the numbers filled in, but these flags mark them as absent.
      it.has_time = it.has_stop = timed;
      script.push_back(std::move(it));
    }
    source->SetScript(std::move(script));
    renderer = create(CLSID_DSoundRender);
    ASSERT_TRUE(renderer);
    ASSERT_HR(S_OK, graph->AddFilter(sourcef, u"Source"));
    ASSERT_HR(S_OK, graph->AddFilter(renderer, u"Default DirectSound Device"));
    // A direct connection with this exact type keeps the graph from inserting a converter between
    // source and renderer.
    ASSERT_HR(S_OK, graph->ConnectDirect(first_pin(sourcef, PINDIR_OUTPUT), first_pin(renderer, PINDIR_INPUT), &mt));
    probe = as<IVelkAudioRendererProbe>(renderer);
    ASSERT_TRUE(probe);
  }
  LONGLONG consumed() {
    // A count cannot be negative, so -1 stays recognizable if the call fails.
    LONGLONG n = -1;
    EXPECT_HR(S_OK, probe->GetBytesConsumed(&n));
    return n;
  }

  CComPtr<IGraphBuilder> graph;
  ScriptedSource* source = nullptr;
  CComPtr<IBaseFilter> sourcef;
  CComPtr<IBaseFilter> renderer;
  CComPtr<IVelkAudioRendererProbe> probe;
  // The bytes of one pass through the script, against which counts and captured audio are checked.
  std::vector<BYTE> delivered;
  DWORD bytes_per_second = 0;
};

TEST_F(AudioRenderTest, FoundByFriendlyNameInTheAudioRendererCategory) {
  CComPtr<ICreateDevEnum> devenum;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                   reinterpret_cast<void**>(&devenum)));
  CComPtr<IEnumMoniker> e;
  ASSERT_HR(S_OK, devenum->CreateClassEnumerator(CLSID_AudioRendererCategory, &e, 0));
  ASSERT_TRUE(e);
  std::map<std::u16string, CLSID> found;
  IMoniker* m = nullptr;
  while (e->Next(1, &m, nullptr) == S_OK) {
    CComPtr<IMoniker> moniker;
    // Next already added a reference; Attach takes it over without adding another.
    moniker.Attach(m);
    CComPtr<IPropertyBag> bag;
    ASSERT_HR(S_OK, moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)));
    VARIANT v;
    VariantInit(&v);
    ASSERT_HR(S_OK, bag->Read(u"FriendlyName", &v, nullptr));
    // Copied first, because VariantClear frees the string.
    std::u16string name(v.bstrVal);
    VariantClear(&v);
    CComPtr<IBaseFilter> f;
    ASSERT_HR(S_OK, moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&f)));
    CLSID clsid{};
    ASSERT_HR(S_OK, f->GetClassID(&clsid));
    found[name] = clsid;
  }
  // Presence is checked before the lookups below, since operator[] would insert an empty CLSID for
  // a missing name.
  ASSERT_EQ(found.count(u"Default DirectSound Device"), 1u);
  ASSERT_EQ(found.count(u"Default WaveOut Device"), 1u);
  EXPECT_EQ(found[u"Default DirectSound Device"], CLSID_DSoundRender);
  EXPECT_EQ(found[u"Default WaveOut Device"], CLSID_AudioRender);
}

// Both renderers are offered each format twice over: QueryAccept answers S_FALSE for a refusal,
// while a real connection attempt must fail with an error code.
TEST_F(AudioRenderTest, TakesPcmAndRefusesOtherTypes) {
  auto with = [](auto change) {
    Pcm p;
    change(p);
    return p;
  };
  struct Case {
    const char* name;
    Pcm pcm;
    bool accepted;
  };
  // The refused entries mostly differ from a valid format in one respect, such as 9 channels
  // against the accepted 8, so a failure points at the check concerned.
  std::vector<Case> cases = {
      {"16-bit stereo", Pcm{}, true},
      {"8-bit mono", with([](Pcm& p) { p.bits = 8, p.channels = 1, p.rate = 8000; }), true},
      {"24-bit 6 channels", with([](Pcm& p) { p.bits = 24, p.channels = 6; }), true},
      {"32-bit 8 channels", with([](Pcm& p) { p.bits = 32, p.channels = 8, p.rate = 96000; }), true},
      {"extensible PCM", with([](Pcm& p) { p.tag = WAVE_FORMAT_EXTENSIBLE; }), true},
      {"extensible float",
       with([](Pcm& p) { p.tag = WAVE_FORMAT_EXTENSIBLE, p.sub_format = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, p.bits = 32; }),
       false},
      {"float", with([](Pcm& p) { p.tag = WAVE_FORMAT_IEEE_FLOAT, p.subtype = MEDIASUBTYPE_IEEE_FLOAT, p.bits = 32; }),
       false},
      {"12-bit", with([](Pcm& p) { p.bits = 12; }), false},
      {"9 channels", with([](Pcm& p) { p.channels = 9; }), false},
      {"wrong block size", with([](Pcm& p) { p.block_error = 1; }), false},
      {"MPEG audio subtype", with([](Pcm& p) { p.subtype = MEDIASUBTYPE_MPEG1AudioPayload; }), false},
  };
  for (REFCLSID clsid : {CLSID_DSoundRender, CLSID_AudioRender}) {
    CComPtr<IBaseFilter> r = create(clsid);
    IPin* in = first_pin(r, PINDIR_INPUT);
    ASSERT_TRUE(in);
    CComPtr<IBaseFilter> src(ScriptedSource::Create(pcm_type(Pcm{})));
    IPin* out = first_pin(src, PINDIR_OUTPUT);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      CMediaType mt = pcm_type(c.pcm);
      EXPECT_HR(c.accepted ? S_OK : S_FALSE, in->QueryAccept(&mt));
      // Accepted types are not connected, because a connected pin would turn down the later cases
      // for that reason instead of their format.
      if (!c.accepted) {
        EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, in->ReceiveConnection(out, &mt));
      }
    }
    CMediaType video = MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
    EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, in->ReceiveConnection(out, &video));
    // The major type and subtype fit here, but no wave format is supplied with them.
    CMediaType no_format = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, in->ReceiveConnection(out, &no_format));
  }
}

TEST_F(AudioRenderTest, ClockFollowsTheAudioPlayedAndEndsAfterTheLastSample) {
  build(Pcm{}, 30);  // 3 s
  CComPtr<IReferenceClock> own = as<IReferenceClock>(renderer);
  ASSERT_TRUE(own);
  ASSERT_TRUE(SUCCEEDED(control()->Run()));
  // The graph's default clock is the renderer's.
  CComPtr<IMediaFilter> mf = as<IMediaFilter>(graph);
  CComPtr<IReferenceClock> chosen;
  ASSERT_HR(S_OK, mf->GetSyncSource(&chosen));
  // Compares COM identity, as two interface pointers to one object need not be equal.
  EXPECT_TRUE(IsEqualObject(chosen, own));

  // A fifth of a second, 38400 bytes, must have played so that the start-up delay stays out of the
  // measurements.
  ASSERT_TRUE(WaitUntil([&] { return consumed() >= bytes_per_second / 5; }, 3000));
  // The clock, the bytes played and the system time bracketing both.
  struct Reading {
    REFERENCE_TIME clock = 0, before = 0, after = 0;
    LONGLONG played = 0;
  };
  // System time in the clock's own 100 ns units.
  auto wall = [] {
    return (REFERENCE_TIME)(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count() /
                            100);
  };
  // The order matters: the clock and byte count are read between two system times, so the true
  // moment of both lies within before and after.
  auto read = [&] {
    Reading r;
    r.before = wall();
    own->GetTime(&r.clock);
    r.played = consumed();
    r.after = wall();
    return r;
  };
  // Spans of 200 ms until one in which the device played throughout: a
  // loaded machine may feed it late, and while it has nothing to play its
  // clock runs on with the system's. In every span the clock keeps the
  // system's pace, and audio plays in real time, not faster.
  bool matched = false;
  Reading r1 = read();
  // Twelve spans take about 2.4 s, which with the 0.2 s already played still fits inside the 3 s
  // of audio.
  for (int span = 0; span < 12 && !matched; span++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Reading r2 = read();
    double clock_span = (double)(r2.clock - r1.clock);
    // Bytes turned into clock units: 38400 bytes are 38400 * 10,000,000 / 192000 = 2,000,000, or
    // 200 ms.
    double audio_span = (double)(r2.played - r1.played) * UNITS / bytes_per_second;
    // 1 ms covers the rounding of bytes to clock units.
    const double ms = 10000;
    // The shortest possible time between the two readings runs from the end of the first to the
    // start of the second; the longest, used below, runs from the first's start to the second's
    // end.
    EXPECT_GE(clock_span, (double)(r2.before - r1.after) - ms) << span;
    EXPECT_LE(clock_span, (double)(r2.after - r1.before) + ms) << span;
    EXPECT_LE(audio_span, (double)(r2.after - r1.before) + ms) << span;
    // Audio may fall behind the clock when the device runs dry, but must not get ahead of it.
    EXPECT_GE(clock_span, audio_span - ms) << span;
    // One percent of a 200 ms span allows a difference of 2 ms.
    matched = std::abs(clock_span - audio_span) <= clock_span * 0.01;
    // The next span begins where this one ended, leaving no stretch unchecked.
    r1 = r2;
  }
  EXPECT_TRUE(matched) << "the clock never followed the audio played";

  CComPtr<IMediaEvent> ev = as<IMediaEvent>(graph);
  LONG code = 0;
  ASSERT_HR(S_OK, ev->WaitForCompletion(10000, &code));
  EXPECT_EQ(code, EC_COMPLETE);
  // Everything delivered has played by then.
  EXPECT_EQ(consumed(), (LONGLONG)delivered.size());
  LONGLONG received = 0;
  EXPECT_HR(S_OK, probe->GetBytesReceived(&received));
  EXPECT_EQ(received, (LONGLONG)delivered.size());

  // The last second received is kept.
  LONG kept = 0;
  // With no buffer the call reports just how much is held.
  ASSERT_HR(S_OK, probe->GetCapturedAudio(nullptr, 0, &kept));
  // 576000 bytes were delivered, but one second's worth, 192000, remains.
  ASSERT_EQ(kept, (LONG)bytes_per_second);
  std::vector<BYTE> tail(bytes_per_second);
  ASSERT_HR(S_OK, probe->GetCapturedAudio(tail.data(), (LONG)tail.size(), &kept));
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), delivered.end() - bytes_per_second));
  // A smaller buffer gets the newest bytes.
  std::vector<BYTE> last(100);
  ASSERT_HR(S_OK, probe->GetCapturedAudio(last.data(), 100, &kept));
  EXPECT_EQ(kept, 100);
  EXPECT_TRUE(std::equal(last.begin(), last.end(), delivered.end() - 100));
}

TEST_F(AudioRenderTest, UntimedAudioIsTakenAsTheDevicePlaysIt) {
  build(Pcm{}, 8, 0, false);  // 0.8 s
  auto w0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(SUCCEEDED(control()->Run()));
  ASSERT_TRUE(WaitUntil([&] { return consumed() >= bytes_per_second / 5; }, 3000));
  // The device holds little more than one sample ahead.
  LONGLONG received = 0;
  probe->GetBytesReceived(&received);
  // Three tenths of a second is 57600 bytes, three samples. Received was read first, so audio
  // played in between can only make the difference smaller.
  EXPECT_LE(received - consumed(), (LONGLONG)bytes_per_second * 3 / 10);
  LONG code = 0;
  ASSERT_HR(S_OK, as<IMediaEvent>(graph)->WaitForCompletion(3000, &code));
  auto elapsed = std::chrono::steady_clock::now() - w0;
  // Without timestamps, only the device's pace can stretch 0.8 s of audio over this long; 50 ms is
  // left as tolerance.
  EXPECT_GE(elapsed, std::chrono::milliseconds(750));
  EXPECT_EQ(consumed(), (LONGLONG)delivered.size());
}

// Both counts must restart with the run: 57600 bytes each time, where a carried-over count would
// reach 115200 on the second.
TEST_F(AudioRenderTest, EachRunStartsFromAnEmptyDevice) {
  build(Pcm{}, 3, 0);  // 0.3 s a run
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(SUCCEEDED(control()->Run()));
    LONG code = 0;
    ASSERT_HR(S_OK, as<IMediaEvent>(graph)->WaitForCompletion(3000, &code));
    EXPECT_EQ(consumed(), (LONGLONG)delivered.size());
    LONG kept = 0;
    probe->GetCapturedAudio(nullptr, 0, &kept);
    // The run is shorter than the one second that is kept, so the whole of it is still there.
    EXPECT_EQ(kept, (LONG)delivered.size());
    ASSERT_HR(S_OK, control()->Stop());
  }
}

TEST_F(AudioRenderTest, IdleClockRunsWithSystemTimeAndServesAdvises) {
  CComPtr<IBaseFilter> r = create(CLSID_AudioRender);
  CComPtr<IReferenceClock> clock = as<IReferenceClock>(r);
  ASSERT_TRUE(clock);
  REFERENCE_TIME t1 = 0, t2 = 0;
  // Taken before the first clock reading, and wall is computed after the second, so the system
  // span encloses the clock span and serves as its upper limit.
  auto w1 = std::chrono::steady_clock::now();
  ASSERT_HR(S_OK, clock->GetTime(&t1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  clock->GetTime(&t2);
  auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - w1).count() / 100;
  EXPECT_GE(t2 - t1, 50 * 10000);
  EXPECT_LE(t2 - t1, wall);

  // The event resets itself after one wait; the semaphore starts at zero, so a successful wait
  // below proves that a tick came.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE sem = CreateSemaphoreW(nullptr, 0, 100, nullptr);
  DWORD_PTR one = 0, periodic = 0;
  clock->GetTime(&t1);
  // Due at base plus offset, 20 ms after t1; the periodic advise first fires at 10 ms and then
  // every 10 ms.
  ASSERT_HR(S_OK, clock->AdviseTime(t1, 20 * 10000, (HEVENT)event, &one));
  ASSERT_HR(S_OK, clock->AdvisePeriodic(t1 + 10 * 10000, 10 * 10000, (HSEMAPHORE)sem, &periodic));
  EXPECT_EQ(WaitForSingleObject(event, 2000), WAIT_OBJECT_0);
  clock->GetTime(&t2);
  // The clock itself must have reached the due time once the event is set, so an early signal
  // fails here.
  EXPECT_GE(t2, t1 + 20 * 10000);
  for (int i = 0; i < 3; i++) EXPECT_EQ(WaitForSingleObject(sem, 2000), WAIT_OBJECT_0);
  // A periodic advise lasts until it is withdrawn, which has to happen before its semaphore is
  // closed.
  EXPECT_HR(S_OK, clock->Unadvise(periodic));
  EXPECT_HR(S_FALSE, clock->Unadvise(one));  // fired: gone already
  EXPECT_HR(E_INVALIDARG, clock->AdviseTime(t1, 0, (HEVENT)0, &one));
  EXPECT_HR(E_INVALIDARG, clock->AdvisePeriodic(t1, 0, (HSEMAPHORE)sem, &one));
  EXPECT_HR(E_POINTER, clock->GetTime(nullptr));
  CloseHandle(event);
  CloseHandle(sem);
}

TEST_F(AudioRenderTest, BasicAudioKeepsItsValues) {
  for (REFCLSID clsid : {CLSID_DSoundRender, CLSID_AudioRender}) {
    CComPtr<IBaseFilter> r = create(clsid);
    CComPtr<IBasicAudio> audio = as<IBasicAudio>(r);
    ASSERT_TRUE(audio);
    // Starts at a value other than the expected 0, so a getter that writes nothing is noticed.
    LONG v = 1;
    EXPECT_HR(S_OK, audio->get_Volume(&v));
    EXPECT_EQ(v, 0);
    EXPECT_HR(S_OK, audio->put_Volume(-2500));
    // This and the next value lie one step outside the range of -10000 to 0. The refusals must
    // leave the stored -2500 as it was.
    EXPECT_HR(E_INVALIDARG, audio->put_Volume(1));
    EXPECT_HR(E_INVALIDARG, audio->put_Volume(-10001));
    EXPECT_HR(S_OK, audio->get_Volume(&v));
    EXPECT_EQ(v, -2500);
    EXPECT_HR(S_OK, audio->put_Balance(-10000));
    // Replaces the lower limit just accepted, so the getter has to return the latest value.
    EXPECT_HR(S_OK, audio->put_Balance(3000));
    EXPECT_HR(E_INVALIDARG, audio->put_Balance(10001));
    EXPECT_HR(S_OK, audio->get_Balance(&v));
    EXPECT_EQ(v, 3000);
    EXPECT_HR(E_POINTER, audio->get_Volume(nullptr));
  }
}

// The graph is used while stopped: a seek made on it has to travel through the renderer to the
// source, and a volume set on it has to arrive at the renderer.
TEST_F(AudioRenderTest, GraphSeekingAndVolumeReachTheRenderer) {
  build(Pcm{}, 3, 3 * UNITS / 10);
  CComPtr<IMediaSeeking> seeking = as<IMediaSeeking>(graph);
  LONGLONG duration = 0;
  ASSERT_HR(S_OK, seeking->GetDuration(&duration));
  EXPECT_EQ(duration, 3 * UNITS / 10);
  LONGLONG pos = UNITS / 10;
  // Just the start moves, to 100 ms; the stop position is left alone.
  ASSERT_HR(S_OK, seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  EXPECT_EQ(source->SeekStart(), UNITS / 10);

  CComPtr<IBasicAudio> audio = as<IBasicAudio>(graph);
  ASSERT_TRUE(audio);
  ASSERT_HR(S_OK, audio->put_Volume(-600));
  LONG v = 0;
  // Read from the renderer, not the graph, to show that the value was passed on.
  as<IBasicAudio>(renderer)->get_Volume(&v);
  EXPECT_EQ(v, -600);
}

}  // namespace

// The callback filter in a graph between a scripted source and a
// collecting sink.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <memory>
#include <thread>

#include "dvdmedia.h"
#include "graph_runner.h"
#include "mmreg.h"
#include "streams.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "vlqcallback.h"

namespace {

using velk::dstest::CollectingSink;
using velk::dstest::ReceivedSample;
using velk::dstest::ScriptedSource;
using velk::dstest::ScriptItem;

// Builds a video type whose subtype and format block vary independently. Only the VideoInfo branch
// fills bit count and image size, and it sets 16 bits whatever the subtype, so the RGB24 case
// carries 16 as well. The VideoInfo2 branch leaves both at zero. A negative h is allowed and is
// stored with its sign.
CMediaType VideoType(const GUID& subtype, const GUID& formatType, LONG w, LONG h) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  if (formatType == FORMAT_VideoInfo2) {
    VIDEOINFOHEADER2 v{};
    v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v.bmiHeader.biWidth = w;
    v.bmiHeader.biHeight = h;
    mt.SetFormatType(&FORMAT_VideoInfo2);
    // SetFormat copies the block into the type, so the local header may go out of scope
    // afterwards.
    mt.SetFormat(reinterpret_cast<BYTE*>(&v), sizeof v);
  } else {
    VIDEOINFOHEADER v{};
    v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v.bmiHeader.biWidth = w;
    v.bmiHeader.biHeight = h;
    v.bmiHeader.biBitCount = 16;
    // The absolute height keeps the size positive for top-down pictures: 320 by -240 gives 320 *
    // 240 * 2 = 153600 bytes.
    v.bmiHeader.biSizeImage = DWORD(w * std::abs(h) * 2);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetFormat(reinterpret_cast<BYTE*>(&v), sizeof v);
  }
  return mt;
}

// The format tag is PCM for every subtype, so the AAC and MPEG audio cases differ from PCM only by
// the subtype GUID. The derived fields follow from the arguments: 2 channels of 16 bits give a
// block of 4 bytes, and at 48000 Hz that makes 192000 bytes per second.
CMediaType AudioType(const GUID& subtype, WORD channels, WORD bits, DWORD rate) {
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = channels;
  w.nSamplesPerSec = rate;
  w.wBitsPerSample = bits;
  w.nBlockAlign = WORD(channels * bits / 8);
  w.nAvgBytesPerSec = rate * w.nBlockAlign;
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetFormat(reinterpret_cast<BYTE*>(&w), sizeof w);
  return mt;
}

// What one callback call saw.
struct Call {
  int slot = 0;  // 1 video, 2 audio, 21 media, 255 media type
  // Only OnMedia sets this; -1 marks a call that came through another slot.
  int32_t kind = -1;
  // The meaning depends on the slot: OnMedia stores whether a format pointer came with the call,
  // OnMediaType whether pUnk was null. The video and audio callbacks leave it false.
  bool hasFormat = false;
  VLQ_CALLBACK_VIDEO_FORMAT video{};
  VLQ_CALLBACK_AUDIO_FORMAT audio{};
  GUID major{}, sub{};
  std::vector<BYTE> format;
  std::vector<BYTE> data;
  int64_t time = 0;
  void* context = nullptr;
};

// Callbacks can run on a different thread from the test body, so Add and Get both take the lock,
// and Get hands out a copy that later calls cannot change. Tests that clear `calls` directly do so
// only between runs, when no samples are flowing.
struct Recorder {
  std::mutex m;
  std::vector<Call> calls;
  void Add(Call c) {
    std::lock_guard<std::mutex> l(m);
    calls.push_back(std::move(c));
  }
  std::vector<Call> Get() {
    std::lock_guard<std::mutex> l(m);
    return calls;
  }
};

// Keeps the call's data and time with what `fill` takes from the format.
template <typename Fill>
int32_t Record(int slot, BYTE* data, int32_t len, int64_t t, void* ctx, Fill fill) {
  Call c;
  c.slot = slot;
  fill(c);
  // The bytes are copied during the call, so the comparison made after the run does not depend on
  // the sample buffer still holding them.
  c.data.assign(data, data + len);
  c.time = t;
  c.context = ctx;
  // The context registered with SetCallback must therefore be a Recorder that outlives the
  // streaming.
  static_cast<Recorder*>(ctx)->Add(std::move(c));
  return 1;
}

// lpFormat is untyped, and the stream kind decides which structure it points to. It is read only
// for YUY2, PCM and MPEG audio, and only when not null; for other kinds `video` and `audio` stay
// zeroed.
int32_t CALLBACK OnMedia(VLQ_CALLBACK_MEDIA_FORMAT f, BYTE* data, int32_t len, int64_t t, void* ctx) {
  return Record(21, data, len, t, ctx, [&](Call& c) {
    c.kind = f.dwStreamKind;
    c.hasFormat = f.lpFormat != nullptr;
    if (f.dwStreamKind == VLQ_STREAM_KIND_YUY2 && f.lpFormat)
      c.video = *static_cast<VLQ_CALLBACK_VIDEO_FORMAT*>(f.lpFormat);
    if ((f.dwStreamKind == VLQ_STREAM_KIND_PCM || f.dwStreamKind == VLQ_STREAM_KIND_MPEG_AUDIO) && f.lpFormat)
      c.audio = *static_cast<VLQ_CALLBACK_AUDIO_FORMAT*>(f.lpFormat);
  });
}
int32_t CALLBACK OnVideo(VLQ_CALLBACK_VIDEO_FORMAT f, BYTE* data, int32_t len, int64_t t, void* ctx) {
  return Record(1, data, len, t, ctx, [&](Call& c) { c.video = f; });
}
int32_t CALLBACK OnAudio(VLQ_CALLBACK_AUDIO_FORMAT f, BYTE* data, int32_t len, int64_t t, void* ctx) {
  return Record(2, data, len, t, ctx, [&](Call& c) { c.audio = f; });
}
// The type arrives by value, but its pbFormat still points at a block owned elsewhere. The block
// is copied here and not freed.
int32_t CALLBACK OnMediaType(AM_MEDIA_TYPE mt, BYTE* data, int32_t len, int64_t t, void* ctx) {
  return Record(255, data, len, t, ctx, [&](Call& c) {
    c.major = mt.majortype;
    c.sub = mt.subtype;
    c.hasFormat = mt.pUnk == nullptr;
    c.format.assign(mt.pbFormat, mt.pbFormat + mt.cbFormat);
  });
}

// Makes n samples that can be told apart by length, content and time. Sample i has size + i bytes
// and starts at 1000000 + i * 400000, in units of 100 ns. With size 752, sample 2 has 754 bytes
// and runs from 1800000 to 2200000, that is from 180 to 220 ms. Lost, swapped or truncated samples
// thus show up in the comparison.
std::vector<ScriptItem> Script(int n, size_t size) {
  std::vector<ScriptItem> items;
  for (int i = 0; i < n; ++i) {
    ScriptItem it;
    it.data.resize(size + size_t(i));
    for (size_t k = 0; k < it.data.size(); ++k) it.data[k] = BYTE(i * 31 + k * 7);
    it.start = 1000000 + REFERENCE_TIME(i) * 400000;
    it.stop = it.start + 400000;
    items.push_back(std::move(it));
  }
  return items;
}

// Source -> callback filter -> sink in a graph of its own.
struct Rig {
  // The checks are EXPECT because a gtest ASSERT returns from the function and cannot be used in a
  // constructor. The module must already be registered, since the filter is created by its CLSID.
  Rig() {
    EXPECT_TRUE(runner.ok());
    EXPECT_EQ(CoCreateInstance(CLSID_VelkCallbackFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               (void**)&filter),
              S_OK);
    control = CComQIPtr<IVelkCodecControl>(filter);
    EXPECT_TRUE(control);
  }
  // The raw pointers give access to the test-only methods of source and sink, while the two
  // CComPtr members hold references that keep the objects alive.
  void Build(const CMediaType& mt) {
    source = ScriptedSource::Create(mt, 4, 8192);
    sourceRef = source;
    sink = CollectingSink::Create();
    sinkRef = sink;
    ASSERT_EQ(runner.Chain({source, filter, sink}), S_OK);
  }
  // Can be called repeatedly on one built graph: the sink is emptied first, so its samples belong
  // to the latest run only. Returns after the script has run to its end.
  void Play(std::vector<ScriptItem> items) {
    sink->Reset();
    source->SetScript(std::move(items));
    ASSERT_EQ(runner.RunToEnd(10000), S_OK);
  }
  // The count is asserted before the loop, so indexing `got` stays in range. Stop times are not
  // compared.
  void ExpectPassedThrough(const std::vector<ScriptItem>& items) {
    auto got = sink->Samples();
    ASSERT_EQ(got.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(got[i].data, items[i].data) << i;
      EXPECT_EQ(got[i].start, items[i].start) << i;
    }
  }

  // Members are destroyed in reverse order, so the filter references below are released before the
  // runner goes.
  velk::dstest::GraphRunner runner;
  CComPtr<IBaseFilter> filter;
  CComQIPtr<IVelkCodecControl> control;
  ScriptedSource* source = nullptr;
  CollectingSink* sink = nullptr;
  CComPtr<IBaseFilter> sourceRef, sinkRef;
};

// Each test gets a new rig, created after the module is registered. `control` is borrowed from the
// rig and is valid only until TearDown. The rig is destroyed there, before `rec`, so the filter
// does not outlive the recorder registered with it.
class CallbackFilterTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("vlqcallback"));
    rig = std::make_unique<Rig>();
    control = rig->control;
    ASSERT_TRUE(control);
  }
  void TearDown() override { rig.reset(); }
  void Build(const CMediaType& mt) { rig->Build(mt); }
  void Play(std::vector<ScriptItem> items) { rig->Play(std::move(items)); }
  void ExpectPassedThrough(const std::vector<ScriptItem>& items) { rig->ExpectPassedThrough(items); }

  std::unique_ptr<Rig> rig;
  IVelkCodecControl* control = nullptr;
  Recorder rec;
};

TEST_F(CallbackFilterTest, MediaCallbackKindsAndFormats) {
  struct Case {
    const char* name;
    CMediaType mt;
    int32_t kind;
    bool hasFormat;
  };
  const Case cases[] = {
      {"YUY2", VideoType(MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 64, 48), VLQ_STREAM_KIND_YUY2, true},
      {"PCM", AudioType(MEDIASUBTYPE_PCM, 2, 16, 48000), VLQ_STREAM_KIND_PCM, true},
      {"H.264", VideoType(MEDIASUBTYPE_H264, FORMAT_VideoInfo2, 1920, 1080), VLQ_STREAM_KIND_H264, false},
      {"HEVC", VideoType(MEDIASUBTYPE_HEVC, FORMAT_VideoInfo, 1280, 720), VLQ_STREAM_KIND_HEVC, false},
      {"AAC", AudioType(MEDIASUBTYPE_RAW_AAC1, 2, 16, 44100), VLQ_STREAM_KIND_AAC, false},
      {"MPEG audio", AudioType(MEDIASUBTYPE_MPEG2_AUDIO, 1, 16, 32000), VLQ_STREAM_KIND_MPEG_AUDIO, true},
      {"TS", velk::dstest::MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT), VLQ_STREAM_KIND_MPEG2_TS, false},
      {"other video", VideoType(MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 8, 8), VLQ_STREAM_KIND_OTHER, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig g;  // a fresh graph and filter per input type
    // Hides the fixture's `control`, which belongs to a different filter; registrations here must
    // go to the filter in `g`.
    IVelkCodecControl* control = g.control;
    Recorder r;
    // The media-type slot survives the next registration, but the media
    // callback comes first: each sample reaches one callback only.
    ASSERT_EQ(control->SetCallback(VLQ_CALLBACK_TYPE_MEDIA_TYPE, (void*)&OnMediaType, &r), 0);
    ASSERT_EQ(control->SetCallback(VLQ_CALLBACK_TYPE_MEDIA, (void*)&OnMedia, &r), 0);
    g.Build(c.mt);
    const auto items = Script(5, 188 * 4);
    g.Play(items);
    g.ExpectPassedThrough(items);
    const auto calls = r.Get();
    ASSERT_EQ(calls.size(), items.size());
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].slot, 21);
      EXPECT_EQ(calls[i].kind, c.kind);
      EXPECT_EQ(calls[i].hasFormat, c.hasFormat);
      EXPECT_EQ(calls[i].data, items[i].data);
      // The callback gets the sample's own start time, so the first call reports 1000000 and not
      // zero.
      EXPECT_EQ(calls[i].time, items[i].start);
      EXPECT_EQ(calls[i].context, &r);
    }
    if (c.kind == VLQ_STREAM_KIND_YUY2) {
      EXPECT_EQ(calls[0].video.dwWidth, 64);
      EXPECT_EQ(calls[0].video.dwHeight, 48);
      // 64 pixels at 2 bytes each.
      EXPECT_EQ(calls[0].video.dwStride, 128);
      EXPECT_EQ(calls[0].video.dwPixelFormat, 0x32595559u);
    }
    if (c.kind == VLQ_STREAM_KIND_PCM) {
      EXPECT_EQ(calls[0].audio.dwChannels, 2);
      EXPECT_EQ(calls[0].audio.dwBitsPerSample, 16);
      EXPECT_EQ(calls[0].audio.dwSamplingRate, 48000);
    }
    if (c.kind == VLQ_STREAM_KIND_MPEG_AUDIO) {
      EXPECT_EQ(calls[0].audio.dwSamplingRate, 32000);
    }
  }
}

TEST_F(CallbackFilterTest, VideoAudioAndMediaTypeSlots) {
  // Video callback on YUY2, and the same callback told the video format on
  // any other stream it sees.
  ASSERT_EQ(control->SetCallback(VLQ_CALLBACK_TYPE_VIDEO2, (void*)&OnVideo, &rec), 0);
  const CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 320, -240);
  Build(yuy2);
  auto items = Script(3, 1000);
  Play(items);
  auto calls = rec.Get();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].slot, 1);
  EXPECT_EQ(calls[0].video.dwWidth, 320);
  EXPECT_EQ(calls[0].video.dwHeight, -240);  // sign kept
  EXPECT_EQ(calls[0].video.dwStride, 640);
  EXPECT_EQ(calls[2].data, items[2].data);

  // Kind 11 then kind 2: only the audio callback stays.
  rec.calls.clear();
  ASSERT_EQ(control->SetCallback(VLQ_CALLBACK_TYPE_AUDIO, (void*)&OnAudio, &rec), 0);
  Play(items);
  calls = rec.Get();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].slot, 2);
  EXPECT_EQ(calls[0].audio.dwChannels, 0);  // no audio type seen yet

  // Media-type callback: the connected type with its format block.
  rec.calls.clear();
  ASSERT_EQ(control->SetCallback(VLQ_CALLBACK_TYPE_MEDIA_TYPE, (void*)&OnMediaType, &rec), 0);
  // A null function removes one registration. If it removed the media-type callback too, `rec`
  // would stay empty and the count below would fail.
  ASSERT_EQ(control->SetCallback(VLQ_CALLBACK_TYPE_AUDIO, nullptr, &rec), 0);  // clears audio only
  Play(items);
  calls = rec.Get();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].slot, 255);
  EXPECT_EQ(calls[0].major, MEDIATYPE_Video);
  EXPECT_EQ(calls[0].sub, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(calls[0].format, std::vector<BYTE>(yuy2.pbFormat, yuy2.pbFormat + yuy2.cbFormat));
  ExpectPassedThrough(items);
}

TEST_F(CallbackFilterTest, FormatFollowsTheConnectedAndInBandTypeOnly) {
  ASSERT_EQ(control->SetCallback(VLQ_CALLBACK_TYPE_MEDIA, (void*)&OnMedia, &rec), 0);
  Build(VideoType(MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 64, 48));
  // A type that upstream refuses is only examined: it changes nothing.
  CComPtr<IPin> connectedOut;
  {
    CComPtr<IEnumPins> e;
    rig->filter->EnumPins(&e);
    IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) {
      PIN_DIRECTION d;
      p->QueryDirection(&d);
      // Attach takes over the reference that Next returned, so only the pins that are not kept are
      // released by hand.
      if (d == PINDIR_OUTPUT) connectedOut.Attach(p);
      else p->Release();
    }
  }
  ASSERT_TRUE(connectedOut);
  const CMediaType h264 = VideoType(MEDIASUBTYPE_H264, FORMAT_VideoInfo2, 1920, 1080);
  // The question alone must leave the stored format as it is; the width of 64 in the first two
  // calls below confirms that 1920 was not taken over.
  EXPECT_NE(connectedOut->QueryAccept(&h264), S_OK);
  // The third sample brings a new size in band.
  auto items = Script(4, 64);
  // Only this item carries a type. Sample 2 must already report 32 pixels and a stride of 32 * 2 =
  // 64, and sample 3, which brings no type, must still report the new height of 16.
  items[2].media_type = VideoType(MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 32, 16);
  Play(items);
  const auto calls = rec.Get();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].kind, VLQ_STREAM_KIND_YUY2);
  EXPECT_EQ(calls[0].video.dwWidth, 64);
  EXPECT_EQ(calls[1].video.dwWidth, 64);
  EXPECT_EQ(calls[2].video.dwWidth, 32);
  EXPECT_EQ(calls[2].video.dwStride, 64);
  EXPECT_EQ(calls[3].video.dwHeight, 16);
}

TEST_F(CallbackFilterTest, DisabledCallbacksStillPassSamples) {
  ASSERT_EQ(control->SetCallback(VLQ_CALLBACK_TYPE_MEDIA, (void*)&OnMedia, &rec), 0);
  int32_t v = 0;
  // The callback stays registered; only the switch is off, so an empty recorder shows that the
  // switch alone holds calls back.
  ASSERT_EQ(control->SetParameter(VLQ_CALLBACK_PARAM_ENABLE, &v), 0);
  Build(AudioType(MEDIASUBTYPE_PCM, 1, 16, 8000));
  const auto items = Script(4, 320);
  Play(items);
  EXPECT_TRUE(rec.Get().empty());
  ExpectPassedThrough(items);
}

TEST_F(CallbackFilterTest, ParameterAndRegistrationResults) {
  int32_t v = 1, out = -1;
  int32_t two = 2, minus = -1;
  EXPECT_EQ(control->SetParameter(1, &v), -4);
  EXPECT_EQ(control->SetParameter(0, nullptr), -4);
  EXPECT_EQ(control->SetParameter(0, &two), -4);
  EXPECT_EQ(control->SetParameter(0, &minus), -4);
  EXPECT_EQ(control->GetParameter(0, &out), 0);
  // No set call has succeeded yet, so 1 is also the starting value. `out` began as -1, which
  // proves that GetParameter wrote it.
  EXPECT_EQ(out, 1);  // unchanged by the refusals
  EXPECT_EQ(control->GetParameter(5, &out), -4);
  EXPECT_EQ(control->GetParameter(0, nullptr), -4);
  v = 0;
  EXPECT_EQ(control->SetParameter(0, &v), 0);
  EXPECT_EQ(control->GetParameter(0, &out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(control->SetCallback(77, (void*)&OnMedia, &rec), 0);  // unknown kind: stores nothing

  // The interface shares the filter's identity.
  CComPtr<IUnknown> a, b;
  rig->filter->QueryInterface(IID_IUnknown, (void**)&a);
  control->QueryInterface(IID_IUnknown, (void**)&b);
  // COM requires every interface of one object to return the same IUnknown pointer, so equal
  // pointers mean one object.
  EXPECT_EQ(a.p, b.p);
}

// Lets the test hold a callback open. `m` guards the flags and the count, and `cv` serves both
// directions: the callback announces `entered`, the test announces `release`. Both sides wait on a
// condition, so a wake-up meant for the other does no harm.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  int calls = 0;
};

int32_t CALLBACK BlockingMedia(VLQ_CALLBACK_MEDIA_FORMAT, BYTE*, int32_t, int64_t, void* ctx) {
  Gate* g = static_cast<Gate*>(ctx);
  std::unique_lock<std::mutex> l(g->m);
  ++g->calls;
  g->entered = true;
  g->cv.notify_all();
  // The wait gives up the mutex, so the test can lock it while the callback is held. `release` is
  // never set back, so later calls return at once.
  g->cv.wait(l, [g] { return g->release; });
  return 1;
}

TEST_F(CallbackFilterTest, DeregistrationWaitsForTheCallbackInProgress) {
  Gate gate;
  ASSERT_EQ(control->SetCallback(VLQ_CALLBACK_TYPE_MEDIA, (void*)&BlockingMedia, &gate), 0);
  Build(velk::dstest::MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT));
  rig->source->SetScript(Script(6, 188));
  // Run and not Play, because Play waits for the end of the script, which cannot come while the
  // callback is held.
  ASSERT_EQ(rig->runner.Run(), S_OK);
  {
    std::unique_lock<std::mutex> l(gate.m);
    ASSERT_TRUE(gate.cv.wait_for(l, std::chrono::seconds(5), [&] { return gate.entered; }));
  }
  std::atomic<bool> returned{false};
  int callsAtReturn = -1;
  std::thread t([&] {
    control->SetCallback(VLQ_CALLBACK_TYPE_MEDIA, nullptr, nullptr);
    // The count is taken only after SetCallback has returned, so any later call would make it
    // differ from the final `gate.calls`.
    std::lock_guard<std::mutex> l(gate.m);
    callsAtReturn = gate.calls;
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(returned.load());  // still inside the callback
  {
    std::lock_guard<std::mutex> l(gate.m);
    // Set under the mutex, so the callback cannot test the flag, miss this change and then sleep
    // through the notification.
    gate.release = true;
  }
  gate.cv.notify_all();
  t.join();
  EXPECT_TRUE(returned.load());
  EXPECT_TRUE(rig->sink->WaitForEndOfStream(5000));
  rig->runner.Stop();
  // At least one and not exactly one: further samples may reach the callback between its release
  // and the moment the deregistration takes hold.
  EXPECT_GE(callsAtReturn, 1);
  EXPECT_EQ(gate.calls, callsAtReturn);  // none after the deregistration returned
  EXPECT_EQ(rig->sink->SampleCount(), 6);
}

int32_t CALLBACK SelfDeregistering(VLQ_CALLBACK_MEDIA_FORMAT, BYTE*, int32_t, int64_t, void* ctx) {
  auto* c = static_cast<std::pair<IVelkCodecControl*, int>*>(ctx);
  ++c->second;
  // This runs inside the very call a deregistration from another thread would wait for, so waiting
  // here would never end.
  c->first->SetCallback(VLQ_CALLBACK_TYPE_MEDIA, nullptr, nullptr);  // must not deadlock
  return 1;
}

TEST_F(CallbackFilterTest, CallbackMayDeregisterItself) {
  std::pair<IVelkCodecControl*, int> ctx{control, 0};
  ASSERT_EQ(control->SetCallback(VLQ_CALLBACK_TYPE_MEDIA, (void*)&SelfDeregistering, &ctx), 0);
  Build(velk::dstest::MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT));
  Play(Script(4, 188));
  // The first sample's call removes the callback, so the other three samples pass without one, and
  // the sink still gets all four.
  EXPECT_EQ(ctx.second, 1);
  EXPECT_EQ(rig->sink->SampleCount(), 4);
}

}  // namespace

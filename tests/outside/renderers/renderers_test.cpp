// The outside renderers: the null renderer takes any type and ends its
// stream without waiting for the samples' times; the audio renderer is
// the platform's default audio device under its own class id, with that
// device's clock, volume and what it played.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "avref.h"
#include "graph_runner.h"
#include "testing.h"
#include "velk_dshow_testing.h"
#include "velk_outside_renderers.h"
#include "velk_renderprobe.h"

namespace {

namespace vt = velk::dstest;

// Asks for IBaseFilter straight away, so the returned pointer is null whenever creation fails.
// `phr` is optional: tests that need the filter assert the pointer, the one that expects a failure
// reads the code.
CComPtr<IBaseFilter> Make(const CLSID& clsid, HRESULT* phr = nullptr) {
  CComPtr<IBaseFilter> f;
  HRESULT hr =
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f));
  if (phr) *phr = hr;
  return f;
}

CMediaType PcmType() { return avref::PcmType(48000, 2); }

// `blocks` blocks of 10 ms of a ramp, time-stamped from `first`.
std::vector<vt::ScriptItem> Blocks(int blocks, REFERENCE_TIME first, LONG bytes) {
  // Times count units of 100 ns, so 100000 is 10 ms. With `first` 0, block 19 runs from 1900000 to
  // 2000000, and 20 blocks make 200 ms without a gap, each one's stop being the next one's start.
  std::vector<vt::ScriptItem> items;
  for (int i = 0; i < blocks; i++) {
    vt::ScriptItem it;
    it.data.resize(size_t(bytes));
    // Each block starts its ramp 13 higher than the one before and wraps at 256. Block 19 starts
    // at 247, and no two of 20 blocks start alike, so a block can be recognised by its bytes.
    for (LONG k = 0; k < bytes; k++) it.data[size_t(k)] = uint8_t(i * 13 + k);
    it.start = first + REFERENCE_TIME(i) * 100000;
    it.stop = it.start + 100000;
    items.push_back(std::move(it));
  }
  return items;
}

class OutsideRendererTest : public velktest::RootTest {
 protected:
  // Registers the outside renderers only. Tests that play sound register velkaudio themselves, and
  // the last test depends on its not being done here.
  void SetUp() override { ASSERT_TRUE(velktest::register_module("velkoutrender")); }
};

}  // namespace

TEST_F(OutsideRendererTest, NullRendererTakesAnyTypeAndDoesNotWait) {
  const CMediaType types[] = {vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2), PcmType(),
                              vt::MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT),
                              vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1)};
  for (const CMediaType& mt : types) {
    // A new graph, renderer and source for each type, so no connection or end of stream carries
    // over to the next.
    vt::GraphRunner runner;
    CComPtr<IBaseFilter> render = Make(CLSID_VelkNullRender);
    ASSERT_TRUE(render);
    CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(mt));
    // Stamped a minute ahead: a renderer that waited would not end in time.
    src->SetScript(Blocks(20, 600000000, 64));
    // Counted just ahead of the renderer. A quick end alone would also come from a stream that
    // delivered nothing; 20 samples seen rules that out.
    int seen = 0;
    CComPtr<vt::PassThroughFilter> counter(vt::PassThroughFilter::Create());
    counter->SetHook([&](IMediaSample*) {
      seen++;
      return S_OK;
    });
    ASSERT_EQ(runner.Add(render, VELK_OUTSIDE_NULL_RENDER_NAME), S_OK);
    ASSERT_EQ(runner.Chain({src, counter, render}), S_OK);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(runner.RunToEnd(10000), S_OK);
    // The first sample is stamped at 60 s, so ending within 5 s shows that the times were not
    // waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(seen, 20);
    EXPECT_EQ(runner.completions(), 1);
  }
}

TEST_F(OutsideRendererTest, AudioRendererPlaysThroughThePlatformDevice) {
  // The renderer's class comes from velkoutrender but needs this module's device to be created, as
  // the last test shows by leaving it out.
  ASSERT_TRUE(velktest::register_module("velkaudio"));
  CComPtr<IBaseFilter> render = Make(CLSID_VelkAudioRender);
  ASSERT_TRUE(render);
  // One object: every interface leads back to the same identity.
  CComPtr<IReferenceClock> clock;
  CComPtr<IBasicAudio> audio;
  CComPtr<IVelkAudioRendererProbe> probe;
  ASSERT_EQ(render->QueryInterface(IID_PPV_ARGS(&clock)), S_OK);
  ASSERT_EQ(render->QueryInterface(IID_PPV_ARGS(&audio)), S_OK);
  ASSERT_EQ(render->QueryInterface(IID_PPV_ARGS(&probe)), S_OK);
  // COM promises a stable pointer for IUnknown only; other interface pointers of one object may
  // differ. Identity is therefore compared through IUnknown, asked for once from the filter and
  // once from its clock.
  CComPtr<IUnknown> a, b;
  ASSERT_EQ(render->QueryInterface(IID_PPV_ARGS(&a)), S_OK);
  ASSERT_EQ(clock->QueryInterface(IID_PPV_ARGS(&b)), S_OK);
  EXPECT_EQ(a.p, b.p);
  // Volume is in hundredths of a decibel, so -2000 is 20 dB below full. Reading it back shows that
  // the setting is kept before the filter has joined a graph.
  EXPECT_EQ(audio->put_Volume(-2000), S_OK);
  LONG v = 0;
  EXPECT_EQ(audio->get_Volume(&v), S_OK);
  EXPECT_EQ(v, -2000);

  vt::GraphRunner runner;
  // The 1920 here matches the size of the scripted blocks: 10 ms at 48000 Hz is 480 frames, at 4
  // bytes each.
  CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(PcmType(), 4, 1920));
  src->SetScript(Blocks(20, 0, 1920));
  ASSERT_EQ(runner.Add(render, VELK_OUTSIDE_AUDIO_RENDER_NAME), S_OK);
  ASSERT_EQ(runner.Chain({src, render}), S_OK);
  // Its clock runs the graph.
  CComPtr<IMediaFilter> mf;
  ASSERT_EQ(runner.graph()->QueryInterface(IID_PPV_ARGS(&mf)), S_OK);
  // Set before the run starts, so the whole stream is timed by the renderer's clock.
  ASSERT_EQ(mf->SetSyncSource(clock), S_OK);
  EXPECT_EQ(runner.RunToEnd(10000), S_OK);
  LONGLONG received = 0;
  EXPECT_EQ(probe->GetBytesReceived(&received), S_OK);
  EXPECT_EQ(received, 20 * 1920);
  // Room for exactly one block, so the capture can be compared with block 19 whole; its first byte
  // is 247, which no other block starts with.
  std::vector<BYTE> tail(1920);
  LONG copied = 0;
  ASSERT_EQ(probe->GetCapturedAudio(tail.data(), LONG(tail.size()), &copied), S_OK);
  ASSERT_EQ(copied, 1920);
  // The last block played is the last one sent.
  EXPECT_EQ(tail, Blocks(20, 0, 1920).back().data);
}

TEST_F(OutsideRendererTest, AudioRendererRefusesOtherAudio) {
  ASSERT_TRUE(velktest::register_module("velkaudio"));
  vt::GraphRunner runner;
  CComPtr<IBaseFilter> render = Make(CLSID_VelkAudioRender);
  ASSERT_TRUE(render);
  // The same audio major type as the PCM that plays, with an AAC subtype, so the refusal has to
  // come from looking beyond the major type. It shows when the filters are connected, before
  // anything runs.
  CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1)));
  ASSERT_EQ(runner.Add(render, VELK_OUTSIDE_AUDIO_RENDER_NAME), S_OK);
  EXPECT_NE(runner.Chain({src, render}), S_OK);
}

TEST_F(OutsideRendererTest, AudioRendererFailsCleanlyWithoutThePlatformDevice) {
  // Starts as S_OK, so the FAILED check below passes only if Make wrote a failure code over it.
  HRESULT hr = S_OK;
  CComPtr<IBaseFilter> render = Make(CLSID_VelkAudioRender, &hr);
  EXPECT_FALSE(render);
  EXPECT_TRUE(FAILED(hr));
}

// The DMO Wrapper Filter holding the colour-control DMO: pins from the DMO's
// streams, YUY2 frames through ProcessInput/ProcessOutput, the DMO's
// IPropertyStore reached through the wrapper.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "digest.h"
#include "dmo.h"
#include "dmodshow.h"
#include "propsys.h"
#include "streams.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "wmcodecdsp.h"

namespace {

using velk::dstest::CollectingSink;
using velk::dstest::ScriptedSource;
using velk::dstest::ScriptItem;

// Streams generated 64 by 16 frames through a filter graph and compares what arrives with a
// floating-point model of the colour adjustment or with stored digests. The DmoWrapper fixture
// creates the graph and the wrapper; a test then calls build to initialise and connect the
// filters, sets properties through the wrapper's IPropertyStore, and calls play to run a script
// and collect the samples. Initialisation has to come before the pins or the property store are
// used, since neither exists on a fresh wrapper. The sink is reset between runs so that its
// samples and counters cover a single run.
constexpr LONG kWidth = 64;
constexpr LONG kHeight = 16;
// Packed 4:2:2 takes two bytes per pixel, so a frame is 64 * 2 * 16 = 2048 bytes.
constexpr size_t kFrameBytes = kWidth * 2 * kHeight;
// In units of 100 ns: 400000 is 40 ms, or 25 frames a second.
constexpr REFERENCE_TIME kFrameTime = 400000;

// Describes packed 16-bit video of the fixed frame size. Tests pass another subtype to change the
// byte order or to offer a format the wrapper has to refuse; everything else in the type stays the
// same.
CMediaType yuy2_type(const GUID& subtype = MEDIASUBTYPE_YUY2) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  mt.SetSampleSize(kFrameBytes);
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = kFrameTime;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = kWidth;
  vih.bmiHeader.biHeight = kHeight;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 16;
  // The subtype GUIDs of YUY2 and UYVY carry their FourCC in Data1, so the header and the subtype
  // agree.
  vih.bmiHeader.biCompression = subtype.Data1;
  vih.bmiHeader.biSizeImage = kFrameBytes;
  mt.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof vih);
  return mt;
}

// Frames covering the whole byte range, with clipping at both ends.
std::vector<std::vector<BYTE>> make_frames(int n) {
  // The fixed seed gives the same bytes on every run, which the stored digests depend on. The
  // generator is shared by the frames, so their random parts differ.
  std::mt19937 rng(7);
  std::vector<std::vector<BYTE>> frames(n, std::vector<BYTE>(kFrameBytes));
  // Each frame opens with a ramp from 0 to 255, which guarantees every byte value; the remaining
  // bytes are random.
  for (auto& f : frames)
    for (size_t i = 0; i < f.size(); ++i) f[i] = i < 256 ? BYTE(i) : BYTE(rng());
  return frames;
}

struct Adjust {
  const char* name;
  LONG brightness, contrast, hue, saturation;
};

BYTE ref_clamp(double v) { return (BYTE)std::min(255.0, std::max(0.0, std::floor(v + 0.5))); }

// The adjustment as documented for the colour control: brightness offsets
// Y, contrast scales Y around the middle of 16..235, saturation scales U/V
// around 128 and hue rotates them (127 steps to half a turn).
std::vector<BYTE> reference(const std::vector<BYTE>& in, const Adjust& a, bool uyvy = false) {
  std::vector<BYTE> out(in.size());
  // Maps the setting to a factor with 0 as neutral: 0 gives 1.0, 90 gives 218 / 128 = 1.703 and
  // -100 gives 28 / 128 = 0.219.
  const double gain = (a.contrast + 128) / 128.0;
  const double sat = (a.saturation + 128) / 128.0;
  // A hue of 127 is half a turn, so 64 is about 1.58 radians, slightly more than a quarter turn.
  const double th = a.hue / 127.0 * M_PI;
  // Offsets within a four-byte group: YUY2 is Y U Y V, so luma starts at 0 and chroma at 1; UYVY
  // is U Y V Y, the other way round.
  const size_t y = uyvy ? 1 : 0, c = uyvy ? 0 : 1;
  // One group holds two pixels that share a U and a V. The bound admits whole groups only;
  // leftover bytes at the end would stay zero.
  for (size_t i = 0; i + 3 < in.size(); i += 4) {
    // With contrast 90 and brightness 0, a Y of 200 becomes 74.5 * 1.703 + 125.5 = 252.4, stored
    // as 252. Brightness is added after the scaling, so contrast does not magnify it.
    for (size_t k : {i + y, i + y + 2}) out[k] = ref_clamp((in[k] - 125.5) * gain + 125.5 + a.brightness);
    // Both chroma values are read before either is written, because each result of the rotation
    // needs the two of them.
    const double u = in[i + c] - 128.0, v = in[i + c + 2] - 128.0;
    out[i + c] = ref_clamp(128 + sat * (u * std::cos(th) - v * std::sin(th)));
    out[i + c + 2] = ref_clamp(128 + sat * (u * std::sin(th) + v * std::cos(th)));
  }
  return out;
}

int worst_difference(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  // 256 is more than two bytes can differ by, so a size mismatch fails every upper bound used by
  // the tests.
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// Wraps an integer for SetValue. A VT_I4 value owns no memory, so callers need not clear it.
PROPVARIANT i4(LONG v) {
  PROPVARIANT pv;
  PropVariantInit(&pv);
  pv.vt = VT_I4;
  pv.lVal = v;
  return pv;
}

// Gives every test its own graph and a wrapper that holds no DMO yet. Tests that stream call build
// and then play; tests of the initialisation itself call init directly.
class DmoWrapper : public velktest::RootTest {
 protected:
  void SetUp() override {
    // Registration must come first, because the CoCreateInstance calls below look the classes up
    // by CLSID.
    ASSERT_TRUE(velktest::register_module("velkdmo"));
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_DMOWrapperFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               (void**)&wrapper),
              S_OK);
  }
  void TearDown() override {
    // Stops the graph before the members release their filters. The graph is null if SetUp failed
    // early.
    if (graph) CComQIPtr<IMediaControl>(graph)->Stop();
  }

  // Loads the colour control into the wrapper. The result is returned and not asserted, since one
  // test expects a second call to fail.
  HRESULT init() {
    CComQIPtr<IDMOWrapperFilter> init(wrapper);
    if (!init) return E_NOINTERFACE;
    return init->Init(CLSID_CColorControlDmo, DMOCATEGORY_VIDEO_EFFECT);
  }

  // Returns an owning pointer. The result of FindPin is not reported, so a wrong id shows up as a
  // failure in whatever uses the pin.
  CComPtr<IPin> pin(IBaseFilter* f, const char16_t* id) {
    CComPtr<IPin> p;
    f->FindPin(id, &p);
    return p;
  }

  // source [-> tap] -> wrapper -> sink, connected through the graph builder.
  void build(const CMediaType& mt = yuy2_type(), IBaseFilter* tap = nullptr) {
    // Must precede the connections, as in0 and out0 appear only once the wrapper has its DMO.
    ASSERT_EQ(init(), S_OK);
    source = ScriptedSource::Create(mt, 2, kFrameBytes);
    sink = CollectingSink::Create();
    // These references keep the two filters alive with the fixture, while the raw pointers give
    // access to their test-only methods.
    sourceRef = source;
    sinkRef = sink;
    ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(wrapper, u"Color Control"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink, u"Sink"), S_OK);
    if (tap) {
      ASSERT_EQ(graph->AddFilter(tap, u"Tap"), S_OK);
      // ConnectDirect puts nothing in between, so the tap sees the source's own samples.
      ASSERT_EQ(graph->ConnectDirect(source->OutputPin(), pin(tap, u"In"), nullptr), S_OK);
    }
    ASSERT_EQ(graph->Connect(tap ? pin(tap, u"Out") : source->OutputPin(), pin(wrapper, u"in0")), S_OK);
    ASSERT_EQ(graph->Connect(pin(wrapper, u"out0"), sink->InputPin()), S_OK);
  }

  // Plays the frames and returns what reached the sink.
  std::vector<velk::dstest::ReceivedSample> play(const std::vector<std::vector<BYTE>>& frames) {
    std::vector<ScriptItem> script;
    for (size_t i = 0; i < frames.size(); ++i) {
      ScriptItem item;
      item.data = frames[i];
      // Frames follow each other without a gap: frame 2 runs from 800000 to 1200000.
      item.start = (REFERENCE_TIME)i * kFrameTime;
      item.stop = item.start + kFrameTime;
      item.sync_point = true;
      script.push_back(item);
    }
    return play(std::move(script));
  }
  // Runs a prepared script to its end. The script is handed over while the graph is stopped, and
  // the samples are read after Stop, when no more can arrive.
  std::vector<velk::dstest::ReceivedSample> play(std::vector<ScriptItem> script) {
    source->SetScript(std::move(script));
    CComQIPtr<IMediaControl> control(graph);
    EXPECT_EQ(SUCCEEDED(control->Run()), true);
    // A non-fatal check, so that after a timeout of five seconds the graph is still stopped and
    // the partial result returned.
    EXPECT_TRUE(sink->WaitForEndOfStream(5000));
    control->Stop();
    return sink->Samples();
  }

  CComPtr<IGraphBuilder> graph;
  CComPtr<IBaseFilter> wrapper;
  // Null until build has run, so play cannot be used before it.
  ScriptedSource* source = nullptr;
  CollectingSink* sink = nullptr;
  CComPtr<IBaseFilter> sourceRef, sinkRef;
};

TEST_F(DmoWrapper, PinsComeFromTheDmoStreams) {
  std::vector<std::u16string> names;
  // Lists the pins in enumeration order as name plus direction, "<" for an input and ">" for an
  // output.
  auto pins = [&] {
    names.clear();
    CComPtr<IEnumPins> e;
    EXPECT_EQ(wrapper->EnumPins(&e), S_OK);
    IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) {
      PIN_INFO info{};
      p->QueryPinInfo(&info);
      names.push_back(std::u16string(info.achName) + (info.dir == PINDIR_INPUT ? u"<" : u">"));
      // QueryPinInfo adds a reference to the owning filter, which would leak if it were not
      // released here.
      if (info.pFilter) info.pFilter->Release();
      p->Release();
    }
    return names;
  };
  EXPECT_TRUE(pins().empty());
  ASSERT_EQ(init(), S_OK);
  EXPECT_EQ(pins(), (std::vector<std::u16string>{u"in0<", u"out0>"}));
  // A second Init, or a class that is not there, is refused.
  EXPECT_TRUE(FAILED(init()));
  // A fresh wrapper is needed here: the first one already refuses every further Init, so its
  // failure would prove nothing about the class passed in.
  CComPtr<IBaseFilter> other;
  ASSERT_EQ(CoCreateInstance(CLSID_DMOWrapperFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&other),
            S_OK);
  EXPECT_TRUE(FAILED(CComQIPtr<IDMOWrapperFilter>(other)->Init(CLSID_FilterGraph, DMOCATEGORY_VIDEO_EFFECT)));
  EXPECT_TRUE(FAILED(CComQIPtr<IDMOWrapperFilter>(other)->Init(GUID_NULL, DMOCATEGORY_VIDEO_EFFECT)));
  CLSID clsid{};
  // The wrapper reports its own class even while it holds a DMO.
  EXPECT_EQ(wrapper->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_DMOWrapperFilter);
}

TEST_F(DmoWrapper, DmoInterfacesAreTheWrappersOwn) {
  CComPtr<IPropertyStore> none;
  // Before Init there is no DMO to supply the interface, so the filter alone has to refuse it.
  EXPECT_EQ(wrapper->QueryInterface(IID_PPV_ARGS(&none)), E_NOINTERFACE);
  ASSERT_EQ(init(), S_OK);
  CComPtr<IPropertyStore> store;
  ASSERT_EQ(wrapper->QueryInterface(IID_PPV_ARGS(&store)), S_OK);
  CComPtr<IMediaObject> dmo;
  EXPECT_EQ(wrapper->QueryInterface(IID_PPV_ARGS(&dmo)), S_OK);
  // The DMO is aggregated: its interfaces lead back to the filter.
  CComPtr<IUnknown> a, b;
  wrapper->QueryInterface(IID_IUnknown, (void**)&a);
  store->QueryInterface(IID_IUnknown, (void**)&b);
  // COM identity: two interfaces belong to the same object exactly if their IUnknown pointers are
  // equal.
  EXPECT_EQ(a.p, b.p);
  CComPtr<IBaseFilter> back;
  EXPECT_EQ(store->QueryInterface(IID_PPV_ARGS(&back)), S_OK);

  DWORD count = 0;
  EXPECT_EQ(store->GetCount(&count), S_OK);
  EXPECT_EQ(count, 4u);
  PROPERTYKEY key{};
  // The index counts from 0, so with four properties 3 is the last valid one and 4 is refused.
  EXPECT_EQ(store->GetAt(2, &key), S_OK);
  EXPECT_TRUE(IsEqualPropertyKey(key, PKEY_ColorControl_Hue));
  EXPECT_EQ(store->GetAt(4, &key), E_INVALIDARG);

  // Starts at 99 so that the 0 read back must have been written by GetValue.
  PROPVARIANT pv = i4(99);
  EXPECT_EQ(store->GetValue(PKEY_ColorControl_Contrast, &pv), S_OK);
  EXPECT_EQ(pv.vt, VT_I4);
  EXPECT_EQ(pv.lVal, 0);
  EXPECT_EQ(store->SetValue(PKEY_ColorControl_Contrast, i4(-127)), S_OK);
  EXPECT_EQ(store->GetValue(PKEY_ColorControl_Contrast, &pv), S_OK);
  EXPECT_EQ(pv.lVal, -127);
  // Out of range, not an integer, or not one of the four: refused.
  EXPECT_EQ(store->SetValue(PKEY_ColorControl_Contrast, i4(128)), E_INVALIDARG);
  // The range is symmetric, -127 to 127, so -128 is refused although it would fit a signed byte.
  EXPECT_EQ(store->SetValue(PKEY_ColorControl_Contrast, i4(-128)), E_INVALIDARG);
  PROPVARIANT text;
  PropVariantInit(&text);
  text.vt = VT_BSTR;
  EXPECT_EQ(store->SetValue(PKEY_ColorControl_Brightness, text), E_INVALIDARG);
  PROPERTYKEY other = PKEY_ColorControl_Brightness;
  // Keeps the property set's GUID and changes just the id, so the key misses by its number alone.
  other.pid = 9;
  EXPECT_EQ(store->SetValue(other, i4(1)), E_INVALIDARG);
  // Reading an unknown key succeeds with an empty value, whereas writing one is an error.
  EXPECT_EQ(store->GetValue(other, &pv), S_OK);
  EXPECT_EQ(pv.vt, VT_EMPTY);
  EXPECT_EQ(store->GetValue(other, nullptr), E_POINTER);
  // The refused writes must have left the last accepted value in place.
  EXPECT_EQ(store->GetValue(PKEY_ColorControl_Contrast, &pv), S_OK);
  EXPECT_EQ(pv.lVal, -127);
}

TEST_F(DmoWrapper, DefaultsPassFramesUnchanged) {
  build();
  auto frames = make_frames(3);
  auto got = play(frames);
  ASSERT_EQ(got.size(), frames.size());
  for (size_t i = 0; i < got.size(); ++i) {
    // Exact equality, without the tolerance of the adjusted cases: neutral settings may not alter
    // even one byte.
    EXPECT_EQ(got[i].data, frames[i]) << "frame " << i;
    EXPECT_EQ(got[i].start, (REFERENCE_TIME)i * kFrameTime);
    EXPECT_EQ(got[i].stop, (REFERENCE_TIME)(i + 1) * kFrameTime);
    EXPECT_TRUE(got[i].flags & AM_SAMPLE_SPLICEPOINT);
  }
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(pin(wrapper, u"out0")->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biWidth, kWidth);
  // ConnectionMediaType allocates the format block for the caller; the structure itself is on the
  // stack.
  FreeMediaType(mt);
}

TEST_F(DmoWrapper, PropertiesSetOnTheWrapperChangeTheFrames) {
  const Adjust cases[] = {
      {"brightness up", 40, 0, 0, 0},     {"brightness down", -127, 0, 0, 0}, {"contrast up", 0, 90, 0, 0},
      {"contrast down", 0, -100, 0, 0},   {"hue", 0, 0, 64, 0},               {"hue back", 0, 0, -127, 0},
      {"saturation up", 0, 0, 0, 120},    {"grey", 0, 0, 0, -128 + 1},        {"all", -20, 30, 17, -45},
  };
  build();
  CComPtr<IPropertyStore> store;
  ASSERT_EQ(wrapper->QueryInterface(IID_PPV_ARGS(&store)), S_OK);
  auto frames = make_frames(2);
  for (const Adjust& a : cases) {
    SCOPED_TRACE(a.name);
    // All four properties are written for each case, so no setting carries over from the one
    // before.
    EXPECT_EQ(store->SetValue(PKEY_ColorControl_Brightness, i4(a.brightness)), S_OK);
    EXPECT_EQ(store->SetValue(PKEY_ColorControl_Contrast, i4(a.contrast)), S_OK);
    EXPECT_EQ(store->SetValue(PKEY_ColorControl_Hue, i4(a.hue)), S_OK);
    EXPECT_EQ(store->SetValue(PKEY_ColorControl_Saturation, i4(a.saturation)), S_OK);
    sink->Reset();
    auto got = play(frames);
    ASSERT_EQ(got.size(), frames.size());
    for (size_t f = 0; f < frames.size(); ++f) {
      // A difference of 1 is allowed for rounding that is not the same as the reference's.
      EXPECT_LE(worst_difference(got[f].data, reference(frames[f], a)), 1) << "frame " << f;
      // Guards against an adjustment that has no effect, which a small one could otherwise hide
      // within the tolerance.
      EXPECT_NE(got[f].data, frames[f]);
    }
  }
}

// Data, times and flags of what reaches the sink, at the neutral settings
// and adjusted, from samples with and without times, sync points and
// discontinuities.
TEST_F(DmoWrapper, OutputBytesAreUnchanged) {
  const struct {
    Adjust a;
    const char* md5;
  } cases[] = {
      {{"neutral", 0, 0, 0, 0}, "f10860b7eaeb96750d842168120b94f6"},
      {{"all", -20, 30, 17, -45}, "1626f5db94b1a1ee0f52ae426f51ced9"},
  };
  build();
  CComPtr<IPropertyStore> store;
  ASSERT_EQ(wrapper->QueryInterface(IID_PPV_ARGS(&store)), S_OK);
  const auto frames = make_frames(4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.name);
    EXPECT_EQ(store->SetValue(PKEY_ColorControl_Brightness, i4(c.a.brightness)), S_OK);
    EXPECT_EQ(store->SetValue(PKEY_ColorControl_Contrast, i4(c.a.contrast)), S_OK);
    EXPECT_EQ(store->SetValue(PKEY_ColorControl_Hue, i4(c.a.hue)), S_OK);
    EXPECT_EQ(store->SetValue(PKEY_ColorControl_Saturation, i4(c.a.saturation)), S_OK);
    std::vector<ScriptItem> script(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      script[i].data = frames[i];
      script[i].start = REFERENCE_TIME(i) * kFrameTime;
      script[i].stop = script[i].start + kFrameTime;
      // Frames 0 and 2 are sync points, 1 and 3 are not.
      script[i].sync_point = i % 2 == 0;
    }
    script[0].discontinuity = true;
    script[1].has_stop = false;
    script[2].has_time = false;
    script[3].data.resize(kFrameBytes / 2);  // a short frame
    sink->Reset();
    const auto got = play(std::move(script));
    ASSERT_EQ(got.size(), frames.size());
    std::string bytes;
    // Appends raw memory, so the digest depends on the size and byte order of the fields as well
    // as on their values.
    auto put = [&](const void* d, size_t n) { bytes.append(static_cast<const char*>(d), n); };
    for (const auto& r : got) {
      put(r.data.data(), r.data.size());
      put(&r.flags, sizeof r.flags);
      // A time goes into the digest only if its flag marks it as valid; the flags are always
      // included, so a time that goes missing still changes the digest.
      if (r.flags & AM_SAMPLE_TIMEVALID) put(&r.start, sizeof r.start);
      if (r.flags & AM_SAMPLE_STOPVALID) put(&r.stop, sizeof r.stop);
      EXPECT_FALSE(r.media_type);
    }
    // The actual digest is printed on failure. Any deliberate change to the frames, the script or
    // the order of the put calls needs new stored values.
    EXPECT_EQ(velktest::md5_hex(bytes), c.md5) << velktest::md5_hex(bytes);
  }
}

// The colour control works in place: the samples that reach the wrapper
// go on downstream, neutral (untouched) or adjusted.
TEST_F(DmoWrapper, FramesAreAdjustedInTheInputSample) {
  // Holds addresses for comparison only; no reference is taken and the samples are not accessed
  // through it.
  std::set<IMediaSample*> inputs;
  CComPtr<velk::dstest::PassThroughFilter> tap(velk::dstest::PassThroughFilter::Create());
  tap->SetHook([&](IMediaSample* s) {
    inputs.insert(s);
    return S_OK;
  });
  build(yuy2_type(), tap);
  CComPtr<IPropertyStore> store;
  ASSERT_EQ(wrapper->QueryInterface(IID_PPV_ARGS(&store)), S_OK);
  const auto frames = make_frames(3);
  for (LONG brightness : {0, 40}) {
    SCOPED_TRACE(brightness);
    EXPECT_EQ(store->SetValue(PKEY_ColorControl_Brightness, i4(brightness)), S_OK);
    // Emptied for each pass, so a match must come from a sample seen in this run.
    inputs.clear();
    sink->Reset();
    const auto got = play(frames);
    ASSERT_EQ(got.size(), frames.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // The same address on both sides of the wrapper shows that the sample was passed on and not
      // copied into another one.
      EXPECT_EQ(inputs.count(got[i].sample), 1u);
      EXPECT_LE(worst_difference(got[i].data, reference(frames[i], {"", brightness, 0, 0, 0})), 1);
    }
  }
}

TEST_F(DmoWrapper, UyvyIsAdjustedInItsOwnByteOrder) {
  build(yuy2_type(MEDIASUBTYPE_UYVY));
  CComPtr<IPropertyStore> store;
  ASSERT_EQ(wrapper->QueryInterface(IID_PPV_ARGS(&store)), S_OK);
  const Adjust a = {"uyvy", 25, -40, 30, 50};
  EXPECT_EQ(store->SetValue(PKEY_ColorControl_Brightness, i4(a.brightness)), S_OK);
  EXPECT_EQ(store->SetValue(PKEY_ColorControl_Contrast, i4(a.contrast)), S_OK);
  EXPECT_EQ(store->SetValue(PKEY_ColorControl_Hue, i4(a.hue)), S_OK);
  EXPECT_EQ(store->SetValue(PKEY_ColorControl_Saturation, i4(a.saturation)), S_OK);
  auto frames = make_frames(1);
  auto got = play(frames);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_LE(worst_difference(got[0].data, reference(frames[0], a, true)), 1);
  // The counter-check: the YUY2 reading of the same frame has to be off by more than 1, or the
  // check above could not tell the byte orders apart.
  EXPECT_GT(worst_difference(got[0].data, reference(frames[0], a, false)), 1);
}

TEST_F(DmoWrapper, FlushAndEndOfStreamPassDownstream) {
  build();
  CComQIPtr<IMediaControl> control(graph);
  // Pausing makes the pins active so that the flush can travel, without any frames having been
  // scripted.
  ASSERT_TRUE(SUCCEEDED(control->Pause()));
  CComPtr<IPin> in = pin(wrapper, u"in0");
  EXPECT_EQ(in->BeginFlush(), S_OK);
  EXPECT_EQ(in->EndFlush(), S_OK);
  // Exactly one call each: the wrapper must neither swallow the flush nor send it twice.
  EXPECT_EQ(sink->BeginFlushCount(), 1);
  EXPECT_EQ(sink->EndFlushCount(), 1);
  ASSERT_EQ(control->Stop(), S_OK);
  // Stopped and started again, the wrapper streams as before (the empty
  // script of the pause ended a stream too).
  sink->Reset();
  auto frames = make_frames(2);
  EXPECT_EQ(play(frames).size(), 2u);
  EXPECT_EQ(sink->EndOfStreamCount(), 1);
  // Clears the end-of-stream count too, so the 1 expected below belongs to the second run.
  sink->Reset();
  EXPECT_EQ(play(frames).size(), 2u);
  EXPECT_EQ(sink->EndOfStreamCount(), 1);
}

TEST_F(DmoWrapper, OnlyPacked422Connects) {
  ASSERT_EQ(init(), S_OK);
  // RGB565 also has 16 bits per pixel, so the frame size stays right and the subtype is what has
  // to be refused.
  ScriptedSource* rgb = ScriptedSource::Create(yuy2_type(MEDIASUBTYPE_RGB565), 1, kFrameBytes);
  CComPtr<IBaseFilter> rgbRef(rgb);
  ASSERT_EQ(graph->AddFilter(rgb, u"RGB"), S_OK);
  ASSERT_EQ(graph->AddFilter(wrapper, u"Color Control"), S_OK);
  // Connect could insert a converter and succeed; ConnectDirect tests the two pins alone.
  EXPECT_TRUE(FAILED(graph->ConnectDirect(rgb->OutputPin(), pin(wrapper, u"in0"), nullptr)));
  // The output has nothing to offer before the input is connected.
  CComPtr<IEnumMediaTypes> e;
  ASSERT_EQ(pin(wrapper, u"out0")->EnumMediaTypes(&e), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  EXPECT_EQ(e->Next(1, &mt, nullptr), S_FALSE);
}

}  // namespace

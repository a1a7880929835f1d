// The filter's registration, input and output types, buffers and the
// information interfaces, through the registered module.
#include <ksmedia.h>

#include "adec_fixture.h"
#include "probe.h"
#include "registered_filters.h"
#include "testing.h"
#include "uuids.h"

namespace {

using namespace adectest;
namespace vt = velk::dstest;

// {00002000-0000-0010-8000-00AA00389B71}
const GUID kWave2000 = {0x00002000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

class AdecTypesTest : public velktest::RootTest {
 protected:
  void SetUp() override { ASSERT_TRUE(velktest::register_module("vlqadec")); }
};

// The result code is dropped; on failure the pointer stays null, so callers assert on it before
// use.
CComPtr<IBaseFilter> NewDecoder() {
  CComPtr<IBaseFilter> f;
  CoCreateInstance(CLSID_VelkAudioDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                   reinterpret_cast<void**>(&f));
  return f;
}

// Finds unconnected pins only. Once a graph is connected, a test has to walk the pins itself, as
// OutputTypesAndBuffers does.
CComPtr<IPin> PinOf(IBaseFilter* f, PIN_DIRECTION dir) { return vt::FindFreePin(f, dir); }

// Turns each UTF-16 unit into one char with no real conversion, so it fits ASCII text only, such
// as the filter's name.
std::string Utf8(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Checks the filter as COM and the filter mapper see it, with no graph around it: listing, class
// id, pins, interfaces and their answers in the initial state.
TEST_F(AdecTypesTest, RegistersTheFilterAtNormalMerit) {
  bool listed = false;
  for (const auto& [clsid, name] : velktest::RegisteredFilters(MERIT_NORMAL)) {
    if (clsid == CLSID_VelkAudioDecoder) {
      listed = true;
      EXPECT_EQ(Utf8(name), "Velkora MPEG & AC3 Audio Decoder");
    }
  }
  EXPECT_TRUE(listed);
  CComPtr<IBaseFilter> f = NewDecoder();
  ASSERT_TRUE(f);
  CLSID clsid{};
  EXPECT_HR(S_OK, f->GetClassID(&clsid));
  EXPECT_EQ(clsid, CLSID_VelkAudioDecoder);
  // Pins and the four interfaces.
  CComPtr<IPin> in, out;
  // FindPin takes the pin's id, "In" or "Out", while QueryPinInfo below reports the display name,
  // "XForm In" or "XForm Out". The two strings are separate and both are fixed here.
  EXPECT_HR(S_OK, f->FindPin(u"In", &in));
  EXPECT_HR(S_OK, f->FindPin(u"Out", &out));
  PIN_INFO info;
  ASSERT_HR(S_OK, in->QueryPinInfo(&info));
  EXPECT_EQ(std::u16string(info.achName), u"XForm In");
  // QueryPinInfo hands back an owned reference to the filter. It has to be released before info is
  // reused for the next pin, or the filter would never be destroyed.
  info.pFilter->Release();
  ASSERT_HR(S_OK, out->QueryPinInfo(&info));
  EXPECT_EQ(std::u16string(info.achName), u"XForm Out");
  info.pFilter->Release();
  CComQIPtr<IAudioDecFilter> dec(f);
  CComQIPtr<ISpeakerConfig> speakers(f);
  CComQIPtr<ITest> test(f);
  CComQIPtr<ISpecifyPropertyPages> pages(f);
  ASSERT_TRUE(dec && speakers && test && pages);
  int32_t v = -1;
  EXPECT_HR(S_OK, test->GetSSE2Support(&v));
  EXPECT_EQ(v, __builtin_cpu_supports("sse2") ? 1 : 0);
  EXPECT_HR(E_POINTER, test->GetSSE2Support(nullptr));
  CAUUID ids{};
  ASSERT_HR(S_OK, pages->GetPages(&ids));
  ASSERT_EQ(ids.cElems, 1u);
  EXPECT_EQ(ids.pElems[0], CLSID_VelkAudioDecoderInfoPage);
  // GetPages allocates the array for the caller, who frees it with the COM task allocator.
  CoTaskMemFree(ids.pElems);
  // Outside a graph nothing is running and nothing is stopped.
  EXPECT_HR(E_FAIL, dec->GetBitRate(&v));
  // A null pointer gives E_POINTER even though the filter is not running, so the argument is
  // checked before the state.
  EXPECT_HR(E_POINTER, dec->GetBitRate(nullptr));
  // Unlike the stream information, the speaker setting can be read at any time; 1 is its initial
  // value.
  EXPECT_HR(S_OK, speakers->GetSpeakerConfig(&v));
  EXPECT_EQ(v, 1);
}

// One proposed input type and the expected verdict. head_layer matters for the MPEG-1 rows alone.
// format_bytes is the length of the format block: 40 for a full MPEG1WAVEFORMAT, 18 for a bare
// WAVEFORMATEX, 0 for none.
struct InputCase {
  const char* what;
  const GUID* major;
  const GUID* subtype;
  WORD head_layer;
  ULONG format_bytes;
  bool accepted;
};

TEST_F(AdecTypesTest, InputTypes) {
  const InputCase cases[] = {
      {"MPEG-1 payload, layer II", &MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Payload, ACM_MPEG_LAYER2, 40, true},
      {"MPEG-1 audio payload, layer I", &MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload, ACM_MPEG_LAYER1, 40, true},
      {"MPEG-1 layer III", &MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Payload, ACM_MPEG_LAYER3, 40, false},
      {"MPEG-1 with a WAVEFORMATEX only", &MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Payload, ACM_MPEG_LAYER2, 18, false},
      {"MPEG-1 without a block", &MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Payload, ACM_MPEG_LAYER2, 0, false},
      {"MPEG-2 audio", &MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO, 0, 18, true},
      {"AC-3", &MEDIATYPE_Audio, &MEDIASUBTYPE_DOLBY_AC3, 0, 18, true},
      {"wave 0x2000", &MEDIATYPE_Audio, &kWave2000, 0, 18, true},
      {"DVD pack, AC-3", &MEDIATYPE_DVD_ENCRYPTED_PACK, &MEDIASUBTYPE_DOLBY_AC3, 0, 18, true},
      {"DVD pack, MPEG-2 audio", &MEDIATYPE_DVD_ENCRYPTED_PACK, &MEDIASUBTYPE_MPEG2_AUDIO, 0, 18, true},
      {"DVD pack, MPEG-1", &MEDIATYPE_DVD_ENCRYPTED_PACK, &MEDIASUBTYPE_MPEG1Payload, ACM_MPEG_LAYER2, 40, false},
      {"MPEG-2 PES major type", &MEDIATYPE_MPEG2_PES, &MEDIASUBTYPE_MPEG2_AUDIO, 0, 18, false},
      {"PCM", &MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, 0, 18, false},
      {"MPEG-1 packet", &MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Packet, ACM_MPEG_LAYER2, 40, false},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new filter per row, so no verdict can depend on a type tried earlier.
    CComPtr<IBaseFilter> f = NewDecoder();
    ASSERT_TRUE(f);
    CComPtr<IPin> in = PinOf(f, PINDIR_INPUT);
    ASSERT_TRUE(in);
    const CMediaType mt = InputType(*c.major, *c.subtype, 48000, 2, c.head_layer, c.format_bytes);
    // QueryAccept refuses with S_FALSE, which is a success code, so the result is compared with
    // S_OK and not tested with SUCCEEDED.
    EXPECT_EQ(in->QueryAccept(&mt) == S_OK, c.accepted);
  }
}

// Lists the pin's types in the order offered. A failed enumeration also gives an empty list, so
// callers check the size before indexing.
std::vector<CMediaType> OfferedTypes(IPin* out) {
  std::vector<CMediaType> types;
  CComPtr<IEnumMediaTypes> e;
  if (FAILED(out->EnumMediaTypes(&e))) return types;
  AM_MEDIA_TYPE* p = nullptr;
  while (e->Next(1, &p, nullptr) == S_OK) {
    // CMediaType makes its own copy of the format block, so the enumerated structure can be freed
    // right after.
    types.emplace_back(*p);
    DeleteMediaType(p);
  }
  return types;
}

TEST_F(AdecTypesTest, OutputTypesAndBuffers) {
  {
    SCOPED_TRACE("MPEG-1: 16- and 8-bit stereo at the input's rate");
    // The input is mono, yet both offered types below have two channels: for MPEG-1 the output
    // does not follow the input's channel count.
    DecoderGraph g(InputType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Payload, 44100, 1));
    ASSERT_HR(S_OK, g.Connect());
    CComPtr<IPin> out = PinOf(g.Decoder(), PINDIR_OUTPUT);
    CComPtr<IPin> connected;
    CComPtr<IEnumPins> pins;
    IPin* p = nullptr;
    ASSERT_HR(S_OK, g.Decoder()->EnumPins(&pins));
    // Next returns an owned reference. Attach takes it over without adding another, and a pin of
    // the other direction is released at once.
    while (pins->Next(1, &p, nullptr) == S_OK) {
      PIN_DIRECTION d;
      p->QueryDirection(&d);
      if (d == PINDIR_OUTPUT) connected.Attach(p);
      else p->Release();
    }
    const auto types = OfferedTypes(connected);
    ASSERT_EQ(types.size(), 2u);
    const WORD bits[] = {16, 8};
    for (size_t i = 0; i < 2; ++i) {
      const WAVEFORMATEX* wf = WaveOf(types[i]);
      ASSERT_TRUE(wf);
      EXPECT_EQ(types[i].subtype, MEDIASUBTYPE_PCM);
      EXPECT_EQ(wf->wFormatTag, WAVE_FORMAT_PCM);
      EXPECT_EQ(wf->nChannels, 2);
      EXPECT_EQ(wf->nSamplesPerSec, 44100u);
      EXPECT_EQ(wf->wBitsPerSample, bits[i]);
      // Two channels of bits/8 bytes make bits/4 bytes per frame: 4 for 16 bits and 2 for 8 bits,
      // so at 44100 Hz the byte rates are 176400 and 88200.
      EXPECT_EQ(wf->nBlockAlign, bits[i] / 4);
      EXPECT_EQ(wf->nAvgBytesPerSec, 44100u * bits[i] / 4);
      // The sample size is the same for both depths; it does not halve for 8 bits.
      EXPECT_EQ(types[i].lSampleSize, 18432u);
    }
    // The allocator: 20 buffers of 18432 bytes.
    CComQIPtr<IMemInputPin> sink_in(g.Sink()->InputPin());
    CComPtr<IMemAllocator> alloc;
    ASSERT_TRUE(sink_in);
    // Asks the sink's input pin for its allocator after connecting, so the properties are those
    // settled during the connection.
    ASSERT_HR(S_OK, sink_in->GetAllocator(&alloc));
    ALLOCATOR_PROPERTIES props{};
    ASSERT_HR(S_OK, alloc->GetProperties(&props));
    EXPECT_EQ(props.cBuffers, 20);
    EXPECT_EQ(props.cbBuffer, 18432);
  }
  {
    SCOPED_TRACE("MPEG-2 audio before any data: the constructor's one front channel");
    DecoderGraph g(InputType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, 48000, 2, 0, 18));
    ASSERT_HR(S_OK, g.Connect());
    const CMediaType mt = g.OutputType();
    const WAVEFORMATEX* wf = WaveOf(mt);
    ASSERT_TRUE(wf);
    EXPECT_EQ(wf->wFormatTag, WAVE_FORMAT_PCM);
    // The input type says two channels, but before any data the output type follows the decoder's
    // initial state, giving one channel and 3072 bytes per sample.
    EXPECT_EQ(wf->nChannels, 1);
    EXPECT_EQ(wf->nSamplesPerSec, 48000u);
    EXPECT_EQ(mt.lSampleSize, 2u * 1536);
  }
  {
    SCOPED_TRACE("AC-3 types take the input's channel count");
    DecoderGraph g(InputType(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, 48000, 6, 0, 18));
    ASSERT_HR(S_OK, g.Connect());
    const CMediaType mt = g.OutputType();
    const WAVEFORMATEX* wf = WaveOf(mt);
    ASSERT_TRUE(wf);
    EXPECT_EQ(wf->nChannels, 6);
    EXPECT_EQ(wf->wFormatTag, WAVE_FORMAT_PCM);  // the constructor's mode 1
  }
  {
    SCOPED_TRACE("a format block too short for a WAVEFORMATEX offers nothing");
    // Eight bytes are fewer than the 18 of a WAVEFORMATEX. Any failure code will do, since the
    // rule is only that the graph cannot be connected.
    DecoderGraph g(InputType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, 48000, 2, 0, 8));
    EXPECT_TRUE(FAILED(g.Connect()));
  }
}

// A second of 48 kHz stereo layer II at 128 kbit/s in a program stream.
const std::vector<Packet>& Mp2Packets() {
  // A local static, so the stream is probed on the first call and later calls share the same list.
  static const std::vector<Packet> packets = ProbePacketData(Fixture(
      "mp2_128k", "mpg",
      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 2 -c:a mp2 -b:a 128k -f vob"));
  return packets;
}

// Walks one filter through stopped, paused, running, paused, stopped and running again. The
// information is given only while running and the speakers can be changed only while stopped, so
// in the paused state both are refused with E_FAIL.
TEST_F(AdecTypesTest, InformationWhileRunningOnly) {
  const auto& packets = Mp2Packets();
  ASSERT_GT(packets.size(), 10u);
  DecoderGraph g(InputType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, 48000, 2, 0, 18));
  ASSERT_HR(S_OK, g.Connect());
  auto dec = g.Query<IAudioDecFilter>();
  auto speakers = g.Query<ISpeakerConfig>();
  ASSERT_TRUE(dec && speakers);
  int32_t v = -1;
  // Stopped: the speakers can be set, a bad value is refused and kept out.
  EXPECT_HR(E_INVALIDARG, speakers->SetSpeakerConfig(3));
  EXPECT_HR(S_OK, speakers->GetSpeakerConfig(&v));
  EXPECT_EQ(v, 1);
  // Accepts 0 and then returns to 1, so the run below starts from the initial setting.
  EXPECT_HR(S_OK, speakers->SetSpeakerConfig(0));
  EXPECT_HR(S_OK, speakers->SetSpeakerConfig(1));
  EXPECT_HR(E_FAIL, dec->GetBitRate(&v));

  g.Source()->SetScript(ItemsOf(packets));
  ASSERT_HR(S_OK, g.Runner().Pause());
  // The value 2 is valid, so E_FAIL here speaks of the state, while the E_INVALIDARG above speaks
  // of the value.
  EXPECT_HR(E_FAIL, speakers->SetSpeakerConfig(2));
  ASSERT_HR(S_OK, g.Runner().Run());
  ASSERT_TRUE(g.Sink()->WaitForEndOfStream(60000));
  // The getters share one signature, so a pointer to member lets a single loop check them all.
  struct Expect {
    HRESULT (STDMETHODCALLTYPE IAudioDecFilter::*get)(int32_t*);
    int32_t value;
  };
  const Expect running[] = {
      {&IAudioDecFilter::IsAC3, 0},           {&IAudioDecFilter::GetStreamType, 0},
      {&IAudioDecFilter::GetLayer, 2},        {&IAudioDecFilter::GetBitRate, 128000},
      {&IAudioDecFilter::GetSamplingRate, 48000}, {&IAudioDecFilter::GetChannels, 2},
  };
  for (const Expect& e : running) {
    // Reset before each call, so a getter that reports S_OK without writing cannot pass on the
    // previous getter's value.
    v = -1;
    // The smart pointer is dereferenced first because it has no ->* operator of its own.
    EXPECT_HR(S_OK, ((*dec).*e.get)(&v));
    EXPECT_EQ(v, e.value);
    EXPECT_HR(E_POINTER, ((*dec).*e.get)(nullptr));
  }
  EXPECT_HR(E_FAIL, speakers->SetSpeakerConfig(2));
  ASSERT_HR(S_OK, g.Runner().Pause());
  // The stream was detected and its bit rate read a moment ago; pausing alone is enough for the
  // filter to refuse it.
  EXPECT_HR(E_FAIL, dec->GetBitRate(&v));
  EXPECT_HR(E_FAIL, speakers->SetSpeakerConfig(2));
  ASSERT_HR(S_OK, g.Runner().Stop());
  EXPECT_HR(S_OK, speakers->SetSpeakerConfig(2));
  EXPECT_HR(S_OK, speakers->GetSpeakerConfig(&v));
  EXPECT_EQ(v, 2);

  // Running on bytes that hold no stream: nothing detected.
  std::vector<vt::ScriptItem> noise(8);
  for (auto& it : noise) {
    // Eight blocks of 1000 zero bytes contain no sync word of any supported format, so the decoder
    // gets data but nothing to lock on to.
    it.data.assign(1000, 0x00);
    it.sync_point = true;
  }
  // Clears what the sink gathered in the first run, so that the count of 0 below is about the zero
  // bytes alone.
  g.Sink()->Reset();
  g.Source()->SetScript(noise);
  ASSERT_HR(S_OK, g.Runner().Run());
  ASSERT_TRUE(g.Sink()->WaitForEndOfStream(60000));
  // The graph is running at this point, so E_FAIL means that no stream was found. It also shows
  // that the two channels of the first run are not carried over.
  EXPECT_HR(E_FAIL, dec->GetChannels(&v));
  EXPECT_EQ(g.Sink()->SampleCount(), 0);
  ASSERT_HR(S_OK, g.Runner().Stop());
}

}  // namespace

namespace {

// What the information interface reports of each kind while it plays.
TEST_F(AdecTypesTest, InformationByStreamKind) {
  // ac3 and type are separate answers: E-AC-3 has its own type but reports 0 for ac3. The layer is
  // 0 for both Dolby kinds. channels goes into the input type, while stream_channels is what the
  // decoder reports.
  struct Case {
    const char* what;
    std::string path;
    const GUID* subtype;
    WORD channels;
    int32_t ac3, type, layer, bit_rate, rate, stream_channels;
  };
  const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.5 ";
  // The sine source has one channel; pan copies it into all six, so the encoder receives a real
  // 5.1 layout.
  const std::string six = "-af 'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' ";
  const Case cases[] = {
      {"MPEG layer II", Fixture("mp2_128k", "mpg", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 2 "
                                                   "-c:a mp2 -b:a 128k -f vob"),
       &MEDIASUBTYPE_MPEG2_AUDIO, 2, 0, VLQ_ADEC_STREAM_MPEG, 2, 128000, 48000, 2},
      {"AC-3 5.1", Fixture("ac3_51", "ac3", tone + six + "-c:a ac3 -b:a 384k -f ac3"), &MEDIASUBTYPE_DOLBY_AC3, 6,
       1, VLQ_ADEC_STREAM_AC3, 0, 384000, 48000, 6},
      {"E-AC-3 5.1", Fixture("eac3_51_info", "eac3", tone + six + "-c:a eac3 -b:a 384k -f eac3"),
       &MEDIASUBTYPE_DOLBY_AC3, 6, 0, VLQ_ADEC_STREAM_EAC3, 0, 384000, 48000, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Packet> packets = ProbePacketData(c.path);
    ASSERT_GT(packets.size(), 5u);
    // Replaces the probed times with evenly spaced ones by packet index: 0, 2160, 4320 and so on.
    // The values checked below do not depend on time.
    for (size_t i = 0; i < packets.size(); ++i) packets[i].pts = int64_t(i) * 2160;
    // AC-3 and E-AC-3 connect with the same subtype, so only the data can tell the filter which of
    // them is playing.
    DecoderGraph g(InputType(MEDIATYPE_Audio, *c.subtype, 48000, c.channels, 0, 18));
    ASSERT_HR(S_OK, g.Connect());
    auto dec = g.Query<IAudioDecFilter>();
    ASSERT_TRUE(dec);
    g.Source()->SetScript(ItemsOf(packets));
    ASSERT_HR(S_OK, g.Runner().Run());
    ASSERT_TRUE(g.Sink()->WaitForEndOfStream(60000));
    // No expected value is -1, so a getter that leaves its output untouched is caught by the
    // comparisons below.
    int32_t ac3 = -1, type = -1, layer = -1, bit_rate = -1, rate = -1, channels = -1;
    EXPECT_HR(S_OK, dec->IsAC3(&ac3));
    EXPECT_HR(S_OK, dec->GetStreamType(&type));
    EXPECT_HR(S_OK, dec->GetLayer(&layer));
    EXPECT_HR(S_OK, dec->GetBitRate(&bit_rate));
    EXPECT_HR(S_OK, dec->GetSamplingRate(&rate));
    EXPECT_HR(S_OK, dec->GetChannels(&channels));
    EXPECT_EQ(ac3, c.ac3);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(layer, c.layer);
    EXPECT_EQ(bit_rate, c.bit_rate);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(channels, c.stream_channels);
    ASSERT_HR(S_OK, g.Runner().Stop());
  }
}

// Connecting the output looks for the DirectSound renderer and makes its
// clock the graph's.
TEST_F(AdecTypesTest, TakesTheDirectSoundClock) {
  ASSERT_TRUE(velktest::register_module("velkaudio"));
  DecoderGraph g(InputType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, 48000, 2, 0, 18));
  CComPtr<IBaseFilter> sound;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&sound)));
  CComQIPtr<IReferenceClock> clock(sound);
  ASSERT_TRUE(clock);
  // The renderer has to be in the graph before Connect, because the decoder looks for it while its
  // output is being connected.
  ASSERT_HR(S_OK, g.Runner().Add(sound, u"Default DirectSound Device"));
  ASSERT_HR(S_OK, g.Connect());
  // The graph's current clock is read through its IMediaFilter interface.
  CComQIPtr<IMediaFilter> graph(g.Runner().graph());
  ASSERT_TRUE(graph);
  CComPtr<IReferenceClock> used;
  ASSERT_HR(S_OK, graph->GetSyncSource(&used));
  // Compares COM identity rather than raw pointers, since two interface pointers to the same
  // object need not be equal.
  EXPECT_TRUE(used.IsEqualObject(clock));
}

}  // namespace

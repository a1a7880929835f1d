// The filter object: registration, interfaces, the pin set, the input type
// table and the pins' kinds, the output pin, Receive, flush and end of
// stream on the pin side, and the settings with their refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio_parsers.h"
#include "filter_support.h"
#include "graph_runner.h"
#include "testing.h"
#include "velk_dshow_testing.h"
#include "video_parsers.h"

namespace vt = velk::dstest;
using namespace hlsfilttest;
using namespace hlstsmuxer;

namespace {

// Each test gets its own fixture and so a filter with default settings. The filter is a member, so
// it outlives the graphs and feeders that test bodies create as locals.
class FilterTest : public velktest::RootTest {
 protected:
  FilterHolder mux_;
};

std::u16string PinName(IPin* pin) {
  PIN_INFO info{};
  pin->QueryPinInfo(&info);
  // QueryPinInfo hands out a counted reference to the owning filter; without this release every
  // name lookup would keep the filter alive.
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}

}  // namespace

TEST_F(FilterTest, RegistersInTheFilterCategoryUnderItsName) {
  // Registration has to come first: both the category lookup and CoCreateInstance below read what
  // it writes. The object made here comes from the class factory, not from the fixture's static
  // library filter.
  ASSERT_TRUE(velktest::register_module("HlsTsMuxer"));
  EXPECT_TRUE(vt::FindInCategory(CLSID_LegacyAmFilterCategory, u"Velkora Apple HTTP Streaming TS Muxer"));
  CComPtr<IBaseFilter> f;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_HlsTsMuxer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f));
  CComQIPtr<IHlsTsMuxer11> cfg(f);
  ASSERT_TRUE(cfg);
  DWORD flags = 0;
  EXPECT_HR(S_OK, cfg->GetFileOutput(&flags));
  EXPECT_EQ(2u, flags);
}

TEST_F(FilterTest, IdentifiersAreTheDocumentedOnes) {
  struct {
    const GUID* id;
    const char16_t* text;
  } ids[] = {
      {&CLSID_HlsTsMuxer, u"{FBF6466F-C2FF-4BAB-AA35-895B97F09B4A}"},
      {&CLSID_HlsTsMuxerPropertyPage, u"{48F52345-59D1-4EEE-8356-2CD3C492FE2E}"},
      {&IID_IHlsTsMuxer, u"{01212AC2-0141-12AD-45B4-413631520234}"},
      {&IID_IHlsTsMuxer2, u"{02071030-1E37-48FF-BD00-754817C47B4D}"},
      {&IID_IHlsTsMuxer3, u"{4DE6E5AF-D70C-4761-B52C-548BA98F926F}"},
      {&IID_IHlsTsMuxer4, u"{46D3DCFB-613D-4FBF-A556-1854BEF1D50E}"},
      {&IID_IHlsTsMuxer5, u"{AD900269-73AC-415C-B1B9-91752B551D91}"},
      {&IID_IHlsTsMuxer6, u"{45CC0CB9-0E84-422D-B799-961DDF656397}"},
      {&IID_IHlsTsMuxer7, u"{86EBBB2E-B354-4548-A5C5-F8019B18E6FA}"},
      {&IID_IHlsTsMuxer8, u"{2BD9E386-1D39-4A17-9CEE-5B91E96C2CFD}"},
      {&IID_IHlsTsMuxer9, u"{85751BA5-A262-40FC-B9FA-16ED90C392E8}"},
      {&IID_IHlsTsMuxer10, u"{14D5F203-1565-4B65-A323-457B409114A6}"},
      {&IID_IHlsTsMuxer11, u"{128338AD-0755-440C-A36A-3E6270F53352}"},
      {&IID_IAesInternalKeyCfg, u"{5F0B7DEE-51F3-42CB-847E-FC3ECB90AF34}"},
      {&IID_IAesExternalKeyCfg, u"{02D8FAB8-B450-456A-B5B2-325B5D1DFDEB}"},
      {&IID_IVelkStreamStatus, u"{190D11D0-BD78-4DF2-9769-214E153AC273}"},
  };
  for (const auto& e : ids) {
    WCHAR text[40] = {};
    // The return value counts the terminating null: 32 hex digits, 4 hyphens and 2 braces make 38
    // characters, plus one is 39. The text comes out in upper case, so the table must be upper
    // case too.
    ASSERT_EQ(39, StringFromGUID2(*e.id, text, 40));
    EXPECT_EQ(std::u16string(e.text), std::u16string(text));
  }
}

// Every id answers on every interface of the object; the eleven
// configuration ids give one pointer; the object has one identity.
TEST_F(FilterTest, QueryInterfaceOnEveryInterface) {
  const GUID* muxerIds[] = {&IID_IHlsTsMuxer,  &IID_IHlsTsMuxer2, &IID_IHlsTsMuxer3,  &IID_IHlsTsMuxer4,
                            &IID_IHlsTsMuxer5, &IID_IHlsTsMuxer6, &IID_IHlsTsMuxer7,  &IID_IHlsTsMuxer8,
                            &IID_IHlsTsMuxer9, &IID_IHlsTsMuxer10, &IID_IHlsTsMuxer11};
  // The eleven configuration ids plus nine others give 20 ids, so the nested loop below makes 20 x
  // 20 = 400 queries. Add a new interface here to have it checked from and towards all the others.
  std::vector<const GUID*> all(std::begin(muxerIds), std::end(muxerIds));
  for (const GUID* g : {&IID_ISpecifyPropertyPages, &IID_IVelkStreamStatus, &IID_IAesInternalKeyCfg,
                        &IID_IAesExternalKeyCfg, &IID_IBaseFilter, &IID_IMediaFilter, &IID_IPersist,
                        &IID_IAMovieSetup, &IID_IUnknown})
    all.push_back(g);

  CComPtr<IUnknown> identity;
  ASSERT_HR(S_OK, mux_.base()->QueryInterface(IID_IUnknown, (void**)&identity));
  for (const GUID* on : all) {
    CComPtr<IUnknown> itf;
    ASSERT_HR(S_OK, mux_.base()->QueryInterface(*on, (void**)&itf));
    for (const GUID* ask : all) {
      CComPtr<IUnknown> got;
      EXPECT_HR(S_OK, itf->QueryInterface(*ask, (void**)&got));
    }
    CComPtr<IUnknown> same;
    // COM identity rests on IUnknown alone: whichever interface is asked, this pointer must be the
    // same one. Pointers to other interfaces may differ.
    itf->QueryInterface(IID_IUnknown, (void**)&same);
    EXPECT_EQ(identity.p, same.p);
    CComPtr<IUnknown> none;
    EXPECT_HR(E_NOINTERFACE, itf->QueryInterface(IID_IMediaSeeking, (void**)&none));
    EXPECT_FALSE(none);
  }
  // Raw pointers are used so that the addresses themselves are compared. Each successful query
  // adds a reference, which the loop releases by hand; the address stays valid because the fixture
  // still holds the filter.
  void* first = nullptr;
  for (const GUID* id : muxerIds) {
    void* p = nullptr;
    ASSERT_HR(S_OK, mux_.base()->QueryInterface(*id, &p));
    if (!first) first = p;
    EXPECT_EQ(first, p);
    static_cast<IUnknown*>(p)->Release();
  }
  // The two key interfaces keep their own SetKeyServer: the internal one
  // sets key mode 1, the external one 2 (whatever else the key code does).
  CComQIPtr<IAesInternalKeyCfg> internal(mux_.base());
  CComQIPtr<IAesExternalKeyCfg> external(mux_.base());
  ASSERT_TRUE(internal && external);
  // Two different addresses show that each interface has its own vtable, so a call through one
  // cannot land in the other's method of the same name.
  EXPECT_NE(static_cast<void*>(internal.p), static_cast<void*>(external.p));
}

TEST_F(FilterTest, PinSetGrowsAsInputsConnect) {
  // A new filter has one free input and the output. The output comes after all inputs, so its
  // index moves up whenever an input is added, and an index outside the range gives null.
  EXPECT_EQ(2, mux_->GetPinCount());
  EXPECT_EQ(u"Input1", PinName(mux_->GetPin(0)));
  EXPECT_EQ(u"Output", PinName(mux_->GetPin(1)));
  EXPECT_EQ(nullptr, mux_->GetPin(2));
  EXPECT_EQ(nullptr, mux_->GetPin(-1));

  vt::GraphRunner g;
  Feeder video(g, mux_.get(), vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264));
  ASSERT_HR(S_OK, video.hr);
  ASSERT_EQ(3, mux_->GetPinCount());
  EXPECT_EQ(u"Input2", PinName(mux_->GetPin(1)));
  // The cast brings the output pin's address to the base class that GetPin returns, so that both
  // sides compare as the same type of pointer.
  EXPECT_EQ(static_cast<CBasePin*>(&mux_->outputPin), mux_->GetPin(2));
  EXPECT_EQ(nullptr, mux_->GetPin(3));

  // A checked type on an unconnected pin adds nothing; a second connection
  // adds "Input3".
  CMediaType aac = vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1);
  // Index 1 is the free pin that the video connection caused to be added. Only a completed
  // connection may grow the set, since a graph can check many types before it settles on one.
  EXPECT_HR(S_OK, mux_->inputPins[1]->CheckMediaType(&aac));
  EXPECT_EQ(3, mux_->GetPinCount());
  // Video holds Input1, so this takes Input2 and makes Input3 appear: three inputs and the output
  // give 4.
  Feeder audio(g, mux_.get(), aac);
  ASSERT_HR(S_OK, audio.hr);
  EXPECT_EQ(4, mux_->GetPinCount());
  EXPECT_EQ(u"Input3", PinName(mux_->GetPin(2)));

  // Pins stay after a disconnection; the disconnected pin has no kind.
  EXPECT_HR(S_OK, g.graph()->Disconnect(audio.pin));
  EXPECT_HR(S_OK, g.graph()->Disconnect(audio.src->OutputPin()));
  EXPECT_EQ(4, mux_->GetPinCount());
  EXPECT_EQ(kHlsStreamNone, audio.pin->kind);
  EXPECT_FALSE(audio.pin->parser);
}

TEST_F(FilterTest, InputTypeTable) {
  // The kind and the acceptance are separate columns because they can disagree: KindOfType may
  // recognise a type that CheckMediaType still refuses. Rows that leave out the last column count
  // as accepted.
  struct {
    GUID major, sub;
    HlsStreamKind kind;  // kHlsStreamNone: refused
    bool accepted = true;
  } table[] = {
      {MEDIATYPE_Video, MEDIASUBTYPE_H264, kHlsStreamH264},
      {MEDIATYPE_Video, MEDIASUBTYPE_H264_FOURCC, kHlsStreamH264},
      {MEDIATYPE_Video, MEDIASUBTYPE_HEVC, kHlsStreamHevc},
      {MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO, kHlsStreamMpeg2Video},
      {MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1, kHlsStreamAac},
      {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, kHlsStreamMpegAudio},
      {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Payload, kHlsStreamMpegAudio},
      {MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, kHlsStreamAc3},
      {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT, kHlsStreamTransport},
      {MEDIATYPE_Video, MEDIASUBTYPE_RGB24, kHlsStreamNone},
      {MEDIATYPE_Video, MEDIASUBTYPE_RAW_AAC1, kHlsStreamNone},
      {MEDIATYPE_Audio, MEDIASUBTYPE_H264, kHlsStreamNone},
      {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, kHlsStreamNone},
      {MEDIATYPE_Stream, GUID_NULL, kHlsStreamNone},
      // Length-prefixed H.264 without its parameter sets cannot be read.
      {MEDIATYPE_Video, MEDIASUBTYPE_AVC1, kHlsStreamH264, false},
  };
  for (const auto& t : table) {
    CMediaType mt = vt::MakeType(t.major, t.sub);
    // Several rows share a kind, so the trace adds the first field of the subtype GUID to tell
    // which row failed.
    SCOPED_TRACE(testing::Message() << int(t.kind) << " " << mt.subtype.Data1);
    // For the AVC1 row this gives false, as H264 is not None but accepted is false: the check must
    // answer E_FAIL while KindOfType still says H264.
    const bool accepted = t.kind != kHlsStreamNone && t.accepted;
    // All rows use the same unconnected pin, so anything a check left behind would show up in the
    // two state checks that follow.
    EXPECT_HR(accepted ? S_OK : E_FAIL, mux_->inputPins[0]->CheckMediaType(&mt));
    EXPECT_EQ(t.kind, CMuxInputPin::KindOfType(&mt));
    // A check alone sets nothing on the pin.
    EXPECT_EQ(kHlsStreamNone, mux_->inputPins[0]->kind);
    EXPECT_FALSE(mux_->inputPins[0]->parser);
  }
}

// Each kind gets its parser class from the connected type; a transport
// stream none.
TEST_F(FilterTest, ConnectedTypeDecidesKindAndParser) {
  // The classes are told apart by a function per row, because dynamic_cast needs the target type
  // at compile time. A lambda without captures converts to the plain function pointer stored here.
  struct {
    GUID major, sub;
    HlsStreamKind kind;
    bool (*isParser)(CEsParser*);
  } cases[] = {
      {MEDIATYPE_Video, MEDIASUBTYPE_H264, kHlsStreamH264,
       [](CEsParser* p) { return dynamic_cast<CH264ElementaryStreamPacketBuffer*>(p) != nullptr; }},
      {MEDIATYPE_Video, MEDIASUBTYPE_HEVC, kHlsStreamHevc,
       [](CEsParser* p) { return dynamic_cast<CH265ElementaryStreamPacketBuffer*>(p) != nullptr; }},
      {MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO, kHlsStreamMpeg2Video,
       [](CEsParser* p) { return dynamic_cast<CMpegVideoElementaryStreamPacketBuffer*>(p) != nullptr; }},
      {MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1, kHlsStreamAac,
       [](CEsParser* p) {
         // dynamic_cast also succeeds for derived classes, so a match on the general buffer class
         // alone would not prove that it is the AAC choice. The second cast rules out the AC-3
         // class.
         return dynamic_cast<CElementaryStreamPacketBuffer*>(p) != nullptr &&
                dynamic_cast<CAc3AudioElementaryStreamPacketBuffer*>(p) == nullptr;
       }},
      {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Payload, kHlsStreamMpegAudio,
       [](CEsParser* p) { return dynamic_cast<CMpegAudioElementaryStreamPacketBuffer*>(p) != nullptr; }},
      {MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, kHlsStreamAc3,
       [](CEsParser* p) { return dynamic_cast<CAc3AudioElementaryStreamPacketBuffer*>(p) != nullptr; }},
      {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT, kHlsStreamTransport, [](CEsParser* p) { return !p; }},
  };
  vt::GraphRunner g;
  // The feeders live until the test ends, so earlier connections stay up while later ones are
  // made. Each connection leaves a new free input for the next row, seven in all.
  std::vector<std::unique_ptr<Feeder>> feeders;
  for (const auto& c : cases) {
    feeders.push_back(std::make_unique<Feeder>(g, mux_.get(), vt::MakeType(c.major, c.sub)));
    Feeder& f = *feeders.back();
    ASSERT_HR(S_OK, f.hr);
    EXPECT_EQ(c.kind, f.pin->kind);
    EXPECT_TRUE(c.isParser(f.pin->parser.get())) << int(c.kind);
  }
  // The graph asks a connected pin about other types while enumerating:
  // the answer follows the table, the parser in use stays.
  CMuxInputPin* h264 = feeders[0]->pin;
  // The address is kept to prove below that it is still the same parser object; an equal kind
  // would not show that it had been replaced.
  CEsParser* inUse = h264->parser.get();
  CMediaType aac = vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1);
  CMediaType rgb = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
  EXPECT_HR(S_OK, h264->CheckMediaType(&aac));
  EXPECT_HR(E_FAIL, h264->CheckMediaType(&rgb));
  EXPECT_EQ(kHlsStreamH264, h264->kind);
  EXPECT_EQ(inUse, h264->parser.get());
}

// A stub allocator granting what it is told.
class GrantingAllocator : public IMemAllocator {
 public:
  GrantingAllocator(long buffers, long size, HRESULT result) : buffers_(buffers), size_(size), result_(result) {}
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The counts are constants and Release never deletes, because the tests create this object on
  // the stack.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    // The request is recorded before the failure return, so a test can see what was asked even
    // when the allocator refuses.
    asked = *request;
    if (FAILED(result_)) return result_;
    *actual = *request;
    // Only count and size are replaced; alignment and prefix stay as requested.
    actual->cBuffers = buffers_;
    actual->cbBuffer = size_;
    return S_OK;
  }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit() override { return S_OK; }
  STDMETHODIMP Decommit() override { return S_OK; }
  STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
  ALLOCATOR_PROPERTIES asked = {};

 private:
  long buffers_, size_;
  HRESULT result_;
};

TEST_F(FilterTest, OutputPinTypeAndBuffers) {
  CMuxOutputPin& out = mux_->outputPin;
  CMediaType mt;
  ASSERT_HR(S_OK, out.GetMediaType(0, &mt));
  EXPECT_TRUE(mt.majortype == MEDIATYPE_Stream);
  EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_MPEG2_TRANSPORT);
  EXPECT_EQ(0u, mt.cbFormat);
  CMediaType other;
  // The end of the list is reported with a success code, so it has to be compared exactly; a test
  // for failure would miss it.
  EXPECT_HR(VFW_S_NO_MORE_ITEMS, out.GetMediaType(1, &other));
  CMediaType anything = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
  // The check on the output pin is wider than its offer: GetMediaType lists only the transport
  // type, yet even RGB24 passes here.
  EXPECT_HR(S_OK, out.CheckMediaType(&anything));

  // The first column pair is what the allocator grants, then its own result, then the expected
  // answer. Getting more than asked (12 x 4096) is fine; too few buffers (8) or too small ones
  // (1000) give E_FAIL; an error of the allocator is passed on unchanged.
  struct {
    long buffers, size;
    HRESULT set, result;
  } grants[] = {
      {10, 1316, S_OK, S_OK}, {12, 4096, S_OK, S_OK},         {8, 1316, S_OK, E_FAIL},
      {10, 1000, S_OK, E_FAIL}, {10, 1316, E_OUTOFMEMORY, E_OUTOFMEMORY},
  };
  for (const auto& gr : grants) {
    GrantingAllocator a(gr.buffers, gr.size, gr.set);
    // The request goes in all zero, so the 10 and 1316 seen by the allocator come from
    // DecideBufferSize itself. 1316 is 7 x 188, a whole number of transport packets.
    ALLOCATOR_PROPERTIES request = {};
    EXPECT_HR(gr.result, out.DecideBufferSize(&a, &request)) << gr.buffers << " x " << gr.size;
    EXPECT_EQ(10, a.asked.cBuffers);
    EXPECT_EQ(1316, a.asked.cbBuffer);
  }
  GrantingAllocator a(10, 1316, S_OK);
  ALLOCATOR_PROPERTIES request = {};
  EXPECT_HR(E_POINTER, out.DecideBufferSize(nullptr, &request));
  EXPECT_HR(E_POINTER, out.DecideBufferSize(&a, nullptr));
}

// Times reach the parser in 90 kHz ticks (truncated toward zero); samples
// without times reuse the last; empty samples change nothing.
TEST_F(FilterTest, ReceiveConvertsTimesAndDropsEmptySamples) {
  vt::GraphRunner g;
  Feeder f(g, mux_.get(), vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264));
  ASSERT_HR(S_OK, f.hr);
  // The recorder wraps no real parser here, so it accepts every sample and produces no units; only
  // the arguments of the pin's calls matter.
  RecordingParser* rec = RecordOn(f.pin, false);
  SampleMaker samples;
  const std::vector<uint8_t> bytes = {0, 0, 0, 1, 0x09, 0xF0};

  // Times arrive in 100 ns units and are scaled by 9 / 1000: 1000000 becomes 9000 and 1400000
  // becomes 12600.
  EXPECT_HR(S_OK, f.pin->Receive(samples.Make(bytes, 1000000, 1400000)));
  EXPECT_HR(S_OK, f.pin->Receive(samples.Make(bytes)));
  EXPECT_HR(S_OK, f.pin->Receive(samples.Make(std::vector<uint8_t>(), 5000000, 5400000)));
  EXPECT_HR(S_OK, f.pin->Receive(samples.Make(bytes, 1111, 2222)));
  // Negative times tell truncation from rounding down: -1111 * 9 = -9999 gives -9 and -1 * 9 = -9
  // gives 0, where rounding down would give -10 and -1.
  EXPECT_HR(S_OK, f.pin->Receive(samples.Make(bytes, -1111, -1)));

  // The pin remembers the start in the 100 ns units it was given, not in ticks.
  EXPECT_EQ(-1111, f.pin->lastStart);
  // The arrival clock is the reference clock as read (100 ns).
  vt::ManualClock* clock = vt::ManualClock::Create(123456789);
  CComPtr<IReferenceClock> clockHolder(clock);
  // The clock is set only for the last sample; the clock values of the earlier records are not
  // checked.
  ASSERT_HR(S_OK, mux_->SetSyncSource(clock));
  EXPECT_HR(S_OK, f.pin->Receive(samples.Make(bytes, 0, 1)));
  ASSERT_HR(S_OK, mux_->SetSyncSource(nullptr));

  // Six samples were sent and the empty one left no record. The indexes below therefore skip it:
  // record 2 is the sample from 1111 to 2222, and record 4 is the one received under the clock.
  ASSERT_EQ(5u, rec->samples.size());
  EXPECT_EQ(123456789, rec->samples[4].clock);
  EXPECT_EQ(9000, rec->samples[0].start);
  EXPECT_EQ(12600, rec->samples[0].stop);
  EXPECT_EQ(bytes, rec->samples[0].bytes);
  EXPECT_EQ(9000, rec->samples[1].start);  // the remembered times
  EXPECT_EQ(12600, rec->samples[1].stop);
  EXPECT_EQ(9, rec->samples[2].start);  // 1111 * 9 / 1000
  EXPECT_EQ(19, rec->samples[2].stop);
  EXPECT_EQ(-9, rec->samples[3].start);
  EXPECT_EQ(0, rec->samples[3].stop);
}

TEST_F(FilterTest, UnconnectedPinAndTransportPinTakeNoParser) {
  SampleMaker samples;
  // One transport packet of 188 bytes: the sync byte 0x47, a header marking payload only, and 0xFF
  // as filler.
  std::vector<uint8_t> packet(188, 0xFF);
  packet[0] = 0x47;
  packet[1] = 0x40;  // payload unit start, PID 0
  packet[2] = 0x00;
  packet[3] = 0x10;
  // No kind: dropped.
  EXPECT_HR(S_OK, mux_->inputPins[0]->Receive(samples.Make(packet, 0, 1)));

  vt::GraphRunner g;
  Feeder ts(g, mux_.get(), vt::MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT));
  ASSERT_HR(S_OK, ts.hr);
  EXPECT_FALSE(ts.pin->parser);
  // Without a packetiser the bytes go nowhere; with one they are handed
  // over as ready packets.
  EXPECT_HR(S_OK, ts.pin->Receive(samples.Make(packet, 0, 400000)));
  // The filter is never run in this test, so the packetiser and the wake-up event are put in place
  // by hand. The event is manual-reset and starts unsignalled, so a signal from Receive stays
  // visible until it is checked.
  mux_->tsMaker = std::make_unique<CTsMaker>();
  mux_->muxDataEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_HR(S_OK, ts.pin->Receive(samples.Make(packet, 0, 400000)));
  // 188 bytes are exactly one packet, hence one entry.
  EXPECT_EQ(1u, mux_->tsMaker->passThrough.size());
  // The mux thread is woken for them.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mux_->muxDataEvent, 0));
  // The hand-made parts are taken out again before the fixture destroys the filter, so that it
  // does not find a closed handle.
  CloseHandle(mux_->muxDataEvent);
  mux_->muxDataEvent = nullptr;
  mux_->tsMaker.reset();
}

// End of stream on a pin: the parser's held-back unit comes out, the pin
// is marked ended. A flush before any segment leaves the packetiser alone.
TEST_F(FilterTest, EndOfStreamDrainsTheParserAndFlushKeepsPacketiser) {
  vt::GraphRunner g;
  Feeder f(g, mux_.get(), vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO));
  ASSERT_HR(S_OK, f.hr);
  // The recorder wraps a real parser this time, since the test needs units to come out. That
  // parser is made for the pin's kind, so the connection has to be up first.
  RecordingParser* rec = RecordOn(f.pin, true);
  // Two MPEG-1 Layer II frames (48 kHz, 192 kbit/s: 576 bytes each).
  std::vector<uint8_t> frames;
  for (int i = 0; i < 2; ++i) {
    // A Layer II frame has 1152 samples, 24 ms at 48 kHz, and 192000 bit/s * 0.024 / 8 = 576
    // bytes. The 0x55 filler contains no 0xFF, so a sync pattern can only begin at a frame header.
    std::vector<uint8_t> frame(576, 0x55);
    frame[0] = 0xFF;
    frame[1] = 0xFD;
    frame[2] = 0xA4;
    frame[3] = 0x04;
    frames.insert(frames.end(), frame.begin(), frame.end());
  }
  SampleMaker samples;
  ASSERT_HR(S_OK, f.pin->Receive(samples.Make(frames, 0, 240000)));
  // Units that already came out during Receive are counted first, so that the comparison below
  // sees only what the end of stream released.
  const int before = rec->unitsHandedOut;
  EXPECT_HR(S_OK, f.pin->EndOfStream());
  EXPECT_EQ(1, rec->ends);
  EXPECT_GT(rec->unitsHandedOut, before);
  EXPECT_TRUE(f.pin->ended);

  mux_->tsMaker = std::make_unique<CTsMaker>();
  // The address is remembered because the flush must keep this very object, not put a new
  // packetiser in its place.
  CTsMaker* packetiser = mux_->tsMaker.get();
  EXPECT_HR(S_OK, f.pin->BeginFlush());
  EXPECT_HR(S_OK, f.pin->EndFlush());
  EXPECT_EQ(packetiser, mux_->tsMaker.get());
  // The flush also takes back the ended mark set by EndOfStream, so the pin no longer counts as
  // finished.
  EXPECT_FALSE(f.pin->ended);
  mux_->tsMaker.reset();
}

TEST_F(FilterTest, DefaultsStatusAndPages) {
  CHlsTsMuxer* m = mux_.get();
  DWORD d = 0;
  EXPECT_HR(S_OK, m->GetFileOutput(&d));
  EXPECT_EQ(2u, d);
  EXPECT_HR(S_OK, m->GetSegmentDuration(&d));
  EXPECT_EQ(10000u, d);
  EXPECT_HR(S_OK, m->GetSegmentNumber(&d));
  EXPECT_EQ(15u, d);
  EXPECT_HR(S_OK, m->GetMuxRate(&d));
  EXPECT_EQ(0u, d);
  EXPECT_HR(S_OK, m->GetLatencyMode(&d));
  EXPECT_EQ(0u, d);
  LONG l = 0;
  EXPECT_HR(S_OK, m->GetTimingFactor(&l));
  EXPECT_EQ(-1, l);
  EXPECT_HR(S_OK, m->GetUserValue(&l));
  EXPECT_EQ(0, l);
  // The values start at 9 so that a getter that wrote nothing would show: the sum would be 27
  // instead of 0.
  DWORD pmt = 9, video = 9, audio = 9;
  EXPECT_HR(S_OK, m->GetPids(&pmt, &video, &audio));
  EXPECT_EQ(0u, pmt + video + audio);
  VARIANT_BOOL b = VARIANT_TRUE;
  EXPECT_HR(S_OK, m->GetTranscodingMode(&b));
  EXPECT_EQ(VARIANT_FALSE, b);
  EXPECT_HR(S_OK, m->GetDiscontinuityFlag(&b));
  EXPECT_EQ(VARIANT_FALSE, b);
  EXPECT_HR(S_OK, m->GetTimingFlag(&b));
  EXPECT_EQ(VARIANT_FALSE, b);
  // The folder comes back as an array that the caller must free with delete[], unlike
  // GetHlsFilePath, whose result is a BSTR.
  LPWSTR folder = nullptr;
  ASSERT_HR(S_OK, m->GetOutputFolder(&folder));
  EXPECT_EQ(u"C:\\Dump", std::u16string(folder));
  delete[] folder;
  EXPECT_EQ(199u, m->pcrPid);
  EXPECT_EQ(200u, m->programNumber);
  // Intervals are held in 27 MHz ticks, 27000 to the millisecond: 810000 is 30 ms and 51300000 is
  // 1900 ms.
  EXPECT_EQ(810000u, m->pcrInterval);
  EXPECT_EQ(51300000u, m->nitInterval);
  EXPECT_EQ(51300000u, m->sdtInterval);
  EXPECT_FALSE(m->nitEnabled || m->sdtEnabled || m->pushMode);
  EXPECT_EQ(u"index.m3u8", m->playlistName);
  // The window has one duration per segment, so its 15 entries match the default segment number
  // above.
  for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(0u, m->segmentDurations[i]);

  // Per-process counters: instance numbers and session numbers go up by one
  // per filter.
  FilterHolder second;
  EXPECT_EQ(m->instanceNumber + 1, second->instanceNumber);
  EXPECT_EQ(m->sessionNumber + 1, second->sessionNumber);
  EXPECT_GE(m->instanceNumber, 1u);

  int v = -5;
  EXPECT_HR(S_OK, m->GetStatus(&v));
  EXPECT_EQ(0, v);
  EXPECT_HR(S_OK, m->GetClientCount(&v));
  EXPECT_EQ(1, v);
  EXPECT_HR(E_NOTIMPL, m->GetBitrate(&v));
  EXPECT_HR(E_NOTIMPL, m->GetStatistics(nullptr, nullptr, &v));

  CAUUID pages{};
  ASSERT_HR(S_OK, m->GetPages(&pages));
  ASSERT_EQ(1u, pages.cElems);
  EXPECT_TRUE(pages.pElems[0] == CLSID_HlsTsMuxerPropertyPage);
  // GetPages allocates the array with the COM task allocator, and the caller has to free it.
  CoTaskMemFree(pages.pElems);
  EXPECT_HR(E_POINTER, m->GetPages(nullptr));

  // The reserved methods do not all answer alike: some succeed, one of them also writes a 1 to its
  // argument, and others give E_NOTIMPL.
  BYTE one = 0;
  EXPECT_HR(S_OK, m->Reserved10());
  EXPECT_HR(S_OK, m->Reserved11(&one));
  EXPECT_EQ(1, one);
  EXPECT_HR(S_OK, m->Reserved16());
  EXPECT_HR(S_OK, m->Reserved17());
  EXPECT_HR(E_NOTIMPL, m->Reserved34());
  EXPECT_HR(E_NOTIMPL, m->Reserved48());
}

TEST_F(FilterTest, SetPidsRefusesReservedNullAndEqualPids) {
  CHlsTsMuxer* m = mux_.get();
  // A valid set is stored first, so that each refusal below can be shown to leave all three values
  // as they were.
  ASSERT_HR(S_OK, m->SetPids(0x100, 0x1011, 0x1100));
  // Each row breaks a rule: a PID below 0x20, the null PID 0x1FFF, two equal PIDs, or a negative
  // number. The first row repeats the stored 0x100 and 0x1011, so only its audio PID of 0 can
  // cause the refusal.
  struct {
    LONG pmt, video, audio;
    HRESULT hr;
  } cases[] = {
      {256, 4113, 0, E_INVALIDARG},      {1, 8190, 4352, E_INVALIDARG},      {0x1F, 0x100, 0x101, E_INVALIDARG},
      {0x11, 0x100, 0x101, E_INVALIDARG}, {0x100, 0x1FFF, 0x101, E_INVALIDARG}, {0x100, 0x101, 8191, E_INVALIDARG},
      {0x100, 0x100, 0x101, E_INVALIDARG}, {0x100, 0x101, 0x101, E_INVALIDARG}, {0x101, 0x100, 0x101, E_INVALIDARG},
      {-5, 0x100, 0x101, E_INVALIDARG},
  };
  for (const auto& c : cases) {
    EXPECT_HR(c.hr, m->SetPids(c.pmt, c.video, c.audio)) << c.pmt << " " << c.video << " " << c.audio;
    DWORD p = 0, v = 0, a = 0;
    m->GetPids(&p, &v, &a);
    EXPECT_EQ(0x100u, p);
    EXPECT_EQ(0x1011u, v);
    EXPECT_EQ(0x1100u, a);
  }
  // 0x20 and 0x1FFE are the outermost values allowed; their neighbours 0x1F and 0x1FFF were
  // refused above.
  EXPECT_HR(S_OK, m->SetPids(0x20, 0x1FFE, 4352));
  DWORD p = 0, v = 0, a = 0;
  m->GetPids(&p, &v, &a);
  EXPECT_EQ(0x20u, p);
  EXPECT_EQ(0x1FFEu, v);
  EXPECT_EQ(4352u, a);
}

TEST_F(FilterTest, SetSegmentNumberKeepsTheWindowOnBadCounts) {
  CHlsTsMuxer* m = mux_.get();
  // The mark in entry 3 shows whether a refused count has cleared or rebuilt the window; the count
  // alone would not reveal it.
  m->segmentDurations[3] = 7;
  for (LONG bad : {0, -1, LONG(0x80000000)}) {
    EXPECT_HR(E_INVALIDARG, m->SetSegmentNumber(bad)) << bad;
    DWORD n = 0;
    m->GetSegmentNumber(&n);
    EXPECT_EQ(15u, n);
    EXPECT_EQ(7u, m->segmentDurations[3]);
  }
  ASSERT_HR(S_OK, m->SetSegmentNumber(3));
  DWORD n = 0;
  m->GetSegmentNumber(&n);
  EXPECT_EQ(3u, n);
  // With a count of 3 only entries 0 to 2 may be read. An accepted count starts the window again
  // with zeros.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0u, m->segmentDurations[size_t(i)]);
  // One is the smallest count allowed, as 0 was refused above.
  EXPECT_HR(S_OK, m->SetSegmentNumber(1));
}

TEST_F(FilterTest, SetServiceInfoRefusesNamesThatOverflowTheSdt) {
  CHlsTsMuxer* m = mux_.get();
  // These letters take one byte each in UTF-8, so the two names come to 160 bytes together.
  const std::u16string eighty(80, u'n');
  EXPECT_HR(E_INVALIDARG, m->SetServiceInfo(eighty.c_str(), eighty.c_str(), 500));
  EXPECT_FALSE(m->sdtEnabled);
  EXPECT_FALSE(m->serviceName);
  EXPECT_EQ(51300000u, m->sdtInterval);

  ASSERT_HR(S_OK, m->SetServiceInfo(u"Kan\u00e4l", u"Velkora", 500));
  EXPECT_TRUE(m->sdtEnabled);
  // The names are stored as UTF-8, where the a with diaeresis takes two bytes: five characters
  // become six bytes.
  EXPECT_STREQ("Kan\xc3\xa4l", m->serviceName.get());
  EXPECT_STREQ("Velkora", m->providerName.get());
  EXPECT_EQ(500u * 27000u, m->sdtInterval);
  // A refusal keeps the names in force.
  EXPECT_HR(E_INVALIDARG, m->SetServiceInfo(eighty.c_str(), eighty.c_str(), 100));
  EXPECT_TRUE(m->sdtEnabled);
  EXPECT_STREQ("Velkora", m->providerName.get());
  // The refused call asked for 100 ms, yet the interval is still 500 * 27000 = 13500000 ticks;
  // names and interval change together or not at all.
  EXPECT_EQ(500u * 27000u, m->sdtInterval);
  // Empty names are kept as none.
  ASSERT_HR(S_OK, m->SetServiceInfo(u"", nullptr, 1000));
  // An empty text and a null pointer both end up as a null name, so code that reads the names has
  // just one case to test for.
  EXPECT_FALSE(m->serviceName);
  EXPECT_FALSE(m->providerName);
}

TEST_F(FilterTest, SettersStoreWhatTheyAreGiven) {
  CHlsTsMuxer* m = mux_.get();
  // An unsupported mode is refused with E_NOTIMPL, and the mode in force stays.
  EXPECT_HR(E_NOTIMPL, m->SetLatencyMode(3));
  DWORD d = 9;
  m->GetLatencyMode(&d);
  EXPECT_EQ(0u, d);
  EXPECT_HR(S_OK, m->SetLatencyMode(2));
  m->GetLatencyMode(&d);
  EXPECT_EQ(2u, d);

  // Only VARIANT_TRUE counts as true.
  VARIANT_BOOL b = VARIANT_FALSE;
  m->SetTranscodingMode(VARIANT_TRUE);
  m->GetTranscodingMode(&b);
  EXPECT_EQ(VARIANT_TRUE, b);
  // VARIANT_TRUE is -1, so a plain 1 from a caller is not equal to it and is stored as false.
  // SetPushMode below follows the same rule.
  m->SetTranscodingMode(1);
  m->GetTranscodingMode(&b);
  EXPECT_EQ(VARIANT_FALSE, b);
  m->SetTimingFlag(VARIANT_TRUE);
  m->GetTimingFlag(&b);
  EXPECT_EQ(VARIANT_TRUE, b);
  m->SetDiscontinuityFlag(VARIANT_TRUE);
  m->GetDiscontinuityFlag(&b);
  EXPECT_EQ(VARIANT_TRUE, b);
  m->SetPushMode(1);
  EXPECT_FALSE(m->pushMode);

  // GetUserValue answers a null pointer with E_FAIL where the getters after it give E_POINTER; the
  // difference is part of what callers see.
  EXPECT_HR(E_FAIL, m->GetUserValue(nullptr));
  EXPECT_HR(E_POINTER, m->GetTimingFactor(nullptr));
  EXPECT_HR(E_POINTER, m->GetLatencyMode(nullptr));
  EXPECT_HR(E_POINTER, m->GetTimingFlag(nullptr));
  EXPECT_HR(E_POINTER, m->GetUserValue2(nullptr));

  // Callers give milliseconds and the filter keeps 27 MHz ticks: 40 * 27000 = 1080000.
  m->SetPcrInterval(40);
  EXPECT_EQ(40u * 27000u, m->pcrInterval);
  // Unlike SetPids, this setter takes 0 without refusing it.
  m->SetPcrPid(0);
  EXPECT_EQ(0u, m->pcrPid);
  // Giving network details also switches the table on. The last argument is its interval in
  // milliseconds: 1000 * 27000 = 27000000 ticks.
  m->SetNetworkInfo(7, 8, 9, 1000);
  EXPECT_TRUE(m->nitEnabled);
  EXPECT_EQ(7u, m->networkId);
  EXPECT_EQ(8u, m->nitTransportStreamId);
  EXPECT_EQ(9u, m->originalNetworkId);
  EXPECT_EQ(27000000u, m->nitInterval);
  m->SetProgramNumber(5);
  EXPECT_EQ(5u, m->programNumber);
  m->SetMuxRate(4000000);
  m->GetMuxRate(&d);
  EXPECT_EQ(4000000u, d);
  m->SetTimingFactor(3);
  LONG l = 0;
  m->GetTimingFactor(&l);
  EXPECT_EQ(3, l);
  m->SetUserValue(-7);
  m->GetUserValue(&l);
  EXPECT_EQ(-7, l);
  m->SetUserValue2(11);
  m->GetUserValue2(&l);
  EXPECT_EQ(11, l);
  m->SetSegmentDuration(2000);
  m->GetSegmentDuration(&d);
  EXPECT_EQ(2000u, d);
  m->SetFileOutput(1);
  m->GetFileOutput(&d);
  EXPECT_EQ(1u, d);

  // Texts: the folder as wide text and BSTR; push texts and the interface
  // as system-code-page copies; null affixes are empty.
  BSTR path = SysAllocString(u"/srv/hls \u00e9");
  EXPECT_HR(S_OK, m->SetHlsFilePath(path));
  // The text is freed before it is read back, so the check below passes only if the filter keeps
  // its own copy.
  SysFreeString(path);
  BSTR back = nullptr;
  ASSERT_HR(S_OK, m->GetHlsFilePath(&back));
  EXPECT_EQ(u"/srv/hls \u00e9", std::u16string(back));
  SysFreeString(back);
  EXPECT_HR(S_OK, m->SetPushConfig(u"http://127.0.0.1/live", u"user", u"p\u00e4ss"));
  EXPECT_EQ("http://127.0.0.1/live", m->pushUrl);
  EXPECT_EQ("user", m->pushUser);
  // The expected bytes are UTF-8, so this check relies on UTF-8 being the system code page.
  EXPECT_EQ("p\xc3\xa4ss", m->pushPassword);
  // Null texts clear the values set just before rather than leaving them in place.
  EXPECT_HR(S_OK, m->SetPushConfig(nullptr, nullptr, nullptr));
  EXPECT_TRUE(m->pushUrl.empty() && m->pushUser.empty() && m->pushPassword.empty());
  EXPECT_HR(S_OK, m->SetOutputInterface(u"001B213A4F5C0000"));
  EXPECT_EQ("001B213A4F5C0000", m->outputInterface);
  EXPECT_HR(S_OK, m->SetPlaylistName(u"live.m3u8"));
  EXPECT_EQ(u"live.m3u8", m->playlistName);
  m->SetFileOutput(2);  // no playlist rewrite with HLS files off
  EXPECT_HR(S_OK, m->SetSegmentUriAffixes(u"seg/", u"?x=1"));
  EXPECT_EQ(u"seg/", m->uriPrefix);
  EXPECT_EQ(u"?x=1", m->uriSuffix);
  EXPECT_HR(S_OK, m->SetSegmentUriAffixes(nullptr, nullptr));
  EXPECT_TRUE(m->uriPrefix.empty() && m->uriSuffix.empty());

  int calls = 0;
  auto cb = [](DWORD, void* ctx) { ++*static_cast<int*>(ctx); };
  EXPECT_HR(S_OK, m->SetSegmentCallback(cb, &calls));
  // Calling through the stored members shows that both the function and its context were kept: the
  // counter can only reach 1 if the context still points to it.
  m->segmentCallback(3, m->segmentContext);
  EXPECT_EQ(1, calls);
}

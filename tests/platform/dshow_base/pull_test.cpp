// CPullPin through the pull parser over an in-memory IAsyncReader.
#include <gtest/gtest.h>

#include "streams.h"
#include "velk_dshow_testing.h"

using namespace velk::dstest;

namespace {

// Byte i is i * 7 + i / 251 cut to eight bits; byte 300 is 2100 + 1 = 2101, stored as 53. The
// first term alone would repeat every 256 bytes. The second makes a shift by a whole block visible
// too.
std::vector<BYTE> pattern(size_t n) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; i++) v[i] = (BYTE)(i * 7 + i / 251);
  return v;
}

// Returns a borrowed pointer: the reference from Next is dropped first and the filter keeps the
// pin alive. Callers must hold the filter and not release the pin. Null means that no pin has this
// direction.
IPin* first_pin(IBaseFilter* f, PIN_DIRECTION want) {
  CComPtr<IEnumPins> e;
  f->EnumPins(&e);
  IPin* p = nullptr;
  while (e->Next(1, &p, nullptr) == S_OK) {
    PIN_DIRECTION d;
    p->QueryDirection(&d);
    p->Release();
    if (d == want) return p;
  }
  return nullptr;
}

// The raw pointers reach the test controls of the concrete classes, while r, p and s own the
// filters. The raw ones are declared first because the owners are initialised from them.
struct PullGraph {
  MemoryReader* reader;
  PullParser* parser;
  CollectingSink* sink;
  CComPtr<IBaseFilter> r, p, s;
  PullGraph(std::vector<BYTE> data, BOOL sync, LONG align)
      : reader(MemoryReader::Create(std::move(data), MEDIASUBTYPE_NULL, align)),
        parser(PullParser::Create(MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT), sync)),
        sink(CollectingSink::Create()),
        r(reader),
        p(parser),
        s(sink) {}
  // Stops everything first, since a connected pin refuses to disconnect while its filter is
  // active. The links must then be broken by hand, because connected pins hold references to each
  // other.
  ~PullGraph() {
    s->Stop();
    p->Stop();
    r->Stop();
    for (IBaseFilter* f : {r.p, p.p, s.p}) {
      CComPtr<IEnumPins> e;
      f->EnumPins(&e);
      IPin* pin = nullptr;
      while (e->Next(1, &pin, nullptr) == S_OK) {
        pin->Disconnect();
        pin->Release();
      }
    }
  }
  HRESULT Connect() {
    HRESULT hr = first_pin(r, PINDIR_OUTPUT)->Connect(first_pin(p, PINDIR_INPUT), nullptr);
    if (FAILED(hr)) return hr;
    return first_pin(p, PINDIR_OUTPUT)->Connect(first_pin(s, PINDIR_INPUT), nullptr);
  }
  // Sink first, so that it can already receive when the parser starts pulling. A failed ASSERT
  // leaves only this function, not the calling test.
  void Play() {
    ASSERT_EQ(s->Pause(), S_OK);
    ASSERT_EQ(p->Pause(), S_OK);
    ASSERT_EQ(r->Pause(), S_OK);
    ASSERT_EQ(s->Run(0), S_OK);
    ASSERT_EQ(p->Run(0), S_OK);
    ASSERT_EQ(r->Run(0), S_OK);
  }
  // The sink goes first here as well: its stop gives back held samples, which the puller may be
  // waiting for.
  void Halt() {
    s->Stop();
    p->Stop();
    r->Stop();
  }
  std::vector<BYTE> Received() {
    std::vector<BYTE> all;
    for (const ReceivedSample& rs : sink->Samples()) all.insert(all.end(), rs.data.begin(), rs.data.end());
    return all;
  }
};

}  // namespace

TEST(DsPullPin, PullsTheWholeStreamInOrder) {
  // Both request modes run with and without a 512-byte alignment. 100001 is 195 * 512 + 161, so
  // the stream ends inside a block, while 65536 is exactly 128 blocks.
  struct Case {
    BOOL sync;
    LONG align;
    size_t size;
  } cases[] = {{FALSE, 1, 300000}, {TRUE, 1, 300000}, {FALSE, 512, 100001}, {TRUE, 512, 65536}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sync " << c.sync << " align " << c.align << " size " << c.size);
    std::vector<BYTE> data = pattern(c.size);
    PullGraph g(data, c.sync, c.align);
    ASSERT_EQ(g.Connect(), S_OK);
    g.Play();
    ASSERT_TRUE(g.sink->WaitForEndOfStream(10000));
    EXPECT_EQ(g.Received(), data);
    std::vector<ReceivedSample> got = g.sink->Samples();
    ASSERT_FALSE(got.empty());
    // Times are byte positions in 100 ns units; only the first sample is a
    // discontinuity.
    REFERENCE_TIME pos = 0;
    // Each stop must equal the next start. If the first sample held 4096 bytes, it would run from
    // 0 to 4096 * UNITS and the second would begin there.
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].start, pos * UNITS);
      pos += (REFERENCE_TIME)got[i].data.size();
      EXPECT_EQ(got[i].stop, pos * UNITS);
      EXPECT_EQ((got[i].flags & AM_SAMPLE_DATADISCONTINUITY) != 0, i == 0);
    }
    EXPECT_EQ(g.parser->LastError(), S_OK);
    // Every sample needs at least one read from the reader, so there cannot be fewer requests than
    // samples.
    EXPECT_GE(g.reader->Requests(), (int)got.size());
  }
}

TEST(DsPullPin, SeekPullsTheRangeAndStopEndsTheThread) {
  std::vector<BYTE> data = pattern(200000);
  PullGraph g(data, FALSE, 1);
  ASSERT_EQ(g.Connect(), S_OK);
  // The range excludes its end: 1000 to 5000 gives 4000 bytes, the last at offset 4999.
  ASSERT_EQ(g.parser->SeekBytes(1000, 5000), S_OK);
  g.Play();
  ASSERT_TRUE(g.sink->WaitForEndOfStream(5000));
  EXPECT_EQ(g.Received(), std::vector<BYTE>(data.begin() + 1000, data.begin() + 5000));
  g.Halt();

  // A sink that holds everything stalls the puller; stopping still ends it.
  g.sink->Reset();
  g.sink->SetHold(1000);
  ASSERT_EQ(g.parser->SeekBytes(0, 200000), S_OK);
  g.Play();
  ASSERT_TRUE(g.sink->WaitForSamples(3, 5000));
  g.Halt();
  // Being stopped halfway through the range is not an error for the puller.
  EXPECT_EQ(g.parser->LastError(), S_OK);
}

TEST(DsPullPin, InputRefusesAPeerWithoutAReader) {
  PullParser* parser = PullParser::Create(MakeType(MEDIATYPE_Stream, GUID_NULL));
  CComPtr<IBaseFilter> p(parser);
  ScriptedSource* src = ScriptedSource::Create(MakeType(MEDIATYPE_Stream, GUID_NULL));
  CComPtr<IBaseFilter> s(src);
  // The scripted source pushes its samples and has no IAsyncReader to offer. The failed query is
  // passed out of Connect, and the input must be left unconnected.
  EXPECT_EQ(first_pin(s, PINDIR_OUTPUT)->Connect(first_pin(p, PINDIR_INPUT), nullptr), E_NOINTERFACE);
  CComPtr<IPin> none;
  EXPECT_EQ(first_pin(p, PINDIR_INPUT)->ConnectedTo(&none), VFW_E_NOT_CONNECTED);
}

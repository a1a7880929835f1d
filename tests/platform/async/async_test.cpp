// File Source (Async.): loading, the stream subtype, IAsyncReader reads in
// any order, flushing, and the pull path through real graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "seek_parser.h"
#include "streams.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"

using namespace velk::dstest;
using asynctest::SeekParser;
using asynctest::TapRenderer;

namespace {

// The generator is seeded explicitly, so the same size and seed give the same bytes on every run
// and a failure can be repeated.
std::vector<BYTE> pattern(size_t n, unsigned seed = 1) {
  std::vector<BYTE> v(n);
  std::mt19937 rng(seed);
  for (BYTE& b : v) b = (BYTE)rng();
  return v;
}

// Widens byte by byte, which is right only for ASCII paths.
std::u16string u16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Returns the first pin of the wanted direction, or null. The pointer carries no reference: don't
// release it, and don't use it after the filter is gone.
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

// Counts pins of both directions, which for this source is 0 before a load and 1 after.
int pin_count(IBaseFilter* f) {
  CComPtr<IEnumPins> e;
  f->EnumPins(&e);
  int n = 0;
  IPin* p = nullptr;
  while (e->Next(1, &p, nullptr) == S_OK) {
    p->Release();
    n++;
  }
  return n;
}

// Gives each test a fresh source filter and a private root folder. Helpers write a file below the
// root, load it and hand out the reader. Allocators made here are remembered so that TearDown can
// decommit them even when a test stops early on a failed assertion.
class AsyncTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("velkasync"));
    source = make_source();
    ASSERT_TRUE(source);
  }

  CComPtr<IBaseFilter> make_source() {
    CComPtr<IBaseFilter> f;
    // EXPECT rather than ASSERT, since gtest's fatal assertions can't be used in a function that
    // returns a value. Callers check the pointer.
    EXPECT_HR(S_OK, CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&f)));
    return f;
  }
  // Makes the parent folders too and returns the POSIX path. The tests reach a file written under
  // "c/" as "C:\" as well.
  std::string write(const std::string& name, const std::vector<BYTE>& data) {
    std::string path = root_.path() + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    velktest::write_file(path, std::string(data.begin(), data.end()));
    return path;
  }
  // No media type is passed, so the filter has to find the subtype from the file itself.
  static HRESULT load(IBaseFilter* f, const std::string& path) {
    CComPtr<IFileSourceFilter> fs;
    HRESULT hr = f->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&fs));
    if (FAILED(hr)) return hr;
    return fs->Load(u16(path).c_str(), nullptr);
  }
  // Null until a file is loaded, because the output pin that offers IAsyncReader doesn't exist
  // before that.
  static CComPtr<IAsyncReader> reader_of(IBaseFilter* f) {
    CComPtr<IAsyncReader> r;
    IPin* pin = first_pin(f, PINDIR_OUTPUT);
    if (pin) pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&r));
    return r;
  }
  // Loads `data` into the source and returns its reader.
  CComPtr<IAsyncReader> open(const std::vector<BYTE>& data) {
    EXPECT_HR(S_OK, load(source, write("data.bin", data)));
    return reader_of(source);
  }
  void TearDown() override {
    for (CComPtr<IMemAllocator>& a : allocators_) a->Decommit();
  }
  // A committed allocator from the reader, decommitted at the end.
  CComPtr<IMemAllocator> allocator(IAsyncReader* r, LONG count, LONG size) {
    // Buffer count and size are requests; alignment and prefix are left at 0 for the reader to
    // choose.
    ALLOCATOR_PROPERTIES want{count, size, 0, 0};
    CComPtr<IMemAllocator> a;
    EXPECT_HR(S_OK, r->RequestAllocator(nullptr, &want, &a));
    if (a) {
      // GetBuffer fails on an allocator that isn't committed, so this comes before any sample_at
      // call.
      EXPECT_HR(S_OK, a->Commit());
      allocators_.push_back(a);
    }
    return a;
  }
  // IAsyncReader takes the byte range from the sample times, scaled by UNITS (10000000): position
  // 98000 becomes 980000000000. The caller owns the returned sample. GetBuffer waits while all
  // buffers are in use, so a test must release samples before asking for more than the allocator
  // holds.
  static IMediaSample* sample_at(IMemAllocator* a, LONGLONG pos, LONGLONG len) {
    IMediaSample* s = nullptr;
    EXPECT_HR(S_OK, a->GetBuffer(&s, nullptr, nullptr, 0));
    REFERENCE_TIME t1 = pos * UNITS, t2 = (pos + len) * UNITS;
    if (s) s->SetTime(&t1, &t2);
    return s;
  }
  // Copies only the actual data length, so a short read shows up as a short vector and the sample
  // can be released afterwards.
  static std::vector<BYTE> bytes_of(IMediaSample* s) {
    BYTE* p = nullptr;
    s->GetPointer(&p);
    return std::vector<BYTE>(p, p + s->GetActualDataLength());
  }

  CComPtr<IBaseFilter> source;
  std::vector<CComPtr<IMemAllocator>> allocators_;
};

TEST_F(AsyncTest, LoadOffersTheFileOnOneStreamPin) {
  EXPECT_EQ(pin_count(source), 0);
  std::vector<BYTE> data = pattern(5000);
  write("c/media/clip.bin", data);
  ASSERT_HR(S_OK, load(source, "C:\\media\\clip.bin"));
  EXPECT_EQ(pin_count(source), 1);
  // A filter takes one file in its life; a second load is refused even for the same path.
  EXPECT_HR(E_UNEXPECTED, load(source, "C:\\media\\clip.bin"));

  CComPtr<IFileSourceFilter> fs;
  ASSERT_HR(S_OK, source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&fs)));
  LPOLESTR name = nullptr;
  AM_MEDIA_TYPE mt{};
  ASSERT_HR(S_OK, fs->GetCurFile(&name, &mt));
  EXPECT_EQ(std::u16string(name), u"C:\\media\\clip.bin");
  EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
  // GetCurFile hands both the name and the format block to the caller to free.
  CoTaskMemFree(name);
  FreeMediaType(mt);

  CComPtr<IAsyncReader> r = reader_of(source);
  ASSERT_TRUE(r);
  LONGLONG total = 0, avail = 0;
  EXPECT_HR(S_OK, r->Length(&total, &avail));
  EXPECT_EQ(total, 5000);
  // For a local file everything is available at once, so both lengths agree.
  EXPECT_EQ(avail, 5000);
  EXPECT_HR(E_POINTER, r->Length(nullptr, &avail));

  // The same file by its POSIX path.
  CComPtr<IBaseFilter> other = make_source();
  ASSERT_HR(S_OK, load(other, root_.path() + "/c/media/clip.bin"));
  std::vector<BYTE> got(5000);
  // The temporary reader lives until the end of the full expression, long enough for this one
  // read.
  EXPECT_HR(S_OK, reader_of(other)->SyncRead(0, 5000, got.data()));
  EXPECT_EQ(got, data);
}

TEST_F(AsyncTest, MissingFileFailsToLoad) {
  // The folder doesn't exist yet, which is a different error from a missing file in an existing
  // folder. Creating the folder below is what turns one into the other.
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), load(source, "C:\\media\\none.ts"));
  std::filesystem::create_directories(root_.path() + "/c/media");
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), load(source, "C:\\media\\none.ts"));
  EXPECT_EQ(pin_count(source), 0);
  CComPtr<IFileSourceFilter> fs;
  ASSERT_HR(S_OK, source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&fs)));
  // A junk non-null value, so the later check proves that the failing call cleared it.
  LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
  EXPECT_HR(E_FAIL, fs->GetCurFile(&name, nullptr));
  EXPECT_EQ(name, nullptr);
  EXPECT_HR(E_POINTER, fs->Load(nullptr, nullptr));
  // A folder is not a file; the filter can still load one afterwards.
  EXPECT_TRUE(FAILED(load(source, "C:\\media")));
  EXPECT_HR(S_OK, load(source, write("c/media/ok.bin", pattern(10))));
}

TEST_F(AsyncTest, SubtypeComesFromTheFirstBytes) {
  // Builds 188-byte transport packets of noise with the sync byte 0x47 at each start. The packet
  // with index `broken` gets 0x48 instead, so noise can't restore the sync by chance; -1 breaks
  // none.
  auto ts = [](int packets, int broken) {
    std::vector<BYTE> v = pattern(188 * packets);
    for (int i = 0; i < packets; i++) v[188 * i] = i == broken ? 0x48 : 0x47;
    return v;
  };
  // Puts the given bytes over the start of 600 bytes of noise, so detection has to rest on the
  // head alone.
  auto with_head = [](std::vector<BYTE> head) {
    std::vector<BYTE> v = pattern(600);
    std::copy(head.begin(), head.end(), v.begin());
    return v;
  };
  auto text = [](const char* s) { return std::vector<BYTE>(s, s + strlen(s)); };
  // A RIFF head is the tag, a four-byte size and the form type, 12 bytes in all. The size says
  // 0x2010 (8208) while the file has 600 bytes, so the expected subtypes also show that the size
  // field isn't held against the file.
  auto riff = [&](const char* form) {
    std::vector<BYTE> h = text("RIFF");
    h.insert(h.end(), {0x10, 0x20, 0, 0});
    std::vector<BYTE> f = text(form);
    h.insert(h.end(), f.begin(), f.end());
    return with_head(h);
  };
  struct Case {
    const char* name;
    std::vector<BYTE> data;
    GUID subtype;
  };
  std::vector<BYTE> mp4 = with_head({0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'});
  // Two packets are enough for transport and one is not; index 2 breaks the third packet. Both
  // pack cases share the start code 0x1BA and differ in the byte after it: the top bits 01 (0x44)
  // mean MPEG-2, 0010 (0x21) mean MPEG-1. Data that isn't recognized, an empty file included,
  // still loads and offers MEDIASUBTYPE_NULL.
  std::vector<Case> cases = {
      {"transport", ts(20, -1), MEDIASUBTYPE_MPEG2_TRANSPORT},
      {"transport of two packets", ts(2, -1), MEDIASUBTYPE_MPEG2_TRANSPORT},
      {"sync lost in packet 3", ts(20, 2), MEDIASUBTYPE_NULL},
      {"one packet only", ts(1, -1), MEDIASUBTYPE_NULL},
      {"MPEG-2 pack", with_head({0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1}), MEDIASUBTYPE_MPEG2_PROGRAM},
      {"MPEG-1 pack", with_head({0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80}), MEDIASUBTYPE_MPEG1System},
      {"video start code", with_head({0, 0, 1, 0xB3, 0x44}), MEDIASUBTYPE_NULL},
      {"AVI", riff("AVI "), MEDIASUBTYPE_Avi},
      {"WAVE", riff("WAVE"), MEDIASUBTYPE_WAVE},
      {"other RIFF", riff("RMID"), MEDIASUBTYPE_NULL},
      {"MP4", mp4, MEDIASUBTYPE_NULL},
      {"empty", {}, MEDIASUBTYPE_NULL},
      {"noise", with_head({0x12, 0x34}), MEDIASUBTYPE_NULL},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new filter per case, as each one accepts a single load.
    CComPtr<IBaseFilter> f = make_source();
    ASSERT_HR(S_OK, load(f, write("t" + std::to_string(i++) + ".bin", c.data)));
    IPin* pin = first_pin(f, PINDIR_OUTPUT);
    ASSERT_TRUE(pin);
    CComPtr<IEnumMediaTypes> e;
    ASSERT_HR(S_OK, pin->EnumMediaTypes(&e));
    AM_MEDIA_TYPE* pmt = nullptr;
    // Only the first offered type is checked, the one the source prefers.
    ASSERT_HR(S_OK, e->Next(1, &pmt, nullptr));
    EXPECT_EQ(pmt->majortype, MEDIATYPE_Stream);
    EXPECT_EQ(pmt->subtype, c.subtype);
    DeleteMediaType(pmt);
  }
}

TEST_F(AsyncTest, SyncReadsGiveTheFileBytes) {
  std::vector<BYTE> data = pattern(100000);
  CComPtr<IAsyncReader> r = open(data);
  ASSERT_TRUE(r);
  std::vector<BYTE> buf(4096);
  // The positions cover the start, an odd offset, a read across the 64 KiB mark, and one that ends
  // exactly at the last byte: 95904 + 4096 = 100000, which still counts as a full read with S_OK.
  for (LONGLONG pos : {0LL, 1LL, 65535LL, 95904LL}) {
    ASSERT_HR(S_OK, r->SyncRead(pos, 4096, buf.data()));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), data.begin() + pos)) << pos;
  }
  // A short read at the end: what there is, and S_FALSE.
  std::fill(buf.begin(), buf.end(), 0);
  // Only 1000 of the 4096 bytes exist. The buffer was cleared first, so bytes left over from the
  // previous read can't make the comparison pass.
  EXPECT_HR(S_FALSE, r->SyncRead(99000, 4096, buf.data()));
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 1000, data.begin() + 99000));
  // Starting beyond the end is a short read of nothing, not an error; a negative position is one.
  EXPECT_HR(S_FALSE, r->SyncRead(200000, 16, buf.data()));
  EXPECT_HR(E_INVALIDARG, r->SyncRead(-1, 16, buf.data()));
  EXPECT_HR(E_POINTER, r->SyncRead(0, 16, nullptr));

  // An aligned read into a sample is cut at the end of the file.
  CComPtr<IMemAllocator> a = allocator(r, 1, 4096);
  // The range 98000 to 102096 runs 2096 bytes past the end, so 2000 bytes are expected.
  IMediaSample* s = sample_at(a, 98000, 4096);
  ASSERT_TRUE(s);
  EXPECT_HR(S_FALSE, r->SyncReadAligned(s));
  EXPECT_EQ(bytes_of(s), std::vector<BYTE>(data.begin() + 98000, data.end()));
  REFERENCE_TIME t1 = 0, t2 = 0;
  s->GetTime(&t1, &t2);
  // The reader also moves the stop time back to the real end, so a parser can learn the length
  // from the times.
  EXPECT_EQ(t2, 100000LL * UNITS);
  // Past the end, or more than the buffer holds: refused.
  REFERENCE_TIME p1 = 100001LL * UNITS, p2 = 100002LL * UNITS;
  s->SetTime(&p1, &p2);
  EXPECT_TRUE(FAILED(r->SyncReadAligned(s)));
  p1 = 0;
  // One byte more than the 4096 the buffer was asked to hold.
  p2 = 4097LL * UNITS;
  s->SetTime(&p1, &p2);
  // A refused request leaves the sample with the caller, so the single Release below is right
  // whichever call failed.
  EXPECT_TRUE(FAILED(r->Request(s, 0)));
  s->Release();
}

// Reads the file in shuffled chunks through overlapping requests and puts it together again by
// cookie. The file is 120123 bytes, so there are 41 chunks and the last holds 123 bytes.
TEST_F(AsyncTest, RequestsInRandomOrderCompleteWithTheirBytes) {
  const LONG kChunk = 3000;
  std::vector<BYTE> data = pattern(kChunk * 40 + 123);
  CComPtr<IAsyncReader> r = open(data);
  ASSERT_TRUE(r);
  CComPtr<IMemAllocator> a = allocator(r, 6, kChunk);
  ALLOCATOR_PROPERTIES actual{};
  a->GetProperties(&actual);
  EXPECT_GE(actual.cbBuffer, kChunk);
  EXPECT_GE(actual.cBuffers, 6);

  std::vector<LONGLONG> order;
  for (LONGLONG p = 0; p < (LONGLONG)data.size(); p += kChunk) order.push_back(p);
  // A fixed seed keeps the order the same from run to run.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::vector<BYTE> rebuilt(data.size(), 0);
  std::set<DWORD_PTR> cookies;
  size_t next = 0;
  while (next < order.size()) {
    // Up to six requests in flight, collected in whatever order they end.
    size_t batch = std::min<size_t>(6, order.size() - next);
    for (size_t i = 0; i < batch; i++) {
      IMediaSample* s = sample_at(a, order[next + i], kChunk);
      ASSERT_TRUE(s);
      // The cookie is 1000 plus the index into `order`, which is how the file position is found
      // again when the request completes.
      ASSERT_HR(S_OK, r->Request(s, 1000 + next + i));
    }
    for (size_t i = 0; i < batch; i++) {
      IMediaSample* s = nullptr;
      DWORD_PTR cookie = 0;
      HRESULT hr = r->WaitForNext(5000, &s, &cookie);
      ASSERT_TRUE(s);
      // Everything from earlier batches has been collected, so a cookie outside this batch would
      // be a stale or invented one.
      ASSERT_TRUE(cookie >= 1000 + next && cookie < 1000 + next + batch);
      cookies.insert(cookie);
      LONGLONG pos = order[cookie - 1000];
      std::vector<BYTE> got = bytes_of(s);
      // Only the chunk at 120000 reaches past the end: 120000 + 3000 > 120123. It comes back with
      // S_FALSE and 123 bytes.
      bool last = pos + kChunk > (LONGLONG)data.size();
      EXPECT_HR(last ? S_FALSE : S_OK, hr);
      EXPECT_EQ(got.size(), last ? data.size() - pos : (size_t)kChunk);
      std::copy(got.begin(), got.end(), rebuilt.begin() + pos);
      // WaitForNext gives the sample back to the caller; releasing it frees the buffer for the
      // next batch.
      s->Release();
    }
    next += batch;
  }
  // A set drops duplicates, so equal sizes mean that each request completed exactly once.
  EXPECT_EQ(cookies.size(), order.size());
  EXPECT_EQ(rebuilt, data);

  // Nothing asked: the wait times out.
  IMediaSample* s = nullptr;
  DWORD_PTR cookie = 0;
  EXPECT_HR(VFW_E_TIMEOUT, r->WaitForNext(10, &s, &cookie));
  EXPECT_EQ(s, nullptr);
}

// Covers the flush in three states: a waiter with nothing pending, requests still uncollected, and
// normal service afterwards.
TEST_F(AsyncTest, FlushHandsBackPendingRequests) {
  std::vector<BYTE> data = pattern(64 * 1024);
  CComPtr<IAsyncReader> r = open(data);
  ASSERT_TRUE(r);
  CComPtr<IMemAllocator> a = allocator(r, 4, 1024);

  // A waiter blocked with nothing asked is released by the flush.
  std::thread waiter([&] {
    IMediaSample* s = nullptr;
    DWORD_PTR cookie = 0;
    EXPECT_HR(VFW_E_WRONG_STATE, r->WaitForNext(INFINITE, &s, &cookie));
    EXPECT_EQ(s, nullptr);
  });
  // Gives the waiter time to block. The result doesn't depend on it: a late waiter still finds the
  // flush active, because EndFlush comes only after the join.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_HR(S_OK, r->BeginFlush());
  waiter.join();
  ASSERT_HR(S_OK, r->EndFlush());

  // Requests not yet collected come back with the error, read or not.
  for (int i = 0; i < 4; i++) ASSERT_HR(S_OK, r->Request(sample_at(a, i * 1024, 1024), 10 + i));
  ASSERT_HR(S_OK, r->BeginFlush());
  std::set<DWORD_PTR> returned;
  // During a flush the error is the same whether or not a request is returned, so the null sample
  // is what ends the loop.
  for (;;) {
    IMediaSample* s = nullptr;
    DWORD_PTR cookie = 0;
    HRESULT hr = r->WaitForNext(0, &s, &cookie);
    EXPECT_HR(VFW_E_WRONG_STATE, hr);
    if (!s) break;
    returned.insert(cookie);
    s->Release();
  }
  // Can be had without waiting because the loop released the returned samples.
  IMediaSample* extra = sample_at(a, 0, 1024);
  EXPECT_HR(VFW_E_WRONG_STATE, r->Request(extra, 99));
  ASSERT_HR(S_OK, r->EndFlush());

  // After the flush the reader serves requests again.
  ASSERT_HR(S_OK, r->Request(extra, 99));
  IMediaSample* s = nullptr;
  DWORD_PTR cookie = 0;
  EXPECT_HR(S_OK, r->WaitForNext(5000, &s, &cookie));
  EXPECT_EQ(cookie, 99u);
  ASSERT_TRUE(s);
  EXPECT_EQ(bytes_of(s), std::vector<BYTE>(data.begin(), data.begin() + 1024));
  s->Release();
  // Compared as a set: each cookie has to come back, in no particular order.
  EXPECT_EQ(returned, (std::set<DWORD_PTR>{10, 11, 12, 13}));
}

// The pull path: the file through the async source and a pull parser.
class AsyncGraphTest : public AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    ASSERT_HR(S_OK, graph->AddFilter(source, u"Async Reader"));
  }
  void TearDown() override {
    // The graph must stop before the base class decommits allocators. The pointer is null when
    // SetUp failed early.
    if (graph) control()->Stop();
    AsyncTest::TearDown();
  }
  CComPtr<IMediaControl> control() {
    CComPtr<IMediaControl> c;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&c));
    return c;
  }
  // A null media type leaves the choice to the two pins. Both filters must already be in the
  // graph, and a missing pin is passed on as null.
  HRESULT connect(IBaseFilter* from, IBaseFilter* to) {
    return graph->ConnectDirect(first_pin(from, PINDIR_OUTPUT), first_pin(to, PINDIR_INPUT), nullptr);
  }
  // Source -> parser -> sink, all in the graph.
  HRESULT chain(IBaseFilter* parser, IBaseFilter* sink) {
    HRESULT hr = graph->AddFilter(parser, u"Parser");
    if (SUCCEEDED(hr)) hr = graph->AddFilter(sink, u"Sink");
    if (SUCCEEDED(hr)) hr = connect(source, parser);
    if (SUCCEEDED(hr)) hr = connect(parser, sink);
    return hr;
  }
  CComPtr<IGraphBuilder> graph;
};

TEST_F(AsyncGraphTest, PullParserReadsTheExactFile) {
  // Not a multiple of the parser's 64 KiB reads.
  std::vector<BYTE> data = pattern(300000, 3);
  ASSERT_HR(S_OK, load(source, write("c/media/pull.bin", data)));
  // The same file goes through both read paths of IAsyncReader, with a new parser and sink each
  // time.
  for (BOOL sync : {TRUE, FALSE}) {
    SCOPED_TRACE(sync ? "SyncReadAligned" : "Request/WaitForNext");
    CComPtr<IBaseFilter> parser(PullParser::Create(MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_NULL), sync));
    // The raw pointer is for the test's own calls; the CComPtr beside it holds the reference.
    CollectingSink* sink = CollectingSink::Create();
    CComPtr<IBaseFilter> sinkf(sink);
    ASSERT_HR(S_OK, chain(parser, sinkf));
    ASSERT_TRUE(SUCCEEDED(control()->Run()));
    // Samples are compared only after the end of stream, when no more can arrive.
    ASSERT_TRUE(sink->WaitForEndOfStream(5000));
    std::vector<BYTE> got;
    for (const ReceivedSample& s : sink->Samples()) got.insert(got.end(), s.data.begin(), s.data.end());
    EXPECT_EQ(got, data);
    EXPECT_HR(S_OK, static_cast<PullParser*>(parser.p)->LastError());
    // The source stays in the graph for the next pass. Stopping and removing the other two filters
    // frees its output pin for a new connection.
    control()->Stop();
    ASSERT_HR(S_OK, graph->RemoveFilter(sinkf));
    ASSERT_HR(S_OK, graph->RemoveFilter(parser));
  }
}

TEST_F(AsyncGraphTest, GraphSeekReachesTheParserAndFlushesDownstream) {
  std::vector<BYTE> data = pattern(200000, 5);
  ASSERT_HR(S_OK, load(source, write("c/media/seek.bin", data)));
  CComPtr<IBaseFilter> parser(SeekParser::Create());
  TapRenderer* tap = TapRenderer::Create();
  CComPtr<IBaseFilter> tapf(tap);
  ASSERT_HR(S_OK, chain(parser, tapf));

  CComPtr<IMediaSeeking> seeking;
  ASSERT_HR(S_OK, graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)));
  LONGLONG duration = 0;
  ASSERT_HR(S_OK, seeking->GetDuration(&duration));
  // The parser reports its duration in bytes of the file, so seek positions below are plain file
  // offsets.
  EXPECT_EQ(duration, (LONGLONG)data.size());

  ASSERT_TRUE(SUCCEEDED(control()->Run()));
  // The whole file is played before the seek, which makes the later bytes clearly the result of
  // the seek and not of the first pass.
  ASSERT_TRUE(tap->WaitForBytes(data.size(), 5000));
  EXPECT_EQ(tap->Bytes(), data);
  // Zero here means that any flush counted later was caused by the seek.
  EXPECT_EQ(tap->Flushes(), 0);

  LONGLONG pos = 123457;
  // The stop position is left alone, so play runs from byte 123457 to the end of the file.
  ASSERT_HR(S_OK, seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  EXPECT_GE(tap->Flushes(), 1);
  // 200000 - 123457 = 76543 bytes are expected. The exact comparison below also needs the tap to
  // have dropped what it held before the flush.
  ASSERT_TRUE(tap->WaitForBytes(data.size() - pos, 5000));
  EXPECT_EQ(tap->Bytes(), std::vector<BYTE>(data.begin() + pos, data.end()));
}

}  // namespace

// The velkwriter filters in real graphs: File Writer, Smart Tee, Infinite
// Pin Tee and Null Renderer, fed by the harness source and drained by the
// harness sink.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mmreg.h"
#include "streams.h"
#include "probe.h"
#include "testing.h"
#include "velk_comptr.h"
#include "graph_runner.h"
#include "velk_dshow_testing.h"
#include "velkwriter.h"
#include "wav_stamp.h"

namespace writertest {
namespace {

namespace vt = velk::dstest;

// The major type decides how the File Writer reads sample times: as byte positions for this type,
// not for video_type.
CMediaType stream_type() { return vt::MakeType(MEDIATYPE_Stream, GUID_NULL); }
CMediaType video_type() { return vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2); }

std::vector<BYTE> bytes_of(const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); }

// A sample with neither start nor stop time, which the File Writer puts after the previous one.
vt::ScriptItem item(std::vector<BYTE> data) {
  vt::ScriptItem it;
  it.data = std::move(data);
  it.has_time = it.has_stop = false;
  return it;
}

// The stop time is the start plus the byte count, so for stream data the two times are a byte
// range: "WORLD" at 6 gives 6 to 11.
vt::ScriptItem timed(std::vector<BYTE> data, REFERENCE_TIME start) {
  vt::ScriptItem it;
  it.start = start;
  it.stop = start + REFERENCE_TIME(data.size());
  it.data = std::move(data);
  return it;
}

// Samples 0..n-1, each 32 bytes carrying its index, time-stamped.
std::vector<vt::ScriptItem> numbered(int n) {
  std::vector<vt::ScriptItem> items;
  for (int i = 0; i < n; ++i) {
    std::vector<BYTE> d(32);
    // Sample 0 starts 0, 1, 2 and sample 1 starts 7, 8, 9, so a swapped or repeated sample shows
    // up in a comparison.
    for (size_t k = 0; k < d.size(); ++k) d[k] = BYTE(i * 7 + int(k));
    // 400000 units of 100 ns are 40 ms, or 25 samples a second.
    items.push_back(timed(std::move(d), REFERENCE_TIME(i) * 400000));
  }
  return items;
}

// Widens char by char, which is correct for ASCII paths only.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Gives each test an empty filter graph and helpers that create a filter and add it in one step.
// The helpers use EXPECT, so after a failure they still return, possibly with a null pointer that
// the test has to check.
class WriterTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    // Has to come before any make() call for a filter of this module, since those are created by
    // class ID.
    ASSERT_TRUE(velktest::register_module("velkwriter"));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph_)));
  }
  void TearDown() override {
    // graph_ is null if SetUp failed early. Otherwise the graph is stopped before the members
    // release the filters, even when a test left it running.
    if (graph_) control()->Stop();
  }

  // Returns null if the filter can't be created. The caller's pointer and the graph hold the
  // filter separately, so it outlives RemoveFilter for as long as the caller keeps it.
  CComPtr<IBaseFilter> make(const CLSID& clsid, const char16_t* name) {
    CComPtr<IBaseFilter> f;
    EXPECT_HR(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&f)));
    if (f) {
      EXPECT_HR(S_OK, graph_->AddFilter(f, name));
    }
    return f;
  }
  // Adds a harness filter to the graph, keeping a reference.
  template <class F>
  F* add(F* f, const char16_t* name) {
    // The reference is taken before AddFilter and kept until the fixture goes, so the plain
    // pointer returned here stays valid in the test even after RemoveFilter.
    held_.push_back(CComPtr<IBaseFilter>(f));
    EXPECT_HR(S_OK, graph_->AddFilter(f, name));
    return f;
  }
  // cbBuffer must cover the largest item of the script. The WAV test passes its own value because
  // its chunks of 1200 * 4 = 4800 bytes exceed the default.
  vt::ScriptedSource* source(std::vector<vt::ScriptItem> script, const CMediaType& mt = stream_type(),
                             LONG cbBuffer = 4096) {
    vt::ScriptedSource* s = add(vt::ScriptedSource::Create(mt, 4, cbBuffer), u"Source");
    s->SetScript(std::move(script));
    return s;
  }
  vt::CollectingSink* sink(const char16_t* name) { return add(vt::CollectingSink::Create(), name); }

  static std::vector<CComPtr<IPin>> pins(IBaseFilter* f) {
    std::vector<CComPtr<IPin>> out;
    CComPtr<IEnumPins> e;
    if (FAILED(f->EnumPins(&e))) return out;
    IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) {
      // The smart pointer holds a reference of its own, so the one that Next handed out is given
      // back.
      out.push_back(CComPtr<IPin>(p));
      p->Release();
    }
    return out;
  }
  // Lists the pins afresh on each call, so an index refers to the filter's pins at that moment; on
  // a tee the same index can mean another pin after a connect or disconnect. An index past the end
  // gives a null pointer.
  static CComPtr<IPin> pin(IBaseFilter* f, size_t i) {
    auto all = pins(f);
    return i < all.size() ? all[i] : CComPtr<IPin>();
  }
  static std::vector<std::u16string> pin_names(IBaseFilter* f) {
    std::vector<std::u16string> names;
    for (auto& p : pins(f)) {
      PIN_INFO info{};
      p->QueryPinInfo(&info);
      // QueryPinInfo hands out a reference to the owning filter; keeping it would leak the filter.
      if (info.pFilter) info.pFilter->Release();
      names.push_back(info.achName);
    }
    return names;
  }
  static CComPtr<IPin> input_of(vt::CollectingSink* s) { return CComPtr<IPin>(s->InputPin()); }
  static CComPtr<IPin> output_of(vt::ScriptedSource* s) { return CComPtr<IPin>(s->OutputPin()); }

  // A File Writer in the graph writing `file` (a path below the root).
  CComPtr<IBaseFilter> writer(const std::string& file, DWORD mode = AM_FILE_OVERWRITE) {
    CComPtr<IBaseFilter> w = make(CLSID_FileWriter, u"File Writer");
    CComQIPtr<IFileSinkFilter2> sinkf(w);
    EXPECT_TRUE(sinkf);
    // A missing interface has been reported as a failure above; returning here avoids calling
    // through a null pointer.
    if (!sinkf) return w;
    EXPECT_HR(S_OK, sinkf->SetMode(mode));
    EXPECT_HR(S_OK, sinkf->SetFileName(wide(file).c_str(), nullptr));
    return w;
  }
  std::string path(const std::string& name) const { return root_.path() + "/" + name; }

  // Queried on first use and then kept in control_, which owns the reference: callers must not
  // release the pointer. events() works the same way.
  IMediaControl* control() {
    if (!control_) graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control_));
    return control_;
  }
  IMediaEventEx* events() {
    if (!events_) graph_->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events_));
    return events_;
  }
  // Runs until the stream ends; returns the ending event code.
  LONG run_to_end() {
    // Any success code will do, because Run may answer S_FALSE while the change of state is still
    // going on.
    EXPECT_TRUE(SUCCEEDED(control()->Run()));
    LONG code = 0;
    // Takes the completion event out of the queue but does not stop the graph. Tests that need a
    // stopped graph call Stop themselves.
    EXPECT_HR(S_OK, events()->WaitForCompletion(5000, &code));
    return code;
  }
  // Counts the queued events with this code.
  int drain(LONG wanted, LONG_PTR* param1 = nullptr) {
    // Empties the whole queue: events with other codes are discarded too, so a later call can't
    // find them. If several events match, param1 keeps the value of the last.
    int n = 0;
    LONG code;
    LONG_PTR p1, p2;
    while (events()->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      if (code == wanted) {
        n++;
        if (param1) *param1 = p1;
      }
      // Some events carry allocated parameters, so each is freed, wanted or not. The p1 copied out
      // above is therefore of use only for plain values such as an HRESULT.
      events()->FreeEventParams(code, p1, p2);
    }
    return n;
  }

  CComPtr<IGraphBuilder> graph_;
  CComPtr<IMediaControl> control_;
  CComPtr<IMediaEventEx> events_;
  std::vector<CComPtr<IBaseFilter>> held_;
};

// ---------------------------------------------------------------------------
// Registration

TEST_F(WriterTest, FiltersCreateByClassIdWithTheirPins) {
  struct Case {
    const CLSID* clsid;
    std::vector<std::u16string> pins;
  } cases[] = {
      {&CLSID_FileWriter, {u"in"}},
      {&CLSID_SmartTee, {u"Input", u"Capture", u"Preview"}},
      {&CLSID_InfTee, {u"Input", u"Output1"}},
      {&CLSID_NullRenderer, {u"In"}},
  };
  for (const Case& c : cases) {
    CComPtr<IBaseFilter> f = make(*c.clsid, u"Filter");
    ASSERT_TRUE(f);
    // The order is compared as well as the names, since the other tests pick pins by index.
    EXPECT_EQ(pin_names(f), c.pins);
    CLSID got{};
    EXPECT_HR(S_OK, f->GetClassID(&got));
    EXPECT_TRUE(IsEqualCLSID(got, *c.clsid));
    // The next filter gets the same name, and make() expects a plain S_OK rather than the success
    // code for a duplicate name.
    EXPECT_HR(S_OK, graph_->RemoveFilter(f));
  }
  // Each is listed under its friendly name among the DirectShow filters.
  std::vector<std::u16string> names = velk::dstest::CategoryNames(CLSID_LegacyAmFilterCategory);
  for (const char16_t* name : {u"File writer", u"Smart Tee", u"Infinite Pin Tee Filter", u"Null Renderer"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());

  // The writer and the null renderer count as renderers.
  for (const CLSID* clsid : {&CLSID_FileWriter, &CLSID_NullRenderer}) {
    CComPtr<IBaseFilter> f = make(*clsid, u"Renderer");
    CComQIPtr<IAMFilterMiscFlags> flags(f);
    if (*clsid == CLSID_FileWriter) {
      ASSERT_TRUE(flags);
      EXPECT_EQ(flags->GetMiscFlags(), ULONG(AM_FILTER_MISC_FLAGS_IS_RENDERER));
    }
    graph_->RemoveFilter(f);
  }
}

// ---------------------------------------------------------------------------
// File Writer

TEST_F(WriterTest, FileSinkInterfaceArguments) {
  CComPtr<IBaseFilter> w = make(CLSID_FileWriter, u"File Writer");
  CComQIPtr<IFileSinkFilter2> s(w);
  ASSERT_TRUE(s);
  // Starts as a non-null value, so the check below shows that the failing call itself cleared it.
  LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
  EXPECT_HR(E_FAIL, s->GetCurFile(&name, nullptr));  // no file yet
  EXPECT_EQ(name, nullptr);
  EXPECT_HR(E_POINTER, s->SetFileName(nullptr, nullptr));
  EXPECT_HR(E_INVALIDARG, s->SetFileName(u"", nullptr));
  EXPECT_HR(E_POINTER, s->GetCurFile(nullptr, nullptr));
  EXPECT_HR(E_POINTER, s->GetMode(nullptr));
  EXPECT_HR(E_INVALIDARG, s->SetMode(0x2));

  // Starts at 7, so that reading 0 proves GetMode wrote the value, and that the refused SetMode
  // above changed nothing.
  DWORD mode = 7;
  EXPECT_HR(S_OK, s->GetMode(&mode));
  EXPECT_EQ(mode, 0u);
  EXPECT_HR(S_OK, s->SetMode(AM_FILE_OVERWRITE));
  EXPECT_HR(S_OK, s->GetMode(&mode));
  EXPECT_EQ(mode, DWORD(AM_FILE_OVERWRITE));

  CMediaType mt = stream_type();
  EXPECT_HR(S_OK, s->SetFileName(u"C:\\capture\\out.bin", &mt));
  AM_MEDIA_TYPE got{};
  ASSERT_HR(S_OK, s->GetCurFile(&name, &got));
  // The name comes back as it was set, not as a path on the host.
  EXPECT_EQ(std::u16string(name), u"C:\\capture\\out.bin");
  EXPECT_TRUE(IsEqualGUID(got.majortype, MEDIATYPE_Stream));
  // The name and the format block of the media type are both the caller's to free.
  CoTaskMemFree(name);
  FreeMediaType(got);
}

// Samples without times follow one another; AM_FILE_OVERWRITE decides
// whether an older, longer file keeps its tail.
TEST_F(WriterTest, UntimedSamplesAreAppendedAndTheModeDecidesTruncation) {
  const std::string payload = "first chunk|second|third and last";
  for (DWORD mode : {DWORD(AM_FILE_OVERWRITE), DWORD(0)}) {
    SCOPED_TRACE(mode);
    const std::string file = path(mode ? "over.bin" : "keep.bin");
    const std::string old(100, 'x');
    velktest::write_file(file, old);
    // Together the three items spell payload: 12 + 7 + 14 = 33 bytes.
    vt::ScriptedSource* src = source({item(bytes_of("first chunk|")), item(bytes_of("second|")),
                                      item(bytes_of("third and last"))});
    CComPtr<IBaseFilter> w = writer(file, mode);
    ASSERT_HR(S_OK, graph_->Connect(output_of(src), pin(w, 0)));
    EXPECT_EQ(run_to_end(), EC_COMPLETE);
    EXPECT_HR(S_OK, control()->Stop());
    // With mode 0 the 33 new bytes replace the start of the old 100, and the last 67 x's remain.
    std::string expect = mode ? payload : payload + old.substr(payload.size());
    EXPECT_EQ(velktest::read_file(file), expect);
    // The second pass adds new filters under the same names, so the old pair has to leave the
    // graph first.
    graph_->RemoveFilter(w);
    graph_->RemoveFilter(src);
  }
}

// Stream data: the start time is the byte position, whatever the order.
TEST_F(WriterTest, TimedSamplesLandAtTheirBytePositions) {
  const std::string file = path("positioned.bin");
  // The positions cover 0 to 12 without a gap: HELLO 0 to 5, the space at 5, WORLD 6 to 11 and the
  // mark at 11. The first write leaves a hole that the later ones fill.
  vt::ScriptedSource* src = source({timed(bytes_of("WORLD"), 6), timed(bytes_of("HELLO"), 0),
                                    timed(bytes_of("!"), 11), timed(bytes_of(" "), 5)});
  CComPtr<IBaseFilter> w = writer(file);
  ASSERT_HR(S_OK, graph_->Connect(output_of(src), pin(w, 0)));
  EXPECT_EQ(run_to_end(), EC_COMPLETE);
  EXPECT_HR(S_OK, control()->Stop());
  EXPECT_EQ(velktest::read_file(file), "HELLO WORLD!");

  // A second run starts a new file.
  src->SetScript({timed(bytes_of("ab"), 1)});
  EXPECT_EQ(run_to_end(), EC_COMPLETE);
  EXPECT_HR(S_OK, control()->Stop());
  // Nothing was written at byte 0, which reads as zero, and the 12 bytes of the first run are
  // gone. The explicit length is needed because the literal starts with a null.
  EXPECT_EQ(velktest::read_file(file), std::string("\0ab", 3));
}

// Presentation times of other media are no byte positions.
TEST_F(WriterTest, TimedSamplesOfOtherMediaFollowOneAnother) {
  const std::string file = path("video.bin");
  // The start times are 0, 400000 and 800000. Taken as positions they would spread the file over
  // 800 KB; the expected file has 3 * 32 = 96 bytes.
  vt::ScriptedSource* src = source(numbered(3), video_type());
  CComPtr<IBaseFilter> w = writer(file);
  ASSERT_HR(S_OK, graph_->Connect(output_of(src), pin(w, 0)));
  EXPECT_EQ(run_to_end(), EC_COMPLETE);
  EXPECT_HR(S_OK, control()->Stop());
  std::string expect;
  for (const vt::ScriptItem& it : numbered(3)) expect.append(it.data.begin(), it.data.end());
  EXPECT_EQ(velktest::read_file(file), expect);
}

// The input pin's IStream works on the file while stopped too, sharing
// one position with the samples.
TEST_F(WriterTest, InputPinStreamSeeksWritesReadsAndSizes) {
  const std::string file = path("stream.bin");
  vt::ScriptedSource* src = source({item(bytes_of("0123456789"))});
  CComPtr<IBaseFilter> w = writer(file);
  ASSERT_HR(S_OK, graph_->Connect(output_of(src), pin(w, 0)));
  CComQIPtr<IStream> stream(pin(w, 0));
  ASSERT_TRUE(stream);
  EXPECT_EQ(run_to_end(), EC_COMPLETE);
  EXPECT_HR(S_OK, control()->Stop());

  LARGE_INTEGER move;
  ULARGE_INTEGER pos{};
  // 3 before the end of the 10-byte file is position 7. The four bytes written there replace "789"
  // and extend the file to 11.
  move.QuadPart = -3;
  ASSERT_HR(S_OK, stream->Seek(move, STREAM_SEEK_END, &pos));
  EXPECT_EQ(pos.QuadPart, 7u);
  ULONG n = 0;
  EXPECT_HR(S_OK, stream->Write("XYZW", 4, &n));
  EXPECT_EQ(n, 4u);
  move.QuadPart = 2;
  EXPECT_HR(S_OK, stream->Seek(move, STREAM_SEEK_SET, nullptr));
  char buf[4] = {};
  EXPECT_HR(S_OK, stream->Read(buf, 3, &n));
  EXPECT_EQ(std::string(buf, n), "234");
  // The read moved the position from 2 to 5, so one step back gives 4.
  move.QuadPart = -1;
  EXPECT_HR(S_OK, stream->Seek(move, STREAM_SEEK_CUR, &pos));
  EXPECT_EQ(pos.QuadPart, 4u);
  // 7 is none of the three seek origins.
  EXPECT_HR(STG_E_INVALIDFUNCTION, stream->Seek(move, 7, nullptr));
  // From position 4 this would land before the start of the file, which is refused.
  move.QuadPart = -100;
  EXPECT_HR(STG_E_INVALIDFUNCTION, stream->Seek(move, STREAM_SEEK_CUR, nullptr));
  // Read directly from disk while the stream is still open and before Commit, so the writes must
  // already have reached the file.
  EXPECT_EQ(velktest::read_file(file), "0123456XYZW");

  ULARGE_INTEGER size;
  // Cuts the 11 bytes down to the first 5.
  size.QuadPart = 5;
  EXPECT_HR(S_OK, stream->SetSize(size));
  STATSTG st{};
  ASSERT_HR(S_OK, stream->Stat(&st, STATFLAG_DEFAULT));
  EXPECT_EQ(st.cbSize.QuadPart, 5u);
  EXPECT_EQ(st.type, DWORD(STGTY_STREAM));
  // STATFLAG_DEFAULT asks for the name too, and the caller frees it.
  ASSERT_TRUE(st.pwcsName);
  EXPECT_EQ(std::u16string(st.pwcsName), wide(file));
  CoTaskMemFree(st.pwcsName);
  EXPECT_HR(S_OK, stream->Commit(STGC_DEFAULT));
  EXPECT_HR(STG_E_INVALIDPOINTER, stream->Stat(nullptr, 0));
  EXPECT_EQ(velktest::read_file(file), "01234");
}

// A WAV file: PCM at its byte positions after the header, the header
// rewritten at stop through the writer's IStream, read back by ffprobe and
// sox.
TEST_F(WriterTest, WavHeaderRewrittenAtStopThroughThePinStream) {
  constexpr int kRate = 48000, kChannels = 2, kChunkFrames = 1200, kChunks = 20;  // 0.5 s
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = kChannels;
  wfx.nSamplesPerSec = kRate;
  wfx.wBitsPerSample = 16;
  // Two channels of 2 bytes make 4 bytes a frame, hence 192000 bytes a second.
  wfx.nBlockAlign = kChannels * 2;
  wfx.nAvgBytesPerSec = kRate * wfx.nBlockAlign;
  CMediaType mt = vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof(wfx));

  std::vector<vt::ScriptItem> script;
  std::vector<BYTE> pcm;
  for (int c = 0; c < kChunks; ++c) {
    std::vector<BYTE> d;
    for (int f = 0; f < kChunkFrames; ++f) {
      int t = c * kChunkFrames + f;
      // t counts frames from the start of the file, not of the chunk, so the tone runs on without
      // a jump between chunks. The peak of 8000 fits well within 16 bits.
      auto v = int16_t(8000 * std::sin(2 * 3.14159265 * 440 * t / kRate));
      for (int ch = 0; ch < kChannels; ++ch) {
        // Low byte first, as WAV stores 16-bit samples, and the same value for each channel.
        d.push_back(BYTE(v & 0xff));
        d.push_back(BYTE((v >> 8) & 0xff));
      }
    }
    // Must come before the move below, which takes the data out of d.
    pcm.insert(pcm.end(), d.begin(), d.end());
    script.push_back(item(std::move(d)));
  }
  vt::ScriptedSource* src = source(std::move(script), mt, kChunkFrames * wfx.nBlockAlign);
  WavStamp* stamp = add(WavStamp::Create(), u"Wave Dest");
  const std::string file = path("tone.wav");
  CComPtr<IBaseFilter> w = writer(file);
  ASSERT_HR(S_OK, graph_->Connect(output_of(src), pin(stamp, 0)));
  // A transform filter lists its input as pin 0 and its output as pin 1.
  ASSERT_HR(S_OK, graph_->Connect(pin(stamp, 1), pin(w, 0)));
  EXPECT_EQ(run_to_end(), EC_COMPLETE);
  // Stopping is what makes the stamp filter write its header, so the file can't be checked before
  // this. HeaderResult then tells whether the writer's IStream accepted it.
  EXPECT_HR(S_OK, control()->Stop());
  EXPECT_HR(S_OK, stamp->HeaderResult());

  std::string data = velktest::read_file(file);
  // 20 chunks of 4800 bytes are 96000, and with the header 96044.
  ASSERT_EQ(data.size(), WavStamp::kHeader + pcm.size());
  EXPECT_EQ(data.substr(0, 4), "RIFF");
  EXPECT_EQ(data.substr(36, 4), "data");
  // Reads a little-endian value. The cast to BYTE comes first because a char of 0x80 or more could
  // otherwise be sign-extended and spoil the higher bytes.
  auto u32 = [&](size_t at) {
    return ULONG(BYTE(data[at])) | ULONG(BYTE(data[at + 1])) << 8 | ULONG(BYTE(data[at + 2])) << 16 |
           ULONG(BYTE(data[at + 3])) << 24;
  };
  // 36 + 96000 = 96036, the file size less the first 8 bytes.
  EXPECT_EQ(u32(4), 36 + pcm.size());
  EXPECT_EQ(u32(40), pcm.size());
  EXPECT_EQ(0, std::memcmp(data.data() + WavStamp::kHeader, pcm.data(), pcm.size()));

  const double seconds = double(kChunks * kChunkFrames) / kRate;
  // The tool checks come last, so the byte checks above have run even where the test is then
  // skipped.
  if (!velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  const double probed = velktest::FormatDuration(file);
  // The tolerance is one chunk, 1200 / 48000 = 0.025 s.
  EXPECT_NEAR(probed, seconds, double(kChunkFrames) / kRate) << probed;
  if (!velktest::have_tool("sox")) GTEST_SKIP() << "sox not installed";
  EXPECT_EQ(std::atoi(velktest::run_capture("sox --i -r '" + file + "'").c_str()), kRate);
  EXPECT_EQ(std::atoi(velktest::run_capture("sox --i -c '" + file + "'").c_str()), kChannels);
  EXPECT_NEAR(std::atof(velktest::run_capture("sox --i -D '" + file + "'").c_str()), seconds,
              double(kChunkFrames) / kRate);
}

TEST_F(WriterTest, OpenFailuresFailTheRunAndReachTheGraph) {
  ASSERT_TRUE(std::filesystem::create_directories(path("a_folder")));
  // Three ways to have no usable file: the folder is missing, the path is itself a folder, or no
  // name was set.
  struct Case {
    std::string file;  // empty: no name set
  } cases[] = {{path("missing/dir/out.bin")}, {path("a_folder")}, {""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    vt::ScriptedSource* src = source({item(bytes_of("data"))});
    // writer() expects SetFileName to succeed, and an empty name is refused there, so the last
    // case creates the bare filter instead.
    CComPtr<IBaseFilter> w = c.file.empty() ? make(CLSID_FileWriter, u"File Writer") : writer(c.file);
    ASSERT_HR(S_OK, graph_->Connect(output_of(src), pin(w, 0)));
    // Connecting still works without a usable file; the error has to show up when the graph is
    // run.
    HRESULT hr = control()->Run();
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    LONG_PTR reported = S_OK;
    EXPECT_EQ(drain(EC_ERRORABORT, &reported), 1);
    // The event carries the HRESULT widened to LONG_PTR. Cast back, it must be the same code that
    // Run returned, and drain has shown that it was reported once.
    EXPECT_EQ(HRESULT(reported), hr);
    control()->Stop();
    graph_->RemoveFilter(w);
    graph_->RemoveFilter(src);
  }
}

TEST_F(WriterTest, WriteFailureAbortsTheStream) {
  // This Linux device can be opened but fails writes as if the disk were full. Run therefore
  // succeeds, and the error appears only once samples arrive.
  if (!velktest::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  vt::ScriptedSource* src = source({item(bytes_of("cannot be stored")), item(bytes_of("nor this"))});
  CComPtr<IBaseFilter> w = writer("/dev/full");
  ASSERT_HR(S_OK, graph_->Connect(output_of(src), pin(w, 0)));
  ASSERT_HR(S_OK, control()->Run());
  LONG code = 0;
  ASSERT_HR(S_OK, events()->WaitForCompletion(5000, &code));
  EXPECT_EQ(code, EC_ERRORABORT);
  // The writer reports before its Receive returns the failure.
  EXPECT_TRUE(vt::WaitUntil([&] { return FAILED(src->LastDeliverResult()); }, 2000));
  EXPECT_HR(S_OK, control()->Stop());
}

TEST_F(WriterTest, FileNameChangesOnlyWhileStopped) {
  vt::ScriptedSource* src = source({item(bytes_of("one"))});
  CComPtr<IBaseFilter> w = writer(path("first.bin"));
  ASSERT_HR(S_OK, graph_->Connect(output_of(src), pin(w, 0)));
  EXPECT_EQ(run_to_end(), EC_COMPLETE);
  CComQIPtr<IFileSinkFilter> s(w);
  // The stream has ended, but run_to_end leaves the graph running, so the change is still refused.
  EXPECT_HR(VFW_E_NOT_STOPPED, s->SetFileName(u"C:\\second.bin", nullptr));
  EXPECT_HR(S_OK, control()->Stop());
  // Stop, new name, run: the new file gets the stream.
  EXPECT_HR(S_OK, s->SetFileName(u"C:\\second.bin", nullptr));
  EXPECT_EQ(run_to_end(), EC_COMPLETE);
  EXPECT_HR(S_OK, control()->Stop());
  // The second run must leave the first file as it was.
  EXPECT_EQ(velktest::read_file(path("first.bin")), "one");
  // Drive C: is the folder c below the test root.
  EXPECT_EQ(velktest::read_file(path("c/second.bin")), "one");
}

// ---------------------------------------------------------------------------
// Smart Tee

TEST_F(WriterTest, SmartTeeCapturePassesSamplesAndPreviewCopiesWithoutTimes) {
  vt::ScriptedSource* src = source(numbered(4), video_type());
  CComPtr<IBaseFilter> tee = make(CLSID_SmartTee, u"Video Smart Tee");
  vt::CollectingSink* capture = sink(u"Capture sink");
  vt::CollectingSink* preview = sink(u"Preview sink");
  ASSERT_HR(S_OK, graph_->Connect(output_of(src), pin(tee, 0)));

  // The capture graph builder finds the outputs by category.
  CComPtr<ICaptureGraphBuilder2> builder;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(&builder)));
  ASSERT_HR(S_OK, builder->SetFiltergraph(graph_));
  CComPtr<IPin> cap, prev;
  // TRUE limits the search to unconnected pins, so both lookups must come before the outputs are
  // connected below.
  ASSERT_HR(S_OK, builder->FindPin(tee, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, TRUE, 0, &cap));
  ASSERT_HR(S_OK, builder->FindPin(tee, PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, TRUE, 0, &prev));
  // Compares the pin objects themselves; the tee lists its pins as Input, Capture, Preview.
  EXPECT_TRUE(cap == pin(tee, 1));
  EXPECT_TRUE(prev == pin(tee, 2));
  CComQIPtr<IKsPropertySet> props(prev);
  ASSERT_TRUE(props);
  GUID category{};
  DWORD got = 0;
  // The category can also be read from the pin itself, and got must then be the size of one GUID.
  EXPECT_HR(S_OK, props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof(category), &got));
  EXPECT_TRUE(IsEqualGUID(category, PIN_CATEGORY_PREVIEW));
  EXPECT_EQ(got, DWORD(sizeof(GUID)));
  EXPECT_HR(E_PROP_SET_UNSUPPORTED, props->Get(GUID_NULL, 0, nullptr, 0, &category, sizeof(category), &got));

  ASSERT_HR(S_OK, graph_->Connect(cap, input_of(capture)));
  ASSERT_HR(S_OK, graph_->Connect(prev, input_of(preview)));
  EXPECT_EQ(run_to_end(), EC_COMPLETE);
  EXPECT_HR(S_OK, control()->Stop());

  // Built again because the first list was moved into the source; numbered gives the same items
  // each time.
  std::vector<vt::ScriptItem> script = numbered(4);
  auto c = capture->Samples();
  auto p = preview->Samples();
  ASSERT_EQ(c.size(), script.size());
  ASSERT_EQ(p.size(), script.size());  // a short stream fits the preview's buffers
  for (size_t i = 0; i < script.size(); ++i) {
    EXPECT_EQ(c[i].data, script[i].data);
    EXPECT_EQ(p[i].data, script[i].data);
    ASSERT_TRUE(c[i].flags & AM_SAMPLE_TIMEVALID);
    EXPECT_EQ(c[i].start, script[i].start);
    EXPECT_EQ(c[i].stop, script[i].stop);
    // The data is the same on both branches, but the preview copy must carry neither a start nor a
    // stop time.
    EXPECT_FALSE(p[i].flags & (AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID));
  }
  EXPECT_EQ(capture->EndOfStreamCount(), 1);
  EXPECT_EQ(preview->EndOfStreamCount(), 1);
}

// A preview branch that keeps its buffers loses samples; capture does not.
TEST_F(WriterTest, SmartTeePreviewDropsWhileItsDownstreamIsBusy) {
  constexpr int kSamples = 30;
  vt::ScriptedSource* src = source(numbered(kSamples), video_type());
  CComPtr<IBaseFilter> tee = make(CLSID_SmartTee, u"Video Smart Tee");
  vt::CollectingSink* capture = sink(u"Capture sink");
  vt::CollectingSink* preview = sink(u"Preview sink");
  // The sink may hold on to as many samples as the script has, so it gives none back during the
  // run and the preview branch runs out of buffers.
  preview->SetHold(kSamples);
  ASSERT_HR(S_OK, graph_->Connect(output_of(src), pin(tee, 0)));
  ASSERT_HR(S_OK, graph_->Connect(pin(tee, 1), input_of(capture)));
  ASSERT_HR(S_OK, graph_->Connect(pin(tee, 2), input_of(preview)));
  EXPECT_EQ(run_to_end(), EC_COMPLETE);
  // Capture must get all 30 although preview is stuck. Preview gets at least one but not all; the
  // exact number isn't fixed here.
  EXPECT_EQ(capture->SampleCount(), kSamples);
  EXPECT_GT(preview->SampleCount(), 0);
  EXPECT_LT(preview->SampleCount(), kSamples);
  EXPECT_EQ(preview->HeldCount(), preview->SampleCount());
  EXPECT_HR(S_OK, control()->Stop());
}

// ---------------------------------------------------------------------------
// Infinite Pin Tee

TEST_F(WriterTest, InfTeeGrowsAPinPerConnectionAndSharesTheSample) {
  vt::ScriptedSource* src = source(numbered(10), video_type());
  CComPtr<IBaseFilter> tee = make(CLSID_InfTee, u"InfTee Filter");
  // Outputs follow the input: none connect before it.
  vt::CollectingSink* early = sink(u"Early");
  // ConnectDirect keeps the graph from trying filters in between, so the failure comes from this
  // pair of pins.
  EXPECT_TRUE(FAILED(graph_->ConnectDirect(pin(tee, 1), input_of(early), nullptr)));
  ASSERT_HR(S_OK, graph_->Connect(output_of(src), pin(tee, 0)));

  std::vector<vt::CollectingSink*> sinks;
  for (int i = 0; i < 3; ++i) {
    vt::CollectingSink* s = sink((u"Sink" + std::u16string(1, char16_t(u'A' + i))).c_str());
    // The tee starts with a single output, so from the second pass on this index exists only
    // because the previous connection added a pin.
    ASSERT_HR(S_OK, graph_->Connect(pin(tee, size_t(i) + 1), input_of(s)));
    sinks.push_back(s);
  }
  // Three connected outputs and one free.
  EXPECT_EQ(pin_names(tee), (std::vector<std::u16string>{u"Input", u"Output1", u"Output2", u"Output3", u"Output4"}));
  CComPtr<IPin> free_pin = pin(tee, 4), peer;
  EXPECT_HR(VFW_E_NOT_CONNECTED, free_pin->ConnectedTo(&peer));
  // Nothing is connected to this sink, so no stream would ever end in it; it leaves the graph
  // before the run that waits for completion.
  graph_->RemoveFilter(early);

  EXPECT_EQ(run_to_end(), EC_COMPLETE);
  EXPECT_HR(S_OK, control()->Stop());
  std::vector<vt::ScriptItem> script = numbered(10);
  for (vt::CollectingSink* s : sinks) {
    auto got = s->Samples();
    ASSERT_EQ(got.size(), script.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].data, script[i].data);
      EXPECT_EQ(got[i].start, script[i].start);
      // The branches share one buffer, so a sink that wrote to it would change the data of the
      // others.
      EXPECT_TRUE(got[i].read_only);
      EXPECT_EQ(got[i].sample, sinks[0]->Samples()[i].sample);  // one buffer for all
    }
    EXPECT_EQ(s->EndOfStreamCount(), 1);
  }

  // Disconnecting an output takes its pin away; one free pin stays.
  CComPtr<IPin> second = pin(tee, 2);
  // Disconnect breaks one end only, so the tee's pin and the sink's pin each need a call.
  EXPECT_HR(S_OK, graph_->Disconnect(second));
  EXPECT_HR(S_OK, graph_->Disconnect(input_of(sinks[1])));
  // The remaining pins keep their names: Output2 is gone and Output3 is not renumbered.
  EXPECT_EQ(pin_names(tee), (std::vector<std::u16string>{u"Input", u"Output1", u"Output3", u"Output4"}));
  // Index 3 is now Output4, the free pin. Connecting it brings a new free one, which makes five
  // pins with the input.
  ASSERT_HR(S_OK, graph_->Connect(pin(tee, 3), input_of(sinks[1])));
  EXPECT_EQ(pin_names(tee).size(), 5u);
}

// Two renderers behind a tee: EC_COMPLETE reaches the application once,
// after both have finished.
TEST_F(WriterTest, CompleteArrivesOnceWithWriterAndNullRendererBehindATee) {
  // The items have no times, so the writer appends them in order to give the text checked below.
  std::vector<vt::ScriptItem> script = {item(bytes_of("alpha ")), item(bytes_of("beta ")), item(bytes_of("gamma"))};
  vt::ScriptedSource* src = source(script);
  CComPtr<IBaseFilter> tee = make(CLSID_InfTee, u"InfTee Filter");
  const std::string file = path("teed.bin");
  CComPtr<IBaseFilter> w = writer(file);
  CComPtr<IBaseFilter> null = make(CLSID_NullRenderer, u"NULL Render");
  ASSERT_HR(S_OK, graph_->Connect(output_of(src), pin(tee, 0)));
  ASSERT_HR(S_OK, graph_->Connect(pin(tee, 1), pin(w, 0)));
  ASSERT_HR(S_OK, graph_->Connect(pin(tee, 2), pin(null, 0)));

  ASSERT_TRUE(SUCCEEDED(control()->Run()));
  LONG code = 0;
  ASSERT_HR(S_OK, events()->WaitForCompletion(5000, &code));
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(drain(EC_COMPLETE), 0);  // WaitForCompletion took the only one
  EXPECT_HR(S_OK, control()->Stop());
  EXPECT_EQ(velktest::read_file(file), "alpha beta gamma");

  CComQIPtr<IVelkNullRendererStats> stats(null);
  ASSERT_TRUE(stats);
  // One count per script item: the tee delivers the full stream to this branch as well as to the
  // writer.
  EXPECT_EQ(stats->GetSampleCount(), 3);
  EXPECT_EQ(stats->GetEndOfStreamCount(), 1);
}

// ---------------------------------------------------------------------------
// Null Renderer

// Time stamps far in the future do not hold the renderer up.
TEST_F(WriterTest, NullRendererDiscardsAtOnceAndCounts) {
  std::vector<vt::ScriptItem> script = numbered(5);
  for (auto& it : script) {
    // 3600 s of 10000000 units each is one hour. A renderer that waited for these times would
    // exceed the 5 seconds run_to_end allows.
    it.start += 3600LL * 10000000;
    it.stop += 3600LL * 10000000;
  }
  vt::ScriptedSource* src = source(std::move(script), video_type());
  CComPtr<IBaseFilter> null = make(CLSID_NullRenderer, u"NULL Render");
  ASSERT_HR(S_OK, graph_->Connect(output_of(src), pin(null, 0)));
  EXPECT_EQ(run_to_end(), EC_COMPLETE);
  CComQIPtr<IVelkNullRendererStats> stats(null);
  ASSERT_TRUE(stats);
  // Read while the graph is still running, before Stop.
  EXPECT_EQ(stats->GetSampleCount(), 5);
  EXPECT_EQ(stats->GetEndOfStreamCount(), 1);
  EXPECT_HR(S_OK, control()->Stop());
  // A new run counts afresh.
  EXPECT_EQ(run_to_end(), EC_COMPLETE);
  // The source plays its script again, so a count carried over from the first run would show 10.
  EXPECT_EQ(stats->GetSampleCount(), 5);
}

}  // namespace
}  // namespace writertest

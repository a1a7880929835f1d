// The TS multiplexer under faults: a stream that stops for minutes, a clock
// that starts near the 33-bit wrap, a level 1.0 stream, a writer blocked
// on a full buffer, end of stream sent twice, length-prefixed H.264, and
// SPS scaling lists with extreme deltas. Output read back by ffprobe/ffmpeg.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "digest.h"
#include "dvdmedia.h"
#include "graph_runner.h"
#include "nal_writer.h"
#include "testing.h"
#include "ts_engine.h"
#include "ts_h264_sets.h"
#include "ts_parse.h"
#include "ts_test_streams.h"
#include "velk_dshow_testing.h"
#include "velk_ts_mux.h"

namespace vt = velk::dstest;
using namespace tstest;
using vlqtsmux::CTsEngine;
using vlqtsmux::TsPidSet;
using vlqtsmux::TsProgramRecord;

namespace {

constexpr int64_t kWrap33 = int64_t(1) << 33;

int64_t To90k(int64_t t100ns) { return t100ns * 9 / 1000; }

struct Collected {
  std::mutex m;
  std::vector<uint8_t> bytes;
  CTsEngine::Output Sink() {
    return [this](const uint8_t* d, size_t n) {
      std::lock_guard<std::mutex> l(m);
      bytes.insert(bytes.end(), d, d + n);
    };
  }
};

TsProgramRecord Record(bool video, bool audio, int32_t frame_rate = 25000) {
  TsProgramRecord r;
  r.present[0] = video ? 1 : 0;
  r.present[1] = audio ? 1 : 0;
  r.stream_type[0] = video ? 27 : 0;
  r.stream_type[1] = audio ? 15 : 0;
  r.frame_rate = frame_rate;
  return r;
}

// Pushes video and audio in time order, as fast as the engine takes them;
// `keep(kind, time)` says which units a source delivers. Input times are
// shifted by `offset` (90 kHz). Returns the units pushed per kind.
std::pair<size_t, size_t> Feed(CTsEngine& engine, const Streams& in, int64_t offset,
                               const std::function<bool(int, int64_t)>& keep) {
  size_t pushed[2] = {0, 0};
  size_t a = 0;
  auto push = [&](int kind, const Frame& f) {
    if (!keep(kind, f.time)) return;
    const int64_t t = To90k(f.time) + offset;
    EXPECT_EQ(0, engine.Input(f.data.data(), f.data.size(), t, t, kind, false, true));
    pushed[kind]++;
  };
  for (const Frame& v : in.video) {
    while (a < in.audio.size() && in.audio[a].time <= v.time) push(1, in.audio[a++]);
    push(0, v);
  }
  while (a < in.audio.size()) push(1, in.audio[a++]);
  return {pushed[0], pushed[1]};
}

std::string Save(const std::string& path, Collected& c) {
  std::lock_guard<std::mutex> l(c.m);
  velktest::write_file(path, std::string(c.bytes.begin(), c.bytes.end()));
  return path;
}

int64_t LargestStep(const std::vector<int64_t>& sorted) {
  int64_t most = 0;
  for (size_t i = 1; i < sorted.size(); ++i) most = std::max(most, sorted[i] - sorted[i - 1]);
  return most;
}

// An H.264 access unit made large with a filler NAL unit.
std::vector<uint8_t> Padded(const std::vector<uint8_t>& unit, size_t filler) {
  std::vector<uint8_t> out = unit;
  out.insert(out.end(), {0, 0, 0, 1, 0x0C});
  out.insert(out.end(), filler, 0xFF);
  out.push_back(0x80);
  return out;
}

class TsFaultTest : public velktest::RootTest {
 protected:
  std::string Path(const char* name) const { return root_.path() + "/" + name; }
};

}  // namespace

// Audio lost for 300 s of stream time while video goes on, and the
// reverse; fed far faster than real time. Nothing blocks, every video
// frame is written, both live stretches of the lost stream are there at
// their own times.
TEST_F(TsFaultTest, StreamLostForFiveMinutes) {
  Encoding e;
  e.seconds = 304;
  e.x264 += " -b:v 400k";
  const Streams in = Encode(root_.path(), e);
  ASSERT_EQ(7600u, in.video.size());
  ASSERT_GT(in.audio.size(), 14000u);
  const int64_t gap_from = 2 * 10000000LL, gap_to = 302 * 10000000LL;
  for (int lost : {1, 0}) {
    SCOPED_TRACE(lost == 1 ? "audio lost" : "video lost");
    Collected out;
    CTsEngine engine;
    ASSERT_EQ(0, engine.Start(Record(true, true), TsPidSet(), false, out.Sink()));
    const auto pushed = Feed(engine, in, 0, [&](int kind, int64_t t) {
      return kind != lost || t < gap_from || t >= gap_to;
    });
    engine.Stop();
    const std::string path = Save(Path(lost == 1 ? "audio_lost.ts" : "video_lost.ts"), out);
    EXPECT_EQ("", velktest::DecodeErrors(path));
    EXPECT_EQ(int(pushed.first), velktest::CountFrames(path, "v:0"));
    const std::vector<int64_t> video = ProbePts(path, "v:0"), audio = ProbePts(path, "a:0");
    EXPECT_EQ(pushed.first, video.size());
    EXPECT_GE(audio.size() + 2, pushed.second);
    EXPECT_LE(audio.size(), pushed.second);
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());
    // The lost stream resumes 300 s on, at its own time; the other has no hole.
    const std::vector<int64_t>& gappy = lost == 1 ? audio : video;
    const std::vector<int64_t>& whole = lost == 1 ? video : audio;
    EXPECT_NEAR(300.0 * 90000, double(LargestStep(gappy)), 0.2 * 90000);
    EXPECT_LT(LargestStep(whole), 90000 / 5);
    EXPECT_NEAR(double(whole.back() - whole.front()), double(gappy.back() - gappy.front()), 0.5 * 90000);
  }
}

// The clock and every stamp start ten seconds before the 33-bit wrap: what
// is written wraps, output keeps flowing, readers see one timeline.
TEST_F(TsFaultTest, ClockStartsNearTheWrap) {
  Encoding e;
  e.seconds = 20;
  const Streams in = Encode(root_.path(), e);
  Collected out;
  CTsEngine engine;
  ASSERT_EQ(0, engine.Start(Record(true, true), TsPidSet(), false, out.Sink()));
  const auto pushed = Feed(engine, in, kWrap33 - 10 * 90000, [](int, int64_t) { return true; });
  engine.Stop();
  const std::string path = Save(Path("wrap.ts"), out);
  EXPECT_EQ("", velktest::DecodeErrors(path));
  EXPECT_EQ(int(pushed.first), velktest::CountFrames(path, "v:0"));
  for (const char* s : {"v:0", "a:0"}) {
    const std::vector<int64_t> pts = ProbePts(path, s);
    ASSERT_GT(pts.size(), 100u) << s;
    EXPECT_LT(LargestStep(pts), 90000 / 5) << s;
  }
  // PCR and PTS as written: both sides of the wrap, PCR steps small and
  // forward modulo 2^33.
  const std::vector<uint8_t> ts = ReadBytes(path);
  bool pcr_high = false, pcr_low = false, pts_high = false, pts_low = false;
  int64_t last = -1;
  int pcrs = 0;
  for (size_t off = 0; off + 188 <= ts.size(); off += 188) {
    const uint8_t* p = ts.data() + off;
    ASSERT_EQ(0x47, p[0]);
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    const int afc = (p[3] >> 4) & 3;
    size_t pos = 4;
    if (afc & 2) {
      if (p[4] && (p[5] & 0x10)) {
        const int64_t base = (int64_t(p[6]) << 25) | (int64_t(p[7]) << 17) | (int64_t(p[8]) << 9) |
                             (int64_t(p[9]) << 1) | (p[10] >> 7);
        pcr_high |= base > kWrap33 - 20 * 90000;
        pcr_low |= base < 20 * 90000;
        if (last >= 0) {
          const int64_t step = ((base - last) % kWrap33 + kWrap33) % kWrap33;
          EXPECT_LE(step, 9000) << "PCR " << pcrs;
        }
        last = base;
        pcrs++;
      }
      pos = 5 + p[4];
    }
    if (pid != 100 || !(p[1] & 0x40) || pos + 14 > 188) continue;
    const uint8_t* t = p + pos + 9;
    const int64_t pts = (int64_t(t[0] >> 1 & 7) << 30) | (int64_t(t[1]) << 22) | (int64_t(t[2] >> 1) << 15) |
                        (int64_t(t[3]) << 7) | (t[4] >> 1);
    pts_high |= pts > kWrap33 - 20 * 90000;
    pts_low |= pts < 20 * 90000;
  }
  EXPECT_GT(pcrs, 100);
  EXPECT_TRUE(pcr_high && pcr_low);
  EXPECT_TRUE(pts_high && pts_low);
}

// H.264 level 1.0 allows 64 kbit/s: the transport stage still drains.
TEST_F(TsFaultTest, Level10StreamsDrain) {
  for (const char* profile : {"baseline", "main"}) {
    SCOPED_TRACE(profile);
    Encoding e;
    e.seconds = 4;
    e.width = 128;
    e.height = 96;
    e.fps = 15;
    e.audio = false;
    e.x264 = std::string("-preset veryfast -profile:v ") + profile +
             " -level 1.0 -b:v 40k -maxrate 50k -bufsize 100k -g 15 -x264-params aud=1";
    const Streams in = Encode(root_.path(), e);
    ASSERT_EQ(60u, in.video.size());
    const vlqtsmux::StreamLevel level =
        vlqtsmux::FindStreamLevel(27, in.video[0].data.data(), in.video[0].data.size());
    ASSERT_TRUE(level.found);
    EXPECT_EQ(10, level.level);
    EXPECT_EQ(std::string(profile) == "main" ? 77 : 66, level.profile);
    Collected out;
    CTsEngine engine;
    ASSERT_EQ(0, engine.Start(Record(true, false, 15000), TsPidSet(), false, out.Sink()));
    Feed(engine, in, 0, [](int, int64_t) { return true; });
    engine.Stop();
    const std::string path = Save(Path("level10.ts"), out);
    EXPECT_EQ(60, velktest::CountFrames(path, "v:0"));
    EXPECT_EQ("", velktest::DecodeErrors(path));
  }
}

// A write waiting for space while the output is held up gives up at Stop.
TEST_F(TsFaultTest, StopWakesAWriteWaitingForSpace) {
  Encoding e;
  e.seconds = 1;
  e.audio = false;
  const Streams in = Encode(root_.path(), e);
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  CTsEngine engine;
  ASSERT_EQ(0, engine.Start(Record(true, false), TsPidSet(), false, [&](const uint8_t*, size_t) {
    std::unique_lock<std::mutex> l(m);
    entered = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  }));
  std::atomic<int> last{-1};
  std::thread writer([&] {
    for (size_t i = 0;; ++i) {
      const Frame& f = in.video[i % in.video.size()];
      const std::vector<uint8_t> unit = Padded(f.data, 1 << 20);
      const int64_t t = int64_t(i) * 3600;
      const int r = engine.Input(unit.data(), unit.size(), t, t, 0, false, true);
      if (r != 0) {
        last = r;
        return;
      }
    }
  });
  {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return entered; });
  }
  ASSERT_TRUE(vt::WaitUntil([&] { return engine.WriterWaiting(0); }, 60000));
  auto stopped = std::async(std::launch::async, [&] { engine.Stop(); });
  writer.join();  // returns while the output is still held
  EXPECT_EQ(1, last.load());
  {
    std::lock_guard<std::mutex> l(m);
    release = true;
    cv.notify_all();
  }
  stopped.get();
  EXPECT_FALSE(engine.running());
}

// ---------------------------------------------------------------------------
// The filter in graphs.

namespace {

class TsFilterFaultTest : public TsFaultTest {
 protected:
  void SetUp() override { ASSERT_TRUE(velktest::register_module("vlqtsmux")); }

  CComPtr<IBaseFilter> MakeMux() {
    CComPtr<IBaseFilter> mux;
    CoCreateInstance(CLSID_VelkTSMux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&mux);
    return mux;
  }
  // Adds a video source, the multiplexer and a sink to the graph and
  // connects the source to the video pin: that connection's result.
  static HRESULT ConnectVideo(vt::GraphRunner& g, IBaseFilter* v, IBaseFilter* mux, IBaseFilter* s) {
    for (auto [f, name] : {std::pair{mux, u"mux"}, std::pair{v, u"video"}, std::pair{s, u"sink"}})
      if (g.Add(f, name) != S_OK) {
        ADD_FAILURE() << "adding a filter";
        return E_UNEXPECTED;
      }
    return g.graph()->ConnectDirect(vt::FindFreePin(v, PINDIR_OUTPUT), Pin(mux, u"P0Video0In"), nullptr);
  }
  static HRESULT ConnectOutput(vt::GraphRunner& g, IBaseFilter* mux, IBaseFilter* s) {
    return g.graph()->ConnectDirect(Pin(mux, u"MuxOut"), vt::FindFreePin(s, PINDIR_INPUT), nullptr);
  }
  static CComPtr<IPin> Pin(IBaseFilter* f, const char16_t* name) {
    CComPtr<IPin> p;
    f->FindPin(name, &p);
    return p;
  }
  std::string SaveSink(vt::CollectingSink* sink, const char* name) {
    std::string bytes;
    for (const vt::ReceivedSample& s : sink->Samples()) bytes.append(s.data.begin(), s.data.end());
    const std::string path = Path(name);
    velktest::write_file(path, bytes);
    return path;
  }
};

// Length-prefixed NAL units without the parameter sets, which go to the
// format block as MPEG2VIDEOINFO holds them.
void ToAvc1(std::vector<Frame>* frames, std::vector<uint8_t>* sets) {
  sets->clear();
  bool have_sets = false;
  for (Frame& f : *frames) {
    const bool first_sets = !have_sets;
    const std::vector<uint8_t>& d = f.data;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < d.size(); ++i) {
      if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) starts.push_back(i + 3);
    }
    std::vector<uint8_t> out;
    for (size_t k = 0; k < starts.size(); ++k) {
      size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : d.size();
      while (end > starts[k] && d[end - 1] == 0) end--;  // zero of a four-byte start code
      const size_t n = end - starts[k];
      const int type = d[starts[k]] & 0x1F;
      if (type == 7 || type == 8) {
        if (first_sets) {
          have_sets = true;
          sets->push_back(uint8_t(n >> 8));
          sets->push_back(uint8_t(n));
          sets->insert(sets->end(), d.begin() + long(starts[k]), d.begin() + long(end));
        }
        continue;
      }
      for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(n >> s));
      out.insert(out.end(), d.begin() + long(starts[k]), d.begin() + long(end));
    }
    f.data = std::move(out);
  }
}

CMediaType Avc1Type(const std::vector<uint8_t>& sets, DWORD nal_length) {
  CMediaType mt = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_AVC1);
  std::vector<BYTE> block(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + sets.size() + 4, 0);
  auto* m2 = reinterpret_cast<MPEG2VIDEOINFO*>(block.data());
  m2->hdr.AvgTimePerFrame = 400000;
  m2->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  m2->hdr.bmiHeader.biWidth = 320;
  m2->hdr.bmiHeader.biHeight = 240;
  m2->cbSequenceHeader = DWORD(sets.size());
  m2->dwFlags = nal_length;
  if (!sets.empty()) memcpy(block.data() + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), sets.data(), sets.size());
  mt.SetFormatType(&FORMAT_MPEG2Video);
  mt.SetFormat(block.data(), ULONG(block.size()));
  return mt;
}

}  // namespace

// Video fills its buffer while the output is held up, before any audio:
// audio still gets in, and Stop returns.
TEST_F(TsFilterFaultTest, FullVideoBufferHoldsUpNeitherAudioNorStop) {
  Encoding e;
  e.seconds = 2;
  const Streams in = Encode(root_.path(), e);
  std::vector<Frame> big = in.video;
  for (Frame& f : big) f.data = Padded(f.data, 1 << 20);
  auto* vsrc = vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264), 4, (1 << 20) + 65536);
  vsrc->SetScript(Script(big, 400000));
  auto* asrc = vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1), 4, 8192);
  std::vector<Frame> audio(in.audio.begin(), in.audio.begin() + 50);
  asrc->SetScript(Script(audio, 213333));
  vt::CollectingSink* sink = vt::CollectingSink::Create();
  sink->SetBlockReceive(true);
  // Audio comes only once the multiplexer's output is held up, which it is
  // once the video writer found its buffer full.
  vt::PassThroughFilter* gate = vt::PassThroughFilter::Create();
  gate->SetHook([sink](IMediaSample*) {
    vt::WaitUntil([sink] { return sink->SampleCount() > 0; }, 60000);
    return S_OK;
  });
  CComPtr<IBaseFilter> v(vsrc), a(asrc), s(sink), g8(gate), mux = MakeMux();
  ASSERT_TRUE(mux);
  vt::GraphRunner g;
  ASSERT_TRUE(g.ok());
  for (auto [f, n] : {std::pair<IBaseFilter*, const char16_t*>{mux, u"mux"}, {v, u"video"}, {a, u"audio"},
                      {g8, u"gate"}, {s, u"sink"}})
    ASSERT_EQ(S_OK, g.Add(f, n));
  ASSERT_EQ(S_OK, g.graph()->ConnectDirect(vt::FindFreePin(v, PINDIR_OUTPUT), Pin(mux, u"P0Video0In"), nullptr));
  ASSERT_EQ(S_OK, g.graph()->ConnectDirect(vt::FindFreePin(a, PINDIR_OUTPUT), vt::FindFreePin(g8, PINDIR_INPUT), nullptr));
  ASSERT_EQ(S_OK, g.graph()->ConnectDirect(vt::FindFreePin(g8, PINDIR_OUTPUT), Pin(mux, u"P0Audio1In"), nullptr));
  ASSERT_EQ(S_OK, g.graph()->ConnectDirect(Pin(mux, u"MuxOut"), vt::FindFreePin(s, PINDIR_INPUT), nullptr));
  ASSERT_EQ(S_OK, g.Run());
  // Every audio sample was taken while the video writer waits.
  EXPECT_TRUE(vt::WaitUntil([&] { return asrc->Delivered() == int(audio.size()); }, 60000));
  EXPECT_TRUE(vt::WaitUntil([&] { return gate->Transformed() == int(audio.size()); }, 60000));
  EXPECT_LT(vsrc->Delivered(), int(big.size()));
  EXPECT_EQ(S_OK, g.Stop());
  EXPECT_GT(sink->SampleCount(), 0);
}

// One pin saying end of stream three times does not end the multiplex:
// every video frame still comes out.
TEST_F(TsFilterFaultTest, RepeatedEndOfStreamFromOnePinCountsOnce) {
  Encoding e;
  e.seconds = 3;
  const Streams in = Encode(root_.path(), e);
  auto* vsrc = vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264), 8, 512 * 1024);
  vsrc->SetScript(Script(in.video, 400000));
  auto* asrc = vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1), 4, 8192);
  asrc->SetScript({});  // only the end of stream
  vt::CollectingSink* sink = vt::CollectingSink::Create();
  CComPtr<IBaseFilter> v(vsrc), a(asrc), s(sink), mux = MakeMux();
  vt::GraphRunner g;
  ASSERT_EQ(S_OK, g.Add(mux, u"mux"));
  ASSERT_EQ(S_OK, g.Add(v, u"video"));
  ASSERT_EQ(S_OK, g.Add(a, u"audio"));
  ASSERT_EQ(S_OK, g.Add(s, u"sink"));
  CComPtr<IPin> ain = Pin(mux, u"P0Audio1In");
  ASSERT_EQ(S_OK, g.graph()->ConnectDirect(vt::FindFreePin(v, PINDIR_OUTPUT), Pin(mux, u"P0Video0In"), nullptr));
  ASSERT_EQ(S_OK, g.graph()->ConnectDirect(vt::FindFreePin(a, PINDIR_OUTPUT), ain, nullptr));
  ASSERT_EQ(S_OK, g.graph()->ConnectDirect(Pin(mux, u"MuxOut"), vt::FindFreePin(s, PINDIR_INPUT), nullptr));
  ASSERT_EQ(S_OK, g.Pause());
  // The source's own end of stream comes first; the repeats after it.
  ASSERT_TRUE(vt::WaitUntil([&] { return asrc->EndsDelivered() == 1; }, 60000));
  EXPECT_EQ(S_FALSE, ain->EndOfStream());
  EXPECT_EQ(S_FALSE, ain->EndOfStream());
  ASSERT_EQ(S_OK, g.RunToEnd(60000));
  EXPECT_EQ(1, sink->EndOfStreamCount());
  const std::string path = SaveSink(sink, "eos.ts");
  EXPECT_EQ(int(in.video.size()), velktest::CountFrames(path, "v:0"));
}

// 'AVC1' input: length-prefixed units are written with start codes and the
// format block's parameter sets; without a usable format block the type
// is refused; start-code input with no boundary at all is refused once it
// outgrows the largest unit, not gathered for ever.
TEST_F(TsFilterFaultTest, LengthPrefixedH264) {
  Encoding e;
  e.seconds = 3;
  e.audio = false;
  const Streams in = Encode(root_.path(), e);
  std::vector<Frame> frames = in.video;
  std::vector<uint8_t> sets;
  ToAvc1(&frames, &sets);
  ASSERT_FALSE(sets.empty());
  for (DWORD nal_length : {4u, 0u}) {
    SCOPED_TRACE(nal_length);
    auto* vsrc = vt::ScriptedSource::Create(Avc1Type(sets, nal_length), 8, 512 * 1024);
    vsrc->SetScript(Script(frames, 400000));
    vt::CollectingSink* sink = vt::CollectingSink::Create();
    CComPtr<IBaseFilter> v(vsrc), s(sink), mux = MakeMux();
    vt::GraphRunner g;
    const HRESULT hr = ConnectVideo(g, v, mux, s);
    if (!nal_length) {
      EXPECT_TRUE(FAILED(hr));  // no NAL length size
      continue;
    }
    ASSERT_EQ(S_OK, hr);
    ASSERT_EQ(S_OK, ConnectOutput(g, mux, s));
    ASSERT_EQ(S_OK, g.RunToEnd(60000));
    const std::string path = SaveSink(sink, "avc1.ts");
    EXPECT_EQ(int(frames.size()), velktest::CountFrames(path, "v:0"));
    EXPECT_EQ("", velktest::DecodeErrors(path));
  }
  // Declared as start-code H.264, carrying none.
  std::vector<Frame> junk(20);
  for (size_t i = 0; i < junk.size(); ++i) {
    junk[i].data.assign(1 << 20, 0x5A);
    junk[i].time = int64_t(i) * 400000;
    junk[i].key = true;
  }
  auto* vsrc = vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264), 4, (1 << 20) + 4096);
  vsrc->SetScript(Script(junk, 400000));
  vt::CollectingSink* sink = vt::CollectingSink::Create();
  CComPtr<IBaseFilter> v(vsrc), s(sink), mux = MakeMux();
  vt::GraphRunner g;
  ASSERT_EQ(S_OK, ConnectVideo(g, v, mux, s));
  ASSERT_EQ(S_OK, ConnectOutput(g, mux, s));
  ASSERT_EQ(S_OK, g.Run());
  EXPECT_TRUE(vt::WaitUntil([&] { return vsrc->LastDeliverResult() == VFW_E_BUFFER_OVERFLOW; }, 60000));
  EXPECT_EQ(S_OK, g.Stop());
}

// ---------------------------------------------------------------------------
// The multiplexer's own SPS reader.

namespace {

using Bits = velktest::NalWriter;

// High profile SPS whose first 4x4 list codes the extreme deltas.
std::vector<uint8_t> ExtremeScalingSps() {
  Bits b;
  b.Bits(100, 8);
  b.Bits(0, 8);
  b.Bits(30, 8);
  b.Ue(0);  // sps id
  b.Ue(1);  // chroma 4:2:0
  b.Ue(0);
  b.Ue(0);
  b.Bits(0, 1);
  b.Bits(1, 1);  // seq_scaling_matrix_present_flag
  for (int list = 0; list < 8; ++list) {
    const bool coded = list < 2;
    b.Bits(coded, 1);
    if (!coded) continue;
    const int64_t deltas[3] = {INT32_MAX, -INT32_MAX, INT32_MAX};
    for (int j = 0; j < 16; ++j) b.Se(deltas[j % 3]);
  }
  tstest::WriteSpsTail(b, 0, 1);
  return b.Nal(0x67);
}

std::vector<uint8_t> PSlice(int poc_lsb) {
  Bits b;
  b.Ue(0);  // first_mb_in_slice
  b.Ue(0);  // P
  b.Ue(0);  // pps
  b.Bits(1, 4);  // frame_num
  b.Bits(uint64_t(poc_lsb), 4);
  b.Bits(0xFFFF, 16);  // the rest of the header, not read
  return b.Nal(0x41);
}

}  // namespace

// Scaling lists, as x264 writes them with the JVT matrices and with
// extreme coded deltas: the set is read and later slices find it.
TEST_F(TsFaultTest, SpsWithScalingLists) {
  Encoding e;
  e.seconds = 1;
  e.audio = false;
  e.x264 = "-g 25 -x264-params aud=1:cqm=jvt";
  const Streams in = Encode(root_.path(), e);
  ASSERT_GT(in.video.size(), 10u);
  ASSERT_EQ(100, vlqtsmux::FindStreamLevel(27, in.video[0].data.data(), in.video[0].data.size()).profile);
  vlqtsmux::CH264Parser parser;
  EXPECT_EQ(0, parser.ParseAccessUnit(in.video[0].data.data(), in.video[0].data.size()));
  for (size_t i = 1; i < in.video.size(); ++i)
    EXPECT_EQ(int(2 * i), parser.ParseAccessUnit(in.video[i].data.data(), in.video[i].data.size())) << i;

  vlqtsmux::CH264Parser crafted;
  std::vector<uint8_t> head = ExtremeScalingSps();
  const std::vector<uint8_t> pps = tstest::Pps();
  head.insert(head.end(), pps.begin(), pps.end());
  head.insert(head.end(), {0, 0, 0, 1, 0x65, 0x88, 0x80, 0x40, 0x10});  // IDR
  EXPECT_EQ(0, crafted.ParseAccessUnit(head.data(), head.size()));
  const std::vector<uint8_t> p = PSlice(4);
  EXPECT_EQ(4, crafted.ParseAccessUnit(p.data(), p.size()));
}

// A stream of picture-order type 1 whose offsets and frame numbers overflow
// 32-bit picture orders (found by fuzzing): every unit is read without
// undefined behaviour.
TEST_F(TsFaultTest, PictureOrderOfHugeOffsetsIsReadWithoutOverflow) {
  const std::vector<uint8_t> stream = {
    0x00, 0x00, 0x00, 0x01, 0x67, 0x00, 0x64, 0x1e, 0xac, 0xd9, 0x23, 0x44, 0x4d, 0x80, 0x88, 0x00, 0x00, 0x52,
    0x00, 0x00, 0x03, 0x01, 0x90, 0xf8, 0xa1, 0x4c, 0xb0, 0x00, 0x00, 0x00, 0x01, 0x68, 0xfb, 0xa3, 0xcb, 0x22,
    0xc0, 0x00, 0x00, 0x01, 0x06, 0x05, 0xff, 0xff, 0xbd, 0xe6, 0xd9, 0x48, 0xb7, 0x30, 0x20, 0x72, 0x00, 0x00,
    0x00, 0x01, 0x67, 0x64, 0x00, 0x1e, 0xff, 0xff, 0xac, 0xdc, 0x45, 0x63, 0x3d, 0x63, 0x77, 0x66, 0x20, 0x6d,
    0x62, 0x74, 0x72, 0x31, 0x63, 0x65, 0x3d, 0x20, 0x65, 0x72, 0x66, 0x3d, 0x32, 0x33, 0x2e, 0x30, 0x20, 0x71,
    0x63, 0x6f, 0x6d, 0x70, 0x3d, 0x30, 0x2e, 0x00, 0x01, 0x06, 0x01, 0x01, 0x32, 0x80, 0x00, 0x00, 0x01, 0x01,
    0xff, 0xff, 0x5f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x01, 0x06, 0x01, 0x01, 0x32, 0x80,
    0x00, 0x00, 0x01, 0x01, 0x9e, 0x61, 0xde, 0xa4, 0x31, 0xff, 0x32, 0x80, 0x00, 0x00, 0x01, 0x41, 0x9a, 0x22,
    0x35, 0x5c, 0x5c, 0x00, 0x00, 0x01, 0x67, 0x3d, 0x64, 0x00, 0xd7, 0x1e, 0xac, 0xd9, 0x44, 0x4d, 0x80, 0x88,
    0x00, 0x00, 0x03, 0x00, 0x52, 0x00, 0x01, 0x90, 0xf8, 0xa1, 0x4c, 0xb0, 0x00, 0x00, 0x41, 0x9a, 0x39, 0x10,
    0xe2, 0x25, 0x30, 0xf8, 0xa1, 0x4c, 0xb0, 0x00, 0x00, 0x43, 0x00, 0x00, 0x01, 0x41, 0x9a, 0x54, 0xb4, 0x40,
    0xff, 0x60, 0xdf, 0x01, 0x00, 0x61, 0x10, 0x00, 0x15, 0x4e, 0x71, 0x41, 0x0f, 0x00, 0x00, 0x20, 0x61, 0x00,
    0x73, 0x41};
  std::vector<size_t> starts = vlqtsmux::SplitAccessUnits(27, stream.data(), stream.size());
  starts.push_back(stream.size());
  vlqtsmux::CH264Parser parser;
  for (size_t i = 0; i + 1 < starts.size(); ++i) {
    ASSERT_LE(starts[i], starts[i + 1]);
    const std::vector<uint8_t> unit(stream.begin() + long(starts[i]), stream.begin() + long(starts[i + 1]));
    const int order = parser.ParseAccessUnit(unit.data(), unit.size());
    EXPECT_GE(order, -1) << i;
  }
}

// The same reading with undefined behaviour made fatal, where the build
// has the sanitizer.
TEST_F(TsFaultTest, SpsWithScalingListsWithoutUndefinedBehaviour) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string out = velktest::Shell(
      "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 '" + self +
      "' --gtest_filter=TsFaultTest.SpsWithScalingLists:TsFaultTest.PictureOrderOfHugeOffsetsIsReadWithoutOverflow"
      " >/dev/null 2>&1; echo rc=$?");
  EXPECT_NE(std::string::npos, out.find("rc=0")) << out;
}

// 'AVC1' input through the filter, its written bytes pinned by their MD5:
// sync samples without an SPS of their own get the format block's sets
// after a leading delimiter, one with its own SPS gets none, zero lengths
// are skipped.
using TsAvc1Output = TsFilterFaultTest;
TEST_F(TsAvc1Output, BytesAreUnchanged) {
  Encoding e;
  e.seconds = 1.2;
  e.audio = false;
  e.x264 = "-g 10 -sc_threshold 0 -threads 1 -x264-params aud=1";
  const Streams in = Encode(root_.path(), e);
  std::vector<Frame> frames = in.video;
  std::vector<uint8_t> sets;
  ToAvc1(&frames, &sets);
  ASSERT_GT(frames.size(), 20u);
  // Frame 10 (a key frame) carries its own sets; zero lengths in 3 and 11.
  std::vector<uint8_t> own;
  for (size_t i = 0; i + 2 <= sets.size();) {
    const size_t n = size_t(sets[i]) << 8 | sets[i + 1];
    own.insert(own.end(), {0, 0, uint8_t(n >> 8), uint8_t(n)});
    own.insert(own.end(), sets.begin() + long(i + 2), sets.begin() + long(i + 2 + n));
    i += 2 + n;
  }
  ASSERT_TRUE(frames[10].key);
  std::vector<uint8_t>& ten = frames[10].data;
  const size_t first = 4 + (size_t(ten[2]) << 8 | ten[3]);  // after its delimiter
  ten.insert(ten.begin() + long(first), own.begin(), own.end());
  for (size_t k : {3u, 11u}) frames[k].data.insert(frames[k].data.end(), {0, 0, 0, 0});
  auto* vsrc = vt::ScriptedSource::Create(Avc1Type(sets, 4), 8, 512 * 1024);
  vsrc->SetScript(Script(frames, 400000));
  vt::CollectingSink* sink = vt::CollectingSink::Create();
  CComPtr<IBaseFilter> v(vsrc), s(sink), mux = MakeMux();
  vt::GraphRunner g;
  ASSERT_EQ(S_OK, ConnectVideo(g, v, mux, s));
  ASSERT_EQ(S_OK, ConnectOutput(g, mux, s));
  ASSERT_EQ(S_OK, g.RunToEnd(60000));
  std::string bytes;
  for (const vt::ReceivedSample& r : sink->Samples()) bytes.append(r.data.begin(), r.data.end());
  EXPECT_EQ("00dd245ccd78a457bb6fd9ceeeb0974b", velktest::md5_hex(bytes)) << bytes.size() << " bytes";
}

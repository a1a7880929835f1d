// The program-stream multiplexer in graphs: ffmpeg-made elementary streams
// in, a program stream out through the File Writer, read back by ffprobe,
// ffmpeg and mediainfo and by a small pack walker of our own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <map>
#include <sstream>
#include <thread>

#include "graph_runner.h"
#include "ps_inputs.h"
#include "ps_engine.h"
#include "probe.h"
#include "testing.h"
#include "velk_codec_stats.h"
#include "velk_dshow_testing.h"
#include "velk_mpeg2_mux.h"

namespace vt = velk::dstest;
using vlqmux::CMultiplexer;

namespace {

using namespace pstest;

// SCRs of the packs of an MPEG-2 program stream, in 27 MHz ticks, and
// whether every pack sits at a multiple of `pack` bytes.
std::vector<int64_t> PackScrs(const std::vector<uint8_t>& ps, size_t pack, bool* aligned) {
  std::vector<int64_t> scrs;
  *aligned = ps.size() % pack == 0;
  for (size_t off = 0; off + 14 <= ps.size(); off += pack) {
    const uint8_t* p = ps.data() + off;
    if (p[0] || p[1] || p[2] != 1 || p[3] != 0xBA) {
      *aligned = false;
      break;
    }
    const int64_t base = (int64_t(p[4] >> 3 & 7) << 30) | (int64_t(p[4] & 3) << 28) | (int64_t(p[5]) << 20) |
                         (int64_t(p[6] >> 3) << 15) | (int64_t(p[6] & 3) << 13) | (int64_t(p[7]) << 5) |
                         (p[8] >> 3);
    const int64_t ext = (int64_t(p[8] & 3) << 7) | (p[9] >> 1);
    scrs.push_back(base * 300 + ext);
  }
  return scrs;
}

class PsMuxTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("vlqmux"));
    ASSERT_TRUE(velktest::register_module("velkwriter"));
  }
  std::string Path(const char* name) const { return root_.path() + "/" + name; }

  CComPtr<IBaseFilter> MakeMux() {
    CComPtr<IBaseFilter> mux;
    CoCreateInstance(CLSID_VelkMpeg2Mux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&mux);
    return mux;
  }
  CComPtr<IBaseFilter> MakeWriter(const std::string& path) {
    CComPtr<IBaseFilter> writer;
    if (FAILED(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&writer)))
      return nullptr;
    CComPtr<IFileSinkFilter> sink;
    writer->QueryInterface(IID_PPV_ARGS(&sink));
    sink->SetFileName(U16(path).c_str(), nullptr);
    return writer;
  }

  // Runs video and audio through the multiplexer into `out`.
  void Mux(const Inputs& in, const std::string& out, LONG format, bool ac3, bool with_audio = true) {
    vt::ScriptedSource* vsrc = vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO), 8,
                                                          256 * 1024);
    vsrc->SetScript(VideoScript(in));
    CComPtr<IBaseFilter> vfilter(vsrc);
    CComPtr<IBaseFilter> afilter;
    if (with_audio) {
      vt::ScriptedSource* asrc = vt::ScriptedSource::Create(
          vt::MakeType(MEDIATYPE_Audio, ac3 ? MEDIASUBTYPE_DOLBY_AC3 : MEDIASUBTYPE_MPEG2_AUDIO), 8, 4096);
      asrc->SetScript(AudioScript(in));
      afilter = asrc;
    }
    CComPtr<IBaseFilter> mux = MakeMux();
    ASSERT_TRUE(mux);
    CComQIPtr<IVelkMux> ctl(mux);
    ASSERT_TRUE(ctl);
    LONG v = format;
    ASSERT_EQ(S_OK, ctl->SetParam(VLQ_MUX_PROPERTY_FORMAT, &v));
    CComPtr<IBaseFilter> writer = MakeWriter(out);
    ASSERT_TRUE(writer);
    vt::GraphRunner g;
    ASSERT_TRUE(g.ok());
    ASSERT_EQ(S_OK, g.Add(vfilter, u"video"));
    if (afilter) {
      ASSERT_EQ(S_OK, g.Add(afilter, u"audio"));
    }
    ASSERT_EQ(S_OK, g.Add(mux, u"mux"));
    ASSERT_EQ(S_OK, g.Add(writer, u"writer"));
    if (afilter) {
      // The two sources run free; the video waits for the audio to come
      // within half a second of it, as a live capture delivers them, so the
      // multiplexer sees both streams when it starts.
      struct Pace {
        std::atomic<int64_t> audio{-1};
        std::atomic<bool> audio_done{false};
        size_t audio_count = 0;
      };
      auto pace = std::make_shared<Pace>();
      const size_t total = in.audio.size();
      vt::PassThroughFilter* ahook = vt::PassThroughFilter::Create();
      ahook->SetHook([pace, total](IMediaSample* s) {
        REFERENCE_TIME t0 = 0, t1 = 0;
        if (SUCCEEDED(s->GetTime(&t0, &t1))) pace->audio = t0;
        if (++pace->audio_count >= total) pace->audio_done = true;
        return S_OK;
      });
      vt::PassThroughFilter* vhook = vt::PassThroughFilter::Create();
      vhook->SetHook([pace](IMediaSample* s) {
        REFERENCE_TIME t0 = 0, t1 = 0;
        if (FAILED(s->GetTime(&t0, &t1))) return S_OK;
        for (int i = 0; i < 5000 && !pace->audio_done && pace->audio < t0 - UNITS / 2; ++i) Sleep(1);
        return S_OK;
      });
      CComPtr<IBaseFilter> ah(ahook), vh(vhook);
      ASSERT_EQ(S_OK, g.Add(ah, u"audio pace"));
      ASSERT_EQ(S_OK, g.Add(vh, u"video pace"));
      ASSERT_EQ(S_OK, g.Connect(vfilter, vh));
      ASSERT_EQ(S_OK, g.Connect(vh, mux));
      ASSERT_EQ(S_OK, g.Connect(afilter, ah));
      ASSERT_EQ(S_OK, g.Connect(ah, mux));
    } else {
      ASSERT_EQ(S_OK, g.Connect(vfilter, mux));
    }
    ASSERT_EQ(S_OK, g.Connect(mux, writer));
    ASSERT_EQ(S_OK, g.RunToEnd(30000));
  }
};

}  // namespace

TEST_F(PsMuxTest, Mpeg2VideoAndLayerTwoAudio) {
  Inputs in = MakeInputs(root_.path(), false, 4);
  ASSERT_GT(in.video.size(), 90u);
  const std::string out = Path("out.mpg");
  Mux(in, out, 2, false);

  std::string streams = velktest::Ffprobe(out, "-f mpeg -show_entries stream=id,codec_name -of csv=p=0");
  EXPECT_NE(streams.find("0x1e0"), std::string::npos) << streams;
  EXPECT_NE(streams.find("0x1c0"), std::string::npos) << streams;
  EXPECT_EQ("", velktest::DecodeErrors(out));
  EXPECT_EQ(int(in.video.size()), velktest::CountFrames(out, "v:0"));
  std::string mi = velktest::Shell("mediainfo --Full '" + out + "'");
  EXPECT_NE(mi.find("MPEG-PS"), std::string::npos) << mi;
  EXPECT_NE(mi.find("Version 2"), std::string::npos) << mi;

  // Padding is on by default: every pack is exactly 2048 bytes and the
  // clock moves forward with every pack.
  bool aligned = false;
  std::vector<int64_t> scrs = PackScrs(ReadBytes(out), 2048, &aligned);
  EXPECT_TRUE(aligned);
  ASSERT_GT(scrs.size(), 10u);
  for (size_t i = 1; i < scrs.size(); ++i) ASSERT_GT(scrs[i], scrs[i - 1]) << "pack " << i;
  // tstools reads the same number of packs.
  std::string report = velktest::Shell("psreport '" + out + "'");
  EXPECT_NE(report.find("Packs:"), std::string::npos) << report;
  EXPECT_EQ(int(scrs.size()), std::atoi(report.substr(report.find("Packs:") + 6).c_str())) << report;
}

TEST_F(PsMuxTest, Mpeg2VideoAndAc3) {
  Inputs in = MakeInputs(root_.path(), true, 3);
  const std::string out = Path("ac3.mpg");
  Mux(in, out, 2, true);
  std::string streams = velktest::Ffprobe(out, "-f mpeg -show_entries stream=id,codec_name -of csv=p=0");
  EXPECT_NE(streams.find("ac3"), std::string::npos) << streams;
  EXPECT_NE(streams.find("0x80"), std::string::npos) << streams;
  EXPECT_EQ("", velktest::DecodeErrors(out));
  EXPECT_EQ(int(in.video.size()), velktest::CountFrames(out, "v:0"));
}

TEST_F(PsMuxTest, Mpeg1SystemStream) {
  Inputs in = MakeInputs(root_.path(), false, 3);
  const std::string out = Path("mpeg1.mpg");
  Mux(in, out, 1, false);
  std::string mi = velktest::Shell("mediainfo --Full '" + out + "'");
  EXPECT_NE(mi.find("MPEG-PS"), std::string::npos) << mi;
  EXPECT_NE(mi.find("Version 1"), std::string::npos) << mi;
  EXPECT_EQ(int(in.video.size()), velktest::CountFrames(out, "v:0"));
}

TEST_F(PsMuxTest, ShortRecordingIsWrittenWhole) {
  // Shorter than any start condition: the end of stream still packs it.
  Inputs in = MakeInputs(root_.path(), false, 0.6);
  const std::string out = Path("short.mpg");
  Mux(in, out, 2, false);
  EXPECT_EQ(int(in.video.size()), velktest::CountFrames(out, "v:0"));
  EXPECT_EQ("", velktest::DecodeErrors(out));
}

TEST_F(PsMuxTest, VideoOnly) {
  Inputs in = MakeInputs(root_.path(), false, 2);
  const std::string out = Path("video.mpg");
  Mux(in, out, 2, false, false);
  EXPECT_EQ(int(in.video.size()), velktest::CountFrames(out, "v:0"));
  // One stream alone still moves the clock forward with every pack.
  bool aligned = false;
  std::vector<int64_t> scrs = PackScrs(ReadBytes(out), 2048, &aligned);
  EXPECT_TRUE(aligned);
  for (size_t i = 1; i < scrs.size(); ++i) ASSERT_GT(scrs[i], scrs[i - 1]) << "pack " << i;
}

TEST_F(PsMuxTest, PropertyBag) {
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_TRUE(mux);
  CComQIPtr<IVelkMux> ctl(mux);
  struct Case {
    DWORD id;
    LONG value;
    HRESULT want;
    LONG read_back;
  };
  const Case cases[] = {
      {VLQ_MUX_PROPERTY_PACK_SIZE, 2047, S_FALSE, 2048}, {VLQ_MUX_PROPERTY_PACK_SIZE, 8193, S_FALSE, 2048},
      {VLQ_MUX_PROPERTY_PACK_SIZE, 4096, S_OK, 4096},    {VLQ_MUX_PROPERTY_FORMAT, 7, S_OK, 7},
      {VLQ_MUX_PROPERTY_FLAGS, 0, S_OK, 0},              {VLQ_MUX_PROPERTY_STREAMS, 3, S_OK, 3},
      {VLQ_MUX_PROPERTY_RUN_STATE, 2, S_OK, 2},
  };
  for (const Case& c : cases) {
    LONG v = c.value;
    EXPECT_EQ(c.want, ctl->SetParam(c.id, &v)) << c.id << "=" << c.value;
    LONG got = -1;
    EXPECT_EQ(S_OK, ctl->GetParam(c.id, &got));
    EXPECT_EQ(c.read_back, got) << c.id;
  }
  LONG v = 0;
  EXPECT_EQ(S_OK, ctl->SetParam(99, &v));
  EXPECT_EQ(E_POINTER, ctl->SetParam(1, nullptr));

  // Output type follows the format; nothing is offered without an input.
  CComPtr<IPin> out;
  ASSERT_EQ(S_OK, mux->FindPin(u"MuxOut", &out));
  CComPtr<IEnumMediaTypes> e;
  out->EnumMediaTypes(&e);
  AM_MEDIA_TYPE* mt = nullptr;
  EXPECT_NE(S_OK, e->Next(1, &mt, nullptr));

  CComQIPtr<IVelkCodecStatsData> stats(mux);
  VLQ_CODEC_STATS_DATA d{};
  d.dwSize = 24;
  EXPECT_EQ(E_FAIL, stats->GetStatsData(&d));  // no engine while stopped
  CComQIPtr<ISpecifyPropertyPages> pages(mux);
  CAUUID ids{};
  ASSERT_EQ(S_OK, pages->GetPages(&ids));
  ASSERT_EQ(1u, ids.cElems);
  EXPECT_EQ(CLSID_VelkMpeg2MuxPropertyPage, ids.pElems[0]);
  CoTaskMemFree(ids.pElems);
}

// The engine alone: packs collected through its callbacks.
namespace {

struct Collector {
  std::vector<std::vector<uint8_t>> packs;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(8192);
  int releases = 0;
  static uint8_t* Get(void* c) { return static_cast<Collector*>(c)->buffer.data(); }
  static void Deliver(uint8_t* b, int len, void* c) {
    static_cast<Collector*>(c)->packs.emplace_back(b, b + len);
  }
  static void Release(void* c) { static_cast<Collector*>(c)->releases++; }
};

// MPEG-2 packs of 2048 bytes, padded, handed to `c`.
template <class Sink>
void Configure(CMultiplexer& m, Sink& c, int streams) {
  m.SetStreams(streams);
  m.SetPackSize(2048);
  m.SetFlags(1);
  m.SetFormat(2);
  m.SetRunState(1);
  m.SetGetBufferCallback(&Sink::Get, &c);
  m.SetDeliverCallback(&Sink::Deliver, &c);
  m.SetReleaseCallback(&Sink::Release, &c);
}

// Pushes frame `index` of one stream of `in` at input time `time`.
int PushFrame(CMultiplexer& m, const Inputs& in, bool video, size_t index, int64_t time) {
  if (video) {
    const EsFrame& f = in.video[index];
    return m.PushVideo(f.data.data(), f.data.size(), f.type == 1, time);
  }
  const auto& f = in.audio[index];
  return m.PushAudio(f.data(), f.size(), true, time);
}

// Video PTS values (90 kHz) of the packs, in order.
std::vector<int64_t> VideoPts(const std::vector<std::vector<uint8_t>>& packs) {
  std::vector<int64_t> out;
  for (const auto& p : packs) {
    if (p.size() < 14 + 14 || p[14 + 3] != 0xE0 || !(p[14 + 7] & 0x80)) continue;
    const uint8_t* t = p.data() + 14 + 9;
    out.push_back((int64_t(t[0] >> 1 & 7) << 30) | (int64_t(t[1]) << 22) | (int64_t(t[2] >> 1) << 15) |
                  (int64_t(t[3]) << 7) | (t[4] >> 1));
  }
  return out;
}

}  // namespace

TEST_F(PsMuxTest, EngineSettersAndStopFlush) {
  CMultiplexer m;
  Collector c;
  Configure(m, c, 2);
  Inputs in = MakeInputs(root_.path(), false, 2);
  for (size_t i = 0; i < in.video.size(); ++i) {
    m.PushVideo(in.video[i].data.data(), in.video[i].data.size(), in.video[i].type == 1, int64_t(i) * kFrame);
    m.Process();
  }
  ASSERT_TRUE(m.started());
  EXPECT_EQ(0, m.SetPackSize(2048));
  EXPECT_EQ(0, m.SetFormat(1));
  EXPECT_EQ(1, m.SetRunState(4));
  EXPECT_EQ(1, c.releases);
  EXPECT_EQ(0, m.SetRunState(2));  // refused while stop-and-flush applies
  EXPECT_EQ(1, m.SetRunState(1));
  EXPECT_FALSE(m.started());
  uint64_t v = 1, a = 1;
  m.GetStats(&v, &a);
  EXPECT_EQ(0u, v);

  // A new section starts with new header packs, the clock from 0.
  const size_t before = c.packs.size();
  for (size_t i = 0; i < in.video.size(); ++i) {
    m.PushVideo(in.video[i].data.data(), in.video[i].data.size(), in.video[i].type == 1, int64_t(i) * kFrame);
    m.Process();
  }
  ASSERT_GT(c.packs.size(), before);
  EXPECT_EQ(0xBB, c.packs[before][14 + 3]);
}

TEST_F(PsMuxTest, PauseAndResumeKeepTheClock) {
  CMultiplexer m;
  Collector c;
  Configure(m, c, 2);
  Inputs in = MakeInputs(root_.path(), false, 6);
  const size_t n = in.video.size();
  for (size_t i = 0; i < n; ++i) {
    if (i == n / 3) {
      EXPECT_EQ(1, m.SetRunState(2));
    }
    if (i == 2 * n / 3) {
      EXPECT_EQ(1, m.SetRunState(1));
    }
    m.PushVideo(in.video[i].data.data(), in.video[i].data.size(), in.video[i].type == 1, int64_t(i) * kFrame);
    m.Process();
  }
  m.Drain();
  std::vector<int64_t> pts = VideoPts(c.packs);
  ASSERT_GT(pts.size(), 20u);
  // Presentation times of consecutive packets never jump by more than a
  // GOP's reordering span (the paused part is cut, not skipped over).
  for (size_t i = 1; i < pts.size(); ++i) {
    EXPECT_LT(std::llabs(pts[i] - pts[i - 1]), 6 * 3600) << "packet " << i;
  }
}

TEST_F(PsMuxTest, OpenGopStartsThreeFramesAhead) {
  // From the second GOP on the stream runs I B B P: the first I-frame is
  // shown three frame periods after it is decoded.
  Inputs in = MakeInputs(root_.path(), false, 2);
  size_t second = 0;
  for (size_t i = 1; i < in.video.size() && !second; ++i) {
    if (in.video[i].type == 1) second = i;
  }
  ASSERT_GT(second, 0u);
  ASSERT_EQ(3, in.video[second + 1].type);
  CMultiplexer m;
  Collector c;
  Configure(m, c, 2);
  for (size_t i = second; i < in.video.size(); ++i) {
    m.PushVideo(in.video[i].data.data(), in.video[i].data.size(), in.video[i].type == 1, int64_t(i) * kFrame);
    m.Process();
  }
  m.Drain();
  for (const auto& p : c.packs) {
    if (p[14 + 3] != 0xE0 || (p[14 + 7] >> 6) != 3) continue;
    auto stamp = [](const uint8_t* t) {
      return (int64_t(t[0] >> 1 & 7) << 30) | (int64_t(t[1]) << 22) | (int64_t(t[2] >> 1) << 15) |
             (int64_t(t[3]) << 7) | (t[4] >> 1);
    };
    EXPECT_EQ(3 * 3600, stamp(p.data() + 23) - stamp(p.data() + 28));
    return;
  }
  FAIL() << "no packet with PTS and DTS";
}

TEST_F(PsMuxTest, AudioOutlastingVideoIsKept) {
  Inputs in = MakeInputs(root_.path(), false, 4);
  in.video.resize(50);  // 2 s of video, 4 s of audio
  const std::string out = Path("tail.mpg");
  Mux(in, out, 2, false);
  const int n = velktest::CountPackets(out, "a:0");
  // Audio stays within a few frames of what went in (the start aligns
  // audio with the first video frame).
  EXPECT_GE(n, int(in.audio.size()) - 5) << n;
  EXPECT_EQ(50, velktest::CountFrames(out, "v:0"));
}

// The audio intake alone, on plain byte buffers.
TEST_F(PsMuxTest, FalseSyncWordsBeforeTheAudioAreSkipped) {
  Inputs in = MakeInputs(root_.path(), false, 30);
  ASSERT_GT(in.audio.size(), 1000u);
  // Stray bytes before the first frame: AC-3 sync words whose bsid is
  // unknown (31, 17), one with a valid header but no second frame, and an
  // MPEG audio sync without a successor.
  const std::vector<std::vector<uint8_t>> strays = {
      {0x0B, 0x77, 0x12, 0x34, 0x1C, 0xF8, 0x40},
      {0x0B, 0x77, 0x00, 0x00, 0x00, 0x88, 0x00, 0x0B, 0x77, 0x00, 0x00, 0x1C, 0x40, 0x00},
      {0x0B, 0x77, 0x00, 0x00, 0x1C, 0x40, 0x00, 0x00},
      {0xFF, 0xFD, 0xA4, 0x00, 0x11},
  };
  for (size_t s = 0; s < strays.size(); ++s) {
    SCOPED_TRACE(s);
    vlqmux::CAudioFrameQueue q;
    q.Reset();
    std::vector<uint8_t> first = strays[s];
    first.insert(first.end(), in.audio[0].begin(), in.audio[0].end());
    ASSERT_EQ(1, q.Push(first.data(), first.size(), true, 0));
    // Well past the ring's size in all: nothing is ever refused.
    size_t pushed = 1;
    for (int round = 0; round < 4; ++round) {
      for (size_t i = round ? 0 : 1; i < in.audio.size(); ++i, ++pushed) {
        ASSERT_EQ(1, q.Push(in.audio[i].data(), in.audio[i].size(), true, int64_t(pushed) * in.audio_frame_time))
            << "frame " << pushed;
        while (q.count() > 100) q.PopHead();
      }
    }
    EXPECT_EQ(vlqmux::AudioKind::Mpeg, q.params().kind);
    EXPECT_EQ(576u, q.params().frame_size);
    ASSERT_FALSE(q.empty());
    // The newest filed frame carries the time of its own push.
    EXPECT_EQ(vlqmux::ToTicks(int64_t(pushed - 2) * in.audio_frame_time), q.item(q.count() - 1).time);
  }
}

TEST_F(PsMuxTest, AudioWithoutSyncLeavesNoBytesBehind) {
  // Bytes that never form a stream are given up instead of filling the
  // ring: the real audio after 3 MiB of them is still taken and timed.
  Inputs in = MakeInputs(root_.path(), false, 2);
  vlqmux::CAudioFrameQueue q;
  q.Reset();
  std::vector<uint8_t> junk(4096);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 7 + (i >> 3));
  for (int i = 0; i < 768; ++i) ASSERT_EQ(1, q.Push(junk.data(), junk.size(), i == 0, 0)) << i;
  EXPECT_EQ(vlqmux::AudioKind::None, q.params().kind);
  for (size_t i = 0; i < in.audio.size(); ++i) {
    ASSERT_EQ(1, q.Push(in.audio[i].data(), in.audio[i].size(), true, int64_t(i) * in.audio_frame_time)) << i;
  }
  EXPECT_EQ(vlqmux::AudioKind::Mpeg, q.params().kind);
  EXPECT_GE(q.count(), in.audio.size() - 2);
}

TEST_F(PsMuxTest, RefusedSamplesFailTheirReceive) {
  // Audio that never carries a time is kept unframed until the intake is
  // full; the samples it cannot take fail, and the source hears of it.
  std::vector<vt::ScriptItem> items(700);
  for (auto& it : items) {
    it.data.assign(4096, 0x55);
    it.has_time = false;
  }
  vt::ScriptedSource* asrc =
      vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO), 8, 4096);
  asrc->SetScript(items);
  CComPtr<IBaseFilter> afilter(asrc);
  CComPtr<IBaseFilter> mux = MakeMux();
  CComPtr<IBaseFilter> writer = MakeWriter(Path("refused.mpg"));
  vt::GraphRunner g;
  ASSERT_EQ(S_OK, g.Add(afilter, u"audio"));
  ASSERT_EQ(S_OK, g.Add(mux, u"mux"));
  ASSERT_EQ(S_OK, g.Add(writer, u"writer"));
  CComPtr<IPin> audio_in;
  ASSERT_EQ(S_OK, mux->FindPin(u"AudioIn", &audio_in));
  ASSERT_EQ(S_OK, g.graph()->ConnectDirect(asrc->OutputPin(), audio_in, nullptr));
  ASSERT_EQ(S_OK, g.Connect(mux, writer));
  ASSERT_EQ(S_OK, g.Run());
  EXPECT_TRUE(vt::WaitUntil([&] { return FAILED(asrc->LastDeliverResult()) || asrc->Delivered() >= 700; }, 30000));
  EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, asrc->LastDeliverResult());
  EXPECT_LT(asrc->Delivered(), 700);
  EXPECT_EQ(S_OK, g.Stop());
}

namespace {

// `seconds` of 176x144 MPEG-2 video (25 fps, two B-frames) and MP2 audio.
Inputs MakeLongInputs(const std::string& dir, int vseconds, int aseconds) {
  const std::string v = dir + "/long.m2v", a = dir + "/long.mp2";
  velktest::Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -t " + std::to_string(vseconds) +
                  " -c:v mpeg2video -b:v 200k -bf 2 -g 12 -flags +cgop -sc_threshold 1000000000 -f mpeg2video '" + v +
                  "'");
  velktest::Shell("ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000 -t " + std::to_string(aseconds) +
                  " -ac 2 -c:a mp2 -b:a 192k -f mp2 '" + a + "'");
  Inputs in;
  in.video = SplitVideo(ReadBytes(v));
  in.audio = SplitFixed(ReadBytes(a), 576);
  in.audio_frame_time = 240000;
  return in;
}

struct FilePacks {
  FILE* f;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(8192);
  static uint8_t* Get(void* c) { return static_cast<FilePacks*>(c)->buffer.data(); }
  static void Deliver(uint8_t* b, int len, void* c) { fwrite(b, 1, size_t(len), static_cast<FilePacks*>(c)->f); }
  static void Release(void*) {}
};

}  // namespace

// Times (seconds) of one stream of a file, in time order: of its audio
// packets, or of its decoded pictures (a packet may hold several).
std::vector<double> SortedTimes(const std::string& file, const char* stream) {
  const char* entries = stream[0] == 'v' ? "frame=best_effort_timestamp_time" : "packet=pts_time";
  std::vector<double> out;
  for (const std::string& line :
       velktest::ProbeCsv(file, std::string("-select_streams ") + stream + " -show_entries " + entries))
    if (line[0] != 'N' && line[0] != ',') out.push_back(std::atof(line.c_str()));
  std::sort(out.begin(), out.end());
  return out;
}

// Runs of times with less than a second between neighbours: first
// time and count.
std::vector<std::pair<double, int>> TimeRuns(const std::vector<double>& times) {
  std::vector<std::pair<double, int>> runs;
  for (size_t i = 0; i < times.size(); ++i) {
    if (i == 0 || times[i] - times[i - 1] > 1.0) runs.push_back({times[i], 0});
    runs.back().second++;
  }
  return runs;
}

TEST_F(PsMuxTest, StreamLostForFiveMinutesOfStreamTime) {
  // One stream is missing from about 2 s to 302 s while the other goes on,
  // fed as fast as the engine takes it: every video frame and the audio of
  // both live stretches reach the program stream, each stretch at its own
  // time. Video returns with a key frame (as an encoder starts a GOP after
  // a gap), but its last two pictures from before the gap come only with
  // it (as an encoder with B pictures holds them back).
  struct Case {
    const char* what;
    bool audio_lost;
  } cases[] = {{"audio lost", true}, {"video lost", false}};
  constexpr int64_t kShift = 300 * int64_t(UNITS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Inputs in = MakeLongInputs(root_.path(), c.audio_lost ? 304 : 4, c.audio_lost ? 4 : 304);
    // Times: the lost stream's second stretch starts 300 s late. `order`
    // is when the frame is pushed.
    struct Push {
      int64_t order, time;
      bool video;
      size_t index;
    };
    std::vector<Push> pushes;
    size_t vsplit = 0;
    if (!c.audio_lost) {
      vsplit = in.video.size() / 2;
      while (vsplit < in.video.size() && in.video[vsplit].type != 1) ++vsplit;
      ASSERT_LT(vsplit, in.video.size());
    }
    const size_t asplit = c.audio_lost ? in.audio.size() / 2 : 0;
    for (size_t i = 0; i < in.video.size(); ++i) {
      const int64_t t = int64_t(i) * kFrame + (!c.audio_lost && i >= vsplit ? kShift : 0);
      const bool held = !c.audio_lost && i + 2 >= vsplit && i < vsplit;
      pushes.push_back({held ? int64_t(vsplit) * kFrame + kShift - 1 : t, t, true, i});
    }
    for (size_t i = 0; i < in.audio.size(); ++i) {
      const int64_t t = int64_t(i) * in.audio_frame_time + (c.audio_lost && i >= asplit ? kShift : 0);
      pushes.push_back({t, t, false, i});
    }
    std::stable_sort(pushes.begin(), pushes.end(), [](const Push& a, const Push& b) { return a.order < b.order; });
    const std::string out = Path(c.audio_lost ? "noaudio.mpg" : "novideo.mpg");
    FilePacks packs{fopen(out.c_str(), "wb")};
    ASSERT_TRUE(packs.f);
    {
      CMultiplexer m;
      Configure(m, packs, 3);
      for (const Push& p : pushes) {
        ASSERT_EQ(1, PushFrame(m, in, p.video, p.index, p.time)) << (p.video ? "video " : "audio ") << p.index;
        m.Process();
      }
      m.Drain();
    }
    fclose(packs.f);
    EXPECT_EQ(int(in.video.size()), velktest::CountFrames(out, "v:0"));
    std::vector<double> vt = SortedTimes(out, "v:0"), at = SortedTimes(out, "a:0");
    ASSERT_FALSE(vt.empty());
    ASSERT_FALSE(at.empty());
    EXPECT_GE(int(at.size()), int(in.audio.size()) - 10);
    // Times from the first picture; the pictures are 25 a second.
    const double origin = vt[0];
    std::vector<std::pair<double, int>> vruns = TimeRuns(vt), aruns = TimeRuns(at);
    const double split = c.audio_lost ? 0 : double(vsplit) / 25 + 300;
    if (c.audio_lost) {
      ASSERT_EQ(vruns.size(), 1u);
    } else {
      ASSERT_EQ(vruns.size(), 2u);
      EXPECT_EQ(vruns[0].second, int(vsplit));
      EXPECT_NEAR(vruns[1].first - origin, split, 0.001);
    }
    // Audio follows the pictures within a few codec frames.
    const double asplitTime = double(asplit) * 0.024 + 300;
    if (c.audio_lost) {
      ASSERT_EQ(aruns.size(), 2u);
      EXPECT_EQ(aruns[0].second, int(asplit));
      EXPECT_NEAR(aruns[0].first - origin, 0, 0.1);
      EXPECT_NEAR(aruns[1].first - origin, asplitTime, 0.1);
    } else {
      ASSERT_EQ(aruns.size(), 1u);
      EXPECT_NEAR(aruns[0].first - origin, 0, 0.1);
    }
    EXPECT_NEAR(std::max(vt.back(), at.back()) - origin, 304.0, 0.2);
  }
}

TEST_F(PsMuxTest, PauseWithAudioAndVideoClosesTheGap) {
  // Both streams arrive as a capture delivers them, also while paused; a
  // 2 s pause early (before the first pack is written) or late leaves the
  // recorded time without the pause and without a hole in either stream.
  struct Case {
    const char* what;
    int seconds;
    double pause_at;
  } cases[] = {{"early", 5, 0.88}, {"late", 7, 2.8}};
  constexpr double kPause = 2.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Inputs in = MakeInputs(root_.path(), false, c.seconds);
    struct Push {
      int64_t time;
      bool video;
      size_t index;
    };
    std::vector<Push> pushes;
    for (size_t i = 0; i < in.video.size(); ++i) pushes.push_back({int64_t(i) * kFrame, true, i});
    for (size_t i = 0; i < in.audio.size(); ++i) pushes.push_back({int64_t(i) * in.audio_frame_time, false, i});
    std::stable_sort(pushes.begin(), pushes.end(), [](const Push& a, const Push& b) { return a.time < b.time; });
    const int64_t pause = int64_t(c.pause_at * UNITS), resume = int64_t((c.pause_at + kPause) * UNITS);
    const std::string out = Path(c.pause_at < 2 ? "pause_early.mpg" : "pause_late.mpg");
    FilePacks packs{fopen(out.c_str(), "wb")};
    ASSERT_TRUE(packs.f);
    {
      CMultiplexer m;
      Configure(m, packs, 3);
      bool paused = false, resumed = false;
      for (const Push& p : pushes) {
        if (!paused && p.time >= pause) {
          EXPECT_EQ(1, m.SetRunState(2));
          paused = true;
        }
        if (!resumed && p.time >= resume) {
          EXPECT_EQ(1, m.SetRunState(1));
          resumed = true;
        }
        ASSERT_EQ(1, PushFrame(m, in, p.video, p.index, p.time)) << (p.video ? "video " : "audio ") << p.index;
        m.Process();
      }
      m.Drain();
    }
    fclose(packs.f);
    const double recorded = c.seconds - kPause;
    EXPECT_NEAR(recorded, velktest::FormatDuration(out), 0.3);
    EXPECT_NEAR(recorded * 25, velktest::CountFrames(out, "v:0"), 0.3 * 25);
    EXPECT_EQ("", velktest::DecodeErrors(out));
    std::vector<double> vt = SortedTimes(out, "v:0"), at = SortedTimes(out, "a:0");
    ASSERT_GT(vt.size(), 10u);
    ASSERT_GT(at.size(), 10u);
    // One run of times per stream: the pause left no hole.
    EXPECT_EQ(1u, TimeRuns(vt).size());
    EXPECT_EQ(1u, TimeRuns(at).size());
    for (const auto* t : {&vt, &at}) {
      double widest = 0;
      for (size_t i = 1; i < t->size(); ++i) widest = std::max(widest, (*t)[i] - (*t)[i - 1]);
      EXPECT_LT(widest, 0.3);
    }
    // The two streams cover the same stretch.
    EXPECT_NEAR(vt.front(), at.front(), 0.3);
    EXPECT_NEAR(vt.back(), at.back(), 0.3);
    EXPECT_NEAR(recorded, at.back() - at.front(), 0.3);
  }
}

// Run/Stop cycles while both sources push and another thread reads the
// statistics and sets the run state: no call reaches an engine that Stop
// is freeing. Also meant for ThreadSanitizer.
TEST_F(PsMuxTest, ReceiveStatsAndRunStateRaceStop) {
  const Inputs in = MakeInputs(root_.path(), false, 4.0);
  vt::ScriptedSource* vsrc = vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO), 8,
                                                        256 * 1024);
  vsrc->SetScript(VideoScript(in));
  vt::ScriptedSource* asrc = vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO), 8, 4096);
  asrc->SetScript(AudioScript(in));
  CComPtr<IBaseFilter> vfilter(vsrc), afilter(asrc);
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_TRUE(mux);
  CComPtr<IBaseFilter> writer = MakeWriter(Path("race.mpg"));
  ASSERT_TRUE(writer);
  vt::GraphRunner g;
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(S_OK, g.Add(vfilter, u"video"));
  ASSERT_EQ(S_OK, g.Add(afilter, u"audio"));
  ASSERT_EQ(S_OK, g.Add(mux, u"mux"));
  ASSERT_EQ(S_OK, g.Add(writer, u"writer"));
  ASSERT_EQ(S_OK, g.Connect(vfilter, mux));
  ASSERT_EQ(S_OK, g.Connect(afilter, mux));
  ASSERT_EQ(S_OK, g.Connect(mux, writer));
  CComQIPtr<IVelkCodecStatsData> stats(mux);
  CComQIPtr<IVelkMux> ctl(mux);
  ASSERT_TRUE(stats && ctl);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, running_reads{0};
  std::thread reader([&] {
    for (LONG k = 0; !done; ++k) {
      VLQ_CODEC_STATS_DATA d{};
      d.dwSize = sizeof d;
      if (stats->GetStatsData(&d) == S_OK) ++running_reads;
      LONG state = k % 2 ? 1 : 2;
      ctl->SetParam(VLQ_MUX_PROPERTY_RUN_STATE, &state);
      ++reads;
      std::this_thread::yield();
    }
  });
  for (int cycle = 0; cycle < 8; ++cycle) {
    ASSERT_EQ(S_OK, g.Run());
    const int before = reads;
    EXPECT_TRUE(vt::WaitUntil([&] { return vsrc->Delivered() + asrc->Delivered() > 20 && reads > before + 20; }, 30000));
    ASSERT_EQ(S_OK, g.Stop());
  }
  done = true;
  reader.join();
  EXPECT_GT(running_reads, 0);
}

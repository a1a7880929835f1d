// The TS multiplexer in graphs: encoder-made elementary streams in, a
// transport stream out through the File Writer, read back by ffprobe and
// ffmpeg and checked by a small timing checker of our own (and by the
// shared TR 101 290 checker when it is there).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <map>
#include <sstream>

#include "graph_runner.h"
#include "testing.h"
#include "ts_test_streams.h"
#include "velk_dshow_testing.h"
#include "velk_ts_mux.h"

namespace vt = velk::dstest;
using namespace tstest;

namespace {

// Widens one char at a time, which is right for ASCII paths but not for UTF-8 sequences.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// `seconds` of 25 fps video with B-frames and 48 kHz audio; video sample
// times are the encoder's presentation times, key frames flagged.
Streams MakeStreams(const std::string& dir, bool hevc, double seconds) {
  std::ostringstream t;
  t << seconds;
  const std::string mkv = dir + "/src.mkv", ves = dir + "/v.es", aes = dir + "/a.es";
  // Both encoders are told to write access unit delimiters (aud=1), because the raw video stream
  // is later cut into samples at those units.
  const std::string vcodec = hevc ? "-c:v libx265 -x265-params aud=1:bframes=2:keyint=25:log-level=none"
                                  : "-c:v libx264 -bf 2 -g 25 -x264-params aud=1";
  const std::string acodec = hevc ? "-c:a mp2 -b:a 192k" : "-c:a aac -b:a 128k";
  // The first run encodes both streams into one Matroska file and the second copies them out
  // without encoding again. The packets probed in the container therefore line up by index with
  // the units cut from the raw stream, which itself carries no container times.
  velktest::Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=f=440:r=48000 -t " +
                  t.str() + " -preset ultrafast " + vcodec + " " + acodec + " '" + mkv + "'");
  velktest::Shell("ffmpeg -v error -y -i '" + mkv + "' -map 0:v -c copy -bsf:v " +
                  std::string(hevc ? "hevc_mp4toannexb -f hevc '" : "h264_mp4toannexb -f h264 '") + ves +
                  "' -map 0:a -c copy -f " + (hevc ? "mp2 '" : "adts '") + aes + "'");
  Streams s;
  s.video = SplitAtDelimiters(ReadBytes(ves), hevc);
  // Presentation times and key flags of the packets, in decode order.
  const std::vector<velktest::ProbePacket> packets = velktest::ProbePackets(mkv, "v");
  // Pairs unit i with packet i and stops at the shorter list, so a unit without a packet keeps the
  // time and key flag it had from the split.
  for (size_t i = 0; i < packets.size() && i < s.video.size(); ++i) {
    // Seconds become 100 ns units, rounded to nearest: 0.04 s gives 400000.
    s.video[i].time = REFERENCE_TIME(packets[i].time * 1e7 + 0.5);
    s.video[i].key = packets[i].key;
  }
  // An MP2 frame holds 1152 samples, which at 48 kHz is 24 ms (240000 units) and at 192 kbit/s is
  // 576 bytes. An AAC frame of 1024 samples lasts 213333 units after integer division.
  s.audio = hevc ? SplitFixed(ReadBytes(aes), 576, 240000) : SplitAdts(ReadBytes(aes), 1024 * 10000000LL / 48000);
  return s;
}

// Timing over the output: PCR interval, PTS after PCR, DTS order.
struct Timing {
  int packets = 0;
  int pcrs = 0;
  int64_t max_pcr_gap = 0;  // 27 MHz
  int bad_pts = 0;  // PTS not after the PCR in force
  int bad_dts = 0;  // DTS above PTS or going back
  // PES packets started on each PID, including those that carry no PTS.
  std::map<int, int> pes_per_pid;
};

// Walks the stream in 188-byte steps and stops at the first packet without the 0x47 sync byte,
// returning the figures gathered so far. The caller's checks on the PCR and PES counts are what
// catch such an early end.
Timing CheckTiming(const std::vector<uint8_t>& ts, int pcr_pid) {
  Timing r;
  int64_t last_pcr = -1;
  std::map<int, int64_t> last_dts;
  for (size_t off = 0; off + 188 <= ts.size(); off += 188) {
    const uint8_t* p = ts.data() + off;
    r.packets++;
    if (p[0] != 0x47) return r;
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    // Bit 1 announces an adaptation field, bit 0 a payload; a packet may have both.
    const int afc = (p[3] >> 4) & 3;
    size_t pos = 4;
    if (afc & 2) {
      const int len = p[4];
      // A field of length 0 has no flags byte, so p[5] may be read as flags only when len is above
      // 0.
      if (len > 0 && (p[5] & 0x10) && pid == pcr_pid) {
        // The PCR is a 33-bit base at 90 kHz and a 9-bit extension. Base * 300 + extension gives
        // 27 MHz ticks, so a base of 9000 (0.1 s) is 2700000.
        const int64_t base = (int64_t(p[6]) << 25) | (int64_t(p[7]) << 17) | (int64_t(p[8]) << 9) |
                             (int64_t(p[9]) << 1) | (p[10] >> 7);
        const int64_t ext = (int64_t(p[10] & 1) << 8) | p[11];
        const int64_t pcr = base * 300 + ext;
        if (last_pcr >= 0) r.max_pcr_gap = std::max(r.max_pcr_gap, pcr - last_pcr);
        last_pcr = pcr;
        r.pcrs++;
      }
      // The payload begins after the 4 header bytes, the length byte and the len bytes it counts.
      pos = 5 + size_t(len);
    }
    // Goes on only with a payload that starts a unit and has 14 bytes left in the packet, enough
    // to reach the end of a PTS at offsets 9 to 13.
    if (!(afc & 1) || !(p[1] & 0x40) || pos + 14 > 188) continue;
    const uint8_t* pes = p + pos;
    // PSI sections set the unit start bit too; the 00 00 01 prefix tells a PES packet from them.
    if (pes[0] || pes[1] || pes[2] != 1) continue;
    r.pes_per_pid[pid]++;
    // The top two bits say which stamps follow: 2 is a PTS alone, 3 is a PTS and a DTS.
    const int flags = pes[7] >> 6;
    // Joins the 33 bits of a stamp from 3 + 15 + 15 bits, dropping the marker bit at the end of
    // each group.
    auto stamp = [](const uint8_t* t) {
      return (int64_t(t[0] >> 1 & 7) << 30) | (int64_t(t[1]) << 22) | (int64_t(t[2] >> 1) << 15) |
             (int64_t(t[3]) << 7) | (t[4] >> 1);
    };
    if (!(flags & 2)) continue;
    const int64_t pts = stamp(pes + 9);
    // Without a DTS of its own a unit is decoded at its PTS.
    const int64_t dts = flags == 3 ? stamp(pes + 14) : pts;
    // The stamp is scaled to 27 MHz to compare with the PCR. A PCR in this same packet has been
    // read already and counts as the one in force; a PTS equal to it is bad.
    if (last_pcr >= 0 && pts * 300 <= last_pcr) r.bad_pts++;
    if (dts > pts) r.bad_dts++;
    // Order is kept per PID, since audio and video stamps interleave freely. Two equal DTS values
    // in a row pass.
    auto it = last_dts.find(pid);
    if (it != last_dts.end() && dts < it->second) r.bad_dts++;
    last_dts[pid] = dts;
  }
  return r;
}

// Registers the multiplexer and the writer before each test, so that the CoCreateInstance calls
// below can find their classes. Output files go under root_.path().
class TsMuxTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("vlqtsmux"));
    ASSERT_TRUE(velktest::register_module("velkwriter"));
  }
  std::string Path(const char* name) const { return root_.path() + "/" + name; }

  // The result of the call is not looked at; a failure shows as a null pointer, which callers have
  // to check.
  CComPtr<IBaseFilter> MakeMux() {
    CComPtr<IBaseFilter> mux;
    CoCreateInstance(CLSID_VelkTSMux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&mux);
    return mux;
  }

  // Runs the streams through the multiplexer into `out`; `configure`
  // runs on the connected filter before the graph starts.
  void Mux(const Streams& in, bool hevc, const std::string& out, bool video = true, bool audio = true,
           std::function<void(IVelkTSMux1*)> configure = nullptr,
           std::function<void(IVelkTSMux1*, int)> per_video_sample = nullptr) {
    // The ASSERT macros return from this method only, so after a failure here the calling test
    // still runs on to its own checks, with the failure recorded.
    CComPtr<IBaseFilter> vfilter, afilter;
    if (video) {
      auto* src = vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Video, hevc ? MEDIASUBTYPE_HEVC : MEDIASUBTYPE_H264),
                                             8, 512 * 1024);
      // 400000 units are 40 ms, the distance between frames at 25 fps.
      src->SetScript(Script(in.video, 400000));
      vfilter = src;
    }
    if (audio) {
      auto* src = vt::ScriptedSource::Create(
          vt::MakeType(MEDIATYPE_Audio, hevc ? MEDIASUBTYPE_MPEG2_AUDIO : MEDIASUBTYPE_RAW_AAC1), 8, 8192);
      src->SetScript(Script(in.audio, 200000));
      afilter = src;
    }
    CComPtr<IBaseFilter> mux = MakeMux();
    ASSERT_TRUE(mux);
    CComPtr<IBaseFilter> writer;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&writer));
    CComQIPtr<IFileSinkFilter> sink(writer);
    sink->SetFileName(U16(out).c_str(), nullptr);
    vt::GraphRunner g;
    ASSERT_TRUE(g.ok());
    ASSERT_EQ(S_OK, g.Add(mux, u"mux"));
    ASSERT_EQ(S_OK, g.Add(writer, u"writer"));
    CComPtr<IPin> vin, ain, mout;
    ASSERT_EQ(S_OK, mux->FindPin(u"P0Video0In", &vin));
    ASSERT_EQ(S_OK, mux->FindPin(u"P0Audio1In", &ain));
    ASSERT_EQ(S_OK, mux->FindPin(u"MuxOut", &mout));
    CComQIPtr<IVelkTSMux1> ctl(mux);
    ASSERT_TRUE(ctl);
    // The two sources run free; with both present the video waits for the
    // audio to come within half a second of it, as live sources deliver.
    struct Pace {
      // Start time of the latest audio sample that passed the audio hook; -1 until the first one
      // arrives.
      std::atomic<int64_t> audio{-1};
      // Lets the video stop waiting once the whole audio script has gone by, however far ahead of
      // the last audio sample the video is.
      std::atomic<size_t> audio_count{0};
    };
    // Shared between the two hooks, which hold it by value and run on the streaming side of the
    // graph.
    auto pace = std::make_shared<Pace>();
    // Zero without an audio source, which turns the waiting off; otherwise video alone would sit
    // out the full time limit on late frames.
    const size_t audio_total = afilter ? in.audio.size() : 0;
    if (vfilter) {
      ASSERT_EQ(S_OK, g.Add(vfilter, u"video"));
      // A pass-through filter paces each video sample and calls the hook
      // with its number before the multiplexer sees it.
      vt::PassThroughFilter* hook = vt::PassThroughFilter::Create();
      auto count = std::make_shared<int>(0);  // the hook is copied per sample
      // The hook borrows this pointer; ctl holds the reference while the graph runs.
      IVelkTSMux1* raw = ctl;
      hook->SetHook([raw, per_video_sample, count, pace, audio_total](IMediaSample* s) {
        REFERENCE_TIME t0 = 0, t1 = 0;
        if (audio_total && SUCCEEDED(s->GetTime(&t0, &t1))) {
          // UNITS is one second, so a frame at 2.0 s waits until audio at 1.5 s or later has
          // passed. The 5000 rounds of 1 ms bound the wait, so that stalled audio makes the test
          // go on rather than hang.
          for (int i = 0; i < 5000 && pace->audio_count < audio_total && pace->audio < t0 - UNITS / 2; ++i) Sleep(1);
        }
        if (per_video_sample) per_video_sample(raw, (*count)++);
        return S_OK;
      });
      CComPtr<IBaseFilter> hf(hook);
      ASSERT_EQ(S_OK, g.Add(hf, u"video hook"));
      ASSERT_EQ(S_OK, g.graph()->ConnectDirect(vt::FindFreePin(vfilter, PINDIR_OUTPUT), vt::FindFreePin(hf, PINDIR_INPUT), nullptr));
      ASSERT_EQ(S_OK, g.graph()->ConnectDirect(vt::FindFreePin(hf, PINDIR_OUTPUT), vin, nullptr));
    }
    if (afilter) {
      ASSERT_EQ(S_OK, g.Add(afilter, u"audio"));
      vt::PassThroughFilter* hook = vt::PassThroughFilter::Create();
      hook->SetHook([pace](IMediaSample* s) {
        REFERENCE_TIME t0 = 0, t1 = 0;
        if (SUCCEEDED(s->GetTime(&t0, &t1))) pace->audio = t0;
        // Counted even when the sample has no time, because the video hook compares this with the
        // script's length to see that the audio has ended.
        pace->audio_count++;
        return S_OK;
      });
      CComPtr<IBaseFilter> hf(hook);
      ASSERT_EQ(S_OK, g.Add(hf, u"audio hook"));
      ASSERT_EQ(S_OK, g.graph()->ConnectDirect(vt::FindFreePin(afilter, PINDIR_OUTPUT), vt::FindFreePin(hf, PINDIR_INPUT), nullptr));
      ASSERT_EQ(S_OK, g.graph()->ConnectDirect(vt::FindFreePin(hf, PINDIR_OUTPUT), ain, nullptr));
    }
    // The output is joined to the writer after the inputs are connected, and the control calls
    // come last, just before the run.
    ASSERT_EQ(S_OK, g.graph()->ConnectDirect(mout, vt::FindFreePin(writer, PINDIR_INPUT), nullptr));
    if (configure) configure(ctl);
    ASSERT_EQ(S_OK, g.RunToEnd(30000));
  }

  // Checks a finished file from several sides: ffprobe for the tables and codecs, ffmpeg for
  // decoding and continuity, tsreport for the packet count, CheckTiming for the clocks. The PIDs
  // expected are the defaults: 100 (0x64) video, 101 (0x65) first audio, 103 PMT. With video or
  // audio false the matching count and codec name are not used.
  void ExpectCleanStream(const std::string& out, size_t frames, const char* vtype, const char* atype, bool video,
                         bool audio) {
    std::string probe = velktest::Shell(
        "ffprobe -v error -show_programs -show_entries program_stream=id,codec_name:program=pmt_pid,pcr_pid "
        "-of compact '" +
        out + "'");
    if (video) {
      EXPECT_NE(probe.find("pmt_pid=103"), std::string::npos) << probe;
      EXPECT_NE(probe.find("id=0x64"), std::string::npos) << probe;
      EXPECT_NE(probe.find(std::string("codec_name=") + vtype), std::string::npos) << probe;
      EXPECT_EQ(int(frames), velktest::CountFrames(out, "v:0"));
    }
    if (audio) {
      EXPECT_NE(probe.find("id=0x65"), std::string::npos) << probe;
      EXPECT_NE(probe.find(std::string("codec_name=") + atype), std::string::npos) << probe;
    }
    EXPECT_EQ("", velktest::DecodeErrors(out));
    // The continuity message is searched for in debug output. grep -c prints 0 when nothing
    // matches, so a clean run reads as the number 0.
    std::string debug =
        velktest::Shell("ffmpeg -v debug -i '" + out + "' -f null - 2>&1 | grep -c 'Continuity check failed'");
    EXPECT_EQ(0, std::atoi(debug.c_str())) << "continuity errors";

    const std::vector<uint8_t> bytes = ReadBytes(out);
    // tstools reads every packet.
    EXPECT_NE(
        velktest::Shell("tsreport '" + out + "'").find("Read " + std::to_string(bytes.size() / 188) + " TS packets"),
        std::string::npos);
    // PID 100 is taken as the PCR PID even for a file with audio alone, so the clock is expected
    // there without a video stream.
    Timing t = CheckTiming(bytes, 100);
    EXPECT_GT(t.pcrs, 0);
    // 27000 ticks are 1 ms, so the limit is 100 ms between PCRs, the same as the script's
    // --pcr-max-ms below.
    EXPECT_LE(t.max_pcr_gap, 100 * 27000);
    EXPECT_EQ(0, t.bad_pts);
    EXPECT_EQ(0, t.bad_dts);
    if (video) {
      EXPECT_EQ(int(frames), t.pes_per_pid[100]);  // one PES per access unit
    }
    // The independent checker beside the checkout; without it the test
    // says it was skipped (the checks above still count).
    const std::string tools = std::string(VELK_SHARED_TOOLS) + "/tscheck.py";
    // The skip returns from this method, not from the test, so a test that calls it twice still
    // checks its second file. Checks added after this point would not run without the script.
    if (!velktest::file_exists(tools))
      GTEST_SKIP() << tools << " not found (configure with VELK_SHARED_TOOLS): the timing check did not run";
    // The script runs twice: here for its text, which is searched and shown on failure, and then
    // for its exit code.
    std::string report =
        velktest::Shell("python3 " + velktest::Quote(tools) + " " + velktest::Quote(out) + " --pcr-max-ms 100");
    EXPECT_EQ(std::string::npos, report.find("ERROR")) << report;
    EXPECT_EQ(0, velktest::run_program("/usr/bin/python3", {tools, out, "--pcr-max-ms", "100"})) << report;
  }
};

}  // namespace

TEST_F(TsMuxTest, H264AndAac) {
  Streams in = MakeStreams(root_.path(), false, 3);
  // 3 s at 25 fps. This also proves that the stream was cut into one unit per frame before
  // anything is multiplexed.
  ASSERT_EQ(75u, in.video.size());
  const std::string out = Path("h264.ts");
  Mux(in, false, out);
  ExpectCleanStream(out, in.video.size(), "h264", "aac", true, true);
}

TEST_F(TsMuxTest, HevcAndMpegAudio) {
  Streams in = MakeStreams(root_.path(), true, 3);
  ASSERT_GT(in.video.size(), 70u);
  const std::string out = Path("hevc.ts");
  Mux(in, true, out);
  ExpectCleanStream(out, in.video.size(), "hevc", "mp2", true, true);
}

TEST_F(TsMuxTest, VideoOnlyAndAudioOnly) {
  Streams in = MakeStreams(root_.path(), false, 2);
  const std::string v = Path("v.ts"), a = Path("a.ts");
  Mux(in, false, v, true, false);
  ExpectCleanStream(v, in.video.size(), "h264", "", true, false);
  Mux(in, false, a, false, true);
  ExpectCleanStream(a, 0, "", "aac", false, true);
  const int packets = velktest::CountFrames(a, "a:0");
  // Up to two audio frames fewer than were fed are accepted when reading back.
  EXPECT_GE(packets, int(in.audio.size()) - 2);
}

// With padding on, null packets should fill the stream to one rate. The test measures that from
// the file alone, by comparing how far the clock moves with how many packets pass.
TEST_F(TsMuxTest, PaddingGivesAConstantPacketRate) {
  Streams in = MakeStreams(root_.path(), false, 2);
  const std::string out = Path("pad.ts");
  Mux(in, false, out, true, true, [](IVelkTSMux1* m) {
    TsMuxProgramSettings s{};
    // Reads the current settings first, so that the fields not changed here go back as they were.
    ASSERT_EQ(S_OK, m->GetProgramSettings(0, &s));
    s.lVideoBitrate = 2000;
    s.lAudio1Bitrate = 200;
    ASSERT_EQ(S_OK, m->SetProgramSettings(0, &s));
    ASSERT_EQ(S_OK, m->SetPaddingPackets(1));
  });
  std::vector<uint8_t> ts = ReadBytes(out);
  // Packets between consecutive PCRs against the PCR distance: one rate.
  std::vector<std::pair<size_t, int64_t>> pcrs;
  // Collects pairs of packet index and PCR value, with the same field layout as in CheckTiming but
  // from whichever PID carries them.
  for (size_t off = 0; off + 188 <= ts.size(); off += 188) {
    const uint8_t* p = ts.data() + off;
    if ((p[3] & 0x20) && p[4] && (p[5] & 0x10)) {
      const int64_t base = (int64_t(p[6]) << 25) | (int64_t(p[7]) << 17) | (int64_t(p[8]) << 9) |
                           (int64_t(p[9]) << 1) | (p[10] >> 7);
      pcrs.emplace_back(off / 188, base * 300 + ((p[10] & 1) << 8 | p[11]));
    }
  }
  ASSERT_GT(pcrs.size(), 10u);
  // 27 MHz ticks per packet, averaged from the first PCR to the last. A stream of 1 Mbit/s would
  // give 188 * 8 * 27 = 40608.
  const double rate0 = double(pcrs.back().second - pcrs.front().second) / double(pcrs.back().first - pcrs.front().first);
  for (size_t i = 1; i < pcrs.size(); ++i) {
    const double r = double(pcrs[i].second - pcrs[i - 1].second) / double(pcrs[i].first - pcrs[i - 1].first);
    // Each stretch between neighbouring PCRs must keep within 1% of the average, so a burst
    // followed by a lull fails even though the average hides it.
    EXPECT_NEAR(rate0, r, rate0 * 0.01) << "PCR " << i;
  }
  EXPECT_EQ("", velktest::DecodeErrors(out));
}

TEST_F(TsMuxTest, PauseAndResumeLeaveNoJump) {
  Streams in = MakeStreams(root_.path(), false, 4);
  const std::string out = Path("pause.ts");
  Mux(in, false, out, true, true,
      [](IVelkTSMux1* m) {
        // A refused value must leave the state alone: p starts at 5 to show that GetPause really
        // writes the 0.
        EXPECT_EQ(E_FAIL, m->SetPause(3));
        LONG p = 5;
        EXPECT_EQ(S_OK, m->GetPause(&p));
        EXPECT_EQ(0, p);
      },
      [](IVelkTSMux1* m, int n) {
        // Frames 30 to 44 arrive while paused, 15 of the 100 frames, or 0.6 s.
        if (n == 30) m->SetPause(1);
        if (n == 45) m->SetPause(0);
      });
  EXPECT_EQ("", velktest::DecodeErrors(out));
  // Video presentation times go on without a jump: at most the display
  // slots of B-frames a cut inside a group of pictures removed.
  std::vector<int64_t> pts;
  for (const std::string& line : velktest::ProbeCsv(out, "-select_streams v -show_entries frame=pts"))
    if (line != "N/A") pts.push_back(std::atoll(line.c_str()));
  ASSERT_GT(pts.size(), 10u);
  EXPECT_LT(pts.size(), in.video.size() - 10);  // the paused frames are cut
  std::sort(pts.begin(), pts.end());
  // At 90 kHz a 25 fps frame lasts 3600, so three slots (10800) may separate neighbours. Had the
  // pause been left in the clock, the gap would be above 50000.
  for (size_t i = 1; i < pts.size(); ++i) EXPECT_LE(pts[i] - pts[i - 1], 3 * 3600) << "frame " << i;
}

TEST_F(TsMuxTest, ControlInterface) {
  CComPtr<IBaseFilter> mux = MakeMux();
  ASSERT_TRUE(mux);
  CComQIPtr<IVelkTSMux> a(mux);
  CComQIPtr<IVelkTSMux1> b(mux);
  ASSERT_TRUE(a && b);
  // Both queries have to give one object's interface, with IVelkTSMux1 extending IVelkTSMux.
  EXPECT_EQ(static_cast<IVelkTSMux*>(b.p), a.p);
  LONG v = 0;
  EXPECT_EQ(S_OK, a->GetProgramCount(&v));
  EXPECT_EQ(1, v);
  // The program count is fixed at one; another value gets S_FALSE rather than an error code.
  EXPECT_EQ(S_FALSE, a->SetProgramCount(2));
  EXPECT_EQ(S_OK, a->IsConfigurable(&v));
  EXPECT_EQ(1, v);
  EXPECT_EQ(S_FALSE, a->IsConfigurable(nullptr));
  TsMuxProgramSettings s{};
  EXPECT_EQ(S_OK, a->GetProgramSettings(0, &s));
  EXPECT_EQ(13000, s.lVideoBitrate);
  EXPECT_EQ(500, s.lAudio1Bitrate);
  EXPECT_EQ(4, s.lFrameRate);
  // Program numbers start at 0, so 1 is out of range. The settings call answers S_FALSE here,
  // while SetProgramPids below answers E_FAIL for the same mistake.
  EXPECT_EQ(S_FALSE, a->GetProgramSettings(1, &s));
  TsMuxProgramPids p{};
  EXPECT_EQ(S_OK, b->GetProgramPids(0, &p));
  EXPECT_EQ(100, p.lVideoPid);
  EXPECT_EQ(101, p.lAudio1Pid);
  EXPECT_EQ(104, p.lTeletextPid);
  EXPECT_EQ(103, p.lPmtPid);
  // Mixes usable PIDs with unusable ones. The call still succeeds: the checks below show the good
  // values taken and the bad ones leaving the former PID in force.
  TsMuxProgramPids q{0x200, 15, 0x1FFF, 0x300, 0x200, 0x1000};
  EXPECT_EQ(S_OK, b->SetProgramPids(0, &q));
  EXPECT_EQ(S_OK, b->GetProgramPids(0, &p));
  EXPECT_EQ(0x200, p.lVideoPid);
  EXPECT_EQ(101, p.lAudio1Pid);  // 15 is below the PID range
  EXPECT_EQ(102, p.lAudio2Pid);  // 0x1FFF is the null PID
  EXPECT_EQ(0x1000, p.lPmtPid);
  EXPECT_EQ(E_FAIL, b->SetProgramPids(1, &q));
  // Settings reset the PIDs.
  EXPECT_EQ(S_OK, a->SetProgramSettings(0, &s));
  EXPECT_EQ(S_OK, b->GetProgramPids(0, &p));
  EXPECT_EQ(100, p.lVideoPid);
  // Pins: output first, then the four inputs of the program.
  CComPtr<IEnumPins> e;
  mux->EnumPins(&e);
  std::vector<std::u16string> names;
  IPin* pin = nullptr;
  // Next and QueryPinInfo both hand out references, on the pin and on its filter, and both must be
  // released or the multiplexer would outlive the test.
  while (e->Next(1, &pin, nullptr) == S_OK) {
    PIN_INFO info;
    pin->QueryPinInfo(&info);
    names.push_back(info.achName);
    if (info.pFilter) info.pFilter->Release();
    pin->Release();
  }
  const std::vector<std::u16string> want = {u"MuxOut", u"P0Video0In", u"P0Audio1In", u"P0Audio2In", u"P0TeletextIn"};
  EXPECT_EQ(want, names);
}

// The engine alone, fed access units directly.
#include "ts_engine.h"

namespace {

// Receives the engine's output. The callback appends under the lock; the tests read the bytes
// without it, which they may do only after Stop.
struct Collected {
  std::mutex m;
  std::vector<uint8_t> bytes;
};

// Slot 0 is H.264 video (stream type 27) and slot 1 is ADTS AAC (15). The slot number is also the
// stream number the tests pass to Input.
vlqtsmux::TsProgramRecord H264AacRecord() {
  vlqtsmux::TsProgramRecord r;
  r.present[0] = r.present[1] = 1;
  r.stream_type[0] = 27;
  r.stream_type[1] = 15;
  return r;
}

}  // namespace

// Feeds the engine from this one thread, with the paused flag given per unit instead of through
// SetPause, so the place of the cut does not depend on graph timing.
TEST_F(TsMuxTest, EnginePauseCutsWithoutAJump) {
  Streams in = MakeStreams(root_.path(), false, 4);
  Collected out;
  vlqtsmux::CTsEngine engine;
  ASSERT_EQ(0, engine.Start(H264AacRecord(), vlqtsmux::TsPidSet(), false, [&](const uint8_t* d, size_t n) {
    std::lock_guard<std::mutex> l(out.m);
    out.bytes.insert(out.bytes.end(), d, d + n);
  }));
  size_t a = 0;
  const size_t n = in.video.size();
  for (size_t i = 0; i < n; ++i) {
    // With 100 frames this pauses frames 33 to 49.
    const bool paused = i >= n / 3 && i < n / 2;
    // 100 ns units to the 90 kHz clock: 400000 * 9 / 1000 = 3600, one frame.
    const int64_t t = in.video[i].time * 9 / 1000;
    EXPECT_EQ(0, engine.Input(in.video[i].data.data(), in.video[i].data.size(), t, t, 0, paused, true));
    // Audio follows up to the current frame's time and shares its paused flag, so both streams are
    // cut at about the same place.
    while (a < in.audio.size() && in.audio[a].time <= in.video[i].time) {
      const int64_t at = in.audio[a].time * 9 / 1000;
      engine.Input(in.audio[a].data.data(), in.audio[a].data.size(), at, at, 1, paused, true);
      a++;
    }
  }
  // Stop comes before the bytes are used, so that the output is complete when it is written to the
  // file.
  engine.Stop();
  const std::string path = Path("engine.ts");
  velktest::write_file(path, std::string(out.bytes.begin(), out.bytes.end()));
  EXPECT_EQ("", velktest::DecodeErrors(path));
  for (const char* stream : {"v:0", "a:0"}) {
    std::vector<int64_t> pts = ProbePts(path, stream);
    ASSERT_GT(pts.size(), 20u) << stream;
    // The paused part is cut out: the clock goes on. Where the cut falls
    // inside a group of pictures the B-frames it removed leave a gap of
    // their display slots, no more.
    for (size_t i = 1; i < pts.size(); ++i) {
      EXPECT_GT(pts[i], pts[i - 1]) << stream << " " << i;
      EXPECT_LE(pts[i] - pts[i - 1], 3 * 3600) << stream << " " << i;
    }
  }
  const std::vector<int64_t> video = ProbePts(path, "v:0");
  EXPECT_LT(video.size(), n);
  // Bounds the whole span as well, because many gaps that each pass the check above could still
  // add up to the length of the pause.
  EXPECT_LE(video.back() - video.front(), int64_t(video.size() + 3) * 3600);
}

TEST_F(TsMuxTest, EngineRefusesAUnitLargerThanItsBuffer) {
  vlqtsmux::CTsEngine engine;
  ASSERT_EQ(0, engine.Start(H264AacRecord(), vlqtsmux::TsPidSet(), false, [](const uint8_t*, size_t) {}));
  std::vector<uint8_t> huge(3 * 1024 * 1024, 0xFF);
  // Results told apart here: 0 is accepted, 2 is a unit too large to hold, 1 is a call that cannot
  // be served, such as an empty unit.
  EXPECT_EQ(2, engine.Input(huge.data(), huge.size(), 9000, 9000, 1, false, true));
  EXPECT_EQ(1, engine.Input(huge.data(), 0, 9000, 9000, 1, false, true));
  EXPECT_EQ(1, engine.Input(huge.data(), 10, 9000, 9000, 3, false, true));  // no teletext stream
  engine.Stop();
  EXPECT_EQ(1, engine.Input(huge.data(), 10, 9000, 9000, 1, false, true));  // not running
}

TEST_F(TsMuxTest, EnginePauseBeforeAnyAudio) {
  // Video is paused and resumed before the first audio unit arrives: the
  // audio then starts where it is, with nothing to fill.
  Streams in = MakeStreams(root_.path(), false, 4);
  Collected out;
  vlqtsmux::CTsEngine engine;
  ASSERT_EQ(0, engine.Start(H264AacRecord(), vlqtsmux::TsPidSet(), false, [&](const uint8_t* d, size_t n) {
    std::lock_guard<std::mutex> l(out.m);
    out.bytes.insert(out.bytes.end(), d, d + n);
  }));
  const size_t n = in.video.size();
  // The first half holds video alone, with frames 10 to 19 paused, so the pause is over before
  // stream 1 has any time to continue from.
  for (size_t i = 0; i < n / 2; ++i) {
    const int64_t t = in.video[i].time * 9 / 1000;
    engine.Input(in.video[i].data.data(), in.video[i].data.size(), t, t, 0, i >= 10 && i < 20, true);
  }
  size_t a = 0;
  for (size_t i = n / 2; i < n; ++i) {
    const int64_t t = in.video[i].time * 9 / 1000;
    engine.Input(in.video[i].data.data(), in.video[i].data.size(), t, t, 0, false, true);
    while (a < in.audio.size() && in.audio[a].time <= in.video[i].time) {
      const int64_t at = in.audio[a].time * 9 / 1000;
      // Units from before the second half are stepped over without being fed; the index still
      // moves on, so the first audio the engine gets is level with the video.
      if (in.audio[a].time >= in.video[n / 2].time) {
        engine.Input(in.audio[a].data.data(), in.audio[a].data.size(), at, at, 1, false, true);
      }
      a++;
    }
  }
  engine.Stop();
  const std::string path = Path("late_audio.ts");
  velktest::write_file(path, std::string(out.bytes.begin(), out.bytes.end()));
  EXPECT_EQ("", velktest::DecodeErrors(path));
  // No unit was repeated to fill a gap that had no start.
  const std::vector<int64_t> audio = ProbePts(path, "a:0");
  EXPECT_GT(audio.size(), 20u);
  EXPECT_LE(audio.size(), in.audio.size());
}

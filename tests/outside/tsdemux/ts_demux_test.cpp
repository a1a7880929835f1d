// The demultiplexer in graphs: an ffmpeg transport stream pushed in pieces
// of odd sizes, the recording library's "video" and "audio" pins on PIDs
// 68 and 69, and what comes out checked with ffprobe and against ffmpeg's
// own extraction; maps changed between runs; damaged input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "ts_fixture.h"
#include "velk_mp4mux.h"

namespace tsdemuxtest {

namespace {

constexpr REFERENCE_TIME kFrameTime = UNITS / 25;

bool Flag(const vt::ReceivedSample& s, DWORD f) { return (s.flags & f) != 0; }

class TsDemuxTest : public DemuxGraphTest {
 protected:
  void SetUp() override {
    DemuxGraphTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ts = MakeTs(root_.path());
    ASSERT_GT(ts.size(), 10000u);
  }
  // The two pins of the recording graph, mapped as it maps them.
  void AddAvPins() {
    video = AddOutput(u"video", VideoPinType(), videoPin);
    audio = AddOutput(u"audio", AudioPinType(), audioPin);
    ASSERT_TRUE(video && audio);
    ASSERT_EQ(Map(videoPin, 68, MEDIA_ELEMENTARY_STREAM), S_OK);
    ASSERT_EQ(Map(audioPin, 69, MEDIA_ELEMENTARY_STREAM), S_OK);
  }
  std::string Save(const char* name, const Bytes& data) {
    std::string path = Path(name);
    velktest::write_file(path, std::string(data.begin(), data.end()));
    return path;
  }
  // ffmpeg's own copy of stream `index` of the input in `format`.
  Bytes Reference(int index, const char* format) {
    std::string in = Save("in.ts", ts), out = Path("ref.es");
    velktest::run_capture("ffmpeg -nostdin -v error -y -i '" + in + "' -map 0:" + std::to_string(index) +
                          " -c copy -f " + format + " '" + out + "' 2>&1");
    std::string data = velktest::read_file(out);
    return Bytes(data.begin(), data.end());
  }

  Bytes ts;
  vt::CollectingSink* video = nullptr;
  vt::CollectingSink* audio = nullptr;
  CComPtr<IPin> videoPin, audioPin;
};

}  // namespace

TEST_F(TsDemuxTest, ElementaryStreamsDecodeAsTheCardsVideoAndAudio) {
  AddAvPins();
  Feed(Chunks(ts));
  RunToEnd();

  const Bytes h264 = Concat(video->Samples());
  EXPECT_EQ(h264, Reference(0, "h264")) << "the video is the PES payloads of PID 68, whole";
  auto v = ProbeRaw(Save("out.h264", h264), "h264");
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["width"], "160");
  EXPECT_EQ(v["height"], "120");
  EXPECT_EQ(v["nb_read_frames"], std::to_string(kFrames));

  auto a = ProbeRaw(Save("out.aac", Concat(audio->Samples())), "aac");
  EXPECT_EQ(a["codec_name"], "aac");
  EXPECT_EQ(a["sample_rate"], "48000");
  EXPECT_EQ(a["channels"], "2");
  // The same audio frames as ffmpeg finds in the stream.
  auto ref = ProbeRaw(Save("ref.aac", Reference(1, "adts")), "aac");
  EXPECT_EQ(a["nb_read_frames"], ref["nb_read_frames"]);
  EXPECT_EQ(int(audio->Samples().size()), atoi(ref["nb_read_frames"].c_str())) << "one ADTS frame per sample";
  const std::string decoded = velktest::run_capture("ffmpeg -nostdin -v error -f aac -i '" + Path("out.aac") +
                                                    "' -f md5 - 2>/dev/null");
  EXPECT_EQ(decoded, velktest::run_capture("ffmpeg -nostdin -v error -f aac -i '" + Path("ref.aac") +
                                           "' -f md5 - 2>/dev/null"));

  VELK_DEMUX_STATISTICS st = Stats();
  EXPECT_EQ(st.cbInput, ts.size());
  EXPECT_EQ(st.cPackets, ts.size() / 188);
  EXPECT_EQ(st.cbSkipped, 0u);
  EXPECT_EQ(st.cContinuityErrors, 0u);
  EXPECT_EQ(st.cDamagedUnits, 0u);
}

TEST_F(TsDemuxTest, SamplesCarryTimesFromThePesTimeStamps) {
  AddAvPins();
  Feed(Chunks(ts, {4096}));
  RunToEnd();
  std::vector<vt::ReceivedSample> vs = video->Samples(), as = audio->Samples();
  ASSERT_EQ(int(vs.size()), kFrames);
  ASSERT_FALSE(as.empty());

  // Times count from the first time stamp of the run: ffmpeg stamps video
  // from 133200 and audio from 131280 (90 kHz), and the video comes first.
  EXPECT_TRUE(Flag(vs[0], AM_SAMPLE_TIMEVALID));
  EXPECT_EQ(vs[0].start, 0);
  EXPECT_EQ(as[0].start, (131280 - 133200) * 1000 / 9);
  EXPECT_TRUE(Flag(vs[0], AM_SAMPLE_DATADISCONTINUITY) && Flag(as[0], AM_SAMPLE_DATADISCONTINUITY));
  EXPECT_FALSE(Flag(vs[1], AM_SAMPLE_DATADISCONTINUITY));

  // Video: presentation times (reordered by B-frames) cover one frame
  // each; key frames are the sync points.
  std::vector<REFERENCE_TIME> starts;
  int syncs = 0;
  for (const auto& s : vs) {
    EXPECT_TRUE(Flag(s, AM_SAMPLE_TIMEVALID));
    starts.push_back(s.start);
    if (Flag(s, AM_SAMPLE_SPLICEPOINT)) syncs++;
  }
  EXPECT_TRUE(Flag(vs[0], AM_SAMPLE_SPLICEPOINT));
  EXPECT_TRUE(Flag(vs[kGop], AM_SAMPLE_SPLICEPOINT));
  EXPECT_EQ(syncs, kFrames / kGop);
  std::sort(starts.begin(), starts.end());
  for (int i = 0; i < kFrames; i++) EXPECT_NEAR(double(starts[size_t(i)]), double(i * kFrameTime), 2.0);

  // Audio: one ADTS frame of 1024 samples each, back to back.
  const REFERENCE_TIME frame = REFERENCE_TIME(1024) * UNITS / 48000;
  for (size_t i = 0; i < as.size(); i++) {
    EXPECT_TRUE(Flag(as[i], AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID));
    EXPECT_TRUE(Flag(as[i], AM_SAMPLE_SPLICEPOINT));
    EXPECT_NEAR(double(as[i].stop - as[i].start), double(frame), 1.0);
    if (i) {
      EXPECT_NEAR(double(as[i].start), double(as[i - 1].stop), 12.0);
    }
  }

  // Raw time base: the stream's own time stamps.
  CComPtr<IVelkDemuxControl> control;
  ASSERT_EQ(demux->QueryInterface(IID_IVelkDemuxControl, (void**)&control), S_OK);
  DWORD raw = VELK_DEMUX_TIME_RAW;
  ASSERT_EQ(control->SetParam(VELK_DEMUX_PARAM_TIME_BASE, &raw), S_OK);
  RunToEnd();
  vs = video->Samples();
  ASSERT_FALSE(vs.empty());
  EXPECT_EQ(vs[0].start, 133200 * 1000 / 9);
}

// Everything comes from one thread, so a consumer that keeps a second of
// video (a multiplexer waiting for the audio) must not stop the audio.
TEST_F(TsDemuxTest, AConsumerHoldingVideoDoesNotStallTheAudio) {
  AddAvPins();
  video->SetHold(kFrames / 2);
  Feed(Chunks(ts));
  ASSERT_EQ(runner.Run(), S_OK);
  EXPECT_TRUE(audio->WaitForEndOfStream(10000));
  EXPECT_TRUE(video->WaitForEndOfStream(10000));
  EXPECT_EQ(video->HeldCount(), kFrames / 2);
  EXPECT_EQ(video->SampleCount(), kFrames);
  video->ReleaseHeld(kFrames);
  ASSERT_EQ(runner.Stop(), S_OK);
}

// The TS recording graph with callbacks: an Infinite Pin Tee hands the
// same read-only samples to the demultiplexer and on to the file branch.
TEST_F(TsDemuxTest, BehindAnInfiniteTee) {
  ASSERT_TRUE(velktest::register_module("velkwriter"));
  CComPtr<IBaseFilter> tee;
  ASSERT_EQ(CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&tee), S_OK);
  ASSERT_EQ(runner.Add(tee, u"Velkora Infinite Filter"), S_OK);
  source->SetScript(Chunks(ts));
  ASSERT_EQ(runner.Connect(source, tee), S_OK);
  ASSERT_EQ(runner.Connect(tee, demux), S_OK);
  connected_ = true;
  CComPtr<vt::CollectingSink> file(vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Stream, GUID_NULL)));
  ASSERT_EQ(runner.Add(file, u"file"), S_OK);
  ASSERT_EQ(runner.Connect(tee, file), S_OK);
  sinks.push_back(file);
  AddAvPins();
  RunToEnd();
  EXPECT_EQ(Concat(file->Samples()), ts);
  EXPECT_EQ(Concat(video->Samples()), Reference(0, "h264"));
  EXPECT_GT(audio->SampleCount(), 50);
}

// A unit larger than the pin's buffers goes out over several samples; the
// first carries the time and the sync point.
TEST_F(TsDemuxTest, LargeUnitsAreCutOverSeveralSamples) {
  const std::string path = Path("big.ts");
  ASSERT_EQ(velktest::run_capture("ffmpeg -nostdin -v error -y -f lavfi -i "
                                  "\"nullsrc=s=320x240:r=25:d=0.4,geq=lum='random(1)*255':cb=128:cr=128\""
                                  " -c:v libx264 -qp 0 -g 5 -streamid 0:68 -f mpegts '" + path + "' 2>&1"),
            "");
  std::string data = velktest::read_file(path);
  const Bytes big(data.begin(), data.end());
  CComPtr<IPin> pin;
  vt::CollectingSink* sink = AddOutput(u"stream", vt::MakeType(MEDIATYPE_Stream, GUID_NULL), pin);
  ASSERT_TRUE(sink);
  ASSERT_EQ(Map(pin, 68, MEDIA_ELEMENTARY_STREAM), S_OK);
  Feed(Chunks(big, {8000}));
  RunToEnd();
  std::vector<vt::ReceivedSample> got = sink->Samples();
  ts = big;
  EXPECT_EQ(Concat(got), Reference(0, "h264"));
  int timed = 0;
  size_t largest = 0;
  for (const auto& s : got) {
    timed += Flag(s, AM_SAMPLE_TIMEVALID) ? 1 : 0;
    largest = std::max(largest, s.data.size());
  }
  EXPECT_EQ(timed, 10) << "one time per frame";
  EXPECT_GT(int(got.size()), 10) << "some frame did not fit one buffer";
  EXPECT_EQ(largest, 65536u);
  EXPECT_TRUE(Flag(got[0], AM_SAMPLE_TIMEVALID) && Flag(got[0], AM_SAMPLE_SPLICEPOINT));
  EXPECT_FALSE(Flag(got[1], AM_SAMPLE_TIMEVALID));
}

// Units bigger than the pin's buffers reach the MP4 multiplexer in
// pieces: each is written as one sample of its whole size, as ffmpeg's own
// copy of the stream into MP4 has it.
TEST_F(TsDemuxTest, LargeUnitsBecomeWholeMp4Samples) {
  ASSERT_TRUE(velktest::register_module("velkmp4mux"));
  const std::string path = Path("big.ts"), mp4 = Path("big.mp4"), ref = Path("ref.mp4");
  ASSERT_EQ(velktest::run_capture("ffmpeg -nostdin -v error -y -f lavfi -i "
                                  "\"nullsrc=s=1280x720:r=25:d=0.32,geq=lum='random(1)*255':cb=128:cr=128\""
                                  " -c:v libx264 -preset ultrafast -qp 0 -g 4 -streamid 0:68 -f mpegts '" +
                                  path + "' 2>&1"),
            "");
  velktest::run_capture("ffmpeg -nostdin -v error -y -i '" + path + "' -c copy '" + ref + "' 2>&1");
  const std::vector<std::string> want = velktest::ProbeCsv(ref, "-show_entries packet=size,flags");
  ASSERT_EQ(want.size(), 8u);
  ASSERT_GT(std::atol(want[0].c_str()), 1L << 20) << "the frames are meant to fill more than one buffer";

  CComPtr<IPin> out;
  CMediaType type = VideoPinType();
  ASSERT_EQ(demuxer->CreateOutputPin(&type, const_cast<LPWSTR>(u"video"), &out), S_OK);
  ASSERT_EQ(Map(out, 68, MEDIA_ELEMENTARY_STREAM), S_OK);
  CComPtr<IBaseFilter> mux;
  ASSERT_EQ(CoCreateInstance(CLSID_VelkMP4Mux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&mux), S_OK);
  CComQIPtr<IVelkMP4Mux> props(mux);
  const std::u16string name(mp4.begin(), mp4.end());
  ASSERT_EQ(props->SetParam(VLQ_MP4MUX_PROPERTY_FILENAME, const_cast<char16_t*>(name.c_str())), S_OK);
  ASSERT_EQ(runner.Add(mux, u"mux"), S_OK);
  CComPtr<IPin> in;
  ASSERT_EQ(mux->FindPin(u"Video Input", &in), S_OK);
  ASSERT_EQ(runner.graph()->ConnectDirect(out, in, nullptr), S_OK);
  std::string data = velktest::read_file(path);
  Feed(Chunks(Bytes(data.begin(), data.end()), {8000}));
  EXPECT_EQ(runner.RunToEnd(30000), S_OK);
  EXPECT_EQ(velktest::ProbeCsv(mp4, "-show_entries packet=size,flags"), want);
  EXPECT_EQ(velktest::DecodeErrors(mp4), "");
}

// From a reader instead of a push source: the demultiplexer pulls the
// stream itself, and stops cleanly while a consumer holds its buffers.
TEST_F(TsDemuxTest, PullsFromAnAsyncReader) {
  CComPtr<vt::MemoryReader> reader(vt::MemoryReader::Create(ts, MEDIASUBTYPE_MPEG2_TRANSPORT));
  ASSERT_EQ(runner.Add(reader, u"reader"), S_OK);
  ASSERT_EQ(runner.Connect(reader, demux), S_OK);
  AddAvPins();
  RunToEnd();
  EXPECT_EQ(Concat(video->Samples()), Reference(0, "h264"));
  EXPECT_GT(audio->SampleCount(), 50);
  EXPECT_EQ(Stats().cbInput, ts.size());

  video->SetHold(1 << 20);  // every buffer, so the pulling thread blocks
  ASSERT_EQ(runner.Run(), S_OK);
  ASSERT_TRUE(vt::WaitUntil([&] { return video->HeldCount() >= 32; }, 10000));
  ASSERT_EQ(runner.Stop(), S_OK);
  video->ReleaseHeld(1 << 20);
  video->SetHold(0);
  RunToEnd();
  EXPECT_EQ(video->SampleCount(), kFrames) << "a new run pulls from the start";
}

TEST_F(TsDemuxTest, ControlParameters) {
  CComPtr<IVelkDemuxControl> control;
  ASSERT_EQ(demux->QueryInterface(IID_IVelkDemuxControl, (void**)&control), S_OK);
  DWORD v = 4;
  EXPECT_EQ(control->SetParam(VELK_DEMUX_PARAM_VIDEO_MODE, &v), S_OK);
  v = 0;
  EXPECT_EQ(control->GetParam(VELK_DEMUX_PARAM_VIDEO_MODE, &v), S_OK);
  EXPECT_EQ(v, 4u);
  v = 2;
  EXPECT_EQ(control->SetParam(VELK_DEMUX_PARAM_TIME_BASE, &v), E_INVALIDARG);
  EXPECT_EQ(control->SetParam(0x12345678, &v), E_INVALIDARG);
  EXPECT_EQ(control->SetParam(VELK_DEMUX_PARAM_VIDEO_MODE, nullptr), E_POINTER);
  EXPECT_EQ(control->GetStatistics(nullptr), E_POINTER);
}

TEST_F(TsDemuxTest, PinsAreMadeNamedAndDeletedWhileStopped) {
  CMediaType vt = VideoPinType();
  CComPtr<IPin> pin;
  EXPECT_EQ(demuxer->CreateOutputPin(&vt, const_cast<LPWSTR>(u"video"), nullptr), E_POINTER);
  EXPECT_EQ(demuxer->CreateOutputPin(nullptr, const_cast<LPWSTR>(u"video"), &pin), E_INVALIDARG);
  EXPECT_EQ(demuxer->CreateOutputPin(&vt, nullptr, &pin), E_INVALIDARG);
  AddAvPins();
  EXPECT_EQ(demuxer->CreateOutputPin(&vt, const_cast<LPWSTR>(u"video"), &pin), VFW_E_DUPLICATE_NAME);
  EXPECT_EQ(demuxer->CreateOutputPin(&vt, const_cast<LPWSTR>(u"Input"), &pin), VFW_E_DUPLICATE_NAME)
      << "pins are found by name";
  EXPECT_FALSE(pin);

  // The input first, then the outputs in the order they were made: output
  // pin 0 is "video", output pin 1 "audio".
  std::vector<std::u16string> names;
  CComPtr<IEnumPins> e;
  ASSERT_EQ(demux->EnumPins(&e), S_OK);
  IPin* p = nullptr;
  while (e->Next(1, &p, nullptr) == S_OK) {
    PIN_INFO info;
    p->QueryPinInfo(&info);
    if (info.pFilter) info.pFilter->Release();
    names.push_back(std::u16string(info.dir == PINDIR_INPUT ? u"in:" : u"out:") + info.achName);
    p->Release();
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"in:Input", u"out:video", u"out:audio"}));

  // The pin offers the type it was made with and nothing else.
  CComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(videoPin->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_H264);
  EXPECT_EQ(mt->cbFormat, 222u);
  DeleteMediaType(mt);
  EXPECT_EQ(types->Next(1, &mt, nullptr), S_FALSE);

  Feed(Chunks(ts));
  ASSERT_EQ(runner.Run(), S_OK);
  EXPECT_EQ(demuxer->CreateOutputPin(&vt, const_cast<LPWSTR>(u"more"), &pin), VFW_E_NOT_STOPPED);
  EXPECT_EQ(demuxer->DeleteOutputPin(const_cast<LPWSTR>(u"audio")), VFW_E_NOT_STOPPED);
  for (auto& s : sinks) EXPECT_TRUE(s->WaitForEndOfStream(10000));
  ASSERT_EQ(runner.Stop(), S_OK);

  // A connected pin is disconnected on both sides as it goes; a pin held
  // by the caller stays usable as an object.
  EXPECT_EQ(demuxer->DeleteOutputPin(const_cast<LPWSTR>(u"audio")), S_OK);
  EXPECT_EQ(demuxer->DeleteOutputPin(const_cast<LPWSTR>(u"audio")), E_INVALIDARG);
  CComPtr<IPin> peer;
  EXPECT_EQ(audioPin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(audio->InputPin()->IsConnected(), FALSE);
  EXPECT_EQ(MapOf(audioPin).size(), 1u);
  RunToEnd();
  EXPECT_EQ(int(video->Samples().size()), kFrames);
  EXPECT_EQ(audio->SampleCount(), 0);
}

TEST_F(TsDemuxTest, MapArgumentsAndEnumeration) {
  AddAvPins();
  CComPtr<IMPEG2PIDMap> map;
  ASSERT_EQ(videoPin->QueryInterface(IID_IMPEG2PIDMap, (void**)&map), S_OK);
  struct Case {
    ULONG count;
    ULONG pid;
    int content;
    HRESULT expected;
  } cases[] = {
      {0, 100, MEDIA_ELEMENTARY_STREAM, E_INVALIDARG},  {1, 0x2000, MEDIA_ELEMENTARY_STREAM, E_INVALIDARG},
      {1, 100, 4, E_INVALIDARG},                        {1, 100, -1, E_INVALIDARG},
      {1, 0x1FFF, MEDIA_TRANSPORT_PACKET, S_OK},       {1, 68, MEDIA_ELEMENTARY_STREAM, S_OK},  // already there
      {1, 68, MEDIA_TRANSPORT_PAYLOAD, S_OK},
  };
  for (const Case& c : cases) {
    ULONG pid = c.pid;
    EXPECT_EQ(map->MapPID(c.count, &pid, MEDIA_SAMPLE_CONTENT(c.content)), c.expected) << c.pid << "/" << c.content;
  }
  EXPECT_EQ(map->MapPID(1, nullptr, MEDIA_ELEMENTARY_STREAM), E_POINTER);
  EXPECT_EQ(map->UnmapPID(1, nullptr), E_POINTER);
  EXPECT_EQ(map->EnumPIDMap(nullptr), E_POINTER);

  std::vector<PID_MAP> m = MapOf(videoPin);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].ulPID, 68u);
  EXPECT_EQ(m[0].MediaSampleContent, MEDIA_ELEMENTARY_STREAM);
  EXPECT_EQ(m[1].ulPID, 0x1FFFu);
  EXPECT_EQ(m[2].MediaSampleContent, MEDIA_TRANSPORT_PAYLOAD);

  // Several at once; the enumerator's S_FALSE and count at its end; a
  // clone keeps its position.
  CComPtr<IEnumPIDMap> e;
  ASSERT_EQ(map->EnumPIDMap(&e), S_OK);
  PID_MAP got[5];
  ULONG n = 0;
  EXPECT_EQ(e->Next(2, got, &n), S_OK);
  EXPECT_EQ(n, 2u);
  CComPtr<IEnumPIDMap> clone;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  EXPECT_EQ(e->Next(5, got, &n), S_FALSE);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(clone->Next(1, got, &n), S_OK);
  EXPECT_EQ(got[0].MediaSampleContent, MEDIA_TRANSPORT_PAYLOAD);
  EXPECT_EQ(e->Next(2, got, nullptr), E_POINTER);

  // Unmapping a PID removes every content of it.
  ULONG pid = 68;
  EXPECT_EQ(map->UnmapPID(1, &pid), S_OK);
  m = MapOf(videoPin);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].ulPID, 0x1FFFu);
}

// Maps changed between runs take effect in the next run: the audio pin
// given up for whole packets of the video PID.
TEST_F(TsDemuxTest, MapsChangedWhileStoppedApplyToTheNextRun) {
  AddAvPins();
  Feed(Chunks(ts));
  RunToEnd();
  EXPECT_EQ(int(video->Samples().size()), kFrames);
  EXPECT_GT(audio->SampleCount(), 50);

  ULONG pid = 69;
  CComPtr<IMPEG2PIDMap> map;
  ASSERT_EQ(audioPin->QueryInterface(IID_IMPEG2PIDMap, (void**)&map), S_OK);
  ASSERT_EQ(map->UnmapPID(1, &pid), S_OK);
  pid = 68;
  ASSERT_EQ(map->MapPID(1, &pid, MEDIA_TRANSPORT_PACKET), S_OK);
  RunToEnd();
  EXPECT_EQ(int(video->Samples().size()), kFrames);
  const Bytes packets = Concat(audio->Samples());
  std::vector<int> expected;
  for (int p : PacketPids(ts))
    if (p == 68) expected.push_back(p);
  EXPECT_EQ(PacketPids(packets), expected);
  EXPECT_EQ(packets.size(), expected.size() * 188);

  // Back to the audio PID, payloads only: the concatenated payloads are
  // the PES packets of PID 69.
  ASSERT_EQ(map->UnmapPID(1, &pid), S_OK);
  pid = 69;
  ASSERT_EQ(map->MapPID(1, &pid, MEDIA_TRANSPORT_PAYLOAD), S_OK);
  RunToEnd();
  const Bytes payload = Concat(audio->Samples());
  ASSERT_GT(payload.size(), 4u);
  EXPECT_EQ(payload[0], 0);
  EXPECT_EQ(payload[1], 0);
  EXPECT_EQ(payload[2], 1);
  EXPECT_EQ(payload[3], 0xC0);  // the first audio stream id
}

// Maps changed while the stream runs: another thread maps and unmaps the
// audio PID over and over; the video goes on whole.
TEST_F(TsDemuxTest, MapsChangedWhileRunning) {
  AddAvPins();
  Bytes longer;
  for (int i = 0; i < 4; i++) longer.insert(longer.end(), ts.begin(), ts.end());
  Feed(Chunks(longer));
  std::atomic<bool> done{false};
  ASSERT_EQ(runner.Run(), S_OK);
  std::thread flipper([&] {
    CComPtr<IMPEG2PIDMap> map;
    audioPin->QueryInterface(IID_IMPEG2PIDMap, (void**)&map);
    ULONG pid = 69;
    while (!done) {
      map->UnmapPID(1, &pid);
      map->MapPID(1, &pid, MEDIA_ELEMENTARY_STREAM);
    }
  });
  EXPECT_TRUE(video->WaitForEndOfStream(20000));
  EXPECT_TRUE(audio->WaitForEndOfStream(20000));
  done = true;
  flipper.join();
  ASSERT_EQ(runner.Stop(), S_OK);
  // At each join of the copies the counters jump, which costs the frame in
  // progress there.
  EXPECT_GE(video->SampleCount(), 4 * kFrames - 3);
  for (const auto& s : audio->Samples()) {
    ASSERT_GE(s.data.size(), 7u);
    EXPECT_EQ(s.data[0], 0xFF) << "audio samples start with an ADTS header";
  }
}

// ---------------------------------------------------------------------------
// Damaged input: nothing crashes or hangs, every sink sees the end of the
// stream, and what can be read still is.

namespace {

struct Damage {
  const char* name;
  Bytes (*apply)(const Bytes&);
  bool video_survives;  // most frames still come through
};

Bytes CutPieces(const Bytes& ts) {
  Bytes out;
  for (size_t i = 0; i < ts.size(); i++)
    if (i % 9000 < 8900 || i < 2000) out.push_back(ts[i]);  // 100 bytes lost every 9000
  return out;
}
Bytes BadSyncBytes(const Bytes& ts) {
  Bytes out = ts;
  for (size_t i = 188 * 7; i < out.size(); i += 188 * 23) out[i] = 0x46;
  return out;
}
Bytes Garbage(const Bytes& ts) {
  std::mt19937 rng(5);
  Bytes out;
  for (size_t i = 0; i < ts.size(); i += 188) {
    out.insert(out.end(), ts.begin() + long(i), ts.begin() + long(std::min(ts.size(), i + 188)));
    if (i / 188 % 40 == 39)
      for (int k = 0; k < 500; k++) out.push_back(uint8_t(rng() % 3 == 0 ? 0x47 : rng()));
  }
  return out;
}
Bytes BitFlips(const Bytes& ts) {
  std::mt19937 rng(7);
  Bytes out = ts;
  for (int k = 0; k < 400; k++) out[rng() % out.size()] ^= uint8_t(1u << (rng() % 8));
  return out;
}
Bytes OnlyGarbage(const Bytes&) {
  std::mt19937 rng(11);
  Bytes out(65536);
  for (auto& b : out) b = uint8_t(rng() % 0x47);  // no sync bytes but ours
  for (size_t i = 0; i < out.size(); i += 1000) out[i] = 0x47;
  return out;
}
Bytes CutMidPacket(const Bytes& ts) { return Bytes(ts.begin(), ts.begin() + long(ts.size() / 2 + 77)); }
// Every header field wrong in turn: adaptation lengths past the packet, PES
// lengths past the data, absurd PES header lengths.
Bytes HostileHeaders(const Bytes& ts) {
  Bytes out = ts;
  for (size_t i = 0, n = 0; i + 188 <= out.size(); i += 188, n++) {
    switch (n % 11) {
      case 3: out[i + 3] = uint8_t((out[i + 3] & 0xCF) | 0x30), out[i + 4] = 0xFF; break;
      case 5: if (out[i + 1] & 0x40) out[i + 8] = 0xFF, out[i + 9] = 0xFF; break;
      case 7: if (out[i + 1] & 0x40) out[i + 12] = 0xFF; break;
      default: break;
    }
  }
  return out;
}

Bytes ErrorFlags(const Bytes& ts) {
  Bytes out = ts;
  for (size_t i = 188 * 40; i + 188 <= out.size(); i += 188 * 30) out[i + 1] |= 0x80;
  return out;
}

const Damage kDamages[] = {
    {"error_flags", ErrorFlags, true},
    {"cut_pieces", CutPieces, true},   {"bad_sync_bytes", BadSyncBytes, true}, {"garbage", Garbage, true},
    {"bit_flips", BitFlips, false},    {"only_garbage", OnlyGarbage, false},   {"cut_mid_packet", CutMidPacket, false},
    {"hostile_headers", HostileHeaders, false},
};

}  // namespace

TEST_F(TsDemuxTest, DamagedInputLosesOnlyWhatIsDamaged) {
  AddAvPins();
  Feed(Chunks(ts));
  RunToEnd();
  std::set<Bytes> clean;
  for (const auto& s : video->Samples()) clean.insert(s.data);
  ASSERT_EQ(int(clean.size()), kFrames);

  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    const Bytes bad = d.apply(ts);
    Feed(Chunks(bad, {777, 188, 5000, 1}));
    RunToEnd();
    VELK_DEMUX_STATISTICS st = Stats();
    EXPECT_EQ(st.cbInput, bad.size());
    if (d.video_survives) {
      EXPECT_GT(st.cbSkipped + st.cContinuityErrors + st.cDamagedUnits, 0u);
      // Most frames come through whole.
      int whole = 0;
      for (const auto& s : video->Samples()) whole += clean.count(s.data) ? 1 : 0;
      EXPECT_GE(whole, kFrames * 2 / 3);
      auto v = ProbeRaw(Save("damaged.h264", Concat(video->Samples())), "h264");
      EXPECT_EQ(v["codec_name"], "h264");
      for (const auto& s : audio->Samples()) EXPECT_EQ(s.data[0], 0xFF);
    }
    if (d.apply == OnlyGarbage) {
      EXPECT_EQ(video->SampleCount() + audio->SampleCount(), 0);
      EXPECT_EQ(st.cbSkipped, bad.size());
    }
  }
}

// A packet sent twice (same counter) is read once into the stream; a pin
// of whole packets gets both copies, as they came.
TEST_F(TsDemuxTest, RepeatedPacketsAreReadOnce) {
  AddAvPins();
  CComPtr<IPin> rawPin;
  vt::CollectingSink* raw = AddOutput(u"raw", vt::MakeType(MEDIATYPE_Stream, GUID_NULL), rawPin);
  ASSERT_TRUE(raw);
  ASSERT_EQ(Map(rawPin, 68, MEDIA_TRANSPORT_PACKET), S_OK);
  Bytes twice;
  size_t video_packets = 0, repeats = 0;
  for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
    twice.insert(twice.end(), ts.begin() + long(i), ts.begin() + long(i + 188));
    if ((((ts[i + 1] & 0x1F) << 8) | ts[i + 2]) != 68) continue;
    if (++video_packets % 10 == 0) {
      twice.insert(twice.end(), ts.begin() + long(i), ts.begin() + long(i + 188));
      repeats++;
    }
  }
  ASSERT_GT(repeats, 5u);
  Feed(Chunks(twice));
  RunToEnd();
  EXPECT_EQ(Concat(video->Samples()), Reference(0, "h264"));
  EXPECT_EQ(Stats().cContinuityErrors, 0u);
  EXPECT_EQ(Concat(raw->Samples()).size(), (video_packets + repeats) * 188);
}

// A sample marked as a discontinuity ends what was in progress: a PES
// packet cut by it is dropped, not glued to the next.
TEST_F(TsDemuxTest, InputDiscontinuityDropsTheUnitInProgress) {
  AddAvPins();
  std::vector<vt::ScriptItem> items = Chunks(ts, {188});
  std::vector<int> pids = PacketPids(ts);
  auto unitStart = [&](size_t i) { return (ts[i * 188 + 1] & 0x40) != 0; };
  // A video unit after the fifth whose second packet does not start one.
  int starts = 0;
  size_t cut = 0;
  for (size_t i = 0; i < pids.size() && !cut; i++) {
    if (pids[i] != 68 || !unitStart(i) || ++starts < 5) continue;
    size_t j = i + 1;
    while (j < pids.size() && pids[j] != 68) j++;
    if (j < pids.size() && !unitStart(j)) cut = j;
  }
  ASSERT_GT(cut, 0u);
  items.erase(items.begin() + long(cut));  // lose a packet of that unit
  items[cut].discontinuity = true;
  Feed(items);
  RunToEnd();
  EXPECT_EQ(int(video->Samples().size()), kFrames - 1);
  EXPECT_EQ(Stats().cContinuityErrors, 0u) << "the counters start again after a discontinuity";
}

}  // namespace tsdemuxtest

// The PSI parser behind the demultiplexer's "PSI" pin, as the streaming
// library builds it: PID 0 mapped as PSI, the parser maps the program map
// PIDs itself, reports new tables through its callback, and the callback's
// owner maps the streams it finds onto the "video" and "audio" pins.
#include <gtest/gtest.h>

#include <atomic>

#include "crc32_mpeg.h"
#include "ts_fixture.h"
#include "ts_parse.h"

namespace tsdemuxtest {

namespace {

class PsiParserTest : public DemuxGraphTest {
 protected:
  void SetUp() override {
    DemuxGraphTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(CoCreateInstance(CLSID_VelkPsiParser, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&parser),
              S_OK);
    ASSERT_EQ(parser->QueryInterface(IID_IVelkPsiParser, (void**)&psi), S_OK);
    ASSERT_EQ(runner.Add(parser, u"PSI Parser"), S_OK);
    CMediaType mt = PsiPinType();
    ASSERT_EQ(demuxer->CreateOutputPin(&mt, const_cast<LPWSTR>(u"PSI"), &psiPin), S_OK);
    ASSERT_EQ(Map(psiPin, 0, MEDIA_MPEG2_PSI), S_OK);
    ASSERT_EQ(runner.graph()->ConnectDirect(psiPin, vt::FindFreePin(parser, PINDIR_INPUT), nullptr), S_OK);
    VELK_PSI_CALLBACK_INFO info{this, &PsiParserTest::OnTables};
    ASSERT_EQ(psi->SetCallback(&info), S_OK);
  }

  static void CALLBACK OnTables(LPVOID context) {
    auto* self = static_cast<PsiParserTest*>(context);
    self->callbacks++;
    if (self->remap) self->MapStreams();
  }

  // What the streaming library's worker does on each wake-up: drop the
  // pins' PIDs, then map the first H.264 and the first AAC stream.
  void MapStreams() {
    for (IPin* pin : {videoPin.p, audioPin.p}) {
      CComPtr<IMPEG2PIDMap> map;
      pin->QueryInterface(IID_IMPEG2PIDMap, (void**)&map);
      for (const PID_MAP& m : MapOf(pin)) {
        ULONG pid = m.ulPID;
        if (pid) map->UnmapPID(1, &pid);
      }
    }
    DWORD programs = 0;
    ASSERT_EQ(psi->GetProgramCount(&programs), S_OK);
    bool haveVideo = false, haveAudio = false;
    for (DWORD i = 0; i < programs; i++) {
      WORD number = 0;
      DWORD streams = 0;
      ASSERT_EQ(psi->GetProgramNumber(i, &number), S_OK);
      ASSERT_EQ(psi->GetStreamCount(number, &streams), S_OK);
      for (DWORD k = 0; k < streams && !(haveVideo && haveAudio); k++) {
        BYTE type = 0;
        WORD pid = 0;
        ASSERT_EQ(psi->GetStreamType(number, k, &type), S_OK);
        ASSERT_EQ(psi->GetStreamPid(number, k, &pid), S_OK);
        if (type == 0x0F && !haveAudio) haveAudio = Map(audioPin, pid, MEDIA_ELEMENTARY_STREAM) == S_OK;
        if (type == 0x1B && !haveVideo) haveVideo = Map(videoPin, pid, MEDIA_ELEMENTARY_STREAM) == S_OK;
      }
    }
  }

  void AddAvPins() {
    video = AddOutput(u"video", VideoPinType(), videoPin);
    audio = AddOutput(u"audio", AudioPinType(), audioPin);
    ASSERT_TRUE(video && audio);
  }

  CComPtr<IBaseFilter> parser;
  CComPtr<IVelkPsiParser> psi;
  CComPtr<IPin> psiPin, videoPin, audioPin;
  vt::CollectingSink* video = nullptr;
  vt::CollectingSink* audio = nullptr;
  std::atomic<int> callbacks{0};
  bool remap = false;
};

}  // namespace

TEST_F(PsiParserTest, ReadsTheProgramTablesAndMapsTheirPid) {
  Feed(Chunks(MakeTs(root_.path())));
  ASSERT_EQ(runner.RunToEnd(10000), S_OK) << "the parser ends the stream as a renderer";
  EXPECT_EQ(callbacks, 2) << "once for the PAT, once for the PMT; repeats change nothing";

  // The tables outlive the stop.
  WORD w = 0;
  BYTE b = 0;
  DWORD n = 0;
  EXPECT_EQ(psi->GetTransportStreamId(&w), S_OK);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(psi->GetPatVersion(&b), S_OK);
  ASSERT_EQ(psi->GetProgramCount(&n), S_OK);
  ASSERT_EQ(n, 1u);
  ASSERT_EQ(psi->GetProgramNumber(0, &w), S_OK);
  const WORD program = w;
  EXPECT_EQ(program, 1);
  EXPECT_EQ(psi->GetProgramMapPid(0, &w), S_OK);
  EXPECT_EQ(w, 0x1000);
  EXPECT_EQ(psi->FindProgramMapPid(program, &w), S_OK);
  EXPECT_EQ(w, 0x1000);
  EXPECT_EQ(psi->GetPmtVersion(program, &b), S_OK);
  EXPECT_EQ(psi->GetPcrPid(program, &w), S_OK);
  EXPECT_EQ(w, 68);
  ASSERT_EQ(psi->GetStreamCount(program, &n), S_OK);
  ASSERT_EQ(n, 2u);
  BYTE type0 = 0, type1 = 0;
  WORD pid0 = 0, pid1 = 0;
  EXPECT_EQ(psi->GetStreamType(program, 0, &type0), S_OK);
  EXPECT_EQ(psi->GetStreamPid(program, 0, &pid0), S_OK);
  EXPECT_EQ(psi->GetStreamType(program, 1, &type1), S_OK);
  EXPECT_EQ(psi->GetStreamPid(program, 1, &pid1), S_OK);
  EXPECT_EQ(type0, 0x1B);
  EXPECT_EQ(pid0, 68);
  EXPECT_EQ(type1, 0x0F);
  EXPECT_EQ(pid1, 69);

  // The PMT PID went onto the PSI pin next to PID 0.
  std::vector<PID_MAP> m = MapOf(psiPin);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].ulPID, 0u);
  EXPECT_EQ(m[1].ulPID, 0x1000u);
  EXPECT_EQ(m[1].MediaSampleContent, MEDIA_MPEG2_PSI);

  // Bad arguments.
  struct Case {
    const char* name;
    HRESULT got, expected;
  } cases[] = {
      {"index past the programs", psi->GetProgramNumber(1, &w), E_INVALIDARG},
      {"unknown program", psi->GetStreamCount(99, &n), E_INVALIDARG},
      {"index past the streams", psi->GetStreamPid(program, 2, &w), E_INVALIDARG},
      {"null count", psi->GetProgramCount(nullptr), E_POINTER},
      {"null type", psi->GetStreamType(program, 0, nullptr), E_POINTER},
      {"null callback record", psi->SetCallback(nullptr), E_POINTER},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;

  // Disconnected, the parser forgets the stream's tables.
  CComPtr<IPin> input;
  ASSERT_EQ(parser->FindPin(u"Input", &input), S_OK);
  ASSERT_EQ(runner.graph()->Disconnect(psiPin), S_OK);
  ASSERT_EQ(runner.graph()->Disconnect(input), S_OK);
  EXPECT_EQ(psi->GetProgramCount(&n), S_OK);
  EXPECT_EQ(n, 0u);
}

// A damaged program map section fails its CRC and is passed over; the
// next copy of the table gives the same answers.
TEST_F(PsiParserTest, DamagedSectionsAreNotTaken) {
  Bytes ts = MakeTs(root_.path());
  std::vector<int> pids = PacketPids(ts);
  int damaged = 0;
  for (size_t i = 0; i < pids.size() && damaged < 3; i++) {
    if (pids[i] != 0x1000) continue;
    ts[i * 188 + 20] ^= 0x10;  // inside the stream loop
    damaged++;
  }
  ASSERT_EQ(damaged, 3);
  Feed(Chunks(ts));
  ASSERT_EQ(runner.RunToEnd(10000), S_OK);
  EXPECT_EQ(Stats().cSectionCrcErrors, 3u);
  EXPECT_EQ(callbacks, 2);
  DWORD n = 0;
  ASSERT_EQ(psi->GetStreamCount(1, &n), S_OK);
  EXPECT_EQ(n, 2u);
  WORD pid = 0;
  EXPECT_EQ(psi->GetStreamPid(1, 1, &pid), S_OK);
  EXPECT_EQ(pid, 69);
}

// The streaming library's road: the pins start unmapped, the callback maps
// the streams the tables name; new tables with other PIDs move both pins.
TEST_F(PsiParserTest, CallbackMapsTheStreamsAndFollowsChangedPids) {
  AddAvPins();
  remap = true;
  Bytes ts = MakeTs(root_.path(), 0x100, 0x101);
  Bytes second = MakeTs(root_.path(), 0x200, 0x201);
  ts.insert(ts.end(), second.begin(), second.end());
  Feed(Chunks(ts));
  ASSERT_EQ(runner.RunToEnd(10000), S_OK);
  EXPECT_EQ(callbacks, 3) << "the PAT, the first PMT and the changed PMT";

  std::vector<PID_MAP> v = MapOf(videoPin), a = MapOf(audioPin);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].ulPID, 0x200u);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].ulPID, 0x201u);

  // Both halves came through; the frame in progress at the switch goes
  // with the old mapping.
  const Bytes both = Concat(video->Samples());
  velktest::write_file(Path("both.h264"), std::string(both.begin(), both.end()));
  auto probe = ProbeRaw(Path("both.h264"), "h264");
  EXPECT_EQ(probe["codec_name"], "h264");
  EXPECT_GE(atoi(probe["nb_read_frames"].c_str()), 2 * kFrames - 1);
  EXPECT_GE(video->SampleCount(), 2 * kFrames - 1);
  EXPECT_GT(audio->SampleCount(), 150);
}

namespace {

// A long section with its CRC; the length field is set here.
Bytes Section(Bytes s) {
  const size_t length = s.size() + 4 - 3;
  s[1] = uint8_t((s[1] & 0xF0) | (length >> 8));
  s[2] = uint8_t(length);
  const uint32_t crc = velkbits::Crc32Mpeg(s.data(), s.size());
  for (int k = 3; k >= 0; k--) s.push_back(uint8_t(crc >> (8 * k)));
  return s;
}

// The section in packets of `pid` behind a pointer field of 0, the last
// one filled with stuffing; `cc` is the PID's counter.
void AppendSection(Bytes* ts, uint16_t pid, const Bytes& section, uint8_t* cc) {
  Bytes payload = {0};
  payload.insert(payload.end(), section.begin(), section.end());
  for (size_t pos = 0; pos < payload.size(); pos += 184) {
    Bytes p(188, 0xFF);
    p[0] = 0x47;
    p[1] = uint8_t((pos == 0 ? 0x40 : 0) | (pid >> 8));
    p[2] = uint8_t(pid);
    p[3] = uint8_t(0x10 | ((*cc)++ & 15));
    std::copy(payload.begin() + long(pos), payload.begin() + long(std::min(payload.size(), pos + 184)), p.begin() + 4);
    ts->insert(ts->end(), p.begin(), p.end());
  }
}

}  // namespace

// A PAT of more programs than a map call or a pin takes: the map PIDs that
// fit on the PSI pin are mapped, in PAT order, and their tables read.
TEST_F(PsiParserTest, APatOfManyProgramsMapsTheProgramsThatFit) {
  constexpr int kPrograms = 300;
  Bytes pat = {0x00, 0xB0, 0, 0x00, 0x01, 0xC1, 0, 0};
  for (int n = 1; n <= kPrograms; n++) {
    const int pid = 0x100 + n;
    pat.insert(pat.end(), {uint8_t(n >> 8), uint8_t(n), uint8_t(0xE0 | (pid >> 8)), uint8_t(pid)});
  }
  pat = Section(pat);
  ASSERT_GT(pat.size(), 1024u);
  const int withTables[] = {1, 2, 255, 256, 300};
  Bytes ts;
  uint8_t cc[0x2000] = {};
  for (int repeat = 0; repeat < 3; repeat++) {
    AppendSection(&ts, 0, pat, &cc[0]);
    for (int n : withTables) {
      const uint16_t pid = uint16_t(0x100 + n);
      const Bytes pmt = Section({0x02, 0xB0, 0, uint8_t(n >> 8), uint8_t(n), 0xC1, 0, 0, 0xE0, 0x44, 0xF0, 0x00,
                                 0x1B, 0xE0, 0x44, 0xF0, 0x00});
      AppendSection(&ts, pid, pmt, &cc[pid]);
    }
  }
  Feed(Chunks(ts));
  ASSERT_EQ(runner.RunToEnd(10000), S_OK);
  DWORD n = 0;
  ASSERT_EQ(psi->GetProgramCount(&n), S_OK);
  EXPECT_EQ(n, DWORD(kPrograms));
  std::vector<PID_MAP> m = MapOf(psiPin);
  ASSERT_EQ(m.size(), 256u) << "PID 0 and the first 255 map PIDs";
  EXPECT_EQ(m[1].ulPID, 0x101u);
  EXPECT_EQ(m[255].ulPID, 0x100u + 255);
  for (int program : withTables) {
    DWORD streams = 9;
    ASSERT_EQ(psi->GetStreamCount(WORD(program), &streams), S_OK) << program;
    EXPECT_EQ(streams, program <= 255 ? 1u : 0u) << program;
  }
}

// A stream connected to a demultiplexer that has no output pins yet (the
// digital capture graph) gets a "PSI" pin as output pin 0, PID 0 mapped, for
// a table reader behind it.
TEST(PsiDefaultPin, ConnectingTheStreamFirstGivesOutputPinZero) {
  velktest::TempRoot root;
  ASSERT_TRUE(velktest::register_module("velktsdemux"));
  vt::GraphRunner runner;
  CComPtr<IBaseFilter> demux, parser;
  ASSERT_EQ(CoCreateInstance(CLSID_VelkMpeg2Demux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&demux),
            S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_VelkPsiParser, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&parser),
            S_OK);
  CComPtr<vt::ScriptedSource> source(
      vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT), 4, 8192));
  source->SetScript(Chunks(MakeTs(root.path())));
  ASSERT_EQ(runner.Add(source, u"source"), S_OK);
  ASSERT_EQ(runner.Add(demux, u"Velkora Mpeg2 Demux Filter"), S_OK);
  ASSERT_EQ(runner.Add(parser, u"PSI Parser"), S_OK);
  ASSERT_EQ(runner.Connect(source, demux), S_OK);
  CComPtr<IPin> pin0 = vt::FindFreePin(demux, PINDIR_OUTPUT);
  ASSERT_TRUE(pin0);
  std::vector<PID_MAP> m = MapOf(pin0);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].ulPID, 0u);
  EXPECT_EQ(m[0].MediaSampleContent, MEDIA_MPEG2_PSI);
  ASSERT_EQ(runner.Connect(demux, parser), S_OK);
  ASSERT_EQ(runner.RunToEnd(10000), S_OK);
  CComPtr<IVelkPsiParser> psi;
  ASSERT_EQ(parser->QueryInterface(IID_IVelkPsiParser, (void**)&psi), S_OK);
  DWORD n = 0;
  EXPECT_EQ(psi->GetStreamCount(1, &n), S_OK);
  EXPECT_EQ(n, 2u);

  // Pins made before the stream connects are the only ones.
  CComPtr<IBaseFilter> other;
  ASSERT_EQ(CoCreateInstance(CLSID_VelkMpeg2Demux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&other),
            S_OK);
  CComPtr<IMpeg2Demultiplexer> demuxer;
  ASSERT_EQ(other->QueryInterface(IID_IMpeg2Demultiplexer, (void**)&demuxer), S_OK);
  CMediaType vt_ = VideoPinType();
  CComPtr<IPin> video;
  ASSERT_EQ(demuxer->CreateOutputPin(&vt_, const_cast<LPWSTR>(u"video"), &video), S_OK);
  CComPtr<vt::ScriptedSource> source2(
      vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT), 4, 8192));
  ASSERT_EQ(runner.Add(source2, u"source2"), S_OK);
  ASSERT_EQ(runner.Add(other, u"other"), S_OK);
  ASSERT_EQ(runner.Connect(source2, other), S_OK);
  CComPtr<IEnumPins> e;
  ASSERT_EQ(other->EnumPins(&e), S_OK);
  int pins = 0;
  IPin* p = nullptr;
  while (e->Next(1, &p, nullptr) == S_OK) {
    pins++;
    p->Release();
  }
  EXPECT_EQ(pins, 2);
}

}  // namespace tsdemuxtest

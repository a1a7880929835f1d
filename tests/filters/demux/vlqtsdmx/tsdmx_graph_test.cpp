// The filter in graphs: Async Reader -> filter -> collecting sinks over
// ffmpeg-made transport streams, read back by ffmpeg and ffprobe and the
// outside decoders.
#include <bdaiface.h>
#include <dvdmedia.h>
#include <mmreg.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "crc32_mpeg.h"
#include "demux_graph.h"
#include "probe.h"
#include "testing.h"
#include "ts_edit.h"
#include "ts_test_streams.h"
#include "tsdmx_fixture.h"
#include "uuids.h"
#include "velk_aacdec.h"
#include "velk_h264dec.h"
#include "velk_ts_demux.h"

namespace {

using namespace tsdmxtest;
namespace vt = velk::dstest;
using velktest::DemuxGraph;
using velktest::PinResult;

constexpr DWORD kWait = 120000;
constexpr REFERENCE_TIME kAudioStart = 3000000;

class TsDemuxGraphTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("vlqtsdmx"));
    ASSERT_TRUE(velktest::register_module("velkasync"));
  }
  // Skips the test when ffmpeg could not make the file.
  std::string Need(FixtureId id) {
    const std::string p = FixturePath(id);
    if (p.empty()) ADD_FAILURE() << "no fixture " << int(id);
    return p;
  }
};

unsigned PidOf(const uint8_t* p) { return unsigned(((p[1] & 0x1F) << 8) | p[2]); }

bool IsVideo(const PinResult& r) { return r.type.majortype == MEDIATYPE_Video; }
const PinResult* Find(const std::vector<PinResult>& rs, bool video) {
  for (const auto& r : rs) {
    if (IsVideo(r) == video) return &r;
  }
  return nullptr;
}

const MPEG2VIDEOINFO* VideoInfo(const PinResult& r) {
  return r.type.formattype == FORMAT_MPEG2Video ? reinterpret_cast<const MPEG2VIDEOINFO*>(r.type.pbFormat) : nullptr;
}
const WAVEFORMATEX* Wave(const PinResult& r) {
  return r.type.formattype == FORMAT_WaveFormatEx ? reinterpret_cast<const WAVEFORMATEX*>(r.type.pbFormat) : nullptr;
}

// True when the access unit holds an IDR slice (H.264) or an IRAP (HEVC).
bool HoldsKeyPicture(const Bytes& au, bool hevc) {
  for (size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] || au[i + 1] || au[i + 2] != 1) continue;
    const uint8_t h = au[i + 3];
    if (!hevc && (h & 0x1F) == 5) return true;
    if (hevc && ((h >> 1) & 0x3F) >= 16 && ((h >> 1) & 0x3F) <= 21) return true;
  }
  return false;
}

// The parameter sets of an Annex B access unit, as the media type carries
// them: each behind a two-byte length.
Bytes ParamSetsOf(const Bytes& au) {
  Bytes out;
  std::vector<size_t> codes;
  for (size_t i = 0; i + 3 <= au.size(); ++i) {
    if (!au[i] && !au[i + 1] && au[i + 2] == 1) codes.push_back(i + 3);
  }
  for (size_t k = 0; k < codes.size(); ++k) {
    size_t end = k + 1 < codes.size() ? codes[k + 1] - 3 : au.size();
    while (end > codes[k] && au[end - 1] == 0) --end;
    const int type = au[codes[k]] & 0x1F;
    if (type != 7 && type != 8) continue;
    const size_t n = end - codes[k];
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(n));
    out.insert(out.end(), au.begin() + ptrdiff_t(codes[k]), au.begin() + ptrdiff_t(end));
  }
  return out;
}

struct FormatCase {
  FixtureId id;
  const GUID* video;
  const char16_t* video_name;
  const GUID* audio;
  const char16_t* audio_name;
  REFERENCE_TIME frame;  // AvgTimePerFrame
  DWORD rate, channels;
  const char* audio_stream = "a:0";  // the stream the audio pin plays
};

const FormatCase kFormats[] = {
    {kH264Aac, &MEDIASUBTYPE_H264, u"H.264", &MEDIASUBTYPE_RAW_AAC1, u"AAC", 333333, 44100, 1},
    {kHevcMp2, &MEDIASUBTYPE_HEVC, u"HEVC", &MEDIASUBTYPE_MPEG2_AUDIO, u"MPEG Audio", 333333, 44100, 1},
    {kMpeg2Ac3, &MEDIASUBTYPE_MPEG2_VIDEO, u"MPEG Video", &MEDIASUBTYPE_DOLBY_AC3, u"AC-3", 333333, 44100, 1},
    {kH264Ac3SystemB, &MEDIASUBTYPE_H264, u"H.264", &MEDIASUBTYPE_DOLBY_AC3, u"AC-3", 333333, 44100, 1},
    // The first program has no video: the second plays, with its own audio.
    {kTwoPrograms, &MEDIASUBTYPE_H264, u"H.264", &MEDIASUBTYPE_RAW_AAC1, u"AAC", 333333, 44100, 1, "a:1"},
    // The clock wraps after 5.7 s: stamps go on across it.
    {kWrapping, &MEDIASUBTYPE_H264, u"H.264", &MEDIASUBTYPE_RAW_AAC1, u"AAC", 333333, 44100, 1},
};

// Every fixture plays through: pins and format blocks, each pin's bytes
// against ffmpeg's copy of the stream, one stamped video sample per PES
// starting at the key picture, and audio stamps on the first audio PTS.
TEST_F(TsDemuxGraphTest, PlaysEachFixture) {
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(int(c.id));
    const std::string path = Need(c.id);
    if (path.empty()) continue;
    DemuxGraph g(CLSID_VelkTsPlaybackDemux);
    ASSERT_EQ(g.Open({}, path), S_OK);
    ASSERT_EQ(g.OutputCount(), 2);
    ASSERT_TRUE(g.RunToEnd(kWait));
    const auto rs = g.Results();
    const PinResult* v = Find(rs, true);
    const PinResult* a = Find(rs, false);
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->type.subtype, *c.video);
    EXPECT_EQ(v->name, c.video_name);
    EXPECT_EQ(a->type.subtype, *c.audio);
    EXPECT_EQ(a->name, c.audio_name);
    const MPEG2VIDEOINFO* vi = VideoInfo(*v);
    ASSERT_TRUE(vi);
    EXPECT_EQ(vi->hdr.bmiHeader.biWidth, 640);
    EXPECT_EQ(vi->hdr.bmiHeader.biHeight, 360);
    EXPECT_EQ(vi->hdr.rcSource.right, 640);
    EXPECT_EQ(vi->hdr.AvgTimePerFrame, c.frame);
    EXPECT_EQ(vi->hdr.dwPictAspectRatioX, 16u);
    EXPECT_EQ(vi->hdr.dwPictAspectRatioY, 9u);
    const WAVEFORMATEX* w = Wave(*a);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->nSamplesPerSec, c.rate);
    EXPECT_EQ(w->nChannels, c.channels);
    if (*c.audio == MEDIASUBTYPE_RAW_AAC1) {
      ASSERT_EQ(w->cbSize, 2);
      const BYTE* asc = reinterpret_cast<const BYTE*>(w) + 18;
      EXPECT_EQ(asc[0], 0x12);  // AAC LC, 44.1 kHz, mono
      EXPECT_EQ(asc[1], 0x08);
    }

    const unsigned vpid = StreamPid(c.id, "v:0"), apid = StreamPid(c.id, c.audio_stream);
    EXPECT_EQ(Concat(v->samples), ReferenceStream(c.id, vpid));
    EXPECT_EQ(Concat(a->samples), ReferenceStream(c.id, apid));
    if (velktest::have_tool("ts2es")) {
      // tstools reads the same streams out of the file.
      for (const auto& [pid, pin] : {std::pair{vpid, v}, std::pair{apid, a}}) {
        const std::string es = root_.path() + "/ts2es.es";
        velktest::Shell("ts2es -quiet -pid " + std::to_string(pid) + " " + velktest::Quote(path) + " " + es);
        EXPECT_EQ(Concat(pin->samples), tstest::ReadBytes(es)) << pid;
      }
    }
    EXPECT_EQ(v->eos, 1);
    EXPECT_EQ(a->eos, 1);

    // The pin's bytes decode to every frame.
    const std::string es = root_.path() + "/video.es";
    const Bytes vbytes = Concat(v->samples);
    velktest::write_file(es, std::string(vbytes.begin(), vbytes.end()));
    const char* raw = *c.video == MEDIASUBTYPE_HEVC ? "-f hevc" : *c.video == MEDIASUBTYPE_H264 ? "-f h264" : "-f mpegvideo";
    EXPECT_EQ(velktest::CountFrames(es, "v:0", raw), velktest::CountFrames(path, "v:0"));

    const auto vs = Stamped(v->samples);
    EXPECT_EQ(int(vs.size()), velktest::CountPackets(path, "v:0"));
    ASSERT_FALSE(vs.empty());
    EXPECT_TRUE(vs[0].flags & AM_SAMPLE_DATADISCONTINUITY);
    if (*c.video != MEDIASUBTYPE_MPEG2_VIDEO) {
      EXPECT_TRUE(HoldsKeyPicture(vs[0].data, *c.video == MEDIASUBTYPE_HEVC));
    }
    if (*c.video == MEDIASUBTYPE_H264) {
      const Bytes sets(reinterpret_cast<const BYTE*>(vi->dwSequenceHeader),
                       reinterpret_cast<const BYTE*>(vi->dwSequenceHeader) + vi->cbSequenceHeader);
      EXPECT_EQ(sets, ParamSetsOf(vs[0].data));
    }

    // Audio: 3000000 plus the PTS distance from the first audio PES.
    const auto as = Stamped(a->samples);
    ASSERT_FALSE(as.empty());
    EXPECT_EQ(as[0].start, kAudioStart);
    const std::vector<int64_t> pts = velktest::PacketPts(path, c.audio_stream);
    ASSERT_FALSE(pts.empty());
    const std::set<int64_t> known(pts.begin(), pts.end());
    for (const auto& s : as) {
      const int64_t t90 = pts[0] + (s.start - kAudioStart) * 9 / 1000;
      EXPECT_TRUE(known.count(t90) || known.count(t90 + 1) || known.count(t90 - 1)) << s.start;
    }
  }
}


// A seek as the graph passes it on: to every output pin.
HRESULT SeekTo(DemuxGraph& g, LONGLONG t) {
  HRESULT hr = S_OK;
  for (int i = 0; i < g.OutputCount() && hr == S_OK; ++i) {
    LONGLONG cur = t, stop = 0;
    hr = g.Seeking(i)->SetPositions(&cur, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
  }
  return hr;
}

// The duration from the PCR is ffprobe's, also across the clock's wrap.
TEST_F(TsDemuxGraphTest, DurationFromThePcr) {
  for (FixtureId id : {kH264Aac, kWrapping}) {
    SCOPED_TRACE(int(id));
    const std::string path = Need(id);
    if (path.empty()) continue;
    DemuxGraph g(CLSID_VelkTsPlaybackDemux);
    ASSERT_EQ(g.Open({}, path), S_OK);
    ASSERT_GT(g.OutputCount(), 0);
    LONGLONG d = 0;
    ASSERT_EQ(g.Seeking(0)->GetDuration(&d), S_OK);
    EXPECT_NEAR(double(d) / 1e7, velktest::FormatDuration(path), 0.2);
  }
}

// Seeks while stopped at 25, 50 and 75 %: each stream resumes with its
// first whole PES after the byte of that share of the file, stamps again
// from 3000000 with the discontinuity set.
TEST_F(TsDemuxGraphTest, SeeksResumeAtTheFirstWholePes) {
  const FixtureId id = kH264Aac;
  const std::string path = Need(id);
  if (path.empty()) return;
  const unsigned vpid = StreamPid(id, "v:0");
  const Bytes ref = ReferenceStream(id, vpid);
  const std::vector<velktest::ProbeFields> packets =
      velktest::ParseProbeEntries(velktest::Ffprobe(path, "-select_streams v:0 -show_entries packet=pos,size"),
                                  {"size"});
  ASSERT_FALSE(packets.empty());
  const size_t total = FixtureBytes(id).size();
  for (int share : {25, 50, 75}) {
    SCOPED_TRACE(share);
    DemuxGraph g(CLSID_VelkTsPlaybackDemux);
    ASSERT_EQ(g.Open({}, path), S_OK);
    LONGLONG d = 0;
    ASSERT_EQ(g.Seeking(0)->GetDuration(&d), S_OK);
    const LONGLONG t = d * share / 100;
    ASSERT_EQ(SeekTo(g, t), S_OK);
    ASSERT_TRUE(g.RunToEnd(kWait));
    const size_t byte = size_t(double(t) / double(d) * double(total));
    // The reference's bytes from the first packet that starts past it.
    size_t offset = 0;
    for (const auto& pk : packets) {
      if (std::stoull(pk.at("pos")) >= byte) break;
      offset += std::stoull(pk.at("size"));
    }
    const auto rs = g.Results();
    const PinResult* v = Find(rs, true);
    const PinResult* a = Find(rs, false);
    ASSERT_TRUE(v && a);
    ASSERT_LT(offset, ref.size());
    EXPECT_EQ(Concat(v->samples), Bytes(ref.begin() + ptrdiff_t(offset), ref.end()));
    const auto as = Stamped(a->samples), vs = Stamped(v->samples);
    ASSERT_FALSE(as.empty());
    ASSERT_FALSE(vs.empty());
    EXPECT_EQ(as[0].start, kAudioStart);
    EXPECT_TRUE(as[0].flags & AM_SAMPLE_DATADISCONTINUITY);
    EXPECT_TRUE(v->samples[0].flags & AM_SAMPLE_DATADISCONTINUITY);
  }
}

// A seek to the duration ends the streams at once; a seek to 0 after the
// end plays the file again.
TEST_F(TsDemuxGraphTest, SeekToTheEndAndBackAgain) {
  const std::string path = Need(kH264Aac);
  if (path.empty()) return;
  DemuxGraph g(CLSID_VelkTsPlaybackDemux);
  ASSERT_EQ(g.Open({}, path), S_OK);
  LONGLONG d = 0;
  ASSERT_EQ(g.Seeking(0)->GetDuration(&d), S_OK);
  ASSERT_EQ(SeekTo(g, d), S_OK);
  ASSERT_EQ(g.Control()->Run(), S_OK);
  ASSERT_TRUE(g.WaitAllEos(kWait));
  for (int i = 0; i < g.OutputCount(); ++i) EXPECT_EQ(Stamped(g.Sink(i)->Samples()).size(), 0u);
  const int videoPackets = velktest::CountPackets(path, "v:0");
  for (int i = 0; i < g.OutputCount(); ++i) g.Sink(i)->Reset();
  ASSERT_EQ(SeekTo(g, 0), S_OK);
  ASSERT_TRUE(g.WaitAllEos(kWait));
  const auto rs = g.Results();
  const PinResult* v = Find(rs, true);
  ASSERT_TRUE(v);
  EXPECT_EQ(int(Stamped(v->samples).size()), videoPackets);
  g.Control()->Stop();
}

bool IsVideoType(const DemuxGraph& g, int i) {
  CMediaType mt;
  return g.Output(i)->ConnectionMediaType(&mt) == S_OK && mt.majortype == MEDIATYPE_Video;
}

// A seek to the duration in the middle of the file: after the pins'
// flush only end-of-stream comes, none of the units read before the seek.
TEST_F(TsDemuxGraphTest, SeekToTheEndWhilePlayingSendsNothingStale) {
  const std::string path = Need(kH264Aac);
  if (path.empty()) return;
  DemuxGraph g(CLSID_VelkTsPlaybackDemux);
  ASSERT_EQ(g.Open({}, path), S_OK);
  ASSERT_EQ(g.OutputCount(), 2);
  const int v = IsVideoType(g, 0) ? 0 : 1;
  // The read thread stops in the middle once the video buffers are held.
  g.Sink(v)->SetHold(1000);
  ASSERT_EQ(g.Control()->Run(), S_OK);
  ALLOCATOR_PROPERTIES props{};
  CComQIPtr<IMemInputPin> mem(g.Sink(v)->InputPin());
  CComPtr<IMemAllocator> alloc;
  ASSERT_EQ(mem->GetAllocator(&alloc), S_OK);
  alloc->GetProperties(&props);
  ASSERT_TRUE(vt::WaitUntil([&] { return g.Sink(v)->HeldCount() >= props.cBuffers; }, kWait));
  LONGLONG d = 0;
  ASSERT_EQ(g.Seeking(0)->GetDuration(&d), S_OK);
  ASSERT_EQ(SeekTo(g, d), S_OK);
  int counts[2];
  for (int i = 0; i < 2; ++i) counts[i] = g.Sink(i)->SampleCount();
  ASSERT_TRUE(g.WaitAllEos(kWait));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(g.Sink(i)->SampleCount(), counts[i]) << i;
  g.Control()->Stop();
}

// Stop rewinds: the next run plays the file again from its first byte;
// disconnecting the input removes the pins and connecting again rescans.
TEST_F(TsDemuxGraphTest, StopRewindsAndReconnectRescans) {
  const std::string path = Need(kH264Aac);
  if (path.empty()) return;
  DemuxGraph g(CLSID_VelkTsPlaybackDemux);
  ASSERT_EQ(g.Open({}, path), S_OK);
  ASSERT_TRUE(g.RunToEnd(kWait));
  const auto first = g.Results();
  for (int i = 0; i < g.OutputCount(); ++i) g.Sink(i)->Reset();
  ASSERT_TRUE(g.RunToEnd(kWait));
  const auto second = g.Results();
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(Concat(first[i].samples), Concat(second[i].samples));

  CComPtr<IPin> in;
  ASSERT_EQ(g.Filter()->FindPin(u"Input", &in), S_OK);
  CComPtr<IPin> up;
  ASSERT_EQ(in->ConnectedTo(&up), S_OK);
  for (int i = 0; i < g.OutputCount(); ++i) {
    CComPtr<IPin> peer;
    if (g.Output(i)->ConnectedTo(&peer) == S_OK) {
      g.Graph()->Disconnect(peer);
      g.Graph()->Disconnect(g.Output(i));
    }
  }
  ASSERT_EQ(g.Graph()->Disconnect(in), S_OK);
  ASSERT_EQ(g.Graph()->Disconnect(up), S_OK);
  auto outputs = [&] {
    int n = 0;
    CComPtr<IEnumPins> e;
    g.Filter()->EnumPins(&e);
    IPin* p = nullptr;
    while (e->Next(1, &p, nullptr) == S_OK) {
      PIN_DIRECTION dir;
      p->QueryDirection(&dir);
      n += dir == PINDIR_OUTPUT;
      p->Release();
    }
    return n;
  };
  EXPECT_EQ(outputs(), 0);
  ASSERT_EQ(g.Graph()->ConnectDirect(up, in, nullptr), S_OK);
  EXPECT_EQ(outputs(), 2);
}

// At rate 2.0 the PTS distances are halved in the time stamps.
TEST_F(TsDemuxGraphTest, RateTwoHalvesTheDistances) {
  const std::string path = Need(kH264Aac);
  if (path.empty()) return;
  DemuxGraph g(CLSID_VelkTsPlaybackDemux);
  ASSERT_EQ(g.Open({}, path), S_OK);
  for (int i = 0; i < g.OutputCount(); ++i) ASSERT_EQ(g.Seeking(i)->SetRate(2.0), S_OK);
  EXPECT_EQ(g.Seeking(0)->SetRate(40.0), E_NOTIMPL);
  ASSERT_TRUE(g.RunToEnd(kWait));
  const auto rs = g.Results();
  const PinResult* a = Find(rs, false);
  ASSERT_TRUE(a);
  const auto as = Stamped(a->samples);
  const std::vector<int64_t> pts = velktest::PacketPts(path, "a:0");
  ASSERT_GT(as.size(), 10u);
  const std::set<int64_t> known(pts.begin(), pts.end());
  for (const auto& s : as) {
    const int64_t t90 = pts[0] + (s.start - kAudioStart) * 2 * 9 / 1000;
    EXPECT_TRUE(known.count(t90) || known.count(t90 + 1) || known.count(t90 - 1) || known.count(t90 + 2)) << s.start;
  }
}

// A sink of its own on an output pin made through IMpeg2Demultiplexer,
// with a reference for the caller.
vt::CollectingSink* Attach(DemuxGraph& g, IPin* out, LPCWSTR name) {
  auto* sink = vt::CollectingSink::Create();
  sink->AddRef();
  g.Graph()->AddFilter(sink, name);
  return SUCCEEDED(g.Graph()->ConnectDirect(out, sink->InputPin(), nullptr)) ? sink : nullptr;
}

CMediaType TypeOf(const GUID& major, const GUID& subtype) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&major);
  mt.SetSubtype(&subtype);
  return mt;
}

// Pins of an application's own: PID 0 as sections gives CRC-valid PATs of
// ffprobe's programs, the video PID as packets gives exactly its 188-byte
// packets (from the 204-byte copy) with the PID in the type-specific flags
// and no times.
TEST_F(TsDemuxGraphTest, PidMapsDeliverSectionsAndPackets) {
  const FixtureId id = kTwoPrograms;
  const std::string path = Need(id);
  if (path.empty()) return;
  DemuxGraph g(CLSID_VelkTsPlaybackDemux);
  ASSERT_EQ(g.Open(velktest::ts::To204(FixtureBytes(id), velktest::ts::Tail::Ones)), S_OK);
  CComQIPtr<IMpeg2Demultiplexer> demux(g.Filter());
  ASSERT_TRUE(demux);
  CMediaType psi = TypeOf(MEDIATYPE_MPEG2_SECTIONS, GUID_NULL);
  CMediaType ts = TypeOf(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT);
  CComPtr<IPin> dup;
  EXPECT_EQ(demux->CreateOutputPin(&psi, const_cast<LPWSTR>(u"H.264"), &dup), HRESULT(0x8004022D));
  EXPECT_EQ(demux->CreateOutputPin(&psi, const_cast<LPWSTR>(u"PSI"), &dup), E_FAIL);  // two pins at most
  EXPECT_EQ(demux->DeleteOutputPin(const_cast<LPWSTR>(u"none")), E_INVALIDARG);
  ASSERT_EQ(demux->DeleteOutputPin(const_cast<LPWSTR>(u"H.264")), S_OK);
  ASSERT_EQ(demux->DeleteOutputPin(const_cast<LPWSTR>(u"AAC")), S_OK);
  EXPECT_EQ(demux->DeleteOutputPin(const_cast<LPWSTR>(u"AAC")), E_OUTOFMEMORY);
  CComPtr<IPin> psiPin, tsPin;
  ASSERT_EQ(demux->CreateOutputPin(&psi, const_cast<LPWSTR>(u"PSI"), &psiPin), S_OK);
  ASSERT_EQ(demux->CreateOutputPin(&ts, const_cast<LPWSTR>(u"TS"), &tsPin), S_OK);
  EXPECT_EQ(demux->SetOutputPinMediaType(const_cast<LPWSTR>(u"AAC"), &ts), E_INVALIDARG);
  const unsigned vpid = StreamPid(id, "v:0");
  ULONG pat = 0, video = vpid;
  CComQIPtr<IMPEG2PIDMap> psiMap(psiPin), tsMap(tsPin);
  ASSERT_EQ(psiMap->MapPID(1, &pat, MEDIA_MPEG2_PSI), S_OK);
  ASSERT_EQ(tsMap->MapPID(1, &video, MEDIA_TRANSPORT_PACKET), S_OK);
  vt::CollectingSink* psiSink = Attach(g, psiPin, u"psi sink");
  vt::CollectingSink* tsSink = Attach(g, tsPin, u"ts sink");
  ASSERT_TRUE(psiSink && tsSink);  // (a failed connection leaks its sink)
  ASSERT_EQ(g.Control()->Run(), S_OK);
  ASSERT_TRUE(psiSink->WaitForEndOfStream(kWait));
  ASSERT_TRUE(tsSink->WaitForEndOfStream(kWait));
  g.Control()->Stop();

  const std::string programs = velktest::Ffprobe(path, "-show_programs");
  const auto sections = psiSink->Samples();
  ASSERT_FALSE(sections.empty());
  for (const auto& s : sections) {
    ASSERT_GE(s.data.size(), 12u);
    EXPECT_EQ(velkbits::Crc32Mpeg(s.data.data(), s.data.size()), 0u);
    EXPECT_EQ(s.data[0], 0x00);  // table_id of the PAT
    EXPECT_FALSE(s.flags & AM_SAMPLE_TIMEVALID);
    EXPECT_EQ(s.type_specific_flags & 0x1FFF, 0u);
    // Each entry is a program ffprobe lists, with its PMT PID.
    for (size_t i = 8; i + 4 <= s.data.size() - 4; i += 4) {
      const unsigned number = (s.data[i] << 8) | s.data[i + 1];
      const unsigned pmt = ((s.data[i + 2] & 0x1F) << 8) | s.data[i + 3];
      EXPECT_NE(programs.find("program_num=" + std::to_string(number)), std::string::npos);
      EXPECT_NE(programs.find("pmt_pid=" + std::to_string(pmt)), std::string::npos);
    }
  }
  const Bytes& file = FixtureBytes(id);
  std::vector<Bytes> expected;
  for (size_t off = 0; off + 188 <= file.size(); off += 188) {
    if (PidOf(&file[off]) == vpid) expected.emplace_back(file.begin() + ptrdiff_t(off), file.begin() + ptrdiff_t(off + 188));
  }
  const auto packets = tsSink->Samples();
  ASSERT_EQ(packets.size(), expected.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    ASSERT_EQ(packets[i].data, expected[i]) << i;
    EXPECT_EQ(packets[i].type_specific_flags & 0x1FFF, vpid);
    EXPECT_FALSE(packets[i].flags & AM_SAMPLE_TIMEVALID);
  }
  psiSink->Release();
  tsSink->Release();
}

// With nothing connected to the input, a pin of the application's own
// still gets end-of-stream when the graph runs.
TEST_F(TsDemuxGraphTest, NoInputEndsTheStreams) {
  DemuxGraph g(CLSID_VelkTsPlaybackDemux);
  ASSERT_TRUE(SUCCEEDED(g.Open(Bytes(0x1000, 0x47))));
  ASSERT_EQ(g.OutputCount(), 0);
  CComPtr<IPin> in, up;
  ASSERT_EQ(g.Filter()->FindPin(u"Input", &in), S_OK);
  ASSERT_EQ(in->ConnectedTo(&up), S_OK);
  ASSERT_EQ(g.Graph()->Disconnect(in), S_OK);
  ASSERT_EQ(g.Graph()->Disconnect(up), S_OK);
  CComQIPtr<IMpeg2Demultiplexer> demux(g.Filter());
  CMediaType ts = TypeOf(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT);
  CComPtr<IPin> pin;
  ASSERT_EQ(demux->CreateOutputPin(&ts, const_cast<LPWSTR>(u"TS"), &pin), S_OK);
  vt::CollectingSink* sink = Attach(g, pin, u"ts sink");
  ASSERT_TRUE(sink);
  ASSERT_EQ(g.Control()->Run(), S_OK);
  EXPECT_TRUE(sink->WaitForEndOfStream(kWait));
  g.Control()->Stop();
  EXPECT_EQ(sink->SampleCount(), 0);
  sink->Release();
}

// Files that give no pins, or play boundedly, and never crash or hang.
TEST_F(TsDemuxGraphTest, BadInputGivesNoPinsOrBoundedPlayback) {
  const Bytes& good = FixtureBytes(kMpeg2Ac3);
  const Bytes& audio = FixtureBytes(kAudioOnly);
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(audio.empty());
  Bytes cut(good.begin(), good.begin() + 0x1FFFFF);
  Bytes random(0x300000);
  uint32_t x = 12345;
  for (auto& b : random) b = uint8_t((x = x * 1103515245 + 12345) >> 16);
  // Every sequence header with a reserved frame-rate code (9 to 15).
  Bytes badRate = good;
  int patched = 0;
  for (size_t i = 0; i + 8 < badRate.size(); ++i) {
    if (badRate[i] || badRate[i + 1] || badRate[i + 2] != 1 || badRate[i + 3] != 0xB3) continue;
    badRate[i + 7] = uint8_t((badRate[i + 7] & 0xF0) | (9 + patched % 7));
    ++patched;
  }
  ASSERT_GT(patched, 10);
  struct Case {
    const char* what;
    const Bytes* bytes;
  } cases[] = {{"0x1FFFFF bytes", &cut}, {"no video program", &audio}, {"random bytes", &random},
               {"frame_rate_code 9 to 15", &badRate}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DemuxGraph g(CLSID_VelkTsPlaybackDemux);
    EXPECT_TRUE(SUCCEEDED(g.Open(*c.bytes)));  // the connection stands
    EXPECT_EQ(g.OutputCount(), 0);
  }
  // PES lengths past their data: every video PES claims a long header and
  // a long packet; the file plays to its end all the same.
  Bytes lengths = FixtureBytes(kH264Aac);
  const unsigned vpid = StreamPid(kH264Aac, "v:0");
  for (size_t off = 0; off + 188 <= lengths.size(); off += 188) {
    uint8_t* p = lengths.data() + off;
    if (PidOf(p) != vpid || !(p[1] & 0x40)) continue;
    size_t pay = ((p[3] >> 4) & 3) == 3 ? 5 + p[4] : 4;
    if (pay + 9 > 188 || (pay > 100 && off > 0x300000)) continue;
    if (off > 0x280000) {
      p[pay + 4] = 0xFF;
      p[pay + 5] = 0xFF;
      p[pay + 8] = 0xFF;
    }
  }
  DemuxGraph g(CLSID_VelkTsPlaybackDemux);
  ASSERT_EQ(g.Open(lengths), S_OK);
  EXPECT_TRUE(g.RunToEnd(kWait));
}

// Stop returns while downstream holds every buffer, and in the middle of
// seeks.
TEST_F(TsDemuxGraphTest, StopReturnsWithBuffersHeldAndDuringSeeks) {
  const std::string path = Need(kH264Aac);
  if (path.empty()) return;
  {
    DemuxGraph g(CLSID_VelkTsPlaybackDemux);
    ASSERT_EQ(g.Open({}, path), S_OK);
    for (int i = 0; i < g.OutputCount(); ++i) g.Sink(i)->SetHold(1000);
    ASSERT_EQ(g.Control()->Run(), S_OK);
    // The read thread waits once one pin's buffers are all held.
    std::vector<LONG> buffers;
    for (int i = 0; i < g.OutputCount(); ++i) {
      ALLOCATOR_PROPERTIES props{};
      CComQIPtr<IMemInputPin> mem(g.Sink(i)->InputPin());
      CComPtr<IMemAllocator> alloc;
      ASSERT_EQ(mem->GetAllocator(&alloc), S_OK);
      alloc->GetProperties(&props);
      buffers.push_back(props.cBuffers);
    }
    EXPECT_TRUE(vt::WaitUntil(
        [&] {
          for (int i = 0; i < g.OutputCount(); ++i) {
            if (g.Sink(i)->HeldCount() >= buffers[size_t(i)]) return true;
          }
          return false;
        },
        kWait));
    EXPECT_EQ(g.Control()->Stop(), S_OK);
    for (int i = 0; i < g.OutputCount(); ++i) g.Sink(i)->ReleaseHeld(1000);
  }
  {
    DemuxGraph g(CLSID_VelkTsPlaybackDemux);
    ASSERT_EQ(g.Open({}, path), S_OK);
    ASSERT_EQ(g.Control()->Run(), S_OK);
    ASSERT_TRUE(g.Sink(0)->WaitForSamples(10, kWait));
    LONGLONG d = 0, stop = 0;
    g.Seeking(0)->GetDuration(&d);
    for (int k = 1; k < 4; ++k) {
      LONGLONG t = d * k / 4;
      EXPECT_EQ(g.Seeking(k % 2)->SetPositions(&t, AM_SEEKING_AbsolutePositioning, &stop, 0), S_OK);
    }
    EXPECT_EQ(g.Control()->Stop(), S_OK);
  }
}

// Filter-level answers that need no file.
TEST_F(TsDemuxGraphTest, FilterAndPinAnswers) {
  CComPtr<IBaseFilter> f;
  ASSERT_EQ(CoCreateInstance(CLSID_VelkTsPlaybackDemux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&f)),
            S_OK);
  CComQIPtr<ISpecifyPropertyPages> pages(f);
  CAUUID cauuid{};
  EXPECT_EQ(pages->GetPages(&cauuid), S_FALSE);
  EXPECT_EQ(cauuid.cElems, 0u);
  CComQIPtr<IMpeg2Demultiplexer> demux(f);
  CComQIPtr<IAVDemultiplexer> self(f);
  ASSERT_TRUE(demux && self);
  EXPECT_EQ(demux->DeleteOutputPin(const_cast<LPWSTR>(u"x")), E_OUTOFMEMORY);
  CMediaType sec = TypeOf(MEDIATYPE_MPEG2_SECTIONS, GUID_NULL);
  CComPtr<IPin> pin;
  ASSERT_EQ(demux->CreateOutputPin(&sec, const_cast<LPWSTR>(u"S"), &pin), S_OK);
  CComQIPtr<IMPEG2PIDMap> map(pin);
  CComQIPtr<IMediaSeeking> seek(pin);
  ASSERT_TRUE(map && seek);

  // 40 PIDs; 7 also as sections; Clone starts from the first entry.
  std::vector<ULONG> pids;
  for (ULONG p = 0x100; p < 0x100 + 40; ++p) pids.push_back(p);
  ASSERT_EQ(map->MapPID(ULONG(pids.size()), pids.data(), MEDIA_TRANSPORT_PACKET), S_OK);
  EXPECT_EQ(map->MapPID(0, pids.data(), MEDIA_TRANSPORT_PACKET), E_INVALIDARG);
  ULONG seven = 0x107;
  ASSERT_EQ(map->MapPID(1, &seven, MEDIA_MPEG2_PSI), S_OK);
  CComPtr<IEnumPIDMap> e;
  ASSERT_EQ(map->EnumPIDMap(&e), S_OK);
  PID_MAP one{};
  ULONG got = 0;
  ASSERT_EQ(e->Next(1, &one, &got), S_OK);
  CComPtr<IEnumPIDMap> clone;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  std::vector<PID_MAP> all(60);
  ASSERT_EQ(clone->Next(60, all.data(), &got), S_OK);
  EXPECT_EQ(got, 41u);
  EXPECT_EQ(all[0].ulPID, 0x100u);
  EXPECT_EQ(clone->Next(1, all.data(), &got), E_OUTOFMEMORY);
  EXPECT_EQ(got, 0u);
  // Unmapping the PID under two content types removes both entries.
  ASSERT_EQ(map->UnmapPID(1, &seven), S_OK);
  CComPtr<IEnumPIDMap> after;
  ASSERT_EQ(map->EnumPIDMap(&after), S_OK);
  ASSERT_EQ(after->Next(60, all.data(), &got), S_OK);
  EXPECT_EQ(got, 39u);
  for (ULONG i = 0; i < got; ++i) EXPECT_NE(all[i].ulPID, 0x107u);

  DWORD caps = 0x41;
  EXPECT_EQ(seek->CheckCapabilities(&caps), S_FALSE);
  caps = 0x40;
  EXPECT_EQ(seek->CheckCapabilities(&caps), E_FAIL);
  caps = 0x3F;
  EXPECT_EQ(seek->CheckCapabilities(&caps), S_OK);
  GUID format{};
  EXPECT_EQ(seek->GetTimeFormat(&format), S_OK);
  EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
  EXPECT_EQ(seek->SetTimeFormat(&TIME_FORMAT_BYTE), E_NOTIMPL);
}

// The copy in 204-byte packets plays the same bytes; a packet dropped out
// of a video PES under 32 KiB loses that PES and marks the next sample.
TEST_F(TsDemuxGraphTest, PacketCopiesAndLosses) {
  const FixtureId id = kH264Aac;
  const Bytes& ts = FixtureBytes(id);
  ASSERT_FALSE(ts.empty());
  const unsigned vpid = StreamPid(id, "v:0"), apid = StreamPid(id, "a:0");
  const Bytes vref = ReferenceStream(id, vpid), aref = ReferenceStream(id, apid);
  {
    DemuxGraph g(CLSID_VelkTsPlaybackDemux);
    ASSERT_EQ(g.Open(velktest::ts::To204(ts, velktest::ts::Tail::Parity)), S_OK);
    ASSERT_EQ(g.OutputCount(), 2);
    ASSERT_TRUE(g.RunToEnd(kWait));
    const auto rs = g.Results();
    EXPECT_EQ(Concat(Find(rs, true)->samples), vref);
    EXPECT_EQ(Concat(Find(rs, false)->samples), aref);
  }
  velktest::ts::Drop drop;
  ASSERT_TRUE(velktest::ts::ChooseDrop(ts, uint16_t(vpid), &drop));
  DemuxGraph g(CLSID_VelkTsPlaybackDemux);
  ASSERT_EQ(g.Open(velktest::ts::DropPacket(ts, drop.packet)), S_OK);
  ASSERT_TRUE(g.RunToEnd(kWait));
  const auto rs = g.Results();
  const PinResult* v = Find(rs, true);
  ASSERT_TRUE(v);
  // ffprobe's packets of the untouched file, one per PES, less the lost one.
  const std::vector<velktest::ProbeFields> sizes = velktest::ParseProbeEntries(
      velktest::Ffprobe(FixturePath(id), "-select_streams v:0 -show_entries packet=size"), {"size"});
  ASSERT_GT(sizes.size(), drop.pes + 1);
  Bytes expected;
  size_t off = 0;
  for (size_t k = 0; k < sizes.size(); ++k) {
    const size_t n = std::stoull(sizes[k].at("size"));
    if (k != drop.pes) expected.insert(expected.end(), vref.begin() + ptrdiff_t(off), vref.begin() + ptrdiff_t(off + n));
    off += n;
  }
  EXPECT_EQ(Concat(v->samples), expected);
  const auto vs = Stamped(v->samples);
  ASSERT_EQ(vs.size(), sizes.size() - 1);
  for (size_t k = 0; k < vs.size(); ++k) {
    if (k == drop.pes) {
      EXPECT_EQ(vs[k].type_specific_flags, 0x1234FFFFu);
      EXPECT_FALSE(vs[k].flags & AM_SAMPLE_DATADISCONTINUITY);
    } else if (k > 0) {
      EXPECT_NE(vs[k].type_specific_flags, 0x1234FFFFu) << k;
    }
  }
}

// The toolkit's hostile edits (damaged PSI and PES headers, cuts): no
// crash, hang or over-read; a long PAT after a short one that failed its
// CRC is still found.
TEST_F(TsDemuxGraphTest, HostileEditsPlayBoundedly) {
  const Bytes& ts = FixtureBytes(kH264Aac);
  ASSERT_FALSE(ts.empty());
  for (const auto& c : velktest::ts::HostileCases(ts)) {
    SCOPED_TRACE(c.name);
    DemuxGraph g(CLSID_VelkTsPlaybackDemux);
    ASSERT_TRUE(SUCCEEDED(g.Open(c.bytes)));
    if (g.OutputCount()) {
      EXPECT_TRUE(g.RunToEnd(kWait));
    }
  }
  DemuxGraph g(CLSID_VelkTsPlaybackDemux);
  ASSERT_EQ(g.Open(velktest::ts::DamagePsi(ts, velktest::ts::PsiDamage::LongPatAfterBadShort)), S_OK);
  EXPECT_EQ(g.OutputCount(), 2);
}

// 360 pictures and twelve seconds of the 440 Hz tone.
TEST_F(TsDemuxGraphTest, OutsideDecodersGivePicturesAndTone) {
  ASSERT_TRUE(velktest::register_module("velkh264dec"));
  ASSERT_TRUE(velktest::register_module("velkaacdec"));
  const std::string path = FixturePath(kH264Aac);
  ASSERT_FALSE(path.empty());
  DemuxGraph g(CLSID_VelkTsPlaybackDemux);
  g.SetMiddle([](const AM_MEDIA_TYPE& mt) {
    CComPtr<IBaseFilter> f;
    CoCreateInstance(mt.majortype == MEDIATYPE_Video ? CLSID_VelkH264Decoder : CLSID_VelkAACDecoder, nullptr,
                     CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f));
    return f;
  });
  ASSERT_EQ(g.Open({}, path), S_OK);
  ASSERT_EQ(g.OutputCount(), 2);
  ASSERT_TRUE(g.RunToEnd(kWait));
  const auto rs = g.Results();
  int video = 0, audio = 1;
  if (rs[0].type.majortype != MEDIATYPE_Video) std::swap(video, audio);
  EXPECT_EQ(g.Sink(video)->SampleCount(), velktest::CountFrames(path, "v:0"));
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(g.Sink(audio)->InputPin()->ConnectionMediaType(&mt), S_OK);
  const WORD channels = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->nChannels;
  const DWORD rate = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->nSamplesPerSec;
  FreeMediaType(mt);
  ASSERT_GT(channels, 0);
  std::vector<int16_t> first;
  for (const auto& s : g.Sink(audio)->Samples()) {
    const auto* pcm = reinterpret_cast<const int16_t*>(s.data.data());
    for (size_t i = 0; i + channels <= s.data.size() / 2; i += channels) first.push_back(pcm[i]);
  }
  EXPECT_NEAR(double(first.size()), 12.0 * rate, 4096.0);
  int crossings = 0;
  for (size_t i = 1; i < first.size(); ++i) crossings += (first[i - 1] < 0) != (first[i] < 0);
  EXPECT_NEAR(crossings / 2.0 / (double(first.size()) / rate), 440.0, 5.0);
}

}  // namespace

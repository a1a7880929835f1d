// 'AVC1' input: length-prefixed H.264 with its parameter sets in an
// MPEG2VIDEOINFO format block reaches the parser in start-code form that
// ffmpeg decodes to the same frames; malformed blocks and samples are
// refused without harm.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "avc1_annexb.h"
#include "digest.h"
#include "dvdmedia.h"
#include "filter_support.h"
#include "graph_runner.h"
#include "probe.h"
#include "testing.h"
#include "velk_dshow_testing.h"

namespace vt = velk::dstest;
using namespace hlsfilttest;
using namespace hlstsmuxer;
using namespace velkbits;

namespace {

using Bytes = std::vector<uint8_t>;

// The NAL units of a start-code stream, without their start codes.
std::vector<Bytes> SplitNals(const uint8_t* p, size_t n) {
  std::vector<Bytes> out;
  size_t i = 0, start = SIZE_MAX;
  while (i + 3 <= n) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      if (start != SIZE_MAX) {
        size_t end = i;
        while (end > start && p[end - 1] == 0) --end;
        out.emplace_back(p + start, p + end);
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start != SIZE_MAX && start < n) out.emplace_back(p + start, p + n);
  return out;
}

void PutLength(Bytes* out, size_t v, int size) {
  for (int i = size - 1; i >= 0; --i) out->push_back(uint8_t(v >> (8 * i)));
}

// An MPEG2VIDEOINFO block: the length size in dwFlags, each set behind a
// two-byte length.
CMediaType Avc1Type(const std::vector<Bytes>& sets, int lengthSize) {
  Bytes seq;
  for (const Bytes& s : sets) {
    PutLength(&seq, s.size(), 2);
    seq.insert(seq.end(), s.begin(), s.end());
  }
  CMediaType mt = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_AVC1);
  mt.SetFormatType(&FORMAT_MPEG2Video);
  const size_t size = offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + seq.size();
  BYTE* block = mt.AllocFormatBuffer(ULONG(size));
  std::memset(block, 0, size);
  MPEG2VIDEOINFO* info = reinterpret_cast<MPEG2VIDEOINFO*>(block);
  info->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->hdr.bmiHeader.biWidth = 160;
  info->hdr.bmiHeader.biHeight = 120;
  info->cbSequenceHeader = DWORD(seq.size());
  info->dwFlags = DWORD(lengthSize);
  std::memcpy(block + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), seq.data(), seq.size());
  return mt;
}

struct Avc1Clip {
  std::string annexB;             // the ffmpeg-made file
  std::vector<Bytes> sets;        // SPS and PPS
  std::vector<std::vector<Bytes>> units;  // per access unit: its other NAL units
};

class Avc1Test : public velktest::RootTest {
 protected:
  void SetUp() override {
    if (!velktest::have_tool("ffmpeg") || !velktest::have_tool("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    clip_.annexB = root_.path() + "/clip.h264";
    ASSERT_TRUE(velktest::Ffmpeg("-f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 30 -c:v libx264 -bf 2 -g 12 "
                                 "-x264-params log-level=error:scenecut=0 -bsf:v h264_metadata=aud=remove -f h264 " +
                                 velktest::Quote(clip_.annexB)));
    const std::string data = velktest::read_file(clip_.annexB);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    for (const auto& span : velktest::ProbeFrameSpans(clip_.annexB, "h264")) {
      std::vector<Bytes> au;
      for (Bytes& nal : SplitNals(bytes + span.pos, span.size)) {
        const int type = nal[0] & 0x1F;
        if (type == 7 || type == 8) {
          if (clip_.sets.size() < 2) clip_.sets.push_back(nal);
          continue;
        }
        au.push_back(std::move(nal));
      }
      clip_.units.push_back(std::move(au));
    }
    ASSERT_EQ(30u, clip_.units.size());
    ASSERT_EQ(2u, clip_.sets.size());
  }

  Bytes Sample(size_t i, int lengthSize) {
    Bytes s;
    for (const Bytes& nal : clip_.units[i]) {
      PutLength(&s, nal.size(), lengthSize);
      s.insert(s.end(), nal.begin(), nal.end());
    }
    return s;
  }

  Avc1Clip clip_;
};

}  // namespace

// Through a connected pin: every frame decodes to the original's pictures.
TEST_F(Avc1Test, LengthPrefixedSamplesReachTheParserAsStartCodes) {
  for (int lengthSize : {4, 2}) {
    SCOPED_TRACE(lengthSize);
    FilterHolder mux;
    vt::GraphRunner g;
    Feeder f(g, mux.get(), Avc1Type(clip_.sets, lengthSize));
    ASSERT_HR(S_OK, f.hr);
    CMuxInputPin* pin = f.pin;
    EXPECT_EQ(kHlsStreamH264, pin->kind);
    RecordingParser* rec = RecordOn(pin, false);
    SampleMaker samples(1 << 20);
    for (size_t i = 0; i < clip_.units.size(); ++i)
      ASSERT_HR(S_OK, pin->Receive(samples.Make(Sample(i, lengthSize), REFERENCE_TIME(i) * 400000,
                                                REFERENCE_TIME(i + 1) * 400000)));
    ASSERT_EQ(clip_.units.size(), rec->samples.size());
    Bytes stream;
    for (const auto& s : rec->samples) stream.insert(stream.end(), s.bytes.begin(), s.bytes.end());
    const std::string out = root_.path() + "/converted.h264";
    velktest::write_file(out, std::string(stream.begin(), stream.end()));
    EXPECT_EQ(30, velktest::CountFrames(out, "v", "-f h264"));
    EXPECT_EQ(velktest::FrameMd5("-f h264 -i " + velktest::Quote(clip_.annexB)),
              velktest::FrameMd5("-f h264 -i " + velktest::Quote(out)));
    EXPECT_EQ("", velktest::DecodeErrors(out, "-f h264"));
  }
}

// The whole filter: 'AVC1' in, a transport stream out whose video decodes
// to the original's pictures, end of stream passed on. A gate holds the
// samples until Run has returned (the session starts in Run; what comes
// during the pause before it is dropped).
TEST_F(Avc1Test, ThroughTheFilterIntoATransportStream) {
  FilterHolder mux;
  std::atomic<bool> running{false};  // outlives the graph, which the gate waits in
  vt::GraphRunner g;
  struct Opener {
    std::atomic<bool>& open;
    ~Opener() { open = true; }  // a failed step lets the gate go before the graph stops
  } opener{running};
  const CMediaType mt = Avc1Type(clip_.sets, 4);
  vt::ScriptedSource* src = vt::ScriptedSource::Create(mt);
  CComPtr<IBaseFilter> srcHolder(src);
  std::vector<vt::ScriptItem> script;
  for (size_t i = 0; i < clip_.units.size(); ++i) {
    vt::ScriptItem item;
    item.data = Sample(i, 4);
    item.start = REFERENCE_TIME(i) * 400000;
    item.stop = item.start + 400000;
    script.push_back(std::move(item));
  }
  src->SetScript(std::move(script));
  vt::PassThroughFilter* gate = vt::PassThroughFilter::Create(mt);
  CComPtr<IBaseFilter> gateHolder(gate);
  gate->SetHook([&running](IMediaSample*) {
    vt::WaitUntil([&running] { return running.load(); }, 20000);
    return S_OK;
  });
  vt::CollectingSink* sink = vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT));
  CComPtr<IBaseFilter> sinkHolder(sink);
  ASSERT_HR(S_OK, g.Chain({srcHolder, gateHolder, mux.base(), sinkHolder}));
  EXPECT_EQ(kHlsStreamH264, mux->inputPins[0]->kind);
  CComQIPtr<IMediaFilter> mf(g.graph());
  ASSERT_HR(S_OK, mf->SetSyncSource(nullptr));  // unpaced
  ASSERT_HR(S_OK, g.Run());
  running = true;
  ASSERT_TRUE(sink->WaitForEndOfStream(20000));
  ASSERT_HR(S_OK, g.Stop());
  std::string ts;
  for (const auto& s : sink->Samples()) ts.append(s.data.begin(), s.data.end());
  const std::string out = root_.path() + "/avc1.ts";
  velktest::write_file(out, ts);
  EXPECT_EQ(30, velktest::CountFrames(out, "v"));
  EXPECT_EQ(velktest::FrameMd5("-f h264 -i " + velktest::Quote(clip_.annexB), "-fps_mode passthrough"),
            velktest::FrameMd5("-i " + velktest::Quote(out), "-map 0:v -fps_mode passthrough"));
}

// A damaged sample is dropped whole; the next good one goes through.
TEST_F(Avc1Test, MalformedSamplesAreDropped) {
  FilterHolder mux;
  vt::GraphRunner g;
  Feeder f(g, mux.get(), Avc1Type(clip_.sets, 4));
  ASSERT_HR(S_OK, f.hr);
  CMuxInputPin* pin = f.pin;
  RecordingParser* rec = RecordOn(pin, false);
  SampleMaker samples(1 << 20);
  const Bytes good = Sample(0, 4);
  Bytes longer = good;
  longer[3] = uint8_t(longer[3] + 1);  // the first length runs one byte past
  Bytes truncated(good.begin(), good.begin() + 3);
  Bytes emptyUnit = {0, 0, 0, 0};
  Bytes cutTail = good;
  cutTail.push_back(0);
  cutTail.push_back(0);
  for (const Bytes& bad : {longer, truncated, emptyUnit, cutTail})
    EXPECT_HR(S_OK, pin->Receive(samples.Make(bad, 0, 400000)));
  EXPECT_TRUE(rec->samples.empty());
  EXPECT_HR(S_OK, pin->Receive(samples.Make(good, 0, 400000)));
  ASSERT_EQ(1u, rec->samples.size());
  // The key frame carries the parameter sets ahead of its slice.
  const std::vector<Bytes> nals = SplitNals(rec->samples[0].bytes.data(), rec->samples[0].bytes.size());
  size_t idr = 0;
  while (idr < nals.size() && (nals[idr][0] & 0x1F) != 5) ++idr;
  ASSERT_GE(idr, 2u);
  ASSERT_LT(idr, nals.size());
  EXPECT_EQ(clip_.sets[0], nals[idr - 2]);
  EXPECT_EQ(clip_.sets[1], nals[idr - 1]);
}

TEST(Avc1FormatBlock, RefusesWhatItCannotRead) {
  const Bytes sps = {0x67, 0x42, 0xC0, 0x1E, 0xDA};
  const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
  struct Case {
    const char* what;
    int lengthSize;
    std::vector<Bytes> sets;
    long sizeDelta;  // added to cbSequenceHeader
    bool ok;
  } cases[] = {
      {"good, 4", 4, {sps, pps}, 0, true},
      {"good, 1", 1, {sps, pps}, 0, true},
      {"length size 3", 3, {sps, pps}, 0, false},
      {"length size 0", 0, {sps, pps}, 0, false},
      {"no sets", 4, {}, 0, false},
      {"header past the block", 4, {sps, pps}, 1, false},
      {"header shorter than its last set", 4, {sps, pps}, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMediaType mt = Avc1Type(c.sets, c.lengthSize);
    reinterpret_cast<MPEG2VIDEOINFO*>(mt.Format())->cbSequenceHeader += DWORD(c.sizeDelta);
    int32_t size = 0;
    Bytes parsed;
    EXPECT_EQ(c.ok, ParseAvc1FormatBlock(mt.Format(), mt.FormatLength(), &size, &parsed));
    EXPECT_EQ(c.ok ? S_OK : E_FAIL, CMuxInputPin::Avc1Config(&mt, nullptr, nullptr) ? S_OK : E_FAIL);
    if (c.ok) {
      EXPECT_EQ(c.lengthSize, size);
      const Bytes want = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
      EXPECT_EQ(want, parsed);
    }
  }
  // A block shorter than the fixed part, and the wrong format type.
  CMediaType mt = Avc1Type({sps, pps}, 4);
  EXPECT_FALSE(ParseAvc1FormatBlock(mt.Format(), 100, nullptr, nullptr));
  mt.SetFormatType(&FORMAT_VideoInfo);
  EXPECT_FALSE(CMuxInputPin::Avc1Config(&mt, nullptr, nullptr));
  CMediaType bare = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_AVC1);
  EXPECT_FALSE(CMuxInputPin::Avc1Config(&bare, nullptr, nullptr));
}

// What the pin hands its parser for hand-made 'AVC1' samples, pinned by
// its MD5: sets put ahead of an IDR slice without an SPS before it, kept
// out when one comes first, the length sizes, and the samples dropped.
TEST(Avc1Output, BytesAreUnchanged) {
  const Bytes sps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80};
  const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
  const Bytes aud = {0x09, 0xF0}, sei = {0x06, 0x05, 0x01, 0x80};
  const Bytes idr = {0x65, 0x88, 0x84, 0x00, 0x00, 0x03, 0x01, 0x21}, idr2 = {0x65, 0x00, 0x9A, 0x11};
  const Bytes slice = {0x41, 0x9A, 0x02, 0x00, 0x00, 0x00, 0x10}, tiny = {0x01};
  const Bytes nothing;
  const std::vector<std::vector<Bytes>> samples = {
      {aud, sei, idr, idr2},        // sets ahead of the first IDR slice
      {sps, pps, idr},              // its own sets: none added
      {idr, sps, pps, idr2},        // an SPS after the IDR slice
      {slice, slice},               // no IDR slice
      {aud, slice, nothing},        // a zero length at the end
      {aud, nothing, idr},          // a zero length inside: dropped
      {nothing},                    // only a zero length: nothing passed on
      {tiny, idr, tiny},
      {sei, pps, idr},              // a PPS is no SPS
  };
  std::string record;
  for (int lengthSize : {4, 2, 1}) {
    FilterHolder mux;
    vt::GraphRunner g;
    Feeder f(g, mux.get(), Avc1Type({sps, pps}, lengthSize));
    ASSERT_HR(S_OK, f.hr);
    RecordingParser* rec = RecordOn(f.pin, false);
    SampleMaker maker(1 << 16);
    for (size_t i = 0; i < samples.size(); ++i) {
      Bytes s;
      for (const Bytes& nal : samples[i]) {
        PutLength(&s, nal.size(), lengthSize);
        s.insert(s.end(), nal.begin(), nal.end());
      }
      ASSERT_HR(S_OK, f.pin->Receive(maker.Make(s, REFERENCE_TIME(i) * 400000, REFERENCE_TIME(i + 1) * 400000)));
      // A length running past the sample, and a sample cut inside a length.
      Bytes over = s;
      if (!over.empty()) over.pop_back();
      if (!over.empty()) {
        ASSERT_HR(S_OK, f.pin->Receive(maker.Make(over, 0, 400000)));
      }
    }
    record += "|" + std::to_string(rec->samples.size()) + ":";
    for (const auto& r : rec->samples) {
      record += std::to_string(r.start) + "," + std::to_string(r.bytes.size()) + ";";
      record.append(r.bytes.begin(), r.bytes.end());
    }
  }
  EXPECT_EQ("ddbf908a05d2345a2ebf7c0921188556", velktest::md5_hex(record)) << record.size() << " bytes";
}

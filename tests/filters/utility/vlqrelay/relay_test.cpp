// The data relay: samples handed in through IVelkCodecControl leave in the
// caller's thread with their times and sync marks; flushes reach the peer;
// bad records and unconnected or stopped relays answer errors at once; an
// x264 stream relayed access unit by access unit through the outside
// H.264 decoder decodes as ffmpeg decodes it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "avref.h"
#include "graph_runner.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "velk_h264dec.h"
#include "vlqrelay.h"

namespace {

namespace vt = velk::dstest;

// Drives the relay from outside, in the caller's role, and judges it by the return codes and by
// what a collecting sink received. The fixture creates a fresh relay for each test and finds its
// output pin; a test then connects a sink, starts the graph, and only after that can samples pass.
// The relay has no upstream filter here, since data enters through the control interface. The last
// test puts a real decoder between relay and sink and compares pictures with reference hashes,
// from a stream encoded once and shared through a static.
class RelayTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("vlqrelay"));
    ASSERT_EQ(CoCreateInstance(CLSID_VelkDataRelay, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&relay)),
              S_OK);
    control = CComQIPtr<IVelkCodecControl>(relay);
    ASSERT_TRUE(control);
    ASSERT_EQ(relay->FindPin(u"Output", &out), S_OK);
  }
  // A negative start marks the sample as no sync point and leaves it without a time. The record
  // only points at the caller's bytes, so data has to stay alive until the call returns.
  int32_t Send(int64_t start, std::vector<BYTE>& data) {
    VLQ_RELAY_SAMPLE s{start, int32_t(data.size()), data.data()};
    return control->SetParameter(VLQ_RELAY_PARAM_SAMPLE, &s);
  }
  // Relay into a sink taking H.264, in a running graph.
  void ConnectSink() {
    sink = vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264));
    ASSERT_EQ(runner.Add(relay, u"Relay"), S_OK);
    ASSERT_EQ(runner.Add(sink, u"Sink"), S_OK);
    ASSERT_EQ(runner.graph()->ConnectDirect(out, sink->InputPin(), nullptr), S_OK);
  }

  // Members are destroyed in reverse order, so the sink, pin and relay references held here are
  // released before the runner goes.
  vt::GraphRunner runner;
  CComPtr<IBaseFilter> relay;
  CComPtr<IVelkCodecControl> control;
  CComPtr<IPin> out;
  CComPtr<vt::CollectingSink> sink;
};

TEST_F(RelayTest, PinOffersH264ThenHevcAndTakesOnlyThose) {
  CComPtr<IEnumMediaTypes> e;
  ASSERT_EQ(out->EnumMediaTypes(&e), S_OK);
  // The subtypes are kept in enumeration order, because the vector comparison below checks which
  // one is offered first as well as which ones exist.
  std::vector<GUID> subtypes;
  AM_MEDIA_TYPE* p = nullptr;
  while (e->Next(1, &p, nullptr) == S_OK) {
    EXPECT_EQ(p->majortype, MEDIATYPE_Video);
    EXPECT_EQ(p->cbFormat, 0u);
    subtypes.push_back(p->subtype);
    DeleteMediaType(p);
  }
  EXPECT_EQ(subtypes, (std::vector<GUID>{MEDIASUBTYPE_H264, MEDIASUBTYPE_HEVC}));
  for (const GUID* sub : {&MEDIASUBTYPE_H264, &MEDIASUBTYPE_HEVC}) {
    CMediaType mt = vt::MakeType(MEDIATYPE_Video, *sub);
    EXPECT_HR(S_OK, out->QueryAccept(&mt));
  }
  CMediaType yuy2 = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2);
  EXPECT_NE(out->QueryAccept(&yuy2), S_OK);
}

TEST_F(RelayTest, SamplesCarryTheirTimeAndSyncMarkAndFlushesReachThePeer) {
  ConnectSink();
  ASSERT_EQ(runner.Run(), S_OK);
  // A 3-byte sample after a 70000-byte one shows that each delivery carries its own length and not
  // that of an earlier, larger one.
  std::vector<BYTE> a(1000, 0x11), b(70000, 0x22), c(3, 0x33);
  EXPECT_EQ(Send(0, a), S_OK);
  EXPECT_EQ(Send(-1, b), S_OK);
  EXPECT_EQ(control->SetParameter(VLQ_RELAY_PARAM_FLUSH, nullptr), S_OK);
  EXPECT_EQ(Send(400000, c), S_OK);
  // Delivery is in this thread: everything is there on return.
  std::vector<vt::ReceivedSample> got = sink->Samples();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].data, a);
  EXPECT_TRUE(got[0].flags & AM_SAMPLE_TIMEVALID);
  EXPECT_FALSE(got[0].flags & AM_SAMPLE_STOPVALID);
  EXPECT_TRUE(got[0].flags & AM_SAMPLE_SPLICEPOINT);
  EXPECT_EQ(got[0].start, 0);
  // Not a sync point: no time either.
  EXPECT_EQ(got[1].data, b);
  EXPECT_FALSE(got[1].flags & (AM_SAMPLE_TIMEVALID | AM_SAMPLE_SPLICEPOINT));
  EXPECT_EQ(got[2].data, c);
  EXPECT_EQ(got[2].start, 400000);
  EXPECT_EQ(sink->BeginFlushCount(), 1);
  EXPECT_EQ(sink->EndFlushCount(), 1);
}

TEST_F(RelayTest, BadRecordsAndIdsAreRefused) {
  ConnectSink();
  ASSERT_EQ(runner.Run(), S_OK);
  // One byte more than the limit, so that even the too-long record points at memory that really
  // exists.
  std::vector<BYTE> big(size_t(VLQ_RELAY_MAX_SAMPLE) + 1, 0);
  VLQ_RELAY_SAMPLE negative{0, -5, big.data()};
  VLQ_RELAY_SAMPLE tooLong{0, VLQ_RELAY_MAX_SAMPLE + 1, big.data()};
  VLQ_RELAY_SAMPLE noData{0, 10, nullptr};
  VLQ_RELAY_SAMPLE largest{0, VLQ_RELAY_MAX_SAMPLE, big.data()};
  EXPECT_HR(E_POINTER, control->SetParameter(VLQ_RELAY_PARAM_SAMPLE, nullptr));
  EXPECT_HR(E_INVALIDARG, control->SetParameter(VLQ_RELAY_PARAM_SAMPLE, &negative));
  EXPECT_HR(E_INVALIDARG, control->SetParameter(VLQ_RELAY_PARAM_SAMPLE, &tooLong));
  EXPECT_HR(E_POINTER, control->SetParameter(VLQ_RELAY_PARAM_SAMPLE, &noData));
  // The record is valid and is accepted under the sample id below, so this refusal can only come
  // from the id.
  EXPECT_HR(E_INVALIDARG, control->SetParameter(2, &largest));
  EXPECT_EQ(sink->SampleCount(), 0);
  EXPECT_HR(S_OK, control->SetParameter(VLQ_RELAY_PARAM_SAMPLE, &largest));
  EXPECT_EQ(sink->SampleCount(), 1);
  // The getter and the callback setter answer 0 and touch nothing.
  int32_t record[4] = {7, 7, 7, 7};
  EXPECT_EQ(control->GetParameter(0, record), 0);
  EXPECT_EQ(control->GetParameter(5, record), 0);
  EXPECT_EQ(record[0], 7);
  EXPECT_EQ(record[3], 7);
  EXPECT_EQ(control->SetCallback(1, nullptr, nullptr), 0);
}

TEST_F(RelayTest, UnconnectedOrStoppedRelayAnswersAnErrorAtOnce) {
  std::vector<BYTE> data(100, 1);
  // Returns the elapsed time and passes the relay's answer out through result. The one-second
  // bound catches a call that waits for a buffer which never comes.
  auto timed = [&](int32_t* result) {
    const auto t0 = std::chrono::steady_clock::now();
    *result = Send(0, data);
    return std::chrono::steady_clock::now() - t0;
  };
  int32_t r = 0;
  EXPECT_LT(timed(&r), std::chrono::seconds(1));
  EXPECT_TRUE(FAILED(r));
  EXPECT_TRUE(FAILED(control->SetParameter(VLQ_RELAY_PARAM_FLUSH, nullptr)));
  ConnectSink();
  // Connected but stopped: the allocator is decommitted.
  EXPECT_LT(timed(&r), std::chrono::seconds(1));
  EXPECT_TRUE(FAILED(r));
  // Stopping after a run is a different state from never having run: the allocator has been
  // committed once and must refuse again.
  ASSERT_EQ(runner.Run(), S_OK);
  ASSERT_EQ(runner.Stop(), S_OK);
  EXPECT_LT(timed(&r), std::chrono::seconds(1));
  EXPECT_TRUE(FAILED(r));
  EXPECT_EQ(sink->SampleCount(), 0);
}

// 300 frames of x264 output, cut at its access unit delimiters.
struct Stream {
  bool ok = false;
  std::vector<std::vector<BYTE>> units;
  // Parallel to units: key[i] tells whether units[i] holds an IDR slice.
  std::vector<bool> key;
  std::vector<std::string> md5;  // ffmpeg's YUY2 decode, per picture
};

// The lambda runs on the first call only, so later calls, including those inside loops, return the
// same stream without encoding again. If encoding fails or the counts differ from 300, ok stays
// false and callers must check it first.
const Stream& TheStream() {
  static Stream s = [] {
    Stream s;
    const std::string es = avref::ScratchDir() + "/relay.h264";
    // aud=1 writes the delimiters that the cutting below depends on. With -bf 0 there are no
    // B-frames, so decoding order equals display order and the unit index can serve as the picture
    // index.
    if (!avref::Ffmpeg("-f lavfi -i testsrc2=size=128x96:rate=25 -frames:v 300 -c:v libx264 -preset veryfast "
                       "-bf 0 -g 50 -x264-params aud=1 -pix_fmt yuv420p -f h264 " + es))
      return s;
    const std::vector<uint8_t> b = avref::ReadBytes(es);
    std::vector<size_t> starts;
    // The low five bits of the byte after the start code are the NAL type, and 9 is an access unit
    // delimiter. A four-byte start code is matched at its second zero, so the cut moves back by
    // one: for 00 00 00 01 09 at offset 0 the match is at i = 1 and the start recorded is 0.
    for (size_t i = 0; i + 4 < b.size(); i++)
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (b[i + 3] & 0x1f) == 9)
        starts.push_back(i > 0 && b[i - 1] == 0 ? i - 1 : i);
    for (size_t k = 0; k < starts.size(); k++) {
      // A unit runs up to the next delimiter, and the last one to the end of the file. Starts of 0
      // and 900 in 1500 bytes give units of 900 and 600 bytes.
      const size_t end = k + 1 < starts.size() ? starts[k + 1] : b.size();
      s.units.emplace_back(b.begin() + std::ptrdiff_t(starts[k]), b.begin() + std::ptrdiff_t(end));
      bool idr = false;
      // Type 5 is an IDR slice. The whole unit is searched because the delimiter and any parameter
      // sets come before the slice, and the search ends at this unit's end so that the next unit's
      // slice is not counted.
      for (size_t i = starts[k]; i + 3 < end; i++)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (b[i + 3] & 0x1f) == 5) idr = true;
      s.key.push_back(idr);
    }
    // Passthrough keeps ffmpeg from duplicating or dropping frames to hold a rate, so there is one
    // hash for each decoded picture.
    s.md5 = avref::FrameMd5("-i " + es, "-pix_fmt yuyv422 -fps_mode passthrough");
    s.ok = s.units.size() == 300 && s.md5.size() == 300;
    return s;
  }();
  return s;
}

TEST_F(RelayTest, X264StreamThroughTheDecoderMatchesFfmpeg) {
  ASSERT_TRUE(TheStream().ok) << "ffmpeg could not make the stream";
  ASSERT_TRUE(velktest::register_module("velkh264dec"));
  CComPtr<IBaseFilter> decoder;
  ASSERT_EQ(CoCreateInstance(CLSID_VelkH264Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&decoder)),
            S_OK);
  sink = vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2));
  ASSERT_EQ(runner.Chain({relay, decoder, sink}), S_OK);
  ASSERT_EQ(runner.Run(), S_OK);
  // UNITS is one second in 100 ns steps, so a frame lasts 400000 and a key frame at index 50 would
  // be sent with time 20000000.
  const REFERENCE_TIME frame = UNITS / 25;
  for (size_t i = 0; i < TheStream().units.size(); i++) {
    // Copied because Send takes a non-const vector while the shared stream is const.
    std::vector<BYTE> unit = TheStream().units[i];
    // Key frames carry their time; the others are marked as not sync points.
    ASSERT_EQ(Send(TheStream().key[i] ? REFERENCE_TIME(i) * frame : -1, unit), S_OK) << i;
  }
  // The test signals no end of stream, so it waits for the count; all 300 pictures have to come
  // out without one.
  ASSERT_TRUE(sink->WaitForSamples(300, 20000)) << sink->SampleCount();
  std::vector<vt::ReceivedSample> got = sink->Samples();
  ASSERT_EQ(got.size(), TheStream().md5.size());
  // The hash covers the whole sample, so its length must be exact too: 128 x 96 x 2 = 24576 bytes,
  // with no padding after the lines.
  for (size_t i = 0; i < got.size(); i++)
    EXPECT_EQ(avref::Md5Hex(got[i].data.data(), got[i].data.size()), TheStream().md5[i]) << "picture " << i;
}

}  // namespace

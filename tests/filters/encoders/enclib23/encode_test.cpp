// Graphs through the x264 encoder filter, checked with ffprobe and ffmpeg:
// complete and decodable streams with the marker unit after every picture
// parameter set, key frames as the only sync points, the last frames
// delivered at end of stream and at Stop, lossless round trips of every
// input layout and width, format changes, encoder restarts, and the runs
// it refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "enc_fixture.h"

namespace enctest {

namespace {

// One picture at 30000/1001 a second, in units of 100 ns: 333666.67 rounded up.
constexpr REFERENCE_TIME kNtsc = 333667;

// Gives each test a fresh encoder. Tests that loop over cases replace it in each round, so that
// keys and connections of one case cannot leak into the next.
class Enclib23Encode : public EncoderTest {
 protected:
  void SetUp() override {
    EncoderTest::SetUp();
    encoder = CreateEncoder();
    ASSERT_TRUE(encoder);
  }

  // The size given to the source, three bytes a pixel, is what a P010 picture needs and more than
  // YUY2 or NV12 take, so one formula serves every layout.
  static vt::ScriptedSource* Source(const GUID& layout, int w, int h, int frames, REFERENCE_TIME t = kNtsc,
                                    unsigned seed = 1) {
    vt::ScriptedSource* src = vt::ScriptedSource::Create(VideoType(layout, w, h, t), 3, w * h * 3);
    src->SetScript(Script(layout, w, h, frames, t, 0, seed));
    return src;
  }

  // Constant quantiser 0: x264 codes losslessly.
  static void Lossless(IBaseFilter* f, bool chroma422) {
    // A failed ASSERT leaves this helper and not the test that called it, so the test goes on and
    // its later checks may fail as well.
    ASSERT_EQ(SetInt(f, CLSID_H264_ENCODE_MODE, 0), S_OK);
    ASSERT_EQ(SetInt(f, CLSID_H264_RCMode, 2), S_OK);
    ASSERT_EQ(SetInt(f, CLSID_H264_Quality, 100), S_OK);
    // This choice has to agree with the pixel format the test decodes to: yuv422p when set,
    // yuv420p when not.
    ASSERT_EQ(SetInt(f, CLSID_H264_Chroma422, chroma422 ? 1 : 0), S_OK);
    CComPtr<IVelkH264EncoderConfig> cfg;
    f->QueryInterface(IID_PPV_ARGS(&cfg));
    ASSERT_EQ(cfg->ValidateAndApply(0), S_OK);
  }

  CComPtr<IBaseFilter> encoder;
};

// Looks at one stream from three sides: ffmpeg and ffprobe on the whole file, the flags and times
// of the delivered samples, and the bytes of the NAL units.
TEST_F(Enclib23Encode, StreamIsCompleteDecodableAndMarked) {
  const int frames = 45;
  // The bit rate of 0 leaves the choice to the helper, which takes 4000 kbit/s for 320x240. The
  // GOP of 15 overrides the 30 that 2997 would give.
  EncodeResult r = Encode(encoder, Source(MEDIASUBTYPE_YUY2, 320, 240, frames),
                          [](IBaseFilter* f) { ASSERT_EQ(ApplyRecordingX264Keys(f, 320, 240, 2997, 2, 0, 15), S_OK); });
  ASSERT_EQ(r.run, S_OK);
  ASSERT_TRUE(r.ended) << "end of stream is passed downstream";
  ASSERT_EQ(int(r.samples.size()), frames) << "the delayed frames are drained at the end";

  std::vector<uint8_t> stream = Concat(r.samples);
  std::string path = WriteFile(Dir(), "small.h264", stream);
  int status = -1;
  EXPECT_EQ(velktest::DecodeErrors(path, "-xerror", &status), "");
  EXPECT_EQ(status, 0);
  std::vector<Probe> streams = velktest::ProbeStreams(path, "-count_frames");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]["codec_name"], "h264");
  EXPECT_EQ(streams[0]["nb_read_frames"], std::to_string(frames));
  EXPECT_EQ(streams[0]["r_frame_rate"], "30000/1001");
  // The helper sends 4:3 as picture aspect ratio, which is also 320:240, so the pixels must come
  // out square.
  EXPECT_EQ(streams[0]["sample_aspect_ratio"], "1:1");

  // Key frames every 15 pictures, and only they are sync points.
  std::vector<Probe> probed = ProbeFrames(path);
  ASSERT_EQ(int(probed.size()), frames);
  // With 45 pictures and a GOP of 15, the key frames are pictures 0, 15 and 30.
  for (int i = 0; i < frames; ++i) EXPECT_EQ(probed[i]["key_frame"], i % 15 == 0 ? "1" : "0") << i;
  int keys = 0;
  for (const vt::ReceivedSample& s : r.samples) {
    bool idr = false;
    // Type 5 is an IDR slice. A sample holds several units, parameter sets among them, so one such
    // unit anywhere in it makes it a key.
    for (const Nal& n : SplitAnnexB(s.data)) idr = idr || n.type == 5;
    EXPECT_EQ((s.flags & AM_SAMPLE_SPLICEPOINT) != 0, idr);
    keys += idr;
  }
  EXPECT_EQ(keys, 3);

  // A marker unit after every PPS; no SEI of x264's own.
  std::vector<Nal> nals = SplitAnnexB(stream);
  int pps = 0;
  std::set<std::vector<uint8_t>> ids;
  for (size_t i = 0; i < nals.size(); ++i) {
    if (nals[i].type != 8) continue;
    ++pps;
    // A PPS at the very end would have no unit after it, and the next read would run off the list.
    ASSERT_LT(i + 1, nals.size());
    const Nal& m = nals[i + 1];
    // The 21 bytes are the SEI header 06, payload type 05 for unregistered user data, length 0x11
    // or 17, the 17 payload bytes (16 of identifier and one zero), and the closing 80.
    ASSERT_EQ(m.data.size(), 21u);
    EXPECT_EQ(m.data[0], 0x06);
    EXPECT_EQ(m.data[1], 0x05);
    EXPECT_EQ(m.data[2], 0x11);
    EXPECT_EQ(m.data[19], 0x00);
    EXPECT_EQ(m.data[20], 0x80);
    EXPECT_EQ(stream[m.offset], 0);
    EXPECT_EQ(stream[m.offset + 3], 1) << "four-byte start code";
    ids.insert(std::vector<uint8_t>(m.data.begin() + 3, m.data.begin() + 19));
  }
  EXPECT_EQ(pps, 3);
  // The set drops repeats, so a size of 3 means that no two markers share an identifier.
  EXPECT_EQ(ids.size(), 3u) << "a new identifier per marker";
  int sei = 0;
  for (const Nal& n : nals) sei += n.type == 6;
  // Each PPS has been shown to be followed by an SEI unit, so equal counts leave no room for an
  // SEI from elsewhere.
  EXPECT_EQ(sei, pps);
  EXPECT_EQ(std::string(stream.begin(), stream.end()).find("x264 - core"), std::string::npos);

  // Output times are the input times.
  std::set<REFERENCE_TIME> starts;
  // With B frames the samples arrive in coding order, so the times are looked up in a set and not
  // compared by position.
  for (const vt::ReceivedSample& s : r.samples) starts.insert(s.start);
  for (int i = 0; i < frames; ++i) EXPECT_TRUE(starts.count(i * kNtsc)) << i;
}

// Lossless coding shows the conversion of every column and the input read
// as its own layout.
TEST_F(Enclib23Encode, EveryLayoutAndWidthRoundTripsLosslessly) {
  struct Case {
    const char* name;
    const GUID* layout;
    int w, h;
    bool chroma422;
  };
  // 702 and 1366 are not multiples of 16, so their last columns share a macroblock with padding.
  // The other two sizes fill whole macroblocks.
  const Case cases[] = {
      {"YUY2 702x480", &MEDIASUBTYPE_YUY2, 702, 480, false},
      {"YUY2 1366x96 4:2:2", &MEDIASUBTYPE_YUY2, 1366, 96, true},
      {"NV12 352x288", &MEDIASUBTYPE_NV12, 352, 288, false},
      {"P010 176x144", &MEDIASUBTYPE_P010, 176, 144, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    encoder = CreateEncoder();
    const int frames = 3;
    EncodeResult r =
        Encode(encoder, Source(*c.layout, c.w, c.h, frames), [&](IBaseFilter* f) { Lossless(f, c.chroma422); });
    ASSERT_EQ(r.run, S_OK);
    ASSERT_EQ(int(r.samples.size()), frames);
    std::string path = WriteFile(Dir(), "lossless.h264", Concat(r.samples));
    // The P010 case is decoded to 8 bits as well, so that all the 4:2:0 cases compare with the
    // same generated pictures.
    std::vector<uint8_t> decoded = DecodeRaw(path, c.chroma422 ? "yuv422p" : "yuv420p");
    std::vector<uint8_t> expected;
    // Rebuilds the input in the planar order of the decoder's output: Y, then U, then V for each
    // picture. The generated chroma has half the width and full height, so for 4:2:0 it goes
    // through Chroma420 first.
    for (int f = 0; f < frames; ++f) {
      Picture422 p = MakePicture(c.w, c.h, f);
      expected.insert(expected.end(), p.y.begin(), p.y.end());
      for (const std::vector<uint8_t>* plane : {&p.u, &p.v}) {
        std::vector<uint8_t> chroma = c.chroma422 ? *plane : Chroma420(*plane, c.w / 2, c.h);
        expected.insert(expected.end(), chroma.begin(), chroma.end());
      }
    }
    // Sizes are compared first, so a lost picture shows up as a length. The contents are compared
    // inside EXPECT_TRUE because a failing EXPECT_EQ would try to print the vectors, 1516320 bytes
    // each for three pictures of 702x480.
    ASSERT_EQ(decoded.size(), expected.size());
    EXPECT_TRUE(decoded == expected) << "decoded pictures differ from the input";
  }
}

// Lossless noise in 4:2:2 codes to more bytes than the raw picture; every
// picture still arrives whole.
TEST_F(Enclib23Encode, PicturesLargerThanTheRawFrameArriveWhole) {
  const int w = 64, h = 64, frames = 4;
  EncodeResult r =
      Encode(encoder, Source(MEDIASUBTYPE_YUY2, w, h, frames, kNtsc, 0), [](IBaseFilter* f) { Lossless(f, true); });
  ASSERT_EQ(r.run, S_OK);
  ASSERT_EQ(int(r.samples.size()), frames);
  size_t largest = 0;
  for (const vt::ReceivedSample& s : r.samples) largest = std::max(largest, s.data.size());
  // The raw picture is 64 * 64 * 2 = 8192 bytes. Without a sample above that, the test would not
  // reach the case it is for.
  EXPECT_GT(largest, size_t(w * h * 2));
  std::string path = WriteFile(Dir(), "noise.h264", Concat(r.samples));
  std::vector<uint8_t> decoded = DecodeRaw(path, "yuv422p");
  Picture422 first = MakePicture(w, h, 0, 0);
  ASSERT_GE(decoded.size(), first.y.size());
  EXPECT_TRUE(std::equal(first.y.begin(), first.y.end(), decoded.begin()));
}

// A picture that does not fit the output buffer is refused whole, with an
// error, and nothing is written past the buffer.
TEST_F(Enclib23Encode, PictureLargerThanTheBufferIsRefused) {
  const int w = 1280, h = 720;
  CComPtr<vt::ScriptedSource> src(Source(MEDIASUBTYPE_YUY2, w, h, 2, kNtsc, 0));
  vt::GraphRunner runner;
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
  ASSERT_EQ(runner.Chain({src, encoder, sink}), S_OK);
  // The keys are set after Chain because connecting puts the applied set back over pending values.
  Lossless(encoder, true);
  ASSERT_EQ(runner.Run(), S_OK);
  // The wait watches the source's Deliver result and not the sink, which must receive nothing
  // here.
  ASSERT_TRUE(vt::WaitUntil([&] { return src->LastDeliverResult() == VFW_E_BUFFER_OVERFLOW; }, 20000));
  // The refusal must also reach the graph as an error event, so that an application waiting for
  // the end is not left hanging.
  EXPECT_EQ(runner.WaitForEnd(5000), EC_ERRORABORT);
  runner.Stop();
  EXPECT_EQ(sink->SampleCount(), 0);
}

// Switches from 1280x720 to 1920x1080 in the middle of the stream, by a media type attached to the
// first sample of the second half.
TEST_F(Enclib23Encode, FormatChangeGivesTwoDecodableSequences) {
  const int w1 = 1280, h1 = 720, w2 = 1920, h2 = 1080, each = 5;
  // The source starts with the small type but is given the size of the later one, 1920 * 1080 * 2
  // = 4147200 bytes, since it sends both.
  vt::ScriptedSource* src = vt::ScriptedSource::Create(VideoType(MEDIASUBTYPE_YUY2, w1, h1, kNtsc), 3, w2 * h2 * 2);
  std::vector<vt::ScriptItem> items = Script(MEDIASUBTYPE_YUY2, w1, h1, each, kNtsc);
  std::vector<vt::ScriptItem> second = Script(MEDIASUBTYPE_YUY2, w2, h2, each, kNtsc, each);
  second[0].media_type = VideoType(MEDIASUBTYPE_YUY2, w2, h2, kNtsc);
  for (vt::ScriptItem& it : second) items.push_back(std::move(it));
  src->SetScript(std::move(items));
  EncodeResult r =
      Encode(encoder, src, [](IBaseFilter* f) { ASSERT_EQ(ApplyRecordingX264Keys(f, 1280, 720, 2997, 2), S_OK); });
  ASSERT_EQ(r.run, S_OK);
  // A single flush pair reaches the sink, and yet all ten samples must be there, so pictures held
  // from the first size may not be lost to it.
  EXPECT_EQ(r.begin_flushes, 1);
  EXPECT_EQ(r.end_flushes, 1);
  ASSERT_EQ(int(r.samples.size()), 2 * each) << "no frame of the first size is lost";
  std::string path = WriteFile(Dir(), "change.h264", Concat(r.samples));
  int status = -1;
  EXPECT_EQ(velktest::DecodeErrors(path, "-xerror", &status), "");
  std::vector<Probe> frames = ProbeFrames(path);
  ASSERT_EQ(int(frames.size()), 2 * each);
  for (int i = 0; i < 2 * each; ++i) {
    EXPECT_EQ(frames[i]["width"], std::to_string(i < each ? w1 : w2)) << i;
    // Picture 5 must be a key frame although the GOP derived from 2997 is 30: the new size needs a
    // new sequence, which can begin only with one.
    EXPECT_EQ(frames[i]["key_frame"], i % each == 0 ? "1" : "0") << i;
  }
}

// The three values show the bits: 1 restarts the encoder, 2 added to it restarts the times, and 4
// added to it drops the held frames.
TEST_F(Enclib23Encode, ResetEncoderRestartsAndItsBitsDecideTimesAndDrain) {
  struct Case {
    const char* name;
    INT bits;
    bool restart_times;
    bool drained;
  };
  const int frames = 16, reset_at = 8;
  for (const Case& c :
       {Case{"plain", 1, false, true}, Case{"restart times", 3, true, true}, Case{"no drain", 5, false, false}}) {
    SCOPED_TRACE(c.name);
    encoder = CreateEncoder();
    vt::GraphRunner runner;
    CComPtr<vt::ScriptedSource> src(Source(MEDIASUBTYPE_YUY2, 160, 120, frames));
    CComPtr<vt::PassThroughFilter> tap(vt::PassThroughFilter::Create());
    // Both are written on the streaming thread and read or set up on the test's thread, hence the
    // atomics.
    std::atomic<int> seen{0};
    std::atomic<HRESULT> reset{E_FAIL};
    IBaseFilter* enc = encoder;
    tap->SetHook([&](IMediaSample*) {
      // The tap lies before the encoder, so the reset is sent while the ninth picture is still on
      // its way. Pictures 0 to 7 thus belong to the old encoder and 8 to 15 to the new one.
      if (seen++ == reset_at) reset = SetInt(enc, CLSID_H264_ResetEncoder, c.bits);
      return S_OK;
    });
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
    ASSERT_EQ(runner.Chain({src, tap, encoder, sink}), S_OK);
    ASSERT_EQ(ApplyRecordingX264Keys(encoder, 160, 120, 2997, 2), S_OK);
    ASSERT_EQ(runner.Run(), S_OK);
    ASSERT_TRUE(sink->WaitForEndOfStream(20000));
    runner.Stop();
    EXPECT_EQ(reset.load(), S_OK);
    std::vector<vt::ReceivedSample> samples = sink->Samples();
    if (c.drained) {
      ASSERT_EQ(int(samples.size()), frames);
    } else {
      EXPECT_LT(int(samples.size()), frames) << "the frames held at the reset are dropped";
    }
    // The restarted encoder begins with a key frame; what comes from it is
    // timed from the start of the last picture before the reset when asked.
    size_t restart = 0;
    // The default GOP of 30 does not come round within 16 pictures, so the second key frame can
    // only be the restart's, and its position splits the samples into before and after.
    int keys = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      if (!(samples[i].flags & AM_SAMPLE_SPLICEPOINT)) continue;
      if (++keys == 2) restart = i;
    }
    ASSERT_EQ(keys, 2);
    // Multisets disregard the coding order but still notice a time that is delivered twice.
    std::multiset<REFERENCE_TIME> before, after, want_before, want_after;
    for (size_t i = 0; i < samples.size(); ++i) (i < restart ? before : after).insert(samples[i].start);
    // With restarted times, the start of picture 7, 7 * 333667 = 2335669, is taken off, so picture
    // 8 begins at 333667 and not at zero.
    const REFERENCE_TIME shift = c.restart_times ? (reset_at - 1) * kNtsc : 0;
    for (int i = 0; i < reset_at; ++i) want_before.insert(i * kNtsc);
    for (int i = reset_at; i < frames; ++i) want_after.insert(i * kNtsc - shift);
    EXPECT_EQ(after, want_after);
    // Without a drain the earlier half is left unchecked, since how many pictures are dropped
    // depends on how many the encoder was holding.
    if (c.drained) {
      EXPECT_EQ(before, want_before);
    }
  }
}

// Ends the input without an end of stream, so that nothing but the filter's own Stop can bring out
// the delayed pictures.
TEST_F(Enclib23Encode, StopDeliversWhatTheEncoderStillHolds) {
  const int frames = 12;
  vt::ScriptedSource* src = Source(MEDIASUBTYPE_YUY2, 160, 120, frames);
  std::vector<vt::ScriptItem> items = Script(MEDIASUBTYPE_YUY2, 160, 120, frames, kNtsc);
  vt::ScriptItem stall;
  stall.fail = E_ABORT;  // the source stops without an end of stream
  items.push_back(stall);
  src->SetScript(std::move(items));
  vt::GraphRunner runner;
  // Holds the reference that keeps the source alive; src remains as a plain pointer to the same
  // object.
  CComPtr<vt::ScriptedSource> source(src);
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
  ASSERT_EQ(runner.Chain({source, encoder, sink}), S_OK);
  ASSERT_EQ(ApplyRecordingX264Keys(encoder, 160, 120, 2997, 2), S_OK);
  ASSERT_EQ(runner.Run(), S_OK);
  // Once all twelve pictures are in, the number that must come out is fixed. Stopping earlier
  // would make the count below depend on timing.
  ASSERT_TRUE(vt::WaitUntil([&] { return src->Delivered() >= frames; }, 20000));
  // The sink still runs: the encoder's Stop drains into it.
  ASSERT_EQ(encoder->Stop(), S_OK);
  // Counted before the runner stops the rest of the graph, so every picture seen here came out by
  // the end of the encoder's own Stop.
  EXPECT_EQ(sink->SampleCount(), frames);
  runner.Stop();
}

TEST_F(Enclib23Encode, OddInputsAreHandled) {
  // No frame duration in the type: the rate set by key is used.
  vt::ScriptedSource* timeless = vt::ScriptedSource::Create(VideoType(MEDIASUBTYPE_NV12, 160, 120, 0), 3, 65536);
  timeless->SetScript(Script(MEDIASUBTYPE_NV12, 160, 120, 5, 400000));
  EncodeResult r =
      Encode(encoder, timeless, [](IBaseFilter* f) { ASSERT_EQ(ApplyRecordingX264Keys(f, 160, 120, 2500, 0), S_OK); });
  ASSERT_EQ(r.run, S_OK);
  ASSERT_EQ(r.samples.size(), 5u);
  std::vector<Probe> streams =
      velktest::ProbeStreams(WriteFile(Dir(), "zero.h264", Concat(r.samples)), "-count_frames");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]["r_frame_rate"], "25/1");

  // Interlaced coding rounds the size to a multiple of 4; cropping keeps the
  // top-left part.
  struct Shape {
    const char* name;
    const GUID* key1;
    INT v1;
    const GUID* key2;
    INT v2;
    const char* width;
    const char* height;
  };
  // The width 702 is raised to 704, while 480 is already a multiple of 4. The interlaced case
  // needs one key only, and its second entry fills the slot so that both shapes run through the
  // same code.
  for (const Shape& c : {Shape{"interlaced", &CLSID_H264_Interlaced, 1, &CLSID_H264_Spare, 0, "704", "480"},
                         Shape{"cropped", &CLSID_H264_CropWidth, 640, &CLSID_H264_CropHeight, 360, "640", "360"}}) {
    SCOPED_TRACE(c.name);
    encoder = CreateEncoder();
    // The shape keys go in ahead of the helper because its closing ValidateAndApply is what puts
    // them into effect.
    r = Encode(encoder, Source(MEDIASUBTYPE_YUY2, 702, 480, 4), [&](IBaseFilter* f) {
      ASSERT_EQ(SetInt(f, *c.key1, c.v1), S_OK);
      ASSERT_EQ(SetInt(f, *c.key2, c.v2), S_OK);
      ASSERT_EQ(ApplyRecordingX264Keys(f, 702, 480, 2997, 0), S_OK);
    });
    ASSERT_EQ(r.samples.size(), 4u);
    std::string path = WriteFile(Dir(), "shape.h264", Concat(r.samples));
    int status = -1;
    EXPECT_EQ(velktest::DecodeErrors(path, "-xerror", &status), "");
    streams = velktest::ProbeStreams(path, "-count_frames");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["width"], c.width);
    EXPECT_EQ(streams[0]["height"], c.height);
  }

  // A sample shorter than its picture is refused.
  encoder = CreateEncoder();
  CComPtr<vt::ScriptedSource> src(Source(MEDIASUBTYPE_YUY2, 160, 120, 2));
  std::vector<vt::ScriptItem> items = Script(MEDIASUBTYPE_YUY2, 160, 120, 2, kNtsc);
  // A 160x120 YUY2 picture takes 38400 bytes. The first sample is left whole, so the refusal comes
  // from a running encoder and not from its start.
  items[1].data.resize(1000);
  src->SetScript(items);
  vt::GraphRunner runner;
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
  ASSERT_EQ(runner.Chain({src, encoder, sink}), S_OK);
  ASSERT_EQ(ApplyRecordingX264Keys(encoder, 160, 120, 2997, 0), S_OK);
  ASSERT_EQ(runner.Run(), S_OK);
  // Not an ASSERT, so the graph is stopped even if the wait runs out.
  EXPECT_TRUE(vt::WaitUntil([&] { return src->LastDeliverResult() == VFW_E_BUFFER_UNDERFLOW; }, 10000));
  runner.Stop();
}

TEST_F(Enclib23Encode, WithoutAnEngineTheFilterRefusesToRun) {
  // The default mode needs the hardware library; mode 2 has no engine.
  HideLibrary("VideoEncoderPL.dll");
  encoder = CreateEncoder();
  // No keys are set here, so this run tries the default mode.
  EXPECT_EQ(Encode(encoder, Source(MEDIASUBTYPE_YUY2, 64, 48, 2)).run, ENCLIB23_E_ENGINE_MISSING);
  encoder = CreateEncoder();
  EncodeResult r = Encode(encoder, Source(MEDIASUBTYPE_YUY2, 64, 48, 2), [](IBaseFilter* f) {
    ASSERT_EQ(SetInt(f, CLSID_H264_ENCODE_MODE, 2), S_OK);
    CComPtr<IVelkH264EncoderConfig> cfg;
    f->QueryInterface(IID_PPV_ARGS(&cfg));
    // The settings themselves are accepted in mode 2; the absent engine comes to light when the
    // graph is run.
    ASSERT_EQ(cfg->ValidateAndApply(0), S_OK);
  });
  EXPECT_EQ(r.run, ENCLIB23_E_ENGINE_MISSING);
  EXPECT_TRUE(r.samples.empty());
}

}  // namespace

}  // namespace enctest

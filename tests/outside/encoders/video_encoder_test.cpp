// MPEG-2 video and H.265 encoders: the settings the recording and streaming
// libraries send become streams that ffprobe reads back with that size,
// rate, bit rate and GOP, and that ffmpeg decodes without a complaint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "dvdmedia.h"
#include "encoder_fixture.h"

namespace enctest {

namespace {

// One run's input and what is expected of its stream. `frameTime` stamps the input while `fps` is
// the exact rate, so 333667 goes with 30000/1001. `kbps` and `gop` must match the values the test
// hands to the encoder.
struct VideoCase {
  const char* name;
  const GUID* subtype;
  LONG width, height;
  REFERENCE_TIME frameTime;
  double fps;  // what the stream says
  int frames;
  DWORD kbps;
  int gop;
};

// Frames from one key frame to the next, all equal.
void ExpectGop(const std::vector<ProbeFrame>& frames, int gop) {
  // An ASSERT in a helper leaves only the helper; the calling test goes on with its next line.
  ASSERT_FALSE(frames.empty());
  std::string seen, want;
  for (size_t i = 0; i < frames.size(); i++) {
    seen += frames[i].key ? "K" : frames[i].type;
    // Key frames are due at multiples of the GOP length: with 15, pictures 0, 15, 30 and so on.
    // The dash stands for any other picture, as the types between key frames are not compared.
    want += i % size_t(gop) == 0 ? "K" : "-";
  }
  for (size_t i = 0; i < frames.size(); i++)
    if (frames[i].key != (i % size_t(gop) == 0)) {
      ADD_FAILURE() << "key frames every " << gop << " pictures\n  seen " << seen << "\n  want " << want;
      break;
    }
}

// The stream's bit rate from its size and its length in pictures.
double ActualKbps(const RunResult& r, int frames, double fps) { return r.bytes * 8.0 / (frames / fps) / 1000.0; }

// Holds for scripts stamped from UNITS, that is from one second on, and for encoders that put one
// picture in each sample. `r` gives sizes, times and flags, `p` what ffprobe read from the same
// bytes.
void ExpectCommon(const RunResult& r, const VideoCase& c, const Probe& p) {
  EXPECT_EQ(p.at("width"), std::to_string(c.width));
  EXPECT_EQ(p.at("height"), std::to_string(c.height));
  EXPECT_NEAR(ToDouble(p.at("r_frame_rate")), c.fps, 0.001);
  EXPECT_EQ(p.at("nb_read_frames"), std::to_string(c.frames));
  // Rate control does not hit the target exactly over two or three seconds, so a tenth either way
  // is accepted.
  EXPECT_NEAR(ActualKbps(r, c.frames, c.fps), c.kbps, c.kbps * 0.10);
  // Every input picture comes out once, with its own time; key frames are
  // the sync points.
  ASSERT_EQ(r.samples.size(), size_t(c.frames));
  std::vector<REFERENCE_TIME> starts;
  int sync = 0;
  for (const vt::ReceivedSample& s : r.samples) {
    starts.push_back(s.start);
    if (s.flags & AM_SAMPLE_SPLICEPOINT) sync++;
  }
  // Samples arrive in coding order, in which a B picture follows the later picture it refers to;
  // sorting restores display order for the comparison.
  std::sort(starts.begin(), starts.end());
  for (int i = 0; i < c.frames; i++) EXPECT_EQ(starts[size_t(i)], UNITS + i * c.frameTime) << i;
  EXPECT_TRUE(r.samples[0].flags & AM_SAMPLE_SPLICEPOINT);
  EXPECT_TRUE(r.samples[0].flags & AM_SAMPLE_DATADISCONTINUITY);
  // Rounds up, since a started GOP has its key frame too: 50 pictures with a GOP of 15 give 64 /
  // 15 = 4, at 0, 15, 30 and 45.
  EXPECT_EQ(sync, (c.frames + c.gop - 1) / c.gop);
}

// The structure ends in a one-element DWORD array for the sequence header, so a block without a
// header may be 4 bytes shorter and is accepted. The pointer refers to the format block of `mt`
// and is valid only as long as that is.
const MPEG2VIDEOINFO* Mpeg2Info(const CMediaType& mt) {
  if (*mt.FormatType() != FORMAT_MPEG2Video || mt.FormatLength() < sizeof(MPEG2VIDEOINFO) - 4) return nullptr;
  return reinterpret_cast<const MPEG2VIDEOINFO*>(mt.Format());
}

}  // namespace

class Mpeg2VideoTest : public EncoderTest {};

// Each setting is checked twice: in the media type the encoder announces and in the stream ffprobe
// reads.
TEST_F(Mpeg2VideoTest, RecordingAndStreamingSettingsReachTheStream) {
  struct Mpeg2Case {
    VideoCase v;
    // As the cases use them: [1] picks the profile, [2] is the rate in kbit/s, [3] the GOP length,
    // [4] the distance between anchor pictures, [5] the frame-rate code, [6] interlacing and [7]
    // constant or variable rate. Entries 2 and 3 must agree with `kbps` and `gop` in `v`.
    DWORD values[8];  // as the caller sends them
    const char* profile;
    const char* pixFmt;
    const char* fieldOrder;
  };
  const Mpeg2Case cases[] = {
      // Recording: 0, 1, kbps, 15, 3, frame-rate code, 0, 1 (constant rate).
      {{"recording 25 fps YUY2", &MEDIASUBTYPE_YUY2, 320, 240, UNITS / 25, 25.0, 75, 1500, 15},
       {0, 1, 1500, 15, 3, 2, 0, 1}, "Main", "yuv420p", "progressive"},
      // Streaming: the same with a variable rate, here at 29.97 fps from I420.
      {{"streaming 29.97 fps I420", &MEDIASUBTYPE_I420, 352, 288, 333667, 30000.0 / 1001, 90, 2000, 15},
       {0, 1, 2000, 15, 3, 3, 0, 2}, "Main", "yuv420p", "progressive"},
      // Simple profile (no B pictures) and a short GOP.
      {{"simple profile, GOP 10", &MEDIASUBTYPE_YUY2, 320, 240, UNITS / 30, 30.0, 60, 1200, 10},
       {0, 0, 1200, 10, 1, 4, 0, 1}, "Simple", "yuv420p", "progressive"},
      // 4:2:2 from YUY2, interlaced.
      {{"4:2:2 interlaced", &MEDIASUBTYPE_YUY2, 320, 240, UNITS / 25, 25.0, 50, 3000, 15},
       {0, 2, 3000, 15, 3, 2, 1, 1}, "4:2:2", "yuv422p", "tt"},
  };
  for (const Mpeg2Case& c : cases) {
    SCOPED_TRACE(c.v.name);
    CComPtr<IBaseFilter> enc = Create(CLSID_VelkMpeg2VideoEncoder);
    ASSERT_TRUE(enc);
    CComPtr<IVelkMpeg2VideoEncoder> settings;
    ASSERT_EQ(enc->QueryInterface(IID_IVelkMpeg2VideoEncoder, (void**)&settings), S_OK);
    const DWORD* v = c.values;
    ASSERT_EQ(settings->SetParameters(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]), S_OK);

    CMediaType in = VideoType(*c.v.subtype, c.v.width, c.v.height, c.v.frameTime);
    RunResult r = Run(enc, in, VideoScript(in, c.v.frames, UNITS), vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO),
                      LONG(in.GetSampleSize()));
    const MPEG2VIDEOINFO* info = Mpeg2Info(r.outputType);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->hdr.bmiHeader.biWidth, c.v.width);
    EXPECT_EQ(info->hdr.dwBitRate, c.v.kbps * 1000);
    // The announced frame time is a whole number, so it may be off by a fraction: 30000/1001 fps
    // is 333666.67 units.
    EXPECT_NEAR(double(info->hdr.AvgTimePerFrame), UNITS / c.v.fps, 1.0);

    std::string path = Write(r, "out.m2v");
    Probe p = ProbeStream(path, "mpegvideo");
    EXPECT_EQ(p["codec_name"], "mpeg2video");
    EXPECT_EQ(p["profile"], c.profile);
    EXPECT_EQ(p["pix_fmt"], c.pixFmt);
    EXPECT_EQ(p["field_order"], c.fieldOrder);
    ExpectCommon(r, c.v, p);
    std::vector<ProbeFrame> frames = ProbeFrames(path, "mpegvideo");
    ExpectGop(frames, c.v.gop);
    int b = int(std::count_if(frames.begin(), frames.end(), [](const ProbeFrame& f) { return f.type == "B"; }));
    // An anchor distance of 1 leaves no room for B pictures. A distance of 3 puts two between
    // anchors, so about two thirds of the pictures are B, well over the half asked for.
    if (c.values[4] == 1)
      EXPECT_EQ(b, 0);
    else
      EXPECT_GT(b, c.v.frames / 2);
    EXPECT_EQ(velktest::DecodeErrors(path, "-f mpegvideo"), "");
  }
}

TEST_F(Mpeg2VideoTest, BothSettingsIdsAnswerAndBadValuesAreRefused) {
  CComPtr<IBaseFilter> enc = Create(CLSID_VelkMpeg2VideoEncoder);
  ASSERT_TRUE(enc);
  CComPtr<IVelkMpeg2VideoEncoder> a, b;
  ASSERT_EQ(enc->QueryInterface(IID_IVelkMpeg2VideoEncoder, (void**)&a), S_OK);
  ASSERT_EQ(enc->QueryInterface(IID_IVelkMpeg2VideoEncoder2, (void**)&b), S_OK);
  // Both ids must lead to the same interface pointer, so the settings made through one are those
  // seen through the other.
  EXPECT_EQ(a.p, b.p);

  const DWORD good[8] = {0, 1, 4000, 15, 3, 3, 0, 1};
  struct Bad {
    int index;
    DWORD value;
  };
  // Each entry names a position in `good` and the value to put there.
  const Bad bad[] = {{0, 1}, {1, 3}, {2, 80001}, {3, 0}, {3, 301}, {4, 0}, {4, 9}, {5, 8}, {6, 2}, {7, 0}, {7, 3}};
  ASSERT_EQ(a->SetParameters(&good[0], &good[1], &good[2], &good[3], &good[4], &good[5], &good[6], &good[7]), S_OK);
  for (const Bad& x : bad) {
    DWORD v[8];
    // Every round starts again from the good set, so a refusal can only be due to the one value
    // changed.
    std::copy(good, good + 8, v);
    v[x.index] = x.value;
    EXPECT_EQ(b->SetParameters(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]), E_INVALIDARG)
        << "value " << x.index << " = " << x.value;
  }
  // A GOP shorter than the anchor distance cannot be built.
  DWORD gop = 2, anchor = 3;
  EXPECT_EQ(a->SetParameters(&good[0], &good[1], &good[2], &gop, &anchor, &good[5], &good[6], &good[7]), E_INVALIDARG);
  EXPECT_EQ(a->SetParameters(nullptr, &good[1], &good[2], &good[3], &good[4], &good[5], &good[6], &good[7]), E_POINTER);
  // The last good set is kept.
  DWORD out[8] = {};
  ASSERT_EQ(a->GetParameters(&out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &out[6], &out[7]), S_OK);
  // Equality after all the refused calls shows that a set is taken whole or not at all: the seven
  // valid values sent along with a bad one leave no trace.
  EXPECT_TRUE(std::equal(out, out + 8, good));
}

// The first half runs an encoder without touching its settings; the second offers a fresh encoder
// one unusable input type at a time.
TEST_F(Mpeg2VideoTest, DefaultsFollowTheInputAndRefusedInputsDoNotConnect) {
  // Nothing set: the input's 25 fps, 6000 kbit/s for a small picture, GOP 15.
  CComPtr<IBaseFilter> enc = Create(CLSID_VelkMpeg2VideoEncoder);
  ASSERT_TRUE(enc);
  CMediaType in = VideoType(MEDIASUBTYPE_YUY2, 320, 240, UNITS / 25);
  RunResult r = Run(enc, in, VideoScript(in, 30), vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO),
                    LONG(in.GetSampleSize()));
  const MPEG2VIDEOINFO* info = Mpeg2Info(r.outputType);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->hdr.dwBitRate, 6000000u);
  std::string path = Write(r, "default.m2v");
  Probe p = ProbeStream(path, "mpegvideo");
  EXPECT_NEAR(ToDouble(p["r_frame_rate"]), 25.0, 0.001);
  EXPECT_EQ(p["bit_rate"], "6000000");
  // 30 pictures are enough to show the default GOP: key frames are due at 0 and 15.
  ExpectGop(ProbeFrames(path, "mpegvideo"), 15);

  // Odd and huge sizes, a format block cut short, compressed input and
  // audio are refused.
  CMediaType cut = VideoType(MEDIASUBTYPE_YUY2, 320, 240, UNITS / 25);
  // VIDEOINFOHEADER is 88 bytes long and its bitmap header starts at byte 48, so 40 bytes end
  // before the width. The format type still says FORMAT_VideoInfo, so the encoder has to check the
  // length.
  std::vector<BYTE> head(cut.Format(), cut.Format() + 40);
  cut.SetFormat(head.data(), ULONG(head.size()));
  // The height of -2147483647 - 1 is LONG's minimum, which cannot be negated in 32 bits; its image
  // size also wraps to 0 in VideoType, so neither number can be relied on.
  for (const CMediaType& bad :
       {VideoType(MEDIASUBTYPE_I420, 322, 241, UNITS / 25), VideoType(MEDIASUBTYPE_RGB24, 321, 240, UNITS / 25),
        VideoType(MEDIASUBTYPE_YUY2, 16384, 16, UNITS / 25), VideoType(MEDIASUBTYPE_YUY2, 320, -2147483647 - 1, 0),
        cut, vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_MJPG), AudioType(48000, 2)}) {
    CComPtr<IBaseFilter> e = Create(CLSID_VelkMpeg2VideoEncoder);
    vt::GraphRunner runner;
    // Any failure code will do, since the connection may report its own and not the encoder's.
    EXPECT_TRUE(FAILED(ConnectInput(runner, e, bad)));
  }
}

TEST_F(Mpeg2VideoTest, APictureShorterThanItsFormatIsRefused) {
  CComPtr<IBaseFilter> enc = Create(CLSID_VelkMpeg2VideoEncoder);
  ASSERT_TRUE(enc);
  CMediaType in = VideoType(MEDIASUBTYPE_YUY2, 320, 240, UNITS / 25);
  std::vector<vt::ScriptItem> script = VideoScript(in, 3);
  // Cuts the second picture from 153600 to 76800 bytes while the connected type still promises the
  // full size; the encoder must compare the sample's actual length before reading.
  script[1].data.resize(script[1].data.size() / 2);
  vt::GraphRunner runner;
  CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(in, 4, LONG(in.GetSampleSize())));
  src->SetScript(script);
  CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
  ASSERT_EQ(runner.Chain({src, enc, sink}), S_OK);
  ASSERT_EQ(runner.Run(), S_OK);
  // Samples are delivered while the graph runs, so the refusal is waited for. It shows up as the
  // result the source got for its delivery.
  EXPECT_TRUE(vt::WaitUntil([&] { return src->LastDeliverResult() == E_INVALIDARG; }, 10000));
  EXPECT_EQ(runner.Stop(), S_OK);
}

// Input times with a gap or a few dropped frames: a gap starts a new GOP
// whose key frame carries the first time after it, so that a reader taking
// times from the sync points alone finds the gap; B-picture reordering
// keeps every picture at its own time.
TEST_F(Mpeg2VideoTest, AGapInTheInputTimesStartsANewGop) {
  struct Case {
    const char* name;
    // Both gaps restart the GOP count at picture 50, so the next key frames are 65, 80 and 95
    // instead of 60, 75 and 90. A jump of two frame times is too small for that and leaves the
    // rhythm of 15 alone.
    REFERENCE_TIME shift;  // added to the times from picture 50 on
    std::vector<int> keys;  // key frames, in display order
  };
  const REFERENCE_TIME frame = UNITS / 25;
  const Case cases[] = {
      {"300 s gap", 300 * REFERENCE_TIME(UNITS), {0, 15, 30, 45, 50, 65, 80, 95}},
      {"one second gap", UNITS, {0, 15, 30, 45, 50, 65, 80, 95}},
      {"two frames dropped", 2 * frame, {0, 15, 30, 45, 60, 75, 90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IBaseFilter> enc = Create(CLSID_VelkMpeg2VideoEncoder);
    ASSERT_TRUE(enc);
    CMediaType in = VideoType(MEDIASUBTYPE_YUY2, 320, 240, frame);
    std::vector<vt::ScriptItem> script = VideoScript(in, 100, UNITS);
    std::vector<REFERENCE_TIME> want;
    for (size_t i = 0; i < script.size(); i++) {
      // Start and stop move together, so the pictures keep their length and only the step from
      // picture 49 to 50 grows.
      if (i >= 50) {
        script[i].start += c.shift;
        script[i].stop += c.shift;
      }
      // Collected here because the script is moved into Run below. The shift is never negative, so
      // the list is already in ascending order and can be compared with the sorted starts.
      want.push_back(script[i].start);
    }
    RunResult r = Run(enc, in, std::move(script), vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO),
                      LONG(in.GetSampleSize()));
    ASSERT_EQ(r.samples.size(), want.size());
    std::vector<REFERENCE_TIME> starts, syncs;
    for (const vt::ReceivedSample& s : r.samples) {
      starts.push_back(s.start);
      if (s.flags & AM_SAMPLE_SPLICEPOINT) syncs.push_back(s.start);
    }
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, want);
    // The sync points are the key frames, each at its own time.
    std::vector<REFERENCE_TIME> wantSyncs;
    for (int k : c.keys) wantSyncs.push_back(want[size_t(k)]);
    // The sync points are compared in the order they arrived, unsorted, so key frames must also
    // leave the encoder in time order.
    EXPECT_EQ(syncs, wantSyncs);

    std::string path = Write(r, "gap.m2v");
    std::vector<ProbeFrame> frames = ProbeFrames(path, "mpegvideo");
    // ffprobe lists frames in display order, so these indices count the same way as the expected
    // ones. This checks the picture types in the stream itself, while the sync points above check
    // the flags on the samples.
    std::vector<int> keys;
    for (size_t i = 0; i < frames.size(); i++)
      if (frames[i].key) keys.push_back(int(i));
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(velktest::DecodeErrors(path, "-f mpegvideo"), "");
  }
}

class H265Test : public EncoderTest {
 protected:
  // The variant must be VT_INT: the encoder refuses VT_I4 although it has the same width. An
  // integer owns nothing, so no VariantClear is needed.
  static HRESULT Set(IVelkH265EncoderConfig* cfg, const GUID& key, INT value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_INT;
    v.intVal = value;
    return cfg->SetValue(&key, &v);
  }
};

// Follows the same path as the MPEG-2 test, but sets values key by key and applies them between
// the two connections, by way of Run's `configure`.
TEST_F(H265Test, RecordingAndStreamingSettingsReachTheStream) {
  struct H265Case {
    VideoCase v;
    bool streaming;  // the streaming library's keys, else the recording library's
    INT bFrames;
  };
  const H265Case cases[] = {
      {{"recording 30 fps YUY2", &MEDIASUBTYPE_YUY2, 320, 240, UNITS / 30, 30.0, 90, 800, 30}, false, 0},
      {{"streaming 25 fps P010, B pictures", &MEDIASUBTYPE_P010, 320, 240, UNITS / 25, 25.0, 75, 600, 25}, true, 2},
  };
  for (const H265Case& c : cases) {
    SCOPED_TRACE(c.v.name);
    CComPtr<IBaseFilter> enc = Create(CLSID_VelkH265Encoder);
    ASSERT_TRUE(enc);
    CComPtr<IVelkH265EncoderConfig> cfg;
    ASSERT_EQ(enc->QueryInterface(IID_IVelkH265EncoderConfig, (void**)&cfg), S_OK);
    // Both libraries connect the input first and configure after.
    auto configure = [&] {
      // The streaming branch sets the rate-control mode and leaves frame rate and preset alone;
      // the recording branch does the reverse. Both give the bit rate in bit/s, so 800 kbit/s is
      // sent as 800000.
      if (c.streaming) {
        EXPECT_EQ(Set(cfg, H265_RCMode, 1), S_OK);
        EXPECT_EQ(Set(cfg, H265_Bitrate, INT(c.v.kbps * 1000)), S_OK);
        EXPECT_EQ(Set(cfg, H265_GOPBCount, c.bFrames), S_OK);
        EXPECT_EQ(Set(cfg, H265_GOPLength, c.v.gop), S_OK);
      } else {
        EXPECT_EQ(Set(cfg, H265_Bitrate, INT(c.v.kbps * 1000)), S_OK);
        EXPECT_EQ(Set(cfg, H265_GOPBCount, c.bFrames), S_OK);
        EXPECT_EQ(Set(cfg, H265_GOPLength, c.v.gop), S_OK);
        // The rate is sent in hundredths of a frame per second, so 30 fps becomes 3000. Adding 0.5
        // rounds to the nearest whole number, where the cast alone would cut off.
        EXPECT_EQ(Set(cfg, CLSID_H265_TargetFrameRate, INT(c.v.fps * 100 + 0.5)), S_OK);
        EXPECT_EQ(Set(cfg, H265_Preset, 0), S_OK);
      }
      // The values set above only wait until this call; without it the encoder would run with its
      // defaults.
      EXPECT_EQ(cfg->ValidateAndApply(0), S_OK);
    };
    CMediaType in = VideoType(*c.v.subtype, c.v.width, c.v.height, c.v.frameTime);
    RunResult r = Run(enc, in, VideoScript(in, c.v.frames, UNITS), vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_HEVC),
                      LONG(in.GetSampleSize()), configure);
    const MPEG2VIDEOINFO* info = Mpeg2Info(r.outputType);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->hdr.bmiHeader.biCompression, DWORD(MAKEFOURCC('H', 'E', 'V', 'C')));
    EXPECT_EQ(info->hdr.dwBitRate, c.v.kbps * 1000);
    std::string path = Write(r, "out.hevc");
    Probe p = ProbeStream(path, "hevc");
    EXPECT_EQ(p["codec_name"], "hevc");
    // Main is an 8-bit 4:2:0 profile, so both the 4:2:2 YUY2 input and the 16-bit words of P010
    // must have been converted before encoding.
    EXPECT_EQ(p["profile"], "Main");
    ExpectCommon(r, c.v, p);
    std::vector<ProbeFrame> frames = ProbeFrames(path, "hevc");
    ExpectGop(frames, c.v.gop);
    int b = int(std::count_if(frames.begin(), frames.end(), [](const ProbeFrame& f) { return f.type == "B"; }));
    // Only the presence of B pictures is checked, not their share.
    if (c.bFrames == 0)
      EXPECT_EQ(b, 0);
    else
      EXPECT_GT(b, 0);
    // Every key frame carries its parameter sets: VPS (type 32) first.
    for (const vt::ReceivedSample& s : r.samples) {
      if (!(s.flags & AM_SAMPLE_SPLICEPOINT)) continue;
      // Byte 4 is read next, behind a four-byte start code.
      ASSERT_GE(s.data.size(), 5u);
      // The unit type sits in bits 1 to 6 of the first header byte: 0x40 shifted right by one
      // gives 32.
      EXPECT_EQ((s.data[4] >> 1) & 0x3F, 32);
    }
    EXPECT_EQ(velktest::DecodeErrors(path, "-f hevc"), "");
  }
}

TEST_F(H265Test, ConfigurationKeysAndApply) {
  CComPtr<IBaseFilter> enc = Create(CLSID_VelkH265Encoder);
  ASSERT_TRUE(enc);
  CComPtr<IVelkH265EncoderConfig> cfg;
  ASSERT_EQ(enc->QueryInterface(IID_IVelkH265EncoderConfig, (void**)&cfg), S_OK);

  struct KeyCase {
    const GUID* key;
    INT good, bad;
  };
  // The good value is set first and the bad one second, so the value read back shows that a
  // refused call leaves the earlier setting in place.
  const KeyCase keys[] = {{&H265_RCMode, 2, 3},           {&H265_Bitrate, 2000000, 80000001},
                          {&H265_GOPBCount, -1, 17},      {&H265_GOPLength, 250, 251},
                          {&CLSID_H265_TargetFrameRate, 2997, -1}, {&H265_Preset, 9, 10}};
  for (const KeyCase& k : keys) {
    EXPECT_EQ(Set(cfg, *k.key, k.good), S_OK);
    EXPECT_EQ(Set(cfg, *k.key, k.bad), E_INVALIDARG);
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(cfg->GetValue(k.key, &v), S_OK);
    EXPECT_EQ(v.vt, VT_INT);
    EXPECT_EQ(v.intVal, k.good);
  }
  EXPECT_EQ(Set(cfg, CLSID_VelkH265Encoder, 1), E_INVALIDARG);  // not a key
  VARIANT wrong;
  VariantInit(&wrong);
  wrong.vt = VT_I4;
  wrong.lVal = 1;
  EXPECT_EQ(cfg->SetValue(&H265_Bitrate, &wrong), DISP_E_TYPEMISMATCH);
  // `wrong` still has the wrong type here, so this also shows that the missing key is reported
  // ahead of the type.
  EXPECT_EQ(cfg->SetValue(nullptr, &wrong), E_POINTER);
  EXPECT_EQ(cfg->ReservedSlot3(), E_NOTIMPL);
  // As many B pictures as the GOP is long is refused at apply.
  EXPECT_EQ(Set(cfg, H265_GOPLength, 4), S_OK);
  EXPECT_EQ(Set(cfg, H265_GOPBCount, 4), S_OK);
  EXPECT_EQ(cfg->ValidateAndApply(0), E_INVALIDARG);
  EXPECT_EQ(cfg->SetAllDefaults(), S_OK);
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(cfg->GetValue(&H265_GOPLength, &v), S_OK);
  // A stored length of 0 means that no GOP was chosen; the encoder then works one out from the
  // frame rate, as the next test shows.
  EXPECT_EQ(v.intVal, 0);
}

TEST_F(H265Test, SettingsWaitForApplyAndTheDefaultGopIsOneSecond) {
  CComPtr<IBaseFilter> enc = Create(CLSID_VelkH265Encoder);
  ASSERT_TRUE(enc);
  CComPtr<IVelkH265EncoderConfig> cfg;
  ASSERT_EQ(enc->QueryInterface(IID_IVelkH265EncoderConfig, (void**)&cfg), S_OK);
  // Set but not applied: the defaults hold (GOP of one second at 25 fps).
  EXPECT_EQ(Set(cfg, H265_GOPLength, 5), S_OK);
  CMediaType in = VideoType(MEDIASUBTYPE_I420, 160, 120, UNITS / 25);
  RunResult r = Run(enc, in, VideoScript(in, 50), vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_HEVC),
                    LONG(in.GetSampleSize()));
  std::string path = Write(r, "pending.hevc");
  // 50 pictures cover two seconds, so a GOP of one second shows as key frames at 0 and 25.
  ExpectGop(ProbeFrames(path, "hevc"), 25);
  // A second run of the same filter, now applied.
  ASSERT_EQ(cfg->ValidateAndApply(0), S_OK);
  // Run builds a new graph with its own source and sink, so the encoder has to accept a second
  // connection and start a fresh stream.
  r = Run(enc, in, VideoScript(in, 50), vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_HEVC), LONG(in.GetSampleSize()));
  path = Write(r, "applied.hevc");
  ExpectGop(ProbeFrames(path, "hevc"), 5);
  EXPECT_EQ(velktest::DecodeErrors(path, "-f hevc"), "");
}

}  // namespace enctest

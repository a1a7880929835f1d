// What the pins carry decodes: the outside H.264 and AAC decoders behind
// the filter, and the HEVC pin's bytes read by ffmpeg as a raw stream.
#include <dvdmedia.h>

#include <cmath>

#include "mp4dmx_fixture.h"
#include "probe.h"
#include "testing.h"
#include "uuids.h"
#include "velk_aacdec.h"
#include "velk_h264dec.h"

namespace {

using namespace mp4dmxtest;

constexpr DWORD kWait = 180000;

// The decoders are created by CLSID as well, so all three modules have to be registered before a
// graph is built.
class Mp4DemuxDecodeTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("vlqmp4dmx"));
    ASSERT_TRUE(velktest::register_module("velkh264dec"));
    ASSERT_TRUE(velktest::register_module("velkaacdec"));
  }
};

// Drops the HRESULT and returns a null pointer when creation fails.
CComPtr<IBaseFilter> Create(REFCLSID clsid) {
  CComPtr<IBaseFilter> f;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f));
  return f;
}

// 300 pictures and ten seconds of the 440 Hz tone, ordinary and fragmented.
TEST_F(Mp4DemuxDecodeTest, OutsideDecodersGivePicturesAndTone) {
  for (FixtureId id : {kAvcAac, kFragKeyframe}) {
    // The skip leaves the whole test, not just this round of the loop.
    if (FixturePath(id).empty()) GTEST_SKIP() << "no ffmpeg";
    SCOPED_TRACE(FixtureInfo(id).name);
    DemuxGraph g;
    // Chosen by major type: video goes to the H.264 decoder and everything else to the AAC one,
    // which suits these fixtures because they have just those two tracks.
    g.SetMiddle([](const AM_MEDIA_TYPE& mt) {
      return mt.majortype == MEDIATYPE_Video ? Create(CLSID_VelkH264Decoder) : Create(CLSID_VelkAACDecoder);
    });
    ASSERT_HR(S_OK, g.Open(FixtureBytes(id)));
    ASSERT_TRUE(g.RunToEnd(kWait));
    ASSERT_EQ(2, g.OutputCount());
    EXPECT_EQ(300, g.Sink(0)->SampleCount());
    std::vector<int16_t> left;
    for (const auto& s : g.Sink(1)->Samples()) {
      const auto* pcm = reinterpret_cast<const int16_t*>(s.data.data());
      // Interleaved 16-bit stereo: every second value is the left channel. The i + 1 bound leaves
      // out an incomplete pair at the end of a buffer.
      for (size_t i = 0; i + 1 < s.data.size() / 2; i += 2) left.push_back(pcm[i]);
    }
    // Ten seconds at 44100 Hz, give or take four AAC frames of 1024 samples for the encoder's
    // padding.
    EXPECT_NEAR(441000.0, double(left.size()), 4096.0);
    int crossings = 0;
    // A sine changes sign twice per period, so 8800 changes in 10 s give 8800 / 2 / 10 = 440 Hz.
    for (size_t i = 1; i < left.size(); ++i) crossings += (left[i - 1] < 0) != (left[i] < 0);
    EXPECT_NEAR(440.0, crossings / 2.0 / (double(left.size()) / 44100.0), 5.0);
  }
}

// The sequence header's units behind start codes, then every sample.
TEST_F(Mp4DemuxDecodeTest, HevcPinBytesAreARawStream) {
  if (FixturePath(kHvc1Aac).empty()) GTEST_SKIP() << "no ffmpeg";
  DemuxGraph g;
  ASSERT_HR(S_OK, g.Open(FixtureBytes(kHvc1Aac)));
  ASSERT_TRUE(g.RunToEnd(kWait));
  const auto pins = g.Results();
  ASSERT_TRUE(pins[0].type.formattype == FORMAT_MPEG2Video);
  const auto* vi = reinterpret_cast<const MPEG2VIDEOINFO*>(pins[0].type.pbFormat);
  const auto* seq = reinterpret_cast<const uint8_t*>(vi->dwSequenceHeader);
  Bytes es;
  // Each unit has a two-byte big-endian length: 00 18 means 24 bytes follow and p moves on by 26.
  // The assertion stops a bad length from reading past the header.
  for (size_t p = 0; p + 2 <= vi->cbSequenceHeader;) {
    const size_t len = (size_t(seq[p]) << 8) | seq[p + 1];
    ASSERT_LE(p + 2 + len, vi->cbSequenceHeader);
    es.insert(es.end(), {0, 0, 0, 1});
    es.insert(es.end(), seq + p + 2, seq + p + 2 + len);
    p += 2 + len;
  }
  ASSERT_FALSE(es.empty());
  // Samples are appended unchanged, so ffmpeg can read the result only if they carry start codes
  // themselves.
  for (const auto& s : pins[0].samples) es.insert(es.end(), s.data.begin(), s.data.end());
  const std::string path = root_.path() + "/pin.hevc";
  velktest::write_file(path, std::string(es.begin(), es.end()));
  EXPECT_EQ(300, velktest::CountFrames(path, "v:0", "-f hevc"));
}

}  // namespace

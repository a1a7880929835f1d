// The MPEG-2 video encoder's sequence header and extension at each
// frame-rate setting and for input rates it rounds to the nearest MPEG-2
// rate, with the frame time its output type announces, pinned by MD5.
#include <gtest/gtest.h>

#include <cstring>

#include "digest.h"
#include "dvdmedia.h"
#include "encoder_fixture.h"

namespace enctest {

namespace {

// From the first sequence header to the first start code that is neither
// it nor a sequence extension.
std::string SequenceHeaderBytes(const std::vector<BYTE>& es) {
  size_t begin = std::string::npos;
  for (size_t i = 0; i + 4 <= es.size(); ++i) {
    if (es[i] || es[i + 1] || es[i + 2] != 1) continue;
    const BYTE code = es[i + 3];
    if (begin == std::string::npos) {
      if (code == 0xB3) begin = i;
    } else if (code != 0xB5) {
      return std::string(es.begin() + ptrdiff_t(begin), es.begin() + ptrdiff_t(i));
    }
  }
  return "";
}

}  // namespace

class Mpeg2HeaderOutput : public EncoderTest {};

TEST_F(Mpeg2HeaderOutput, BytesAreUnchanged) {
  constexpr DWORD kInput = 0xFFFFFFFF;  // no setting: the input's rate
  struct Case {
    DWORD rateSetting;
    REFERENCE_TIME inputFrame;
    const char* md5;
  };
  const Case cases[] = {
      {0, UNITS / 25, "251d091e060e199b0b978476edf98502"},
      {1, UNITS / 25, "e3a03d920a92448bdf8116f1cde022b7"},
      {2, UNITS / 25, "12ce27b2aeb7be5c841cb991d6e3f072"},
      {3, UNITS / 25, "602a397c9ee20e0a976008c149f6fb68"},
      {4, UNITS / 25, "1fb03b06845da80e5495dd8d72ad118d"},
      {5, UNITS / 25, "6d346cf8be7aa4b080546c552374c8fe"},
      {6, UNITS / 25, "c4446d881c6624dca77493f9aa41ca38"},
      {7, UNITS / 25, "1a2408cbf2295de0a6afd8a6849979d4"},
      {kInput, 417083, "39bf76373482c64b8125dd6b1f678616"},
      {kInput, UNITS / 24, "dd3a8ac95042ccaf7db356aefca6819e"},
      {kInput, UNITS / 50, "93289eeacd5aa4763defbff3061a88f7"},
      {kInput, 333667, "6b238510d34eb444bc5a539b395dc5fc"},
      {kInput, UNITS / 15, "39bf76373482c64b8125dd6b1f678616"},
      {kInput, UNITS / 100, "d919d002f9312a76886373b3e402693a"},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.rateSetting) + " at " + std::to_string(c.inputFrame);
    SCOPED_TRACE(name);
    CComPtr<IBaseFilter> enc = Create(CLSID_VelkMpeg2VideoEncoder);
    ASSERT_TRUE(enc);
    if (c.rateSetting != kInput) {
      CComPtr<IVelkMpeg2VideoEncoder> settings;
      ASSERT_EQ(enc->QueryInterface(IID_IVelkMpeg2VideoEncoder, (void**)&settings), S_OK);
      const DWORD v[8] = {0, 1, 2000, 15, 1, c.rateSetting, 0, 1};
      ASSERT_EQ(settings->SetParameters(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]), S_OK);
    }
    CMediaType in = VideoType(MEDIASUBTYPE_I420, 320, 240, c.inputFrame);
    RunResult r = Run(enc, in, VideoScript(in, 3, UNITS), vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO),
                      LONG(in.GetSampleSize()));
    ASSERT_FALSE(r.samples.empty());
    std::string bytes = SequenceHeaderBytes(r.samples[0].data);
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(*r.outputType.FormatType(), FORMAT_MPEG2Video);
    const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(r.outputType.Format());
    bytes.append(reinterpret_cast<const char*>(&info->hdr.AvgTimePerFrame), sizeof info->hdr.AvgTimePerFrame);
    EXPECT_EQ(c.md5, velktest::md5_hex(bytes)) << name;
  }
}

}  // namespace enctest

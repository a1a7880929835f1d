// The MJPEG decompressor after the AVI Splitter, its pictures checked
// against ffmpeg's decode of the same file in the output pixel format, and
// its frame decoder on frames without tables and on damaged frames.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "avisplit_fixture.h"
#include "digest.h"
#include "file_bytes.h"
#include "graph_runner.h"
#include "mjpeg_decoder.h"
#include "probe.h"
#include "testing.h"
#include "uuids.h"
#include "velk_dshow_testing.h"

// windows.h has INT32 already.
#define _BASETSD_H_
#include <cstdio>
#include <jpeglib.h>

namespace {

namespace vt = velk::dstest;
using Bytes = std::vector<uint8_t>;
using velkmjpeg::MjpegDecoder;
using velkmjpeg::MjpegOutput;

constexpr DWORD kWait = 120000;
// Fixture's command line repeats the size as text, so a change here needs the same change there;
// the frame count is passed in from kFrames.
constexpr int kW = 1920, kH = 1080, kFrames = 24;

// The result of mkdir is ignored, since the folder usually exists from an earlier run; its parent
// must exist already.
std::string Folder() {
  const std::string folder = velktest::bin_dir() + "/../mjpegdec_fixtures";
  mkdir(folder.c_str(), 0755);
  return folder;
}

// 1080p MJPEG in AVI, a second of it; the standard Huffman tables, so a
// frame stripped of them still decodes the same.
std::string Fixture(const std::string& pix_fmt) {
  return velktest::FfmpegFixture(Folder(), "mjpeg_" + pix_fmt, "avi",
                                 "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " + std::to_string(kFrames) +
                                     " -c:v mjpeg -huffman default -q:v 3 -pix_fmt " + pix_fmt + " -f avi");
}

// ffmpeg's decode of the file in a packed format.
Bytes Reference(const std::string& path, const std::string& pix_fmt) {
  // Input path and pixel format together name the output, so the references for different formats
  // do not overwrite one another.
  const std::string out = path + "." + pix_fmt;
  velktest::FfmpegOnce(out, "-i " + velktest::Quote(path) + " -pix_fmt " + pix_fmt + " -f rawvideo");
  return velktest::LoadFileBytes(out);
}

// Peak signal to noise ratio over all bytes, in decibels. Being off by one in every byte gives
// about 48.1, off by two about 42.1. Identical buffers would divide by zero, so they return 99
// instead. `n` must not be 0.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  if (sum == 0) return 99.0;
  return 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// An output format under test. `pix_fmt` and `bytes_per_pixel` must describe the same layout as
// `subtype`, or the sizes and pictures compared would not correspond.
struct Output {
  GUID subtype;
  const char* pix_fmt;  // ffmpeg's name of the same layout
  int bytes_per_pixel;
  bool bottom_up;
};

// GoogleTest finds this through the argument's type and prints the format's name for a failing
// case; otherwise it would dump the bytes of the struct.
void PrintTo(const Output& o, std::ostream* os) { *os << o.pix_fmt; }

class MjpegDecGraphTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velktest::have_tool("ffmpeg"));
    // The modules are registered before any graph is built, because intelligent connect finds the
    // decompressor through its registration.
    for (const char* m : {"velkavisplit", "velkasync", "velkmjpeg"}) ASSERT_TRUE(velktest::register_module(m));
  }

  // reader -> splitter -> (intelligent connect) -> sink taking `subtype`.
  HRESULT Build(vt::GraphRunner& run, const std::string& path, const GUID& subtype, vt::CollectingSink** sink) {
    CComPtr<IBaseFilter> splitter;
    const HRESULT hr = avisplittest::AddReaderAndSplitter(run, path, splitter);
    if (FAILED(hr)) return hr;
    *sink = vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Video, subtype));
    // The fixture keeps a reference, so the raw pointer handed to the caller stays valid until the
    // test is over.
    m_sink = *sink;
    run.Add(*sink, u"sink");
    // Connect may put filters in between, unlike a direct connection. As the sink was made for
    // `subtype` alone, that choice decides which output format the decompressor has to deliver.
    return run.graph()->Connect(vt::FindFreePin(splitter, PINDIR_OUTPUT), (*sink)->InputPin());
  }
  CComPtr<IBaseFilter> m_sink;
};

class MjpegDecOutputTest : public MjpegDecGraphTest,
                           public ::testing::WithParamInterface<std::tuple<const char*, Output>> {};

TEST_P(MjpegDecOutputTest, EveryFrameIsFfmpegsPicture) {
  const auto [input, out] = GetParam();
  const std::string path = Fixture(input);
  vt::GraphRunner run;
  vt::CollectingSink* sink = nullptr;
  ASSERT_EQ(S_OK, Build(run, path, out.subtype, &sink));
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(S_OK, sink->InputPin()->ConnectionMediaType(&mt));
  ASSERT_EQ(FORMAT_VideoInfo, mt.formattype);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
  EXPECT_EQ(kW, vih->bmiHeader.biWidth);
  EXPECT_EQ(kH, vih->bmiHeader.biHeight);  // positive: bottom-up for RGB
  EXPECT_EQ(400000, vih->AvgTimePerFrame);
  // ConnectionMediaType hands out a copy that the caller frees; `vih` points into it and must not
  // be used after this line.
  FreeMediaType(mt);
  ASSERT_EQ(S_OK, run.Run());
  ASSERT_TRUE(sink->WaitForEndOfStream(kWait));
  run.Stop();
  const Bytes ref = Reference(path, out.pix_fmt);
  const size_t frame = size_t(kW) * kH * out.bytes_per_pixel, row = size_t(kW) * out.bytes_per_pixel;
  // Every later offset into `ref` relies on this size. For YUY2 a frame is 1920 * 1080 * 2 =
  // 4147200 bytes.
  ASSERT_EQ(ref.size(), frame * kFrames);
  const auto samples = sink->Samples();
  ASSERT_EQ(size_t(kFrames), samples.size());
  for (int f = 0; f < kFrames; ++f) {
    const Bytes& got = samples[size_t(f)].data;
    ASSERT_EQ(frame, got.size());
    Bytes upright(frame);
    // ffmpeg writes the top row first, while RGB bitmaps with a positive height start at the
    // bottom: for them upright row 0 comes from row 1079 of the sample.
    for (int y = 0; y < kH; ++y)
      memcpy(upright.data() + row * y, got.data() + row * (out.bottom_up ? kH - 1 - y : y), row);
    const double psnr = Psnr(upright.data(), ref.data() + frame * f, frame);
    // A threshold and not equality, as two decoders may round differently. An error of one in
    // every byte still passes at about 48 dB.
    EXPECT_GE(psnr, 45.0) << "frame " << f;
    // Frames follow one another every 40 ms in 100 ns units, so frame 2 starts at 800000.
    EXPECT_EQ(f * 400000LL, samples[size_t(f)].start);
  }
}

// Two inputs times three outputs make six tests, with names such as yuvj420p_bgr24. For the 32-bit
// format Psnr counts the fourth byte of a pixel as well.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MjpegDecOutputTest,
    ::testing::Combine(::testing::Values("yuvj420p", "yuvj422p"),
                       ::testing::Values(Output{MEDIASUBTYPE_YUY2, "yuyv422", 2, false},
                                         Output{MEDIASUBTYPE_RGB24, "bgr24", 3, true},
                                         Output{MEDIASUBTYPE_RGB32, "bgr0", 4, true})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).pix_fmt;
    });

TEST_F(MjpegDecGraphTest, OutputTypeCarriesTheInputsSizeAndDuration) {
  vt::GraphRunner run;
  vt::CollectingSink* sink = nullptr;
  ASSERT_EQ(S_OK, Build(run, Fixture("yuvj420p"), MEDIASUBTYPE_YUY2, &sink));
  // The decompressor intelligent connect put in; its first type.
  CComPtr<IPin> peer;
  ASSERT_EQ(S_OK, sink->InputPin()->ConnectedTo(&peer));
  PIN_INFO info{};
  ASSERT_EQ(S_OK, peer->QueryPinInfo(&info));
  CComPtr<IBaseFilter> dec(info.pFilter);
  // QueryPinInfo adds a reference to the filter it returns. `dec` has taken its own, so this one
  // is given back to avoid a leak.
  info.pFilter->Release();
  CLSID id{};
  dec->GetClassID(&id);
  EXPECT_EQ(CLSID_MjpegDec, id);
  CComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(S_OK, peer->EnumMediaTypes(&types));
  AM_MEDIA_TYPE* first = nullptr;
  ASSERT_EQ(S_OK, types->Next(1, &first, nullptr));
  EXPECT_EQ(MEDIASUBTYPE_YUY2, first->subtype);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(first->pbFormat);
  EXPECT_EQ(1920, vih->bmiHeader.biWidth);
  EXPECT_EQ(1080, vih->bmiHeader.biHeight);
  EXPECT_EQ(400000, vih->AvgTimePerFrame);
  // Next allocates both the structure and its format block, and this frees both; `vih` ends here
  // too.
  DeleteMediaType(first);
}

// The frames of the file as the splitter would give them: the AVI's
// "00dc" chunks in order.
std::vector<Bytes> Frames(const std::string& path) {
  const Bytes b = velktest::LoadFileBytes(path);
  std::vector<Bytes> out;
  // Scans byte by byte for the tag and does not walk the RIFF lists, so the padding after chunks
  // of odd length needs no special handling.
  for (size_t i = 0; i + 8 <= b.size(); ++i) {
    if (memcmp(b.data() + i, "00dc", 4) != 0) continue;
    const uint32_t n = b[i + 4] | b[i + 5] << 8 | b[i + 6] << 16 | uint32_t(b[i + 7]) << 24;
    // The tag also occurs in the AVI index, and could turn up by chance. A real frame has to fit
    // in the file and begin with the JPEG start marker FF D8.
    if (n < 4 || i + 8 + n > b.size() || b[i + 8] != 0xFF || b[i + 9] != 0xD8) continue;
    out.emplace_back(b.begin() + long(i + 8), b.begin() + long(i + 8 + n));
    // Together with the loop's own step this moves 8 + n bytes, past header and data, so a
    // matching tag inside a picture is not taken for a chunk.
    i += 7 + n;
  }
  return out;
}

// The frame without its DHT segments.
Bytes WithoutTables(const Bytes& j) {
  // The two bytes of the start marker have no length field, so they are copied before the walk
  // over the segments begins.
  Bytes out(j.begin(), j.begin() + 2);
  size_t i = 2;
  while (i + 4 <= j.size() && j[i] == 0xFF && j[i + 1] != 0xDA) {
    // The big-endian length counts its own two bytes but not the marker: 01 A2 means 418, and the
    // whole segment takes 420 bytes.
    const size_t len = size_t(j[i + 2]) << 8 | j[i + 3];
    if (j[i + 1] != 0xC4) out.insert(out.end(), j.begin() + long(i), j.begin() + long(i + 2 + len));
    i += 2 + len;
  }
  // From the scan marker DA on, the rest is compressed data without segment lengths, so it is
  // copied as it stands.
  out.insert(out.end(), j.begin() + long(i), j.end());
  return out;
}

TEST(MjpegDecoderTest, FrameWithoutHuffmanTablesDecodesTheSame) {
  ASSERT_TRUE(velktest::have_tool("ffmpeg"));
  const auto frames = Frames(Fixture("yuvj420p"));
  ASSERT_EQ(size_t(kFrames), frames.size());
  const Bytes bare = WithoutTables(frames[3]);
  // Makes sure that tables were really removed; without this the comparison below could pass on
  // two identical frames.
  ASSERT_LT(bare.size(), frames[3].size());
  MjpegDecoder d;
  Bytes a(size_t(kW) * kH * 2), b(a.size());
  ASSERT_EQ(S_OK, d.Decode(frames[3].data(), frames[3].size(), kW, kH, MjpegOutput::kYuy2, a.data(), kW * 2));
  ASSERT_EQ(S_OK, d.Decode(bare.data(), bare.size(), kW, kH, MjpegOutput::kYuy2, b.data(), kW * 2));
  EXPECT_EQ(velktest::md5_hex(a), velktest::md5_hex(b));
}

// A one-component JPEG (ffmpeg's encoder writes three components even
// for grey pictures), a ramp.
Bytes GreyJpeg(int w, int h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  // The library allocates the output itself and may replace it as it grows, so `mem` and `size`
  // are final after jpeg_finish_compress.
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  Bytes row(static_cast<size_t>(w));
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < w; ++x) row[size_t(x)] = uint8_t((x + int(c.next_scanline)) & 0xFF);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(mem, mem + size);
  // Destroying the compressor does not release the memory output; that belongs to the caller,
  // hence the separate free once the bytes are copied.
  jpeg_destroy_compress(&c);
  free(mem);
  return out;
}

TEST(MjpegDecoderTest, GreyFramesGiveNeutralChroma) {
  const Bytes j = GreyJpeg(320, 240);
  ASSERT_FALSE(j.empty());
  int w = 0, h = 0;
  ASSERT_TRUE(MjpegDecoder::PeekSize(j.data(), j.size(), &w, &h));
  ASSERT_EQ(320, w);
  MjpegDecoder d;
  Bytes yuy2(size_t(w) * h * 2);
  ASSERT_EQ(S_OK, d.Decode(j.data(), j.size(), w, h, MjpegOutput::kYuy2, yuy2.data(), w * 2));
  // YUY2 stores Y U Y V, so the odd bytes are chroma, and 128 is the value without colour.
  for (size_t i = 1; i < yuy2.size(); i += 2) ASSERT_EQ(128, yuy2[i]);
  Bytes rgb(size_t(w) * h * 3);
  ASSERT_EQ(S_OK, d.Decode(j.data(), j.size(), w, h, MjpegOutput::kRgb24, rgb.data(), w * 3));
  for (size_t i = 0; i < rgb.size(); i += 3) ASSERT_TRUE(rgb[i] == rgb[i + 1] && rgb[i] == rgb[i + 2]);
}

TEST(MjpegDecoderTest, DamagedFramesNeverCrash) {
  ASSERT_TRUE(velktest::have_tool("ffmpeg"));
  const auto frames = Frames(Fixture("yuvj422p"));
  ASSERT_FALSE(frames.empty());
  MjpegDecoder d;
  // Four bytes a pixel is the largest output used here, so the one buffer serves the YUY2 decodes
  // too.
  Bytes out(size_t(kW) * kH * 4);
  const Bytes& f = frames[0];
  struct Case {
    const char* name;
    Bytes data;
  };
  // The row with empty data is a marker: the loop then decodes the intact frame, but asks for
  // 640x480 in place of its real size.
  std::vector<Case> cases = {{"cut in half", Bytes(f.begin(), f.begin() + long(f.size() / 2))},
                             {"cut in the header", Bytes(f.begin(), f.begin() + 40)},
                             {"flipped", f},
                             {"other size", Bytes()}};
  // Changes every 251st byte from 600 on and leaves the start as it was. XOR with a value other
  // than zero guarantees that each byte touched really differs.
  for (size_t i = 600; i < cases[2].data.size(); i += 251) cases[2].data[i] ^= 0x5A;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HRESULT hr = c.data.empty() ? d.Decode(f.data(), f.size(), 640, 480, MjpegOutput::kYuy2, out.data(), 1280)
                                      : d.Decode(c.data.data(), c.data.size(), kW, kH, MjpegOutput::kRgb32,
                                                 out.data(), kW * 4);
    if (c.data.empty()) {
      EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, hr);
    }
    // Any result other than S_OK will do for a damaged frame, since how far decoding gets depends
    // on where the damage lies.
    EXPECT_NE(S_OK, hr);
  }
  // The decoder carries on after a damaged frame.
  EXPECT_EQ(S_OK, d.Decode(f.data(), f.size(), kW, kH, MjpegOutput::kYuy2, out.data(), kW * 2));
}

}  // namespace

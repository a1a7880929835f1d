// Conversions checked against independent implementations: ffmpeg's v210
// decoder and encoder, libyuv's repacking and YUV to RGB functions, and
// the plain integer model of the YUV to RGB formulas.
#include <libyuv.h>

#include "color_test_util.h"

using namespace colortest;

namespace {

// ---------------------------------------------------------------------------
// v210 against ffmpeg.

// A v210 frame of ffmpeg's test pattern and ffmpeg's own decode of it to
// 4:2:2 10-bit planes.
struct V210Reference {
  // Both buffers are raw file bytes. i210 is planar: the Y plane, then U, then V, with each 10-bit
  // sample in the low bits of a two-byte word.
  std::vector<uint8_t> v210, i210;
};

// Encodes the pattern to a file, has ffmpeg decode that same file, and reads both back. An ffmpeg
// message makes the string non-empty and fails the test, but EXPECT lets the function go on to
// return, since ASSERT can't be used in a function with a return value. Callers therefore check
// the sizes before they index into the buffers.
V210Reference FfmpegV210(const ScratchDir& dir, int w, int h) {
  V210Reference ref;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string v = dir.file("in.v210"), p = dir.file("out.i210");
  EXPECT_EQ("", Ffmpeg("-f lavfi -i testsrc2=size=" + size + ":rate=1 -frames:v 1 -pix_fmt yuv422p10le -c:v v210 -f rawvideo '" + v + "'"));
  EXPECT_EQ("", Ffmpeg("-f v210 -s " + size + " -i '" + v + "' -f rawvideo -pix_fmt yuv422p10le '" + p + "'"));
  ref.v210 = ReadBytes(v);
  ref.i210 = ReadBytes(p);
  return ref;
}

TEST(ColorReference, V210UnpackMatchesFfmpegDecoder) {
  ScratchDir dir;
  for (int w : {1280, 96, 1920, 62}) {
    const int h = 6;
    SCOPED_TRACE("width " + std::to_string(w));
    const V210Reference ref = FfmpegV210(dir, w, h);
    int32_t stride = 0;
    GetColorFormatStrideSize(VLQ_COLOR_V210, w, h, &stride);
    // Ties the library's idea of a v210 row to ffmpeg's. If the two strides differed, the
    // comparisons below would drift by a little more on each row.
    ASSERT_EQ(size_t(stride) * h, ref.v210.size());
    // Four bytes per pixel: two of luma, and two of chroma because U and V each have half as many
    // samples. Passing this keeps the reference offsets below inside the buffer.
    ASSERT_EQ(size_t(w) * h * 4, ref.i210.size());
    // Size of the Y plane in bytes, not samples. In I210 the U and V planes are luma / 2 bytes
    // each, in I010 luma / 4.
    const size_t luma = size_t(2 * w) * h;

    // v210 to I210: every sample.
    std::vector<uint8_t> i210 = ConvertFrame(Cfg(VLQ_COLOR_V210, VLQ_COLOR_I210, w, h), ref.v210, ref.i210.size());
    EXPECT_TRUE(i210 == ref.i210);

    // v210 to I010: luma of every row, chroma of the even rows.
    std::vector<uint8_t> i010 = ConvertFrame(Cfg(VLQ_COLOR_V210, VLQ_COLOR_I010, w, h), ref.v210, luma * 3 / 2);
    EXPECT_EQ(0, std::memcmp(i010.data(), ref.i210.data(), luma));
    // A chroma row has w / 2 samples of two bytes, which comes to w bytes.
    const size_t cw = size_t(w);  // chroma row bytes
    // The planes lie at different offsets in the two layouts. At 96x6 luma is 1152, so V starts at
    // 1152 + 288 = 1440 in I010 and at 1152 + 576 = 1728 in I210. I010 row r is held against I210
    // row 2 * r.
    for (int plane = 0; plane < 2; ++plane)
      for (int r = 0; r < h / 2; ++r)
        EXPECT_EQ(0, std::memcmp(&i010[luma + plane * luma / 4 + r * cw], &ref.i210[luma + plane * luma / 2 + 2 * r * cw], cw))
            << "plane " << plane << " row " << r;

    // v210 to YUY2: the top 8 bits of every sample.
    std::vector<uint8_t> yuy2 = ConvertFrame(Cfg(VLQ_COLOR_V210, VLQ_COLOR_YUY2, w, h), ref.v210, size_t(2 * w) * h);
    // One flag for the whole frame, so that a wrong conversion gives one failure instead of one
    // per pixel pair.
    bool same = true;
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; x += 2) {
        // Byte offsets of the pair's first Y and of its U. The chroma offset adds x, not x / 2,
        // because x / 2 samples take x bytes. V sits luma / 2 bytes after U.
        const size_t yo = size_t(r) * 2 * w + 2 * x, co = luma + size_t(r) * w + x;
        // The order is Y, U, Y, V. The two low bits are cut off, not rounded: 1022 and 1023 both
        // give 255.
        const uint8_t want[4] = {uint8_t(Get16(ref.i210, yo) >> 2), uint8_t(Get16(ref.i210, co) >> 2),
                                 uint8_t(Get16(ref.i210, yo + 2) >> 2), uint8_t(Get16(ref.i210, co + luma / 2) >> 2)};
        // Two pixels share four bytes, so the pair at x starts 2 * x bytes into a row of 2 * w.
        same = same && std::memcmp(&yuy2[size_t(r) * 2 * w + 2 * x], want, 4) == 0;
      }
    EXPECT_TRUE(same);
  }
}

TEST(ColorReference, I210PackMatchesFfmpegEncoder) {
  ScratchDir dir;
  // Both widths are multiples of 48, so the 16-byte groups of six pixels fill the row exactly: 96
  // pixels make 16 groups, or 256 bytes. With no padding in the rows, the whole files can be
  // compared.
  for (int w : {96, 1920}) {
    const int h = 4;
    SCOPED_TRACE("width " + std::to_string(w));
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    // The encoder keeps samples inside 4..1019; so do these.
    std::vector<uint8_t> planes = RandomSamples10(size_t(w) * h * 2, 7, 0);
    for (size_t i = 0; i < planes.size(); i += 2) {
      // The remainder runs from 0 to 1015, so the result stays within 4..1019; a sample of 1023
      // becomes 4 + 7 = 11. Without this the encoder would alter the extreme values and the files
      // would differ.
      const uint16_t s = uint16_t(4 + Get16(planes, i) % 1016);
      std::memcpy(&planes[i], &s, 2);
    }
    WriteBytes(dir.file("in.i210"), planes);
    ASSERT_EQ("", Ffmpeg("-f rawvideo -pix_fmt yuv422p10le -s " + size + " -i '" + dir.file("in.i210") +
                         "' -c:v v210 -f rawvideo '" + dir.file("out.v210") + "'"));
    const std::vector<uint8_t> ref = ReadBytes(dir.file("out.v210"));
    std::vector<uint8_t> ours = ConvertFrame(Cfg(VLQ_COLOR_I210, VLQ_COLOR_V210, w, h), planes, ref.size());
    EXPECT_TRUE(ours == ref);
  }
}

TEST(ColorReference, V210RoundTripHonoursRowPadding) {
  // 1280 pixels fill 3416 bytes of each 3456-byte row.
  for (int w : {1280, 96, 100}) {
    // 100 pixels are 16 full groups and four pixels of a 17th, so this width also covers a group
    // that is only partly used. The row is 384 bytes, of which the 17 groups span 272.
    const int h = 5;
    const std::vector<uint8_t> planes = RandomSamples10(size_t(w) * h * 2, 11, 0);
    int32_t size = 0;
    GetColorFormatBufferSize(VLQ_COLOR_V210, w, h, -1, &size);
    const std::vector<uint8_t> v210 = ConvertFrame(Cfg(VLQ_COLOR_I210, VLQ_COLOR_V210, w, h), planes, size_t(size), 0);
    // Both directions are the library's own, so the samples need no limiting to the encoder's
    // 4..1019 here. An error that packing and unpacking share would cancel out, which is why the
    // two tests above compare each direction with ffmpeg.
    const std::vector<uint8_t> back = ConvertFrame(Cfg(VLQ_COLOR_V210, VLQ_COLOR_I210, w, h), v210, planes.size());
    EXPECT_TRUE(back == planes) << "width " << w;
  }
}

// ---------------------------------------------------------------------------
// 8-bit repacks against libyuv.

TEST(ColorReference, Yuy2RepacksMatchLibyuv) {
  for (int w : {64, 1918, 34}) {
    // With 7 rows the last luma row has no partner; the chroma loop below then compares h / 2 = 3
    // rows.
    for (int h : {8, 7}) {
      SCOPED_TRACE("size " + std::to_string(w) + "x" + std::to_string(h));
      const std::vector<uint8_t> yuy2 = RandomBytes(size_t(2 * w) * h, uint32_t(w + h));
      const int cw = w / 2;
      std::vector<uint8_t> y(size_t(w) * h), u(size_t(cw) * h), v(size_t(cw) * h);
      // Unpacking to 4:2:2 keeps the chroma of each row apart, so the upper row of a pair can be
      // picked out below. libyuv's direct YUY2ToI420 averages the two rows and would give other
      // values.
      ASSERT_EQ(0, libyuv::YUY2ToI422(yuy2.data(), 2 * w, y.data(), w, u.data(), cw, v.data(), cw, w, h));

      // I420: luma, and the chroma of the upper row of each pair.
      const std::vector<uint8_t> i420 = ConvertFrame(Cfg(VLQ_COLOR_YUY2, VLQ_COLOR_I420, w, h), yuy2, size_t(w) * h * 3 / 2);
      EXPECT_EQ(0, std::memcmp(i420.data(), y.data(), y.size()));
      // Planes start at fractions of w * h, not after the last whole chroma row. At 64x7 U begins
      // at 448 and its three rows end at 544, but V begins at 448 * 5 / 4 = 560.
      for (int r = 0; r < h / 2; ++r) {
        EXPECT_EQ(0, std::memcmp(&i420[size_t(w) * h + size_t(r) * cw], &u[size_t(2 * r) * cw], size_t(cw)));
        EXPECT_EQ(0, std::memcmp(&i420[size_t(w) * h * 5 / 4 + size_t(r) * cw], &v[size_t(2 * r) * cw], size_t(cw)));
      }

      // NV12 4:2:2: luma, then every row's U, V interleaved.
      std::vector<uint8_t> uv(size_t(w) * h);
      libyuv::MergeUVPlane(u.data(), cw, v.data(), cw, uv.data(), w, cw, h);
      const std::vector<uint8_t> nv = ConvertFrame(Cfg(VLQ_COLOR_YUY2, VLQ_COLOR_NV12_422, w, h), yuy2, size_t(w) * h * 2);
      EXPECT_EQ(0, std::memcmp(nv.data(), y.data(), y.size()));
      EXPECT_EQ(0, std::memcmp(&nv[y.size()], uv.data(), uv.size()));
    }
  }
}

TEST(ColorReference, Yuy2ToI420AtAWiderStrideKeepsChromaWhereTheSizeSaysSo) {
  // The chroma stride is half the luma stride, 64 bytes for 50 used ones. Plane offsets follow the
  // stride and not the width.
  const int w = 100, h = 6, stride = 128;
  const std::vector<uint8_t> yuy2 = RandomBytes(size_t(2 * w) * h, 3);
  CColorSpaceCfg cfg = Cfg(VLQ_COLOR_YUY2, VLQ_COLOR_I420, w, h);
  cfg.nOutputStride = stride;
  int32_t size = 0;
  ASSERT_EQ(0, GetColorFormatBufferSize(VLQ_COLOR_I420, w, h, stride, &size));
  // A buffer of exactly that size: ASan reports any write past it.
  const std::vector<uint8_t> out = ConvertFrame(cfg, yuy2, size_t(size));
  // The reference planes get the same strides as the output, so one row offset serves both sides
  // of each comparison.
  std::vector<uint8_t> y(size_t(stride) * h), u(size_t(stride / 2) * h), v(size_t(stride / 2) * h);
  libyuv::YUY2ToI422(yuy2.data(), 2 * w, y.data(), stride, u.data(), stride / 2, v.data(), stride / 2, w, h);
  // Only the w pixel bytes of a row are compared; the 28 bytes up to the stride are padding.
  for (int r = 0; r < h; ++r) EXPECT_EQ(0, std::memcmp(&out[size_t(r) * stride], &y[size_t(r) * stride], w));
  // With stride 128 and 6 rows, U starts at 768 and V at 960.
  const size_t uo = size_t(stride) * h, vo = size_t(stride) * h * 5 / 4;
  // The reference has a chroma row for each luma row, so output row r is compared with reference
  // row 2 * r.
  for (int r = 0; r < h / 2; ++r) {
    EXPECT_EQ(0, std::memcmp(&out[uo + size_t(r) * stride / 2], &u[size_t(2 * r) * stride / 2], w / 2)) << r;
    EXPECT_EQ(0, std::memcmp(&out[vo + size_t(r) * stride / 2], &v[size_t(2 * r) * stride / 2], w / 2)) << r;
  }
}

TEST(ColorReference, Nv12ToYuy2MatchesLibyuv) {
  for (int w : {64, 1000, 18}) {
    const int h = 6;
    int32_t stride = 0;
    // The NV12 stride can exceed the width, so it is asked for and not assumed.
    // YuvToRgbWithinTwoOfLibyuv works it out by hand as the next multiple of 32, which makes 1000
    // pixels take 1024 bytes.
    GetColorFormatStrideSize(VLQ_COLOR_NV12, w, h, &stride);
    const std::vector<uint8_t> nv12 = RandomBytes(size_t(stride) * h * 3 / 2, uint32_t(w));
    const std::vector<uint8_t> ours = ConvertFrame(Cfg(VLQ_COLOR_NV12, VLQ_COLOR_YUY2, w, h), nv12, size_t(2 * w) * h);
    // libyuv: NV12 chroma rows doubled into 4:2:2 planes, then packed.
    const int cw = w / 2;
    std::vector<uint8_t> u(size_t(cw) * h), v(size_t(cw) * h), ref(size_t(2 * w) * h, 0xA5);
    // Rows 0 and 1 both read chroma row 0, rows 2 and 3 read row 1, and so on: chroma is repeated,
    // not interpolated. Each call splits a single row, since the source row has to be chosen anew
    // each time.
    for (int r = 0; r < h; ++r)
      libyuv::SplitUVPlane(&nv12[size_t(stride) * h + size_t(r / 2) * stride], stride, &u[size_t(r) * cw], cw,
                           &v[size_t(r) * cw], cw, cw, 1);
    libyuv::I422ToYUY2(nv12.data(), stride, u.data(), cw, v.data(), cw, ref.data(), 2 * w, w, h);
    EXPECT_TRUE(ours == ref) << "width " << w;
  }
}

TEST(ColorReference, PlanarCopiesAndTenBitRepacksMatchLibyuv) {
  // The area is 396, which divides by 4, so the chroma planes of 33x3 = 99 bytes start at exactly
  // 396 and 495.
  const int w = 66, h = 6, a = w * h;
  const std::vector<uint8_t> yuv = RandomBytes(size_t(a) * 3 / 2, 5);
  // IYUV is I420; YV12 has V first.
  EXPECT_TRUE(ConvertFrame(Cfg(VLQ_COLOR_IYUV, VLQ_COLOR_I420, w, h), yuv, yuv.size()) == yuv);
  std::vector<uint8_t> swapped(yuv.size());
  // The source's second and third planes are passed in swapped order. What lies at a * 5 / 4 is
  // therefore copied as U and what lies at a as V, which is the I420 frame expected from reading
  // the same bytes as YV12.
  libyuv::I420Copy(yuv.data(), w, &yuv[a * 5 / 4], w / 2, &yuv[a], w / 2, swapped.data(), w, &swapped[a], w / 2,
                   &swapped[a * 5 / 4], w / 2, w, h);
  EXPECT_TRUE(ConvertFrame(Cfg(VLQ_COLOR_YV12, VLQ_COLOR_I420, w, h), yuv, yuv.size()) == swapped);

  // I010 <-> P010 and I210 -> P210, samples shifted by 6.
  const std::vector<uint8_t> i010 = RandomSamples10(size_t(a) * 3 / 2, 9, 0);
  // These helpers take offsets in bytes, while libyuv's 16-bit functions take strides in samples.
  // That is why w appears as a stride beside 2 * a as an offset. The offsets must be even.
  auto p16 = [](const std::vector<uint8_t>& b, size_t off) { return reinterpret_cast<const uint16_t*>(b.data() + off); };
  auto m16 = [](std::vector<uint8_t>& b, size_t off) { return reinterpret_cast<uint16_t*>(b.data() + off); };
  // 2 * a bytes of luma and a bytes of interleaved chroma. Its chroma stride is w samples, as w /
  // 2 pairs make a row.
  std::vector<uint8_t> p010(size_t(a) * 3);
  libyuv::I010ToP010(p16(i010, 0), w, p16(i010, 2 * a), w / 2, p16(i010, 2 * a + a / 2), w / 2, m16(p010, 0), w,
                     m16(p010, 2 * a), w, w, h);
  EXPECT_TRUE(ConvertFrame(Cfg(VLQ_COLOR_I010, VLQ_COLOR_P010, w, h), i010, p010.size()) == p010);
  std::vector<uint8_t> back(i010.size());
  libyuv::P010ToI010(p16(p010, 0), w, p16(p010, 2 * a), w, m16(back, 0), w, m16(back, 2 * a), w / 2,
                     m16(back, 2 * a + a / 2), w / 2, w, h);
  // Shows that libyuv's own way back recovers the input exactly, so i010 can serve as the expected
  // result of the P010 to I010 conversion.
  EXPECT_TRUE(back == i010);
  EXPECT_TRUE(ConvertFrame(Cfg(VLQ_COLOR_P010, VLQ_COLOR_I010, w, h), p010, i010.size()) == i010);

  const std::vector<uint8_t> i210 = RandomSamples10(size_t(a) * 2, 10, 0);
  // 4:2:2 has a chroma row for each luma row, so the interleaved plane is as large as the luma
  // plane.
  std::vector<uint8_t> p210(size_t(a) * 4);
  libyuv::I210ToP210(p16(i210, 0), w, p16(i210, 2 * a), w / 2, p16(i210, 3 * a), w / 2, m16(p210, 0), w,
                     m16(p210, 2 * a), w, w, h);
  EXPECT_TRUE(ConvertFrame(Cfg(VLQ_COLOR_I210, VLQ_COLOR_P210, w, h), i210, p210.size()) == p210);
  // No second libyuv call here: the shift loses no bits, so unpacking the reference P210 must
  // return the samples it was made from.
  EXPECT_TRUE(ConvertFrame(Cfg(VLQ_COLOR_P210, VLQ_COLOR_I210, w, h), p210, i210.size()) == i210);

  // The extreme sample values.
  EXPECT_EQ(65472, Get16(ConvertFrame(Cfg(VLQ_COLOR_I010, VLQ_COLOR_P010, 2, 2), {0xFF, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 12), 0));
  // The bytes C0 FF are the little-endian word 65472, and 65472 >> 6 = 1023. A 2x2 frame needs
  // four Y and two chroma samples, hence 12 bytes.
  EXPECT_EQ(1023, Get16(ConvertFrame(Cfg(VLQ_COLOR_P010, VLQ_COLOR_I010, 2, 2), {0xC0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 12), 0));
}

TEST(ColorReference, TenBitPlanesAtWiderStridesSitWhereTheirSizesSaySo) {
  // I010 in at a wider input stride (chroma at half of it, planes at
  // stride * h and stride * h * 5 / 4), P010 out at a wider output stride.
  const int w = 40, h = 6, is = 2 * w + 48, os = 2 * w + 16;
  int32_t inSize = 0, outSize = 0;
  ASSERT_EQ(0, GetColorFormatBufferSize(VLQ_COLOR_I010, w, h, is, &inSize));
  ASSERT_EQ(0, GetColorFormatBufferSize(VLQ_COLOR_P010, w, h, os, &outSize));
  // Random data fills the padding between rows as well, so a converter that read it as pixels
  // would not match the reference.
  const std::vector<uint8_t> in = RandomSamples10(size_t(inSize) / 2, 17, 0);
  CColorSpaceCfg cfg = Cfg(VLQ_COLOR_I010, VLQ_COLOR_P010, w, h);
  cfg.nInputStride = is;
  cfg.nOutputStride = os;
  const std::vector<uint8_t> ours = ConvertFrame(cfg, in, size_t(outSize), 0);
  // Starts from zeros because the whole buffers are compared, including the 16 bytes at the end of
  // each output row that libyuv leaves unwritten.
  std::vector<uint8_t> ref(size_t(outSize), 0);
  auto p16 = [](const std::vector<uint8_t>& b, size_t off) { return reinterpret_cast<const uint16_t*>(b.data() + off); };
  // Byte strides are halved for libyuv, which counts samples: 128 bytes of luma become 64, and the
  // chroma stride of 64 bytes becomes 32. The chroma planes start at 128 * 6 = 768 and 960.
  libyuv::I010ToP010(p16(in, 0), is / 2, p16(in, size_t(is) * h), is / 4, p16(in, size_t(is) * h * 5 / 4), is / 4,
                     reinterpret_cast<uint16_t*>(ref.data()), os / 2,
                     reinterpret_cast<uint16_t*>(ref.data() + size_t(os) * h), os / 2, w, h);
  EXPECT_TRUE(ours == ref);
}

TEST(ColorReference, RgbRepacksMatchLibyuv) {
  // The odd width gives rows of 111 bytes with no padding after them, so a row does not start at a
  // multiple of four.
  const int w = 37, h = 5;
  const std::vector<uint8_t> rgb24 = RandomBytes(size_t(3 * w) * h, 21);
  std::vector<uint8_t> argb(size_t(4 * w) * h), abgr(argb.size()), back(rgb24.size());
  libyuv::RGB24ToARGB(rgb24.data(), 3 * w, argb.data(), 4 * w, w, h);
  // libyuv names its formats by the order within a little-endian word. In memory its ARGB is B, G,
  // R, A, which is compared with RGB32, and its ABGR is R, G, B, A, compared with R8G8B8A8.
  libyuv::ARGBToABGR(argb.data(), 4 * w, abgr.data(), 4 * w, w, h);
  libyuv::ARGBToRGB24(argb.data(), 4 * w, back.data(), 3 * w, w, h);
  EXPECT_TRUE(ConvertFrame(Cfg(VLQ_COLOR_RGB24, VLQ_COLOR_RGB32, w, h), rgb24, argb.size()) == argb);
  EXPECT_TRUE(ConvertFrame(Cfg(VLQ_COLOR_RGB24, VLQ_COLOR_R8G8B8A8, w, h), rgb24, abgr.size()) == abgr);
  EXPECT_TRUE(ConvertFrame(Cfg(VLQ_COLOR_RGB32, VLQ_COLOR_RGB24, w, h), argb, back.size()) == back);
}

TEST(ColorReference, RgbaAlphaAndOutputStrideFromTheNextFrame) {
  const std::vector<uint8_t> px = {10, 20, 30};
  EXPECT_EQ((std::vector<uint8_t>{10, 20, 30, 255}), ConvertFrame(Cfg(VLQ_COLOR_RGB24, VLQ_COLOR_RGB32, 1, 1), px, 4));
  EXPECT_EQ((std::vector<uint8_t>{30, 20, 10, 255}), ConvertFrame(Cfg(VLQ_COLOR_RGB24, VLQ_COLOR_R8G8B8A8, 1, 1), px, 4));
  // Two rows are needed to see a stride: it decides where the second row lands.
  CColorSpaceCfg cfg = Cfg(VLQ_COLOR_RGB24, VLQ_COLOR_R8G8B8A8, 1, 2);
  Converter c;
  ASSERT_EQ(0, c.Create(cfg));
  EXPECT_EQ(0, c->SetConvertParam(VLQ_CONVERT_PARAM_ALPHA, 128));
  EXPECT_EQ(0, c->SetConvertParam(VLQ_CONVERT_PARAM_OUTPUT_STRIDE, 8));
  // The input stride is answered with 1 where the other two parameters return 0. The conversion
  // below still reads its second row at byte 3, directly after the first.
  EXPECT_EQ(1, c->SetConvertParam(VLQ_CONVERT_PARAM_INPUT_STRIDE, 8));
  // The target starts at zero so that bytes 4..7 and 12..15, between the pixels and the 8-byte
  // stride, can be seen to stay untouched.
  std::vector<uint8_t> src = {10, 20, 30, 1, 2, 3}, dst(16, 0);
  ASSERT_EQ(0, c->Convert(src.data(), dst.data()));
  EXPECT_EQ((std::vector<uint8_t>{30, 20, 10, 128, 0, 0, 0, 0, 3, 2, 1, 128, 0, 0, 0, 0}), dst);
}

// ---------------------------------------------------------------------------
// YUV to RGB24.

TEST(ColorReference, KnownPixelsInBothCoefficientSets) {
  // The height is part of the case because it selects the coefficients: BT.709 above 576 rows,
  // BT.601 up to there.
  struct Case {
    int h;
    uint8_t y, u, v;
    Bgr want;
  };
  // The same Y, U, V gives different colours in the two sets: 100, 150, 100 has red 53 at height
  // 480 and 48 at 720. The grey cases come out alike at 576 and 577, as chroma of 128 adds nothing
  // and just (128 - 16) * 1.164 = 130.4 remains.
  const Case cases[] = {
      {480, 16, 128, 128, {0, 0, 0}},     {1080, 16, 128, 128, {0, 0, 0}},   {480, 235, 128, 128, {255, 255, 255}},
      {1080, 235, 128, 128, {255, 255, 255}}, {480, 100, 150, 100, {142, 112, 53}}, {720, 100, 150, 100, {144, 108, 48}},
      {480, 81, 90, 240, {0, 0, 255}},   {720, 81, 90, 240, {0, 24, 255}},  {576, 128, 128, 128, {130, 130, 130}},
      {577, 128, 128, 128, {130, 130, 130}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE("height " + std::to_string(k.h) + " Y " + std::to_string(k.y));
    // Two pixels are one YUY2 group, the narrowest frame that still carries U and V. This keeps
    // frames of up to 1080 rows small.
    const int w = 2;
    std::vector<uint8_t> yuy2;
    for (int r = 0; r < k.h; ++r) yuy2.insert(yuy2.end(), {k.y, k.u, k.y, k.v});
    const std::vector<uint8_t> out = ConvertFrame(Cfg(VLQ_COLOR_YUY2, VLQ_COLOR_RGB24, w, k.h), yuy2, size_t(3 * w) * k.h);
    EXPECT_EQ(k.want.b, out[0]);
    EXPECT_EQ(k.want.g, out[1]);
    EXPECT_EQ(k.want.r, out[2]);
    // Compares the last row's second pixel with the first pixel of the frame. At height 480 it
    // starts at 6 * 479 + 3 = 2877, the last three of 2880 bytes.
    EXPECT_EQ(0, std::memcmp(out.data(), &out[3 * w * (k.h - 1) + 3], 3));
  }
}

// Expected RGB24 from per-pixel 8-bit Y, U, V through the model.
std::vector<uint8_t> ModelFrame(int w, int h, const std::function<void(int x, int r, int* y, int* u, int* v)>& at,
                                size_t rowBytes) {
  // The callback supplies the samples for each pixel, so it alone knows the source layout and
  // which chroma sample neighbouring pixels share. Bytes beyond 3 * w in a row would keep the fill
  // value.
  std::vector<uint8_t> out(rowBytes * h, 0xA5);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      int y, u, v;
      at(x, r, &y, &u, &v);
      const Bgr p = ModelPixel(y, u, v, h > 576);
      // Copies the pixel as three bytes, which relies on Bgr being laid out in memory as b, g, r
      // without padding.
      std::memcpy(&out[r * rowBytes + 3 * x], &p, 3);
    }
  return out;
}

TEST(ColorReference, YuvToRgbEqualsTheIntegerModel) {
  // One height on each side of 576, so that both coefficient sets are compared for each format.
  for (int h : {6, 580}) {
    for (int w : {64, 66, 1918}) {
      SCOPED_TRACE("size " + std::to_string(w) + "x" + std::to_string(h));
      const size_t a = size_t(w) * h;
      // YUY2.
      const auto yuy2 = RandomBytes(2 * a, 1);
      EXPECT_TRUE(ConvertFrame(Cfg(VLQ_COLOR_YUY2, VLQ_COLOR_RGB24, w, h), yuy2, 3 * a) ==
                  ModelFrame(w, h, [&](int x, int r, int* y, int* u, int* v) {
                    // Clearing the low bit of x finds the pair, and two bytes per pixel find its
                    // group. Pixel 5 belongs to the group at byte 8 and takes its Y from p[2], the
                    // second of the two.
                    const uint8_t* p = &yuy2[size_t(r) * 2 * w + (x & ~1) * 2];
                    *y = p[(x & 1) * 2], *u = p[1], *v = p[3];
                  }, size_t(3 * w)));
      // NV12 at its stride.
      int32_t ns = 0;
      GetColorFormatStrideSize(VLQ_COLOR_NV12, w, h, &ns);
      const auto nv12 = RandomBytes(size_t(ns) * h * 3 / 2, 2);
      EXPECT_TRUE(ConvertFrame(Cfg(VLQ_COLOR_NV12, VLQ_COLOR_RGB24, w, h), nv12, 3 * a) ==
                  ModelFrame(w, h, [&](int x, int r, int* y, int* u, int* v) {
                    *y = nv12[size_t(r) * ns + x];
                    // Pixel 5 of row 3 reads chroma row 1 at bytes 4 and 5: U and V are
                    // interleaved, so the pair's even x is also its byte offset.
                    const uint8_t* c = &nv12[size_t(ns) * h + size_t(r / 2) * ns + (x & ~1)];
                    *u = c[0], *v = c[1];
                  }, size_t(3 * w)));
      // P010 and P210: the high byte of each sample.
      for (bool p210 : {false, true}) {
        // Counts samples: 2 * a for P210, a * 3 / 2 for P010. The last argument places the ten
        // bits at the top of the word, so that >> 8 below leaves their upper eight.
        const auto p = RandomSamples10(a * (p210 ? 2 : 3) / (p210 ? 1 : 2), 3, 6);
        EXPECT_TRUE(ConvertFrame(Cfg(p210 ? VLQ_COLOR_P210 : VLQ_COLOR_P010, VLQ_COLOR_RGB24, w, h), p, 3 * a) ==
                    ModelFrame(w, h, [&](int x, int r, int* y, int* u, int* v) {
                      *y = Get16(p, (size_t(r) * w + x) * 2) >> 8;
                      // Skips 2 * a bytes of luma, then whole chroma rows of w samples. P210 has
                      // one for each row, P010 one for two rows.
                      const size_t c = 2 * a + (size_t(p210 ? r : r / 2) * w + (x & ~1)) * 2;
                      *u = Get16(p, c) >> 8, *v = Get16(p, c + 2) >> 8;
                    }, size_t(3 * w)));
      }
      // v210 at its stride.
      int32_t vs = 0;
      GetColorFormatStrideSize(VLQ_COLOR_V210, w, h, &vs);
      const auto v210 = RandomV210(w, h, vs, 4);
      EXPECT_TRUE(ConvertFrame(Cfg(VLQ_COLOR_V210, VLQ_COLOR_RGB24, w, h), v210, 3 * a) ==
                  ModelFrame(w, h, [&](int x, int r, int* y, int* u, int* v) {
                    // Field positions of pixel x's samples in its group's words.
                    static const int kY[6][2] = {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {3, 0}, {3, 2}};
                    // Each entry is a word index and a field index within that word. Pixel 9 is
                    // the fourth pixel of group 1: its Y is kY[3], word 2 field 1, its U is kU[1],
                    // word 1 field 1, and its V is kV[1], word 2 field 0.
                    static const int kU[3][2] = {{0, 0}, {1, 1}, {2, 2}};
                    static const int kV[3][2] = {{0, 2}, {2, 0}, {3, 1}};
                    // Six pixels take four words, or 16 bytes, so x / 6 selects the group within
                    // the row.
                    const uint8_t* g = &v210[size_t(r) * vs + (x / 6) * 16];
                    // Fields are ten bits wide from the low end of the word. The final shift drops
                    // two bits to give the model 8-bit input.
                    auto field = [&](const int* wf) {
                      uint32_t word;
                      std::memcpy(&word, g + 4 * wf[0], 4);
                      return int((word >> (10 * wf[1])) & 0x3FF) >> 2;
                    };
                    *y = field(kY[x % 6]), *u = field(kU[(x % 6) / 2]), *v = field(kV[(x % 6) / 2]);
                  }, size_t(3 * w)));
      // Y410: every pixel with its own chroma.
      const auto y410 = RandomBytes(4 * a, 5);
      EXPECT_TRUE(ConvertFrame(Cfg(VLQ_COLOR_Y410, VLQ_COLOR_RGB24, w, h), y410, 3 * a) ==
                  ModelFrame(w, h, [&](int x, int r, int* y, int* u, int* v) {
                    // From the low end: ten bits of U, ten of Y, ten of V. The top two bits are
                    // ignored.
                    uint32_t word;
                    std::memcpy(&word, &y410[(size_t(r) * w + x) * 4], 4);
                    *u = (word & 0x3FF) >> 2, *y = ((word >> 10) & 0x3FF) >> 2, *v = ((word >> 20) & 0x3FF) >> 2;
                  }, size_t(3 * w)));
    }
  }
}

// libyuv's BT.709 tables carry a blue coefficient of 2.0 for U (ours
// 541 / 256): blue may differ by that much more.
int BlueSlack(bool bt709, int u) { return bt709 ? (29 * std::abs(u - 128) + 255) / 256 : 0; }

TEST(ColorReference, YuvToRgbWithinTwoOfLibyuv) {
  for (int h : {16, 720}) {
    // 1920 pixels at height 16 and 480 at height 720, which keeps the taller frame small.
    const int w = 1920 / (h > 576 ? 4 : 1);
    const bool bt709 = h > 576;
    const auto& k = bt709 ? libyuv::kYuvH709Constants : libyuv::kYuvI601Constants;
    // Inside the studio range, where both clamp alike.
    std::vector<uint8_t> yuy2 = RandomBytes(size_t(2 * w) * h, 8);
    // Even bytes are luma and go to 16..235; odd bytes are chroma and go to 16..240.
    for (size_t i = 0; i < yuy2.size(); ++i) yuy2[i] = uint8_t(i % 2 ? 16 + yuy2[i] % 225 : 16 + yuy2[i] % 220);
    const std::vector<uint8_t> ours = ConvertFrame(Cfg(VLQ_COLOR_YUY2, VLQ_COLOR_RGB24, w, h), yuy2, size_t(3 * w) * h);
    std::vector<uint8_t> y(size_t(w) * h), u(size_t(w / 2) * h), v(u.size()), ref(ours.size());
    libyuv::YUY2ToI422(yuy2.data(), 2 * w, y.data(), w, u.data(), w / 2, v.data(), w / 2, w, h);
    libyuv::I422ToRGB24Matrix(y.data(), w, u.data(), w / 2, v.data(), w / 2, ref.data(), 3 * w, &k, w, h);
    // Counts channels out of tolerance over the frame, so a mismatch is reported once with its
    // extent.
    int bad = 0;
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) {
        const size_t i = (size_t(r) * w + x) * 3;
        const int uu = u[size_t(r) * (w / 2) + x / 2];
        // In the BT.709 case U = 240 allows (29 * 112 + 255) / 256 = 13 more, a blue difference of
        // 15. For BT.601 the slack is 0 and the limit stays at 2.
        bad += std::abs(ours[i] - ref[i]) > 2 + BlueSlack(bt709, uu);
        bad += std::abs(ours[i + 1] - ref[i + 1]) > 2;
        bad += std::abs(ours[i + 2] - ref[i + 2]) > 2;
      }
    EXPECT_EQ(0, bad) << "height " << h;

    // NV12 the same way.
    const int ns = (w + 31) / 32 * 32;
    std::vector<uint8_t> nv12(size_t(ns) * h * 3 / 2);
    // 7919 leaves 219 when divided by 220, so the values run 16, 235, 234 and on downwards,
    // through the whole luma range.
    for (size_t i = 0; i < nv12.size(); ++i) nv12[i] = uint8_t(16 + (i * 7919) % 220);
    const std::vector<uint8_t> o2 = ConvertFrame(Cfg(VLQ_COLOR_NV12, VLQ_COLOR_RGB24, w, h), nv12, size_t(3 * w) * h);
    std::vector<uint8_t> r2(o2.size());
    libyuv::NV12ToRGB24Matrix(nv12.data(), ns, &nv12[size_t(ns) * h], ns, r2.data(), 3 * w, &k, w, h);
    bad = 0;
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) {
        const size_t i = (size_t(r) * w + x) * 3;
        // The U byte that pixel x shares with its neighbour; the blue limit depends on it, as
        // above.
        const int uu = nv12[size_t(ns) * h + size_t(r / 2) * ns + (x & ~1)];
        bad += std::abs(o2[i] - r2[i]) > 2 + BlueSlack(bt709, uu);
        bad += std::abs(o2[i + 1] - r2[i + 1]) > 2;
        bad += std::abs(o2[i + 2] - r2[i + 2]) > 2;
      }
    EXPECT_EQ(0, bad) << "NV12 height " << h;
  }
}

}  // namespace

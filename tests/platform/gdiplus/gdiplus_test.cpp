// GDI+ over the platform's codecs. ImageMagick is the independent reader:
// what we write must equal what it makes of the same pixels, and what it
// writes we must read back exactly (JPEG: readable and close).
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "digest.h"
#include "gdiplus.h"
#include "gdiplus_testing.h"
#include "graphics/gdip_resample.h"
#include "testing.h"
#include "windows.h"

namespace {

using namespace Gdiplus;

// Tests GDI+ saving, loading, pixel locking and scaling with pictures computed from their
// coordinates. The same colour function fills the bitmap under test and the raw bytes handed to
// ImageMagick, so both sides start from equal pixels and a difference comes from a codec or the
// scaler. The fixture tests run between a GDI+ startup and shutdown and exchange files with the
// command-line tools through one folder. Scaling is held three ways: near ImageMagick's result, to
// fixed digests, and vector rows against C rows by calling the resampler directly. Refusal tests
// take good files, cut or patch a few bytes, and expect an error status and a zero width.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

using velktest::EncoderFor;

// A picture with colour in every channel, straight edges and a gradient.
uint32_t Pattern(int x, int y, bool alpha) {
  // The divisor 36 suits a picture 37 pixels wide: column 0 gets alpha 0, column 18 gets 127 and
  // column 36 gets 255. Past column 36 the value no longer fits in a byte, and the shift by 24
  // drops its high bits.
  uint32_t a = alpha ? (uint32_t)((x * 255) / 36) : 255u;
  // Red and green climb by 7 and 11 a step and wrap at 256, so green falls from 253 in row 23 to 8
  // in row 24. Blue is a checkerboard of 4 by 4 squares: (3, 0) gives 30, (4, 0) gives 200.
  uint32_t r = (uint32_t)(x * 7) & 0xFF, g = (uint32_t)(y * 11) & 0xFF, b = ((x / 4 + y / 4) % 2) ? 200u : 30u;
  return a << 24 | r << 16 | g << 8 | b;
}

// Holds GDI+ open around a test body. Bitmaps and graphics are locals of the tests, so they are
// gone before TearDown shuts GDI+ down; one kept as a member would outlive the shutdown.
class GdiplusTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    GdiplusStartupInput in;
    ASSERT_EQ(GdiplusStartup(&token_, &in, nullptr), Ok);
    dir_ = root_.path() + "/img";
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { GdiplusShutdown(token_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The pattern as raw BGRA bytes for ImageMagick ("bgra:" input).
  std::string RawPattern(int w, int h, bool alpha) const {
    std::string raw;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The value is 0xAARRGGBB, which a little-endian machine stores as the bytes B, G, R, A.
        // That is the order the "bgra:" reader expects, so the integer can be copied as it stands.
        uint32_t v = Pattern(x, y, alpha);
        raw.append(reinterpret_cast<const char*>(&v), 4);
      }
    return raw;
  }
  static std::unique_ptr<Bitmap> PatternBitmap(int w, int h, bool alpha) {
    auto bm = std::make_unique<Bitmap>(w, h, PixelFormat32bppARGB);
    // The picture is set pixel by pixel through the public call rather than by copying
    // RawPattern's bytes, so the two forms of the pattern depend on the same function but not on a
    // shared memory layout.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) bm->SetPixel(x, y, Color(Pattern(x, y, alpha)));
    return bm;
  }
  // Compares the whole 32-bit value, so the colour under a fully transparent pixel counts too. The
  // size is checked first, which keeps the GetPixel calls within the picture.
  static bool SamePixels(Bitmap& a, int w, int h, bool alpha) {
    if ((int)a.GetWidth() != w || (int)a.GetHeight() != h) return false;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        Color c;
        a.GetPixel(x, y, &c);
        if (c.GetValue() != Pattern(x, y, alpha)) return false;
      }
    return true;
  }
  static void RequireMagick() {
    if (!velktest::have_tool("compare") || !velktest::have_tool("convert"))
      GTEST_SKIP() << "ImageMagick (compare, convert) is not installed";
  }
  // Number of differing pixels ImageMagick counts ("AE"), as text.
  static std::string Differing(const std::string& a, const std::string& b) {
    // compare prints its metric on stderr, hence the redirection, and "null:" discards the
    // difference image. The text is cut at the first space or newline so that only the count is
    // left. An error message would come back as its first word, which is not "0" and so fails the
    // comparison.
    std::string out = velktest::run_capture("compare -metric AE '" + a + "' '" + b + "' null: 2>&1");
    return out.substr(0, out.find_first_of(" \n"));
  }

  // Filled by GdiplusStartup and handed back to GdiplusShutdown.
  ULONG_PTR token_ = 0;
  std::string dir_;
};

TEST_F(GdiplusTest, EncodersByMimeType) {
  CLSID clsid;
  for (const char16_t* mime : {u"image/bmp", u"image/jpeg", u"image/png", u"image/tiff"})
    EXPECT_TRUE(EncoderFor(mime, &clsid)) << std::string(mime, mime + std::char_traits<char16_t>::length(mime));
  // The lookup is by exact spelling, case included, and a format without an encoder is reported as
  // not found.
  EXPECT_FALSE(EncoderFor(u"image/PNG", &clsid));
  EXPECT_FALSE(EncoderFor(u"image/gif", &clsid));
  UINT num = 0, size = 0;
  ASSERT_EQ(GetImageEncodersSize(&num, &size), Ok);
  // A buffer one byte short of the reported size must be refused, not filled in part. The
  // temporary vector lives until the end of the full expression, so the pointer is valid
  // throughout the call.
  EXPECT_EQ(GetImageEncoders(num, size - 1, reinterpret_cast<ImageCodecInfo*>(std::vector<BYTE>(size).data())),
            InvalidParameter);
}

// Lossless formats: our file equals ImageMagick's of the same pixels, and
// ImageMagick's file reads back as exactly those pixels.
TEST_F(GdiplusTest, LosslessRoundTripsMatchImageMagick) {
  RequireMagick();
  // 37 columns take the pattern's alpha through its full range, 0 to 255. The convert command
  // below spells out 37x23, so a change here must be made there as well.
  const int w = 37, h = 23;
  struct Case {
    const char* ext;
    const char16_t* mime;
    bool alpha;
  } cases[] = {{"png", u"image/png", false}, {"png", u"image/png", true},  {"tif", u"image/tiff", false},
               {"tif", u"image/tiff", true}, {"bmp", u"image/bmp", false}, {"bmp", u"image/bmp", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.ext) + (k.alpha ? " with alpha" : " opaque"));
    // The tag keeps the opaque and alpha runs of one extension in separate files.
    std::string tag = std::string(k.ext) + (k.alpha ? "-a" : "");
    std::string raw = Path(tag + ".bgra"), ref = Path("ref-" + tag + "." + k.ext), ours = Path("ours-" + tag + "." + k.ext);
    velktest::write_file(raw, RawPattern(w, h, k.alpha));
    ASSERT_EQ(velktest::run_program("/bin/sh", {"-c", "convert -size 37x23 -depth 8 'bgra:" + raw + "' '" + ref + "'"}), 0);

    auto bm = PatternBitmap(w, h, k.alpha);
    CLSID clsid;
    ASSERT_TRUE(EncoderFor(k.mime, &clsid));
    ASSERT_EQ(bm->Save(Wide(ours).c_str(), &clsid, nullptr), Ok);
    EXPECT_EQ(Differing(ours, ref), "0");

    // Two reads separate the faults: the reference file tests the decoder alone, while our own
    // file tests that encoder and decoder agree. In the alpha runs column 0 is fully transparent
    // yet coloured, so a codec that cleared such pixels would fail here.
    std::unique_ptr<Bitmap> back(Bitmap::FromFile(Wide(ref).c_str()));
    EXPECT_EQ(back->GetLastStatus(), Ok);
    EXPECT_TRUE(SamePixels(*back, w, h, k.alpha));
    std::unique_ptr<Bitmap> again(Bitmap::FromFile(Wide(ours).c_str()));
    EXPECT_TRUE(SamePixels(*again, w, h, k.alpha));
  }
}

TEST_F(GdiplusTest, JpegIsReadableAndClose) {
  RequireMagick();
  const int w = 64, h = 48;
  auto bm = PatternBitmap(w, h, false);
  CLSID clsid;
  ASSERT_TRUE(EncoderFor(u"image/jpeg", &clsid));
  std::string ours = Path("ours.jpg");
  ASSERT_EQ(bm->Save(Wide(ours).c_str(), &clsid), Ok);
  EXPECT_EQ(velktest::run_capture("identify -format '%m %w %h' '" + ours + "'"), "JPEG 64 48");
  std::unique_ptr<Bitmap> back(Bitmap::FromFile(Wide(ours).c_str()));
  ASSERT_EQ(back->GetWidth(), (UINT)w);
  // Sums the absolute error of the green channel only, then averages it over the 3072 pixels. JPEG
  // is lossy, so single pixels near the pattern's sharp edges may be well off while the mean stays
  // below 12.
  double err = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Color c;
      back->GetPixel(x, y, &c);
      uint32_t p = Pattern(x, y, false);
      err += std::abs((int)c.GetG() - (int)((p >> 8) & 0xFF));
    }
  EXPECT_LT(err / (w * h), 12.0);  // a broken decoder is far off
  // Higher quality through the encoder parameter makes a bigger file.
  ULONG q = 100;
  // The parameter block stores a pointer to q, not its value, so q has to stay alive until Save
  // returns. The earlier save passed no parameters, which makes its file the one to beat in size.
  EncoderParameters params{1, {{EncoderQuality, 1, EncoderParameterValueTypeLong, &q}}};
  std::string best = Path("best.jpg");
  ASSERT_EQ(bm->Save(Wide(best).c_str(), &clsid, &params), Ok);
  EXPECT_GT(std::filesystem::file_size(best), std::filesystem::file_size(ours));
}

// The image processor's save: a top-down 32-bit BMP in global memory, a
// stream that leaves the memory alone, an image from the stream, saved by
// MIME type.
TEST_F(GdiplusTest, SaveFromInMemoryBmpStream) {
  RequireMagick();
  const int w = 5, h = 3, stride = w * 4, image = stride * h;
  // 54 bytes are the 14-byte file header plus the 40-byte info header. Starting from zeros leaves
  // the compression field at 0, which means uncompressed, so only the other needed fields are
  // written.
  std::string bmp(54, '\0');
  // The fields are copied with memcpy because some, such as the file size at offset 2, are not
  // aligned for a 32-bit store.
  auto put32 = [&](int at, uint32_t v) { memcpy(&bmp[at], &v, 4); };
  auto put16 = [&](int at, uint16_t v) { memcpy(&bmp[at], &v, 2); };
  bmp[0] = 'B', bmp[1] = 'M';
  // For 5 by 3 pixels the stride is 20, the pixel data 60 bytes and the file 114. The negative
  // height marks the rows as running from the top down, which matches the order in which they are
  // appended below; a positive one would turn the picture over.
  put32(2, 54 + image), put32(10, 54), put32(14, 40), put32(18, w), put32(22, (uint32_t)-h);
  put16(26, 1), put16(28, 32), put32(34, image);
  std::string raw;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t v = Pattern(x * 5, y * 7, false);
      raw.append(reinterpret_cast<const char*>(&v), 4);
    }
  bmp += raw;

  // With GMEM_FIXED the handle is itself the address of the block, so it can be written to without
  // GlobalLock.
  HGLOBAL mem = GlobalAlloc(GMEM_FIXED, bmp.size());
  ASSERT_TRUE(mem);
  memcpy(mem, bmp.data(), bmp.size());
  IStream* stream = nullptr;
  // FALSE means that releasing the stream does not free the block, so the test keeps ownership and
  // calls GlobalFree itself.
  ASSERT_EQ(CreateStreamOnHGlobal(mem, FALSE, &stream), S_OK);
  std::unique_ptr<Image> img(Image::FromStream(stream));
  ASSERT_EQ(img->GetLastStatus(), Ok);
  EXPECT_EQ(img->GetWidth(), (UINT)w);
  CLSID clsid;
  ASSERT_TRUE(EncoderFor(u"image/png", &clsid));
  std::string out = Path("from-stream.png"), rawfile = Path("from-stream.bgra"), ref = Path("from-stream-ref.png");
  EXPECT_EQ(img->Save(Wide(out).c_str(), &clsid, nullptr), Ok);
  // The order matters: the image may still read from its stream, and the stream reads from the
  // block, so they are given up in that order and the memory goes last.
  img.reset();
  stream->Release();
  GlobalFree(mem);
  velktest::write_file(rawfile, raw);
  ASSERT_EQ(velktest::run_program("/bin/sh", {"-c", "convert -size 5x3 -depth 8 'bgra:" + rawfile + "' -alpha off '" + ref + "'"}), 0);
  EXPECT_EQ(Differing(out, ref), "0");
  // A folder that does not exist: the save fails.
  EXPECT_NE(PatternBitmap(2, 2, false)->Save(Wide(root_.path() + "/missing/x.bmp").c_str(), &clsid), Ok);
}

TEST_F(GdiplusTest, LockBitsFormatsAndStates) {
  auto bm = PatternBitmap(8, 6, true);
  BitmapData d{};
  Rect all(0, 0, 8, 6);
  ASSERT_EQ(bm->LockBits(&all, ImageLockModeRead, PixelFormat32bppARGB, &d), Ok);
  EXPECT_EQ(d.Width, 8u);
  EXPECT_EQ(d.Stride, 32);
  uint32_t v;
  // Pixel (3, 2) lies 2 rows of 32 bytes and 3 pixels of 4 bytes into the buffer, at byte 76.
  memcpy(&v, static_cast<BYTE*>(d.Scan0) + 2 * d.Stride + 3 * 4, 4);
  EXPECT_EQ(v, Pattern(3, 2, true));
  BitmapData again{};
  // A bitmap takes one lock at a time. The second request fails even though both only read, and
  // the first lock must still be there for UnlockBits to succeed.
  EXPECT_EQ(bm->LockBits(&all, ImageLockModeRead, PixelFormat32bppARGB, &again), WrongState);
  ASSERT_EQ(bm->UnlockBits(&d), Ok);

  // A 24-bit write lock of a part converts both ways.
  Rect part(2, 1, 3, 2);
  ASSERT_EQ(bm->LockBits(&part, ImageLockModeRead | ImageLockModeWrite, PixelFormat24bppRGB, &d), Ok);
  // Three pixels of 3 bytes make 9, and rows are padded to a multiple of 4, so the stride is 12.
  EXPECT_EQ(d.Stride, 12);
  BYTE* p = static_cast<BYTE*>(d.Scan0);
  // Scan0 points at the corner of the locked part, so p is pixel (2, 1) of the bitmap. The bytes
  // run B, G, R, which puts red at index 2.
  EXPECT_EQ(p[2], (BYTE)((Pattern(2, 1, true) >> 16) & 0xFF));
  p[0] = 1, p[1] = 2, p[2] = 3;
  ASSERT_EQ(bm->UnlockBits(&d), Ok);
  Color c;
  bm->GetPixel(2, 1, &c);
  // The bytes 1, 2, 3 come back as blue, green and red. The pixel's alpha was 14 before, but a
  // 24-bit buffer carries none, so writing back makes it 255.
  EXPECT_EQ(c.GetValue(), 0xFF030201u);

  // Columns 6 to 9 do not fit in a width of 8. The rectangle is refused, not clipped.
  Rect outside(6, 0, 4, 2);
  EXPECT_EQ(bm->LockBits(&outside, ImageLockModeRead, PixelFormat32bppARGB, &d), InvalidParameter);
  EXPECT_EQ(bm->LockBits(&all, ImageLockModeRead, (PixelFormat)0x12345, &d), InvalidParameter);
  // The failed requests above must leave no lock behind, so there is nothing to unlock.
  EXPECT_EQ(bm->UnlockBits(&d), WrongState);
}

// High-quality bicubic scaling against ImageMagick's Catmull-Rom resize,
// and the picture overlay's draw into an even-width ARGB bitmap.
TEST_F(GdiplusTest, BicubicDrawImageMatchesImageMagick) {
  RequireMagick();
  // Both directions shrink by the same factor of 1.5. The sizes are repeated as literals in the
  // convert command, where "!" forces exactly 64x48.
  const int sw = 96, sh = 72, dw = 64, dh = 48;
  auto src = PatternBitmap(sw, sh, false);
  Bitmap dst(dw, dh, PixelFormat32bppARGB);
  Graphics g(&dst);
  ASSERT_EQ(g.SetInterpolationMode(InterpolationModeHighQualityBicubic), Ok);
  ASSERT_EQ(g.SetSmoothingMode(SmoothingModeHighQuality), Ok);
  ASSERT_EQ(g.SetCompositingQuality(CompositingQualityHighQuality), Ok);
  ASSERT_EQ(g.DrawImage(src.get(), 0, 0, dw, dh), Ok);
  CLSID png;
  ASSERT_TRUE(EncoderFor(u"image/png", &png));
  std::string ours = Path("scaled.png"), raw = Path("scale-src.bgra"), ref = Path("scaled-ref.png");
  ASSERT_EQ(dst.Save(Wide(ours).c_str(), &png), Ok);
  velktest::write_file(raw, RawPattern(sw, sh, false));
  ASSERT_EQ(velktest::run_program("/bin/sh", {"-c", "convert -size 96x72 -depth 8 'bgra:" + raw +
                                                        "' -alpha off -filter Catrom -resize 64x48! '" + ref + "'"}),
            0);
  // Normalised root-mean-square difference, printed as "abs (norm)".
  std::string rmse = velktest::run_capture("compare -metric RMSE '" + ours + "' '" + ref + "' null: 2>&1");
  // The figure in parentheses is the error as a fraction of the full range, so 0.02 allows 2
  // percent whatever depth ImageMagick was built with.
  double norm = std::stod(rmse.substr(rmse.find('(') + 1));
  EXPECT_LT(norm, 0.02) << rmse;

  // A flat picture stays exactly flat; the overlay draws w0 x h0 into an
  // even width, fully opaque.
  Bitmap flat(7, 5, PixelFormat32bppARGB);
  Graphics(&flat).Clear(Color(255, 10, 120, 240));
  Bitmap even(6, 5, PixelFormat32bppARGB);
  Graphics ge(&even);
  ge.SetInterpolationMode(InterpolationModeHighQualityBicubic);
  ASSERT_EQ(ge.DrawImage(&flat, 0, 0, 6, 5), Ok);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      Color c;
      even.GetPixel(x, y, &c);
      // This is the clear colour in hex: 10, 120 and 240 are 0A, 78 and F0. Filter weights that
      // did not add up to one, for instance where the window is cut at a border, would shift it.
      ASSERT_EQ(c.GetValue(), 0xFF0A78F0u) << x << "," << y;
    }
}

// DrawImage's scaled pixels, pinned by MD5: reductions and enlargements,
// opaque and translucent sources (the premultiplied road), every filter,
// 1-pixel and odd sizes, and strong reductions with wide windows.
class BicubicOutput : public GdiplusTest {};

// Feeds generated pixels through DrawImage and compares the digest of the result, so a change of
// one bit in any output pixel fails. The failure message prints the new digest beside the sizes.
TEST_F(BicubicOutput, BytesAreUnchanged) {
  struct Case {
    int sw, sh, dw, dh;
    bool alpha;
    InterpolationMode mode;
    const char* md5;
  };
  const Case cases[] = {
      {1920, 1080, 1280, 720, false, InterpolationModeHighQualityBicubic, "4ac85224fee55a2f4018b87dec5a93e2"},
      {257, 131, 100, 67, true, InterpolationModeHighQualityBicubic, "a98df8f0eabcf27f3f3a5b14895ba2b2"},
      {37, 23, 101, 67, false, InterpolationModeHighQualityBicubic, "cafe07396cc8629203ebe46c59dab4ec"},
      {41, 17, 97, 40, true, InterpolationModeBicubic, "baf43725825d00f95c67b526569fa704"},
      {1, 9, 3, 4, false, InterpolationModeHighQualityBicubic, "b7392ce953348ae25bb4118915559fc1"},
      {9, 1, 1, 5, true, InterpolationModeHighQualityBicubic, "11be279166628339e73d887788e76312"},
      {641, 480, 640, 479, false, InterpolationModeHighQualityBicubic, "dbf629acc226dd04e1e94f667de21ad1"},
      {2000, 3, 33, 1, false, InterpolationModeHighQualityBicubic, "ee107d176f9e76d5b984bd745f9a0109"},
      {300, 200, 173, 97, true, InterpolationModeBilinear, "af37a0a3d2aba1da2fc00f03772981ae"},
      {50, 40, 129, 3, false, InterpolationModeNearestNeighbor, "027fbdc02ee6930f637ecb607a1f9785"},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> px((size_t)c.sw * c.sh);
    // The seed depends only on the source size, so a case gives the same pixels in each run and
    // wherever it stands in the table. Reordering the cases changes no digest.
    uint32_t state = 99u + (uint32_t)c.sw * 7u + (uint32_t)c.sh;
    for (int y = 0; y < c.sh; ++y)
      for (int x = 0; x < c.sw; ++x) {
        state = state * 1664525u + 1013904223u;
        // The noise is the top 4 bits, 0 to 15. Blue is therefore at most 215 and fits in its byte
        // without a mask.
        const uint32_t edge = ((x / 16 + y / 16) & 1) * 200u, noise = state >> 28;
        // In the translucent cases every eleventh column is fully transparent but keeps its
        // colours, so the digest also depends on how colour hidden under zero alpha is weighted.
        const uint32_t a = !c.alpha ? 255u : (x % 11 == 0 ? 0u : (state >> 20) & 0xFF);
        // Red reaches at most 254 and the XOR touches only its low 4 bits, so it stays in a byte.
        // Green can reach 269, hence the modulo, which binds tighter than the shift; without it
        // the carry would spill into red.
        px[(size_t)y * c.sw + x] =
            a << 24 | ((x * 255u / c.sw) ^ noise) << 16 | (y * 255u / c.sh + noise) % 256 << 8 | (edge + noise);
      }
    // This constructor uses the caller's memory instead of copying it. The vector is declared
    // before the bitmap and so outlives it, and it must not be resized in between.
    Bitmap src(c.sw, c.sh, c.sw * 4, PixelFormat32bppARGB, reinterpret_cast<BYTE*>(px.data()));
    Bitmap dst(c.dw, c.dh, PixelFormat32bppARGB);
    Graphics g(&dst);
    ASSERT_EQ(g.SetInterpolationMode(c.mode), Ok);
    // Source copy stores the scaled pixels with their alpha instead of blending them over the new
    // bitmap, so the digest covers the scaler's output alone.
    ASSERT_EQ(g.SetCompositingMode(CompositingModeSourceCopy), Ok);
    ASSERT_EQ(g.DrawImage(&src, 0, 0, c.dw, c.dh), Ok);
    Rect all(0, 0, c.dw, c.dh);
    BitmapData d;
    ASSERT_EQ(dst.LockBits(&all, ImageLockModeRead, PixelFormat32bppARGB, &d), Ok);
    std::string bytes;
    // Rows are gathered one by one by their stride, so padding after a row could not enter the
    // digest.
    for (int y = 0; y < c.dh; ++y)
      bytes.append(static_cast<const char*>(d.Scan0) + (ptrdiff_t)y * d.Stride, (size_t)c.dw * 4);
    ASSERT_EQ(dst.UnlockBits(&d), Ok);
    const std::string md5 = velktest::md5_hex(bytes);
    EXPECT_EQ(md5, c.md5) << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh << ": " << md5;
  }
}

// Every vector row set of the resampler against the C rows: widths around
// the vector sizes and the window widths, reductions and enlargements,
// translucent pixels, each filter.
TEST(BicubicRows, VectorRowsMatchTheCRows) {
  using velk::gdip::Filter;
  using velk::gdip::Rows;
  uint32_t state = 5;
  for (Rows rows : {Rows::Sse2, Rows::Avx2, Rows::Best}) {
    // A row set this processor lacks is passed over, so the test passes there without having
    // compared that set.
    if (!velk::gdip::have_rows(rows)) continue;
    for (Filter f : {Filter::Bicubic, Filter::Bilinear, Filter::Nearest})
      for (int sw : {1, 2, 3, 4, 5, 7, 8, 9, 13, 16, 17, 31, 33, 48})
        for (int dw : {1, 2, 3, 5, 8, 9, 11, 13, 17, 21, 24, 33, 40, 45, 101}) {
          // Heights are derived from the widths to vary them without another loop: the source has
          // 1 to 9 rows, the target 1 to 11. For widths 1 and 1 this gives 5 and 7.
          const int sh = 1 + (sw * 3 + dw) % 9, dh = 1 + (dw * 5 + sw) % 11;
          std::vector<uint32_t> px((size_t)sw * sh);
          const bool alpha = (sw + dw) % 2 == 0;
          for (uint32_t& p : px) {
            // The state runs on from case to case, so adding a width changes the pixels of later
            // cases. That does no harm, as both results are computed from the same pixels and
            // nothing is stored.
            state = state * 1664525u + 1013904223u;
            p = alpha ? state : state | 0xFF000000u;
          }
          std::vector<uint32_t> want, got;
          ASSERT_TRUE(velk::gdip::resample(px.data(), sw, sh, dw, dh, f, want, Rows::C));
          ASSERT_TRUE(velk::gdip::resample(px.data(), sw, sh, dw, dh, f, got, rows));
          ASSERT_EQ(want, got) << "rows " << (int)rows << " filter " << (int)f << " " << sw << "x" << sh << " to " << dw
                               << "x" << dh;
        }
  }
}

// Layouts we do not write (palette BMP, 16-bit and interlaced PNG,
// progressive and grey JPEG, tiled TIFF) decode as ImageMagick reads them.
TEST_F(GdiplusTest, DecodesWhatImageMagickWrites) {
  RequireMagick();
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VELK_IMAGE_CORPUS)) {
    std::string path = entry.path().string(), ext = entry.path().extension().string();
    SCOPED_TRACE(path);
    std::unique_ptr<Bitmap> bm(Bitmap::FromFile(Wide(path).c_str()));
    ASSERT_EQ(bm->GetLastStatus(), Ok);
    std::string raw = Path("magick.bgra");
    ASSERT_EQ(velktest::run_program("/bin/sh", {"-c", "convert '" + path + "' -depth 8 'bgra:" + raw + "'"}), 0);
    std::string want = velktest::read_file(raw);
    int w = (int)bm->GetWidth(), h = (int)bm->GetHeight();
    // The byte count proves that both readers see the same number of pixels, and keeps the
    // indexing below inside the buffer.
    ASSERT_EQ(want.size(), (size_t)w * h * 4);
    // A BMP without an alpha mask is opaque; ImageMagick makes some palette
    // entries transparent, so only colours are compared there.
    int channels = ext == ".bmp" && path.find("argb") == std::string::npos ? 3 : 4;
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        Color c;
        bm->GetPixel(x, y, &c);
        const auto* p = reinterpret_cast<const uint8_t*>(want.data()) + ((size_t)y * w + x) * 4;
        int got[4] = {c.GetB(), c.GetG(), c.GetR(), c.GetA()};
        // Keeps the largest single difference instead of a mean, so one wrong pixel is enough to
        // fail the file.
        for (int i = 0; i < channels; ++i) worst = std::max(worst, std::abs(got[i] - (int)p[i]));
      }
    // 16-bit samples may round either way; JPEG decoders differ slightly.
    bool sixteen = path.find("16.") != std::string::npos;
    EXPECT_LE(worst, ext == ".jpg" ? 2 : sixteen ? 1 : 0);
    ++files;
  }
  // Without this the test would pass on an empty folder, since the loop would compare nothing.
  EXPECT_GE(files, 10);
}

// Truncated and damaged files of every format: a status, no picture, no
// crash (the suite runs under AddressSanitizer).
TEST_F(GdiplusTest, DamagedFilesAreRefused) {
  auto bm = PatternBitmap(40, 30, false);
  std::string good[4];
  const char16_t* mimes[4] = {u"image/bmp", u"image/jpeg", u"image/png", u"image/tiff"};
  for (int i = 0; i < 4; ++i) {
    CLSID clsid;
    ASSERT_TRUE(EncoderFor(mimes[i], &clsid));
    std::string p = Path("good" + std::to_string(i));
    ASSERT_EQ(bm->Save(Wide(p).c_str(), &clsid), Ok);
    good[i] = velktest::read_file(p);
    ASSERT_GT(good[i].size(), 100u);
  }
  // A refused file still yields an object, which has to behave as empty: an error status, width 0
  // and no lock. The three checks together rule out a half-decoded picture being handed on.
  auto damaged = [&](const std::string& bytes, const std::string& what) {
    std::string p = Path("bad");
    velktest::write_file(p, bytes);
    std::unique_ptr<Bitmap> b(Bitmap::FromFile(Wide(p).c_str()));
    EXPECT_NE(b->GetLastStatus(), Ok) << what;
    EXPECT_EQ(b->GetWidth(), 0u) << what;
    BitmapData d{};
    EXPECT_NE(b->LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &d), Ok) << what;
  };
  for (int i = 0; i < 4; ++i) {
    const std::string& g = good[i];
    damaged(g.substr(0, g.size() / 2), "half of format " + std::to_string(i));
    damaged(g.substr(0, 20), "header of format " + std::to_string(i));
  }
  // Sizes and offsets that point past the data.
  std::string bmp = good[0];
  // Sets the low three bytes of the width at offset 18, giving 65535 pixels a row where the data
  // holds 40.
  bmp[18] = '\xFF', bmp[19] = '\xFF', bmp[20] = '\x00';
  damaged(bmp, "bmp wider than its data");
  bmp = good[0];
  // The pixel data offset at byte 10 becomes 65520, far beyond this small file.
  bmp[10] = '\xF0', bmp[11] = '\xFF';
  damaged(bmp, "bmp pixels past the end");
  std::string png = good[2];
  png[png.size() / 2] ^= 0x5A;  // breaks the image data's checksum
  damaged(png, "png with a bad checksum");
  std::string tif = good[3];
  tif[4] = '\xF0', tif[5] = '\xFF', tif[6] = '\xFF';  // first directory past the end
  damaged(tif, "tiff directory past the end");
  damaged("", "empty file");
  damaged("GIF89a not a format we read", "unknown format");
  std::unique_ptr<Bitmap> missing(Bitmap::FromFile(Wide(Path("none.png")).c_str()));
  // A file that cannot be opened and a null stream give different statuses, so a caller can tell
  // the two apart.
  EXPECT_EQ(missing->GetLastStatus(), Win32Error);
  std::unique_ptr<Bitmap> null_stream(Bitmap::FromStream(nullptr));
  EXPECT_EQ(null_stream->GetLastStatus(), InvalidParameter);
}

// A little-endian TIFF's tag entries, for patching files ImageMagick wrote.
struct TiffTag {
  size_t at;  // offset of the 12-byte entry
  uint16_t type;
  uint32_t count, value;
};
// Reads the first directory only and returns an empty map when the text is no little-endian TIFF
// or the directory lies outside it. The loop stops at the first entry that would run past the end.
std::map<uint16_t, TiffTag> TiffTags(const std::string& f) {
  auto u16 = [&](size_t at) { return uint16_t(uint8_t(f[at]) | uint8_t(f[at + 1]) << 8); };
  auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
  std::map<uint16_t, TiffTag> tags;
  if (f.size() < 8 || f.compare(0, 2, "II") != 0) return tags;
  const size_t ifd = u32(4);
  if (ifd + 2 > f.size()) return tags;
  for (size_t i = 0, n = u16(ifd); i < n && ifd + 2 + i * 12 + 12 <= f.size(); ++i) {
    // Entries of 12 bytes follow the 2-byte count, so the second starts at ifd + 14. An entry
    // holds tag, type, count and value at 0, 2, 4 and 8. Type 3 is a 16-bit number in the first
    // half of the value field, so only two bytes are read.
    const size_t e = ifd + 2 + i * 12;
    tags[u16(e)] = {e, u16(e + 2), u32(e + 4), u16(e + 2) == 3 ? u16(e + 8) : u32(e + 8)};
  }
  return tags;
}
// Overwrites the value in place, low byte first, in the width its type uses; 60 becomes 3C 00 for
// type 3 and 3C 00 00 00 otherwise. The file keeps its length, so positions taken from the
// unpatched copy stay valid.
void PutTiffValue(std::string& f, const TiffTag& t, uint32_t v) {
  for (int i = 0; i < (t.type == 3 ? 2 : 4); ++i) f[t.at + 8 + size_t(i)] = char(v >> (8 * i));
}

// Pictures whose rows run out before their declared height are refused
// like any other short file, never shown with blank rows.
TEST_F(GdiplusTest, TiffShorterThanItsHeightIsRefused) {
  RequireMagick();
  const std::string made = Path("made.tif");
  for (const char* layout : {"-define tiff:rows-per-strip=4", "-define tiff:rows-per-strip=30",
                             "-alpha set -channel A -evaluate set 50% +channel -define tiff:rows-per-strip=4"}) {
    SCOPED_TRACE(layout);
    ASSERT_EQ(velktest::run_program("/bin/sh", {"-c", std::string("convert -size 40x30 gradient:red-blue ") + layout +
                                                          " -compress none '" + made + "'"}),
              0);
    const std::string good = velktest::read_file(made);
    std::map<uint16_t, TiffTag> tags = TiffTags(good);
    // Checked before tags[...] is used, because indexing a missing key would add an empty entry at
    // offset 0 and the patch would then land in the file header.
    ASSERT_TRUE(tags.count(257) && tags.count(279) && tags.count(273));
    std::unique_ptr<Bitmap> whole(Bitmap::FromFile(Wide(made).c_str()));
    // The untouched file must load, or the refusals below would prove nothing about the patches.
    ASSERT_EQ(whole->GetLastStatus(), Ok);
    struct Case {
      const char* what;
      std::string bytes;
    };
    std::vector<Case> cases;
    // Twice the rows the strips hold.
    std::string taller = good;
    PutTiffValue(taller, tags[257], 60);
    cases.push_back({"height past the strips", taller});
    // The last strip starts 16 bytes before the end of the file.
    std::string cut = good;
    const TiffTag& offsets = tags[273];
    const uint32_t late = uint32_t(cut.size() - 16);
    // A single offset sits in the entry itself, as with 30 rows a strip. With 4 rows a strip the
    // 30 rows need 8 strips, and the value is instead the position of an array of 4-byte offsets,
    // the last at value + 28. The 16 bytes left cannot hold even one row of 40 pixels.
    if (offsets.count == 1) {
      PutTiffValue(cut, offsets, late);
    } else {
      const size_t last = offsets.value + 4 * (offsets.count - 1);
      ASSERT_LE(last + 4, cut.size());
      for (int i = 0; i < 4; ++i) cut[last + size_t(i)] = char(late >> (8 * i));
    }
    cases.push_back({"strip past the end", cut});
    for (const Case& c : cases) {
      const std::string p = Path("short.tif");
      velktest::write_file(p, c.bytes);
      std::unique_ptr<Bitmap> b(Bitmap::FromFile(Wide(p).c_str()));
      EXPECT_EQ(b->GetLastStatus(), InvalidParameter) << c.what;
      EXPECT_EQ(b->GetWidth(), 0u) << c.what;
    }
  }
}

}  // namespace

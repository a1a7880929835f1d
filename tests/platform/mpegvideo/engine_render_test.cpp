// Rendering: every format code against ffmpeg's conversion or a model of
// the plane layout, the geometry (stride, offset, bottom-up rows, buffer
// bounds), half sizes, field select, deinterlacing, the adjustments, the
// RGB8 table and the BMP capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "engine_driver.h"
#include "engine_fixtures.h"
#include "file_bytes.h"
#include "objbase.h"
#include "probe.h"
#include "testing.h"

using namespace mpegtest;

namespace {

// The fixture up to its second GOP header, drained: a dozen pictures.
void RunFirstGops(EngineDriver& d, const Fixture& f) {
  // The group start code is the same four bytes in MPEG-1 and MPEG-2 video, so one search serves
  // the fixtures of both kinds.
  static const uint8_t kGop[4] = {0, 0, 1, 0xB8};
  auto first = std::search(f.bytes.begin(), f.bytes.end(), kGop, kGop + 4);
  // The search resumes behind the four bytes of the first match, otherwise it would find the same
  // header again. With a single group in the stream it returns the end, and the whole fixture is
  // fed.
  auto second = std::search(first + 4, f.bytes.end(), kGop, kGop + 4);
  // The cut falls just before the second header, so the decoder gets whole pictures only. A
  // reference picture is held back until a later one arrives, so the last one comes out only once
  // Finish ends the stream.
  d.Feed(f.bytes.data(), static_cast<size_t>(second - f.bytes.begin()));
  d.Finish();
}

// Copies the rendered images in the order the driver reported them. Entries without an image are
// skipped, so an index here counts rendered pictures; callers compare the sizes of two runs before
// they pair images by index.
std::vector<std::vector<uint8_t>> Images(const EngineDriver& d) {
  std::vector<std::vector<uint8_t>> out;
  for (const Ready& r : d.ready)
    if (!r.image.empty()) out.push_back(r.image);
  return out;
}

// Rows of an image in reverse order.
std::vector<uint8_t> Flip(const std::vector<uint8_t>& img, size_t rowBytes) {
  // rowBytes must be the full row length without a remainder: rows is a whole division, and bytes
  // of a partial last row would stay zero in the result.
  std::vector<uint8_t> out(img.size());
  size_t rows = img.size() / rowBytes;
  for (size_t r = 0; r < rows; ++r)
    std::memcpy(out.data() + r * rowBytes, img.data() + (rows - 1 - r) * rowBytes, rowBytes);
  return out;
}

// 8-bit R, G, B of a pixel row in one of the RGB layouts.
std::vector<uint8_t> Channels(const uint8_t* p, size_t pixels, DWORD format) {
  // Brings each layout to R, G, B order so that Psnr compares like with like. The byte formats
  // store blue first, hence the indices 2, 1, 0.
  std::vector<uint8_t> c;
  for (size_t i = 0; i < pixels; ++i) {
    switch (format) {
      case EMPEG_FORMAT_RGB24: c.insert(c.end(), {p[3 * i + 2], p[3 * i + 1], p[3 * i]}); break;
      case EMPEG_FORMAT_RGB32: c.insert(c.end(), {p[4 * i + 2], p[4 * i + 1], p[4 * i]}); break;
      case EMPEG_FORMAT_RGB565: {
        // The pixel is a little-endian word. For example 0xF81F gives red 31 << 3 = 248, green 0
        // and blue 248. The low bits stay zero, so white comes out as 248, 252, 248; both sides of
        // a comparison pass through here, so that loss cancels out.
        unsigned v = p[2 * i] | (p[2 * i + 1] << 8);
        c.insert(c.end(), {uint8_t((v >> 11) << 3), uint8_t(((v >> 5) & 63) << 2), uint8_t((v & 31) << 3)});
        break;
      }
      case EMPEG_FORMAT_RGB555: {
        // Bit 15 carries no colour in this layout. The mask after the shift by 10 drops it, so a
        // different filler bit in the two images cannot count as an error.
        unsigned v = p[2 * i] | (p[2 * i + 1] << 8);
        c.insert(c.end(), {uint8_t(((v >> 10) & 31) << 3), uint8_t(((v >> 5) & 31) << 3), uint8_t((v & 31) << 3)});
        break;
      }
      // A format not handled above adds nothing, and the result stays empty.
      default: break;
    }
  }
  return c;
}

// RGB24/32/565/555 (bottom-up) within 40 dB of ffmpeg's conversion of
// the same decoded pictures; the top-down codes are the same rows
// reversed.
TEST(EngineRender, RgbMatchesFfmpegConversion) {
  const Fixture& f = Mpeg1Sif();
  EngineDriver yv12;
  // No format is set on this driver, yet its images are read as YV12 below, so the test relies on
  // that being the driver's default.
  RunFirstGops(yv12, f);
  auto pictures = Images(yv12);
  // Guards the loops below, which would pass without checking anything if no picture came out.
  ASSERT_GE(pictures.size(), 10u);
  // ffmpeg reads planar Y, Cb, Cr.
  std::vector<uint8_t> i420;
  for (const auto& img : pictures) {
    // YV12 keeps Cr ahead of Cb. Splitting the image and joining the planes again puts Cb first,
    // as ffmpeg's yuv420p wants it; appended unsplit, the picture would have its colours swapped.
    Planar p = FromYv12(img, f.width, f.height);
    i420.insert(i420.end(), p.y.begin(), p.y.end());
    i420.insert(i420.end(), p.u.begin(), p.u.end());
    i420.insert(i420.end(), p.v.begin(), p.v.end());
  }
  const std::string in = f.path + ".render.yuv", out = f.path + ".render.rgb";
  ASSERT_TRUE(velktest::SaveFileBytes(in, i420));
  // The ffmpeg names give the byte order in memory for the first two rows, so RGB24 with blue
  // first is bgr24. For the 16-bit formats they name the fields from the high bits down, with the
  // low byte first.
  struct {
    DWORD format, topDown;
    const char* pixFmt;
    size_t bytes;
  } cases[] = {{EMPEG_FORMAT_RGB24, EMPEG_FORMAT_RGB24_TOPDOWN, "bgr24", 3},
               {EMPEG_FORMAT_RGB32, EMPEG_FORMAT_RGB32_TOPDOWN, "bgr0", 4},
               {EMPEG_FORMAT_RGB565, EMPEG_FORMAT_RGB565_TOPDOWN, "rgb565le", 2},
               {EMPEG_FORMAT_RGB555, EMPEG_FORMAT_RGB555_TOPDOWN, "rgb555le", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pixFmt);
    // A raw file has no header, so the size and pixel format of the input must be given. The
    // reference starts from the engine's own decoded planes, so a difference below can only come
    // from the colour conversion and not from the decoding.
    ASSERT_TRUE(velktest::Ffmpeg("-f rawvideo -pix_fmt yuv420p -s 352x288 -i " + velktest::Quote(in) +
                                 " -f rawvideo -pix_fmt " + c.pixFmt + " " + velktest::Quote(out)));
    std::vector<uint8_t> ref = velktest::LoadFileBytes(out);
    EngineDriver d, top;
    d.format = c.format;
    top.format = c.topDown;
    RunFirstGops(d, f);
    RunFirstGops(top, f);
    auto ours = Images(d), oursTop = Images(top);
    ASSERT_EQ(ours.size(), pictures.size());
    ASSERT_EQ(oursTop.size(), pictures.size());
    // Rows are packed without padding in both images: for RGB565 a row is 704 bytes and a frame
    // 202,752.
    const size_t rowBytes = 352 * c.bytes, frame = rowBytes * 288;
    // Must hold before the loop, which steps through ref by i * frame.
    ASSERT_EQ(ref.size(), frame * pictures.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      ASSERT_EQ(ours[i].size(), frame);
      // The bottom-up image is turned over once and then serves two checks: byte equality with the
      // top-down code, and closeness to ffmpeg, whose rows run top to bottom.
      std::vector<uint8_t> upright = Flip(ours[i], rowBytes);
      EXPECT_EQ(upright, oursTop[i]) << i;
      auto a = Channels(upright.data(), 352 * 288, c.format);
      auto b = Channels(ref.data() + i * frame, 352 * 288, c.format);
      // Equality is not asked for, since two converters may round differently. 40 dB allows a mean
      // squared error of about 6.5, that is 255 * 255 / 10,000, taken over the three channels
      // together.
      EXPECT_GE(Psnr(a.data(), b.data(), a.size()), 40.0) << i;
    }
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
}

// YUY2 against the YV12 planes: chroma rows shared by line pairs in
// progressive pictures, by same-field lines in interlaced ones.
TEST(EngineRender, Yuy2FromTheDecodedPlanes) {
  // The fixture is held as a function pointer, so a stream is asked for only when its case runs.
  struct {
    const Fixture& (*fixture)();
    bool interlaced;
  } cases[] = {{&Mpeg1Sif, false}, {&Mpeg2Interlaced, true}};
  for (const auto& c : cases) {
    const Fixture& f = c.fixture();
    SCOPED_TRACE(f.width);
    EngineDriver yv12, yuy2;
    // Weave leaves the lines unfiltered. Under the automatic mode the interlaced fixture would be
    // vertically filtered, as the deinterlacing cases below show, and the plain relation between
    // the planes would be lost.
    yv12.engine()->SetDeinterlaceMode(EMPEG_DEINTERLACE_WEAVE);
    yuy2.engine()->SetDeinterlaceMode(EMPEG_DEINTERLACE_WEAVE);
    yuy2.format = EMPEG_FORMAT_YUY2;
    RunFirstGops(yv12, f);
    RunFirstGops(yuy2, f);
    auto a = Images(yv12), b = Images(yuy2);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      Planar p = FromYv12(a[i], f.width, f.height), q = FromYuy2(b[i], f.width, f.height);
      ASSERT_EQ(p.y, q.y);
      const int cw = f.width / 2;
      for (int y = 0; y < f.height; ++y) {
        int cy = c.interlaced ? (((y >> 2) << 1) | (y & 1)) : y >> 1;
        // YUY2 has a chroma row for each line and YV12 one for two lines, so q is indexed by y and
        // p by cy. Both rows are cw bytes wide.
        ASSERT_EQ(0, std::memcmp(&q.u[static_cast<size_t>(y) * cw], &p.u[static_cast<size_t>(cy) * cw], cw)) << y;
        ASSERT_EQ(0, std::memcmp(&q.v[static_cast<size_t>(y) * cw], &p.v[static_cast<size_t>(cy) * cw], cw)) << y;
      }
    }
  }
}

// Luma of each output row from the full picture's luma.
struct LumaCase {
  // One setting of the engine with the luma it should give. The model gets the full-size plane and
  // its size, but x and row count in the output picture, so a model of a reduced size scales them
  // up itself.
  const char* name;
  DWORD reduction, field, deinterlace;
  std::function<int(const std::vector<uint8_t>& y, int w, int h, int x, int row)> model;
};

TEST(EngineRender, HalfSizesFieldSelectAndDeinterlace) {
  const Fixture& f = Mpeg2Interlaced();
  const int W = f.width, H = f.height;
  auto at = [](const std::vector<uint8_t>& y, int w, int h, int x, int r) {
    // Coordinates outside the picture repeat the nearest edge pixel. The filter models rely on
    // this at the first and last row, and the half-width model beyond the right edge.
    return int(y[static_cast<size_t>(std::clamp(r, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]);
  };
  // Half width averages two pixels and rounds up, so 10 and 11 give 11; half height keeps the even
  // rows without averaging. A selected field keeps the full height by doubling its lines: output
  // rows 4 and 5 both show row 4 for the top field and row 5 for the bottom one.
  LumaCase cases[] = {
      {"half width", EMPEG_REDUCE_HALF_WIDTH, EMPEG_FIELD_FRAME, EMPEG_DEINTERLACE_WEAVE,
       [&](auto& y, int w, int h, int x, int r) { return (at(y, w, h, 2 * x, r) + at(y, w, h, 2 * x + 1, r) + 1) >> 1; }},
      {"half height", EMPEG_REDUCE_HALF_HEIGHT, EMPEG_FIELD_FRAME, EMPEG_DEINTERLACE_WEAVE,
       [&](auto& y, int w, int h, int x, int r) { return at(y, w, h, x, 2 * r); }},
      {"top field", 0, EMPEG_FIELD_TOP, EMPEG_DEINTERLACE_WEAVE,
       [&](auto& y, int w, int h, int x, int r) { return at(y, w, h, x, (r >> 1) << 1); }},
      {"bottom field", 0, EMPEG_FIELD_BOTTOM, EMPEG_DEINTERLACE_WEAVE,
       [&](auto& y, int w, int h, int x, int r) { return at(y, w, h, x, ((r >> 1) << 1) + 1); }},
      {"vertical filter", 0, EMPEG_FIELD_FRAME, EMPEG_DEINTERLACE_FILTER,
       [&](auto& y, int w, int h, int x, int r) {
         // Weights 1, 2, 1 with rounding: rows of 10, 20 and 40 give (10 + 40 + 40 + 2) >> 2 = 23.
         return (at(y, w, h, x, r - 1) + 2 * at(y, w, h, x, r) + at(y, w, h, x, r + 1) + 2) >> 2;
       }},
      {"automatic on interlaced", 0, EMPEG_FIELD_FRAME, EMPEG_DEINTERLACE_AUTO,
       [&](auto& y, int w, int h, int x, int r) {
         // The same formula as for the explicit filter: with an interlaced stream the automatic
         // mode must choose it by itself.
         return (at(y, w, h, x, r - 1) + 2 * at(y, w, h, x, r) + at(y, w, h, x, r + 1) + 2) >> 2;
       }},
  };
  EngineDriver full;
  // The reference must be the unfiltered full frame, because the models apply the filter or the
  // field choice to it themselves.
  full.engine()->SetDeinterlaceMode(EMPEG_DEINTERLACE_WEAVE);
  RunFirstGops(full, f);
  auto ref = Images(full);
  ASSERT_FALSE(ref.empty());
  for (const LumaCase& c : cases) {
    SCOPED_TRACE(c.name);
    EngineDriver d;
    // The settings go in before the stream is fed, because pictures are rendered while the stream
    // runs through.
    d.reduction = c.reduction;
    d.engine()->SetFieldSelect(c.field);
    d.engine()->SetDeinterlaceMode(c.deinterlace);
    RunFirstGops(d, f);
    auto ours = Images(d);
    ASSERT_EQ(ours.size(), ref.size());
    const int ow = d.block.lOutputWidth, oh = d.block.lOutputHeight;
    // Half of 720 is 360, but the output is 368 wide, the next multiple of 16. For the 8 extra
    // columns the model reads beyond the source and gets its last pixel, so the test also pins
    // down what the padding holds.
    EXPECT_EQ(ow, (c.reduction & EMPEG_REDUCE_HALF_WIDTH) ? 368 : W);
    EXPECT_EQ(oh, (c.reduction & EMPEG_REDUCE_HALF_HEIGHT) ? H / 2 : H);
    // A full-size picture takes 414,720 model calls, so one in five is compared. Only luma is
    // checked here.
    for (size_t i = 0; i < ours.size(); i += 5) {
      Planar full420 = FromYv12(ref[i], W, H);
      Planar p = FromYv12(ours[i], ow, oh);
      for (int r = 0; r < oh; ++r)
        for (int x = 0; x < ow; ++x)
          ASSERT_EQ(int(p.y[static_cast<size_t>(r) * ow + x]), c.model(full420.y, W, H, x, r)) << r << "," << x;
    }
  }
}

// Brightness and contrast on luma, saturation and the chroma offsets on
// the colour difference; all neutral at 0.
TEST(EngineRender, AdjustmentControls) {
  const Fixture& f = Mpeg1Sif();
  EngineDriver plain;
  RunFirstGops(plain, f);
  // at(0) throws when nothing was rendered, which fails the test instead of reading an empty list.
  Planar ref = FromYv12(Images(plain).at(0), f.width, f.height);
  // The functions y, u and v map a plain sample to the expected one. Contrast -64 halves the
  // distance from black level 16: 235 becomes (219 * 64 + 64) / 128 + 16 = 126, and 16 stays 16.
  // The controls that leave a plane alone have the identity there, so a side effect on it fails
  // too.
  struct {
    const char* name;
    std::function<void(EMPEGVideoDecoder*)> set;
    std::function<int(int)> y, u, v;
  } cases[] = {
      {"brightness +20", [](auto* e) { e->SetBrightness(20); }, [](int y) { return std::min(255, y + 20); },
       [](int u) { return u; }, [](int v) { return v; }},
      {"contrast -64", [](auto* e) { e->SetContrast(-64); },
       [](int y) { return std::clamp(((y - 16) * 64 + 64) / 128 + 16, 0, 255); }, [](int u) { return u; },
       [](int v) { return v; }},
      {"saturation -128", [](auto* e) { e->SetSaturation(-128); }, [](int y) { return y; },
       [](int) { return 128; }, [](int) { return 128; }},
      {"chroma +10 -10", [](auto* e) { e->SetChroma(10, -10); }, [](int y) { return y; },
       [](int u) { return std::min(255, u + 10); }, [](int v) { return std::max(0, v - 10); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineDriver d;
    c.set(d.engine());
    RunFirstGops(d, f);
    Planar p = FromYv12(Images(d).at(0), f.width, f.height);
    // 352 leaves a remainder of 2 when divided by 7, so the sampled columns move from row to row
    // and are not the same few each time.
    for (size_t i = 0; i < p.y.size(); i += 7) ASSERT_EQ(int(p.y[i]), c.y(ref.y[i])) << i;
    for (size_t i = 0; i < p.u.size(); i += 7) {
      ASSERT_EQ(int(p.u[i]), c.u(ref.u[i])) << i;
      ASSERT_EQ(int(p.v[i]), c.v(ref.v[i])) << i;
    }
  }
}

// Stride and target offset place the rows; bytes outside them stay as
// they were; a buffer one byte short, UYVY and the other codes render
// nothing (and ask no buffer for a format without a conversion).
TEST(EngineRender, GeometryAndBufferBounds) {
  const Fixture& f = Mpeg1Sif();
  EngineDriver tight;
  // The unpadded image of the same picture is the reference for the padded one.
  tight.format = EMPEG_FORMAT_RGB24_TOPDOWN;
  RunFirstGops(tight, f);
  auto ref = Images(tight).at(0);

  EngineDriver padded;
  padded.format = EMPEG_FORMAT_RGB24_TOPDOWN;
  // 1056 bytes of pixels and 64 of padding make a stride of 1120.
  padded.stride = 352 * 3 + 64;
  RunFirstGops(padded, f);
  auto img = Images(padded).at(0);
  for (int r = 0; r < 288; ++r) {
    // Row r starts at r * 1120 in the padded image and at r * 1056 in the tight one.
    ASSERT_EQ(0, std::memcmp(&img[static_cast<size_t>(r) * (352 * 3 + 64)], &ref[static_cast<size_t>(r) * 352 * 3],
                             352 * 3));
    // 0xEE marks bytes the renderer did not write. The last row is left out, so the check does not
    // need the buffer to go on behind the final pixels.
    if (r < 287) {
      for (int k = 0; k < 64; ++k) ASSERT_EQ(img[static_cast<size_t>(r) * (352 * 3 + 64) + 352 * 3 + k], 0xEE);
    }
  }

  // The first three formats can be rendered and fail only because one byte is missing. The others
  // get a shortBy of 0, so there the refusal comes from the format itself.
  struct {
    DWORD format;
    size_t shortBy;
  } refused[] = {{EMPEG_FORMAT_YV12, 1}, {EMPEG_FORMAT_RGB32, 1}, {EMPEG_FORMAT_YUY2, 1},
                 {EMPEG_FORMAT_UYVY, 0}, {EMPEG_FORMAT_OTHER, 0}, {EMPEG_FORMAT_OTHER_TOPDOWN, 0}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.format);
    EngineDriver d;
    d.format = c.format;
    d.bufferShortBy = c.shortBy;
    RunFirstGops(d, f);
    // Pictures must still be reported when their rendering is refused; with an empty list the loop
    // below would check nothing.
    ASSERT_FALSE(d.ready.empty());
    for (const Ready& r : d.ready) EXPECT_EQ(r.renderResult, EMPEG_RENDER_BAD_GEOMETRY);
  }
  // No picture yet.
  EngineDriver none;
  // The format is one the engine renders, so the result comes from the missing picture and not
  // from the format.
  none.block.dwOutputFormat = EMPEG_FORMAT_YV12;
  EXPECT_EQ(none.engine()->Render(&none.block), EMPEG_RENDER_NO_PICTURE);
}

// RGB8 maps onto the table: indices 10 to 245 only, close to RGB24; the
// table's grey ramp, black entries and empty system entries.
TEST(EngineRender, Rgb8UsesTheColourTable) {
  // The table has four bytes for each entry. Its 26 greys are entries 114 to 139 and run from 15
  // to 240 in steps of 9.
  const BYTE* pal = EMPEGGetRgb8Palette();
  for (int k = 0; k < 26; ++k)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(pal[4 * (114 + k) + c], 15 + 9 * k);
  for (int i : {0, 9, 244, 245, 246, 255})
    for (int c = 0; c < 4; ++c) EXPECT_EQ(pal[4 * i + c], 0) << i;
  const Fixture& f = Mpeg1Sif();
  EngineDriver rgb8, rgb24;
  rgb8.format = EMPEG_FORMAT_RGB8_TOPDOWN;
  rgb24.format = EMPEG_FORMAT_RGB24_TOPDOWN;
  RunFirstGops(rgb8, f);
  RunFirstGops(rgb24, f);
  auto a = Images(rgb8).at(0), b = Images(rgb24).at(0);
  // One byte for each pixel, and 352 is a multiple of 4, so rows need no padding.
  ASSERT_EQ(a.size(), 352u * 288);
  std::vector<uint8_t> expanded;
  // Each index is replaced by its table colour. The table's first three bytes are taken in the
  // order RGB24 stores them, so the result can be compared with b directly.
  for (uint8_t i : a) {
    ASSERT_GE(i, 10);
    ASSERT_LE(i, 245);
    expanded.insert(expanded.end(), {pal[4 * i], pal[4 * i + 1], pal[4 * i + 2]});
  }
  // The bound is low because a picture in a few hundred fixed colours is coarse: 18 dB is a root
  // mean square error of about 32 levels.
  EXPECT_GE(Psnr(expanded.data(), b.data(), b.size()), 18.0);
}

// A capture waits for the next picture and gives a 24-bit BMP file of
// it; with nothing decoding it times out.
TEST(EngineCapture, NextPictureAsBitmap) {
  const Fixture& f = Mpeg1Sif();
  EngineDriver d;
  // Starts as a non-null dummy, so the null check below proves that the timed-out call cleared the
  // pointer.
  BYTE* bmp = reinterpret_cast<BYTE*>(1);
  EXPECT_HR(S_FALSE, d.engine()->CapturePicture(&bmp, 0));
  EXPECT_EQ(bmp, nullptr);
  std::atomic<bool> done{false};
  HRESULT hr = E_FAIL;
  // CapturePicture blocks until a picture is decoded, so it waits on its own thread while this one
  // feeds the stream.
  std::thread capture([&] {
    hr = d.engine()->CapturePicture(&bmp, 60000);
    done = true;
  });
  // The driver's own rendering is off, so the bitmap cannot depend on a picture having been
  // rendered.
  d.render = false;
  // The capture may start waiting at any point of a pass, so the stream is repeated until the call
  // has returned. The loop also ends on failure, since done is set whatever the result, at the
  // latest after the 60 second timeout.
  while (!done) {
    d.Feed(f.bytes);
    d.Reset();
  }
  // hr and bmp are written by the other thread and may be read only after the join.
  capture.join();
  ASSERT_HR(S_OK, hr);
  ASSERT_NE(bmp, nullptr);
  // Reads a little-endian 32-bit field. The top byte is widened before the shift, because a byte
  // of 128 or more shifted by 24 would not fit a signed int.
  auto u32 = [&](size_t at) { return uint32_t(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | uint32_t(bmp[at + 3]) << 24); };
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  // The file is a 14-byte file header, a 40-byte info header and 304,128 bytes of pixels, 304,182
  // in total. A row of 1056 bytes is already a multiple of 4, so the format's row padding adds
  // nothing.
  EXPECT_EQ(u32(2), 54u + 352 * 288 * 3);
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(18), 352u);
  EXPECT_EQ(u32(22), 288u);
  EXPECT_EQ(bmp[28], 24);
  EXPECT_EQ(u32(34), 352u * 288 * 3);
  // The caller owns the returned block and frees it with the COM task allocator.
  CoTaskMemFree(bmp);
}

}  // namespace

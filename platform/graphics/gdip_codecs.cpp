// BMP, PNG, JPEG and TIFF between file bytes and ARGB rows.
#include "graphics/gdip_codecs.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>

namespace velk::gdip {

namespace {

// The per-side limit comes before the product, so w * h stays below 2^32 and cannot overflow
// int64_t. Callers pass int64_t or unsigned sizes, and zero or negative sides fail here too.
bool size_ok(int64_t w, int64_t h) { return w > 0 && h > 0 && w <= 65535 && h <= 65535 && w * h <= kMaxDecodedPixels; }

uint32_t argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  return (uint32_t)a << 24 | (uint32_t)r << 16 | (uint32_t)g << 8 | b;
}

// Assembled byte by byte, so the result does not depend on host byte order or on the alignment of
// p. The caller checks that the bytes exist.
uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
void put16(std::string& s, uint16_t v) { s += (char)(v & 0xFF), s += (char)(v >> 8); }
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += (char)((v >> (8 * i)) & 0xFF);
}

// ---------------------------------------------------------------------------
// BMP

// Value of a channel held under `mask`, scaled to 8 bits.
uint8_t masked(uint32_t v, uint32_t mask) {
  // A missing mask gives 0. Returning early also keeps the shift loop below from running forever
  // on a mask with no set bit.
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  uint32_t max = mask >> shift;
  // With mask 0x7C00 the shift is 10 and max is 31, so a field of 31 becomes 255 and a field of 16
  // becomes 16 * 255 / 31 = 131.
  return (uint8_t)(((v & mask) >> shift) * 255 / max);
}

DecodeResult decode_bmp(const uint8_t* d, size_t n, Decoded& out) {
  // 14 bytes of file header plus the smallest info header, 12 bytes. Every fixed offset read
  // before the header size is known lies inside these 26 bytes.
  if (n < 14 + 12) return DecodeResult::Damaged;
  uint32_t off = le32(d + 10), hsize = le32(d + 14);
  if (hsize < 12 || 14 + (size_t)hsize > n) return DecodeResult::Damaged;
  int64_t w, h;
  int bpp;
  uint32_t comp = 0, colours = 0;
  if (hsize == 12) {
    // The 12-byte header holds 16-bit sizes: width is taken as unsigned and height as signed, so a
    // negative height means top-down here as well.
    w = le16(d + 18), h = (int16_t)le16(d + 20), bpp = le16(d + 24);
  } else {
    if (hsize < 40) return DecodeResult::Damaged;
    w = (int32_t)le32(d + 18), h = (int32_t)le32(d + 22), bpp = le16(d + 28);
    comp = le32(d + 30), colours = le32(d + 46);
  }
  // The sign of the height only gives the row order. Because h is 64-bit, negating even the lowest
  // 32-bit value does not overflow.
  bool top_down = h < 0;
  if (top_down) h = -h;
  if (!size_ok(w, h)) return w > 0 && h > 0 ? DecodeResult::TooLarge : DecodeResult::Damaged;
  // Default layout for 32-bit pixels. The alpha mask stays 0 unless a header supplies one, so the
  // fourth byte of a plain 32-bit file is ignored and its pixels come out opaque.
  uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  bool alpha = false;
  if (comp == 3 /* bit fields */) {
    if (bpp != 16 && bpp != 32) return DecodeResult::Damaged;
    // Offset 54 serves both cases: the masks follow a 40-byte header directly, and larger headers
    // hold them at the same position.
    size_t at = 14 + 40;
    if (hsize >= 52) at = 14 + 40;  // masks inside a V2 header and up
    if (at + 12 > n) return DecodeResult::Damaged;
    masks[0] = le32(d + at), masks[1] = le32(d + at + 4), masks[2] = le32(d + at + 8);
    // A fourth mask is taken only from headers of 56 bytes or more. If it is zero, alpha stays
    // false and pixels are written with 255.
    if (hsize >= 56 && at + 16 <= n) {
      masks[3] = le32(d + at + 12);
      alpha = masks[3] != 0;
    }
  } else if (comp != 0) {
    return DecodeResult::UnknownFormat;  // run-length and embedded formats
  } else if (bpp == 16) {
    // Uncompressed 16-bit pixels are 5-5-5: five bits per channel with the top bit unused.
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return DecodeResult::Damaged;
  // Colour table after the header (3-byte entries for the old header).
  uint32_t pal[256] = {};
  if (bpp <= 8) {
    // A count of zero means the full table for the depth, such as 16 entries at 4 bits. A shorter
    // table leaves the remaining entries of pal at 0, so a pixel index beyond it still reads a
    // defined value.
    uint32_t count = colours ? colours : (1u << bpp);
    if (count > 256) return DecodeResult::Damaged;
    size_t entry = hsize == 12 ? 3 : 4, at = 14 + hsize;
    if (comp == 3) at += 12;
    if (at + count * entry > n) return DecodeResult::Damaged;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = d + at + i * entry;
      // Table entries are stored blue, green, red. The fourth byte of a 4-byte entry is not read,
      // so palette colours are opaque.
      pal[i] = argb(255, e[2], e[1], e[0]);
    }
  }
  // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 120 bits, which rounds up to
  // 4 words or 16 bytes.
  size_t stride = (((size_t)w * bpp + 31) / 32) * 4;
  // Dividing the remaining bytes by the stride avoids a product that could overflow. The off > n
  // test must come first, or n - off would wrap. Once this passes, the row reads below stay inside
  // the file.
  if (off > n || (n - off) / stride < (size_t)h) return DecodeResult::Damaged;
  out.width = (int)w, out.height = (int)h, out.codec = Codec::Bmp;
  out.argb.assign((size_t)w * h, 0);
  for (int64_t y = 0; y < h; ++y) {
    // Output is top row first. In a bottom-up file of 3 rows, y = 0 therefore reads stored row 2.
    const uint8_t* row = d + off + stride * (size_t)(top_down ? y : h - 1 - y);
    uint32_t* dst = out.argb.data() + (size_t)y * w;
    for (int64_t x = 0; x < w; ++x) {
      switch (bpp) {
        // The leftmost pixel sits in the highest bit: x = 10 reads byte 1 shifted right by 5.
        case 1: dst[x] = pal[(row[x >> 3] >> (7 - (x & 7))) & 1]; break;
        // Even x takes the high half of the byte, odd x the low half.
        case 4: dst[x] = pal[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15]; break;
        case 8: dst[x] = pal[row[x]]; break;
        case 24: dst[x] = argb(255, row[x * 3 + 2], row[x * 3 + 1], row[x * 3]); break;
        default: {
          uint32_t v = bpp == 16 ? le16(row + x * 2) : le32(row + x * 4);
          dst[x] = argb(alpha ? masked(v, masks[3]) : 255, masked(v, masks[0]), masked(v, masks[1]),
                        masked(v, masks[2]));
          break;
        }
      }
    }
  }
  return DecodeResult::Ok;
}

// Here and in the encoders, stride counts pixels, not bytes. The scan stops at the first pixel
// whose alpha is not 255; the BMP, PNG and TIFF encoders use the answer to drop the alpha channel.
bool opaque(int w, int h, const uint32_t* px, size_t stride) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((px[(size_t)y * stride + x] >> 24) != 0xFF) return false;
  return true;
}

// 24-bit bottom-up when every pixel is opaque, else 32-bit with a V4
// header whose masks include alpha.
bool encode_bmp(int w, int h, const uint32_t* px, size_t stride, std::string& s) {
  bool solid = opaque(w, h, px, stride);
  int bpp = solid ? 24 : 32;
  uint32_t hsize = solid ? 40 : 108;
  size_t row = (((size_t)w * bpp + 31) / 32) * 4, image = row * h;
  // Pixels follow the headers directly: offset 54 for the 24-bit form and 122 for the 32-bit one.
  // The fields written below must add up to exactly this many bytes.
  uint32_t off = 14 + hsize;
  s.clear();
  s.reserve(off + image);
  s += "BM";
  put32(s, (uint32_t)(off + image));
  put32(s, 0);
  put32(s, off);
  put32(s, hsize);
  put32(s, (uint32_t)w);
  // A positive height marks the rows as bottom-up, which is why the pixel loop runs from h - 1
  // down to 0.
  put32(s, (uint32_t)h);
  put16(s, 1);
  put16(s, (uint16_t)bpp);
  // 3 selects bit fields, so readers use the masks written below; 0 is plain uncompressed data.
  put32(s, solid ? 0 : 3);
  put32(s, (uint32_t)image);
  put32(s, 3780);  // 96 dpi in pixels per metre
  put32(s, 3780);
  put32(s, 0);
  put32(s, 0);
  if (!solid) {
    put32(s, 0x00FF0000), put32(s, 0x0000FF00), put32(s, 0x000000FF), put32(s, 0xFF000000);
    put32(s, 0x73524742);  // "sRGB"
    // Completes the 108 bytes: 40 of basic header, 16 of masks, 4 of colour space tag and these
    // 48.
    s.append(36 + 12, '\0');  // end points and gamma
  }
  // Zero-filled once and reused for each row. The pixel loop never touches the padding at the end,
  // so it stays zero.
  std::string line(row, '\0');
  for (int y = h - 1; y >= 0; --y) {
    const uint32_t* src = px + (size_t)y * stride;
    for (int x = 0; x < w; ++x) {
      uint32_t v = src[x];
      if (solid) {
        line[x * 3] = (char)(v & 0xFF), line[x * 3 + 1] = (char)((v >> 8) & 0xFF), line[x * 3 + 2] = (char)((v >> 16) & 0xFF);
      } else {
        // Copies the pixel in host order. On a little-endian host that gives blue, green, red,
        // alpha, matching the masks in the header.
        memcpy(&line[x * 4], &v, 4);
      }
    }
    s += line;
  }
  return true;
}

// ---------------------------------------------------------------------------
// PNG

struct PngReader {
  const uint8_t* data;
  size_t size, at;
};

// libpng requires its error callback not to return. This one jumps back to the setjmp in
// decode_png or encode_png, which then falls through to the cleanup.
void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

void png_read_mem(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  // Every read is all or nothing. A short file ends in png_fail, so png_error does not come back
  // to the memcpy.
  if (n > r->size - r->at) png_error(png, "truncated");
  memcpy(out, r->data + r->at, n);
  r->at += n;
}

DecodeResult decode_png(const uint8_t* d, size_t n, Decoded& out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (!png) return DecodeResult::Damaged;
  png_infop info = png_create_info_struct(png);
  PngReader reader{d, n, 0};
  // Declared before setjmp, like reader, so a jump out of libpng does not skip its destructor.
  std::vector<png_bytep> rows;
  // Volatile because it is read after a possible longjmp; an ordinary local changed since setjmp
  // would have an indeterminate value. It starts as Damaged, so any jump reports that.
  volatile DecodeResult result = DecodeResult::Damaged;
  if (info && !setjmp(png_jmpbuf(png))) {
    png_set_read_fn(png, &reader, png_read_mem);
    png_set_user_limits(png, 65535, 65535);
    png_set_chunk_malloc_max(png, 64u << 20);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (!size_ok(w, h)) {
      result = DecodeResult::TooLarge;
    } else {
      // These transforms bring every PNG colour type to 4 bytes per pixel in the order blue,
      // green, red, alpha, which a little-endian host reads as ARGB. The filler supplies 255 where
      // the image has no alpha of its own.
      png_set_expand(png);
      png_set_scale_16(png);  // 16-bit samples rounded, not cut
      png_set_gray_to_rgb(png);
      png_set_bgr(png);
      png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
      png_set_interlace_handling(png);
      png_read_update_info(png, info);
      // The row pointers below assume exactly 4 bytes per pixel; any other size would make libpng
      // write past a row.
      if (png_get_rowbytes(png, info) != (size_t)w * 4) png_error(png, "unexpected layout");
      out.argb.assign((size_t)w * h, 0);
      rows.resize(h);
      // Each pointer leads straight into out.argb, so libpng decodes in place. The vector must not
      // be resized until reading is done.
      for (png_uint_32 y = 0; y < h; ++y) rows[y] = reinterpret_cast<png_bytep>(out.argb.data() + (size_t)y * w);
      png_read_image(png, rows.data());
      // Reads on to the end of the file's chunks, so a file cut after its pixel data still fails.
      // The result becomes Ok only after this.
      png_read_end(png, nullptr);
      out.width = (int)w, out.height = (int)h, out.codec = Codec::Png;
      result = DecodeResult::Ok;
    }
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  // A failure midway may leave some rows filled in; they are dropped so the caller gets no partial
  // image.
  if (result != DecodeResult::Ok) out.argb.clear();
  return result;
}

void png_write_mem(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
// Nothing to flush, since png_write_mem appends straight to the string.
void png_flush_mem(png_structp) {}

bool encode_png(int w, int h, const uint32_t* px, size_t stride, std::string& s) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  bool solid = opaque(w, h, px, stride);
  // Sized for 4 bytes per pixel, which also covers the 3-byte opaque form, and allocated before
  // setjmp so a jump cannot bypass its destructor.
  std::vector<uint8_t> line((size_t)w * 4);
  volatile bool ok = false;
  s.clear();
  if (info && !setjmp(png_jmpbuf(png))) {
    png_set_write_fn(png, &s, png_write_mem, png_flush_mem);
    png_set_IHDR(png, info, (png_uint_32)w, (png_uint_32)h, 8, solid ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) {
      const uint32_t* src = px + (size_t)y * stride;
      uint8_t* p = line.data();
      for (int x = 0; x < w; ++x) {
        uint32_t v = src[x];
        *p++ = (uint8_t)(v >> 16), *p++ = (uint8_t)(v >> 8), *p++ = (uint8_t)v;
        if (!solid) *p++ = (uint8_t)(v >> 24);
      }
      png_write_row(png, line.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, info ? &info : nullptr);
  return ok;
}

// ---------------------------------------------------------------------------
// JPEG

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  bool truncated;
};

// libjpeg does not expect error_exit to return, so this jumps to the setjmp of the running decode
// or encode.
void jpeg_fail(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
void jpeg_message(j_common_ptr c, int level) {
  // A file that ends early is an error here, not a grey bottom.
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<JpegError*>(c->err)->truncated = true;
}
void jpeg_quiet(j_common_ptr) {}

DecodeResult decode_jpeg(const uint8_t* d, size_t n, Decoded& out) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_message;
  err.mgr.output_message = jpeg_quiet;
  // Must be cleared by hand: jpeg_std_error fills in only the mgr part.
  err.truncated = false;
  std::vector<uint8_t> line;
  volatile DecodeResult result = DecodeResult::Damaged;
  jpeg_create_decompress(&cinfo);
  if (!setjmp(err.jump)) {
    jpeg_mem_src(&cinfo, d, (unsigned long)n);
    jpeg_read_header(&cinfo, TRUE);
    if (!size_ok(cinfo.image_width, cinfo.image_height)) {
      result = DecodeResult::TooLarge;
    } else {
      bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
      // libjpeg does not convert CMYK to RGB, so those files are read as CMYK and converted below.
      // The rest are delivered as 4-byte blue, green, red, alpha. Both layouts fit the same line
      // buffer.
      cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
      cinfo.mem->max_memory_to_use = 512l << 20;
      jpeg_start_decompress(&cinfo);
      int w = (int)cinfo.output_width, h = (int)cinfo.output_height;
      out.argb.assign((size_t)w * h, 0);
      line.resize((size_t)w * 4);
      // The flag is tested each round because libjpeg only warns when data runs out and goes on
      // producing rows.
      while (cinfo.output_scanline < cinfo.output_height && !err.truncated) {
        int y = (int)cinfo.output_scanline;
        JSAMPROW row = line.data();
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
        uint32_t* dst = out.argb.data() + (size_t)y * w;
        for (int x = 0; x < w; ++x) {
          const uint8_t* p = &line[(size_t)x * 4];
          if (cmyk) {
            // Adobe writes CMYK inverted: each byte is 255 minus the ink.
            int k = p[3];
            // Since both values are inverted, multiplying them applies the black ink: 200 with k =
            // 128 gives 200 * 128 / 255 = 100, and k = 0 gives black.
            dst[x] = argb(255, (uint8_t)(p[0] * k / 255), (uint8_t)(p[1] * k / 255), (uint8_t)(p[2] * k / 255));
          } else {
            dst[x] = argb(255, p[2], p[1], p[0]);
          }
        }
      }
      if (!err.truncated && cinfo.output_scanline == cinfo.output_height) {
        jpeg_finish_decompress(&cinfo);
        // Tested again because finishing reads up to the end marker and can itself run out of
        // data.
        if (!err.truncated) {
          out.width = w, out.height = h, out.codec = Codec::Jpeg;
          result = DecodeResult::Ok;
        }
      }
    }
  }
  jpeg_destroy_decompress(&cinfo);
  if (result != DecodeResult::Ok) out.argb.clear();
  return result;
}

bool encode_jpeg(int w, int h, const uint32_t* px, size_t stride, int quality, std::string& s) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.output_message = jpeg_quiet;
  // Starting from null and zero makes jpeg_mem_dest allocate the buffer itself. The caller then
  // owns it, hence the free at the end.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  volatile bool ok = false;
  jpeg_create_compress(&cinfo);
  if (!setjmp(err.jump)) {
    jpeg_mem_dest(&cinfo, &buf, &size);
    cinfo.image_width = (JDIMENSION)w;
    cinfo.image_height = (JDIMENSION)h;
    cinfo.input_components = 4;
    // The fourth byte of each pixel is ignored, so alpha is lost rather than blended. Rows pass
    // without a copy, relying on a little-endian host for the blue, green, red order.
    cinfo.in_color_space = JCS_EXT_BGRX;
    // Needs in_color_space to be set already, and has to come before jpeg_set_quality, whose
    // tables it would otherwise replace.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(px + (size_t)cinfo.next_scanline * stride));
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // buf and size are final only after jpeg_finish_compress, so the copy cannot move any earlier.
    s.assign(reinterpret_cast<const char*>(buf), size);
    ok = true;
  }
  jpeg_destroy_compress(&cinfo);
  free(buf);
  return ok;
}

// ---------------------------------------------------------------------------
// TIFF over memory

struct TiffMem {
  std::string* out = nullptr;  // writing
  const uint8_t* data = nullptr;
  size_t size = 0, at = 0;
};

tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMem*>(h);
  if (m->out || n < 0) return 0;
  // The inner min turns a position past the end into zero bytes left instead of a wrapped
  // difference. A short count tells libtiff that the data ran out.
  size_t take = std::min<size_t>((size_t)n, m->size - std::min(m->at, m->size));
  memcpy(buf, m->data + m->at, take);
  m->at += take;
  return (tmsize_t)take;
}

tmsize_t tiff_write(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMem*>(h);
  if (!m->out || n < 0) return 0;
  // Grows the string only when the write passes its end, so libtiff can seek back and overwrite
  // earlier fields. A gap left by a seek is filled with zeros.
  if (m->at + (size_t)n > m->out->size()) m->out->resize(m->at + (size_t)n);
  memcpy(&(*m->out)[m->at], buf, (size_t)n);
  m->at += (size_t)n;
  return n;
}

toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMem*>(h);
  size_t size = m->out ? m->out->size() : m->size;
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (int64_t)m->at : (int64_t)size;
  // toff_t is unsigned, so a negative relative offset arrives as a huge value; the cast to int64_t
  // restores its sign.
  int64_t pos = base + (int64_t)off;
  if (pos < 0) return (toff_t)-1;
  m->at = (size_t)pos;
  return (toff_t)pos;
}

int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) {
  auto* m = static_cast<TiffMem*>(h);
  return m->out ? m->out->size() : m->size;
}
// Returning 0 says mapping is unavailable, so libtiff goes through tiff_read instead.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}
// A nonzero return marks the message as handled, which keeps libtiff from passing it on to its
// global handlers.
int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TIFF* tiff_open(TiffMem& m, const char* mode) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) return nullptr;
  // Caps any single libtiff allocation at 256 MiB, so a damaged directory cannot request an
  // arbitrary amount.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, 256 << 20);
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_quiet, nullptr);
  TIFF* t = TIFFClientOpenExt("memory", mode, &m, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                              tiff_unmap, opts);
  TIFFOpenOptionsFree(opts);
  return t;
}

// Straight alpha from premultiplied values.
uint32_t unpremultiply(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  if (a == 0) return 0;
  // Adding a / 2 rounds to nearest: c = 64 at a = 128 gives (16320 + 64) / 128 = 128. The min
  // handles a colour larger than its alpha, which would exceed 255.
  auto un = [&](uint8_t c) { return (uint8_t)std::min(255, (c * 255 + a / 2) / a); };
  return argb(a, un(r), un(g), un(b));
}

// 8-bit RGB or RGBA strips, read as they are (exact for unassociated alpha).
bool read_tiff_rows(TIFF* t, uint32_t w, uint32_t h, Decoded& out) {
  uint16_t photometric = 0, bps = 0, spp = 0, planar = PLANARCONFIG_CONTIG, extra_count = 0;
  uint16_t* extra = nullptr;
  // False here means "not this layout", not that the file is bad; decode_tiff then tries
  // read_tiff_rgba.
  if (TIFFIsTiled(t) || !TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_RGB) return false;
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  if ((bps != 8 && bps != 16) || (spp != 3 && spp != 4) || planar != PLANARCONFIG_CONTIG) return false;
  // Only alpha marked as associated is divided out. A fourth sample with any other marking, or
  // none, is used as straight alpha.
  bool associated = spp == 4 && TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count >= 1 &&
                    extra[0] == EXTRASAMPLE_ASSOCALPHA;
  size_t bytes = bps / 8;
  // TIFFReadScanline fills a whole scanline without knowing the size of raw, so libtiff's figure
  // must equal the one the buffer is built from.
  if ((uint64_t)TIFFScanlineSize64(t) != (uint64_t)w * spp * bytes) return false;
  std::vector<uint8_t> raw((size_t)w * spp * bytes), line((size_t)w * spp);
  out.argb.assign((size_t)w * h, 0);
  for (uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(t, raw.data(), y, 0) != 1) {
      out.argb.clear();
      return false;
    }
    if (bps == 16) {
      // Native-order samples, rounded to 8 bits.
      for (size_t i = 0; i < line.size(); ++i) {
        uint16_t v;
        memcpy(&v, &raw[i * 2], 2);
        // Adding half the divisor rounds to nearest: 511 gives (130305 + 32767) / 65535 = 2, where
        // taking the high byte would give 1. The largest sum still fits in 32 bits.
        line[i] = (uint8_t)((v * 255u + 32767u) / 65535u);
      }
    } else {
      memcpy(line.data(), raw.data(), line.size());
    }
    uint32_t* dst = out.argb.data() + (size_t)y * w;
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = &line[(size_t)x * spp];
      uint8_t a = spp == 4 ? p[3] : 255;
      dst[x] = associated ? unpremultiply(a, p[0], p[1], p[2]) : argb(a, p[0], p[1], p[2]);
    }
  }
  return true;
}

// Any other layout libtiff can turn into RGBA (which it premultiplies).
bool read_tiff_rgba(TIFF* t, uint32_t w, uint32_t h, Decoded& out) {
  char msg[1024];
  std::vector<uint32_t> raster((size_t)w * h);
  // The final 1 makes libtiff stop at the first read error rather than carry on with the remaining
  // strips.
  if (!TIFFRGBAImageOK(t, msg) || !TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 1))
    return false;
  out.argb.resize(raster.size());
  for (size_t i = 0; i < raster.size(); ++i) {
    uint32_t v = raster[i];
    out.argb[i] = unpremultiply((uint8_t)TIFFGetA(v), (uint8_t)TIFFGetR(v), (uint8_t)TIFFGetG(v), (uint8_t)TIFFGetB(v));
  }
  return true;
}

// Whether every strip or tile lies inside the file's `n` bytes. libtiff
// fills an uncompressed strip that the file cuts short with blank rows.
bool tiff_data_fits(TIFF* t, uint32_t h, size_t n) {
  uint16_t compression = COMPRESSION_NONE;
  uint32_t rows = h;
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows);
  const bool tiled = TIFFIsTiled(t);
  const uint32_t count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  // The default for rows per strip is a huge value meaning one strip, so it is cut down to h; the
  // lower bound of 1 keeps the division below valid.
  rows = std::max<uint32_t>(1, std::min(rows, h));
  // Rounds up: 100 rows in strips of 32 give (100 + 31) / 32 = 4 strips.
  const uint32_t per_plane = (uint32_t)(((uint64_t)h + rows - 1) / rows);
  uint16_t planar = PLANARCONFIG_CONTIG, spp = 1;
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  // Strips that end before the declared height leave rows without data.
  if (!tiled && (uint64_t)count < (uint64_t)per_plane * (planar == PLANARCONFIG_SEPARATE ? spp : 1)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t off = TIFFGetStrileOffset(t, i);
    uint64_t need = TIFFGetStrileByteCount(t, i);
    if (compression == COMPRESSION_NONE) {
      // The modulo restarts the row count in each plane. With 100 rows in strips of 32, strip 3
      // begins at row 96 and needs only 4 rows of data.
      const uint64_t first = (uint64_t)(i % per_plane) * rows;
      // For uncompressed data the size is computed from the layout instead of taken from the
      // recorded byte count, which may be too small. Compressed strips are checked by their
      // recorded count.
      need = tiled ? TIFFTileSize64(t) : TIFFVStripSize64(t, (uint32_t)std::min<uint64_t>(rows, h - first));
      if (need == 0) return false;
    }
    // (Offset 0 is the header: a strip the directory does not place.)
    if (off == 0 || off > n || need > n - off) return false;
  }
  return count > 0;
}

DecodeResult decode_tiff(const uint8_t* d, size_t n, Decoded& out) {
  TiffMem m;
  m.data = d, m.size = n;
  // The "m" turns off memory mapping, in line with tiff_map.
  TIFF* t = tiff_open(m, "rm");
  if (!t) return DecodeResult::Damaged;
  uint32_t w = 0, h = 0;
  DecodeResult result = DecodeResult::Damaged;
  if (TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h)) {
    if (!size_ok(w, h)) {
      result = w && h ? DecodeResult::TooLarge : DecodeResult::Damaged;
    } else {
      // Extents are checked before either reader runs. The exact row reader is preferred; the RGBA
      // one goes through premultiplied values and can lose precision.
      if (tiff_data_fits(t, h, n) && (read_tiff_rows(t, w, h, out) || read_tiff_rgba(t, w, h, out))) {
        out.width = (int)w, out.height = (int)h, out.codec = Codec::Tiff;
        result = DecodeResult::Ok;
      }
    }
  }
  TIFFClose(t);
  return result;
}

bool encode_tiff(int w, int h, const uint32_t* px, size_t stride, std::string& s) {
  s.clear();
  TiffMem m;
  m.out = &s;
  TIFF* t = tiff_open(m, "w");
  if (!t) return false;
  bool solid = opaque(w, h, px, stride);
  uint16_t spp = solid ? 3 : 4;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, (uint32_t)w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, (uint32_t)h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // TIFFDefaultStripSize works from the scanline size, so width, samples, depth and planar layout
  // have to be set before this call.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  if (!solid) {
    // Marks the fourth sample as straight alpha, so read_tiff_rows returns the colours unchanged.
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  std::vector<uint8_t> line((size_t)w * spp);
  bool ok = true;
  for (int y = 0; y < h && ok; ++y) {
    const uint32_t* src = px + (size_t)y * stride;
    uint8_t* p = line.data();
    for (int x = 0; x < w; ++x) {
      uint32_t v = src[x];
      *p++ = (uint8_t)(v >> 16), *p++ = (uint8_t)(v >> 8), *p++ = (uint8_t)v;
      if (!solid) *p++ = (uint8_t)(v >> 24);
    }
    ok = TIFFWriteScanline(t, line.data(), (uint32_t)y, 0) == 1;
  }
  // Closing flushes the last strip and writes the directory through tiff_write, so s is complete
  // only after this and m must still be alive.
  TIFFClose(t);
  return ok && !s.empty();
}

}  // namespace

DecodeResult decode_image(const uint8_t* d, size_t n, Decoded& out) {
  // Resets the result first, so nothing from an earlier image survives a failure.
  out = Decoded{};
  // Four bytes are enough for the BMP, JPEG and TIFF signature tests; the PNG test checks for its
  // own 8.
  if (!d || n < 4) return DecodeResult::UnknownFormat;
  if (d[0] == 'B' && d[1] == 'M') return decode_bmp(d, n, out);
  if (n >= 8 && !png_sig_cmp(d, 0, 8)) return decode_png(d, n, out);
  if (d[0] == 0xFF && d[1] == 0xD8) return decode_jpeg(d, n, out);
  // "II" with 42 is little-endian TIFF, "MM" with 42 big-endian. Other version numbers fall
  // through to UnknownFormat.
  if ((d[0] == 'I' && d[1] == 'I' && d[2] == 42 && d[3] == 0) || (d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 42))
    return decode_tiff(d, n, out);
  return DecodeResult::UnknownFormat;
}

bool encode_image(Codec codec, int w, int h, const uint32_t* px, size_t stride, int quality, std::string& out) {
  // The encoders rely on these checks: positive sizes, a pixel pointer, and a stride in pixels
  // that covers a full row. A rejected call leaves out as it was.
  if (w <= 0 || h <= 0 || !px || stride < (size_t)w) return false;
  switch (codec) {
    case Codec::Bmp: return encode_bmp(w, h, px, stride, out);
    case Codec::Png: return encode_png(w, h, px, stride, out);
    // Only JPEG uses quality; values outside 1 to 100 are pulled to the nearest end, so 0 encodes
    // as 1.
    case Codec::Jpeg: return encode_jpeg(w, h, px, stride, std::clamp(quality, 1, 100), out);
    case Codec::Tiff: return encode_tiff(w, h, px, stride, out);
  }
  return false;
}

}  // namespace velk::gdip

// GDI+ images, bitmaps, encoders and Graphics over the codecs and the
// resampler.
#include "gdiplus.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/root.h"
#include "graphics/gdip_codecs.h"
#include "graphics/gdip_resample.h"

namespace velk::gdip {

// Pixels of a GDI+ bitmap in one of the 32-bit layouts or 24-bit, in its
// own storage or over the caller's buffer.
struct Pixels {
  int width = 0, height = 0;
  Gdiplus::PixelFormat format = PixelFormat32bppARGB;
  // Empty when the bitmap lies over the caller's buffer; otherwise it holds every row and is not
  // resized again, so data stays valid.
  std::vector<uint8_t> own;
  // Start of the top row, in own or in the caller's buffer. A caller's buffer is not freed here
  // and must outlive every use of these pixels, including by a Graphics that shares them.
  uint8_t* data = nullptr;
  // Bytes from one row to the next. Negative for a caller's bottom-up buffer: data is still the
  // top row and later rows lie at lower addresses.
  ptrdiff_t stride = 0;
  GUID raw{};
  // Held only while a call runs. Between LockBits and UnlockBits it is free, so the locked flag,
  // not the mutex, marks a lock as pending.
  std::mutex m;
  bool locked = false;
  UINT lock_flags = 0;
  Gdiplus::Rect lock_rect;
  Gdiplus::PixelFormat lock_format = 0;
  // Converted copy for a lock in another format. It stays empty when the lock hands out the pixels
  // themselves or uses the caller's buffer.
  std::vector<uint8_t> lock_buffer;
  void* lock_scan0 = nullptr;
  INT lock_stride = 0;

  uint8_t* row(int y) const { return data + stride * y; }

  // Reads n pixels from column x0 as straight ARGB, whatever the storage format. There is no range
  // check and no locking: callers clip first, and hold m once the pixels are shared.
  void read(int y, int x0, int n, uint32_t* out) const {
    const uint8_t* p = row(y);
    // The storage already matches the output values byte for byte, so the row can be copied whole.
    if (format == PixelFormat32bppARGB) {
      memcpy(out, p + (ptrdiff_t)x0 * 4, (size_t)n * 4);
      return;
    }
    for (int i = 0; i < n; ++i) out[i] = from(p, format, x0 + i);
  }
  void write(int y, int x0, int n, const uint32_t* in) {
    uint8_t* p = row(y);
    if (format == PixelFormat32bppARGB) {
      memcpy(p + (ptrdiff_t)x0 * 4, in, (size_t)n * 4);
      return;
    }
    for (int i = 0; i < n; ++i) to(p, format, x0 + i, in[i]);
  }

  // One pixel, with p at the start of the row and x counted in pixels. Formats without alpha come
  // out opaque.
  static uint32_t from(const uint8_t* p, Gdiplus::PixelFormat f, int x) {
    if (f == PixelFormat24bppRGB) return 0xFF000000u | (uint32_t)p[x * 3 + 2] << 16 | (uint32_t)p[x * 3 + 1] << 8 | p[x * 3];
    uint32_t v;
    // Copied instead of read through a pointer because a caller's buffer need not be aligned to 4
    // bytes.
    memcpy(&v, p + x * 4, 4);
    if (f == PixelFormat32bppRGB) return v | 0xFF000000u;
    if (f == PixelFormat32bppPARGB) {
      uint32_t a = v >> 24;
      // Zero alpha leaves no colour to recover, and the division below would be by zero.
      if (a == 0) return 0;
      if (a == 255) return v;
      // Undoes the premultiplication with rounding: alpha 128 and stored 64 give (64 * 255 + 64) /
      // 128 = 128. The cap matters when a stored channel exceeds its alpha: 200 at alpha 128 would
      // give 398, and the extra bit would spill into the next channel.
      auto un = [&](int sh) { return std::min<uint32_t>(255, (((v >> sh) & 0xFF) * 255 + a / 2) / a) << sh; };
      return a << 24 | un(16) | un(8) | un(0);
    }
    return v;
  }
  // The inverse of from. A 24-bit pixel drops alpha without blending, so a half-transparent red is
  // stored as full red.
  static void to(uint8_t* p, Gdiplus::PixelFormat f, int x, uint32_t v) {
    if (f == PixelFormat24bppRGB) {
      p[x * 3] = (uint8_t)v, p[x * 3 + 1] = (uint8_t)(v >> 8), p[x * 3 + 2] = (uint8_t)(v >> 16);
      return;
    }
    if (f == PixelFormat32bppRGB) v |= 0xFF000000u;
    if (f == PixelFormat32bppPARGB) {
      uint32_t a = v >> 24;
      // Rounded to nearest: 128 at alpha 128 gives (16384 + 127) / 255 = 64, which from turns back
      // into 128. At low alpha the round trip loses precision.
      auto pre = [&](int sh) { return ((((v >> sh) & 0xFF) * a + 127) / 255) << sh; };
      v = a << 24 | pre(16) | pre(8) | pre(0);
    }
    memcpy(p + x * 4, &v, 4);
  }
};

namespace {

bool format_ok(Gdiplus::PixelFormat f) {
  return f == PixelFormat32bppARGB || f == PixelFormat32bppRGB || f == PixelFormat32bppPARGB ||
         f == PixelFormat24bppRGB;
}

int bytes_per_pixel(Gdiplus::PixelFormat f) { return f == PixelFormat24bppRGB ? 3 : 4; }

// Zero-filled pixels in their own storage, or null for a bad size or format. The limit is 2^27
// pixels, four times the decoder's, and the product is taken in 64 bits so that large sides cannot
// overflow before the comparison.
std::shared_ptr<Pixels> make_pixels(int w, int h, Gdiplus::PixelFormat f) {
  if (w <= 0 || h <= 0 || (int64_t)w * h > kMaxDecodedPixels * 4 || !format_ok(f)) return nullptr;
  auto p = std::make_shared<Pixels>();
  p->width = w, p->height = h, p->format = f;
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24-bit take 15 bytes and get a stride of
  // 16. The 32-bit formats need no padding, which decode relies on.
  p->stride = (((ptrdiff_t)w * bytes_per_pixel(f)) + 3) & ~3;
  p->own.assign((size_t)p->stride * h, 0);
  p->data = p->own.data();
  return p;
}

// All pixels as one ARGB buffer, top row first.
std::vector<uint32_t> argb_of(const Pixels& p) {
  // Takes no lock itself; callers hold p.m around it. Row padding and a negative stride disappear
  // in the result.
  std::vector<uint32_t> out((size_t)p.width * p.height);
  for (int y = 0; y < p.height; ++y) p.read(y, 0, p.width, out.data() + (size_t)y * p.width);
  return out;
}

// The pointers refer to string literals and to constants of this file, so entries can be handed
// out without copying or freeing.
struct EncoderEntry {
  Codec codec;
  CLSID clsid;
  const GUID* format;
  const WCHAR* name;
  const WCHAR* ext;
  const WCHAR* mime;
};

// The row order is the order in which callers see the codecs. The format GUIDs are defined further
// down, which is fine because only their addresses are stored here.
const EncoderEntry kCodecs[] = {
    {Codec::Bmp, {0x3A1E6B01, 0x5C2D, 0x4F8A, {0x9E, 0x11, 0x76, 0x65, 0x6C, 0x6B, 0x01, 0x01}}, &Gdiplus::ImageFormatBMP,
     u"Velk BMP codec", u"*.BMP;*.DIB;*.RLE", u"image/bmp"},
    {Codec::Jpeg, {0x3A1E6B01, 0x5C2D, 0x4F8A, {0x9E, 0x11, 0x76, 0x65, 0x6C, 0x6B, 0x01, 0x02}},
     &Gdiplus::ImageFormatJPEG, u"Velk JPEG codec", u"*.JPG;*.JPEG;*.JPE;*.JFIF", u"image/jpeg"},
    {Codec::Png, {0x3A1E6B01, 0x5C2D, 0x4F8A, {0x9E, 0x11, 0x76, 0x65, 0x6C, 0x6B, 0x01, 0x03}}, &Gdiplus::ImageFormatPNG,
     u"Velk PNG codec", u"*.PNG", u"image/png"},
    {Codec::Tiff, {0x3A1E6B01, 0x5C2D, 0x4F8A, {0x9E, 0x11, 0x76, 0x65, 0x6C, 0x6B, 0x01, 0x04}},
     &Gdiplus::ImageFormatTIFF, u"Velk TIFF codec", u"*.TIF;*.TIFF", u"image/tiff"},
};
constexpr UINT kCodecCount = sizeof kCodecs / sizeof kCodecs[0];

const GUID& raw_format(Codec c) {
  for (const auto& e : kCodecs)
    if (e.codec == c) return *e.format;
  return Gdiplus::ImageFormatBMP;
}

// Serves the encoder and decoder lists alike. num must be the exact count that
// GetImageEncodersSize reports, while size, in bytes, may be larger than needed.
Gdiplus::Status codec_list(UINT num, UINT size, Gdiplus::ImageCodecInfo* out) {
  if (!out || num != kCodecCount || size < kCodecCount * sizeof(Gdiplus::ImageCodecInfo))
    return Gdiplus::InvalidParameter;
  for (UINT i = 0; i < kCodecCount; ++i) {
    Gdiplus::ImageCodecInfo& c = out[i];
    c = Gdiplus::ImageCodecInfo{};
    c.Clsid = kCodecs[i].clsid;
    c.FormatID = *kCodecs[i].format;
    // The text pointers lead to static strings, not into the caller's buffer, so they stay valid
    // after that buffer is freed.
    c.CodecName = kCodecs[i].name;
    c.DllName = nullptr;
    c.FormatDescription = kCodecs[i].name;
    c.FilenameExtension = kCodecs[i].ext;
    c.MimeType = kCodecs[i].mime;
    c.Flags = 0x10007;  // encoder, decoder, supports bitmaps, built in
    c.Version = 1;
  }
  return Gdiplus::Ok;
}

// Turns file bytes into a 32-bit ARGB bitmap and maps each decoder result to a GDI+ status. On a
// decoder error `out` is left as it was.
Gdiplus::Status decode(const std::string& bytes, std::shared_ptr<Pixels>& out) {
  Decoded d;
  switch (decode_image(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), d)) {
    case DecodeResult::Ok: break;
    case DecodeResult::UnknownFormat: return Gdiplus::UnknownImageFormat;
    case DecodeResult::TooLarge: return Gdiplus::OutOfMemory;
    case DecodeResult::Damaged: return Gdiplus::InvalidParameter;
  }
  out = make_pixels(d.width, d.height, PixelFormat32bppARGB);
  if (!out) return Gdiplus::OutOfMemory;
  // A single copy does for all rows because both sides are top-down and a 32-bit stride is exactly
  // width * 4.
  memcpy(out->data, d.argb.data(), d.argb.size() * 4);
  out->raw = raw_format(d.codec);
  return Gdiplus::Ok;
}

// Appends the file's bytes. An empty file is still Ok here; judging the contents is left to
// decode.
Gdiplus::Status read_file(const WCHAR* path, std::string& bytes) {
  if (!path || !*path) return Gdiplus::InvalidParameter;
  FILE* f = fopen(velk::map_path(path).c_str(), "rb");
  if (!f) return Gdiplus::Win32Error;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    bytes.append(buf, n);
    // Reading stops once the total passes 1 GiB, which bounds the memory used.
    if (bytes.size() > (size_t(1) << 30)) break;
  }
  fclose(f);
  return Gdiplus::Ok;
}

Gdiplus::Status read_stream(IStream* s, std::string& bytes) {
  if (!s) return Gdiplus::InvalidParameter;
  char buf[65536];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = s->Read(buf, sizeof buf, &got);
    if (FAILED(hr)) return Gdiplus::Win32Error;
    bytes.append(buf, got);
    // Only a read of zero bytes counts as the end, so a stream may deliver short pieces. Success
    // codes other than S_OK do not stop the loop either.
    if (got == 0 || bytes.size() > (size_t(1) << 30)) break;
  }
  return Gdiplus::Ok;
}

// Number of startups not yet shut down. Image and Graphics calls do not consult it.
std::atomic<int> g_started{0};

}  // namespace

}  // namespace velk::gdip

namespace Gdiplus {

using velk::gdip::Pixels;

const GUID EncoderQuality = {0x1D5BE4B5, 0xFA4A, 0x452D, {0x9C, 0xDD, 0x5D, 0xB3, 0x51, 0x05, 0xE7, 0xEB}};
const GUID ImageFormatBMP = {0x3A1E6B00, 0x5C2D, 0x4F8A, {0x9E, 0x11, 0x76, 0x65, 0x6C, 0x6B, 0x00, 0x01}};
const GUID ImageFormatJPEG = {0x3A1E6B00, 0x5C2D, 0x4F8A, {0x9E, 0x11, 0x76, 0x65, 0x6C, 0x6B, 0x00, 0x02}};
const GUID ImageFormatPNG = {0x3A1E6B00, 0x5C2D, 0x4F8A, {0x9E, 0x11, 0x76, 0x65, 0x6C, 0x6B, 0x00, 0x03}};
const GUID ImageFormatTIFF = {0x3A1E6B00, 0x5C2D, 0x4F8A, {0x9E, 0x11, 0x76, 0x65, 0x6C, 0x6B, 0x00, 0x04}};

Status WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  if (!token || !input) return InvalidParameter;
  // Checked before the count is raised, so a refused startup needs no shutdown.
  if (input->GdiplusVersion != 1 && input->GdiplusVersion != 2 && input->GdiplusVersion != 3)
    return UnsupportedGdiplusVersion;
  if (output) *output = GdiplusStartupOutput{};
  *token = (ULONG_PTR)++velk::gdip::g_started;
  return Ok;
}

// The token is not looked at: any shutdown call undoes one startup.
void WINAPI GdiplusShutdown(ULONG_PTR) {
  if (velk::gdip::g_started > 0) --velk::gdip::g_started;
}

// size is the byte size of the whole array. A caller allocates that much and passes both numbers
// on to GetImageEncoders unchanged.
Status GetImageEncodersSize(UINT* num, UINT* size) {
  if (!num || !size) return InvalidParameter;
  *num = velk::gdip::kCodecCount;
  *size = velk::gdip::kCodecCount * (UINT)sizeof(ImageCodecInfo);
  return Ok;
}

Status GetImageEncoders(UINT num, UINT size, ImageCodecInfo* encoders) {
  return velk::gdip::codec_list(num, size, encoders);
}

// Every codec in the table both reads and writes, so the two lists are the same.
Status GetImageDecodersSize(UINT* num, UINT* size) { return GetImageEncodersSize(num, size); }

Status GetImageDecoders(UINT num, UINT size, ImageCodecInfo* decoders) {
  return velk::gdip::codec_list(num, size, decoders);
}

// ---------------------------------------------------------------------------
// Image

Image::Image() = default;
Image::~Image() = default;

// Records the status and returns it, so that a method can do both in one return statement.
Status Image::set_status(Status s) const { return last_ = s; }
Status Image::GetLastStatus() const {
  Status s = last_;
  // Reading clears the error: a second call in a row returns Ok.
  last_ = Ok;
  return s;
}

// Bitmap is the one kind of image loaded here, so both loaders hand over to it.
Image* Image::FromFile(const WCHAR* filename, BOOL icm) { return Bitmap::FromFile(filename, icm); }
Image* Image::FromStream(IStream* stream, BOOL icm) { return Bitmap::FromStream(stream, icm); }

UINT Image::GetWidth() { return pixels_ ? (UINT)pixels_->width : 0; }
UINT Image::GetHeight() { return pixels_ ? (UINT)pixels_->height : 0; }
PixelFormat Image::GetPixelFormat() { return pixels_ ? pixels_->format : 0; }

Status Image::GetRawFormat(GUID* format) {
  if (!format) return set_status(InvalidParameter);
  if (!pixels_) return set_status(WrongState);
  *format = pixels_->raw;
  return Ok;
}

// A deep copy that the caller must delete. The result is never null: failure shows in the clone's
// status. The copy has its own storage even when this image lies over a caller's buffer.
Image* Image::Clone() {
  auto* b = new Bitmap();
  if (pixels_) {
    std::lock_guard<std::mutex> g(pixels_->m);
    b->pixels_ = velk::gdip::make_pixels(pixels_->width, pixels_->height, pixels_->format);
    if (b->pixels_) {
      // Row by row, since a caller's buffer may have another stride than the copy, or a negative
      // one. Only pixel bytes are copied, not padding.
      for (int y = 0; y < pixels_->height; ++y)
        memcpy(b->pixels_->row(y), pixels_->row(y), (size_t)pixels_->width * velk::gdip::bytes_per_pixel(pixels_->format));
      b->pixels_->raw = pixels_->raw;
    }
  }
  if (!b->pixels_) b->set_status(pixels_ ? OutOfMemory : WrongState);
  return b;
}

namespace {

// The encoded bytes of an image for an encoder class id.
Status encode(const std::shared_ptr<Pixels>& px, const CLSID* clsid, const EncoderParameters* params,
              std::string& out) {
  if (!clsid) return InvalidParameter;
  if (!px) return WrongState;
  const velk::gdip::EncoderEntry* entry = nullptr;
  for (const auto& e : velk::gdip::kCodecs)
    if (IsEqualGUID(e.clsid, *clsid)) entry = &e;
  if (!entry) return FileNotFound;  // no such encoder
  // Used when no quality parameter is given. Other parameters are ignored, and if quality appears
  // more than once the last one counts.
  int quality = 75;
  if (params) {
    for (UINT i = 0; i < params->Count; ++i) {
      const EncoderParameter& p = params->Parameter[i];
      if (IsEqualGUID(p.Guid, EncoderQuality) && p.NumberOfValues >= 1 && p.Value)
        quality = (int)*static_cast<const ULONG*>(p.Value);
    }
  }
  std::vector<uint32_t> argb;
  {
    // The lock covers only the copy, so the slow encoding does not hold up other users of the
    // bitmap. Width and height are read outside it because they are fixed once the bitmap is
    // built.
    std::lock_guard<std::mutex> g(px->m);
    argb = velk::gdip::argb_of(*px);
  }
  return velk::gdip::encode_image(entry->codec, px->width, px->height, argb.data(), (size_t)px->width, quality, out)
             ? Ok
             : GenericError;
}

}  // namespace

Status Image::Save(const WCHAR* filename, const CLSID* clsid, const EncoderParameters* params) {
  if (!filename || !*filename) return set_status(InvalidParameter);
  std::string bytes;
  // Encoding comes before the file is opened, since opening for writing empties it: a failed
  // encode leaves an existing file untouched.
  Status s = encode(pixels_, clsid, params, bytes);
  if (s != Ok) return set_status(s);
  FILE* f = fopen(velk::map_path(filename).c_str(), "wb");
  if (!f) return set_status(Win32Error);
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // because buffered bytes may fail only when flushed here.
  ok = fclose(f) == 0 && ok;
  return set_status(ok ? Ok : Win32Error);
}

Status Image::Save(IStream* stream, const CLSID* clsid, const EncoderParameters* params) {
  if (!stream) return set_status(InvalidParameter);
  std::string bytes;
  Status s = encode(pixels_, clsid, params, bytes);
  if (s != Ok) return set_status(s);
  ULONG written = 0;
  HRESULT hr = stream->Write(bytes.data(), (ULONG)bytes.size(), &written);
  // A stream that accepts only part of the bytes counts as a failure, even if it reports success.
  return set_status(SUCCEEDED(hr) && written == bytes.size() ? Ok : Win32Error);
}

// ---------------------------------------------------------------------------
// Bitmap

Bitmap::Bitmap(const WCHAR* filename, BOOL) {
  // A constructor cannot return an error, so it goes into the status, and pixels_ stays null when
  // reading or decoding fails.
  std::string bytes;
  Status s = velk::gdip::read_file(filename, bytes);
  if (s == Ok) s = velk::gdip::decode(bytes, pixels_);
  set_status(s);
}

Bitmap::Bitmap(IStream* stream, BOOL) {
  std::string bytes;
  Status s = velk::gdip::read_stream(stream, bytes);
  if (s == Ok) s = velk::gdip::decode(bytes, pixels_);
  set_status(s);
}

Bitmap::Bitmap(INT width, INT height, PixelFormat format) {
  pixels_ = velk::gdip::make_pixels(width, height, format);
  if (pixels_) pixels_->raw = ImageFormatBMP;
  set_status(pixels_ ? Ok : InvalidParameter);
}

Bitmap::Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0) {
  // Without a buffer the bitmap gets its own zeroed storage and the stride argument is ignored.
  if (!scan0) {
    pixels_ = velk::gdip::make_pixels(width, height, format);
  } else if (width > 0 && height > 0 && velk::gdip::format_ok(format) &&
             std::abs(stride) >= width * velk::gdip::bytes_per_pixel(format)) {
    pixels_ = std::make_shared<Pixels>();
    pixels_->width = width, pixels_->height = height, pixels_->format = format;
    // Nothing is copied: drawing into the bitmap changes the caller's memory. Only the stride's
    // size was checked, not its sign, so bottom-up buffers work; 5 pixels of 24-bit need at least
    // 15 bytes either way.
    pixels_->data = scan0;
    pixels_->stride = stride;
  }
  if (pixels_) pixels_->raw = ImageFormatBMP;
  set_status(pixels_ ? Ok : InvalidParameter);
}

// The result is never null, even for an unreadable file. The caller checks GetLastStatus and
// deletes the object.
Bitmap* Bitmap::FromFile(const WCHAR* filename, BOOL icm) { return new Bitmap(filename, icm); }
Bitmap* Bitmap::FromStream(IStream* stream, BOOL icm) { return new Bitmap(stream, icm); }

// Gives access to a rectangle in one of three ways: the pixels themselves, a converted copy, or
// the caller's own buffer. UnlockBits ends it, and one lock can be open at a time.
Status Bitmap::LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data) {
  if (!data || !velk::gdip::format_ok(format) || !(flags & (ImageLockModeRead | ImageLockModeWrite)))
    return set_status(InvalidParameter);
  if (!pixels_) return set_status(WrongState);
  Pixels& p = *pixels_;
  std::lock_guard<std::mutex> g(p.m);
  if (p.locked) return set_status(WrongState);
  Rect r = rect ? *rect : Rect(0, 0, p.width, p.height);
  if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 || r.X + r.Width > p.width || r.Y + r.Height > p.height)
    return set_status(InvalidParameter);
  int bpp = velk::gdip::bytes_per_pixel(format);
  bool user = (flags & ImageLockModeUserInputBuf) != 0;
  if (user && (!data->Scan0 || std::abs(data->Stride) < r.Width * bpp)) return set_status(InvalidParameter);
  p.lock_flags = flags, p.lock_rect = r, p.lock_format = format;
  // With the same format no copy is needed. Writes show in the bitmap at once, and UnlockBits has
  // nothing to carry back.
  if (!user && format == p.format) {
    // The pixels themselves.
    p.lock_scan0 = p.row(r.Y) + (ptrdiff_t)r.X * bpp;
    // The stride of the whole picture, even for a narrow rectangle, so callers must step by it and
    // not by the rectangle's width.
    p.lock_stride = (INT)p.stride;
    p.lock_buffer.clear();
  } else {
    INT stride = user ? data->Stride : ((r.Width * bpp + 3) & ~3);
    if (!user) {
      // A write-only lock starts from zeros, not from the current pixels. UnlockBits stores the
      // whole rectangle, so anything the caller leaves unfilled becomes zero in the bitmap.
      p.lock_buffer.assign((size_t)stride * r.Height, 0);
      p.lock_scan0 = p.lock_buffer.data();
    } else {
      p.lock_scan0 = data->Scan0;
    }
    p.lock_stride = stride;
    if (flags & ImageLockModeRead) {
      std::vector<uint32_t> line((size_t)r.Width);
      for (int y = 0; y < r.Height; ++y) {
        // Conversion goes through straight ARGB, so any pair of formats works with one reader and
        // one writer.
        p.read(r.Y + y, r.X, r.Width, line.data());
        uint8_t* dst = static_cast<uint8_t*>(p.lock_scan0) + (ptrdiff_t)stride * y;
        for (int x = 0; x < r.Width; ++x) Pixels::to(dst, format, x, line[(size_t)x]);
      }
    }
  }
  p.locked = true;
  data->Width = (UINT)r.Width;
  data->Height = (UINT)r.Height;
  data->Stride = p.lock_stride;
  data->PixelFormat = format;
  data->Scan0 = p.lock_scan0;
  data->Reserved = 0;
  return set_status(Ok);
}

Status Bitmap::UnlockBits(BitmapData* data) {
  if (!data) return set_status(InvalidParameter);
  if (!pixels_) return set_status(WrongState);
  Pixels& p = *pixels_;
  std::lock_guard<std::mutex> g(p.m);
  // The address identifies the lock: the caller must pass back the Scan0 it was given.
  if (!p.locked || data->Scan0 != p.lock_scan0) return set_status(WrongState);
  // Tells whether the caller worked on a separate copy. A user buffer needs the flag because
  // lock_buffer is empty in that case too.
  bool converted = !p.lock_buffer.empty() || (p.lock_flags & ImageLockModeUserInputBuf);
  if (converted && (p.lock_flags & ImageLockModeWrite)) {
    // Rectangle, format and stride come from the values saved by LockBits, so changes the caller
    // made to those fields of data have no effect.
    const Rect& r = p.lock_rect;
    std::vector<uint32_t> line((size_t)r.Width);
    for (int y = 0; y < r.Height; ++y) {
      const uint8_t* src = static_cast<const uint8_t*>(p.lock_scan0) + (ptrdiff_t)p.lock_stride * y;
      for (int x = 0; x < r.Width; ++x) line[(size_t)x] = Pixels::from(src, p.lock_format, x);
      p.write(r.Y + y, r.X, r.Width, line.data());
    }
  }
  p.locked = false;
  p.lock_buffer.clear();
  p.lock_scan0 = nullptr;
  return set_status(Ok);
}

Status Bitmap::GetPixel(INT x, INT y, Color* color) {
  if (!color) return set_status(InvalidParameter);
  if (!pixels_) return set_status(WrongState);
  if (x < 0 || y < 0 || x >= pixels_->width || y >= pixels_->height) return set_status(InvalidParameter);
  std::lock_guard<std::mutex> g(pixels_->m);
  uint32_t v;
  // The colour is straight ARGB even if the bitmap stores premultiplied pixels.
  pixels_->read(y, x, 1, &v);
  color->SetValue(v);
  return set_status(Ok);
}

Status Bitmap::SetPixel(INT x, INT y, const Color& color) {
  if (!pixels_) return set_status(WrongState);
  if (x < 0 || y < 0 || x >= pixels_->width || y >= pixels_->height) return set_status(InvalidParameter);
  std::lock_guard<std::mutex> g(pixels_->m);
  uint32_t v = color.GetValue();
  // The stored format can change the colour. In a premultiplied bitmap, channel 100 at alpha 10 is
  // stored as 4 and reads back as 102.
  pixels_->write(y, x, 1, &v);
  return set_status(Ok);
}

// ---------------------------------------------------------------------------
// Graphics

Graphics::Graphics(Image* image) {
  // Shares the pixels with the image, so drawing shows in the image at once, and the Graphics
  // stays usable after the image is deleted.
  if (image) target_ = image->pixels_;
  set_status(target_ ? Ok : InvalidParameter);
}

Graphics* Graphics::FromImage(Image* image) { return new Graphics(image); }
Graphics::~Graphics() = default;

Status Graphics::set_status(Status s) const { return last_ = s; }
Status Graphics::GetLastStatus() const {
  Status s = last_;
  last_ = Ok;
  return s;
}

Status Graphics::SetInterpolationMode(InterpolationMode mode) {
  if (mode < InterpolationModeDefault || mode > InterpolationModeHighQualityBicubic) return set_status(InvalidParameter);
  interpolation_ = mode;
  return Ok;
}

InterpolationMode Graphics::GetInterpolationMode() const { return interpolation_; }

// Edges are never smoothed here, and compositing has one quality.
Status Graphics::SetSmoothingMode(SmoothingMode mode) {
  // Only the range is checked; the value is not kept. The next two setters work the same way.
  return mode < SmoothingModeDefault || mode > SmoothingModeAntiAlias ? set_status(InvalidParameter) : Ok;
}
Status Graphics::SetCompositingQuality(CompositingQuality q) {
  return q < CompositingQualityDefault || q > CompositingQualityAssumeLinear ? set_status(InvalidParameter) : Ok;
}
Status Graphics::SetPixelOffsetMode(PixelOffsetMode mode) {
  return mode < PixelOffsetModeDefault || mode > PixelOffsetModeHalf ? set_status(InvalidParameter) : Ok;
}
Status Graphics::SetCompositingMode(CompositingMode mode) {
  if (mode != CompositingModeSourceOver && mode != CompositingModeSourceCopy) return set_status(InvalidParameter);
  compositing_ = mode;
  return Ok;
}

// Replaces every pixel, alpha included, whatever the compositing mode: a transparent colour erases
// the picture instead of leaving it as it was.
Status Graphics::Clear(const Color& color) {
  if (!target_) return set_status(WrongState);
  std::lock_guard<std::mutex> g(target_->m);
  std::vector<uint32_t> line((size_t)target_->width, color.GetValue());
  for (int y = 0; y < target_->height; ++y) target_->write(y, 0, target_->width, line.data());
  return set_status(Ok);
}

Status Graphics::DrawImage(Image* image, INT x, INT y) {
  // Checked here because the size is read from the image before the full overload can test it. An
  // image without pixels has size 0 x 0 and is turned down there.
  if (!image) return set_status(InvalidParameter);
  return DrawImage(image, x, y, (INT)image->GetWidth(), (INT)image->GetHeight());
}

Status Graphics::DrawImage(Image* image, const Rect& r) { return DrawImage(image, r.X, r.Y, r.Width, r.Height); }

Status Graphics::DrawImage(Image* image, INT x, INT y, INT width, INT height) {
  if (!image || width <= 0 || height <= 0) return set_status(InvalidParameter);
  if (!target_ || !image->pixels_) return set_status(WrongState);
  std::vector<uint32_t> src;
  int sw, sh;
  {
    // The source is copied and its mutex released before the target's is taken. An image can
    // therefore be drawn onto itself, and two threads drawing in opposite directions cannot
    // deadlock.
    std::lock_guard<std::mutex> g(image->pixels_->m);
    src = velk::gdip::argb_of(*image->pixels_);
    sw = image->pixels_->width, sh = image->pixels_->height;
  }
  std::vector<uint32_t> scaled;
  const uint32_t* pixels = src.data();
  // At equal size the source is used directly, so no filter touches the pixels.
  if (sw != width || sh != height) {
    // Stands for the default, low-quality and bilinear modes, which the switch does not list by
    // name.
    velk::gdip::Filter filter = velk::gdip::Filter::Bilinear;
    switch (interpolation_) {
      case InterpolationModeNearestNeighbor: filter = velk::gdip::Filter::Nearest; break;
      case InterpolationModeBicubic:
      case InterpolationModeHighQuality:
      case InterpolationModeHighQualityBicubic: filter = velk::gdip::Filter::Bicubic; break;
      default: break;
    }
    if (!velk::gdip::resample(src.data(), sw, sh, width, height, filter, scaled)) return set_status(OutOfMemory);
    pixels = scaled.data();
  }
  Pixels& t = *target_;
  std::lock_guard<std::mutex> g(t.m);
  // Clips to the target. With a target 100 wide, x = -10 and width 50, columns 0 to 39 are drawn.
  int x0 = std::max(0, x), x1 = std::min(t.width, x + width);
  int y0 = std::max(0, y), y1 = std::min(t.height, y + height);
  // A picture wholly outside the target is a success with nothing to draw.
  if (x0 >= x1 || y0 >= y1) return set_status(Ok);
  std::vector<uint32_t> line((size_t)(x1 - x0));
  for (int row = y0; row < y1; ++row) {
    // Steps over the clipped part: in the example above x0 - x = 10, so the first pixel drawn is
    // the picture's column 10. Rows of the scaled picture are exactly width pixels apart.
    const uint32_t* s = pixels + (size_t)(row - y) * width + (x0 - x);
    if (compositing_ == CompositingModeSourceCopy) {
      // Source copy overwrites the target, alpha included, so there is no need to read it first.
      t.write(row, x0, x1 - x0, s);
      continue;
    }
    // The target is brought to straight ARGB, blended and stored again, so over need not know the
    // target's format.
    t.read(row, x0, x1 - x0, line.data());
    for (int i = 0; i < x1 - x0; ++i) line[(size_t)i] = velk::gdip::over(s[i], line[(size_t)i]);
    t.write(row, x0, x1 - x0, line.data());
  }
  return set_status(Ok);
}

}  // namespace Gdiplus

// GDI+ in software: bitmaps decoded from BMP, PNG, JPEG and TIFF files or
// streams, locked pixels, encoders found by MIME type, and Graphics over a
// bitmap drawing scaled images (bicubic for the high-quality modes).
//
// Choices of this implementation:
// - Pixels are kept as 32-bit ARGB rows (a bitmap made over the caller's
//   buffer uses that buffer); every lock format is converted from them.
// - The encoders write BMP themselves (24-bit when every pixel is opaque,
//   else 32-bit with an alpha mask), PNG through libpng, JPEG through
//   libjpeg-turbo (quality 75 unless an EncoderQuality parameter says
//   otherwise) and TIFF through libtiff (LZW).
// - A file or stream that cannot be decoded gives a bitmap of size 0 whose
//   GetLastStatus() tells why; nothing is thrown.
// - Startup and shutdown are counted but not required.
#pragma once

#include <memory>

#include "objidl.h"
#include "windows.h"

namespace velk::gdip {
// Declares images and the drawing surface over them, built on one kind of shared pixel store.
// Image holds the pixels through a shared pointer to a type only named here, Bitmap adds locking
// and single-pixel access without data of its own, and Graphics, a friend of Image, keeps a
// pointer of the same type as its drawing target. Saving takes the CLSID of an encoder, which the
// caller finds in the list from GetImageEncoders. Constructors return no Status, so check
// GetLastStatus after building an object.
struct Pixels;
}

namespace Gdiplus {

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
  PropertyNotFound = 19,
  PropertyNotSupported = 20
};

typedef INT PixelFormat;
typedef DWORD ARGB;
#define PixelFormat24bppRGB ((Gdiplus::PixelFormat)0x00021808)
#define PixelFormat32bppRGB ((Gdiplus::PixelFormat)0x00022009)
#define PixelFormat32bppARGB ((Gdiplus::PixelFormat)0x0026200A)
#define PixelFormat32bppPARGB ((Gdiplus::PixelFormat)0x000E200B)

// The values are separate bits, because LockBits takes them as a UINT of flags: reading and
// writing together is 1 | 2 = 3.
enum ImageLockMode { ImageLockModeRead = 1, ImageLockModeWrite = 2, ImageLockModeUserInputBuf = 4 };

enum InterpolationMode {
  InterpolationModeInvalid = -1,
  InterpolationModeDefault = 0,
  InterpolationModeLowQuality = 1,
  InterpolationModeHighQuality = 2,
  InterpolationModeBilinear = 3,
  InterpolationModeBicubic = 4,
  InterpolationModeNearestNeighbor = 5,
  InterpolationModeHighQualityBilinear = 6,
  InterpolationModeHighQualityBicubic = 7
};

enum SmoothingMode {
  SmoothingModeInvalid = -1,
  SmoothingModeDefault = 0,
  SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3,
  SmoothingModeAntiAlias = 4
};

enum CompositingQuality {
  CompositingQualityInvalid = -1,
  CompositingQualityDefault = 0,
  CompositingQualityHighSpeed = 1,
  CompositingQualityHighQuality = 2,
  CompositingQualityGammaCorrected = 3,
  CompositingQualityAssumeLinear = 4
};

enum CompositingMode { CompositingModeSourceOver = 0, CompositingModeSourceCopy = 1 };

enum PixelOffsetMode {
  PixelOffsetModeInvalid = -1,
  PixelOffsetModeDefault = 0,
  PixelOffsetModeHighSpeed = 1,
  PixelOffsetModeHighQuality = 2,
  PixelOffsetModeNone = 3,
  PixelOffsetModeHalf = 4
};

enum EncoderParameterValueType { EncoderParameterValueTypeLong = 4 };

// Encoder parameter categories and the raw formats of decoded images.
extern const GUID EncoderQuality;
extern const GUID ImageFormatBMP;
extern const GUID ImageFormatPNG;
extern const GUID ImageFormatJPEG;
extern const GUID ImageFormatTIFF;

class Rect {
 public:
  Rect() : X(0), Y(0), Width(0), Height(0) {}
  Rect(INT x, INT y, INT width, INT height) : X(x), Y(y), Width(width), Height(height) {}
  INT X, Y, Width, Height;
};

class Color {
 public:
  Color() : Argb(0xFF000000) {}
  // Alpha is fixed at 0xFF, so a color given as three channels is opaque: (255, 128, 0) becomes
  // 0xFFFF8000.
  Color(BYTE r, BYTE g, BYTE b) : Argb(0xFF000000u | (ARGB)r << 16 | (ARGB)g << 8 | b) {}
  // Channels are widened to ARGB before they are shifted. A BYTE alone would promote to signed
  // int, and an alpha of 128 or more shifted by 24 would reach the sign bit. (0x80, 0x10, 0x20,
  // 0x30) gives 0x80102030.
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : Argb((ARGB)a << 24 | (ARGB)r << 16 | (ARGB)g << 8 | b) {}
  explicit Color(ARGB argb) : Argb(argb) {}
  BYTE GetA() const { return (BYTE)(Argb >> 24); }
  BYTE GetR() const { return (BYTE)(Argb >> 16); }
  BYTE GetG() const { return (BYTE)(Argb >> 8); }
  BYTE GetB() const { return (BYTE)Argb; }
  ARGB GetValue() const { return Argb; }
  void SetValue(ARGB argb) { Argb = argb; }

 private:
  ARGB Argb;
};

struct BitmapData {
  UINT Width;
  UINT Height;
  // Bytes, not pixels, between the starts of neighbouring rows. Row y begins at (BYTE*)Scan0 + y *
  // Stride, and rows may be padded, so do not derive the step from Width.
  INT Stride;
  // The type name is qualified because the member has the same name; unqualified, that name would
  // change meaning inside the struct.
  Gdiplus::PixelFormat PixelFormat;
  void* Scan0;
  UINT_PTR Reserved;
};

struct ImageCodecInfo {
  CLSID Clsid;
  GUID FormatID;
  const WCHAR* CodecName;
  const WCHAR* DllName;
  const WCHAR* FormatDescription;
  const WCHAR* FilenameExtension;
  const WCHAR* MimeType;
  DWORD Flags;
  DWORD Version;
  DWORD SigCount;
  DWORD SigSize;
  const BYTE* SigPattern;
  const BYTE* SigMask;
};

struct EncoderParameter {
  GUID Guid;
  ULONG NumberOfValues;
  ULONG Type;
  void* Value;
};

struct EncoderParameters {
  UINT Count;
  // Declared with one element but used as the start of Count consecutive ones. One parameter fits
  // in the struct itself; two need sizeof(EncoderParameters) + sizeof(EncoderParameter) bytes.
  EncoderParameter Parameter[1];
};

struct GdiplusStartupInput {
  GdiplusStartupInput() : GdiplusVersion(1), DebugEventCallback(nullptr), SuppressBackgroundThread(FALSE),
                          SuppressExternalCodecs(FALSE) {}
  UINT32 GdiplusVersion;
  void* DebugEventCallback;
  BOOL SuppressBackgroundThread;
  BOOL SuppressExternalCodecs;
};

struct GdiplusStartupOutput {
  void* NotificationHook;
  void* NotificationUnhook;
};

Status WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void WINAPI GdiplusShutdown(ULONG_PTR token);
// First half of a two-step query: allocate the byte size given here, then pass the same count and
// size to GetImageEncoders. Use size rather than count times sizeof(ImageCodecInfo), since the
// strings the records point to may lie in the same buffer.
Status GetImageEncodersSize(UINT* numEncoders, UINT* size);
Status GetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo* encoders);
Status GetImageDecodersSize(UINT* numDecoders, UINT* size);
Status GetImageDecoders(UINT numDecoders, UINT size, ImageCodecInfo* decoders);

class Image {
 public:
  static Image* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
  static Image* FromStream(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);
  virtual ~Image();
  // A member-wise copy would share pixels_ with its source, so copying is off and Clone is the
  // call for a second image.
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  UINT GetWidth();
  UINT GetHeight();
  PixelFormat GetPixelFormat();
  Status GetRawFormat(GUID* format);
  Status Save(const WCHAR* filename, const CLSID* clsidEncoder, const EncoderParameters* encoderParams = nullptr);
  Status Save(IStream* stream, const CLSID* clsidEncoder, const EncoderParameters* encoderParams = nullptr);
  Image* Clone();
  Status GetLastStatus() const;

 protected:
  Image();
  Status set_status(Status s) const;

  // A shared_ptr accepts the incomplete type, where a unique_ptr would need the full definition
  // wherever the destructor is compiled. Pixels live until the last holder lets go, so a Graphics
  // sharing them can outlast the Image.
  std::shared_ptr<velk::gdip::Pixels> pixels_;
  mutable Status last_ = Ok;

  friend class Graphics;
};

class Bitmap : public Image {
 public:
  Bitmap(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
  Bitmap(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);
  Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
  // The caller still owns scan0 and must keep it alive as long as anything uses these pixels,
  // including a Graphics drawing on the bitmap.
  Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0);
  static Bitmap* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
  static Bitmap* FromStream(IStream* stream, BOOL useEmbeddedColorManagement = FALSE);

  Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* lockedBitmapData);
  Status UnlockBits(BitmapData* lockedBitmapData);
  Status GetPixel(INT x, INT y, Color* color);
  Status SetPixel(INT x, INT y, const Color& color);

 private:
  // Private, with Image as a friend, so that Image code can build an empty Bitmap and then set its
  // pixels_.
  Bitmap() = default;
  friend class Image;
};

class Graphics {
 public:
  explicit Graphics(Image* image);
  static Graphics* FromImage(Image* image);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  Status SetInterpolationMode(InterpolationMode mode);
  InterpolationMode GetInterpolationMode() const;
  Status SetSmoothingMode(SmoothingMode mode);
  Status SetCompositingQuality(CompositingQuality quality);
  Status SetCompositingMode(CompositingMode mode);
  Status SetPixelOffsetMode(PixelOffsetMode mode);
  Status Clear(const Color& color);
  Status DrawImage(Image* image, INT x, INT y);
  Status DrawImage(Image* image, INT x, INT y, INT width, INT height);
  Status DrawImage(Image* image, const Rect& rect);
  Status GetLastStatus() const;

 private:
  Status set_status(Status s) const;

  std::shared_ptr<velk::gdip::Pixels> target_;
  // A new Graphics starts with bilinear scaling and source-over blending; a caller wanting bicubic
  // scaling or a plain overwrite sets the mode before DrawImage.
  InterpolationMode interpolation_ = InterpolationModeBilinear;
  CompositingMode compositing_ = CompositingModeSourceOver;
  mutable Status last_ = Ok;
};

}  // namespace Gdiplus

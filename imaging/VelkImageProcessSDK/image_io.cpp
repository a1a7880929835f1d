// Loading (caller frames, picture files through GDI+, DICOM files through
// vlqdcm) and saving (GDI+ encoders by MIME type, DICOM).
#include <cstring>
#include <new>
#include <vector>

#include "gdiplus.h"
#include "image_processor.h"
#include "objidl.h"
#include "pixel_convert.h"
#include "velk_bmp_file.h"
#include "velk_dicom.h"

namespace VelkImageProcessSDK {

namespace {

// True when the extension of the path (from its last dot after the last
// separator) is ".dcm" in any case.
bool IsDicomPath(const WCHAR* path) {
  const WCHAR* dot = nullptr;
  for (const WCHAR* p = path; *p; ++p) {
    if (*p == u'\\' || *p == u'/') dot = nullptr;
    else if (*p == u'.') dot = p;
  }
  if (!dot) return false;
  const char16_t want[] = u".DCM";
  for (int i = 0; i < 4; ++i) {
    char16_t c = dot[i];
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    if (c != want[i]) return false;
  }
  return dot[4] == 0;
}

// The in-memory BMP of an image (stride width x 4): 32-bit BI_RGB, rows
// top row first.
void WriteBmp(const ImageBuffer& image, BYTE* out) {
  const velk::bmp::Headers h = velk::bmp::TopDown32(image.width, image.height);
  velk::bmp::Write(h, out);
  std::memcpy(out + velk::bmp::kHeaderBytes, image.pixels, h.info.biSizeImage);
}

bool FindEncoder(const WCHAR* mime, CLSID* clsid) {
  UINT count = 0, size = 0;
  if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || count == 0 || size == 0) return false;
  std::unique_ptr<BYTE[]> store(new (std::nothrow) BYTE[size]);
  if (!store) return false;
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(store.get());
  if (Gdiplus::GetImageEncoders(count, size, codecs) != Gdiplus::Ok) return false;
  for (UINT i = 0; i < count; ++i) {
    const WCHAR* m = codecs[i].MimeType;
    if (m && std::char_traits<char16_t>::compare(m, mime, std::char_traits<char16_t>::length(mime) + 1) == 0) {
      *clsid = codecs[i].Clsid;
      return true;
    }
  }
  return false;
}

// Writes the image through the GDI+ encoder of `mime`: 1 written; -3 no
// GDI+, no encoder or the file not written; -6 out of memory.
int SaveEncoded(const ImageBuffer& image, const WCHAR* path, const WCHAR* mime) {
  GdiplusSession gdiplus;
  if (!gdiplus.ok()) return -3;
  const SIZE_T bytes = SIZE_T(velk::bmp::kHeaderBytes) + SIZE_T(image.height) * SIZE_T(image.width) * 4;
  HGLOBAL memory = GlobalAlloc(GMEM_FIXED, bytes);
  if (!memory) return -6;
  int rc = -3;
  IStream* stream = nullptr;
  if (CreateStreamOnHGlobal(memory, FALSE, &stream) == S_OK && stream) {
    WriteBmp(image, static_cast<BYTE*>(GlobalLock(memory)));
    GlobalUnlock(memory);
    Gdiplus::Image* picture = Gdiplus::Image::FromStream(stream);
    CLSID clsid{};
    if (picture && picture->GetLastStatus() == Gdiplus::Ok && FindEncoder(mime, &clsid))
      rc = picture->Save(path, &clsid, nullptr) == Gdiplus::Ok ? 1 : -3;
    delete picture;
    stream->Release();
  } else {
    rc = -6;
  }
  GlobalFree(memory);
  return rc;
}

}  // namespace

void CImageProcessor::ReplaceBase(std::unique_ptr<OwnedImage> image) {
  m_undo.clear();
  m_redo.clear();
  m_base = std::move(image);
}

int CImageProcessor::LoadImage(const ImageBuffer* image, int reserved) {
  if (reserved != 0) return -3;
  if (!image) return -4;
  if (image->format != VELK_IMAGE_FORMAT_BGRA32 && image->format != VELK_IMAGE_FORMAT_BGR24 &&
      image->format != VELK_IMAGE_FORMAT_YUY2)
    return -3;
  std::unique_ptr<OwnedImage> copy(new (std::nothrow) OwnedImage());
  if (!copy) return -6;
  // The copy is made before anything is dropped: a refused frame keeps the
  // image and its history.
  const int rc = ImageFromBuffer(*image, *copy);
  if (rc != 0) return rc;
  CAutoLock hold(&m_lock);
  ReplaceBase(std::move(copy));
  return 0;
}

int CImageProcessor::LoadImageFromFile(const WCHAR* path, int reserved) {
  if (reserved != 0) return -3;
  if (!path) return -4;
  CAutoLock hold(&m_lock);
  return IsDicomPath(path) ? LoadDicomFile(path) : LoadPictureFile(path);
}

int CImageProcessor::LoadPictureFile(const WCHAR* path) {
  m_isDicom = false;
  GdiplusSession gdiplus;
  Gdiplus::Bitmap bitmap(path);
  const UINT width = bitmap.GetWidth(), height = bitmap.GetHeight();
  if (width == 0 || height == 0 || width > UINT(kMaxSide) || height > UINT(kMaxSide)) return -4;
  Gdiplus::Rect all(0, 0, INT(width), INT(height));
  Gdiplus::BitmapData data{};
  if (bitmap.LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) != Gdiplus::Ok) return -4;
  const ImageBuffer locked{LONG(width), LONG(height), data.Stride, VELK_IMAGE_FORMAT_BGRA32,
                           static_cast<BYTE*>(data.Scan0)};
  const int rc = LoadImage(&locked, 0);
  bitmap.UnlockBits(&data);
  return rc;
}

int CImageProcessor::LoadDicomFile(const WCHAR* path) {
  m_isDicom = true;
  if (!m_dicom) return -3;
  // Whatever the outcome, the file object now holds the new file (or
  // nothing): the old file's frames and their histories are gone.
  m_frameHistories.clear();
  m_frameCount = 0;
  m_currentFrame = 0;
  uint8_t* dib = nullptr;
  int32_t size = 0;
  m_dicom->Open(path, &dib, &size);
  if (!dib) return -7;
  // The DIB is read before the next call on the file object replaces it.
  DibView view;
  int rc = ParseDib(dib, size, &view);
  if (rc != 0) return rc;
  std::unique_ptr<OwnedImage> picture(new (std::nothrow) OwnedImage());
  if (!picture) return -6;
  rc = ImageFromDib(view, *picture);
  if (rc != 0) return rc;
  int32_t count = 0;
  if (m_dicom->GetFrameCount(&count) != 0 || count < 1) return -7;
  try {
    m_frameHistories.resize(size_t(count));
  } catch (const std::bad_alloc&) {
    return -6;
  }
  m_frameCount = count;
  ReplaceBase(std::move(picture));
  return 0;
}

int CImageProcessor::SaveToFile(const WCHAR* path, int fileFormat) {
  CAutoLock hold(&m_lock);
  if (!m_base) return 1;
  if (fileFormat < VELK_SAVE_FORMAT_BMP || fileFormat > VELK_SAVE_FORMAT_DICOM) return int(E_UNEXPECTED);
  if (!path) return -4;
  static const WCHAR* const kMime[] = {u"image/bmp", u"image/jpeg", u"image/png", u"image/tiff"};
  const ImageBuffer& current = Current();
  if (!current.pixels) return 1;  // an empty clip result: nothing to save
  if (fileFormat == VELK_SAVE_FORMAT_DICOM) return SaveDicom(path, current);
  return SaveEncoded(current, path, kMime[fileFormat]);
}

int CImageProcessor::SaveDicom(const WCHAR* path, const ImageBuffer& current) {
  if (!m_dicom) return -3;
  DicomImageInfo info{current.width, current.height, 0, 3, 5, 8, 8, 7};
  int rc;
  if (m_frameCount <= 1 || !m_isDicom) {
    std::vector<BYTE> rgb;
    rc = RgbFromImage(current, rgb);
    if (rc != 0) return rc;
    rc = m_dicom->SetFrame(&info, rgb.data(), int32_t(rgb.size()));
  } else {
    // Every frame as packed RGB, top row first: the edited ones from their
    // newest state, the others from the file.
    std::vector<std::vector<BYTE>> frames(static_cast<size_t>(m_frameCount));
    for (int i = 0; i < m_frameCount; ++i) {
      const std::vector<ImageState>& history = i == m_currentFrame ? m_undo : m_frameHistories[size_t(i)];
      LONG width, height;
      if (!history.empty()) {
        const ImageBuffer& edited = history.back().image->buf;
        width = edited.width;
        height = edited.height;
        rc = RgbFromImage(edited, frames[size_t(i)]);
      } else {
        uint8_t* dib = nullptr;
        int32_t size = 0;
        if (m_dicom->GetFrame(&dib, &size, i) != 0 || !dib) return -3;
        DibView view;
        rc = ParseDib(dib, size, &view);
        if (rc != 0) return -3;
        width = view.width;
        height = view.height;
        rc = RgbFromDib(view, frames[size_t(i)]);
      }
      if (rc != 0) return rc;
      // One description serves every frame: a frame of another size (an
      // edit that scaled, clipped or turned it) cannot be written.
      if (width != current.width || height != current.height) return -3;
    }
    std::vector<const uint8_t*> pointers;
    std::vector<int32_t> sizes;
    for (const auto& f : frames) {
      pointers.push_back(f.data());
      sizes.push_back(int32_t(f.size()));
    }
    rc = m_dicom->SetFrames(&info, pointers.data(), sizes.data(), m_frameCount);
  }
  if (rc != 0) return -3;
  return m_dicom->Save(path) == 0 ? 0 : -3;
}

}  // namespace VelkImageProcessSDK

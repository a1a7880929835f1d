// The routines behind the exports: loading, clip, denoise, overlays and
// DICOM elements.
#include <cstdlib>
#include <memory>
#include <new>

#include "mi_entry.h"

namespace VelkMedicalImageAPI {

namespace {

bool Loaded(const MIProcessorEntry& entry) { return (entry.dwFlags & MI_FLAG_IMAGE_LOADED) != 0; }

// The delivery's own result is dropped, so callers report what the processor returned even when
// the sink could not be served.
void DeliverIfRegistered(MIProcessorEntry& entry) {
  if (entry.pfnCallback) DeliverToSink(entry);
}

// Bytes of one row of `width` pixels in a frame format; 0 for a format the
// processor refuses itself.
int64_t RowBytes(LONG format, LONG width) {
  switch (format) {
    case VLQ_MI_IMAGE_FORMAT_BGRA32:
      return int64_t(width) * 4;
    case VLQ_MI_IMAGE_FORMAT_BGR24:
      return int64_t(width) * 3;
    case VLQ_MI_IMAGE_FORMAT_YUY2:
      // Two pixels share four bytes, so an odd width rounds up to a whole pair: 5 pixels give (5 +
      // 1) / 2 * 4 = 12 bytes.
      return (int64_t(width) + 1) / 2 * 4;
    default:
      return 0;
  }
}

size_t WideLength(const WCHAR* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// The DICOM library's length for a value given in UTF-16 characters: the
// ANSI bytes of those characters (with the terminator when the caller
// counted it), so that a multi-byte character is never cut.
int AnsiLength(const WCHAR* text, DWORD length, int ansiWithTerminator) {
  const size_t chars = WideLength(text);
  // For "abc", a length of 4 counts the terminator and gets the full byte count, 3 gets one byte
  // less, and 2 measures just the first two characters.
  if (length > chars) return ansiWithTerminator;
  if (length == chars) return ansiWithTerminator - 1;
  return WideCharToMultiByte(CP_ACP, 0, text, int(length), nullptr, 0, nullptr, nullptr);
}

}  // namespace

bool HasDicomExtension(const WCHAR* path) {
  const WCHAR* name = path;
  for (const WCHAR* p = path; *p; ++p) {
    if (*p == u'\\' || *p == u'/') name = p + 1;
  }
  // The search starts after the last separator, so a dot in a folder name, as in "a.dcm/scan", is
  // not taken for an extension.
  const WCHAR* dot = nullptr;
  for (const WCHAR* p = name; *p; ++p) {
    if (*p == u'.') dot = p;
  }
  if (!dot) return false;
  static const char16_t kExt[] = u".dcm";
  for (int i = 0; i < 4; ++i) {
    WCHAR c = dot[i];
    if (c >= u'A' && c <= u'Z') c = WCHAR(c - u'A' + u'a');
    // A shorter extension ends here: for ".dc" the terminator differs from 'm', so nothing past
    // the end of the string is read.
    if (c != kExt[i]) return false;
  }
  return dot[4] == 0;
}

LONG LoadFrame(MIProcessorEntry& entry, const VLQ_MI_IMAGE_INFO* info) {
  if (!info || info->dwVersion != 1) return VLQ_MI_EC_INVALID_PARAM;
  // A frame whose rows cannot hold its pixels is refused before the copy.
  const int64_t row = RowBytes(info->dwFormat, info->dwWidth);
  // An unknown format has a row of 0, which skips the stride test and leaves the refusal to the
  // processor. Ten BGR24 pixels need a stride of at least 30.
  if (!info->lpBuffer || info->dwWidth <= 0 || info->dwHeight == 0 || (row && info->dwStride < row))
    return VLQ_MI_EC_INVALID_PARAM;
  entry.dwWidth = info->dwWidth;
  entry.dwHeight = info->dwHeight;
  const ImageBuffer buffer{info->dwWidth, info->dwHeight, info->dwStride, info->dwFormat, info->lpBuffer};
  if (entry.pProcessor->LoadImage(&buffer, 0) != 0) return VLQ_MI_EC_NOT_SUPPORTED;
  DeliverIfRegistered(entry);
  // An assignment, not an OR: it also drops the DICOM flag that an earlier file load may have
  // left.
  entry.dwFlags = MI_FLAG_IMAGE_LOADED;
  return VLQ_MI_EC_SUCCESS;
}

LONG LoadFile(MIProcessorEntry& entry, const WCHAR* path) {
  if (!path) return VLQ_MI_EC_INVALID_PARAM;
  if (entry.pProcessor->LoadImageFromFile(path, 0) != 0) return VLQ_MI_EC_NOT_SUPPORTED;
  ImageBuffer buffer{};
  // The file load hands back no size, so a frame is locked to read it. The lock is given back
  // before the delivery, which takes its own.
  if (entry.pProcessor->LockFrame(0, VELK_IMAGE_FORMAT_BGRA32, &buffer) != 0) return VLQ_MI_EC_UNKNOWN_ERROR;
  entry.dwWidth = buffer.width;
  entry.dwHeight = buffer.height;
  entry.pProcessor->UnlockFrame(&buffer);
  DeliverIfRegistered(entry);
  // ReadElement asks the processor for elements just when the DICOM flag is set, and the flag
  // follows the file name, not the content.
  entry.dwFlags = MI_FLAG_IMAGE_LOADED | (HasDicomExtension(path) ? MI_FLAG_DICOM : 0);
  return VLQ_MI_EC_SUCCESS;
}

LONG ClipArea(MIProcessorEntry& entry, const VLQ_MI_CLIP_AREA* area) {
  if (!Loaded(entry)) return VLQ_MI_EC_NO_IMAGE;
  // A frame loaded with a negative height holds |height| rows.
  const LONG width = entry.dwWidth;
  const LONG height = entry.dwHeight < 0 ? -entry.dwHeight : entry.dwHeight;
  // Both edges are inclusive: for a width of 512 the largest right is 511, and left 10 with right
  // 19 keeps 10 columns.
  if (!area || area->dwLeft < 0 || area->dwLeft > area->dwRight || area->dwRight > width - 1 || area->dwTop < 0 ||
      area->dwTop > area->dwBottom || area->dwBottom > height - 1)
    return VLQ_MI_EC_INVALID_PARAM;
  // Right and bottom are the last column and row kept.
  const ImageRect rect{area->dwLeft, area->dwTop, area->dwRight - area->dwLeft + 1, area->dwBottom - area->dwTop + 1};
  const LONG result = entry.pConvert->Clip(rect);
  DeliverIfRegistered(entry);
  return result;
}

LONG DenoiseImage(MIProcessorEntry& entry, int type, int size) {
  if (!Loaded(entry)) return VLQ_MI_EC_NO_IMAGE;
  // Integer division pairs the sizes: 3 and 4 give radius 1, 5 and 6 give 2, 7 and 8 give 3. Size
  // 2 gives 0 and size 9 gives 4, both refused below.
  const int radius = (size - 1) / 2;
  if (radius < 1 || radius > 3) return VLQ_MI_EC_INVALID_PARAM;
  if (type != VLQ_MI_DENOISE_MEAN && type != VLQ_MI_DENOISE_MEDIAN) type = VLQ_MI_DENOISE_MEAN;
  const LONG result = entry.pConvert->Denoising(type, radius);
  DeliverIfRegistered(entry);
  return result;
}

LONG OverlayContent(MIProcessorEntry& entry, const VLQ_MI_OVERLAY_CONTENT* content) {
  if (!Loaded(entry)) return VLQ_MI_EC_NO_IMAGE;
  if (!content) return VLQ_MI_EC_INVALID_PARAM;
  const POINT position{content->dwPosX, content->dwPosY};
  const DWORD transparency = content->dwTransparency & 0xFFFF;
  LONG result = VLQ_MI_EC_SUCCESS;
  if (content->dwContentType == VLQ_MI_OVERLAY_TEXT) {
    int dpi = 96;
    if (HDC screen = GetDC(nullptr)) {
      dpi = GetDeviceCaps(screen, LOGPIXELSY);
      ReleaseDC(nullptr, screen);
    }
    LOGFONTW font{};
    // A negative height makes GDI match the character height instead of the cell height. 12 points
    // at 96 dpi become 12 * 96 / 72 = 16, so lfHeight is -16.
    font.lfHeight = -MulDiv(int(content->dwFontSize), dpi, 72);
    font.lfWeight = FW_NORMAL;
    result = entry.pOverlay->OverlayText(content->lpContent, position, &font, content->dwColor, transparency);
  } else if (content->dwContentType == VLQ_MI_OVERLAY_IMAGE) {
    result = entry.pOverlay->OverlayImage(content->lpContent, position, transparency);
  }
  DeliverIfRegistered(entry);
  return result;
}

LONG AddElement(MIProcessorEntry& entry, const VLQ_MI_DICOM_ELEMENT* element) {
  if (!Loaded(entry)) return VLQ_MI_EC_NO_IMAGE;
  if (!element || element->dwVersion != 1 || !element->lpValue) return VLQ_MI_EC_INVALID_PARAM;
  // A length of -1 includes the terminator in the count, so an empty value still measures 1 and a
  // result of 0 means the conversion failed.
  const int bytes = WideCharToMultiByte(CP_ACP, 0, element->lpValue, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return VLQ_MI_EC_INVALID_PARAM;
  std::unique_ptr<char[]> text(new (std::nothrow) char[size_t(bytes)]);
  if (!text) return VLQ_MI_EC_NOT_ENOUGH_MEMORY;
  WideCharToMultiByte(CP_ACP, 0, element->lpValue, -1, text.get(), bytes, nullptr, nullptr);
  DicomElementValue value{int(element->dwTag), AnsiLength(element->lpValue, element->dwLength, bytes), text.get()};
  if (entry.pProcessor->SetProperty(VELK_PROP_DICOM_ELEMENT, &value) < 0) return VLQ_MI_EC_UNKNOWN_ERROR;
  return VLQ_MI_EC_SUCCESS;
}

LONG ReadElement(MIProcessorEntry& entry, VLQ_MI_DICOM_ELEMENT* element) {
  if (!Loaded(entry)) return VLQ_MI_EC_NO_IMAGE;
  if (!element) return VLQ_MI_EC_INVALID_PARAM;
  // An image without the DICOM flag, or an element without text, reads as an empty string: success
  // with a length of 1.
  const char* text = "";
  if (entry.dwFlags & MI_FLAG_DICOM) {
    if (element->dwVersion != 1) return VLQ_MI_EC_INVALID_PARAM;
    DicomElementValue value{int(element->dwTag), 0, nullptr};
    if (entry.pProcessor->GetProperty(VELK_PROP_DICOM_ELEMENT, &value) < 0) return VLQ_MI_EC_UNKNOWN_ERROR;
    if (value.text) text = value.text;
  }
  int needed = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (needed <= 0) {
    text = "";
    needed = 1;
  }
  // Never more than the caller's buffer holds.
  if (element->lpValue) {
    // The needed length goes back even on refusal, so the caller can allocate and call again. The
    // value "CT" needs 3 characters; a dwLength of 2 is refused.
    if (element->dwLength < DWORD(needed)) {
      if (element->dwLength > 0) element->lpValue[0] = 0;
      element->dwLength = DWORD(needed);
      return VLQ_MI_EC_INVALID_PARAM;
    }
    MultiByteToWideChar(CP_ACP, 0, text, -1, element->lpValue, needed);
  }
  element->dwLength = DWORD(needed);
  return VLQ_MI_EC_SUCCESS;
}

}  // namespace VelkMedicalImageAPI

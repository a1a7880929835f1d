/*
 * Screens an input media type and then turns it into InputSettings. CheckInputFormat tests the
 * GUIDs and, for MPEG format blocks, the start of the sequence header; ReadInputFormat goes on to
 * parse that header, or falls back to a default record when there is none. Both reach the header
 * through HeaderOf, which first holds its announced length against cbFormat. No state is shared,
 * and the caller's settings are written only once everything has succeeded.
 */
#include "input_format.h"

#include <dvdmedia.h>
#include <uuids.h>

#include <cstddef>
#include <cstring>

namespace vlqvdec {

namespace {

// Offsets rather than sizeof: both structures end in a one-element array, and a block with an
// empty header may stop right where that array starts.
constexpr size_t kMpeg1Fixed = offsetof(MPEG1VIDEOINFO, bSequenceHeader);
constexpr size_t kMpeg2Fixed = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);

// The sequence header bytes of an MPEG format block; false when the block
// does not hold its fixed part and the header its length field announces.
bool HeaderOf(const AM_MEDIA_TYPE& mt, const BYTE** bytes, size_t* length) {
  *bytes = nullptr;
  *length = 0;
  if (!mt.pbFormat) return false;
  const uint64_t cb = mt.cbFormat;
  if (mt.formattype == FORMAT_MPEGVideo) {
    if (cb < kMpeg1Fixed) return false;
    DWORD n;
    std::memcpy(&n, mt.pbFormat + offsetof(MPEG1VIDEOINFO, cbSequenceHeader), sizeof n);
    // Summed in 64 bits, so a huge announced length cannot wrap round to a small total and pass.
    if (kMpeg1Fixed + uint64_t(n) > cb) return false;
    *bytes = mt.pbFormat + kMpeg1Fixed;
    *length = n;
    return true;
  }
  if (mt.formattype == FORMAT_MPEG2Video) {
    if (cb < kMpeg2Fixed) return false;
    DWORD n;
    std::memcpy(&n, mt.pbFormat + offsetof(MPEG2VIDEOINFO, cbSequenceHeader), sizeof n);
    if (kMpeg2Fixed + uint64_t(n) > cb) return false;
    *bytes = mt.pbFormat + kMpeg2Fixed;
    *length = n;
    return true;
  }
  return false;
}

HRESULT ParseInto(const BYTE* bytes, size_t length, DWORD reduction, int dpi_x, InputSettings* out) {
  if (length < 12) return E_INVALIDARG;
  SequenceValues v;
  if (!ParseSequenceHeader(bytes, length, &v)) return E_INVALIDARG;
  if (!PictureSizeAccepted(v.horizontal_size, v.vertical_size)) return E_INVALIDARG;
  out->record = RecordFromHeader(v, reduction, 0, dpi_x);
  out->header.assign(bytes, bytes + length);
  return S_OK;
}

}  // namespace

HRESULT CheckInputFormat(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype == MEDIATYPE_Stream)
    return mt.subtype == MEDIASUBTYPE_MPEG1Video || mt.subtype == MEDIASUBTYPE_MPEG2_VIDEO ? S_OK : E_INVALIDARG;
  if (mt.majortype != MEDIATYPE_Video && mt.majortype != MEDIATYPE_MPEG2_PES &&
      mt.majortype != MEDIATYPE_DVD_ENCRYPTED_PACK)
    return E_INVALIDARG;
  if (mt.formattype != FORMAT_MPEGVideo && mt.formattype != FORMAT_MPEG2Video) return E_INVALIDARG;
  if (mt.subtype != MEDIASUBTYPE_MPEG1Packet && mt.subtype != MEDIASUBTYPE_MPEG1Payload &&
      mt.subtype != MEDIASUBTYPE_MPEG2_VIDEO)
    return E_INVALIDARG;
  const BYTE* bytes;
  size_t length;
  if (!HeaderOf(mt, &bytes, &length)) return E_INVALIDARG;
  // No header is acceptable, because ReadInputFormat then takes a default record; a header of 1 to
  // 11 bytes is refused.
  if (length == 0) return S_OK;
  if (length < 12) return E_INVALIDARG;
  if (bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1 || bytes[3] != 0xB3) return E_INVALIDARG;
  return S_OK;
}

HRESULT ReadInputFormat(const AM_MEDIA_TYPE& mt, DWORD reduction, int dpi_x, InputSettings* out) {
  InputSettings s;
  s.elementary = !(mt.subtype == MEDIASUBTYPE_MPEG1Packet || mt.majortype == MEDIATYPE_MPEG2_PES ||
                   mt.majortype == MEDIATYPE_DVD_ENCRYPTED_PACK);
  const BYTE* bytes = nullptr;
  size_t length = 0;
  if (mt.formattype == FORMAT_MPEG2Video) {
    // CheckInputFormat passes MEDIATYPE_Stream types without looking at the block, so for them
    // this is the first bounds check, and the copy of the fixed part below relies on it.
    if (!HeaderOf(mt, &bytes, &length)) return E_INVALIDARG;
    MPEG2VIDEOINFO info;
    std::memcpy(&info, mt.pbFormat, kMpeg2Fixed);
    if (length > 7) {
      HRESULT hr = ParseInto(bytes, length, reduction, dpi_x, &s);
      if (FAILED(hr)) return hr;
      s.record.mpeg1 = 0;
      s.record.progressive = 0;
    } else {
      s.record = Mpeg2Defaults(info.dwLevel);
      if (info.dwLevel != 1 && info.dwLevel != 3 && info.dwLevel != 4 &&
          mt.majortype == MEDIATYPE_DVD_ENCRYPTED_PACK && info.hdr.bmiHeader.biSize == 40) {
        const int64_t w = info.hdr.bmiHeader.biWidth;
        // Widened before the sign is dropped: -480 gives 480, and even the lowest 32-bit value
        // does not overflow.
        const int64_t h = info.hdr.bmiHeader.biHeight < 0 ? -int64_t(info.hdr.bmiHeader.biHeight)
                                                          : int64_t(info.hdr.bmiHeader.biHeight);
        if (w <= 0 || !PictureSizeAccepted(uint64_t(w), uint64_t(h))) return E_INVALIDARG;
        s.record.coded_width = s.record.output_width = int32_t(w);
        s.record.coded_height = s.record.output_height = int32_t(h);
        s.record.aspect_x = int32_t(info.hdr.dwPictAspectRatioX);
        s.record.aspect_y = int32_t(info.hdr.dwPictAspectRatioY);
      }
    }
    // These two come after both branches because each branch replaces the whole record and would
    // wipe values set earlier.
    s.record.control_flags = int32_t(info.hdr.dwControlFlags);
    s.record.pan_scan = int32_t(info.dwFlags & 1);
  } else if (mt.formattype == FORMAT_MPEGVideo) {
    if (!HeaderOf(mt, &bytes, &length)) return E_INVALIDARG;
    if (length > 7) {
      HRESULT hr = ParseInto(bytes, length, reduction, dpi_x, &s);
      if (FAILED(hr)) return hr;
    } else {
      s.record = Mpeg1Defaults();
    }
  } else {
    // Reached when the format block is of neither MPEG kind, which the check allows only for
    // MEDIATYPE_Stream.
    s.record = Mpeg2Defaults(0);
  }
  *out = std::move(s);
  return S_OK;
}

}  // namespace vlqvdec

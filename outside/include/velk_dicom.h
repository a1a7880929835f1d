// The DICOM file library vlqdcm, linked by the image processor. A file
// object reads a DICOM file (its elements and its frames, handed out as
// packed DIBs) or collects elements and packed RGB frames and writes them
// as a Secondary Capture image file. It works over DCMTK.
//
// Every operation returns 0 on success and a negative VLQ_DCM_E_... code on
// failure. The table of operations is fixed: callers bind by place.
#pragma once

#include <stdint.h>

#include "minwindef.h"

#define VLQ_DCM_OK 0
#define VLQ_DCM_E_INVALIDARG (-2)  // null pointer, bad description, size too small, refused tag
#define VLQ_DCM_E_NOTFOUND (-3)    // element not in the file or set
#define VLQ_DCM_E_FORMAT (-4)      // not a readable DICOM file, or its pixels cannot be decoded
#define VLQ_DCM_E_NOFRAMES (-5)    // no file open / no frames set
#define VLQ_DCM_E_RANGE (-6)       // frame index out of range
#define VLQ_DCM_E_IO (-7)          // the file could not be written
#define VLQ_DCM_E_MEMORY (-8)      // out of memory, or a picture too large to hand out

// A tag as an int: (element << 16) | group; e.g. Patient's Name (0010,0010)
// is 0x00100010, Study Description (0008,1030) 0x10300008.
#define VLQ_DCM_TAG(group, element) ((int32_t)(((uint32_t)(element) << 16) | (uint32_t)(group)))

// The picture of the frames given to SetFrame/SetFrames: packed RGB, three
// bytes R, G, B per pixel, rows of lColumns x 3 bytes without padding, top
// row first. nSamplesPerPixel 3, nBitsAllocated and nBitsStored 8,
// nHighBit 7, lPlanarConfiguration 0 (interleaved); nKind is not read.
struct DicomImageInfo {
  int32_t lColumns;
  int32_t lRows;
  int32_t lPlanarConfiguration;
  int16_t nSamplesPerPixel;
  int16_t nKind;
  int16_t nBitsAllocated;
  int16_t nBitsStored;
  int16_t nHighBit;
};

// The file object. Places in the table, counted from 1, are part of the
// library's contract. Text is the platform's ANSI code page (UTF-8).
struct VelkDicomFile {
  // 1: empties the object (no file, no elements, no frames).
  virtual int32_t Init() = 0;
  // 2: forgets the file read and everything set.
  virtual int32_t Close() = 0;
  // 3: the one frame of the next Save (copied); nSize at least
  // columns x 3 x rows.
  virtual int32_t SetFrame(const DicomImageInfo* pInfo, const uint8_t* pPixels, int32_t nSize) = 0;
  // 4: adds or replaces an element of the next Save (and of GetElement):
  // the text up to its terminator or nLength characters, whichever comes
  // first. Multiple values are separated by '\'. Pixel data, sequences,
  // binary and file meta elements are refused.
  virtual int32_t SetElement(int32_t nTag, const char* pszText, int32_t nLength) = 0;
  // 5: removes an element (0 also when it was not there).
  virtual int32_t RemoveElement(int32_t nTag) = 0;
  // 6: writes a DICOM file with the elements and the frames set.
  virtual int32_t Save(LPCWSTR pszPath) = 0;
  // 7: destroys the object.
  virtual int32_t Release() = 0;
  // 8: reads a file; its elements become those of GetElement (and of the
  // next Save) and *ppDib the first frame (as GetFrame(0)). On failure
  // *ppDib is null and the object is empty.
  virtual int32_t Open(LPCWSTR pszPath, uint8_t** ppDib, int32_t* pnSize) = 0;
  // 9: the element's value as zero-terminated text owned by the object
  // (valid until the next call), *pnLength its length in characters with
  // the terminator. A missing element gives "" (length 1) and
  // VLQ_DCM_E_NOTFOUND.
  virtual int32_t GetElement(int32_t nTag, const char** ppszText, int32_t* pnLength) = 0;
  // 10: the frames of the next Save (copied), each of at least
  // columns x 3 x rows bytes.
  virtual int32_t SetFrames(const DicomImageInfo* pInfo, const uint8_t* const* ppFrames, const int32_t* pnSizes,
                            int32_t nCount) = 0;
  // 11: frame nIndex of the file read as a packed DIB: a 40-byte
  // BITMAPINFOHEADER (24 bits, BI_RGB, positive height) followed by rows
  // of B, G, R padded to 4 bytes, bottom row first; monochrome pictures
  // come as grey. *pnSize is the size of the pixel rows. The DIB stays
  // valid until the next call on the object.
  virtual int32_t GetFrame(uint8_t** ppDib, int32_t* pnSize, int32_t nIndex) = 0;
  // 12: the number of frames of the file read.
  virtual int32_t GetFrameCount(int32_t* pnCount) = 0;

 protected:
  ~VelkDicomFile() = default;
};

extern "C" {
#if defined(__GNUC__)
__attribute__((visibility("default")))
#endif
VelkDicomFile* CreateVlqDicomFile(void);
}

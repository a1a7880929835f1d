// Video format blocks: VIDEOINFOHEADER (FORMAT_VideoInfo), VIDEOINFO and
// MPEG1VIDEOINFO (FORMAT_MPEGVideo).
#pragma once

#include <cstddef>
#include <cstdlib>

#include "minwindef.h"
#include "velk_bitmap.h"

// Lays out video formats as byte blocks and gives macros that size and address their parts.
// VIDEOINFOHEADER, VIDEOINFO and MPEG1VIDEOINFO share one fixed start that ends in a
// BITMAPINFOHEADER; masks, palette or sequence header follow it. The DIB macros and GetBitmapSize
// both take their row size from WIDTHBYTES.
typedef LONGLONG REFERENCE_TIME;

#define iPALETTE_COLORS 256
#define iEGA_COLORS 16
#define iMASK_COLORS 3
#define iTRUECOLOR 16
#define iRED 0
#define iGREEN 1
#define iBLUE 2
#define iPALETTE 8
#define iMAXBITS 8

typedef struct tagTRUECOLORINFO {
  DWORD dwBitMasks[iMASK_COLORS];
  RGBQUAD bmiColors[iPALETTE_COLORS];
} TRUECOLORINFO;

typedef struct tagVIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;

typedef struct tagVIDEOINFO {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
  // The three views start right after bmiHeader, so bmiColors and dwBitMasks overlap; only
  // TrueColorInfo holds both, with its palette 12 bytes further on.
  union {
    RGBQUAD bmiColors[iPALETTE_COLORS];
    DWORD dwBitMasks[iMASK_COLORS];
    TRUECOLORINFO TrueColorInfo;
  };
} VIDEOINFO;

typedef struct tagMPEG1VIDEOINFO {
  VIDEOINFOHEADER hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  BYTE bSequenceHeader[1];
} MPEG1VIDEOINFO;

typedef struct tagAnalogVideoInfo {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwActiveWidth;
  DWORD dwActiveHeight;
  REFERENCE_TIME AvgTimePerFrame;
} ANALOGVIDEOINFO;

static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER is a stored format block");
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48, "VIDEOINFOHEADER layout");

#define SIZE_PREHEADER (offsetof(VIDEOINFOHEADER, bmiHeader))
#define SIZE_VIDEOHEADER (sizeof(BITMAPINFOHEADER) + SIZE_PREHEADER)
#define SIZE_MASKS (iMASK_COLORS * sizeof(DWORD))
#define SIZE_PALETTE (iPALETTE_COLORS * sizeof(RGBQUAD))
#define MAX_SIZE_MPEG1_SEQUENCE_INFO 140
// The array is declared with one element but runs on for cbSequenceHeader bytes, so the size
// counts from its offset, 96, and not from sizeof: 12 header bytes give 108.
#define SIZE_MPEG1VIDEOINFO(pv) (offsetof(MPEG1VIDEOINFO, bSequenceHeader) + (pv)->cbSequenceHeader)
#define MPEG1_SEQUENCE_INFO(pv) ((const BYTE*)(pv)->bSequenceHeader)

// Rounds a row up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, which become 256 bits,
// or 32 bytes.
#define WIDTHBYTES(bits) ((DWORD)(((bits) + 31) & (~31)) / 8)
#define DIBWIDTHBYTES(bi) (DWORD) WIDTHBYTES((DWORD)(bi).biWidth * (DWORD)(bi).biBitCount)
#define _DIBSIZE(bi) (DIBWIDTHBYTES(bi) * (DWORD)(bi).biHeight)
// A top-down height of -2 wraps when cast to DWORD, and multiplying by -1 wraps it back, so a
// 32-byte row still gives 64.
#define DIBSIZE(bi) ((bi).biHeight < 0 ? (-1) * (_DIBSIZE(bi)) : _DIBSIZE(bi))
#define HEADER(pVideoInfo) (&(((VIDEOINFOHEADER*)(pVideoInfo))->bmiHeader))
// pbmi must begin with its bmiHeader, as a BITMAPINFO does; with a VIDEOINFO the result would fall
// 48 bytes short.
#define BITMASKS(pbmi) ((DWORD*)(((BYTE*)(pbmi)) + (pbmi)->bmiHeader.biSize))
#define COLORS(pbmi) ((RGBQUAD*)(((BYTE*)(pbmi)) + (pbmi)->bmiHeader.biSize))
#define PALETTISED(pbmi) ((pbmi)->bmiHeader.biBitCount <= iPALETTE)
#define PALETTE_ENTRIES(pbmi) ((DWORD)1 << (pbmi)->bmiHeader.biBitCount)

// Bytes of an uncompressed image of this header (its biSizeImage when set).
inline DWORD GetBitmapSize(const BITMAPINFOHEADER* pHeader) {
  if (!pHeader) return 0;
  DWORD stride = WIDTHBYTES((DWORD)pHeader->biWidth * (DWORD)pHeader->biBitCount);
  return stride * (DWORD)std::abs(pHeader->biHeight);
}

// GDI in software: device contexts over 1-, 24- and 32-bit bitmaps, pens,
// brushes, lines, rectangles, ellipses and FreeType text.
//
// Choices of this implementation:
// - Pens and brushes are drawn without smoothing; lines leave out their end
//   point and Rectangle / Ellipse / FillRect leave out the right column and
//   bottom row of their box. Pens wider than 1 have round ends and joins.
// - Compatible bitmaps of a memory DC take the format of the bitmap selected
//   into it (1 bit for a fresh DC); of a window or screen DC, 32 bits.
//   CreateDIBitmap always makes a 32-bit bitmap.
// - Text is FreeType on the DejaVu faces (fonts-dejavu-core): Sans for most
//   face names and the default, Sans Mono for fixed pitch and the usual
//   monospace names, Serif for roman families; bold at weight 600 and up.
//   Colour targets get grey-level edges, 1-bit targets whole pixels.
// - The screen is 96 dpi; drawing on the screen DC (GetDC(NULL)) goes
//   nowhere; a window DC draws into the window's own pixels.
#pragma once

#include "minwindef.h"
#include "velk_bitmap.h"

#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(rgb) ((BYTE)(rgb))
#define GetGValue(rgb) ((BYTE)(((WORD)(rgb)) >> 8))
#define GetBValue(rgb) ((BYTE)((rgb) >> 16))
#define CLR_INVALID 0xFFFFFFFF

// GetDeviceCaps
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define LOGPIXELSX 88
#define LOGPIXELSY 90

// Stock objects
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17
#define DC_BRUSH 18
#define DC_PEN 19

// Object kinds (GetObjectType)
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_MEMDC 10

// Pens
#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_NULL 5
#define PS_INSIDEFRAME 6

// Background modes, raster operations
#define TRANSPARENT 1
#define OPAQUE 2
#define SRCCOPY 0x00CC0020
#define PATCOPY 0x00F00021
#define BLACKNESS 0x00000042
#define WHITENESS 0x00FF0062

// DIBs
#define DIB_RGB_COLORS 0
#define CBM_INIT 0x04

// ExtTextOutW
#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004

// Fonts
#define LF_FACESIZE 32
#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_HEAVY 900
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define OUT_DEFAULT_PRECIS 0
#define OUT_TT_PRECIS 4
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define CLEARTYPE_QUALITY 5
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE (0 << 4)
#define FF_ROMAN (1 << 4)
#define FF_SWISS (2 << 4)
#define FF_MODERN (3 << 4)

typedef struct tagLOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *PLOGFONTW, *LPLOGFONTW;

typedef struct tagTEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
} TEXTMETRICW, *LPTEXTMETRICW;

typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP, *PBITMAP, *LPBITMAP;

typedef struct tagDIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
} DIBSECTION, *LPDIBSECTION;

typedef struct tagLOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;
} LOGBRUSH, *LPLOGBRUSH;

typedef struct tagLOGPEN {
  UINT lopnStyle;
  POINT lopnWidth;
  COLORREF lopnColor;
} LOGPEN, *LPLOGPEN;

#define BS_SOLID 0
#define BS_NULL 1

// Device contexts
EXTERN_C HDC WINAPI CreateCompatibleDC(HDC hdc);
EXTERN_C BOOL WINAPI DeleteDC(HDC hdc);
EXTERN_C int WINAPI GetDeviceCaps(HDC hdc, int index);
EXTERN_C int WINAPI SaveDC(HDC hdc);
EXTERN_C BOOL WINAPI RestoreDC(HDC hdc, int nSavedDC);

// Palettes: the desktop's system palette holds the 20 static colours at
// entries 0 to 9 and 246 to 255 (the rest are 0).
typedef struct tagPALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
} PALETTEENTRY, *PPALETTEENTRY, *LPPALETTEENTRY;
EXTERN_C UINT WINAPI GetSystemPaletteEntries(HDC hdc, UINT iStart, UINT cEntries, LPPALETTEENTRY pPalEntries);

// Objects
EXTERN_C HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h);
EXTERN_C BOOL WINAPI DeleteObject(HGDIOBJ ho);
EXTERN_C HGDIOBJ WINAPI GetStockObject(int i);
EXTERN_C HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type);
EXTERN_C DWORD WINAPI GetObjectType(HGDIOBJ h);
EXTERN_C int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv);
#define GetObject GetObjectW

// Bitmaps
EXTERN_C HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy);
EXTERN_C HBITMAP WINAPI CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits);
EXTERN_C HBITMAP WINAPI CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                                         DWORD offset);
EXTERN_C HBITMAP WINAPI CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* pbmih, DWORD flInit, const void* pjBits,
                                       const BITMAPINFO* pbmi, UINT iUsage);
EXTERN_C int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi,
                              UINT usage);
EXTERN_C int WINAPI SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT cLines, const void* lpBits,
                              const BITMAPINFO* lpbmi, UINT ColorUse);
EXTERN_C int WINAPI StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc,
                                  int SrcWidth, int SrcHeight, const void* lpBits, const BITMAPINFO* lpbmi,
                                  UINT iUsage, DWORD rop);
EXTERN_C BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);
EXTERN_C BOOL WINAPI GdiFlush(void);

// Pens, brushes and colours
EXTERN_C HPEN WINAPI CreatePen(int iStyle, int cWidth, COLORREF color);
EXTERN_C HBRUSH WINAPI CreateSolidBrush(COLORREF color);
EXTERN_C COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color);
EXTERN_C COLORREF WINAPI GetTextColor(HDC hdc);
EXTERN_C COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color);
EXTERN_C COLORREF WINAPI GetBkColor(HDC hdc);
EXTERN_C int WINAPI SetBkMode(HDC hdc, int mode);
EXTERN_C int WINAPI GetBkMode(HDC hdc);
EXTERN_C COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color);
EXTERN_C COLORREF WINAPI GetPixel(HDC hdc, int x, int y);

// Shapes
EXTERN_C BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT lppt);
EXTERN_C BOOL WINAPI LineTo(HDC hdc, int x, int y);
EXTERN_C BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom);
EXTERN_C BOOL WINAPI Ellipse(HDC hdc, int left, int top, int right, int bottom);
EXTERN_C BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop);

// Text
EXTERN_C HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lplf);
EXTERN_C HFONT WINAPI CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight,
                                  DWORD bItalic, DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet,
                                  DWORD iOutPrecision, DWORD iClipPrecision, DWORD iQuality, DWORD iPitchAndFamily,
                                  LPCWSTR pszFaceName);
EXTERN_C BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl);
EXTERN_C BOOL WINAPI GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm);
EXTERN_C BOOL WINAPI ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCWSTR lpString, UINT c,
                                 const INT* lpDx);
EXTERN_C BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c);

#define CreateFontIndirect CreateFontIndirectW
#define CreateFont CreateFontW
#define GetTextExtentPoint32 GetTextExtentPoint32W
#define GetTextMetrics GetTextMetricsW
#define ExtTextOut ExtTextOutW
#define TextOut TextOutW
#define LOGFONT LOGFONTW
#define TEXTMETRIC TEXTMETRICW

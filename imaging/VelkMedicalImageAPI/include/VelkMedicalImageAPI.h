/* VelkMedicalImageAPI: image processors behind handles. An application
 * creates a processor, loads an image from a file (BMP, JPEG, PNG, TIFF,
 * DICOM) or from a frame in memory, converts and annotates it with undo and
 * redo, reads and writes DICOM elements and frames, and receives the image
 * through a sink: a file written at once, or a callback called after every
 * change. Plain C. */
#pragma once

#include <windows.h>

#ifndef VLQ_MI_API
#define VLQ_MI_API EXTERN_C VELK_EXPORT
#endif

/* ------------------------------------------------------------------------
 * Result codes. Exports that call one processor operation also pass on the
 * processor's own values: 1 (nothing to undo or redo; an overlay that could
 * not be rendered; a BMP, JPEG, PNG or TIFF file sink written), -3, -4 (a
 * refused argument such as a rotation angle), -6 (out of memory), -7. */

#define VLQ_MI_EC_SUCCESS 0
#define VLQ_MI_EC_NOT_SUPPORTED (-1)     /* table full; load refused; DICOM frame call on a non-DICOM image */
#define VLQ_MI_EC_INVALID_PARAM (-2)     /* bad handle, null or wrong-version record, value out of range */
#define VLQ_MI_EC_NOT_ENOUGH_MEMORY (-3) /* handle record or text buffer not allocated */
#define VLQ_MI_EC_NO_IMAGE (-4)          /* no image loaded into the handle yet */
#define VLQ_MI_EC_CHANGED_MODE (-5)      /* VelkMIInitialize: COM already initialised in another mode */
#define VLQ_MI_EC_UNKNOWN_ERROR (-1000)  /* the processor or a DICOM request failed; a file sink not written */

/* A processor handle: pointer-sized, opaque. */
typedef void* VLQ_MI_HANDLE;

/* Pixel formats of a frame. */
typedef enum {
  VLQ_MI_IMAGE_FORMAT_BGRA32 = 0, /* 32-bit B, G, R, A */
  VLQ_MI_IMAGE_FORMAT_BGR24 = 1,  /* 24-bit B, G, R */
  VLQ_MI_IMAGE_FORMAT_YUY2 = 2,   /* packed 4:2:2, Y0 U Y1 V */
} VLQ_MI_IMAGE_FORMAT;

/* File formats of a file sink. */
typedef enum {
  VLQ_MI_FILE_FORMAT_BMP = 0,
  VLQ_MI_FILE_FORMAT_JPEG = 1,
  VLQ_MI_FILE_FORMAT_PNG = 2,
  VLQ_MI_FILE_FORMAT_TIFF = 3,
  VLQ_MI_FILE_FORMAT_DICOM = 4,
} VLQ_MI_FILE_FORMAT;

/* Sink types of VLQ_MI_SINK_OBJECT. */
#define VLQ_MI_SINK_FILE 1
#define VLQ_MI_SINK_CALLBACK_TYPE 2

/* Content types of VLQ_MI_OVERLAY_CONTENT. */
#define VLQ_MI_OVERLAY_TEXT 0
#define VLQ_MI_OVERLAY_IMAGE 1

/* Modes of VelkMIFlip. */
#define VLQ_MI_FLIP_BOTH 0
#define VLQ_MI_FLIP_HORIZONTAL 1
#define VLQ_MI_FLIP_VERTICAL 2

/* Types of VelkMIDenoising (others are taken as the mean filter). */
#define VLQ_MI_DENOISE_MEAN 1   /* Gaussian noise */
#define VLQ_MI_DENOISE_MEDIAN 2 /* salt-and-pepper noise, adaptive median */

/* A DICOM tag as (element << 16) | group: Window Center (0028,1050) is
 * 0x10500028. */
#define VLQ_MI_DICOM_TAG(group, element) ((DWORD)(((DWORD)(element) << 16) | (DWORD)(group)))

/* ------------------------------------------------------------------------
 * Records. The caller's; read during the call only. */

/* A frame in memory (VelkMILoadImage). A positive height of a YUY2 frame
 * means its first row in memory is the bottom row; a negative one that it
 * is the top row. The other formats are top row first. */
typedef struct {
  LONG dwVersion; /* 1 */
  LONG dwWidth;
  LONG dwHeight;
  LONG dwStride; /* bytes from one row to the next */
  LONG dwFormat; /* VLQ_MI_IMAGE_FORMAT */
  BYTE* lpBuffer;
} VLQ_MI_IMAGE_INFO;

/* The image handed to a sink callback: 32-bit BGRA, rows top-down, stride
 * width x 4. Valid during the callback only; not to be written. */
typedef struct {
  DWORD dwVersion; /* 1 */
  LONG dwWidth;
  LONG dwHeight;
  LONG dwStride;
  DWORD dwFormat; /* VLQ_MI_IMAGE_FORMAT_BGRA32 */
  const BYTE* lpBuffer;
} VLQ_MI_FRAME_INFO;

/* Called on the thread of the export, after every change of the image
 * (and once at registration); its result is ignored. It may call the
 * library for the same handle: those calls are not delivered again. */
typedef int(WINAPI* VLQ_MI_SINK_CALLBACK)(const VLQ_MI_FRAME_INFO* pFrame, void* pContext);

typedef struct {
  DWORD dwFileFormat; /* VLQ_MI_FILE_FORMAT */
  const WCHAR* lpFileName;
} VLQ_MI_FILE_SINK;

typedef struct {
  DWORD dwVersion; /* 1, else the callback is never called */
  VLQ_MI_SINK_CALLBACK lpCallback;
  void* lpCallbackUserData;
} VLQ_MI_CALLBACK_SINK;

typedef struct {
  DWORD dwVersion;   /* 1 */
  DWORD dwSinkType;  /* VLQ_MI_SINK_FILE or VLQ_MI_SINK_CALLBACK_TYPE */
  void* lpSinkParam; /* VLQ_MI_FILE_SINK* or VLQ_MI_CALLBACK_SINK* */
} VLQ_MI_SINK_OBJECT;

/* A DICOM element.
 * Add: lpValue is the zero-terminated value, dwLength its length in
 * characters (with or without the terminator).
 * Read: lpValue is the caller's buffer of dwLength characters, or null to
 * ask for the length; dwLength comes back as the length of the value in
 * characters including the terminator. A buffer shorter than that is
 * refused with VLQ_MI_EC_INVALID_PARAM (it then holds an empty string when
 * it has room for one).
 * Remove: only dwVersion and dwTag are read. */
typedef struct {
  DWORD dwVersion; /* 1 */
  DWORD dwTag;     /* VLQ_MI_DICOM_TAG */
  WCHAR* lpValue;
  DWORD dwLength;
} VLQ_MI_DICOM_ELEMENT;

/* A rectangle in image coordinates; right and bottom name the last column
 * and row inside it. */
typedef struct {
  LONG dwLeft;
  LONG dwTop;
  LONG dwRight;
  LONG dwBottom;
} VLQ_MI_CLIP_AREA;

typedef struct {
  DWORD dwVersion;
  DWORD dwContentType;  /* VLQ_MI_OVERLAY_TEXT or VLQ_MI_OVERLAY_IMAGE */
  const WCHAR* lpContent; /* the text, or the path of an image file */
  DWORD dwFontSize;     /* points (text) */
  COLORREF dwColor;     /* 0x00BBGGRR (text) */
  DWORD dwTransparency; /* percent: 0 opaque .. 100 invisible */
  LONG dwPosX;          /* top-left corner in image pixels */
  LONG dwPosY;
} VLQ_MI_OVERLAY_CONTENT;

/* ------------------------------------------------------------------------
 * Exports. */

VLQ_MI_API LONG WINAPI VelkMIInitialize(void);
VLQ_MI_API LONG WINAPI VelkMIUninitialize(void);

VLQ_MI_API LONG WINAPI VelkMICreateImageProcessor(VLQ_MI_HANDLE* phProcessor);
/* Refused with VLQ_MI_EC_NOT_SUPPORTED from inside the handle's own sink
 * callback. */
VLQ_MI_API LONG WINAPI VelkMIDeleteImageProcessor(VLQ_MI_HANDLE hProcessor);

VLQ_MI_API LONG WINAPI VelkMILoadImage(VLQ_MI_HANDLE hProcessor, const VLQ_MI_IMAGE_INFO* pImage);
VLQ_MI_API LONG WINAPI VelkMILoadImageFromFile(VLQ_MI_HANDLE hProcessor, const WCHAR* pszFileName);
VLQ_MI_API LONG WINAPI VelkMISetSinkObject(VLQ_MI_HANDLE hProcessor, const VLQ_MI_SINK_OBJECT* pSink);

VLQ_MI_API LONG WINAPI VelkMIConvertToGrayScale(VLQ_MI_HANDLE hProcessor);
VLQ_MI_API LONG WINAPI VelkMISetWindowLiving(VLQ_MI_HANDLE hProcessor, int nCentre, int nWidth);
VLQ_MI_API LONG WINAPI VelkMINegative(VLQ_MI_HANDLE hProcessor);
VLQ_MI_API LONG WINAPI VelkMIPseudoColor(VLQ_MI_HANDLE hProcessor);
VLQ_MI_API LONG WINAPI VelkMIAdjustBrightness(VLQ_MI_HANDLE hProcessor, int nOffset);   /* -255..255 */
VLQ_MI_API LONG WINAPI VelkMIAdjustContrast(VLQ_MI_HANDLE hProcessor, int nValue);      /* -255..255 */
VLQ_MI_API LONG WINAPI VelkMIAdjustSaturation(VLQ_MI_HANDLE hProcessor, int nValue);    /* -100..100 */
VLQ_MI_API LONG WINAPI VelkMISharpen(VLQ_MI_HANDLE hProcessor, int nUnused);
VLQ_MI_API LONG WINAPI VelkMISoften(VLQ_MI_HANDLE hProcessor, int nUnused);
VLQ_MI_API LONG WINAPI VelkMIGammaCorrect(VLQ_MI_HANDLE hProcessor, float fGamma);      /* 0.0..255.0 */
VLQ_MI_API LONG WINAPI VelkMIScale(VLQ_MI_HANDLE hProcessor, int nWidth, int nHeight);
VLQ_MI_API LONG WINAPI VelkMIFlip(VLQ_MI_HANDLE hProcessor, int nMode);                 /* VLQ_MI_FLIP_... */
VLQ_MI_API LONG WINAPI VelkMIRotate(VLQ_MI_HANDLE hProcessor, int nAngle);              /* 90 or 270 */
VLQ_MI_API LONG WINAPI VelkMIClip(VLQ_MI_HANDLE hProcessor, const VLQ_MI_CLIP_AREA* pArea);
/* nWindowSize 3..8 (a radius of 1..3). */
VLQ_MI_API LONG WINAPI VelkMIDenoising(VLQ_MI_HANDLE hProcessor, int nType, int nWindowSize);
VLQ_MI_API LONG WINAPI VelkMIOverlayMediaContent(VLQ_MI_HANDLE hProcessor, const VLQ_MI_OVERLAY_CONTENT* pContent);
VLQ_MI_API LONG WINAPI VelkMIUndo(VLQ_MI_HANDLE hProcessor);
VLQ_MI_API LONG WINAPI VelkMIRedo(VLQ_MI_HANDLE hProcessor);

VLQ_MI_API LONG WINAPI VelkMIAddDicomElement(VLQ_MI_HANDLE hProcessor, const VLQ_MI_DICOM_ELEMENT* pElement);
VLQ_MI_API LONG WINAPI VelkMIRemoveDicomElement(VLQ_MI_HANDLE hProcessor, const VLQ_MI_DICOM_ELEMENT* pElement);
VLQ_MI_API LONG WINAPI VelkMIGetDicomElement(VLQ_MI_HANDLE hProcessor, VLQ_MI_DICOM_ELEMENT* pElement);
VLQ_MI_API LONG WINAPI VelkMISetDicomFrameIndex(VLQ_MI_HANDLE hProcessor, int nIndex);
VLQ_MI_API LONG WINAPI VelkMIGetDicomFrameCount(VLQ_MI_HANDLE hProcessor, int* pnCount);

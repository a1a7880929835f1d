// Class ids and page controls of the platform's MJPEG video compressor
// (registered in the video compressor category); the decompressor is
// CLSID_MjpegDec of uuids.h.
#pragma once

#include "guiddef.h"

#define VELK_MJPEG_COMPRESSOR_NAME u"Velkora MJPEG Compressor"
#define VELK_MJPEG_DECOMPRESSOR_NAME u"MJPEG Decompressor"

// {3817780A-7A72-4E30-9258-E184AADE1E72}
DEFINE_GUID(CLSID_VelkMjpegCompressor, 0x3817780a, 0x7a72, 0x4e30, 0x92, 0x58, 0xe1, 0x84, 0xaa, 0xde, 0x1e, 0x72);
// {247A0F57-9AAC-43C1-9275-F44A5EC433B9}
DEFINE_GUID(CLSID_VelkMjpegCompressorPage, 0x247a0f57, 0x9aac, 0x43c1, 0x92, 0x75, 0xf4, 0x4a, 0x5e, 0xc4, 0x33,
            0xb9);

// The page: dialog IDD_VELK_MJPEG_PAGE with the quality trackbar (0..100)
// and the value beside it; Apply sets quality = position / 100.
#define IDD_VELK_MJPEG_PAGE 101
#define IDS_VELK_MJPEG_TITLE 1
#define IDC_VELK_MJPEG_QUALITY 1001
#define IDC_VELK_MJPEG_VALUE 1002

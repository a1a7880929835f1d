// VIDEOINFOHEADER2 (FORMAT_VideoInfo2), MPEG2VIDEOINFO (FORMAT_MPEG2Video)
// and the interlace and per-sample video flags.
#pragma once

#include "amvideo.h"
#include "guiddef.h"

// VIDEOINFOHEADER2::dwInterlaceFlags
#define AMINTERLACE_IsInterlaced 0x00000001
#define AMINTERLACE_1FieldPerSample 0x00000002
#define AMINTERLACE_Field1First 0x00000004
#define AMINTERLACE_UNUSED 0x00000008
// Two bits form one value, so mask first, then compare: 0x25 & 0x30 gives 0x20, BothRegular. A
// plain bit test cannot find Field1Only (0) and takes BothIrregular for Field2Only.
#define AMINTERLACE_FieldPatternMask 0x00000030
#define AMINTERLACE_FieldPatField1Only 0x00000000
#define AMINTERLACE_FieldPatField2Only 0x00000010
#define AMINTERLACE_FieldPatBothRegular 0x00000020
#define AMINTERLACE_FieldPatBothIrregular 0x00000030
// Another two-bit value, read the same way; BobOnly is 0, so flags left at zero already mean it.
#define AMINTERLACE_DisplayModeMask 0x000000c0
#define AMINTERLACE_DisplayModeBobOnly 0x00000000
#define AMINTERLACE_DisplayModeWeaveOnly 0x00000040
#define AMINTERLACE_DisplayModeBobOrWeave 0x00000080

// VIDEOINFOHEADER2::dwControlFlags
#define AMCONTROL_USED 0x00000001
#define AMCONTROL_PAD_TO_4x3 0x00000002
#define AMCONTROL_PAD_TO_16x9 0x00000004
#define AMCONTROL_COLORINFO_PRESENT 0x00000080

// AM_SAMPLE2_PROPERTIES::dwTypeSpecificFlags of video samples
#define AM_VIDEO_FLAG_FIELD_MASK 0x0003L
#define AM_VIDEO_FLAG_INTERLEAVED_FRAME 0x0000L
#define AM_VIDEO_FLAG_FIELD1 0x0001L
#define AM_VIDEO_FLAG_FIELD2 0x0002L
#define AM_VIDEO_FLAG_FIELD1FIRST 0x0004L
#define AM_VIDEO_FLAG_WEAVE 0x0008L
#define AM_VIDEO_FLAG_IPB_MASK 0x0030L
#define AM_VIDEO_FLAG_I_SAMPLE 0x0000L
#define AM_VIDEO_FLAG_P_SAMPLE 0x0010L
#define AM_VIDEO_FLAG_B_SAMPLE 0x0020L
#define AM_VIDEO_FLAG_REPEAT_FIELD 0x0040L

typedef struct tagVIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  DWORD dwPictAspectRatioX;
  DWORD dwPictAspectRatioY;
  union {
    // Both names share one DWORD, so clearing dwReserved1 also clears the control flags.
    DWORD dwControlFlags;
    DWORD dwReserved1;
  };
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER2;

typedef struct tagMPEG2VIDEOINFO {
  VIDEOINFOHEADER2 hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  DWORD dwProfile;
  DWORD dwLevel;
  DWORD dwFlags;
  // First element of a variable-length tail; cbSequenceHeader counts its bytes, not its DWORDs.
  DWORD dwSequenceHeader[1];
} MPEG2VIDEOINFO;

// 32 bytes of rectangles, 8 of rates, 8 of frame time, 16 of flags and aspect, 8 of control and
// reserved, then the 40-byte bitmap header.
static_assert(sizeof(VIDEOINFOHEADER2) == 112, "VIDEOINFOHEADER2 is a stored format block");
static_assert(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) == 132, "MPEG2VIDEOINFO layout");

// Measured from the tail's offset, since sizeof already includes one DWORD of it: a 150-byte
// header gives 132 + 150 = 282.
#define SIZE_MPEG2VIDEOINFO(pv) (offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + (pv)->cbSequenceHeader)
#define MPEG2_SEQUENCE_INFO(pv) ((const BYTE*)(pv)->dwSequenceHeader)

// MPEG2VIDEOINFO::dwFlags
#define AMMPEG2_DoPanScan 0x00000001
#define AMMPEG2_DVDLine21Field1 0x00000002
#define AMMPEG2_DVDLine21Field2 0x00000004
#define AMMPEG2_SourceIsLetterboxed 0x00000008
#define AMMPEG2_FilmCameraMode 0x00000010
#define AMMPEG2_LetterboxAnalogOut 0x00000020
#define AMMPEG2_DSS_UserData 0x00000040
#define AMMPEG2_DVB_UserData 0x00000080
#define AMMPEG2_27MhzTimebase 0x00000100
#define AMMPEG2_WidescreenAnalogOut 0x00000200

// Not the codes of an MPEG-2 sequence extension, where Main level is 8 and Main profile 4: parsed
// values need mapping to these enums.
enum AM_MPEG2Level {
  AM_MPEG2Level_Low = 1,
  AM_MPEG2Level_Main = 2,
  AM_MPEG2Level_High1440 = 3,
  AM_MPEG2Level_High = 4,
};
enum AM_MPEG2Profile {
  AM_MPEG2Profile_Simple = 1,
  AM_MPEG2Profile_Main = 2,
  AM_MPEG2Profile_SNRScalable = 3,
  AM_MPEG2Profile_SpatiallyScalable = 4,
  AM_MPEG2Profile_High = 5,
};

// DVD subpicture properties (the subpicture input's property set).
DEFINE_GUID(AM_KSPROPSETID_DvdSubPic, 0xac390460, 0x43af, 0x11d0, 0xbd, 0x6a, 0x00, 0x35, 0x05, 0xc1, 0x03, 0xa9);
enum {
  AM_PROPERTY_DVDSUBPIC_PALETTE = 0,
  AM_PROPERTY_DVDSUBPIC_HLI = 1,
  AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON = 2,
};
typedef struct _AM_DVD_YUV {
  BYTE Reserved;
  BYTE Y;
  BYTE U;
  BYTE V;
} AM_DVD_YUV;
typedef struct _AM_PROPERTY_SPPAL {
  AM_DVD_YUV sppal[16];
} AM_PROPERTY_SPPAL;
// Two 4-bit values share each byte, the first declared in the low half: emph1col 1 and emph2col 2
// store 0x21.
typedef struct _AM_COLCON {
  BYTE emph1col : 4;
  BYTE emph2col : 4;
  BYTE backcol : 4;
  BYTE patcol : 4;
  BYTE emph1con : 4;
  BYTE emph2con : 4;
  BYTE backcon : 4;
  BYTE patcon : 4;
} AM_COLCON;
typedef struct _AM_PROPERTY_SPHLI {
  USHORT HLISS;  // 0: no highlight
  USHORT Reserved;
  ULONG StartPTM;  // 90 kHz
  // On the StartPTM clock: a two-second highlight ends 180000 ticks after its start.
  ULONG EndPTM;
  USHORT StartX;
  USHORT StartY;
  USHORT StopX;
  USHORT StopY;
  AM_COLCON ColCon;
} AM_PROPERTY_SPHLI;
typedef BOOL AM_PROPERTY_COMPOSIT_ON;

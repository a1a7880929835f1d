// The fields of the records the exports log, in their logged order.
#pragma once

#include "exports_forward.h"

namespace VelkCapAPI {

// Builds a table of rows for each record type that the exports log. A row holds the label, the
// byte offset of the field and the kind of value, so one logging routine such as LogFields can
// walk any record without knowing its type. The order of the rows is the order of the log lines,
// not necessarily that of the structure. A field added to a structure stays out of the log until
// it gets a row, and the kind must fit the field, because Text treats the stored value as a
// pointer to characters. F is a short form for one row and is undefined again after the tables.
#define F(R, field, kind) VELK_FIELD(R, field, kind)

// VelkGetVideoResolutionEx also reads this table directly, through rows and count, to print the
// filled record. A row added here therefore shows up in both the input and the output lines.
VELK_RECORD_FIELDS(VideoResolutionInfo, F(VideoResolutionInfo, dwVersion, Dec),
                   F(VideoResolutionInfo, dwVideoResolution, Dec), F(VideoResolutionInfo, bCustom, Dec),
                   F(VideoResolutionInfo, dwWidth, Dec), F(VideoResolutionInfo, dwHeight, Dec));

// The file name is printed as text, while the callback and its user data appear only as addresses.
// Pointers are logged with their low 32 bits, so 0x00007FF612345678 appears as 0x12345678 in a
// 64-bit process.
VELK_RECORD_FIELDS(VideoCaptureInfo, F(VideoCaptureInfo, dwCaptureType, Dec), F(VideoCaptureInfo, dwSaveType, Dec),
                   F(VideoCaptureInfo, bOverlayMix, Dec), F(VideoCaptureInfo, dwDurationMode, Dec),
                   F(VideoCaptureInfo, dwDuration, Dec), F(VideoCaptureInfo, lpFileName, Text),
                   F(VideoCaptureInfo, lpCallback, Ptr), F(VideoCaptureInfo, lCallbackUserData, Ptr));

// This record has no version row. The reserved field is logged like the others, which shows
// whether a caller left something in it.
VELK_RECORD_FIELDS(AudioCaptureInfo, F(AudioCaptureInfo, dwSaveType, Dec), F(AudioCaptureInfo, lpFileName, Text),
                   F(AudioCaptureInfo, lpCallback, Ptr), F(AudioCaptureInfo, lCallbackUserData, Ptr),
                   F(AudioCaptureInfo, dwReserved, Dec));

VELK_RECORD_FIELDS(AudioCallbackInfo, F(AudioCallbackInfo, dwVersion, Dec), F(AudioCallbackInfo, dwRecordType, Dec));

// Covers rectangles passed as arguments of their own. Rectangles inside other records are not
// expanded through this table; those records list the four sides themselves.
VELK_RECORD_FIELDS(RECT, F(RECT, left, Dec), F(RECT, top, Dec), F(RECT, right, Dec), F(RECT, bottom, Dec));

// The three position rows are written out because their label differs from the member: the log
// says WindowPosition where the structure says Position. F takes the label and the offset from the
// same name and cannot do that. The colour is printed in hexadecimal so that its bytes can be read
// separately.
VELK_RECORD_FIELDS(OverlayInfo, F(OverlayInfo, bEnableOverlay, Dec), F(OverlayInfo, dwFontSize, Dec),
                   F(OverlayInfo, dwFontColor, Hex), F(OverlayInfo, dwTransparency, Dec),
                   FieldRow{u"WindowPosition.dwXPos", offsetof(OverlayInfo, Position.dwXPos), FieldKind::Dec},
                   FieldRow{u"WindowPosition.dwYPos", offsetof(OverlayInfo, Position.dwYPos), FieldKind::Dec},
                   FieldRow{u"WindowPosition.dwAlignment", offsetof(OverlayInfo, Position.dwAlignment),
                            FieldKind::Dec});

// Logged in the order of the text overlay's own lines.
VELK_RECORD_FIELDS(CapOverlayTextInfo, F(CapOverlayTextInfo, lpText, Text), F(CapOverlayTextInfo, dwDuration, Dec),
                   F(CapOverlayTextInfo, dwVersion, Dec), F(CapOverlayTextInfo, dwTransparency, Dec),
                   F(CapOverlayTextInfo, dwFontColor, Hex), F(CapOverlayTextInfo, dwID, Dec),
                   FieldRow{u"WindowPosition.dwXPos", offsetof(CapOverlayTextInfo, Position.dwXPos), FieldKind::Dec},
                   FieldRow{u"WindowPosition.dwYPos", offsetof(CapOverlayTextInfo, Position.dwYPos), FieldKind::Dec},
                   FieldRow{u"WindowPosition.dwAlignment", offsetof(CapOverlayTextInfo, Position.dwAlignment),
                            FieldKind::Dec});

// These are the two fields that VelkOverlayImage takes out of the record; the duration is a
// separate argument there and is not part of the table.
VELK_RECORD_FIELDS(OverlayImageInfo, F(OverlayImageInfo, lpFileName, Text), F(OverlayImageInfo, dwImageType, Dec));

// A row describes a single value, so the mixing rectangle needs four of them. The pixel format is
// in hexadecimal, which makes it easy to compare with the 0x59555932 that the mixing setter
// demands.
VELK_RECORD_FIELDS(VideoStreamInfo, F(VideoStreamInfo, bEnableMix, Dec), F(VideoStreamInfo, dwWidth, Dec),
                   F(VideoStreamInfo, dwHeight, Dec), F(VideoStreamInfo, dwPixelFormat, Hex),
                   F(VideoStreamInfo, rcMixPosition.left, Dec), F(VideoStreamInfo, rcMixPosition.top, Dec),
                   F(VideoStreamInfo, rcMixPosition.right, Dec), F(VideoStreamInfo, rcMixPosition.bottom, Dec),
                   F(VideoStreamInfo, dwTransparency, Dec), F(VideoStreamInfo, dwReserved1, Dec),
                   F(VideoStreamInfo, dwReserved2, Dec));

// The source, input type and format are logged as plain index numbers; the table does not look up
// names for them.
VELK_RECORD_FIELDS(AudioCapSourceSetting, F(AudioCapSourceSetting, dwVersion, Dec),
                   F(AudioCapSourceSetting, dwCapSourceIndex, Dec), F(AudioCapSourceSetting, dwInputTypeIndex, Dec),
                   F(AudioCapSourceSetting, dwFormatIndex, Dec));

VELK_RECORD_FIELDS(Mpeg2VideoEncoderInfo, F(Mpeg2VideoEncoderInfo, dwVersion, Dec),
                   F(Mpeg2VideoEncoderInfo, dwBitrate, Dec));

// Has the two rows of the MPEG-2 video table and the sampling rate after them.
VELK_RECORD_FIELDS(Mpeg2AudioEncoderInfo, F(Mpeg2AudioEncoderInfo, dwVersion, Dec),
                   F(Mpeg2AudioEncoderInfo, dwBitrate, Dec), F(Mpeg2AudioEncoderInfo, dwSamplingRate, Dec));

// Differs from the H.265 table below only in its last row, dwQuality against dwBCount. The tables
// stay separate because each offset belongs to its own structure.
VELK_RECORD_FIELDS(H264VideoEncoderInfo, F(H264VideoEncoderInfo, dwVersion, Dec),
                   F(H264VideoEncoderInfo, dwEncoderType, Dec), F(H264VideoEncoderInfo, dwBitrate, Dec),
                   F(H264VideoEncoderInfo, dwGOPLength, Dec), F(H264VideoEncoderInfo, dwQuality, Dec));

VELK_RECORD_FIELDS(H265VideoEncoderInfo, F(H265VideoEncoderInfo, dwVersion, Dec),
                   F(H265VideoEncoderInfo, dwEncoderType, Dec), F(H265VideoEncoderInfo, dwBitrate, Dec),
                   F(H265VideoEncoderInfo, dwGOPLength, Dec), F(H265VideoEncoderInfo, dwBCount, Dec));

// The audio encoder type is printed in hexadecimal and the video encoder type in decimal, so equal
// values look different in the log: 16 appears as 10 in one and as 16 in the other.
VELK_RECORD_FIELDS(EncoderTypeInfo, F(EncoderTypeInfo, dwVersion, Dec), F(EncoderTypeInfo, dwRecordType, Dec),
                   F(EncoderTypeInfo, dwVideoEncoderType, Dec), F(EncoderTypeInfo, dwAudioEncoderType, Hex));

VELK_RECORD_FIELDS(EncoderFileInfo, F(EncoderFileInfo, dwVersion, Dec), F(EncoderFileInfo, dwRecordType, Dec),
                   F(EncoderFileInfo, dwFileSize, Dec));

// The rate-control mode comes before the three bitrates. The table only prints them; it does not
// check that the minimum lies below the maximum.
VELK_RECORD_FIELDS(HwVideoEncoderInfo, F(HwVideoEncoderInfo, dwVersion, Dec),
                   F(HwVideoEncoderInfo, dwEncoderType, Dec), F(HwVideoEncoderInfo, dwRcMode, Dec),
                   F(HwVideoEncoderInfo, dwBitrate, Dec), F(HwVideoEncoderInfo, dwMinBitrate, Dec),
                   F(HwVideoEncoderInfo, dwMaxBitrate, Dec));

VELK_RECORD_FIELDS(HwAudioEncoderInfo, F(HwAudioEncoderInfo, dwVersion, Dec),
                   F(HwAudioEncoderInfo, dwEncoderType, Dec), F(HwAudioEncoderInfo, dwBitrate, Dec),
                   F(HwAudioEncoderInfo, dwSamplingRate, Dec));

// The rows are not grouped by callback: both addresses come first, then the file name, then the
// two user-data pointers in the same main and secondary order. Anyone matching a callback with its
// data in the log has to pair them by label.
VELK_RECORD_FIELDS(HwCaptureInfo, F(HwCaptureInfo, dwVersion, Dec), F(HwCaptureInfo, dwCaptureType, Dec),
                   F(HwCaptureInfo, lpMainCallback, Ptr), F(HwCaptureInfo, lpSecondaryCallback, Ptr),
                   F(HwCaptureInfo, lpFileName, Text), F(HwCaptureInfo, lpMainCallbackUserData, Ptr),
                   F(HwCaptureInfo, lpSecondaryCallbackUserData, Ptr));

// The progressive flag is printed as a number, like the other BOOL fields in these tables, and not
// as a word.
VELK_RECORD_FIELDS(VideoInfo, F(VideoInfo, dwVersion, Dec), F(VideoInfo, dwWidth, Dec), F(VideoInfo, dwHeight, Dec),
                   F(VideoInfo, bProgressive, Dec), F(VideoInfo, dwFormat, Dec), F(VideoInfo, dwFramerate, Dec));

VELK_RECORD_FIELDS(AudioInfo, F(AudioInfo, dwVersion, Dec), F(AudioInfo, dwSamplingRate, Dec));

// The flag and both pairs of limits are printed whatever the flag says, since the rows of this
// table do not depend on field values.
VELK_RECORD_FIELDS(ResolutionRangeInfo, F(ResolutionRangeInfo, dwVersion, Dec), F(ResolutionRangeInfo, bRange, Dec),
                   F(ResolutionRangeInfo, dwWidthMin, Dec), F(ResolutionRangeInfo, dwWidthMax, Dec),
                   F(ResolutionRangeInfo, dwHeightMin, Dec), F(ResolutionRangeInfo, dwHeightMax, Dec));

VELK_RECORD_FIELDS(FrameRateRangeInfo, F(FrameRateRangeInfo, dwVersion, Dec), F(FrameRateRangeInfo, bRange, Dec),
                   F(FrameRateRangeInfo, dwFramerateMin, Dec), F(FrameRateRangeInfo, dwFramerateMax, Dec));

// Serves both colour-adjustment exports, so the setter and the getter print the same four fields
// under the same labels.
VELK_RECORD_FIELDS(VideoColorAdjustment, F(VideoColorAdjustment, dwVersion, Dec), F(VideoColorAdjustment, dwMode, Dec),
                   F(VideoColorAdjustment, dwProperty, Dec), F(VideoColorAdjustment, dwPropertyValue, Dec));
VELK_RECORD_FIELDS(TsCaptureInfo, F(TsCaptureInfo, dwVersion, Dec), F(TsCaptureInfo, lpFileName, Text));
// The callback and its user data are printed as addresses only, so the log can show which function
// was registered but not what the data contains.
VELK_RECORD_FIELDS(TsStreamCallbackInfo, F(TsStreamCallbackInfo, dwVersion, Dec),
                   F(TsStreamCallbackInfo, lpCallback, Ptr), F(TsStreamCallbackInfo, lpCallbackUserData, Ptr));
// The capture rectangle is spread over four rows, and the file name comes last. With 12 rows this
// is one of the longer tables; the order should stay stable for anyone comparing logs.
VELK_RECORD_FIELDS(CaptureImageInfo, F(CaptureImageInfo, dwVersion, Dec), F(CaptureImageInfo, dwImageType, Dec),
                   F(CaptureImageInfo, dwCaptureType, Dec), F(CaptureImageInfo, bOverlayMix, Dec),
                   F(CaptureImageInfo, dwDurationMode, Dec), F(CaptureImageInfo, dwDuration, Dec),
                   F(CaptureImageInfo, dwCapNumPerSec, Dec), F(CaptureImageInfo, rcCapRect.left, Dec),
                   F(CaptureImageInfo, rcCapRect.top, Dec), F(CaptureImageInfo, rcCapRect.right, Dec),
                   F(CaptureImageInfo, rcCapRect.bottom, Dec), F(CaptureImageInfo, lpFileName, Text));
// Holds the version, image type, overlay flag, rectangle and file name of the table above, without
// the rows for capture type, duration and captures per second.
VELK_RECORD_FIELDS(CaptureSingleImageInfo, F(CaptureSingleImageInfo, dwVersion, Dec),
                   F(CaptureSingleImageInfo, dwImageType, Dec), F(CaptureSingleImageInfo, bOverlayMix, Dec),
                   F(CaptureSingleImageInfo, rcCapRect.left, Dec), F(CaptureSingleImageInfo, rcCapRect.top, Dec),
                   F(CaptureSingleImageInfo, rcCapRect.right, Dec), F(CaptureSingleImageInfo, rcCapRect.bottom, Dec),
                   F(CaptureSingleImageInfo, lpFileName, Text));
// The sensitivity map is printed as an address and its size as a separate number. The map's
// contents are not read, so a wrong size does no harm while logging.
VELK_RECORD_FIELDS(MotionDetectInfo, F(MotionDetectInfo, dwVersion, Dec), F(MotionDetectInfo, dwDetectID, Dec),
                   F(MotionDetectInfo, bEnableDetect, Dec), F(MotionDetectInfo, dwRefFrameDistance, Dec),
                   F(MotionDetectInfo, dwNoMotionTransitionTime, Dec), F(MotionDetectInfo, dwMotionBlockWidth, Dec),
                   F(MotionDetectInfo, dwMotionBlockHeight, Dec), F(MotionDetectInfo, pwMotionSensitivityMap, Ptr),
                   F(MotionDetectInfo, dwMapSize, Dec), F(MotionDetectInfo, lpNotifyMotion, Ptr),
                   F(MotionDetectInfo, lpCallbackUserData, Ptr));
// The spectrum data pointer is logged as an address, so the log does not read the caller's buffer.
// The record has no version row.
VELK_RECORD_FIELDS(SpectrumInfo, F(SpectrumInfo, bQueryChannelsOnly, Dec), F(SpectrumInfo, piSpectrumData, Ptr),
                   F(SpectrumInfo, dwChannels, Dec), F(SpectrumInfo, dwUnit, Dec));
// The content is printed as an address and not as text, so it is not read as a string for any
// content type. The overlay settings sit one or two levels deep, and F accepts such a path, so
// these rows name the whole way to the field, unlike the WindowPosition labels of OverlayInfo.
VELK_RECORD_FIELDS(OverlayContentInfo, F(OverlayContentInfo, dwVersion, Dec), F(OverlayContentInfo, dwContentType, Dec),
                   F(OverlayContentInfo, lpContent, Ptr), F(OverlayContentInfo, dwDuration, Dec),
                   F(OverlayContentInfo, dwID, Dec), F(OverlayContentInfo, dwPriority, Dec),
                   F(OverlayContentInfo, Overlay.bEnableOverlay, Dec), F(OverlayContentInfo, Overlay.dwFontSize, Dec),
                   F(OverlayContentInfo, Overlay.dwFontColor, Hex), F(OverlayContentInfo, Overlay.dwTransparency, Dec),
                   F(OverlayContentInfo, Overlay.Position.dwXPos, Dec),
                   F(OverlayContentInfo, Overlay.Position.dwYPos, Dec),
                   F(OverlayContentInfo, Overlay.Position.dwAlignment, Dec));
// The device context is a handle and is logged as a pointer value. Here the position rows use the
// member's own name, Position, so they differ from the WindowPosition labels used for text
// overlays.
VELK_RECORD_FIELDS(OverlayDCInfo, F(OverlayDCInfo, dwVersion, Dec), F(OverlayDCInfo, bClear, Dec),
                   F(OverlayDCInfo, hDC, Ptr), F(OverlayDCInfo, dwDCWidth, Dec), F(OverlayDCInfo, dwDCHeight, Dec),
                   F(OverlayDCInfo, dwBkColor, Hex), F(OverlayDCInfo, dwBkTransparency, Dec),
                   F(OverlayDCInfo, Position.dwXPos, Dec), F(OverlayDCInfo, Position.dwYPos, Dec),
                   F(OverlayDCInfo, Position.dwAlignment, Dec));
// The font is logged as a handle value, and all three colours are in hexadecimal. Start time,
// duration and speed are printed as bare numbers without a unit.
VELK_RECORD_FIELDS(CapMarqueeInfo, F(CapMarqueeInfo, dwVersion, Dec), F(CapMarqueeInfo, dwID, Dec),
                   F(CapMarqueeInfo, bEnableMarquee, Dec), F(CapMarqueeInfo, wszMarquee, Text),
                   F(CapMarqueeInfo, dwXPos, Dec), F(CapMarqueeInfo, dwYPos, Dec), F(CapMarqueeInfo, dwDirection, Dec),
                   F(CapMarqueeInfo, hFont, Ptr), F(CapMarqueeInfo, dwFontColor, Hex),
                   F(CapMarqueeInfo, dwEdgeColor, Hex), F(CapMarqueeInfo, dwBKColor, Hex),
                   F(CapMarqueeInfo, dwEdgeWeight, Dec), F(CapMarqueeInfo, dwTransparency, Dec),
                   F(CapMarqueeInfo, dwStartTime, Dec), F(CapMarqueeInfo, dwDuration, Dec),
                   F(CapMarqueeInfo, dwSpeedByPixels, Dec));

#undef F

// The MP4 video record logs the fields its version has.
template <>
struct RecordFields<Mpeg4VideoEncoderInfo> {
// The same short name as above, now with two parameters, because every row belongs to the same
// record. It can be defined again only because the first F was undefined.
#define F(field, kind) VELK_FIELD(Mpeg4VideoEncoderInfo, field, kind)
  // The order matters beyond the log here: Count selects a leading part of the array, so the
  // fields of each version must follow those of the earlier ones. Version 2 adds the third to
  // fifth rows and version 3 the last three. A new field belongs at the end.
  static constexpr FieldRow rows[] = {F(dwVersion, Dec),          F(dwBitrate, Dec),
                                      F(dwGOPLength, Dec),        F(bHardwareAcceleration, Dec),
                                      F(dwQuality, Dec),          F(dwVideoEncoderType, Dec),
                                      F(dwHWVADeviceType, Hex),   F(dwBCount, Dec)};
#undef F
  // The full length of rows, written as a number, so it must be raised together with the array.
  static constexpr size_t count = 8;
  static size_t Count(const Mpeg4VideoEncoderInfo& info) {
    // Version 3 gives all 8 rows and version 2 the first 5, up to dwQuality. Any other value,
    // including 0 or 4, gives only dwVersion and dwBitrate. This keeps the logging from reading
    // fields that a shorter, older record does not contain.
    return info.dwVersion == 3 ? 8 : info.dwVersion == 2 ? 5 : 2;
  }
};

}  // namespace VelkCapAPI

// The four containers a capture recording writes through the recording
// library, one row each: the save type that asks for it, the capture
// object's record mode while it runs, the recording library's output type,
// the trace names of its start and set-up, what the picture size does to it
// and which encoder records feed it. Every lookup of a container goes
// through this table.
#pragma once

#include <windows.h>

#include "VelkEncoderAPI.h"

namespace velk {

// What a picture larger than the container takes does to a recording.
enum class RecordSizeRule : DWORD {
  kRefuseAbovePixels,  // refused above kRecordMaxPixels (uncompressed)
  kCutAbove1080,       // wider than 1920 or taller than 1080: cut to 1920 x 1080
  kCutAbovePixels,     // above kRecordMaxPixels: cut to 1920 x 1080
};

// The encoder records a container's start reads.
enum class RecordEncoders : DWORD {
  kNone,     // uncompressed: none
  kMpeg2,    // the MPEG-2 video bit rate and the MPEG-2 audio record
  kMpeg4,    // the MP4 video record (H.264 or H.265 by its encoder type), the MPEG-4 audio record
  kChoice,   // the encoder-type record's choice of the H.264 or H.265 record, the AAC audio record
};

struct RecordRow {
  DWORD dwSaveType;         // the dwSaveType of a capture or 3D capture record
  DWORD dwRecordMode;       // the capture object's record mode while it runs
  DWORD dwOutputType;       // VLQ_REC_OUTPUTTYPE_*
  const char16_t* szStart;  // trace name of the start ("StartRecordAVI")
  const char16_t* szSetup;  // trace name of the recording object's set-up
  RecordSizeRule sizeRule;
  RecordEncoders encoders;
  DWORD dwAudioBitrateProperty;  // the audio record's bit-rate property; 0 none
  // Frames taller than this carry more than the container takes (the
  // middle 1080 lines are recorded); 0 no limit.
  DWORD dwMaxFrameHeight;
  // A failed start answers its own code; the others answer "unknown error".
  BOOL bOwnStartError;
};

constexpr DWORD kRecordMaxPixels = 2400000;
constexpr DWORD kRecordCutWidth = 1920;
constexpr DWORD kRecordCutHeight = 1080;

inline constexpr RecordRow kRecordRows[] = {
    {2, 2, VLQ_REC_OUTPUTTYPE_AVI, u"StartRecordAVI", u"RecordInitialize", RecordSizeRule::kRefuseAbovePixels,
     RecordEncoders::kNone, 0, 0, TRUE},
    {7, 5, VLQ_REC_OUTPUTTYPE_MPG, u"StartRecordMPG", u"RecordMPGInitialize", RecordSizeRule::kCutAbove1080,
     RecordEncoders::kMpeg2, VLQ_REC_MPEG2AUDIOENC_BITRATE, 1152, FALSE},
    {8, 6, VLQ_REC_OUTPUTTYPE_MP4, u"StartRecordMP4", u"RecordMP4Initialize", RecordSizeRule::kCutAbovePixels,
     RecordEncoders::kMpeg4, VLQ_REC_MPEG4AUDIOENC_BITRATE, 0, FALSE},
    {13, 12, VLQ_REC_OUTPUTTYPE_TS, u"StartRecordTS", u"RecordTSInitialize", RecordSizeRule::kCutAbovePixels,
     RecordEncoders::kChoice, VLQ_REC_MPEG4AUDIOENC_BITRATE, 0, FALSE},
};
constexpr int kRecordRowCount = static_cast<int>(sizeof kRecordRows / sizeof kRecordRows[0]);

// The row of a save type, or null for a kind that is no recording.
constexpr const RecordRow* FindRecordRowBySaveType(DWORD dwSaveType) {
  for (const RecordRow& row : kRecordRows)
    if (row.dwSaveType == dwSaveType) return &row;
  return nullptr;
}

constexpr const RecordRow* FindRecordRowByOutputType(DWORD dwOutputType) {
  for (const RecordRow& row : kRecordRows)
    if (row.dwOutputType == dwOutputType) return &row;
  return nullptr;
}

// The row's place in the table (0 to kRecordRowCount - 1), for values kept
// per container.
constexpr int RecordRowIndex(const RecordRow& row) { return static_cast<int>(&row - kRecordRows); }

// Whether a picture of this size is larger than the row's container takes.
constexpr bool IsAboveRecordSize(const RecordRow& row, DWORD dwWidth, DWORD dwHeight) {
  if (row.sizeRule == RecordSizeRule::kCutAbove1080) return dwWidth > kRecordCutWidth || dwHeight > kRecordCutHeight;
  return static_cast<uint64_t>(dwWidth) * dwHeight > kRecordMaxPixels;
}

// The size the recording declares for a picture: cut to 1920 x 1080 when
// larger than the container takes (the scaler's size); an uncompressed
// recording keeps it (a larger one is refused before).
constexpr void CutRecordSize(const RecordRow& row, DWORD* pdwWidth, DWORD* pdwHeight) {
  if (row.sizeRule == RecordSizeRule::kRefuseAbovePixels || !IsAboveRecordSize(row, *pdwWidth, *pdwHeight)) return;
  if (*pdwWidth > kRecordCutWidth) *pdwWidth = kRecordCutWidth;
  if (*pdwHeight > kRecordCutHeight) *pdwHeight = kRecordCutHeight;
}

}  // namespace velk

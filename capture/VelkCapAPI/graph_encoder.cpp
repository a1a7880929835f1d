// The recording part's encoder records and split sizes for the next
// recording, the rotate mode and upscale rectangle of the next preview, and
// the base answers of the on-board encoder operations.
#include "capture_device_graph.h"

#include <algorithm>
#include <initializer_list>

#include "cap_log_file.h"

namespace VelkCapAPI {


namespace {

constexpr DWORD kNoCode = static_cast<DWORD>(-1);
constexpr DWORD kMaxVideoBitrate = 80000;

bool OneOf(DWORD value, std::initializer_list<DWORD> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// The two sets differ in few places: MPEG audio alone takes 1, AAC alone takes 9 and 11. Swapping
// them would refuse codes that are valid for the record.
bool IsMpegAudioCode(DWORD code) { return OneOf(code, {0, 1, 2, 4, 6, 7, 8, 10, 12}); }
bool IsAacAudioCode(DWORD code) { return OneOf(code, {0, 2, 4, 6, 7, 8, 9, 10, 11, 12}); }

// Zero is refused here, which leaves a stored 0 free to mean "no bit rate chosen" in the getters.
bool IsVideoBitrate(DWORD bitrate) { return bitrate >= 1 && bitrate <= kMaxVideoBitrate; }
// 0 leaves the GOP to the encoder; hardware encoders take longer ones.
bool IsGOPLength(DWORD gop, bool hardware) { return gop == 0 || (gop >= 10 && gop <= (hardware ? 100u : 30u)); }
// Callers apply this only to hardware encoders, except where they copy a whole record.
bool IsQuality(DWORD quality) { return quality <= 2; }

// The audio records share one form; only the code set and the code that
// stands for "not chosen" differ.
LONG SetAudioRecord(Mpeg2AudioEncoderInfo* stored, const Mpeg2AudioEncoderInfo* in, bool (*isCode)(DWORD)) {
  if (!in) return CAP_EC_INVALID_PARAM;
  // Version 1 carries only the bit rate code. The sampling rate from an earlier version 2 call
  // stays stored and is still answered to version 2 readers.
  if (in->dwVersion == 1) {
    if (!isCode(in->dwBitrate)) return CAP_EC_INVALID_PARAM;
    stored->dwVersion = 1;
    stored->dwBitrate = in->dwBitrate;
    return CAP_EC_SUCCESS;
  }
  if (in->dwVersion == 2) {
    // Both values are checked before the record is replaced, so a refused call leaves the stored
    // one intact. A sampling rate of 0 is accepted besides the three real rates.
    if (!isCode(in->dwBitrate) || !OneOf(in->dwSamplingRate, {0, 48000, 44100, 32000})) return CAP_EC_INVALID_PARAM;
    *stored = {2, in->dwBitrate, in->dwSamplingRate};
    return CAP_EC_SUCCESS;
  }
  return CAP_EC_INVALID_PARAM;
}

// The caller's version selects how much is filled in: with version 1 the sampling rate field is
// not written. The default code replaces only the "not chosen" mark, so a stored 0 is answered as
// 0.
LONG GetAudioRecord(const Mpeg2AudioEncoderInfo& stored, Mpeg2AudioEncoderInfo* out, DWORD defaultCode) {
  if (!out || (out->dwVersion != 1 && out->dwVersion != 2)) return CAP_EC_INVALID_PARAM;
  out->dwBitrate = stored.dwBitrate == kNoCode ? defaultCode : stored.dwBitrate;
  if (out->dwVersion == 2) out->dwSamplingRate = stored.dwSamplingRate;
  return CAP_EC_SUCCESS;
}

// The H.264 and H.265 records: version 1, the bit rate, the encoder (0 the
// default software one; any other must be one the machine has for the
// codec) and a GOP length that encoder takes.
LONG CheckEncoderRecord(CCaptureDeviceGraph& graph, DWORD version, DWORD bitrate, DWORD encoder, DWORD codec,
                        DWORD gop) {
  if (version != 1 || !IsVideoBitrate(bitrate)) return CAP_EC_INVALID_PARAM;
  if (encoder != 0) {
    // The result of the query is not looked at. Starting from 0 means that a query that fills in
    // nothing ends as "unsupported" for every non-zero encoder.
    DWORD caps = 0;
    graph.GetVideoAccelerationCapabilities(codec, &caps);
    if (!(caps & encoder)) return CAP_EC_UNSUPPORTED;
  }
  // Any non-zero encoder gets the longer limit: a GOP of 60 is refused with encoder 0 but accepted
  // with another, and 5 is refused with both.
  return IsGOPLength(gop, encoder != 0) ? CAP_EC_SUCCESS : CAP_EC_INVALID_PARAM;
}

// What a record without a stored bit rate answers: the picture's defaults.
void DefaultEncoderRate(CCaptureDeviceGraph& graph, DWORD* pdwBitrate, DWORD* pdwGOPLength) {
  // Both values are replaced together, so a GOP length stored without a bit rate is not answered.
  graph.GetDefaultEncoderVideoBitrate(pdwBitrate);
  graph.GetDefaultEncoderGOPLength(pdwGOPLength);
}

}  // namespace

// ---- MPEG-2 ------------------------------------------------------------------

LONG CCaptureRecording::SetMpeg2VideoEncoderInfo(Mpeg2VideoEncoderInfo* pInfo) {
  if (!pInfo || pInfo->dwVersion != 1 || !m_Graph.IsValidMpeg2VideoBitrate(pInfo->dwBitrate)) return CAP_EC_INVALID_PARAM;
  m_Records.dwMpeg2VideoBitrate = pInfo->dwBitrate;
  return CAP_EC_SUCCESS;
}

LONG CCaptureRecording::GetMpeg2VideoEncoderInfo(Mpeg2VideoEncoderInfo* pInfo) {
  if (!pInfo || pInfo->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  pInfo->dwBitrate = m_Records.dwMpeg2VideoBitrate;
  if (pInfo->dwBitrate == 0) m_Graph.GetDefaultMpeg2VideoBitrate(&pInfo->dwBitrate);
  return CAP_EC_SUCCESS;
}

LONG CCaptureRecording::SetMpeg2AudioEncoderInfo(Mpeg2AudioEncoderInfo* pInfo) {
  return SetAudioRecord(&m_Records.Mpeg2Audio, pInfo, IsMpegAudioCode);
}

LONG CCaptureRecording::GetMpeg2AudioEncoderInfo(Mpeg2AudioEncoderInfo* pInfo) {
  return GetAudioRecord(m_Records.Mpeg2Audio, pInfo, 7);
}

// ---- MPEG-4 (MP4) --------------------------------------------------------------

LONG CCaptureRecording::SetMpeg4VideoEncoderInfo(Mpeg4VideoEncoderInfo* pInfo) {
  if (!pInfo) return CAP_EC_INVALID_PARAM;
  Mpeg4VideoEncoderInfo& stored = m_Records.Mpeg4Video;
  switch (pInfo->dwVersion) {
    case 1:
      if (!IsVideoBitrate(pInfo->dwBitrate)) return CAP_EC_INVALID_PARAM;
      stored.dwBitrate = pInfo->dwBitrate;
      stored.bHardwareAcceleration = FALSE;
      return CAP_EC_SUCCESS;
    case 2: {
      if (!IsVideoBitrate(pInfo->dwBitrate)) return CAP_EC_INVALID_PARAM;
      const bool hardware = pInfo->bHardwareAcceleration != FALSE;
      if (hardware) {
        DWORD available = 0;
        if (m_Graph.GetHardwareVideoAccelerationCapabilities(&available) != CAP_EC_SUCCESS || !(available & 0x1))
          return CAP_EC_UNSUPPORTED;
        if (!IsQuality(pInfo->dwQuality)) return CAP_EC_INVALID_PARAM;
      }
      if (!IsGOPLength(pInfo->dwGOPLength, hardware)) return CAP_EC_INVALID_PARAM;
      stored.bHardwareAcceleration = pInfo->bHardwareAcceleration;
      stored.dwBitrate = pInfo->dwBitrate;
      stored.dwGOPLength = pInfo->dwGOPLength;
      if (hardware) stored.dwQuality = pInfo->dwQuality;
      return CAP_EC_SUCCESS;
    }
    case 3: {
      if (!IsVideoBitrate(pInfo->dwBitrate)) return CAP_EC_INVALID_PARAM;
      const bool hardware = pInfo->bHardwareAcceleration != FALSE;
      if (hardware) {
        DWORD caps = 0;
        m_Graph.GetVideoAccelerationCapabilities(pInfo->dwVideoEncoderType, &caps);
        if (!(caps & pInfo->dwHWVADeviceType)) return CAP_EC_UNSUPPORTED;
        if (!IsQuality(pInfo->dwQuality)) return CAP_EC_INVALID_PARAM;
      } else if (pInfo->dwHWVADeviceType != 0 && pInfo->dwHWVADeviceType != kSoftwareH265) {
        return CAP_EC_INVALID_PARAM;
      }
      if (!IsGOPLength(pInfo->dwGOPLength, hardware)) return CAP_EC_INVALID_PARAM;
      // The stored version stays 3.
      const DWORD version = stored.dwVersion;
      stored = *pInfo;
      stored.dwVersion = version;
      return CAP_EC_SUCCESS;
    }
    default:
      return CAP_EC_INVALID_PARAM;
  }
}

LONG CCaptureRecording::GetMpeg4VideoEncoderInfo(Mpeg4VideoEncoderInfo* pInfo) {
  if (!pInfo) return CAP_EC_INVALID_PARAM;
  const Mpeg4VideoEncoderInfo& stored = m_Records.Mpeg4Video;
  const bool chosen = stored.dwBitrate != 0;
  DWORD bitrate = stored.dwBitrate, gop = stored.dwGOPLength;
  if (!chosen) {
    m_Graph.GetDefaultMpeg4VideoBitrate(&bitrate);
    m_Graph.GetDefaultMpeg4GOPLength(&gop);
  }
  switch (pInfo->dwVersion) {
    case 1:
      pInfo->dwBitrate = bitrate;
      return CAP_EC_SUCCESS;
    case 2:
      pInfo->dwBitrate = bitrate;
      pInfo->dwGOPLength = gop;
      pInfo->bHardwareAcceleration = stored.bHardwareAcceleration;
      pInfo->dwQuality = stored.dwQuality;
      return CAP_EC_SUCCESS;
    case 3:
      *pInfo = stored;
      pInfo->dwBitrate = bitrate;
      pInfo->dwGOPLength = gop;
      return CAP_EC_SUCCESS;
    default:
      return CAP_EC_INVALID_PARAM;
  }
}

LONG CCaptureRecording::SetMpeg4AudioEncoderInfo(Mpeg4AudioEncoderInfo* pInfo) {
  return SetAudioRecord(&m_Records.Mpeg4Audio, pInfo, IsAacAudioCode);
}

LONG CCaptureRecording::GetMpeg4AudioEncoderInfo(Mpeg4AudioEncoderInfo* pInfo) {
  return GetAudioRecord(m_Records.Mpeg4Audio, pInfo, 2);
}

// ---- H.264, H.265 and AAC (TS) --------------------------------------------------

LONG CCaptureRecording::SetH264VideoEncoderInfo(H264VideoEncoderInfo* pInfo) {
  if (!pInfo) return CAP_EC_INVALID_PARAM;
  const bool hardware = pInfo->dwEncoderType != 0;
  const LONG result = CheckEncoderRecord(m_Graph, pInfo->dwVersion, pInfo->dwBitrate, pInfo->dwEncoderType, 2,
                                         pInfo->dwGOPLength);
  if (result != CAP_EC_SUCCESS) return result;
  if (hardware && !IsQuality(pInfo->dwQuality)) return CAP_EC_INVALID_PARAM;
  m_Records.H264Video.dwEncoderType = pInfo->dwEncoderType;
  m_Records.H264Video.dwBitrate = pInfo->dwBitrate;
  m_Records.H264Video.dwGOPLength = pInfo->dwGOPLength;
  if (hardware) m_Records.H264Video.dwQuality = pInfo->dwQuality;
  return CAP_EC_SUCCESS;
}

LONG CCaptureRecording::GetH264VideoEncoderInfo(H264VideoEncoderInfo* pInfo) {
  if (!pInfo || pInfo->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  *pInfo = m_Records.H264Video;
  if (pInfo->dwBitrate == 0) DefaultEncoderRate(m_Graph, &pInfo->dwBitrate, &pInfo->dwGOPLength);
  return CAP_EC_SUCCESS;
}

LONG CCaptureRecording::SetH265VideoEncoderInfo(H265VideoEncoderInfo* pInfo) {
  if (!pInfo) return CAP_EC_INVALID_PARAM;
  // The software H.265 encoder chosen by name (0xF0000) is checked as the
  // hardware ones are; dwBCount is the recording library's to check.
  const LONG result = CheckEncoderRecord(m_Graph, pInfo->dwVersion, pInfo->dwBitrate, pInfo->dwEncoderType, 4,
                                         pInfo->dwGOPLength);
  if (result != CAP_EC_SUCCESS) return result;
  const DWORD version = m_Records.H265Video.dwVersion;
  m_Records.H265Video = *pInfo;
  m_Records.H265Video.dwVersion = version;
  return CAP_EC_SUCCESS;
}

LONG CCaptureRecording::GetH265VideoEncoderInfo(H265VideoEncoderInfo* pInfo) {
  if (!pInfo || pInfo->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  *pInfo = m_Records.H265Video;
  if (pInfo->dwBitrate == 0) DefaultEncoderRate(m_Graph, &pInfo->dwBitrate, &pInfo->dwGOPLength);
  return CAP_EC_SUCCESS;
}

LONG CCaptureRecording::SetAACAudioEncoderInfo(AacAudioEncoderInfo* pInfo) {
  return SetAudioRecord(&m_Records.AacAudio, pInfo, IsAacAudioCode);
}

LONG CCaptureRecording::GetAACAudioEncoderInfo(AacAudioEncoderInfo* pInfo) {
  return GetAudioRecord(m_Records.AacAudio, pInfo, 2);
}

LONG CCaptureRecording::SetEncoderTypeInfo(EncoderTypeInfo* pInfo) {
  if (!pInfo || pInfo->dwVersion != 1 || pInfo->dwRecordType != 13 || !OneOf(pInfo->dwVideoEncoderType, {2, 4}) ||
      pInfo->dwAudioEncoderType != 0x20000)
    return CAP_EC_INVALID_PARAM;
  m_Records.EncoderType = *pInfo;
  return CAP_EC_SUCCESS;
}

LONG CCaptureRecording::GetEncoderTypeInfo(EncoderTypeInfo* pInfo) {
  if (!pInfo || pInfo->dwVersion != 1 || pInfo->dwRecordType != 13 || !OneOf(pInfo->dwVideoEncoderType, {0, 2, 4}) ||
      !OneOf(pInfo->dwAudioEncoderType, {0, 0x20000}))
    return CAP_EC_INVALID_PARAM;
  pInfo->dwRecordType = m_Records.EncoderType.dwRecordType;
  pInfo->dwVideoEncoderType = m_Records.EncoderType.dwVideoEncoderType;
  pInfo->dwAudioEncoderType = m_Records.EncoderType.dwAudioEncoderType;
  return CAP_EC_SUCCESS;
}

// ---- split sizes -----------------------------------------------------------------

DWORD* CCaptureRecording::RecordFileSize(DWORD dwSaveType) {
  const velk::RecordRow* row = velk::FindRecordRowBySaveType(dwSaveType);
  return row ? &m_Records.dwRecordFileSize[velk::RecordRowIndex(*row)] : nullptr;
}

LONG CCaptureRecording::SetEncoderFileInfo(EncoderFileInfo* pInfo) {
  if (!pInfo || pInfo->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  DWORD* size = RecordFileSize(pInfo->dwRecordType);
  if (!size) return CAP_EC_INVALID_PARAM;
  // The recording library checks the size against the volume at the start.
  *size = pInfo->dwFileSize;
  return CAP_EC_SUCCESS;
}

LONG CCaptureRecording::GetEncoderFileInfo(EncoderFileInfo* pInfo) {
  if (!pInfo || pInfo->dwVersion != 1) return CAP_EC_INVALID_PARAM;
  const DWORD* size = RecordFileSize(pInfo->dwRecordType);
  if (!size) return CAP_EC_INVALID_PARAM;
  pInfo->dwFileSize = *size;
  return CAP_EC_SUCCESS;
}

// ---- rotation and the upscale rectangle (the next preview's) ------------------------

void CCaptureDeviceGraph::RotateVideoSize(DWORD* pdwWidth, DWORD* pdwHeight) {
  // The swap comes first, so the rounding applies to the new width: 1920 x 1080 turns into 1080 x
  // 1920 and then 1088 x 1920. The width goes up to a multiple of 16 and the height is not
  // rounded.
  std::swap(*pdwWidth, *pdwHeight);
  *pdwWidth = (*pdwWidth + 15) & ~15u;
}

// Takes modes 0 to 2, and only while idle, because the mode is read for the next preview.
LONG CCaptureDeviceGraph::SetVideoRotateMode(DWORD dwMode) {
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  // The preview knows no other turn.
  if (dwMode > 2) return CAP_EC_INVALID_PARAM;
  m_dwVideoRotateMode = dwMode;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetVideoRotateMode(DWORD* pdwMode) {
  if (!pdwMode) return CAP_EC_INVALID_PARAM;
  *pdwMode = m_dwVideoRotateMode;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::SetVideoUpscaleBlackRect(RECT rc) {
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  // The rectangle is checked when it is set, against the settings of that moment.
  if (!CheckUpscaleBlackRectValidity(rc.left, rc.top, rc.right, rc.bottom)) return CAP_EC_INVALID_PARAM;
  m_rcUpscaleBlackRect = rc;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetVideoUpscaleBlackRect(RECT* pRect) {
  if (!pRect) return CAP_EC_INVALID_PARAM;
  // Equal top and bottom edges mean that no rectangle was set, and the full picture is answered
  // instead.
  if (m_rcUpscaleBlackRect.bottom != m_rcUpscaleBlackRect.top) {
    *pRect = m_rcUpscaleBlackRect;
    return CAP_EC_SUCCESS;
  }
  DWORD w = 0, h = 0;
  // The edges are inclusive, hence the minus 1: a picture of 1920 x 1080 gives 0, 0, 1919, 1079.
  GetDownscaledVideoSize(&w, &h);
  *pRect = {0, 0, static_cast<LONG>(w) - 1, static_cast<LONG>(h) - 1};
  return CAP_EC_SUCCESS;
}

// ---- on-board encoder (the models that have one override these) -----------------------

LONG CCaptureDeviceGraph::HwSetVideoEncoderInfo(HwVideoEncoderInfo*) { return CAP_EC_UNSUPPORTED; }
// The parameters of these base versions are unnamed and unused: nothing is written to a caller's
// record, so it must not be read after this answer.
LONG CCaptureDeviceGraph::HwGetVideoEncoderInfo(HwVideoEncoderInfo*) { return CAP_EC_UNSUPPORTED; }
LONG CCaptureDeviceGraph::HwSetAudioEncoderInfo(HwAudioEncoderInfo*) { return CAP_EC_UNSUPPORTED; }
LONG CCaptureDeviceGraph::HwGetAudioEncoderInfo(HwAudioEncoderInfo*) { return CAP_EC_UNSUPPORTED; }
LONG CCaptureDeviceGraph::HwCaptureStreamStart(HwCaptureInfo*) { return CAP_EC_UNSUPPORTED; }
// Stopping is refused in the same way as starting, so callers cannot treat a stop as harmless
// success on a model without the encoder.
LONG CCaptureDeviceGraph::HwCaptureStreamStop() { return CAP_EC_UNSUPPORTED; }
LONG CCaptureDeviceGraph::HwSetEncoderValue(DWORD) { return CAP_EC_UNSUPPORTED; }
LONG CCaptureDeviceGraph::HwGetEncoderValue(DWORD*) { return CAP_EC_UNSUPPORTED; }
// None of the three outputs is filled in, so a caller has to check the result before using the
// range.
LONG CCaptureDeviceGraph::HwGetEncoderValueRange(DWORD*, DWORD*, DWORD*) { return CAP_EC_UNSUPPORTED; }

}  // namespace VelkCapAPI

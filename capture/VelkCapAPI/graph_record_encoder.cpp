// Encoder settings of the recordings: construction values, the defaults
// that follow the final picture, and the encoders the machine has.
#include "capture_device_graph.h"

namespace VelkCapAPI {

namespace {

// Both limits are inclusive and count pixels, not lines: 1280 x 720 is 921600 and already falls in
// the top class.
constexpr uint64_t kPixelsSD = 414720;   // 720 x 576
constexpr uint64_t kPixelsXGA = 786432;  // 1024 x 768

}  // namespace

// Puts all encoder records back to their construction values, so settings stored earlier are lost.
void CCaptureRecording::InitEncoderSettings() {
  m_Records = CapEncoderRecords();
  // With Intel Quick Sync H.264 the MP4 video starts in hardware.
  DWORD caps = 0;
  if (m_Graph.GetVideoAccelerationCapabilities(2, &caps) == CAP_EC_SUCCESS && (caps & 0x1)) {
    m_Records.Mpeg4Video.bHardwareAcceleration = TRUE;
    m_Records.Mpeg4Video.dwQuality = 1;
    m_Records.Mpeg4Video.dwHWVADeviceType = 1;
  }
}

// Creates a recording object only to ask it, and deletes it again on each path after creation. The
// output is written only on success.
LONG CCaptureDeviceGraph::GetVideoAccelerationCapabilities(DWORD dwVideoEncoderType, DWORD* pdwCapabilities) {
  if (!pdwCapabilities) return CAP_EC_INVALID_PARAM;
  VLQ_REC_HANDLE recorder = nullptr;
  const LONG rc = VelkRECCreateObject(&recorder);
  if (rc != VLQ_REC_EC_SUCCESS) return rc == VLQ_REC_EC_OUTOFMEMORY ? CAP_EC_UNSUPPORTED : CAP_EC_OUT_OF_RESOURCE;
  // Stays 0 if the property cannot be read, which reports no acceleration rather than an error.
  DWORD value = 0;
  if (dwVideoEncoderType == 2) {
    VelkRECGetEncoderProperty(recorder, VLQ_REC_MPEG4VIDEOENC_HWVACAPS, &value);
  } else if (dwVideoEncoderType == 4) {
    VelkRECGetEncoderProperty(recorder, VLQ_REC_H265VIDEOENC_HWVACAPS, &value);
  } else {
    VelkRECDeleteObject(recorder);
    return CAP_EC_INVALID_PARAM;
  }
  VelkRECDeleteObject(recorder);
  *pdwCapabilities = value & (0x1 | 0x2 | 0x4 | 0xF0000);
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::GetHardwareVideoAccelerationCapabilities(DWORD* pdwCapabilities) {
  if (!pdwCapabilities) return CAP_EC_INVALID_PARAM;
  DWORD caps = 0;
  const LONG result = GetVideoAccelerationCapabilities(2, &caps);
  if (result != CAP_EC_SUCCESS) return result;
  *pdwCapabilities = (caps & 0x1) ? 1 : 0;
  return CAP_EC_SUCCESS;
}

// The limits follow the final picture: 1920 x 1080 has 2073600 pixels and allows 8000 to 80000. An
// unknown size of 0 x 0 counts as the smallest class.
BOOL CCaptureDeviceGraph::IsValidMpeg2VideoBitrate(DWORD dwBitrate) {
  DWORD w = 0, h = 0;
  GetFinalResolution(&w, &h);
  const uint64_t pixels = static_cast<uint64_t>(w) * h;
  if (pixels <= kPixelsSD) return dwBitrate >= 2000 && dwBitrate <= 15000;
  if (pixels <= kPixelsXGA) return dwBitrate >= 4000 && dwBitrate <= 25000;
  return dwBitrate >= 8000 && dwBitrate <= 80000;
}

// Each default lies within the range IsValidMpeg2VideoBitrate allows for the same picture size, so
// the classes of both must change together.
void CCaptureDeviceGraph::GetDefaultMpeg2VideoBitrate(DWORD* pdwBitrate) {
  DWORD w = 0, h = 0;
  GetFinalResolution(&w, &h);
  const uint64_t pixels = static_cast<uint64_t>(w) * h;
  *pdwBitrate = pixels <= kPixelsSD ? 6000 : pixels <= kPixelsXGA ? 13000 : 25000;
}

void CCaptureDeviceGraph::GetDefaultMpeg4VideoBitrate(DWORD* pdwBitrate) {
  DWORD w = 0, h = 0;
  GetFinalResolution(&w, &h);
  const uint64_t pixels = static_cast<uint64_t>(w) * h;
  *pdwBitrate = pixels <= kPixelsSD ? 4000 : pixels <= kPixelsXGA ? 9000 : 15000;
}

void CCaptureDeviceGraph::GetDefaultEncoderVideoBitrate(DWORD* pdwBitrate) {
  GetDefaultMpeg4VideoBitrate(pdwBitrate);
}

// Rates are in hundredths of a frame per second. The default case gives half a second of pictures,
// kept within 10 to 30: 6000 gives 30, 1500 gives 7 and is raised to 10, and an unknown rate of 0
// also ends at 10.
void CCaptureDeviceGraph::GetDefaultMpeg4GOPLength(DWORD* pdwGOPLength) {
  DWORD rate = 0;
  GetOutputFrameRate(&rate);
  DWORD gop;
  switch (rate) {
    case 2400: case 2500: case 5000:
      gop = 24;
      break;
    case 2997: case 3500: case 5994: case 5600: case 7000: case 7200: case 7500: case 8500:
      gop = 30;
      break;
    default:
      gop = rate / 200;  // 15 at 30.00 frames per second
      break;
  }
  *pdwGOPLength = gop < 10 ? 10 : gop > 30 ? 30 : gop;
}

void CCaptureDeviceGraph::GetDefaultEncoderGOPLength(DWORD* pdwGOPLength) {
  GetDefaultMpeg4GOPLength(pdwGOPLength);
}

}  // namespace VelkCapAPI

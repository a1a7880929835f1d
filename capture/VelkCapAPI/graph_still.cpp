// Stills of the video processor (to a buffer, to files, one or a timed
// series) and its motion detection.
#include <new>

#include "capture_device_graph.h"

namespace VelkCapAPI {

namespace {

// The processor's capture kind of a still-image type (others unchanged).
DWORD StillKind(DWORD dwImageType) {
  // Numbers outside 1 to 4 pass through, so CaptureImageStop can also be handed a processor kind
  // directly. CaptureImageStart refuses them earlier.
  switch (dwImageType) {
    case 1: return VLQ_VIDEOPROC_SAVE_BMP;
    case 2: return VLQ_VIDEOPROC_SAVE_JPEG;
    case 3: return VLQ_VIDEOPROC_SAVE_PNG;
    case 4: return VLQ_VIDEOPROC_SAVE_TIFF;
    default: return dwImageType;
  }
}

// The capture-active flag of a still kind (-1 none).
int StillFlag(DWORD dwKind) {
  // Indexes into m_bCaptureKind. Slot 2 belongs to none of the still kinds, so the numbers are not
  // consecutive.
  switch (dwKind) {
    case VLQ_VIDEOPROC_SAVE_BMP: return 0;
    case VLQ_VIDEOPROC_SAVE_JPEG: return 1;
    case VLQ_VIDEOPROC_SAVE_PNG: return 3;
    case VLQ_VIDEOPROC_SAVE_TIFF: return 4;
    default: return -1;
  }
}

// Walked when all stills are stopped. Each kind listed must have a slot in StillFlag, because the
// index is used there without a check for -1.
constexpr DWORD kStillKinds[] = {VLQ_VIDEOPROC_SAVE_BMP, VLQ_VIDEOPROC_SAVE_JPEG, VLQ_VIDEOPROC_SAVE_PNG,
                                 VLQ_VIDEOPROC_SAVE_TIFF};

// 1080 becomes 1088, while 1920 is already a multiple of 16 and stays.
DWORD RoundUp16(DWORD v) { return (v + 15) / 16 * 16; }

}  // namespace

LONG CCaptureDeviceGraph::CaptureSingleImageToBuffer(BYTE* pBuffer, LONG* plBufferSize, BOOL bOverlayMix,
                                                     DWORD dwTimeout) {
  // Runs ahead of the state checks, so it is also called when the capture is then refused.
  SetCaptureAlgorithm();
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spIVelkCapture) return CAP_EC_UNKNOWN_ERROR;
  return m_spIVelkCapture->CaptureSingleImageToBuffer(pBuffer, plBufferSize, bOverlayMix, dwTimeout);
}

// Queried anew for each request. The pointer stays null when there is no processor or it lacks the
// interface, and callers test for that instead of a result code.
CComPtr<IVelkCapture> CCaptureDeviceGraph::StillCapture() {
  CComPtr<IVelkCapture> capture;
  if (m_spVideoProcessor) m_spVideoProcessor.QueryInterface(&capture);
  return capture;
}

BOOL CCaptureDeviceGraph::IsValidCaptureImageInfo(const CaptureImageInfo* pInfo) {
  if (!pInfo || pInfo->dwVersion != 1) return FALSE;
  if (pInfo->dwImageType < 1 || pInfo->dwImageType > 4) return FALSE;
  if (pInfo->dwCaptureType > 1) return FALSE;
  if (pInfo->dwDurationMode != 1 && pInfo->dwDurationMode != 2) return FALSE;
  if (pInfo->dwCaptureType == 1) {
    DWORD rate = 0;
    GetOutputFrameRate(&rate);
    // The division drops the fraction: at a rate of 2997 up to 29 images per second pass and 30 is
    // refused. An unknown rate of 0 leaves only 0.
    if (pInfo->dwCapNumPerSec > rate / 100) return FALSE;
  }
  const RECT& rc = pInfo->rcCapRect;
  // An all-zero rectangle is accepted before the picture size is asked for, so it also passes
  // while that size is unknown.
  if (rc.left == 0 && rc.top == 0 && rc.right == 0 && rc.bottom == 0) return TRUE;
  if (rc.left < 0 || rc.top < 0 || rc.right < 0 || rc.bottom < 0) return FALSE;
  DWORD width = 0, height = 0;
  GetFinalResolution(&width, &height);
  // Also protects the subtractions below, where a zero size less one would wrap to a huge unsigned
  // limit.
  if (width == 0 || height == 0) return FALSE;
  if (DWORD(rc.left) > width - 1 || DWORD(rc.right) > width - 1) return FALSE;
  if (DWORD(rc.top) > height - 1 || DWORD(rc.bottom) > height - 1) return FALSE;
  // Right and bottom are inclusive, so 0 to 639 is 640 wide. Both sides must come out positive and
  // even, which refuses 0 to 640 as well as a reversed rectangle.
  const LONG cutWidth = rc.right - rc.left + 1, cutHeight = rc.bottom - rc.top + 1;
  return cutWidth > 0 && cutHeight > 0 && cutWidth % 2 == 0 && cutHeight % 2 == 0;
}

LONG CCaptureDeviceGraph::CaptureImageStart(CaptureImageInfo* pInfo) {
  SetCaptureAlgorithm();
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!IsValidCaptureImageInfo(pInfo)) return CAP_EC_INVALID_PARAM;
  DWORD rate = 0;
  GetOutputFrameRate(&rate);
  // Every frame: the series takes no rate of its own.
  if (pInfo->dwCapNumPerSec == rate / 100) pInfo->dwCapNumPerSec = 0;
  CComPtr<IVelkCapture> capture = StillCapture();
  if (!capture) return CAP_EC_UNKNOWN_ERROR;
  // Tried without touching a file that is already there.
  if (!CanCreateRecordFile(pInfo->lpFileName)) return CAP_EC_INVALID_PARAM;

  const DWORD kind = StillKind(pInfo->dwImageType);
  VideoCaptureInfo still = {pInfo->dwCaptureType, kind,     pInfo->bOverlayMix, pInfo->dwDurationMode,
                            pInfo->dwDuration,    pInfo->lpFileName, nullptr,   nullptr};
  VLQ_VIDEOPROC_CAPTURE_CALLBACK_INFO notify = {};
  notify.dwVersion = 1;
  // Zero, whether given by the caller or set above for the full rate, is sent as -1; at 2997 a
  // request for 29 therefore arrives as -1, and one for 10 as 10.
  notify.lCapNumPerSec = pInfo->dwCapNumPerSec ? static_cast<int32_t>(pInfo->dwCapNumPerSec) : -1;
  notify.rcCapRect = pInfo->rcCapRect;
  notify.lpEventCallback = &CCaptureDeviceGraph::ProcessorEventCallback;
  // The processor calls back into this object, so it must stay alive while a capture can still
  // report.
  notify.lpContext = this;
  // Marked before the start: a single image can end, and send its end
  // event, before the start returns.
  const int flag = StillFlag(kind);
  // Remembered because a capture of the same kind may already be running; a refused second start
  // must not mark that one as ended.
  const BOOL wasActive = m_bCaptureKind[flag];
  m_bCaptureKind[flag] = TRUE;
  if (FAILED(capture->CaptureVideoSequenceStart(still, &notify))) {
    m_bCaptureKind[flag] = wasActive;
    return CAP_EC_UNKNOWN_ERROR;
  }
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::CaptureImageStop(DWORD dwImageType) {
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  CComPtr<IVelkCapture> capture = StillCapture();
  if (!capture) return CAP_EC_UNKNOWN_ERROR;
  // Type 0 means all four still kinds; another value stops just that one.
  if (dwImageType != 0) {
    const DWORD kind = StillKind(dwImageType);
    if (FAILED(capture->CaptureVideoSequenceStop(kind, 0))) return CAP_EC_UNKNOWN_ERROR;
    const int flag = StillFlag(kind);
    // An unmapped type is still passed to the processor, but it has no slot to clear.
    if (flag >= 0) m_bCaptureKind[flag] = FALSE;
    return CAP_EC_SUCCESS;
  }
  for (DWORD kind : kStillKinds)
    if (FAILED(capture->CaptureVideoSequenceStop(kind, 0))) return CAP_EC_UNKNOWN_ERROR;
  // Cleared in a second pass, after all the stops have succeeded. If one fails, the method has
  // already returned with the flags as they were.
  for (DWORD kind : kStillKinds) m_bCaptureKind[StillFlag(kind)] = FALSE;
  return CAP_EC_SUCCESS;
}

// Switches one detector, named by its ID, on or off. The processor is given a pointer to the
// sensitivity map, so this class keeps a copy per ID for as long as the detector may read it, and
// replaces or erases that copy only after the processor has accepted the change.
LONG CCaptureDeviceGraph::MotionDetection(MotionDetectInfo* pInfo) {
  if (m_dwRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!m_spProcessorControl) return CAP_EC_UNKNOWN_ERROR;
  if (!pInfo || pInfo->dwVersion != 1) return CAP_EC_INVALID_PARAM;

  VLQ_VIDEOPROC_MOTION_INFO motion = {};
  motion.dwVersion = pInfo->dwVersion;
  motion.dwDetectID = pInfo->dwDetectID;
  motion.bEnableDetect = pInfo->bEnableDetect;
  // Switching off needs only the version and the ID; the remaining fields are not checked.
  if (!pInfo->bEnableDetect) {
    if (FAILED(m_spProcessorControl->SetParameter(VLQ_VIDEOPROC_PARAM_MOTION_DETECT, &motion)))
      return CAP_EC_UNKNOWN_ERROR;
    // The detector is gone, and with it the processor's use of its map.
    m_MotionSensitivityMaps.erase(pInfo->dwDetectID);
    return CAP_EC_SUCCESS;
  }

  if (pInfo->dwRefFrameDistance < 1 || pInfo->dwRefFrameDistance > 1000) return CAP_EC_INVALID_PARAM;
  if (pInfo->dwNoMotionTransitionTime < 1 || pInfo->dwNoMotionTransitionTime > 30) return CAP_EC_INVALID_PARAM;
  DWORD width = 0, height = 0;
  GetClippedVideoSize(&width, &height);
  // Without the picture's size the blocks cannot be laid out.
  if (width == 0 || height == 0) return CAP_EC_UNKNOWN_ERROR;
  const DWORD blockWidth = pInfo->dwMotionBlockWidth, blockHeight = pInfo->dwMotionBlockHeight;
  if (blockWidth == 0 || blockWidth % 16 || blockWidth > width) return CAP_EC_INVALID_PARAM;
  if (blockHeight == 0 || blockHeight % 16 || blockHeight > height) return CAP_EC_INVALID_PARAM;
  // Counts whole blocks over the size rounded up to 16. For 1920 x 1080 with 64 x 64 blocks that
  // is 1920 / 64 = 30 by 1088 / 64 = 17, so 510 map entries are needed; a larger map is accepted
  // and its tail ignored.
  const DWORD blocks = RoundUp16(width) / blockWidth * (RoundUp16(height) / blockHeight);
  if (blocks > pInfo->dwMapSize || !pInfo->pwMotionSensitivityMap) return CAP_EC_INVALID_PARAM;
  for (DWORD i = 0; i < blocks; ++i) {
    const WORD entry = pInfo->pwMotionSensitivityMap[i];
    // The low byte is the sensitivity, 0 to 39 or 255, and the high byte the share, 0 to 20.
    // 0x0A14 reads as sensitivity 20 with share 10, while 0x1514 has share 21 and is refused.
    const DWORD sensitivity = entry & 0xFF, share = entry >> 8;
    if ((sensitivity > 39 && sensitivity != 255) || share > 20) return CAP_EC_INVALID_PARAM;
  }

  std::vector<WORD> map;
  try {
    // Copied so that the caller may free its own array after the call. Running out of memory
    // becomes a result code and the detector stays as it was.
    map.assign(pInfo->pwMotionSensitivityMap, pInfo->pwMotionSensitivityMap + blocks);
  } catch (const std::bad_alloc&) {
    return CAP_EC_OUT_OF_RESOURCE;
  }
  motion.wRefFrameDistance = static_cast<uint16_t>(pInfo->dwRefFrameDistance);
  motion.wNoMotionTransitionTime = static_cast<uint16_t>(pInfo->dwNoMotionTransitionTime);
  motion.wMotionBlockWidth = static_cast<uint16_t>(blockWidth);
  motion.wMotionBlockHeight = static_cast<uint16_t>(blockHeight);
  // Points into the local vector, which must not be resized from here on; on success its buffer
  // moves into the member, on failure it is freed on return.
  motion.pwMotionSensitivityMap = map.data();
  motion.dwMapSize = blocks;
  motion.lpNotifyMotion = reinterpret_cast<VLQ_VIDEOPROC_MOTION_CALLBACK>(pInfo->lpNotifyMotion);
  motion.lpCallbackUserData = pInfo->lpCallbackUserData;
  // A refused map leaves the detector's earlier one in the processor's use.
  if (FAILED(m_spProcessorControl->SetParameter(VLQ_VIDEOPROC_PARAM_MOTION_DETECT, &motion)))
    return CAP_EC_UNKNOWN_ERROR;
  // The moved vector keeps the buffer the processor was given.
  m_MotionSensitivityMaps[pInfo->dwDetectID] = std::move(map);
  return CAP_EC_SUCCESS;
}

}  // namespace VelkCapAPI

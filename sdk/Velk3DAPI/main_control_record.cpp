#include "main_control.h"

namespace Velk3DAPI {

LONG CMainControl::StartRecordAVI(LPCWSTR) { return VLQ_3D_EC_UNKNOWN_ERROR; }
LONG CMainControl::StartRecordMP4(LPCWSTR) { return VLQ_3D_EC_UNKNOWN_ERROR; }
LONG CMainControl::StartRecordMPG(LPCWSTR) { return VLQ_3D_EC_UNKNOWN_ERROR; }
LONG CMainControl::CaptureDataCallbackStart() { return VLQ_3D_EC_UNKNOWN_ERROR; }
void CMainControl::StopRecord() {}
int32_t CALLBACK CMainControl::CaptureVideo(VLQ_CALLBACK_VIDEO_FORMAT, BYTE*, int32_t, int64_t, void*) { return 1; }
void CALLBACK CMainControl::CaptureAudio(void*, void*) {}

}  // namespace Velk3DAPI

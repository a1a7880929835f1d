#include "main_control.h"

namespace Velk3DAPI {

CMainControl::CMainControl(HWND hWnd) : m_hWnd(hWnd) {}
CMainControl::~CMainControl() = default;

LONG CMainControl::StartStreaming() { return VLQ_3D_EC_UNKNOWN_ERROR; }
LONG CMainControl::StopStreaming() { return VLQ_3D_EC_SUCCESS; }
LONG CMainControl::SetDataProperty(DWORD, const void*) { return 1; }
LONG CMainControl::ProcessInputData(const VLQ_3D_INPUT_DATA*) { return VLQ_3D_EC_SUCCESS; }
LONG CMainControl::CaptureVideoSequenceStart(const VLQ_3D_CAPTURE_INFO&) { return VLQ_3D_EC_UNKNOWN_ERROR; }
LONG CMainControl::CaptureVideoSequenceStop(DWORD) { return VLQ_3D_EC_SUCCESS; }
LONG CMainControl::SetEventCallback(VLQ_3D_EVENT_CALLBACK, DWORD, void*) { return VLQ_3D_EC_INVALID_PARAM; }
LONG CMainControl::SetVideoWindowPosition(const RECT*) { return VLQ_3D_EC_INVALID_PARAM; }
LONG CMainControl::RepaintVideo() { return VLQ_3D_EC_SUCCESS; }
int CMainControl::CheckParamValid() { return 0; }
LONG CMainControl::CaptureDataCallbackStop(CCaptureGraph*&, BOOL) { return VLQ_3D_EC_SUCCESS; }
int32_t CALLBACK CMainControl::OnCaptureEvent(DWORD, VLQ_3D_CAPTURE_EVENT*, void*) { return 0; }
CCaptureGraph* CMainControl::CreateCaptureGraph(CCaptureGraph*&) { return nullptr; }
CCaptureGraph* CMainControl::DetachCaptureGraph(CCaptureGraph*& slot) {
  CCaptureGraph* graph = slot;
  slot = nullptr;
  return graph;
}

}  // namespace Velk3DAPI

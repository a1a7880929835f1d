// Construction, destruction, Initialize, Run and the settings file of the capture object.
#include "capture_device_graph.h"

namespace VelkCapAPI {

CCaptureDeviceGraph::CCaptureDeviceGraph(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : m_dwDeviceIndex(dwDeviceIndex), m_dwCaptureType(dwCaptureType) {
  (void)hWnd;
  InitEncoderSettings();
}

CCaptureDeviceGraph::~CCaptureDeviceGraph() {
  Uninitialize();
  delete m_pCardInfo;
  m_pCardInfo = nullptr;
}

HRESULT CCaptureDeviceGraph::GetIniFileSetting(LPCWSTR lpIniFile) {
  (void)lpIniFile;
  return E_NOTIMPL;
}

LONG CCaptureDeviceGraph::Run(LONG dwRunMode) {
  (void)dwRunMode;
  return CAP_EC_UNSUPPORTED;
}

HRESULT CCaptureDeviceGraph::Stop() {
  return E_NOTIMPL;
}

}  // namespace VelkCapAPI

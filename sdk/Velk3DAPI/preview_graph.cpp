#include "preview_graph.h"

namespace Velk3DAPI {

CPreviewGraph::CPreviewGraph(DWORD dwInputType, DWORD dwInputVideoLayout, DWORD dwOutputVideoLayout,
                             DWORD dwDisplayMode, BOOL bVideoPreviewEnabled)
    : m_dwInputType(dwInputType),
      m_dwInputVideoLayout(dwInputVideoLayout),
      m_dwOutputVideoLayout(dwOutputVideoLayout),
      m_dwDisplayMode(dwDisplayMode),
      m_bVideoPreviewEnabled(bVideoPreviewEnabled) {
  InitializeCriticalSection(&m_csControl);
  InitializeCriticalSection(&m_csTimeBase);
  InitializeCriticalSection(&m_csVideo);
  InitializeCriticalSection(&m_csAudio);
  InitializeCriticalSection(&m_csLeft);
  InitializeCriticalSection(&m_csRight);
}

CPreviewGraph::~CPreviewGraph() {
  StopStreaming();
  DeleteCriticalSection(&m_csRight);
  DeleteCriticalSection(&m_csLeft);
  DeleteCriticalSection(&m_csAudio);
  DeleteCriticalSection(&m_csVideo);
  DeleteCriticalSection(&m_csTimeBase);
  DeleteCriticalSection(&m_csControl);
}

int32_t CPreviewGraph::SetDataProperty(int32_t, void*) { return 1; }
int32_t CPreviewGraph::StartStreaming(HWND) { return kUnknownError; }
int32_t CPreviewGraph::StopStreaming() { return 0; }
int32_t CPreviewGraph::ProcessInputData(const VLQ_PUSH_SAMPLE*) { return 1; }
int32_t CPreviewGraph::SetVideoWindowPosition(const RECT*) { return 0; }
int32_t CPreviewGraph::RepaintVideo() { return 0; }
DWORD CPreviewGraph::SelectedOutputLayout() const { return m_dwOutputVideoLayout; }
LONGLONG CPreviewGraph::TimeBase() const { return 0; }
BOOL CPreviewGraph::TimeBaseOpen() const { return TRUE; }

HRESULT CPreviewGraph::PreviewInitialize() { return E_NOTIMPL; }
HRESULT CPreviewGraph::LoadPushSource() { return E_NOTIMPL; }
HRESULT CPreviewGraph::SetSourceFilterParameters() { return E_NOTIMPL; }
HRESULT CPreviewGraph::LoadVideoProcessor() { return E_NOTIMPL; }
HRESULT CPreviewGraph::LoadEVR() { return E_NOTIMPL; }
HRESULT CPreviewGraph::SetEVRParameters() { return E_NOTIMPL; }
HRESULT CPreviewGraph::LoadAudioRender() { return E_NOTIMPL; }
HRESULT CPreviewGraph::SetSyncSource() { return E_NOTIMPL; }
void CPreviewGraph::SetFullScreenWindow(BOOL) {}
void CPreviewGraph::PreviewUnInitialize() {}
bool CPreviewGraph::StereoDisplayMode() const { return m_dwDisplayMode != 0 && (m_dwDisplayMode & 3) == 0; }
bool CPreviewGraph::UpdateTimeBase(const VLQ_PUSH_SAMPLE&) { return false; }

}  // namespace Velk3DAPI

// The forwarder of the multiplexers' new-file notifications to the
// application's event callback, and the stop or delete asked for from
// inside that callback: run on a thread of its own once the callback has
// returned, since the callback's thread is one the stop waits for.
#include "debug_trace.h"
#include "encoder_graph.h"

namespace VelkEncoderAPI {

namespace {
// The graph whose event callback runs on this thread.
thread_local CEncoderGraph* t_eventGraph = nullptr;
}  // namespace

LONG CALLBACK CEncoderGraph::ForwardFileEvent(LPCWSTR fileName, LPVOID context) {
  auto* g = static_cast<CEncoderGraph*>(context);
  VLQ_REC_EVENT_CALLBACK callback = g->m_EventCallbackInfo.lpCallback;
  if (!callback) return 0;
  CEncoderGraph* const outer = t_eventGraph;
  t_eventGraph = g;
  const LONG r = callback(VLQ_REC_EVENT_FILE_OPEN, const_cast<WCHAR*>(fileName), g->m_EventCallbackInfo.lpUserData);
  t_eventGraph = outer;
  return r;
}

DWORD WINAPI CEncoderGraph::DeferredStopThread(LPVOID self) {
  auto* g = static_cast<CEncoderGraph*>(self);
  g->StopRecord();
  HANDLE own = nullptr;
  {
    CAutoLock lock(&g->m_DeferredStopLock);
    g->m_bDeferredDone = true;
    if (!g->m_bDeleteWhenStopped) return 0;
    own = g->m_hDeferredStop;
    g->m_hDeferredStop = nullptr;
  }
  if (own) CloseHandle(own);
  delete g;
  return 0;
}

bool CEncoderGraph::DeferDelete() {
  if (t_eventGraph != this) return false;
  CAutoLock lock(&m_DeferredStopLock);
  m_bDeleteWhenStopped = true;
  if (m_hDeferredStop && !m_bDeferredDone) return true;  // that thread deletes the object
  if (m_hDeferredStop) CloseHandle(m_hDeferredStop);  // it has ended
  m_bDeferredDone = false;
  m_hDeferredStop = CreateThread(nullptr, 0, &DeferredStopThread, this, 0, nullptr);
  return m_hDeferredStop != nullptr;
}

LONG CEncoderGraph::StopOrDefer() {
  if (t_eventGraph != this) {
    JoinDeferredStop();
    return LONG(StopRecord());
  }
  // The callback's thread is one the stop waits for (a multiplexer's own
  // thread, or a push holding an input lock).
  CAutoLock lock(&m_DeferredStopLock);
  if (!m_hDeferredStop) {
    m_bDeferredDone = false;
    m_hDeferredStop = CreateThread(nullptr, 0, &DeferredStopThread, this, 0, nullptr);
  }
  if (!m_hDeferredStop) return LONG(E_FAIL);
  Trace().Time("Stop asked for in the event callback: the recording stops once it returns\n");
  return 0;
}

void CEncoderGraph::JoinDeferredStop() {
  if (t_eventGraph == this) return;
  HANDLE h;
  {
    CAutoLock lock(&m_DeferredStopLock);
    h = m_hDeferredStop;
    m_hDeferredStop = nullptr;
  }
  if (!h) return;
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
}

}  // namespace VelkEncoderAPI

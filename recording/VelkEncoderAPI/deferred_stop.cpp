// The forwarder of the multiplexers' new-file notifications to the
// application's event callback, and the stop or delete asked for from
// inside that callback: run on a thread of its own once the callback has
// returned, since the callback's thread is one the stop waits for.
#include <memory>
#include <new>

#include "debug_trace.h"
#include "encoder_graph.h"

namespace VelkEncoderAPI {

namespace {
// The graph whose event callback runs on this thread.
thread_local CEncoderGraph* t_eventGraph = nullptr;

// The threads of deferred stops that deleted their graph: each one parked
// joins the one parked before it, and the last is joined when the module
// unloads.
class CParkedStops {
 public:
  ~CParkedStops() { Park(nullptr); }
  void Park(std::unique_ptr<CWorkerThread> stop) {
    std::unique_ptr<CWorkerThread> before;
    {
      CAutoLock lock(&m_lock);
      before = std::move(m_parked);
      m_parked = std::move(stop);
    }
    if (before) before->Join();
  }

 private:
  CCritSec m_lock;
  std::unique_ptr<CWorkerThread> m_parked;
};
CParkedStops g_parked;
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

void CEncoderGraph::DeferredStop() {
  StopRecord();
  std::unique_ptr<CWorkerThread> own;
  {
    CAutoLock lock(&m_DeferredStopLock);
    m_bDeferredDone = true;
    if (!m_bDeleteWhenStopped) return;
    own = std::move(m_pDeferredStop);
  }
  delete this;
  if (own) g_parked.Park(std::move(own));
}

// Under the deferred-stop lock.
bool CEncoderGraph::StartDeferredStop() {
  if (!m_pDeferredStop) m_pDeferredStop.reset(new (std::nothrow) CWorkerThread);
  if (!m_pDeferredStop) return false;
  m_pDeferredStop->Join();  // one that has ended
  m_bDeferredDone = false;
  return m_pDeferredStop->Start([this] { DeferredStop(); });
}

bool CEncoderGraph::DeferDelete() {
  if (t_eventGraph != this) return false;
  CAutoLock lock(&m_DeferredStopLock);
  m_bDeleteWhenStopped = true;
  if (m_pDeferredStop && m_pDeferredStop->Joinable() && !m_bDeferredDone) return true;  // that thread deletes the object
  return StartDeferredStop();
}

LONG CEncoderGraph::StopOrDefer() {
  if (t_eventGraph != this) {
    JoinDeferredStop();
    return LONG(StopRecord());
  }
  // The callback's thread is one the stop waits for (a multiplexer's own
  // thread, or a push holding an input lock).
  CAutoLock lock(&m_DeferredStopLock);
  if (!(m_pDeferredStop && m_pDeferredStop->Joinable()) && !StartDeferredStop()) return LONG(E_FAIL);
  Trace().Time("Stop asked for in the event callback: the recording stops once it returns\n");
  return 0;
}

void CEncoderGraph::JoinDeferredStop() {
  if (t_eventGraph == this) return;
  std::unique_ptr<CWorkerThread> stop;
  {
    CAutoLock lock(&m_DeferredStopLock);
    stop = std::move(m_pDeferredStop);
  }
  if (stop) stop->Join();
}

}  // namespace VelkEncoderAPI

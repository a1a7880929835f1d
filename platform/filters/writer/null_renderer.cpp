// Null Renderer: takes any media type and discards every sample at once,
// without waiting for the clock; end of stream reaches the graph as
// EC_COMPLETE as soon as it arrives. Like any renderer it holds the first
// sample while paused. Its counters answer IVelkNullRendererStats.
#include <atomic>
#include <new>

#include "velkwriter.h"
#include "writer_filters.h"

namespace velkwriter {

namespace {

class CNullRenderer : public CBaseRenderer, public IVelkNullRendererStats {
 public:

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IVelkNullRendererStats) return GetInterface(static_cast<IVelkNullRendererStats*>(this), ppv);
    return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample*) override {
    m_samples++;
    return S_OK;
  }
  // Time-stamped samples are rendered as soon as they arrive too.
  HRESULT ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
  // And the end of the stream is not held back until the last end time.
  HRESULT SendEndOfStream() override {
    if (!m_bEOS || m_bEOSDelivered) return NOERROR;
    return NotifyEndOfStream();
  }

  STDMETHODIMP Pause() override {
    {
      CAutoLock lock(&m_InterfaceLock);
      if (m_State == State_Stopped) {
        m_samples = 0;
        m_eos = 0;
      }
    }
    return CBaseRenderer::Pause();
  }
  HRESULT EndOfStream() override {
    if (m_State != State_Stopped) m_eos++;
    return CBaseRenderer::EndOfStream();
  }

  STDMETHODIMP_(LONG) GetSampleCount() override { return m_samples; }
  STDMETHODIMP_(LONG) GetEndOfStreamCount() override { return m_eos; }

  CNullRenderer(LPUNKNOWN pUnk, HRESULT* phr) : CBaseRenderer(CLSID_NullRenderer, NAME("Null Renderer"), pUnk, phr) {}

 private:
  std::atomic<LONG> m_samples{0};
  std::atomic<LONG> m_eos{0};
};

}  // namespace

CUnknown* CALLBACK CreateNullRenderer(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CNullRenderer>(pUnk, phr);
}

}  // namespace velkwriter

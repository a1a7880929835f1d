// "Velkora Audio Render": the platform's default audio device renderer
// ("Default DirectSound Device") held inside this object by aggregation,
// so that it answers every interface of that renderer (IBaseFilter,
// IReferenceClock, IBasicAudio, ...) as its own. The filter's class id as
// IPersist reports it is the inner renderer's.
#include <new>

#include "outside_renderers.h"
#include "velk_outside_renderers.h"

namespace velkrender {

namespace {

class CVelkAudioRender : public CUnknown {
 public:
  CVelkAudioRender(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(NAME("Velkora Audio Render"), pUnk) {
    HRESULT hr = CoCreateInstance(CLSID_DSoundRender, GetOwner(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&m_inner));
    if (FAILED(hr) && phr) *phr = hr;
  }
  ~CVelkAudioRender() override {
    if (m_inner) m_inner->Release();
  }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IUnknown || !m_inner) return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    return m_inner->QueryInterface(riid, ppv);
  }

 private:
  // The inner object's non-delegating unknown.
  IUnknown* m_inner = nullptr;
};

}  // namespace

CUnknown* CALLBACK CreateAudioRender(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVelkAudioRender>(pUnk, phr);
}

}  // namespace velkrender

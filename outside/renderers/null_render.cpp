// "Velk NULL Render": takes whatever media type it is offered and drops
// every sample as it arrives, without waiting for its time, so that the
// branch behind a callback filter or an unused decoder output ends in a
// renderer. End of stream reaches the graph at once.
#include <new>

#include "outside_renderers.h"
#include "velk_outside_renderers.h"

namespace velkrender {

namespace {

class CVelkNullRender : public CBaseRenderer {
 public:
  CVelkNullRender(LPUNKNOWN pUnk, HRESULT* phr)
      : CBaseRenderer(CLSID_VelkNullRender, NAME("Velk NULL Render"), pUnk, phr) {}

  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
  // Dropped now, whatever its time.
  HRESULT ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) override { return S_OK; }
  // And the end is not held back until the last sample's end time.
  HRESULT SendEndOfStream() override {
    if (!m_bEOS || m_bEOSDelivered) return NOERROR;
    return NotifyEndOfStream();
  }
};

}  // namespace

CUnknown* CALLBACK CreateNullRender(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVelkNullRender>(pUnk, phr);
}

}  // namespace velkrender

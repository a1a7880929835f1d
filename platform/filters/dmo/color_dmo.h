// The colour-control video effect DMO: brightness, contrast, hue and
// saturation applied to YUY2 or UYVY frames, set through IPropertyStore.
#pragma once

#include "dmo.h"
#include "propsys.h"
#include "streams.h"

namespace velkdmo {

// The four fields start at 0, and CColorControlDmo keeps one set of them in m_params, so a newly
// created DMO begins with all four settings at 0.
struct ColorParams {
  LONG brightness = 0;
  LONG contrast = 0;
  LONG hue = 0;
  LONG saturation = 0;
};

// Adjusts `bytes` bytes of packed 4:2:2 (whole groups of four; YUY2 order,
// or UYVY when `uyvy`) from src to dst.
void AdjustPacked422(const BYTE* src, BYTE* dst, size_t bytes, const ColorParams& p, bool uyvy);

// CUnknown lets the object be aggregated, which CDMOWrapperFilter::Init tries first. Because the
// class has both media interfaces, the wrapper can send a frame either way: through Process on the
// sample's own memory when the input is writable and the output connected, otherwise through
// ProcessInput and ProcessOutput with separate buffers. A change to the adjustment therefore has
// to hold on both paths.
class CColorControlDmo : public CUnknown, public IMediaObject, public IMediaObjectInPlace, public IPropertyStore {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CColorControlDmo>(LPUNKNOWN, HRESULT*);
  // Sends QueryInterface, AddRef and Release to the owner, so all the interfaces share one count,
  // which is the outer object's when the DMO is aggregated.
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMediaObject
  STDMETHODIMP GetStreamCount(DWORD* pcInputStreams, DWORD* pcOutputStreams) override;
  STDMETHODIMP GetInputStreamInfo(DWORD dwInputStreamIndex, DWORD* pdwFlags) override;
  STDMETHODIMP GetOutputStreamInfo(DWORD dwOutputStreamIndex, DWORD* pdwFlags) override;
  STDMETHODIMP GetInputType(DWORD dwInputStreamIndex, DWORD dwTypeIndex, DMO_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetOutputType(DWORD dwOutputStreamIndex, DWORD dwTypeIndex, DMO_MEDIA_TYPE* pmt) override;
  // The wrapper's pins use dwFlags in three ways: test only from CheckMediaType, 0 to set from
  // SetMediaType, and clear, with a null type, from BreakConnect.
  STDMETHODIMP SetInputType(DWORD dwInputStreamIndex, const DMO_MEDIA_TYPE* pmt, DWORD dwFlags) override;
  STDMETHODIMP SetOutputType(DWORD dwOutputStreamIndex, const DMO_MEDIA_TYPE* pmt, DWORD dwFlags) override;
  STDMETHODIMP GetInputCurrentType(DWORD dwInputStreamIndex, DMO_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetOutputCurrentType(DWORD dwOutputStreamIndex, DMO_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetInputSizeInfo(DWORD dwInputStreamIndex, DWORD* pcbSize, DWORD* pcbMaxLookahead,
                                DWORD* pcbAlignment) override;
  // The wrapper relies on this size twice: as the least buffer its output allocator must give, and
  // as the upper limit on the bytes it hands to Process.
  STDMETHODIMP GetOutputSizeInfo(DWORD dwOutputStreamIndex, DWORD* pcbSize, DWORD* pcbAlignment) override;
  STDMETHODIMP GetInputMaxLatency(DWORD dwInputStreamIndex, REFERENCE_TIME* prtMaxLatency) override;
  STDMETHODIMP SetInputMaxLatency(DWORD dwInputStreamIndex, REFERENCE_TIME rtMaxLatency) override;
  STDMETHODIMP Flush() override;
  STDMETHODIMP Discontinuity(DWORD dwInputStreamIndex) override;
  STDMETHODIMP AllocateStreamingResources() override { return S_OK; }
  STDMETHODIMP FreeStreamingResources() override { return S_OK; }
  STDMETHODIMP GetInputStatus(DWORD dwInputStreamIndex, DWORD* dwFlags) override;
  STDMETHODIMP ProcessInput(DWORD dwInputStreamIndex, IMediaBuffer* pBuffer, DWORD dwFlags,
                            REFERENCE_TIME rtTimestamp, REFERENCE_TIME rtTimelength) override;
  STDMETHODIMP ProcessOutput(DWORD dwFlags, DWORD cOutputBufferCount, DMO_OUTPUT_DATA_BUFFER* pOutputBuffers,
                             DWORD* pdwStatus) override;
  STDMETHODIMP Lock(LONG bLock) override;

  // IMediaObjectInPlace: the frame adjusted where it lies; at the neutral
  // settings nothing is touched.
  STDMETHODIMP Process(ULONG ulSize, BYTE* pData, REFERENCE_TIME refTimeStart, DWORD dwFlags) override;

  // IPropertyStore
  STDMETHODIMP GetCount(DWORD* cProps) override;
  STDMETHODIMP GetAt(DWORD iProp, PROPERTYKEY* pkey) override;
  STDMETHODIMP GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) override;
  STDMETHODIMP SetValue(REFPROPERTYKEY key, REFPROPVARIANT propvar) override;
  STDMETHODIMP Commit() override { return S_OK; }

 private:
  explicit CColorControlDmo(LPUNKNOWN pUnk);
  ~CColorControlDmo() override;
  LONG* Property(REFPROPERTYKEY key);
  DWORD FrameSize() const;
  void ReleaseHeld();

  CCritSec m_lock;
  CMediaType m_in;
  CMediaType m_out;
  bool m_inSet = false;
  bool m_outSet = false;
  ColorParams m_params;
  // There is room for one input buffer at a time. Its flags and times are kept beside it because
  // they arrive as arguments of ProcessInput and an IMediaBuffer has no place for them.
  IMediaBuffer* m_pHeld = nullptr;
  DWORD m_heldFlags = 0;
  REFERENCE_TIME m_heldTime = 0;
  REFERENCE_TIME m_heldLength = 0;
};

}  // namespace velkdmo

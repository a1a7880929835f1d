// An audio transform whose output format is chosen through IAMStreamConfig
// on its output pin. The filter lists the formats it offers for the
// connected input and says which output formats it accepts.
#pragma once

#include "mmreg.h"
#include "streams.h"

namespace velkacm {

// A WAVEFORMATEX audio type from a format record (with its extra bytes).
HRESULT MakeAudioType(const WAVEFORMATEX& wfx, CMediaType* pmt);
// The wave format of an audio type, or null when it carries none.
const WAVEFORMATEX* WaveFormat(const AM_MEDIA_TYPE* pmt);
// A PCM record (block align and byte rate computed).
WAVEFORMATEX PcmFormat(DWORD rate, WORD channels, WORD bits);

class CAudioConfigTransform;

class CConfigOutputPin : public CTransformOutputPin, public IAMStreamConfig {
 public:
  CConfigOutputPin(LPCTSTR pName, CAudioConfigTransform* pFilter, HRESULT* phr, LPCWSTR pPinName);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IAMStreamConfig
  STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override;
  STDMETHODIMP GetNumberOfCapabilities(int* piCount, int* piSize) override;
  STDMETHODIMP GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override;

  // The format chosen through SetFormat comes first, alone.
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

 private:
  CAudioConfigTransform* m_pConfig;
  CMediaType m_chosen;
  bool m_hasChosen = false;
};

class CAudioConfigTransform : public CTransformFilter {
 public:
  CAudioConfigTransform(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid);

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;

  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;

  // Output formats offered for the input format `in`: false past the end.
  virtual bool OfferedFormat(const WAVEFORMATEX& in, int index, CMediaType* pmt) = 0;
  // S_OK when `out` can be made from `in` (in is null while the input is
  // not connected: the output format alone is judged).
  virtual HRESULT AcceptsOutput(const WAVEFORMATEX* in, const WAVEFORMATEX& out) = 0;
  // The ranges reported by GetStreamCaps.
  virtual void Caps(AUDIO_STREAM_CONFIG_CAPS* caps) = 0;

  const WAVEFORMATEX* InputFormat();

 protected:
  // Output chunks of at most this many bytes for `out`.
  static LONG BufferBytes(const WAVEFORMATEX& out);
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
  // Output times run on from `base` by the samples delivered since.
  void ResetTimeline(REFERENCE_TIME base);
  // No timeline yet: the next timed input starts one (at 0 until then).
  void ClearTimeline();
  bool HasTimeline() const { return m_hasBase; }
  // Sends whole blocks of output (each of samplesPerBlock samples) in
  // buffer-sized samples stamped from the timeline.
  HRESULT DeliverOutput(const BYTE* data, size_t bytes, DWORD samplesPerBlock);

 private:
  REFERENCE_TIME m_base = 0;
  LONGLONG m_samplesOut = 0;
  bool m_hasBase = false;
  bool m_discontinuity = false;
};

}  // namespace velkacm

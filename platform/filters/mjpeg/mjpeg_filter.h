// The MJPEG video compressor: a transform from uncompressed video to MJPG
// frames, each a key frame. The output pin answers IAMStreamConfig and
// IAMVideoCompression; the filter names its quality page.
#pragma once

#include "mjpeg_encoder.h"
#include "streams.h"

namespace velkmjpeg {

class CMjpegCompressor;

// Carries the configuration interfaces but stores no settings itself. They live in the filter,
// where CMjpegCompressor::Transform reads the quality on the streaming thread.
class CMjpegOutputPin : public CTransformOutputPin, public IAMStreamConfig, public IAMVideoCompression {
 public:
  CMjpegOutputPin(LPCTSTR pName, CMjpegCompressor* pFilter, HRESULT* phr, LPCWSTR pPinName);

  // Several bases bring in IUnknown; this gives them one implementation that forwards to the
  // owner, and NonDelegatingQueryInterface adds the extra interfaces.
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IAMStreamConfig
  STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override;
  STDMETHODIMP GetNumberOfCapabilities(int* piCount, int* piSize) override;
  STDMETHODIMP GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override;

  // IAMVideoCompression
  STDMETHODIMP put_KeyFrameRate(LONG KeyFrameRate) override;
  STDMETHODIMP get_KeyFrameRate(LONG* pKeyFrameRate) override;
  STDMETHODIMP put_PFramesPerKeyFrame(LONG PFramesPerKeyFrame) override;
  STDMETHODIMP get_PFramesPerKeyFrame(LONG* pPFramesPerKeyFrame) override;
  STDMETHODIMP put_Quality(double Quality) override;
  STDMETHODIMP get_Quality(double* pQuality) override;
  STDMETHODIMP put_WindowSize(DWORDLONG WindowSize) override;
  STDMETHODIMP get_WindowSize(DWORDLONG* pWindowSize) override;
  STDMETHODIMP GetInfo(LPWSTR pszVersion, int* pcbVersion, LPWSTR pszDescription, int* pcbDescription,
                       LONG* pDefaultKeyFrameRate, LONG* pDefaultPFramesPerKey, double* pDefaultQuality,
                       LONG* pCapabilities) override;
  STDMETHODIMP OverrideKeyFrame(LONG FrameNumber) override;
  STDMETHODIMP OverrideFrameSize(LONG FrameNumber, LONG Size) override;

 private:
  // Taken without a reference: the pin is part of the filter and does not outlive it.
  CMjpegCompressor* m_pCompressor;
};

// Holds the negotiation, the settings and the encoder. Instances come from CreateInstance, as the
// constructor is private.
class CMjpegCompressor : public CTransformFilter, public ISpecifyPropertyPages {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  // The factory template needs this to reach the private constructor.
  friend CUnknown* velk::CreateFilterInstance<CMjpegCompressor>(LPUNKNOWN, HRESULT*);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  CBasePin* GetPin(int n) override;

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pPages) override;

  // Used at construction, reported by GetInfo and restored by a negative put_Quality. The encoder
  // maps it to quantiser 9.
  static constexpr double kDefaultQuality = 0.75;
  static constexpr LONG kDefaultKeyFrameRate = 1;

 private:
  // The pin reads and writes the private settings, the preferred type and the input pin directly.
  friend class CMjpegOutputPin;
  CMjpegCompressor(LPUNKNOWN pUnk, HRESULT* phr);

  // The output type for the connected input (E_UNEXPECTED without one).
  HRESULT DefaultOutputType(CMediaType* pmt);
  // The preferred type if it still fits the input, else the default one.
  HRESULT OutputType(CMediaType* pmt);
  // Bytes to reserve for one coded picture; call with the input connected.
  LONG OutputBufferSize();

  // Open from StartStreaming to StopStreaming; outside that span Encode refuses to work.
  MjpegEncoder m_encoder;
  // Settings, read by the streaming thread.
  CCritSec m_csSettings;
  // Guarded by m_csSettings, like the key frame rate.
  double m_quality = kDefaultQuality;
  // Kept so that get_KeyFrameRate returns what was set; coding does not depend on it.
  LONG m_keyFrameRate = kDefaultKeyFrameRate;
  // Set through IAMStreamConfig::SetFormat.
  CMediaType m_mtPreferred;
};

}  // namespace velkmjpeg

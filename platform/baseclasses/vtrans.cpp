#include "vtrans.h"

#include "evcode.h"
#include "profileapi.h"
#include "vfwmsgs.h"

namespace {

// Now in 100 ns units of the performance counter.
REFERENCE_TIME Now100ns() {
  LARGE_INTEGER count, freq;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&freq);
  if (freq.QuadPart <= 0) return 0;
  return (REFERENCE_TIME)llMulDiv(count.QuadPart, UNITS, freq.QuadPart, 0);
}

}  // namespace

CVideoTransformFilter::CVideoTransformFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid)
    : CTransformFilter(pName, pUnk, clsid),
      m_nKeyFramePeriod(0),
      m_nFramesSinceKeyFrame(0),
      m_bSkipping(FALSE),
      m_bNoSkip(FALSE),
      m_nWaitForKey(kWaitForKeyFrames),
      m_tDecodeStart(0),
      m_itrAvgDecode(0),
      m_itrLate(0),
      m_tQualityTime(0) {}

CVideoTransformFilter::~CVideoTransformFilter() = default;

void CVideoTransformFilter::ResetQuality() {
  m_nFramesSinceKeyFrame = 0;
  m_bSkipping = FALSE;
  m_nWaitForKey = kWaitForKeyFrames;
  m_itrLate = 0;
  m_tQualityTime = 0;
  m_bSampleSkipped = FALSE;
}

HRESULT CVideoTransformFilter::AlterQuality(Quality q) {
  if (m_bNoSkip) return S_FALSE;
  m_itrLate = q.Late;
  m_tQualityTime = q.TimeStamp;
  return S_OK;
}

HRESULT CVideoTransformFilter::EndFlush() {
  {
    CAutoLock lck(&m_csReceive);
    ResetQuality();
  }
  return CTransformFilter::EndFlush();
}

STDMETHODIMP CVideoTransformFilter::Stop() {
  HRESULT hr = CTransformFilter::Stop();
  CAutoLock lck(&m_csReceive);
  ResetQuality();
  m_bQualityChanged = FALSE;
  return hr;
}

BOOL CVideoTransformFilter::ShouldSkipFrame(IMediaSample* pIn) {
  const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
  if (props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) {
    // A key frame is never dropped, and ends a run of dropped frames; the
    // lateness measured before it is stale news now.
    if (m_nFramesSinceKeyFrame > m_nKeyFramePeriod) m_nKeyFramePeriod = m_nFramesSinceKeyFrame;
    m_nFramesSinceKeyFrame = 0;
    m_nWaitForKey = 0;
    if (m_bSkipping) {
      m_bSkipping = FALSE;
      m_itrLate = 0;
    }
    return FALSE;
  }
  ++m_nFramesSinceKeyFrame;
  if (m_nFramesSinceKeyFrame > m_nKeyFramePeriod) m_nKeyFramePeriod = m_nFramesSinceKeyFrame;
  if (m_nWaitForKey > 0) {
    --m_nWaitForKey;
    return TRUE;
  }
  if (m_bSkipping) return TRUE;
  if (m_bNoSkip || !(props->dwSampleFlags & AM_SAMPLE_TIMEVALID)) return FALSE;

  // Late by more than one frame plus the time a transform takes: the frames
  // up to the next key frame go, so that it arrives in time.
  REFERENCE_TIME frame = 0;
  if (props->dwSampleFlags & AM_SAMPLE_STOPVALID) frame = props->tStop - props->tStart;
  if (frame <= 0) frame = UNITS / 30;
  const REFERENCE_TIME late = m_itrLate;
  if (late <= frame + m_itrAvgDecode) return FALSE;
  m_bSkipping = TRUE;
  if (!m_bQualityChanged) {
    m_bQualityChanged = TRUE;
    NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
  }
  (void)pIn;
  return TRUE;
}

HRESULT CVideoTransformFilter::Receive(IMediaSample* pSample) {
  AM_SAMPLE2_PROPERTIES* const pProps = m_pInput->SampleProps();
  if (pProps->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(pSample);

  if (ShouldSkipFrame(pSample)) {
    m_bSampleSkipped = TRUE;
    return NOERROR;
  }

  const BOOL bAfterSkip = m_bSampleSkipped;
  IMediaSample* pOutSample = NULL;
  HRESULT hr = InitializeOutputSample(pSample, &pOutSample);
  if (FAILED(hr)) {
    if (pOutSample) pOutSample->Release();
    return hr;
  }
  // The first picture after dropped ones does not follow on from the last.
  if (bAfterSkip) pOutSample->SetDiscontinuity(TRUE);

  // The downstream allocator may hand out a buffer of another format: the
  // output takes it before the transform fills the buffer.
  AM_MEDIA_TYPE* pmt = NULL;
  if (pOutSample->GetMediaType(&pmt) == S_OK && pmt != NULL) {
    CMediaType mt(*pmt);
    DeleteMediaType(pmt);
    hr = m_pOutput->CheckMediaType(&mt);
    if (hr == S_OK) hr = m_pOutput->SetMediaType(&mt);
    if (hr != S_OK) {
      pOutSample->Release();
      return AbortPlayback(FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED);
    }
  }

  m_tDecodeStart = Now100ns();
  hr = Transform(pSample, pOutSample);
  const REFERENCE_TIME took = Now100ns() - m_tDecodeStart;
  m_itrAvgDecode = m_itrAvgDecode == 0 ? took : (m_itrAvgDecode * 7 + took) / 8;

  if (FAILED(hr)) {
    pOutSample->Release();
    return hr;
  }
  if (hr == NOERROR) {
    hr = m_pOutput->Deliver(pOutSample);
    m_bSampleSkipped = FALSE;
  } else {
    // S_FALSE: the transform chose to drop the frame.
    m_bSampleSkipped = TRUE;
    if (!m_bQualityChanged) {
      m_bQualityChanged = TRUE;
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
    }
    hr = NOERROR;
  }
  pOutSample->Release();
  return hr;
}

HRESULT CVideoTransformFilter::AbortPlayback(HRESULT hr) {
  NotifyEvent(EC_ERRORABORT, hr, 0);
  if (m_pOutput && m_pOutput->IsConnected() && !m_bEOSDelivered) {
    m_pOutput->DeliverEndOfStream();
    m_bEOSDelivered = TRUE;
  }
  return hr;
}

/*
 * Drives one codec from the streaming calls of a transform filter. Receive passes a sample to the
 * derived EncodeSample, which calls Encode for each full frame it has; every packet that comes out
 * goes through DeliverPacket, where WritePacket and PacketTimes fill the output sample. One input
 * may thus yield no output or several. m_bEndOfStream blocks input once draining has begun, and a
 * start or flush clears it along with the buffered input.
 */
#include "encoder_filter.h"

#include <algorithm>
#include <cstring>

namespace velkoutenc {

CEncoderFilter::CEncoderFilter(LPCTSTR name, LPUNKNOWN pUnk, REFCLSID clsid) : CTransformFilter(name, pUnk, clsid) {}

HRESULT CEncoderFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  CheckPointer(mtIn, E_POINTER);
  CheckPointer(mtOut, E_POINTER);
  HRESULT hr = CheckInputType(mtIn);
  if (hr != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  // Ends when GetMediaType runs out of positions. Offers are built from the connected input, and
  // format blocks are not compared.
  for (int i = 0;; i++) {
    CMediaType offered;
    hr = GetMediaType(i, &offered);
    if (hr != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    if (*offered.Type() == *mtOut->Type() && *offered.Subtype() == *mtOut->Subtype() &&
        *offered.FormatType() == *mtOut->FormatType())
      return S_OK;
  }
}

HRESULT CEncoderFilter::CheckTypePosition(int iPosition, int count, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (iPosition < 0) return E_INVALIDARG;
  if (!m_pInput->IsConnected()) return E_UNEXPECTED;
  // This is a success code, so callers must compare with S_OK instead of using FAILED.
  if (iPosition >= count) return VFW_S_NO_MORE_ITEMS;
  return S_OK;
}

HRESULT CEncoderFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pProps, E_POINTER);
  if (!m_pInput->IsConnected()) return E_UNEXPECTED;
  ALLOCATOR_PROPERTIES want = *pProps;
  want.cBuffers = std::max<LONG>(want.cBuffers, 4);
  want.cbBuffer = std::max(want.cbBuffer, OutputBufferSize());
  if (want.cbAlign <= 0) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed yet grant less than was asked, so the actual values decide.
  return actual.cBuffers >= 1 && actual.cbBuffer >= OutputBufferSize() ? S_OK : E_FAIL;
}

HRESULT CEncoderFilter::StartStreaming() {
  ResetInput();
  m_bFirstPacket = true;
  m_bEndOfStream = false;
  HRESULT hr = OpenEncoder();
  // OpenEncoder can fail after the codec is open; closing it makes Receive answer
  // VFW_E_WRONG_STATE.
  if (FAILED(hr)) m_codec.Close();
  return hr;
}

HRESULT CEncoderFilter::StopStreaming() {
  m_codec.Close();
  ResetInput();
  return S_OK;
}

HRESULT CEncoderFilter::Receive(IMediaSample* pSample) {
  AM_SAMPLE2_PROPERTIES* const pProps = m_pInput->SampleProps();
  if (pProps->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(pSample);
  // The encoder works on the type it was opened with.
  if ((pProps->dwSampleFlags & AM_SAMPLE_TYPECHANGED) && pProps->pMediaType &&
      CMediaType(*pProps->pMediaType) != m_pInput->CurrentMediaType())
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (m_bEndOfStream) return VFW_E_SAMPLE_REJECTED_EOS;
  if (!m_codec.IsOpen()) return VFW_E_WRONG_STATE;
  return EncodeSample(pSample);
}

HRESULT CEncoderFilter::EndOfStream() {
  if (m_codec.IsOpen() && !m_bEndOfStream) {
    // Set before draining, so a repeated call does not drain again.
    m_bEndOfStream = true;
    // The tail must go in before the null frame, after which the encoder takes no more frames.
    HRESULT hr = EncodeTail();
    if (SUCCEEDED(hr)) hr = Encode(nullptr);
    if (FAILED(hr)) NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  return CTransformFilter::EndOfStream();
}

HRESULT CEncoderFilter::EndFlush() {
  {
    // What was buffered before the flush is dropped with the old encoder.
    CAutoLock lock(&m_csReceive);
    // When stopped there is no encoder to replace; the next start opens one.
    if (m_codec.IsOpen()) {
      m_codec.Close();
      ResetInput();
      m_bFirstPacket = true;
      m_bEndOfStream = false;
      HRESULT hr = OpenEncoder();
      if (FAILED(hr)) {
        m_codec.Close();
        NotifyEvent(EC_ERRORABORT, hr, 0);
      }
    }
  }
  return CTransformFilter::EndFlush();
}

HRESULT CEncoderFilter::Encode(const AVFrame* frame) {
  // A failed delivery ends the drain, but S_FALSE from Deliver passes as success.
  return m_codec.Encode(frame, [this](const AVPacket& pkt) { return DeliverPacket(pkt); });
}

LONG CEncoderFilter::WritePacket(const AVPacket& pkt, BYTE* dst, LONG room) {
  if (pkt.size > room) return -1;
  memcpy(dst, pkt.data, size_t(pkt.size));
  return pkt.size;
}

HRESULT CEncoderFilter::DeliverPacket(const AVPacket& pkt) {
  if (pkt.size <= 0) return S_OK;
  IMediaSample* pOut = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&pOut, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* dst = nullptr;
  hr = pOut->GetPointer(&dst);
  LONG written = SUCCEEDED(hr) ? WritePacket(pkt, dst, pOut->GetSize()) : -1;
  if (written < 0) {
    pOut->Release();
    // Tells a failed GetPointer, which keeps its own code, from a packet that did not fit.
    return FAILED(hr) ? hr : E_OUTOFMEMORY;
  }
  pOut->SetActualDataLength(written);
  REFERENCE_TIME start = 0, stop = 0;
  PacketTimes(pkt, &start, &stop);
  pOut->SetTime(&start, &stop);
  pOut->SetSyncPoint((pkt.flags & AV_PKT_FLAG_KEY) ? TRUE : FALSE);
  // Marks the first packet after a start or a flush.
  pOut->SetDiscontinuity(m_bFirstPacket ? TRUE : FALSE);
  m_bFirstPacket = false;
  hr = m_pOutput->Deliver(pOut);
  pOut->Release();
  return hr;
}

}  // namespace velkoutenc

/*
 * Turns SetParameter calls into media samples delivered downstream on the caller's own thread.
 * CDataRelay checks the record and passes it to the pin's Send, which takes a buffer from the
 * connection's allocator, copies the bytes, marks time and sync point, and delivers. The pin must
 * be connected and its allocator committed, so samples go through only while the filter is paused
 * or running. A flush uses the same entry point under another id.
 */
#include "data_relay.h"

#include <cstring>

#include "vlqrelay.h"

namespace vlqrelay {

namespace {

// How long a buffer request is retried when the allocator fails for a
// reason other than being unconnected or decommitted.
constexpr DWORD kBufferRetryMs = 1000;

}  // namespace

// --- Pin --------------------------------------------------------------------

CDataRelayOutPin::CDataRelayOutPin(HRESULT* phr, CDataRelay* filter)
    : CSourceStream(NAME("Data relay output pin"), phr, filter, u"Output") {}

HRESULT CDataRelayOutPin::CheckMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pFilter->pStateLock());
  // Only the major type and subtype count; the format block is not examined.
  if (pmt->majortype == MEDIATYPE_Video && (pmt->subtype == MEDIASUBTYPE_H264 || pmt->subtype == MEDIASUBTYPE_HEVC))
    return S_OK;
  return E_FAIL;
}

HRESULT CDataRelayOutPin::GetMediaType(int iPosition, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pFilter->pStateLock());
  // The base classes' type enumerator stops at any result but S_OK, so position 2 ends the list
  // after H264 and HEVC.
  if (iPosition < 0 || iPosition > 1) return E_FAIL;
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(iPosition == 0 ? &MEDIASUBTYPE_H264 : &MEDIASUBTYPE_HEVC);
  return S_OK;
}

HRESULT CDataRelayOutPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pProps, E_POINTER);
  CAutoLock lock(m_pFilter->pStateLock());
  // With a single buffer, the next request normally waits until downstream has released the
  // previous sample.
  pProps->cBuffers = 1;
  pProps->cbBuffer = CDataRelay::kBufferSize;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed yet grant less than was asked, so the actual size decides.
  if (actual.cbBuffer < CDataRelay::kBufferSize) return E_FAIL;
  return S_OK;
}

HRESULT CDataRelayOutPin::Send(REFERENCE_TIME start, const BYTE* data, int32_t length) {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  IMediaSample* sample = nullptr;
  HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  // Unconnected or stopped (decommitted) is final; anything else is asked
  // again for a while.
  const DWORD begin = GetTickCount();
  auto relay = static_cast<CDataRelay*>(m_pFilter);
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100
  // gives 512 ms. Connection and state are read again each round, so a stop or disconnect ends the
  // wait early.
  while (FAILED(hr) && hr != VFW_E_NOT_COMMITTED && hr != VFW_E_NOT_CONNECTED && IsConnected() &&
         !relay->IsStopped() && GetTickCount() - begin < kBufferRetryMs) {
    Sleep(1);
    hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  }
  if (FAILED(hr)) return hr;
  if (!sample) return E_UNEXPECTED;
  BYTE* dst = nullptr;
  hr = sample->GetPointer(&dst);
  if (FAILED(hr) || !dst) {
    // Every exit after this point must release the sample, or the buffer never returns to the
    // allocator.
    sample->Release();
    return FAILED(hr) ? hr : E_POINTER;
  }
  if (length > sample->GetSize()) {
    sample->Release();
    return E_INVALIDARG;
  }
  if (length) std::memcpy(dst, data, size_t(length));
  sample->SetActualDataLength(length);
  // -1 marks a sample that is not a sync point: it carries no time.
  if (start != -1) {
    sample->SetTime(&start, nullptr);
    sample->SetSyncPoint(TRUE);
  } else {
    sample->SetTime(nullptr, nullptr);
    sample->SetSyncPoint(FALSE);
  }
  hr = Deliver(sample);
  // Drops only this method's reference; a downstream filter that keeps the sample holds its own.
  sample->Release();
  return hr;
}

// --- Filter -----------------------------------------------------------------

CUnknown* CALLBACK CDataRelay::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return velk::CreateFilterInstance<CDataRelay>(outer, phr);
}

CDataRelay::CDataRelay(LPUNKNOWN outer, HRESULT* phr) : CSource(NAME("Velkora Data Relay Filter"), outer, CLSID_VelkDataRelay, phr) {
  if (FAILED(*phr)) return;
  // The pin adds itself to the filter's pin table, which deletes it.
  m_pPin = new (std::nothrow) CDataRelayOutPin(phr, this);
  if (!m_pPin) *phr = E_OUTOFMEMORY;
}

STDMETHODIMP CDataRelay::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IVelkCodecControl) return GetInterface(static_cast<IVelkCodecControl*>(this), ppv);
  return CSource::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(int32_t) CDataRelay::SetParameter(int32_t id, void* record) {
  switch (id) {
    case VLQ_RELAY_PARAM_SAMPLE: {
      if (!record) return E_POINTER;
      const VLQ_RELAY_SAMPLE& s = *static_cast<const VLQ_RELAY_SAMPLE*>(record);
      if (s.dwLength < 0 || s.dwLength > kBufferSize) return E_INVALIDARG;
      // A null pointer is accepted with length 0: Send then skips the copy and delivers an empty
      // sample.
      if (s.dwLength > 0 && !s.lpData) return E_POINTER;
      return m_pPin->Send(s.llStartTime, s.lpData, s.dwLength);
    }
    case VLQ_RELAY_PARAM_FLUSH: {
      // Fails when the pin is unconnected, and then no end of flush is sent.
      HRESULT hr = m_pPin->DeliverBeginFlush();
      if (FAILED(hr)) return hr;
      return m_pPin->DeliverEndFlush();
    }
    default:
      return E_INVALIDARG;
  }
}

STDMETHODIMP_(int32_t) CDataRelay::GetParameter(int32_t, void*) { return 0; }

STDMETHODIMP_(int32_t) CDataRelay::SetCallback(int32_t, void*, void*) { return 0; }

}  // namespace vlqrelay

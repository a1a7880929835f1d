/*
 * Carries the connection and delivery steps shared by push source pins, plus the helpers that
 * choose pins for a mask and wait for delivery threads. SetBuffers records the granted buffer
 * size, which BreakConnect clears. While streaming, a thread takes a sample with TakeBuffer, fills
 * it and passes it to DeliverStamped, which gives up the reference.
 */
#include "velk_push_output_pin.h"

namespace velk::pushsrc {

CPushOutputPin::CPushOutputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
                               PinKind kind)
    : CBaseOutputPin(objectName, filter, lock, phr, name), m_kind(kind) {}

HRESULT CPushOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  switch (m_kind) {
    case kPinVideo:
      if (pmt->majortype == MEDIATYPE_Video && AcceptsVideo(pmt->subtype)) return S_OK;
      break;
    case kPinAudio:
      if (pmt->majortype == MEDIATYPE_Audio && pmt->subtype == MEDIASUBTYPE_PCM) return S_OK;
      break;
    case kPinTs:
      if (pmt->majortype == MEDIATYPE_Stream && pmt->subtype == MEDIASUBTYPE_MPEG2_TRANSPORT) return S_OK;
      break;
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CPushOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (iPosition < 0) return E_INVALIDARG;
  // This is a success code, so a caller testing only FAILED would take the untouched type for an
  // offer.
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return OfferedType(pmt);
}

HRESULT CPushOutputPin::SetBuffers(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps, LONG count, LONG size) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pProps, E_POINTER);
  pProps->cBuffers = count;
  pProps->cbBuffer = size;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cBuffers < pProps->cBuffers || actual.cbBuffer < pProps->cbBuffer) return E_INVALIDARG;
  // Stores the granted size, which may exceed the requested one.
  m_cbBuffer = actual.cbBuffer;
  return S_OK;
}

// On success the caller owns one reference to the sample; on failure none is left and *dst is
// null.
IMediaSample* CPushOutputPin::TakeBuffer(BYTE** dst) {
  *dst = nullptr;
  IMediaSample* sample = nullptr;
  if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || !sample) return nullptr;
  if (FAILED(sample->GetPointer(dst)) || !*dst) {
    sample->Release();
    *dst = nullptr;
    return nullptr;
  }
  return sample;
}

HRESULT CPushOutputPin::DeliverStamped(IMediaSample* sample, LONG length, REFERENCE_TIME start) {
  sample->SetActualDataLength(length);
  REFERENCE_TIME stop = start + 1;
  sample->SetTime(&start, &stop);
  const HRESULT hr = Deliver(sample);
  // Released whether or not delivery succeeded, so the caller must not touch the sample again.
  sample->Release();
  return hr;
}

HRESULT CPushOutputPin::BreakConnect() {
  m_cbBuffer = 0;
  return CBaseOutputPin::BreakConnect();
}

std::vector<PinSpec> PinsForMask(int32_t mask) {
  // An exact comparison: mask 6 (4 with 2) falls through to the video and audio pair and gets no
  // transport stream pin.
  if (mask == VLQ_PUSH_TYPE_TS) return {{u"Output", kPinTs}};
  if (mask & (VLQ_PUSH_TYPE_AUDIO | VLQ_PUSH_TYPE_VIDEO)) return {{u"Video Output", kPinVideo}, {u"Audio Output", kPinAudio}};
  return {};
}

void AwaitThreads(const std::vector<HANDLE>& threads, const std::vector<CPushOutputPin*>& pins, DWORD waitMs) {
  bool late = false;
  // The waits run one after another, so three stuck threads at 500 ms each take 1.5 seconds.
  for (HANDLE h : threads)
    if (WaitForSingleObject(h, waitMs) != WAIT_OBJECT_0) late = true;
  // Decommitting makes a blocked GetDeliveryBuffer fail, so TakeBuffer returns null and the thread
  // can reach its exit check.
  if (!late) return;
  // What the threads use must outlive them: they are joined, not left.
  for (CPushOutputPin* p : pins)
    if (IMemAllocator* a = p->PeekAllocator()) a->Decommit();
}

}  // namespace velk::pushsrc

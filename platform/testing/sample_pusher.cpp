/*
 * Copies test bytes into a pooled media sample and hands it to an input pin's Receive on the
 * caller's thread. Open must succeed before Push, since it finds the pin's IMemInputPin and
 * commits the allocator.
 */
#include "sample_pusher.h"

#include <cstring>

namespace velk::dstest {

SamplePusher::~SamplePusher() {
  if (allocator_) allocator_->Decommit();
}

bool SamplePusher::Open(IPin* pin) {
  input_ = pin;
  if (!input_) return false;
  HRESULT hr = S_OK;
  CComPtr<IMemAllocator> allocator(new CMemAllocator(u"push", nullptr, &hr));
  ALLOCATOR_PROPERTIES want{2, kBufferBytes, 1, 0}, got{};
  if (FAILED(hr) || FAILED(allocator->SetProperties(&want, &got)) || FAILED(allocator->Commit())) return false;
  // Stored only once committed, so a non-null allocator_ tells Push that Open got this far.
  allocator_ = allocator;
  return true;
}

HRESULT SamplePusher::Push(const uint8_t* data, size_t size, const REFERENCE_TIME* start, const REFERENCE_TIME* stop) {
  if (!allocator_ || size > size_t(kBufferBytes)) return E_INVALIDARG;
  IMediaSample* sample = nullptr;
  // Blocks while the receiver still holds both buffers.
  HRESULT hr = allocator_->GetBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  if (size) std::memcpy(buffer, data, size);
  sample->SetActualDataLength(static_cast<long>(size));
  if (start) sample->SetTime(const_cast<REFERENCE_TIME*>(start), const_cast<REFERENCE_TIME*>(stop));
  hr = input_->Receive(sample);
  sample->Release();
  return hr;
}

}  // namespace velk::dstest

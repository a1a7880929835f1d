// Bytes pushed straight into a connected input pin's Receive, through an
// allocator of the pusher's own (1 MiB buffers, two of them).
#pragma once

#include <cstddef>
#include <cstdint>

#include "streams.h"
#include "velk_comptr.h"

namespace velk::dstest {

class SamplePusher {
 public:
  SamplePusher() = default;
  SamplePusher(const SamplePusher&) = delete;
  SamplePusher& operator=(const SamplePusher&) = delete;
  ~SamplePusher();
  // False when the pin takes no samples or the allocator cannot be committed.
  bool Open(IPin* pin);
  IMemInputPin* input() const { return input_; }
  // E_INVALIDARG before Open or for more than a buffer; else Receive's
  // answer. The sample is time-stamped when `start` is given.
  HRESULT Push(const uint8_t* data, size_t size, const REFERENCE_TIME* start = nullptr,
               const REFERENCE_TIME* stop = nullptr);

  static constexpr long kBufferBytes = 1 << 20;

 private:
  CComQIPtr<IMemInputPin> input_;
  CComPtr<IMemAllocator> allocator_;
};

}  // namespace velk::dstest

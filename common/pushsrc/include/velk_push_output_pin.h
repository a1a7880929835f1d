// The output pin both push sources build theirs on: its kind, the types
// it accepts, one offered type and the allocator size it agreed.
#pragma once

#include <atomic>
#include <initializer_list>
#include <vector>

#include "velk_push_media_types.h"

namespace velk::pushsrc {

class CPushOutputPin : public CBaseOutputPin {
 public:
  CPushOutputPin(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, PinKind kind);

  // Major type and subtype of the pin's kind; the format is not examined.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  // Position 0 only.
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  STDMETHODIMP Notify(IBaseFilter*, Quality) override { return E_NOTIMPL; }
  HRESULT BreakConnect() override;

  PinKind Kind() const { return m_kind; }
  // Bytes per buffer of the agreed allocator; 0 while not connected.
  LONG BufferSize() const { return m_cbBuffer.load(); }

  // A delivery buffer with its data pointer in `dst`; null when none.
  IMediaSample* TakeBuffer(BYTE** dst);
  // Stamps `length` bytes at [start, start + 1], delivers and releases.
  HRESULT DeliverStamped(IMediaSample* sample, LONG length, REFERENCE_TIME start);

 protected:
  virtual bool AcceptsVideo(const GUID& subtype) const = 0;
  virtual HRESULT OfferedType(CMediaType* pmt) = 0;
  // Asks for `count` buffers of `size` bytes; E_INVALIDARG when fewer or
  // smaller ones are granted.
  HRESULT SetBuffers(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps, LONG count, LONG size);

 private:
  const PinKind m_kind;
  std::atomic<LONG> m_cbBuffer{0};
};

}  // namespace velk::pushsrc

namespace velk::pushsrc {

struct PinSpec {
  LPCWSTR name;
  PinKind kind;
};

// The pins a source-type mask asks for: 4 alone gives "Output" (transport
// stream), a mask with bit 1 or 2 "Video Output" then "Audio Output", any
// other mask none.
std::vector<PinSpec> PinsForMask(int32_t mask);

// Gives each thread up to `waitMs` to end; when one is late, decommits the
// pins' allocators so that a thread waiting for a buffer goes on.
void AwaitThreads(const std::vector<HANDLE>& threads, const std::vector<CPushOutputPin*>& pins, DWORD waitMs);

}  // namespace velk::pushsrc

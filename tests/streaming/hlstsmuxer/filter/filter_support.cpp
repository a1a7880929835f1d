/*
 * Builds what the filter tests run on: a reference-counted filter, filled media samples, and a
 * source wired to a mux input. With passOn, RecordOn needs a pin that is already connected,
 * because the parser it wraps is chosen from the pin's kind. Samples come from a small committed
 * pool and return to it when their last reference goes.
 */
#include "filter_support.h"

#include <cstring>

namespace hlsfilttest {

FilterHolder::FilterHolder() {
  HRESULT hr = S_OK;
  CUnknown* unk = CHlsTsMuxer::CreateInstance(nullptr, &hr);
  if (!unk || FAILED(hr)) return;
  filter_ = static_cast<CHlsTsMuxer*>(unk);
  // The new object starts with a count of zero; this takes the single reference that the
  // destructor gives back.
  filter_->NonDelegatingAddRef();
}

FilterHolder::~FilterHolder() {
  if (filter_) filter_->NonDelegatingRelease();
}

SampleMaker::SampleMaker(long size) {
  if (FAILED(CreateMemoryAllocator(&allocator_))) return;
  ALLOCATOR_PROPERTIES want = {4, LONG(size), 1, 0};
  ALLOCATOR_PROPERTIES got = {};
  allocator_->SetProperties(&want, &got);
  allocator_->Commit();
}

SampleMaker::~SampleMaker() {
  if (allocator_) allocator_->Decommit();
}

CComPtr<IMediaSample> SampleMaker::Make(const std::vector<uint8_t>& bytes) {
  CComPtr<IMediaSample> sample = Fill(bytes);
  if (sample) sample->SetTime(nullptr, nullptr);
  return sample;
}

CComPtr<IMediaSample> SampleMaker::Make(const std::vector<uint8_t>& bytes, REFERENCE_TIME start,
                                        REFERENCE_TIME stop) {
  CComPtr<IMediaSample> sample = Fill(bytes);
  if (sample) sample->SetTime(&start, &stop);
  return sample;
}

CComPtr<IMediaSample> SampleMaker::Fill(const std::vector<uint8_t>& bytes) {
  CComPtr<IMediaSample> sample;
  // Without flags GetBuffer waits while all four buffers are out, so a test must not hold four
  // samples and ask for a fifth.
  if (!allocator_ || FAILED(allocator_->GetBuffer(&sample, nullptr, nullptr, 0))) return nullptr;
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  sample->SetActualDataLength(long(bytes.size()));
  return sample;
}

Feeder::Feeder(velk::dstest::GraphRunner& g, CHlsTsMuxer* mux, const CMediaType& mt) {
  src = velk::dstest::ScriptedSource::Create(mt);
  holder = src;
  g.Add(holder, u"src");
  FILTER_INFO info{};
  mux->QueryFilterInfo(&info);
  if (info.pGraph)
    info.pGraph->Release();
  else
    g.Add(static_cast<IBaseFilter*>(mux), u"mux");
  // There is no break, so with several free pins the last one in the list is used.
  for (CMuxInputPin* p : mux->inputPins)
    if (!p->IsConnected()) pin = p;
  CMediaType type(mt);
  hr = g.graph()->ConnectDirect(src->OutputPin(), pin, &type);
}

RecordingParser* RecordOn(CMuxInputPin* pin, bool passOn) {
  auto* r = new RecordingParser(passOn ? CMuxInputPin::MakeParser(pin->kind) : nullptr);
  pin->parser.reset(r);
  return r;
}

}  // namespace hlsfilttest

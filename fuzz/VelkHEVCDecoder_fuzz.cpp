// The HEVC decoder filter: the input cut at its start codes and pushed as
// samples through the input pin's Receive by a scripted source, then end
// of stream, into four
// decoders whose outputs are connected as YUY2, NV12, YV12 and RGB32, so
// every picture libde265 hands out (any size, chroma format or sample
// size, changing mid-stream) is converted to all four layouts.
#include <streams.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "hevc_filter.h"
#include "velk_dshow_testing.h"

namespace {

// Takes the types of one layout and signals each end of stream.
class NullSink : public CBaseFilter {
 public:
  class Pin : public CBaseInputPin {
   public:
    Pin(NullSink* f, HRESULT* phr) : CBaseInputPin(NAME("Null pin"), f, &f->m_lock, phr, u"In"), m_f(f) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
      return *mt->Type() == MEDIATYPE_Video && *mt->Subtype() == m_f->m_subtype ? S_OK : S_FALSE;
    }
    STDMETHODIMP EndOfStream() override {
      m_f->m_ended.Set();
      return S_OK;
    }

   private:
    NullSink* m_f;
  };
  explicit NullSink(const GUID& subtype)
      : CBaseFilter(NAME("Null sink"), nullptr, &m_lock, GUID_NULL), m_subtype(subtype) {
    HRESULT hr = S_OK;
    m_pin = new Pin(this, &hr);
  }
  ~NullSink() override { delete m_pin; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }

  CCritSec m_lock;
  GUID m_subtype;
  Pin* m_pin = nullptr;
  CAMEvent m_ended;
};

struct Lane {
  velk::dstest::ScriptedSource* src = nullptr;
  VelkHEVCDecoder::CVelkHEVCDec* dec = nullptr;
  NullSink* sink = nullptr;
  bool ok = false;
};

struct Harness {
  Lane lanes[4];

  Harness() {
    const GUID* subs[4] = {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_NV12, &MEDIASUBTYPE_YV12, &MEDIASUBTYPE_RGB32};
    for (int i = 0; i < 4; ++i) {
      Lane& l = lanes[i];
      l.src = velk::dstest::ScriptedSource::Create(velk::dstest::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_HEVC), 2,
                                                   1 << 20);
      l.src->NonDelegatingAddRef();
      HRESULT hr = S_OK;
      l.dec = static_cast<VelkHEVCDecoder::CVelkHEVCDec*>(VelkHEVCDecoder::CVelkHEVCDec::CreateInstance(nullptr, &hr));
      if (!l.dec) continue;
      l.dec->NonDelegatingAddRef();
      l.sink = new NullSink(*subs[i]);
      l.sink->NonDelegatingAddRef();
      l.ok = SUCCEEDED(l.src->OutputPin()->Connect(l.dec->GetPin(0), nullptr)) &&
             SUCCEEDED(l.dec->GetPin(1)->Connect(l.sink->m_pin, nullptr));
    }
  }
};

// Samples that each begin at a start code (the first may not).
std::vector<velk::dstest::ScriptItem> Samples(const uint8_t* data, size_t size) {
  std::vector<velk::dstest::ScriptItem> out;
  auto add = [&](size_t b, size_t e) {
    velk::dstest::ScriptItem it;
    it.data.assign(data + b, data + e);
    it.start = (REFERENCE_TIME)out.size() * 400000;
    it.has_stop = false;
    out.push_back(std::move(it));
  };
  size_t begin = 0;
  for (size_t i = 1; i + 2 < size; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      add(begin, i);
      begin = i;
      i += 2;
    }
  if (begin < size) add(begin, size);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* h = new Harness();
  if (size == 0 || size > (1 << 20)) return 0;
  const auto samples = Samples(data, size);
  for (Lane& l : h->lanes) {
    if (!l.ok) continue;
    l.src->SetScript(samples);
    l.sink->m_ended.Reset();
    for (IBaseFilter* f : {(IBaseFilter*)l.sink, (IBaseFilter*)l.dec, (IBaseFilter*)l.src}) f->Pause();
    for (IBaseFilter* f : {(IBaseFilter*)l.sink, (IBaseFilter*)l.dec, (IBaseFilter*)l.src}) f->Run(0);
    // Every picture drains before the end of stream comes.
    l.sink->m_ended.Wait();
    for (IBaseFilter* f : {(IBaseFilter*)l.sink, (IBaseFilter*)l.dec, (IBaseFilter*)l.src}) f->Stop();
  }
  return 0;
}

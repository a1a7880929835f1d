// The MPEG video decoder filter (filters/decoders/vlqvdec): the input cut
// at its start codes and pushed as samples by a scripted source, then end
// of stream, into decoders connected as YV12, YUY2, RGB32 and RGB8 at
// 720x576 4:2:0, and one more taking the same bytes as PES samples. The
// sinks refuse new types, so the pictures of every other size go through
// the refused renegotiation and the buffer checks.
#include <dvdmedia.h>
#include <streams.h>
#include <uuids.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "vdec_filter.h"
#include "velk_dshow_testing.h"

namespace {

// Takes the types of one layout (a new one only at connection) and signals
// each end of stream.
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
  explicit NullSink(const GUID& subtype) : CBaseFilter(NAME("Null sink"), nullptr, &m_lock, GUID_NULL), m_subtype(subtype) {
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

// 720x576 4:2:0 MPEG-2: sequence header and extension.
const BYTE kHeader[] = {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x23, 0x24, 0xA3, 0x81, 0xC0,
                        0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};

CMediaType InputType(const GUID& major) {
  CMediaType mt;
  mt.SetType(&major);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  mt.SetFormatType(&FORMAT_MPEG2Video);
  std::vector<BYTE> block(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + sizeof kHeader);
  reinterpret_cast<MPEG2VIDEOINFO*>(block.data())->cbSequenceHeader = sizeof kHeader;
  std::memcpy(block.data() + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), kHeader, sizeof kHeader);
  mt.SetFormat(block.data(), ULONG(block.size()));
  return mt;
}

struct Lane {
  velk::dstest::ScriptedSource* src = nullptr;
  vlqvdec::CMpegVideoDecoder* dec = nullptr;
  NullSink* sink = nullptr;
  bool ok = false;
};

struct Harness {
  static constexpr int kLanes = 5;
  Lane lanes[kLanes];

  Harness() {
    const GUID* subs[kLanes] = {&MEDIASUBTYPE_YV12, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB8,
                                &MEDIASUBTYPE_YV12};
    for (int i = 0; i < kLanes; ++i) {
      Lane& l = lanes[i];
      const CMediaType in = InputType(i == kLanes - 1 ? MEDIATYPE_MPEG2_PES : MEDIATYPE_Video);
      l.src = velk::dstest::ScriptedSource::Create(in, 2, 1 << 20);
      l.src->NonDelegatingAddRef();
      HRESULT hr = S_OK;
      l.dec = static_cast<vlqvdec::CMpegVideoDecoder*>(vlqvdec::CMpegVideoDecoder::CreateInstance(nullptr, &hr));
      if (!l.dec) continue;
      l.dec->NonDelegatingAddRef();
      l.sink = new NullSink(*subs[i]);
      l.sink->NonDelegatingAddRef();
      l.ok = SUCCEEDED(l.src->OutputPin()->Connect(l.dec->GetPin(0), &in)) &&
             SUCCEEDED(l.dec->GetPin(1)->Connect(l.sink->m_pin, nullptr));
    }
  }
};

// Samples that each begin at a start code (the first may not); times on
// every other one.
std::vector<velk::dstest::ScriptItem> Samples(const uint8_t* data, size_t size) {
  std::vector<velk::dstest::ScriptItem> out;
  auto add = [&](size_t b, size_t e) {
    velk::dstest::ScriptItem it;
    it.data.assign(data + b, data + e);
    it.start = REFERENCE_TIME(out.size()) * 400000 - 800000;
    it.has_time = it.sync_point = out.size() % 2 == 0;
    it.has_stop = false;
    it.discontinuity = out.empty();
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
    IBaseFilter* chain[] = {l.sink, l.dec, l.src};
    for (IBaseFilter* f : chain) f->Pause();
    for (IBaseFilter* f : chain) f->Run(0);
    // Every picture drains before the end of stream comes. A refused sample
    // (a PES header that does not hold) makes the source stop without one.
    while (!l.sink->m_ended.Wait(20))
      if (l.src->Delivered() > 0 && l.src->LastDeliverResult() != S_OK) break;
    for (IBaseFilter* f : chain) f->Stop();
  }
  return 0;
}

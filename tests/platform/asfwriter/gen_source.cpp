/*
 * Generates media samples on demand for tests, one streaming thread and one output pin per spec.
 * Create makes the source and its pins; the base class then drives each pin through type
 * negotiation, buffer setup and repeated FillBuffer calls. The test thread can poll Delivered and
 * Holding meanwhile, which is why those two values are atomic. The fill functions at the end
 * compute their output from the sample index alone, so a restarted run repeats the same data.
 */
#include "gen_source.h"

#include <cmath>
#include <cstring>

namespace asfwtest {

namespace {
// {5D1B0F5A-2C47-4E0B-9F31-7A6C2B9E4410}
const CLSID CLSID_GenSource = {0x5d1b0f5a, 0x2c47, 0x4e0b, {0x9f, 0x31, 0x7a, 0x6c, 0x2b, 0x9e, 0x44, 0x10}};
}  // namespace

class GenSource::Pin : public CSourceStream {
 public:
  // The base is initialized before spec_, so majortype is still read from spec before the move
  // empties it.
  Pin(GenSource* src, HRESULT* phr, GenPinSpec spec)
      : CSourceStream(NAME("Gen pin"), phr, src, spec.mt.majortype == MEDIATYPE_Video ? u"Video" : u"Audio"),
        spec_(std::move(spec)) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt == spec_.mt ? S_OK : E_FAIL; }
  HRESULT GetMediaType(int i, CMediaType* pmt) override {
    if (i < 0) return E_INVALIDARG;
    if (i > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = spec_.mt;
    return S_OK;
  }
  // The allocator may settle on other numbers than requested, so the actual buffer size is
  // checked: FillBuffer writes itemBytes in one go.
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override {
    req->cBuffers = 4;
    req->cbBuffer = spec_.itemBytes;
    if (req->cbAlign < 1) req->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = alloc->SetProperties(req, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer >= spec_.itemBytes ? S_OK : E_FAIL;
  }
  // Each run begins again at item 0. The delivered count keeps its old value until the first new
  // sample is filled.
  HRESULT OnThreadStartPlay() override {
    next_ = 0;
    holding_ = false;
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* s) override {
    // S_FALSE makes the base class send end of stream.
    if (next_ >= spec_.items) return S_FALSE;
    if (spec_.holdAfter >= 0 && next_ >= spec_.holdAfter) {
      // Held until a stop (or any request) comes; nothing more is sent
      // and no end of stream.
      holding_ = true;
      Command cmd;
      // CheckRequest only peeks, so the command stays for the base class loop to handle after the
      // return.
      for (int i = 0; i < 30000 && !CheckRequest(&cmd); ++i) Sleep(1);
      s->SetActualDataLength(0);
      return S_OK;
    }
    BYTE* p = nullptr;
    s->GetPointer(&p);
    spec_.fill(next_, p, spec_.itemBytes);
    s->SetActualDataLength(spec_.itemBytes);
    if (spec_.timestamps) {
      // Items lie end to end: item 3 with a duration of 400000 runs from 1200000 to 1600000.
      REFERENCE_TIME start = next_ * spec_.itemTime, stop = start + spec_.itemTime;
      s->SetTime(&start, &stop);
    } else {
      // Buffers are reused, so times must be cleared explicitly.
      s->SetTime(nullptr, nullptr);
    }
    s->SetSyncPoint(TRUE);
    ++next_;
    delivered_ = next_;
    return S_OK;
  }
  int Delivered() const { return delivered_; }
  bool Holding() const { return holding_; }

 private:
  GenPinSpec spec_;
  int next_ = 0;
  std::atomic<int> delivered_{0};
  std::atomic<bool> holding_{false};
};

GenSource::GenSource(HRESULT* phr) : CSource(NAME("Gen source"), nullptr, CLSID_GenSource, phr) {}

GenSource* GenSource::Create(std::vector<GenPinSpec> specs) {
  HRESULT hr = S_OK;
  GenSource* src = new GenSource(&hr);
  for (GenPinSpec& s : specs) new Pin(src, &hr, std::move(s));  // the pin adds itself to the source
  return src;
}

// Pins are numbered in spec order; an index past the last one gives 0.
int GenSource::Delivered(int pin) {
  return pin < m_iPins ? static_cast<Pin*>(m_paStreams[pin])->Delivered() : 0;
}

bool GenSource::Holding(int pin) { return pin < m_iPins && static_cast<Pin*>(m_paStreams[pin])->Holding(); }

// Each pixel pair takes four bytes, Y U Y V, so width must be even. Bars are 40 pixels wide with
// luma from 16 to 212, and shift left 4 pixels per index: at index 10, x = 0 falls in bar 1 with
// luma 44.
void FillYuy2Pattern(int index, int width, int height, BYTE* data) {
  for (int y = 0; y < height; ++y) {
    BYTE* row = data + size_t(y) * width * 2;
    for (int x = 0; x < width; x += 2) {
      const int bar = ((x + index * 4) / 40) % 8;
      const BYTE luma = BYTE(16 + bar * 28);
      row[x * 2 + 0] = luma;
      row[x * 2 + 1] = BYTE(64 + (y * 128) / height);
      row[x * 2 + 2] = luma;
      row[x * 2 + 3] = BYTE(192 - (x * 128) / width);
    }
  }
}

void FillTone(int index, int samplesPerBlock, int rate, int channels, double frequency, BYTE* data) {
  int16_t* out = reinterpret_cast<int16_t*>(data);
  for (int i = 0; i < samplesPerBlock; ++i) {
    // Time counts from the start of the tone, not of the block: block 2 of 1024 samples starts at
    // sample 2048, which keeps the phase continuous.
    const double t = double(int64_t(index) * samplesPerBlock + i) / rate;
    const int16_t v = int16_t(12000 * std::sin(2 * M_PI * frequency * t));
    for (int c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
}

}  // namespace asfwtest

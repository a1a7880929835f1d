// A sink for benchmark graphs: accepts any type, counts the samples and
// bytes it receives and the ends of stream, and lets the benchmark thread
// wait (without spinning, so the waiting costs no CPU) for a number of
// samples or for the end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "streams.h"

namespace velk::bench {

class CountingSink : public CBaseFilter {
 public:
  class Pin : public CBaseInputPin {
   public:
    Pin(CountingSink* f, HRESULT* phr) : CBaseInputPin(NAME("Counting pin"), f, &f->m_lock, phr, u"Input") {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    STDMETHODIMP Receive(IMediaSample* s) override {
      HRESULT hr = CBaseInputPin::Receive(s);
      if (hr != S_OK) return hr;
      std::lock_guard<std::mutex> lock(mu);
      bytes += s->GetActualDataLength();
      samples++;
      cv.notify_all();
      return S_OK;
    }
    STDMETHODIMP EndOfStream() override {
      std::lock_guard<std::mutex> lock(mu);
      ends++;
      cv.notify_all();
      return S_OK;
    }
    // Until `n` samples have arrived.
    void WaitFor(int64_t n) {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return samples.load() >= n; });
    }
    // Until the end of stream has come, at most `ms` milliseconds; whether
    // it came.
    bool WaitForEnd(int ms) {
      std::unique_lock<std::mutex> lock(mu);
      return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return ends.load() > 0; });
    }
    std::atomic<int64_t> bytes{0}, samples{0}, ends{0};
    std::mutex mu;
    std::condition_variable cv;
  };
  static CountingSink* Create() { return new CountingSink(); }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
  Pin* InputPin() { return m_pin; }
  ~CountingSink() override { delete m_pin; }

  // One pass of a chain of filters (this sink first, sources last): paused,
  // run, waited on to the end of stream, stopped. The samples received, or
  // -1 when no end came within `ms`.
  template <size_t N>
  int64_t RunChain(IBaseFilter* const (&chain)[N], int ms = 600000) {
    m_pin->samples = 0;
    m_pin->ends = 0;
    for (IBaseFilter* f : chain) f->Pause();
    for (IBaseFilter* f : chain) f->Run(0);
    const bool ended = m_pin->WaitForEnd(ms);
    for (IBaseFilter* f : chain) f->Stop();
    return ended ? int64_t(m_pin->samples) : -1;
  }

 private:
  CountingSink() : CBaseFilter(NAME("Counting sink"), nullptr, &m_lock, GUID_NULL) {
    HRESULT hr = S_OK;
    m_pin = new Pin(this, &hr);
  }
  CCritSec m_lock;
  Pin* m_pin = nullptr;
};

}  // namespace velk::bench

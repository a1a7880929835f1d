// Test filters for the pull path:
//   SeekParser    pulls from an IAsyncReader and delivers the bytes
//                 untimed; its output pin seeks in bytes (media time 1
//                 unit = 1 byte), restarting the pull from there.
//   TapRenderer   a base-class renderer that keeps the bytes rendered
//                 since the last flush and counts the flushes.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "streams.h"

namespace asynctest {

class SeekParser : public CBaseFilter {
 public:
  static SeekParser* Create();
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;

 private:
  class InputPin;
  class OutputPin;
  class Puller;
  class Seeking;
  SeekParser();
  ~SeekParser();
  CCritSec m_lock;
  CCritSec m_seekLock;
  std::unique_ptr<Puller> m_pPuller;
  InputPin* m_pInput = nullptr;
  OutputPin* m_pOutput = nullptr;
};

class TapRenderer : public CBaseRenderer {
 public:
  static TapRenderer* Create();
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample* pSample) override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  // Waits until `n` bytes have come since the last flush.
  bool WaitForBytes(size_t n, DWORD timeout_ms);
  std::vector<BYTE> Bytes();
  int Flushes();

 private:
  explicit TapRenderer(HRESULT* phr);
  std::mutex m_mu;
  std::condition_variable m_cv;
  std::vector<BYTE> m_bytes;
  int m_flushes = 0;
};

}  // namespace asynctest

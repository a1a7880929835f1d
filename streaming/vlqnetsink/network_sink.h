// The network sink filter: one input pin taking a transport stream, handed
// to a TS sender that sends it plain or in RTP over UDP or to TCP clients.
#pragma once

#include <ocidl.h>
#include <streams.h>
#include <velk_stream_status.h>

#include <atomic>
#include <memory>

#include "ts_sender.h"
#include "vlqnetsink.h"

namespace vlqnetsink {

class CNetworkSinkFilter;

// A rendered input pin that hands every accepted sample to OnReceiveSample
// under a receive lock of its own. Its end of stream is marked on the pin
// only: nothing is reported to the graph.
class CBaseRenderedPin : public CRenderedInputPin {
 public:
  CBaseRenderedPin(LPCTSTR objectName, CNetworkSinkFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name);

  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT Active() override;
  virtual HRESULT OnReceiveSample(IMediaSample*) { return S_OK; }

  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP ReceiveCanBlock() override { return S_OK; }

 protected:
  CNetworkSinkFilter* m_pOwner;
  CCritSec m_ReceiveLock;
  // Set under the receive lock; cleared by Active and EndFlush, which run
  // under the filter lock and so must not take the receive lock.
  std::atomic<bool> m_bEndOfStream{false};
};

// "Stream In": connects to any output pin.
class CStreamInputPin : public CBaseRenderedPin {
 public:
  CStreamInputPin(CNetworkSinkFilter* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT CompleteConnect(IPin*) override { return S_OK; }
  HRESULT OnReceiveSample(IMediaSample* sample) override;
};

class CNetworkSinkFilter : public CBaseFilter,
                           public ISpecifyPropertyPages,
                           public ITsUdpMulticastStreaming6,
                           public IVelkStreamStatus {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  CNetworkSinkFilter(LPUNKNOWN outer, HRESULT* phr);
  ~CNetworkSinkFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  LPAMOVIESETUP_FILTER GetSetupData() override { return nullptr; }
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP Stop() override;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pages) override;

  // ITsUdpMulticastStreaming
  STDMETHODIMP StartStreaming(LPCWSTR address, UINT port, int ttl) override;
  STDMETHODIMP StopStreaming() override;
  STDMETHODIMP SetRawTsMode(BOOL raw) override;
  STDMETHODIMP SetTransportMode(int mode) override;
  STDMETHODIMP SetDumpFile(VARIANT_BOOL enable, LPCWSTR path) override;
  STDMETHODIMP SetLocalInterface(LPCWSTR text) override;
  STDMETHODIMP AddDestination(LPCWSTR address, UINT port) override;
  STDMETHODIMP RemoveDestination(LPCWSTR address, UINT port) override;

  // IVelkStreamStatus
  STDMETHODIMP GetStatus(int* state) override;
  STDMETHODIMP GetClientCount(int* count) override;
  STDMETHODIMP GetBitrate(int* kbps) override;
  STDMETHODIMP GetStatistics(int* a, int* b, int* c) override;

  // From the pin: queued to a running sender, else dropped. Always S_OK.
  HRESULT DeliverSample(IMediaSample* sample);
  // From the pin: the end of the stream reaches a running sender.
  HRESULT DeliverEndOfStream();

 private:
  void CloseSender();

  CCritSec m_Lock;
  CStreamInputPin* m_pPin = nullptr;
  std::unique_ptr<CTsUdpMulticaster> m_sender;
  BOOL m_raw = TRUE;
  int m_transportMode = kTransportUdpMulticast;
  bool m_dump = false;
  WCHAR m_dumpPath[CTsUdpMulticaster::kDumpPathChars] = {};
  std::unique_ptr<WCHAR[]> m_localInterface;
  bool m_winsock = false;
};

}  // namespace vlqnetsink

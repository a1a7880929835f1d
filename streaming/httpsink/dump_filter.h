// The HTTP sink filter: one input pin taking a finished TS or FLV byte
// stream, handed to its stream in the process-wide data centre, which
// serves it to network clients.
#pragma once

#include <atomic>
#include <string>

#include "data_center.h"
#include "ocidl.h"
#include "streams.h"
#include "velk_http_sink.h"
#include "velk_stream_status.h"

namespace velkhttpsink {

class CDumpFilter;

class CDumpInputPin : public CBaseInputPin {
 public:
  CDumpInputPin(CDumpFilter* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override { return S_OK; }
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

 private:
  CDumpFilter* filter_;
};

class CDumpFilter : public CBaseFilter, public IVelkHttpSinkCfg, public ISpecifyPropertyPages, public IVelkStreamStatus {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  CDumpFilter(LPUNKNOWN outer, HRESULT* phr);
  ~CDumpFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;

  // IVelkHttpSinkCfg
  STDMETHODIMP SetStreamType(int type) override;
  STDMETHODIMP GetStreamType(int* type) override;
  STDMETHODIMP SetPort(short port) override;
  STDMETHODIMP GetPort(short* port) override;
  STDMETHODIMP SetUri(const WCHAR* uri) override;
  STDMETHODIMP GetUri(BSTR* uri) override;
  STDMETHODIMP SetOutputFolder(const WCHAR* folder) override;
  STDMETHODIMP GetOutputFolder(BSTR* folder) override;
  STDMETHODIMP SetSegmentFileNumber(int count) override;
  STDMETHODIMP GetSegmentFileNumber(int* count) override;
  STDMETHODIMP SetSegmentCachedFileNumber(int count) override;
  STDMETHODIMP GetSegmentCachedFileNumber(int* count) override;
  STDMETHODIMP SetSegmentDuration(int milliseconds) override;
  STDMETHODIMP GetSegmentDuration(int* milliseconds) override;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pages) override;

  // IVelkStreamStatus
  STDMETHODIMP GetStatus(int* state) override;
  STDMETHODIMP GetClientCount(int* count) override;
  STDMETHODIMP GetBitrate(int* kbps) override;
  STDMETHODIMP GetStatistics(int* a, int* b, int* c) override;

  // Called by the pin for every sample, under the filter lock.
  HRESULT Deliver(const uint8_t* data, uint32_t length);
  // The folder the HLS files of the next Run go to.
  std::u16string ServingFolder();

 private:
  std::string Uri();

  CCritSec filterLock_;
  CDumpInputPin* pin_ = nullptr;
  std::atomic<int> streamType_{VLQ_HTTP_SINK_HLS};
  std::atomic<uint16_t> port_{8990};
  CCritSec uriLock_;  // the URI changes at once, also while running
  std::string uri_ = "test";
  CCritSec folderLock_;
  std::u16string folder_;
  std::atomic<int> fileNumber_{20};
  std::atomic<int> cachedFileNumber_{30};
  std::atomic<int> durationMs_{10000};
  CGraphDataProvider* stream_ = nullptr;
  bool centreUse_ = false;
  bool winsock_ = false;
};

}  // namespace velkhttpsink

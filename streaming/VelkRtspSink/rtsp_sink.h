// The RTSP sink filter: an H.264 video pin and an AAC audio pin whose
// access units and ADTS frames are pushed into a stream of the RTSP server
// library, made when the graph runs and destroyed when it stops.
#pragma once

#include <ocidl.h>
#include <streams.h>
#include <velk_stream_status.h>

#include "VelkRtspServer.h"
#include "VelkRtspSink.h"
#include "stream_scanners.h"
#include "velk_give_way_lock.h"

namespace velkrtspsink {

class CDumpFilter;

// What both pins share: a receive lock of their own, which end of stream
// takes too, and a Receive that never blocks.
class CSinkInputPin : public CBaseInputPin {
 public:
  CSinkInputPin(LPCTSTR objectName, CDumpFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name);

  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

 protected:
  // The sample's bytes and times; a failure to reach its data is answered.
  HRESULT ReadSample(IMediaSample* sample, SampleBytes* out);

  CDumpFilter* m_pOwner;
  CCritSec m_ReceiveLock;
};

// "Video Input Pin": H.264 (MEDIASUBTYPE_H264, 'AVC1' or 'H264').
class CDumpInputPin : public CSinkInputPin {
 public:
  CDumpInputPin(CDumpFilter* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // Under the filter's stream lock, from Stop.
  void ClearTimes() { m_cutter.ClearTimes(); }

 private:
  VideoAccessUnitCutter m_cutter;  // under the receive lock and the stream lock
};

// "Audio Input Pin": ADTS AAC (MEDIASUBTYPE_RAW_AAC1).
class CDumpInputPin2 : public CSinkInputPin {
 public:
  CDumpInputPin2(CDumpFilter* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  void ClearTimes() { m_cutter.ClearTime(); }

 private:
  AdtsFrameCutter m_cutter;
};

class CDumpFilter : public CBaseFilter,
                    public IVelkRtspSinkCfg,
                    public ISpecifyPropertyPages,
                    public IVelkStreamStatus {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  CDumpFilter(LPUNKNOWN outer, HRESULT* phr);
  ~CDumpFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;

  // IVelkRtspSinkCfg
  STDMETHODIMP SetServerAddress(const char* address) override;
  STDMETHODIMP GetServerAddress(char* buffer, int* size) override;
  STDMETHODIMP SetServerPort(int port) override;
  STDMETHODIMP GetServerPort(unsigned short* port) override;
  STDMETHODIMP SetStreamName(const char* name) override;
  STDMETHODIMP GetStreamName(char* buffer, int* size) override;
  STDMETHODIMP SetMaxClients(int count) override;
  STDMETHODIMP GetMaxClients(int* count) override;
  STDMETHODIMP SetVideoBitrate(int kbps) override;
  STDMETHODIMP GetVideoBitrate(int* kbps) override;
  STDMETHODIMP SetAudioBitrate(int kbps) override;
  STDMETHODIMP GetAudioBitrate(int* kbps) override;
  STDMETHODIMP GetServerStatus(int* state) override;
  // IVelkRtspSinkCfg and IVelkStreamStatus: playing sessions.
  STDMETHODIMP GetClientCount(int* count) override;
  STDMETHODIMP GetSendBitrate(LONGLONG* kbps) override;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pages) override;

  // IVelkStreamStatus
  STDMETHODIMP GetStatus(int* state) override;
  STDMETHODIMP GetBitrate(int* kbps) override;
  STDMETHODIMP GetStatistics(int* a, int* b, int* c) override;

  // The stream's handle and payload numbers change only under this lock
  // (Run, Stop); pushes and status reads hold it too, so none outlives the
  // server. Pushes and status reads take it after the threads already
  // waiting (kAfterWaiters): two pins pushing back to back cannot starve
  // Run or Stop.
  CGiveWayLock* StreamLock() { return &m_streamLock; }
  // Under the stream lock.
  void* Streamer() const { return m_streamer; }
  int VideoPayload() const { return m_videoPayload; }
  int AudioPayload() const { return m_audioPayload; }
  // From the audio pin's type check, under the filter lock.
  void SetAudioFormat(int sampleRate, int channels);
  CCritSec* FilterLock() { return &m_Lock; }

 private:
  // One status item of the stream; false while none exists or on failure.
  bool ReadStatus(uint32_t item, uint64_t* value);
  void DestroyServer();

  CCritSec m_Lock;
  CDumpInputPin* m_pVideoPin = nullptr;
  CDumpInputPin2* m_pAudioPin = nullptr;

  CCritSec m_configLock;  // the settings, changed while the graph runs
  char m_serverAddress[VLQ_RTSP_SINK_ADDRESS_CHARS + 1] = {};
  uint16_t m_serverPort = 8554;
  char m_streamName[VLQ_RTSP_SINK_NAME_CHARS + 1] = "test";
  int m_maxClients = 10;
  int m_videoBandwidth = 1000;
  int m_audioBandwidth = 100;
  // From the audio pin's type, under the filter lock.
  int m_audioSampleRate = 0;
  int m_audioChannels = 0;

  CGiveWayLock m_streamLock;
  void* m_server = nullptr;
  void* m_streamer = nullptr;
  int m_videoPayload = 0;
  int m_audioPayload = 0;
  bool m_winsock = false;
};

}  // namespace velkrtspsink

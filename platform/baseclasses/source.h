// CSource and CSourceStream: a push source whose output pins each run a
// worker thread that fills and delivers buffers.
#pragma once

#include "amfilter.h"

class CSourceStream;

class CSource : public CBaseFilter {
 public:
  CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr);
  CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid);
  ~CSource();

  int GetPinCount();
  CBasePin* GetPin(int n);
  CCritSec* pStateLock() { return &m_cStateLock; }
  // Pins add and remove themselves as they are made and destroyed.
  HRESULT AddPin(CSourceStream*);
  HRESULT RemovePin(CSourceStream*);
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin);
  int FindPinNumber(IPin* iPin);

 protected:
  int m_iPins;
  CSourceStream** m_paStreams;
  CCritSec m_cStateLock;
};

class CSourceStream : public CAMThread, public CBaseOutputPin {
 public:
  CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
  virtual ~CSourceStream();

 protected:
  CSource* m_pFilter;

  // Fills one buffer: S_OK delivers it, S_FALSE ends the stream, an error
  // aborts it (EC_ERRORABORT).
  virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
  virtual HRESULT OnThreadCreate() { return NOERROR; }
  virtual HRESULT OnThreadDestroy() { return NOERROR; }
  virtual HRESULT OnThreadStartPlay() { return NOERROR; }

 public:
  // Active starts the worker; Inactive decommits (releasing a blocked
  // GetBuffer), stops and joins it.
  HRESULT Active();
  HRESULT Inactive();

  enum Command { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };
  HRESULT Init() { return CallWorker(CMD_INIT); }
  HRESULT Exit() { return CallWorker(CMD_EXIT); }
  HRESULT Run() { return CallWorker(CMD_RUN); }
  HRESULT Pause() { return CallWorker(CMD_PAUSE); }
  HRESULT Stop() { return CallWorker(CMD_STOP); }

  // Media types: one type through GetMediaType(CMediaType*), or a list
  // through GetMediaType(int, CMediaType*).
  virtual HRESULT CheckMediaType(const CMediaType* pMediaType);
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
  virtual HRESULT GetMediaType(CMediaType*) { return E_UNEXPECTED; }
  STDMETHODIMP QueryId(LPWSTR* Id);

 protected:
  Command GetRequest() { return (Command)CAMThread::GetRequest(); }
  BOOL CheckRequest(Command* pCom) { return CAMThread::CheckRequest((DWORD*)pCom); }
  virtual DWORD ThreadProc();
  virtual HRESULT DoBufferProcessingLoop();
};

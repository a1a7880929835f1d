// Graph utility base class: one filter graph with its media control and the
// system device enumerator, and the pin, connection, demultiplexer-PID and
// video-renderer operations the graph classes of the libraries build on.
// CBaseGraph3D adds the graph's video window for the 3D library's graphs.
#pragma once

#include <windows.h>
#include <bdatypes.h>
#include <dshow.h>

#include "velk_comptr.h"

namespace velk {

class CBaseGraph {
 public:
  CBaseGraph() = default;
  virtual ~CBaseGraph();
  CBaseGraph(const CBaseGraph&) = delete;
  CBaseGraph& operator=(const CBaseGraph&) = delete;

  virtual HRESULT Run();
  virtual HRESULT Stop();

  // Graph, media control, device enumerator; the first failure is returned
  // and what was made before stays held.
  HRESULT CreateGraph();
  // Releases media control, device enumerator and graph, in that order.
  void ReleaseGraph();

  // A library's build may trace around Stop: called with "Enter Stop\n"
  // before and "Exit Stop\n" after the stop call.
  typedef void (*StopTraceFn)(const char* text);
  void SetStopTrace(StopTraceFn fn) { m_pfnStopTrace = fn; }

  // Pin lookup.
  HRESULT CountPins(IBaseFilter* pFilter, PIN_DIRECTION dir, int* pCount);
  HRESULT GetPin(IBaseFilter* pFilter, PIN_DIRECTION dir, int index, IPin** ppPin);
  // Borrowed pins: valid while the filter keeps them; null when absent.
  IPin* GetInputPin(IBaseFilter* pFilter, int index);
  IPin* GetOutputPin(IBaseFilter* pFilter, int index);
  HRESULT GetUnconnectedPin(IBaseFilter* pFilter, PIN_DIRECTION dir, IPin** ppPin);
  // The first free input pin.
  HRESULT GetUnconnectedPin(IBaseFilter* pFilter, IPin** ppPin) {
    return GetUnconnectedPin(pFilter, PINDIR_INPUT, ppPin);
  }
  HRESULT FindPinByName(IBaseFilter* pFilter, LPCWSTR name, IPin** ppPin);

  // PIDs of an MPEG-2 demultiplexer output pin (IMPEG2PIDMap).
  HRESULT MapPid(IPin* pPin, ULONG pid, MEDIA_SAMPLE_CONTENT content);
  HRESULT UnmapAllPids(IPin* pPin);
  HRESULT RemapPid(IPin* pPin, ULONG pid, MEDIA_SAMPLE_CONTENT content);

  // Connections, all through IGraphBuilder::Connect.
  HRESULT ConnectFilters(IBaseFilter* pSource, IBaseFilter* pDest);
  HRESULT ConnectFilters(IPin* pOut, IBaseFilter* pDest);
  HRESULT ConnectPinToFilter(IPin* pOut, IBaseFilter* pDest) { return ConnectFilters(pOut, pDest); }
  HRESULT ConnectFilterToPin(IBaseFilter* pSource, IPin* pIn);
  HRESULT ConnectPins(IPin* pOut, IPin* pIn);

  // Video renderer control; `clsid` names the renderer kind (EVR, VMR-9,
  // VMR-7 or the default renderer, which is treated as VMR-7).
  HRESULT SetRenderingMode(IBaseFilter* pRenderer, REFCLSID clsid, DWORD mode);
  HRESULT GetRenderingMode(IBaseFilter* pRenderer, REFCLSID clsid, DWORD* pMode);
  HRESULT SetVideoWindow(IBaseFilter* pRenderer, REFCLSID clsid, HWND hwnd);
  HRESULT ShowVideoWindow(IBaseFilter* pRenderer, REFCLSID clsid, BOOL show);
  HRESULT SetVideoPosition(IBaseFilter* pRenderer, REFCLSID clsid, RECT rect);
  HRESULT RepaintVideo(IBaseFilter* pRenderer, REFCLSID clsid, HWND hwnd);
  HRESULT SetAspectRatioMode(IBaseFilter* pRenderer, REFCLSID clsid, BOOL keep);

  IGraphBuilder* GraphBuilder() const { return m_pGraphBuilder; }
  IMediaControl* MediaControl() const { return m_pMediaControl; }
  ICreateDevEnum* SysDevEnum() const { return m_pSysDevEnum; }

 protected:
  // The graph, its video window when asked for, its media control and the
  // device enumerator, in that order.
  HRESULT CreateGraphObjects(IVideoWindow** ppVideoWindow);

  CComPtr<IGraphBuilder> m_pGraphBuilder;
  CComPtr<IMediaControl> m_pMediaControl;
  CComPtr<ICreateDevEnum> m_pSysDevEnum;

 private:
  StopTraceFn m_pfnStopTrace = nullptr;
};

// The 3D library's graphs: the graph's IVideoWindow as well, a format
// setter each graph implements, and pin searches in one direction
// (output pins by index, free input pins).
class CBaseGraph3D : public CBaseGraph {
 public:
  ~CBaseGraph3D() override;
  virtual int32_t SetDataProperty(int32_t dataType, void* pFormat) = 0;

  // Graph, video window, media control, device enumerator.
  HRESULT GetGraphInterface();
  // Releases video window, media control, device enumerator and graph.
  void ReleaseGraph();

  HRESULT GetPin(IBaseFilter* pFilter, int index, IPin** ppPin) {
    return CBaseGraph::GetPin(pFilter, PINDIR_OUTPUT, index, ppPin);
  }
  using CBaseGraph::GetUnconnectedPin;

  IVideoWindow* VideoWindow() const { return m_pVideoWindow; }

 protected:
  CComPtr<IVideoWindow> m_pVideoWindow;
};

// Scoped wait on a Windows mutex; released on scope exit whatever the wait
// gave. The handle is borrowed.
class CMutexLock {
 public:
  CMutexLock(HANDLE hMutex, DWORD milliseconds);
  ~CMutexLock();
  CMutexLock(const CMutexLock&) = delete;
  CMutexLock& operator=(const CMutexLock&) = delete;
  BOOL IsLocked() const { return m_bLocked; }

 private:
  HANDLE m_hMutex;
  BOOL m_bLocked = FALSE;
};

}  // namespace velk

/*
 * Builds and drives a DirectShow filter graph: it creates the graph objects, finds pins on
 * filters, connects them and maps PIDs on demultiplexer pins. CreateGraph must succeed before the
 * graph is run or filters are connected, since the connecting methods use the graph builder
 * without a check. The pin searches and the PID methods work only on the filter or pin passed in
 * and need no graph. The 3D variant adds a video window interface taken from the same graph
 * object.
 */
#include <bdaiface.h>

#include "velk_base_graph.h"

namespace velk {

CBaseGraph::~CBaseGraph() { ReleaseGraph(); }

HRESULT CBaseGraph::CreateGraph() { return CreateGraphObjects(nullptr); }

// Stops at the first failure and leaves what was already created in the members, where
// ReleaseGraph clears it. The device enumerator comes last, so it is missing after any earlier
// failure.
HRESULT CBaseGraph::CreateGraphObjects(IVideoWindow** ppVideoWindow) {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder, (void**)&m_pGraphBuilder);
  if (FAILED(hr)) return hr;
  if (ppVideoWindow) {
    hr = m_pGraphBuilder->QueryInterface(IID_IVideoWindow, (void**)ppVideoWindow);
    if (FAILED(hr)) return hr;
  }
  hr = m_pGraphBuilder->QueryInterface(IID_IMediaControl, (void**)&m_pMediaControl);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_ICreateDevEnum, (void**)&m_pSysDevEnum);
}

// The control interface goes before the graph it belongs to. Calling this again does no harm, as
// it only sets the members to null.
void CBaseGraph::ReleaseGraph() {
  m_pMediaControl = nullptr;
  m_pSysDevEnum = nullptr;
  m_pGraphBuilder = nullptr;
}

HRESULT CBaseGraph::Run() {
  // The control pointer is null before the graph is created and after it is released, so both
  // cases end here.
  if (!m_pMediaControl) return E_POINTER;
  return m_pMediaControl->Run();
}

HRESULT CBaseGraph::Stop() {
  if (!m_pMediaControl) return E_POINTER;
  if (m_pfnStopTrace) m_pfnStopTrace("Enter Stop\n");
  HRESULT hr = m_pMediaControl->Stop();
  if (m_pfnStopTrace) m_pfnStopTrace("Exit Stop\n");
  return hr;
}

HRESULT CBaseGraph::CountPins(IBaseFilter* pFilter, PIN_DIRECTION dir, int* pCount) {
  if (!pFilter) return E_POINTER;
  CComPtr<IEnumPins> pins;
  HRESULT hr = pFilter->EnumPins(&pins);
  if (FAILED(hr)) return hr;
  int count = 0;
  CComPtr<IPin> pin;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir) ++count;
    // The pointer must be empty before Next writes to it again, or the reference to the previous
    // pin would be lost.
    pin = nullptr;
  }
  if (pCount) *pCount = count;
  return S_OK;
}

// `index` counts from zero among the pins of the wanted direction only: with pins in, out, out,
// output index 1 is the third pin. An index past the last match gives E_FAIL. The caller owns the
// reference it receives.
HRESULT CBaseGraph::GetPin(IBaseFilter* pFilter, PIN_DIRECTION dir, int index, IPin** ppPin) {
  if (!pFilter) return E_POINTER;
  CComPtr<IEnumPins> pins;
  HRESULT hr = pFilter->EnumPins(&pins);
  if (FAILED(hr)) return hr;
  CComPtr<IPin> pin;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir) {
      if (index == 0) return pin->QueryInterface(IID_IPin, (void**)ppPin);
      --index;
    }
    pin = nullptr;
  }
  return E_FAIL;
}

// The returned pointer carries no reference of its own: the caller must not release it and may use
// it only while the filter keeps the pin.
IPin* CBaseGraph::GetInputPin(IBaseFilter* pFilter, int index) {
  IPin* pin = nullptr;
  if (FAILED(GetPin(pFilter, PINDIR_INPUT, index, &pin)) || !pin) return nullptr;
  pin->Release();  // the filter keeps the pin
  return pin;
}

IPin* CBaseGraph::GetOutputPin(IBaseFilter* pFilter, int index) {
  IPin* pin = nullptr;
  if (FAILED(GetPin(pFilter, PINDIR_OUTPUT, index, &pin)) || !pin) return nullptr;
  pin->Release();
  return pin;
}

// Returns the first free pin, with a reference the caller must release. A pin whose direction
// cannot be read ends the search with that error, whereas GetPin passes over it.
HRESULT CBaseGraph::GetUnconnectedPin(IBaseFilter* pFilter, PIN_DIRECTION dir, IPin** ppPin) {
  if (!pFilter) return E_POINTER;
  CComPtr<IEnumPins> pins;
  HRESULT hr = pFilter->EnumPins(&pins);
  if (FAILED(hr)) return hr;
  CComPtr<IPin> pin;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    hr = pin->QueryDirection(&d);
    if (FAILED(hr)) return hr;
    if (d == dir) {
      CComPtr<IPin> peer;
      // ConnectedTo fails on a pin without a peer, so any failure here counts as unconnected.
      if (FAILED(pin->ConnectedTo(&peer))) {
        *ppPin = pin.Detach();
        return S_OK;
      }
    }
    pin = nullptr;
  }
  return E_FAIL;
}

HRESULT CBaseGraph::FindPinByName(IBaseFilter* pFilter, LPCWSTR name, IPin** ppPin) {
  if (!pFilter) return E_POINTER;
  CComPtr<IEnumPins> pins;
  HRESULT hr = pFilter->EnumPins(&pins);
  if (hr != S_OK) return hr;
  if (!pins) return E_FAIL;
  for (;;) {
    CComPtr<IPin> pin;
    hr = pins->Next(1, &pin, nullptr);
    // The end of the list is reported as S_FALSE, a success code, so it is turned into E_FAIL to
    // tell the caller that no pin matched.
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    if (!pin) return E_POINTER;
    PIN_INFO info = {};
    if (SUCCEEDED(pin->QueryPinInfo(&info))) {
      // QueryPinInfo hands out a reference to the owning filter, which would leak if it were not
      // released here.
      if (info.pFilter) info.pFilter->Release();
      if (lstrcmpW(info.achName, name) == 0) {
        *ppPin = pin.Detach();
        return S_OK;
      }
    }
  }
}

HRESULT CBaseGraph::MapPid(IPin* pPin, ULONG pid, MEDIA_SAMPLE_CONTENT content) {
  if (!pPin) return E_POINTER;
  // The query yields null when the pin has no PID map, which is the E_FAIL case.
  CComQIPtr<IMPEG2PIDMap> map(pPin);
  if (!map) return E_FAIL;
  map->MapPID(1, &pid, content);
  return S_OK;
}

namespace {

// Unmaps every mapped PID of `map`, PID 0 too when `keepZero` is false.
void UnmapPids(IMPEG2PIDMap* map, bool keepZero) {
  CComPtr<IEnumPIDMap> pids;
  // A failed enumeration is silent, so RemapPid still goes on to map its new PID.
  if (FAILED(map->EnumPIDMap(&pids)) || !pids) return;
  pids->Reset();
  PID_MAP entry;
  ULONG got = 0;
  while (pids->Next(1, &entry, &got) == S_OK && got == 1) {
    if (keepZero && entry.ulPID == 0) continue;
    ULONG pid = entry.ulPID;
    map->UnmapPID(1, &pid);
  }
}

}  // namespace

HRESULT CBaseGraph::UnmapAllPids(IPin* pPin) {
  if (!pPin) return E_POINTER;
  CComQIPtr<IMPEG2PIDMap> map(pPin);
  if (!map) return E_FAIL;
  // PID 0 stays mapped; in a transport stream it carries the program association table.
  UnmapPids(map, true);
  return S_OK;
}

HRESULT CBaseGraph::RemapPid(IPin* pPin, ULONG pid, MEDIA_SAMPLE_CONTENT content) {
  if (!pPin) return E_POINTER;
  CComQIPtr<IMPEG2PIDMap> map(pPin);
  if (!map) return E_FAIL;
  // The old PIDs, PID 0 among them, go first; in the other order the new mapping would be removed
  // as well.
  UnmapPids(map, false);
  map->MapPID(1, &pid, content);
  return S_OK;
}

// Tries each free output of the source against each free input of the destination and stops at the
// first pair the graph accepts. Two free outputs and three free inputs mean up to six attempts.
// E_FAIL means that no pair connected.
HRESULT CBaseGraph::ConnectFilters(IBaseFilter* pSource, IBaseFilter* pDest) {
  CComPtr<IEnumPins> outs;
  HRESULT hr = pSource->EnumPins(&outs);
  if (FAILED(hr)) return hr;
  CComPtr<IPin> out;
  while (outs->Next(1, &out, nullptr) == S_OK) {
    CComPtr<IPin> outPin = out;
    out = nullptr;
    PIN_INFO info = {};
    hr = outPin->QueryPinInfo(&info);
    if (FAILED(hr)) return hr;
    if (info.pFilter) info.pFilter->Release();
    CComPtr<IPin> peer;
    outPin->ConnectedTo(&peer);
    if (info.dir != PINDIR_OUTPUT || peer) continue;

    // The inputs are enumerated afresh for each output, since the previous output's pass has used
    // up its enumerator.
    CComPtr<IEnumPins> ins;
    hr = pDest->EnumPins(&ins);
    if (FAILED(hr)) return hr;
    CComPtr<IPin> in;
    while (ins->Next(1, &in, nullptr) == S_OK) {
      CComPtr<IPin> inPin = in;
      in = nullptr;
      PIN_INFO inInfo = {};
      if (FAILED(inPin->QueryPinInfo(&inInfo))) continue;
      if (inInfo.pFilter) inInfo.pFilter->Release();
      CComPtr<IPin> inPeer;
      HRESULT hc = inPin->ConnectedTo(&inPeer);
      // VFW_E_NOT_CONNECTED is the expected answer of a free pin; a pin failing in another way is
      // passed over.
      if (inPeer || (FAILED(hc) && hc != VFW_E_NOT_CONNECTED)) continue;
      if (inInfo.dir != PINDIR_INPUT) continue;
      if (SUCCEEDED(m_pGraphBuilder->Connect(outPin, inPin))) return S_OK;
    }
  }
  return E_FAIL;
}

// Only the first free input is tried; if the graph refuses it, its error is returned and no other
// input is attempted.
HRESULT CBaseGraph::ConnectFilters(IPin* pOut, IBaseFilter* pDest) {
  CComPtr<IPin> in;
  HRESULT hr = GetUnconnectedPin(pDest, PINDIR_INPUT, &in);
  if (FAILED(hr)) return hr;
  return m_pGraphBuilder->Connect(pOut, in);
}

HRESULT CBaseGraph::ConnectFilterToPin(IBaseFilter* pSource, IPin* pIn) {
  CComPtr<IPin> out;
  HRESULT hr = GetUnconnectedPin(pSource, PINDIR_OUTPUT, &out);
  if (FAILED(hr)) return hr;
  return m_pGraphBuilder->Connect(out, pIn);
}

// IGraphBuilder::Connect may insert intermediate filters, so success does not mean that the two
// pins are joined directly.
HRESULT CBaseGraph::ConnectPins(IPin* pOut, IPin* pIn) { return m_pGraphBuilder->Connect(pOut, pIn); }

// The window must be dropped here, because the base destructor runs only the base version of
// ReleaseGraph.
CBaseGraph3D::~CBaseGraph3D() { ReleaseGraph(); }

HRESULT CBaseGraph3D::GetGraphInterface() { return CreateGraphObjects(&m_pVideoWindow); }

// The window interface belongs to the graph object, so it is let go before the base class drops
// the graph.
void CBaseGraph3D::ReleaseGraph() {
  m_pVideoWindow = nullptr;
  CBaseGraph::ReleaseGraph();
}

}  // namespace velk

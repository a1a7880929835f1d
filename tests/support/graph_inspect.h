// Looking into a built filter graph: how many filters it holds and what a
// filter's pin is connected to.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <string>

#include "velk_comptr.h"

namespace velktest {

// The filters in the graph; -1 when they cannot be listed.
inline int FilterCount(IGraphBuilder* graph) {
  CComPtr<IEnumFilters> e;
  if (!graph || FAILED(graph->EnumFilters(&e)) || !e) return -1;
  int n = 0;
  CComPtr<IBaseFilter> f;
  while (e->Next(1, &f, nullptr) == S_OK) {
    ++n;
    f = nullptr;
  }
  return n;
}

// Name of the filter that owns the pin connected to `pin`; empty when the
// pin is not connected.
inline std::u16string PeerFilterName(IPin* pin) {
  CComPtr<IPin> peer;
  if (!pin || FAILED(pin->ConnectedTo(&peer)) || !peer) return std::u16string();
  PIN_INFO info = {};
  peer->QueryPinInfo(&info);
  FILTER_INFO fi = {};
  if (info.pFilter) {
    info.pFilter->QueryFilterInfo(&fi);
    if (fi.pGraph) fi.pGraph->Release();
    info.pFilter->Release();
  }
  return std::u16string(fi.achName);
}

}  // namespace velktest

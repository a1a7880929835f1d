// IAMGraphStreams of the filter graph manager: the upstream interface
// search (pins and filters met walking against the stream from a pin),
// and the stream-offset and latency settings, which are kept.
#include <set>

#include "dshow/filter_graph.h"
#include "dshow/pin_util.h"

namespace velk::dshow {
namespace {

// Depth-first against the stream; `seen` keeps a loop from recurring.
bool SearchUpstream(IPin* pin, REFIID riid, void** ppv, DWORD flags, std::set<IUnknown*>& seen, int depth) {
  if (!pin || depth > 256 || !seen.insert(pin).second) return false;
  PIN_DIRECTION dir;
  if (!pin_direction(pin, &dir)) return false;
  if (dir == PINDIR_INPUT) {
    if ((flags & AM_INTF_SEARCH_INPUT_PIN) && SUCCEEDED(pin->QueryInterface(riid, ppv)) && *ppv) return true;
    com::Ref<IPin> peer = peer_of(pin);
    return peer && SearchUpstream(peer.get(), riid, ppv, flags, seen, depth + 1);
  }
  if ((flags & AM_INTF_SEARCH_OUTPUT_PIN) && SUCCEEDED(pin->QueryInterface(riid, ppv)) && *ppv) return true;
  com::Ref<IBaseFilter> owner = owner_of(pin);
  if (!owner || !seen.insert(owner.get()).second) return false;
  if ((flags & AM_INTF_SEARCH_FILTER) && SUCCEEDED(owner->QueryInterface(riid, ppv)) && *ppv) return true;
  for (const com::Ref<IPin>& in : pins_of(owner.get(), PINDIR_INPUT, false))
    if (SearchUpstream(in.get(), riid, ppv, flags, seen, depth + 1)) return true;
  return false;
}

}  // namespace

STDMETHODIMP FilterGraph::FindUpstreamInterface(IPin* pPin, REFIID riid, void** ppvInterface, DWORD dwFlags) {
  if (!pPin || !ppvInterface) return E_POINTER;
  *ppvInterface = nullptr;
  // No flags: pins and filters alike.
  if ((dwFlags & (AM_INTF_SEARCH_INPUT_PIN | AM_INTF_SEARCH_OUTPUT_PIN | AM_INTF_SEARCH_FILTER)) == 0)
    dwFlags = AM_INTF_SEARCH_INPUT_PIN | AM_INTF_SEARCH_OUTPUT_PIN | AM_INTF_SEARCH_FILTER;
  std::set<IUnknown*> seen;
  if (SearchUpstream(pPin, riid, ppvInterface, dwFlags, seen, 0)) return S_OK;
  *ppvInterface = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP FilterGraph::SyncUsingStreamOffset(BOOL bUseStreamOffset) {
  use_stream_offset_ = bUseStreamOffset != FALSE;
  return S_OK;
}

STDMETHODIMP FilterGraph::SetMaxGraphLatency(REFERENCE_TIME rtMaxGraphLatency) {
  if (rtMaxGraphLatency < 0) return E_INVALIDARG;
  max_latency_ = rtMaxGraphLatency;
  return S_OK;
}

}  // namespace velk::dshow

#include "dshow/pin_util.h"

#include "combaseapi.h"

namespace velk::dshow {

std::vector<com::Ref<IPin>> pins_of(IBaseFilter* filter) {
  std::vector<com::Ref<IPin>> pins;
  com::Ref<IEnumPins> e;
  if (!filter || FAILED(filter->EnumPins(e.put())) || !e) return pins;
  for (;;) {
    IPin* p = nullptr;
    ULONG got = 0;
    if (e->Next(1, &p, &got) != S_OK || !p) break;
    pins.push_back(com::Ref<IPin>::adopt(p));
    if (pins.size() > 4096) break;  // a runaway enumerator
  }
  return pins;
}

std::vector<com::Ref<IPin>> pins_of(IBaseFilter* filter, PIN_DIRECTION dir, bool unconnected_only) {
  std::vector<com::Ref<IPin>> out;
  for (com::Ref<IPin>& p : pins_of(filter)) {
    PIN_DIRECTION d;
    if (!pin_direction(p.get(), &d) || d != dir) continue;
    if (unconnected_only && peer_of(p.get())) continue;
    out.push_back(p);
  }
  return out;
}

bool pin_direction(IPin* pin, PIN_DIRECTION* dir) { return pin && SUCCEEDED(pin->QueryDirection(dir)); }

com::Ref<IPin> peer_of(IPin* pin) {
  com::Ref<IPin> peer;
  if (pin && FAILED(pin->ConnectedTo(peer.put()))) peer.reset();
  return peer;
}

com::Ref<IBaseFilter> owner_of(IPin* pin) {
  PIN_INFO info{};
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return {};
  return com::Ref<IBaseFilter>::adopt(info.pFilter);
}

std::u16string pin_name(IPin* pin) {
  PIN_INFO info{};
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return {};
  if (info.pFilter) info.pFilter->Release();
  info.achName[MAX_PIN_NAME - 1] = 0;
  return std::u16string(info.achName);
}

void free_media_type(AM_MEDIA_TYPE& mt) {
  if (mt.cbFormat && mt.pbFormat) CoTaskMemFree(mt.pbFormat);
  mt.cbFormat = 0;
  mt.pbFormat = nullptr;
  if (mt.pUnk) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

void delete_media_type(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  free_media_type(*mt);
  CoTaskMemFree(mt);
}

std::vector<std::pair<GUID, GUID>> offered_types(IPin* pin, size_t max) {
  std::vector<std::pair<GUID, GUID>> types;
  com::Ref<IEnumMediaTypes> e;
  if (!pin || FAILED(pin->EnumMediaTypes(e.put())) || !e) return types;
  while (types.size() < max) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    if (e->Next(1, &mt, &got) != S_OK || !mt) break;
    types.emplace_back(mt->majortype, mt->subtype);
    delete_media_type(mt);
  }
  return types;
}

bool pin_has_major_type(IPin* pin, REFGUID major) {
  AM_MEDIA_TYPE mt{};
  if (pin && SUCCEEDED(pin->ConnectionMediaType(&mt))) {
    bool match = mt.majortype == major;
    free_media_type(mt);
    if (match) return true;
  }
  for (const auto& t : offered_types(pin))
    if (t.first == major) return true;
  return false;
}

bool is_renderer(IBaseFilter* filter) {
  if (!filter) return false;
  com::Ref<IAMFilterMiscFlags> flags;
  if (SUCCEEDED(filter->QueryInterface(IID_IAMFilterMiscFlags, flags.put_void())) && flags &&
      (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER))
    return true;
  bool connected_input = false;
  for (com::Ref<IPin>& p : pins_of(filter)) {
    PIN_DIRECTION d;
    if (!pin_direction(p.get(), &d) || !peer_of(p.get())) continue;
    if (d == PINDIR_OUTPUT) return false;
    connected_input = true;
  }
  return connected_input;
}

bool reaches_downstream(IBaseFilter* from, IBaseFilter* to) {
  std::vector<com::Ref<IBaseFilter>> todo{com::Ref<IBaseFilter>(from)};
  std::vector<com::Ref<IBaseFilter>> seen;
  while (!todo.empty() && seen.size() < 4096) {
    com::Ref<IBaseFilter> f = todo.back();
    todo.pop_back();
    if (com::same_object(f.get(), to)) return true;
    bool visited = false;
    for (com::Ref<IBaseFilter>& s : seen)
      if (s.get() == f.get()) visited = true;
    if (visited) continue;
    seen.push_back(f);
    for (com::Ref<IPin>& pin : pins_of(f.get(), PINDIR_OUTPUT, false))
      if (com::Ref<IPin> peer = peer_of(pin.get()))
        if (com::Ref<IBaseFilter> next = owner_of(peer.get())) todo.push_back(next);
  }
  return false;
}

void disconnect_both(IPin* pin) {
  if (!pin) return;
  if (com::Ref<IPin> peer = peer_of(pin)) peer->Disconnect();
  pin->Disconnect();
}

}  // namespace velk::dshow

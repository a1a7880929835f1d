#include "dshow/renderer_forwarder.h"

namespace velk::dshow {

bool RendererForwarder::offer_interface(REFIID riid, void** ppv) {
  return offer<IVideoWindow>(this, riid, ppv) || offer<IBasicVideo>(this, riid, ppv) ||
         offer<IBasicVideo2>(this, riid, ppv) || offer<IBasicAudio>(this, riid, ppv);
}

}  // namespace velk::dshow

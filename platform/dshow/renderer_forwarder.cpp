#include "dshow/renderer_forwarder.h"

namespace velk::dshow {

bool RendererForwarder::offer_interface(REFIID riid, void** ppv) {
  return com::offer<IVideoWindow>(this, riid, ppv) || com::offer<IBasicVideo>(this, riid, ppv) ||
         com::offer<IBasicVideo2>(this, riid, ppv) || com::offer<IBasicAudio>(this, riid, ppv);
}

}  // namespace velk::dshow

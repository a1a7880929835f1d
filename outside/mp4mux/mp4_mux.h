#pragma once

#include "streams.h"

namespace velkmp4mux {

// Declares the creation function a class factory calls to make the multiplexer.
CUnknown* CALLBACK CreateVelkMP4Mux(LPUNKNOWN pUnk, HRESULT* phr);

}  // namespace velkmp4mux

/*
 * Declares the creation function, in the form DirectShow class factories call.
 */
#pragma once

#include "streams.h"

namespace velkrtmpsink {

CUnknown* CALLBACK CreateVelkRtmpSink(LPUNKNOWN pUnk, HRESULT* phr);

}  // namespace velkrtmpsink

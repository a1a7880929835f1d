// The module's filters, made by its class table.
#pragma once

#include "streams.h"

namespace velkrender {

CUnknown* CALLBACK CreateNullRender(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CALLBACK CreateAudioRender(LPUNKNOWN pUnk, HRESULT* phr);

}  // namespace velkrender
